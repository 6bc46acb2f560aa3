// Voxel light volume, the pure pieces: the grid's side and origin, each part's
// occupied cells, the sweep of sun visibility through the cells, and the upload
// of the result as an R8 3-D texture.
#include "render/voxel_light.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/shader.h"
#include "world/entity.h"

// Builds a cube of sun visibility around a focus point in steps that hand arrays to one another.
// Side and origin fix the grid, each part then sets its occupied cells to 1, and the sweep turns
// the finished occupancy into bytes from 0 (dark) to 255 (lit) for the upload. Marking never
// clears a cell, so parts add up and the caller starts from a zeroed array. The arrays hold Q*Q*Q
// bytes with x running fastest, then y, then z, the order glTexImage3D reads.
int voxel_side_for(float range, float cell)
{
    // The negated comparison also catches NaN, as does the one on the side below.
    if (!(cell > 0.1f)) cell = 4.0f;
    double s = std::ceil(2.0 * range / cell);
    if (!(s >= (double)VOXEL_SIDE_MIN)) return VOXEL_SIDE_MIN;
    return s > (double)VOXEL_SIDE_MAX ? VOXEL_SIDE_MAX : (int)s;
}

void voxel_origin_for(Vec3 f, int side, float c, double out[3])
{
    // Flooring the focus to whole cells keeps the grid still while the focus moves inside one
    // cell. With c 4 and side 50, a focus x from 8 up to 12 gives 8 - 100 = -92.
    double half = side * (double)c / 2.0;
    const double p[3] = {f.x, f.y, f.z};
    for (int a = 0; a < 3; a++) out[a] = c * std::floor(p[a] / c) - half;
}

// An explicit kind wins; otherwise the index count decides: 36 gives a box, 100 to 1999 a
// cylinder, 2000 or more an ellipsoid.
VoxelShape voxel_shape_of(uint8_t kind, int64_t indices)
{
    if (kind == 1) return VOXEL_ELLIPSOID;
    if (kind == 2) return VOXEL_CYLINDER;
    if (indices >= 2000) return VOXEL_ELLIPSOID;
    return indices < 100 ? VOXEL_BOX : VOXEL_CYLINDER;
}

static double nearest(double lo, double hi, double m) { return m < lo ? lo : (m > hi ? hi : m); }

static int clamp_cell(double v, int q)
{
    if (!(v >= 0)) return 0;   // also NaN
    // The range is checked as a double first, because casting a value too large for int is
    // undefined.
    return v > q - 1 ? q - 1 : (int)v;
}

void voxel_mark_part(uint8_t *occ, int Q, const double o[3], float c, const Mat4 *M, const float mn[3],
                     const float mx[3], VoxelShape shape)
{
    double wmin[3] = {1e300, 1e300, 1e300}, wmax[3] = {-1e300, -1e300, -1e300};
    for (int k = 0; k < 8; k++) {
        Vec4d p = mat4_mul_vec4(*M, (k & 1) ? mx[0] : mn[0], (k & 2) ? mx[1] : mn[1], (k & 4) ? mx[2] : mn[2], 1.0);
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; a++) wmin[a] = std::fmin(wmin[a], v[a]), wmax[a] = std::fmax(wmax[a], v[a]);
    }
    double E = Q * (double)c;
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        if (!(wmax[a] >= o[a] && wmin[a] <= o[a] + E)) return;   // misses the volume (or is not finite)
        // The cell range is one cell wider on each side; the test inside the loop decides the
        // actual hits.
        lo[a] = clamp_cell(std::floor((wmin[a] - o[a]) / c) - 1, Q);
        hi[a] = clamp_cell(std::floor((wmax[a] - o[a]) / c) + 1, Q);
    }
    Mat4 inv = mat4_inverse(*M);
    const float *n = inv.m;
    // Half extents, in the part's local space, of the box around one world-aligned cell: the
    // absolute row sums of the inverse times half a cell. For an unscaled part turned 45 degrees
    // about Y with c 4, r[0] is 2.83 instead of 2.
    double r[3] = {(std::fabs(n[0]) + std::fabs(n[4]) + std::fabs(n[8])) * c / 2,
                   (std::fabs(n[1]) + std::fabs(n[5]) + std::fabs(n[9])) * c / 2,
                   (std::fabs(n[2]) + std::fabs(n[6]) + std::fabs(n[10])) * c / 2};
    double m[3], h[3], k[3];
    for (int a = 0; a < 3; a++) {
        m[a] = (mn[a] + mx[a]) / 2.0;
        h[a] = std::fmax(m[a] - mn[a], mx[a] - m[a]);
        // A flat axis gets factor 0 and drops out of the ellipsoid sum, which avoids a division by
        // zero.
        k[a] = h[a] <= 1e-6 ? 0.0 : 1.0 / h[a];
    }
    double hy = (mx[1] - mn[1]) / 2.0, rad = std::fmax(mx[2] - mn[2], mx[0] - mn[0]) / 2.0;
    for (int z = lo[2]; z <= hi[2]; z++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int x = lo[0]; x <= hi[0]; x++) {
                Vec4d pc = mat4_mul_vec4(inv, o[0] + (x + 0.5) * c, o[1] + (y + 0.5) * c, o[2] + (z + 0.5) * c, 1.0);
                const double p[3] = {pc.x, pc.y, pc.z};
                bool hit = false;
                if (shape == VOXEL_BOX) {
                    hit = true;
                    for (int a = 0; a < 3 && hit; a++) hit = p[a] + r[a] >= mn[a] && p[a] - r[a] <= mx[a];
                } else if (shape == VOXEL_ELLIPSOID) {
                    double s = 0;
                    for (int a = 0; a < 3; a++) {
                        // Takes the point of the cell's box closest to the centre, scaled so that
                        // the ellipsoid becomes a unit sphere.
                        double d = (nearest(p[a] - r[a], p[a] + r[a], m[a]) - m[a]) * k[a];
                        s += d * d;
                    }
                    hit = s <= 1.0;
                } else {
                    double dx = nearest(p[0] - r[0], p[0] + r[0], m[0]) - m[0];
                    double dz = nearest(p[2] - r[2], p[2] + r[2], m[2]) - m[2];
                    hit = p[1] + r[1] >= m[1] - hy && p[1] - r[1] <= m[1] + hy && dx * dx + dz * dz <= rad * rad;
                }
                if (hit) occ[x + (size_t)Q * (y + (size_t)Q * z)] = 1;
            }
}

