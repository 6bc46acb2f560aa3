// Writes the two avatar body templates (avatar.obj, the legacy body, and new.obj,
// the rounder one) into the folder given on the command line. Each body has six
// named parts built as rounded boxes in body units (standing on y = 0, facing +x,
// right side +z), with a clothing layout: head texture, shirt (torso and arms)
// and pants (legs), each part's faces in a cross net of its own texture region.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

struct Part {
    const char *name;
    double centre[3], half[3];
    double bevel;
    double uv[4];   // region u0, v0, u1, v1 of the part's clothing texture
};

struct Writer {
    FILE *f;
    int v = 0, vt = 0, vn = 0;
};

// Face frames of a box: normal axis and sign, then the two in-face axes (u, v).
struct Face {
    int axis, sign, ua, va;
    double us, vs;  // in-face direction signs so that the texture reads upright
    int cell_col, cell_row;  // place in the 4 x 3 net
};
static const Face FACES[6] = {
    {0, +1, 2, 1, +1, +1, 1, 1},   // front (+x): right side on the right
    {0, -1, 2, 1, -1, +1, 3, 1},   // back
    {2, +1, 0, 1, -1, +1, 2, 1},   // right side (+z)
    {2, -1, 0, 1, +1, +1, 0, 1},   // left side
    {1, +1, 2, 0, +1, -1, 1, 2},   // top
    {1, -1, 2, 0, +1, +1, 1, 0},   // bottom
};

static void write_part(Writer *w, const Part &p)
{
    fprintf(w->f, "o %s\n", p.name);
    // Samples along each face axis: dense near the edges so the rounding reads.
    const double t[] = {0.0, 0.08, 0.3, 0.7, 0.92, 1.0};
    const int n = (int)(sizeof t / sizeof t[0]);
    for (const Face &fc : FACES) {
        int base_v = w->v, base_vt = w->vt, base_vn = w->vn;
        std::vector<double> ps, ns;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                double q[3];
                q[fc.axis] = fc.sign * p.half[fc.axis];
                double a = t[i], b = t[j];
                double su = fc.us * (2 * a - 1), sv = fc.vs * (2 * b - 1);
                // Ease the samples into the bevel band so it gets most of them.
                auto place = [&](double s, double h) {
                    double inner = h - p.bevel;
                    double mag = std::fabs(s);
                    double x = mag <= 0.4 ? mag / 0.4 * inner * 0.999 : inner + (mag - 0.4) / 0.6 * p.bevel;
                    if (mag >= 0.999) x = h;
                    return s < 0 ? -x : x;
                };
                q[fc.ua] = place(su, p.half[fc.ua]);
                q[fc.va] = place(sv, p.half[fc.va]);
                double c[3], d[3], len = 0;
                for (int k = 0; k < 3; k++) {
                    double inner = p.half[k] - p.bevel;
                    c[k] = q[k] < -inner ? -inner : (q[k] > inner ? inner : q[k]);
                    d[k] = q[k] - c[k];
                    len += d[k] * d[k];
                }
                len = std::sqrt(len);
                double nrm[3] = {0, 0, 0}, pos[3];
                if (len < 1e-9) nrm[fc.axis] = fc.sign;
                else for (int k = 0; k < 3; k++) nrm[k] = d[k] / len;
                for (int k = 0; k < 3; k++) pos[k] = p.centre[k] + c[k] + (len < 1e-9 ? d[k] : nrm[k] * p.bevel);
                ps.insert(ps.end(), pos, pos + 3);
                ns.insert(ns.end(), nrm, nrm + 3);
                fprintf(w->f, "v %.5f %.5f %.5f\n", pos[0], pos[1], pos[2]);
                fprintf(w->f, "vn %.5f %.5f %.5f\n", nrm[0], nrm[1], nrm[2]);
                double cu = (fc.cell_col + a) / 4.0, cv = (fc.cell_row + b) / 3.0;
                fprintf(w->f, "vt %.5f %.5f\n", p.uv[0] + cu * (p.uv[2] - p.uv[0]), p.uv[1] + cv * (p.uv[3] - p.uv[1]));
                w->v++; w->vt++; w->vn++;
            }
        // Quads wound counter-clockwise seen from outside.
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++) {
                int k[4] = {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i};
                const double *a = &ps[k[0] * 3], *b = &ps[k[1] * 3], *c = &ps[k[2] * 3];
                double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                const double *na = &ns[k[0] * 3], *nc = &ns[k[2] * 3];
                double dot = 0;
                for (int m = 0; m < 3; m++) dot += cr[m] * (na[m] + nc[m]);
                if (dot < 0) std::swap(k[1], k[3]);
                fprintf(w->f, "f");
                for (int c : k)
                    fprintf(w->f, " %d/%d/%d", base_v + c + 1, base_vt + c + 1, base_vn + c + 1);
                fprintf(w->f, "\n");
            }
    }
}

static bool write_body(const std::string &path, const char *title, double bevel, double head_bevel,
                       const char *const names[6])
{
    // Head texture: whole image. Shirt: torso left half, right arm top right,
    // left arm bottom right. Pants: right leg left half, left leg right half.
    const Part parts[6] = {
        {names[0], {0, 9.25, 0}, {1.2, 1.25, 1.2}, head_bevel, {0, 0, 1, 1}},
        {names[1], {0, 6, 0}, {1, 2, 2}, bevel, {0, 0, 0.5, 1}},
        {names[2], {0, 5.5, 3}, {1, 2, 1}, bevel, {0.5, 0.5, 1, 1}},
        {names[3], {0, 5.5, -3}, {1, 2, 1}, bevel, {0.5, 0, 1, 0.5}},
        {names[4], {0, 2, 1}, {1, 2, 0.98}, bevel, {0, 0, 0.5, 1}},
        {names[5], {0, 2, -1}, {1, 2, 0.98}, bevel, {0.5, 0, 1, 1}},
    };
    Writer w;
    w.f = fopen(path.c_str(), "w");
    if (!w.f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    fprintf(w.f, "# %s avatar body, body units (10.5 tall)\n", title);
    for (const Part &p : parts) write_part(&w, p);
    return fclose(w.f) == 0;
}

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "assets";
    static const char *const legacy[6] = {"Head", "Torso", "Right Arm", "Left Arm", "Right Leg", "Left Leg"};
    static const char *const fresh[6] = {"Head", "Torso", "Right_Arm", "Left_Arm", "Right_Leg", "Left_Leg"};
    bool ok = write_body(dir + "/avatar.obj", "Legacy", 0.12, 0.3, legacy);
    ok = write_body(dir + "/new.obj", "New", 0.3, 0.55, fresh) && ok;
    return ok ? 0 : 1;
}