// One pass is enough because each free cell averages three neighbours that are already final,
// weighted by the light's axis components. For L (0.6, -0.8, 0) with a dark x neighbour and a lit
// y neighbour, the result is 255 * 0.8 / 1.4, rounded to 146.
void voxel_sweep(const uint8_t *occ, uint8_t *vis, int Q, Vec3 L)
{
    L = vec3_normalize(L);
    const double w[3] = {std::fabs(L.x), std::fabs(L.y), std::fabs(L.z)};
    double ws = w[0] + w[1] + w[2];
    // The neighbour one step against the light comes first on each axis.
    const int step[3] = {L.x >= 0 ? -1 : 1, L.y >= 0 ? -1 : 1, L.z >= 0 ? -1 : 1};
    // A step of -1 walks upward from 0 and a step of +1 walks downward from Q - 1, so the
    // neighbour read is written earlier.
    auto coord = [Q](int i, int s) { return s < 0 ? i : Q - 1 - i; };
    for (int iz = 0; iz < Q; iz++)
        for (int iy = 0; iy < Q; iy++)
            for (int ix = 0; ix < Q; ix++) {
                int x = coord(ix, step[0]), y = coord(iy, step[1]), z = coord(iz, step[2]);
                size_t i = x + (size_t)Q * (y + (size_t)Q * z);
                if (occ[i]) {
                    vis[i] = 0;
                    continue;
                }
                if (ws < 1e-6) {
                    vis[i] = 255;
                    continue;
                }
                const int c[3] = {x, y, z};
                double sum = 0;
                for (int a = 0; a < 3; a++) {
                    int n[3] = {c[0], c[1], c[2]};
                    n[a] += step[a];
                    // Neighbours outside the grid count as full sun, so light enters through the
                    // borders.
                    double v = 255;
                    if (n[a] >= 0 && n[a] < Q) v = vis[n[0] + (size_t)Q * (n[1] + (size_t)Q * n[2])];
                    sum += v * w[a];
                }
                vis[i] = (uint8_t)(int)(sum / ws + 0.5);
            }
}

// Rows of an odd side are not 4-byte aligned: upload byte-packed, then put
// back the alignment the rest of the renderer expects.
void render_upload_light_volume(uint32_t tex, int Q, const uint8_t *texels)
{
    glBindTexture(GL_TEXTURE_3D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, Q, Q, Q, 0, GL_RED, GL_UNSIGNED_BYTE, texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Only level 0 exists, so the minifying filter must not be a mipmap one or the texture would
    // be incomplete.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_3D, 0);
}
