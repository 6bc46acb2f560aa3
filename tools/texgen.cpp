// Generates the world's surface textures: stud and inlet tiles with their
// normal maps, and tileable albedo and normal maps for the twelve materials
// (plus metal's specular map). Procedural, deterministic, written as PNG.
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Fills 256 x 256 pictures texel by texel and writes them as PNG. A lattice hash feeds smooth
// noise, layered noise and cell distances, and the material functions mix these into a colour and
// a height for one texel. The same Img then goes two ways: its colour to write_rgb, its height
// through neighbour differences to write_normal. Materials have their brightness levelled before
// the colour is written; the stud and inlet pictures do not. Seeds are fixed numbers and no texel
// reads another while being filled, so the fill order does not matter.
static const int N = 256;

// One picture as four planes of N * N floats, zero at first, indexed y * N + x. Colours may leave
// 0..1 while being built, since normalise and write_rgb clamp them; the height may be negative, as
// just its differences are used.
struct Img {
    std::vector<float> r, g, b, h;   // colour 0..1 and a height field for the normal map
    Img() : r(N * N), g(N * N), b(N * N), h(N * N) {}
};

static uint32_t hash2(int x, int y, uint32_t seed)
{
    // Unsigned arithmetic wraps on overflow by definition, so large products and negative
    // coordinates give the same hash everywhere.
    uint32_t v = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + seed * 2246822519u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return v ^ (v >> 16);
}

// Keeps 24 bits because a float holds every such integer exactly; both 0 and 1 can come out.
static float rnd(int x, int y, uint32_t seed) { return (hash2(x, y, seed) & 0xffffff) / 16777215.0f; }

// Value noise on a lattice of `period` cells across the tile, so it wraps.
static float vnoise(float x, float y, int period, uint32_t seed)
{
    float fx = x * period, fy = y * period;
    int x0 = (int)floorf(fx), y0 = (int)floorf(fy);
    float tx = fx - x0, ty = fy - y0;
    // Smoothstep flattens the blend at the lattice lines, so the slope has no visible break
    // between cells.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    // The remainder is taken twice because % keeps the sign of a negative number. With a period of
    // 8, corner 8 becomes 0 and -1 becomes 7, which joins opposite edges.
    auto at = [&](int i, int j) { return rnd(((i % period) + period) % period, ((j % period) + period) % period, seed); };
    float a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

static float fbm(float x, float y, int period, int octaves, uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; o++) {
        sum += vnoise(x, y, period << o, seed + o * 17) * amp;
        norm += amp;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Distance to the nearest of a tileable grid of jittered points (cells per side).
static float worley(float x, float y, int cells, uint32_t seed, float *second = nullptr)
{
    float fx = x * cells, fy = y * cells;
    int cx = (int)floorf(fx), cy = (int)floorf(fy);
    // Distances are in cells, not tiles. Points in the 3 x 3 cells searched lie less than 3 away,
    // so 9 is replaced at once.
    float d1 = 9, d2 = 9;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            int gx = cx + i, gy = cy + j;
            int wx = ((gx % cells) + cells) % cells, wy = ((gy % cells) + cells) % cells;
            // The jitter comes from the wrapped cell but the position from the unwrapped one, so a
            // point across the tile's edge is the same point as on the far side, at its true
            // distance.
            float px = gx + rnd(wx, wy, seed), py = gy + rnd(wx, wy, seed + 1);
            float d = sqrtf((px - fx) * (px - fx) + (py - fy) * (py - fy));
            if (d < d1) {
                // The old nearest must move to second place before it is overwritten.
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    if (second) *second = d2;
    return d1;
}

static float clampf(float v, float a, float b) { return v < a ? a : v > b ? b : v; }
static float mixf(float a, float b, float t) { return a + (b - a) * t; }

static void put(Img &im, int i, float r, float g, float b, float h)
{
    im.r[i] = r;
    im.g[i] = g;
    im.b[i] = b;
    im.h[i] = h;
}

// Scales the colour so its mean luminance is `target` (the shader multiplies
// material albedo by the part colour, so the maps stay near neutral brightness).
static void normalise(Img &im, float target)
{
    double sum = 0;
    for (int i = 0; i < N * N; i++) sum += 0.2126 * im.r[i] + 0.7152 * im.g[i] + 0.0722 * im.b[i];
    // A mean of 0.29 with a target of 0.58 gives k = 2. The small term avoids dividing by zero on
    // a black picture. Clamping afterwards can leave the mean somewhat under the target.
    float k = (float)(target / (sum / (N * N) + 1e-6));
    for (int i = 0; i < N * N; i++) {
        im.r[i] = clampf(im.r[i] * k, 0, 1);
        im.g[i] = clampf(im.g[i] * k, 0, 1);
        im.b[i] = clampf(im.b[i] * k, 0, 1);
    }
}

static bool write_rgb(const std::string &path, const std::vector<float> &r, const std::vector<float> &g,
                      const std::vector<float> &b)
{
    std::vector<unsigned char> px(N * N * 4);
    for (int i = 0; i < N * N; i++) {
        px[i * 4] = (unsigned char)lroundf(clampf(r[i], 0, 1) * 255);
        px[i * 4 + 1] = (unsigned char)lroundf(clampf(g[i], 0, 1) * 255);
        px[i * 4 + 2] = (unsigned char)lroundf(clampf(b[i], 0, 1) * 255);
        px[i * 4 + 3] = 255;
    }
    if (!stbi_write_png(path.c_str(), N, N, 4, px.data(), N * 4)) {
        fprintf(stderr, "texgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Tangent-space normals from the height field (wrapping), strength in texels.
static bool write_normal(const std::string &path, const Img &im, float strength)
{
    std::vector<float> r(N * N), g(N * N), b(N * N);
    // Adding N first makes -1 wrap to 255 and N wrap to 0.
    auto H = [&](int x, int y) { return im.h[((y + N) % N) * N + (x + N) % N]; };
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            // The difference spans two texels and is not halved, so strength carries that factor.
            // The stud's bevel rises 0.35 over 12.8 texels, about 0.055 per two texels; times 24
            // this is a slope near 1.3.
            float dx = (H(x + 1, y) - H(x - 1, y)) * strength, dy = (H(x, y + 1) - H(x, y - 1)) * strength;
            float nx = -dx, ny = -dy, nz = 1;
            float l = sqrtf(nx * nx + ny * ny + nz * nz);
            int i = y * N + x;
            // Maps -1..1 to 0..1; level ground gives 0.5, 0.5, 1, stored as 128, 128, 255.
            r[i] = nx / l * 0.5f + 0.5f;
            g[i] = ny / l * 0.5f + 0.5f;
            b[i] = nz / l * 0.5f + 0.5f;
        }
    return write_rgb(path, r, g, b);
}

// Stud (raised) or inlet (recessed) in the middle of one cell.
static void make_surface(Img &im, bool stud)
{
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            float u = (x + 0.5f) / N - 0.5f, v = (y + 0.5f) / N - 0.5f;
            float d = sqrtf(u * u + v * v);
            float edge = 0.30f, soft = 0.025f;
            // Goes from 0 to 1 across a band centred on the edge, with 0.5 exactly at radius 0.30,
            // which softens the outline.
            float inside = clampf((edge - d) / soft + 0.5f, 0, 1);
            float grain = fbm((x + 0.5f) / N, (y + 0.5f) / N, 8, 3, stud ? 11 : 12) * 0.04f;
            float base = 0.62f + grain;
            float shade;
            float h;
            if (stud) {
                // top a touch brighter, a dark ring where the stud meets the face
                float ring = expf(-powf((d - edge) / 0.02f, 2));
                shade = base + inside * 0.04f - ring * 0.18f;
                // The height climbs from 0 at radius 0.30 to full at 0.25 and is flat inside, so
                // the normals tilt just on this rim.
                float bevel = clampf((edge - d) / 0.05f, 0, 1);
                h = bevel * 0.35f;
            } else {
                float ring = expf(-powf((d - edge) / 0.018f, 2));
                float depth = clampf((edge - d) / 0.04f, 0, 1);
                shade = base - depth * 0.16f - ring * 0.1f;
                h = -depth * 0.3f;
            }
            put(im, y * N + x, shade, shade, shade, h);
        }
}

typedef void (*MaterialFn)(Img &im, float u, float v, int i);

static void grass(Img &im, float u, float v, int i)
{
    // Multiplying v by 4 squeezes the noise into thin strokes along u; a whole number keeps it
    // wrapping.
    float n = fbm(u, v, 8, 5, 101), blades = fbm(u * 1.0f, v * 4.0f, 32, 2, 102);
    float h = n * 0.6f + blades * 0.4f;
    put(im, i, mixf(0.22f, 0.36f, h), mixf(0.45f, 0.62f, h), mixf(0.16f, 0.22f, n), h);
}

static void dirt(Img &im, float u, float v, int i)
{
    float n = fbm(u, v, 6, 5, 201), peb;
    float w = worley(u, v, 24, 202, &peb);
    // A stone fades out at 1 / 3.5 = 0.29 cells from its point, about 3 texels with 24 cells per
    // side.
    float stones = clampf(1 - w * 3.5f, 0, 1);
    float h = n * 0.7f + stones * 0.4f;
    put(im, i, mixf(0.38f, 0.52f, h), mixf(0.27f, 0.37f, h), mixf(0.17f, 0.24f, h), h);
}

static void rock(Img &im, float u, float v, int i)
{
    float f2, f1 = worley(u, v, 6, 301, &f2);
    // The two nearest points are equally far on a cell border, so the difference is 0 there and
    // draws a crack; it reaches 1 at a difference of 1/6 cell.
    float crack = clampf((f2 - f1) * 6.0f, 0, 1);
    float n = fbm(u, v, 8, 5, 302);
    float h = crack * 0.6f + n * 0.5f;
    float g = mixf(0.36f, 0.58f, h);
    put(im, i, g, g * 0.99f, g * 0.96f, h);
}

static void sand(Img &im, float u, float v, int i)
{
    // Twelve whole waves fit down the tile, so the ripples meet at its edge; the noise bends them
    // by up to 0.15 of a tile.
    float ripple = 0.5f + 0.5f * sinf((v + fbm(u, v, 4, 3, 401) * 0.15f) * 6.2831853f * 12);
    float grain = rnd((int)(u * N), (int)(v * N), 402) * 0.12f;
    float h = ripple * 0.5f + grain;
    put(im, i, 0.78f + grain * 0.5f, 0.69f + grain * 0.5f, 0.48f + grain * 0.3f, h);
}

static float wood_grain(float u, float v, uint32_t seed, float rings)
{
    // Noise shifts the bands by up to 0.21 of a tile, so rings run along u but waver. The weights
    // 0.7 and 0.3 keep the result in 0..1.
    float warp = fbm(u, v, 4, 4, seed) * 0.6f;
    float t = (v + warp * 0.35f) * rings;
    float ring = 0.5f + 0.5f * sinf(t * 6.2831853f);
    return ring * 0.7f + fbm(u * 0.5f, v * 8.0f, 16, 3, seed + 9) * 0.3f;
}

static void wood(Img &im, float u, float v, int i)
{
    float g = wood_grain(u, v, 501, 10);
    put(im, i, mixf(0.42f, 0.62f, g), mixf(0.26f, 0.40f, g), mixf(0.13f, 0.22f, g), g * 0.5f);
}

static void metal(Img &im, float u, float v, int i)
{
    // Across u the first octave covers just 3.2 of its 64 cells, against all 64 down v, which
    // draws the noise out into long streaks.
    float streak = fbm(u * 0.05f, v, 64, 3, 601);
    float spots = fbm(u, v, 8, 4, 602);
    float g = 0.56f + streak * 0.12f + (spots - 0.5f) * 0.06f;
    put(im, i, g, g * 1.01f, g * 1.04f, streak * 0.2f);
}

static void concrete(Img &im, float u, float v, int i)
{
    float n = fbm(u, v, 8, 5, 701);
    // About 1.5 % of the texels become pits, lowered by the same 0.25 in brightness and height.
    float pits = rnd((int)(u * N), (int)(v * N), 702) > 0.985f ? -0.25f : 0.0f;
    float g = 0.52f + (n - 0.5f) * 0.16f + pits;
    put(im, i, g, g, g * 0.98f, n * 0.4f + pits);
}

static void planks(Img &im, float u, float v, int i)
{
    const int boards = 4;
    float fv = v * boards;
    int row = (int)floorf(fv);
    float lv = fv - row;
    float offset = rnd(row, 0, 801);
    // Each row is shifted by its own random offset so the end joints do not line up.
    float fu = fmodf(u + offset, 1.0f) * 2;   // two planks along a row
    float seam_u = fminf(fu - floorf(fu), 1 - (fu - floorf(fu)));
    // Rises from 0 on a joint to 1 inside the plank: within 2 texels of a long side and about 3 of
    // an end.
    float seam = fminf(fminf(lv, 1 - lv) * boards * 8, 1.0f) * fminf(seam_u * 40, 1.0f);
    float g = wood_grain(u * 0.5f + offset, lv * 0.25f + row * 0.25f, 802 + row, 6);
    float tint = 0.9f + rnd(row, (int)floorf(fu), 803) * 0.2f;
    float k = seam < 1 ? 0.4f + 0.6f * seam : 1;
    put(im, i, mixf(0.48f, 0.66f, g) * tint * k, mixf(0.32f, 0.45f, g) * tint * k, mixf(0.18f, 0.27f, g) * tint * k,
        seam * 0.6f + g * 0.1f);
}

static void bricks(Img &im, float u, float v, int i)
{
    const int rows = 8, cols = 4;
    float fv = v * rows;
    int row = (int)floorf(fv);
    // Odd rows move half a brick; the even row count lets the bond carry on across the top and
    // bottom edges.
    float fu = u * cols + (row % 2) * 0.5f;
    int col = (int)floorf(fu);
    float lu = fu - col, lv = fv - row;
    float mortar_w = 0.07f;
    float mu = fminf(lu, 1 - lu) * 2, mv = fminf(lv, 1 - lv) * 2;
    // A brick is twice as wide as it is tall, so the doubled limit in v gives joints of equal
    // width, about 2.2 texels from each side.
    bool mortar = mu < mortar_w || mv < mortar_w * 2;
    float n = fbm(u, v, 16, 4, 901);
    // In odd rows the column reaches 4 at the right edge. Wrapping it to 0 gives both halves of
    // the split brick one tone.
    float tone = 0.85f + rnd(((col % cols) + cols) % cols, row, 902) * 0.3f;
    if (mortar) put(im, i, 0.66f + n * 0.1f, 0.63f + n * 0.1f, 0.58f + n * 0.1f, 0.0f);
    else put(im, i, (0.56f + n * 0.12f) * tone, (0.25f + n * 0.08f) * tone, (0.18f + n * 0.06f) * tone, 0.6f + n * 0.3f);
}

static void leafygrass(Img &im, float u, float v, int i)
{
    float f2, f1 = worley(u, v, 12, 1001, &f2);
    // Brightest and highest at each cell point, gone at 1 / 2.2 = 0.45 cells from it.
    float leaf = clampf(1 - f1 * 2.2f, 0, 1);
    float n = fbm(u, v, 8, 4, 1002);
    float h = leaf * 0.7f + n * 0.3f;
    put(im, i, mixf(0.14f, 0.30f, h), mixf(0.34f, 0.56f, h), mixf(0.10f, 0.18f, h), h);
}

static void plywood(Img &im, float u, float v, int i)
{
    float g = wood_grain(u * 0.3f, v, 1101, 4);
    // A knot reaches 1/6 of a cell, about 14 texels. It darkens the colour but leaves the height
    // alone.
    float knot = clampf(1 - worley(u, v, 3, 1102) * 6, 0, 1);
    float t = clampf(g - knot * 0.5f, 0, 1);
    put(im, i, mixf(0.70f, 0.84f, t), mixf(0.55f, 0.68f, t), mixf(0.36f, 0.46f, t), g * 0.25f);
}

static void tiles(Img &im, float u, float v, int i)
{
    const int n = 4;
    float fu = u * n, fv = v * n;
    float lu = fu - floorf(fu), lv = fv - floorf(fv);
    float grout = fminf(fminf(lu, 1 - lu), fminf(lv, 1 - lv));
    float edge = clampf(grout / 0.04f, 0, 1);
    float tone = 0.92f + rnd((int)floorf(fu), (int)floorf(fv), 1201) * 0.12f;
    float sheen = fbm(u, v, 8, 3, 1202) * 0.05f;
    // The colour switches sharply at the grout while the height below ramps over about 2.6 texels,
    // giving each tile a bevelled rim.
    float g = edge < 1 ? 0.42f : (0.80f + sheen) * tone;
    put(im, i, g, g, g * 0.98f, edge * 0.5f);
}

// The bump is the strength handed to write_normal for this material.
struct Material { const char *name; MaterialFn fn; float bump; };

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "assets";
    bool ok = true;
    for (int stud = 1; stud >= 0; stud--) {
        Img im;
        make_surface(im, stud != 0);
        std::string base = dir + (stud ? "/stud" : "/inlet");
        // The &= still runs its right side after a failure, so one unwritable picture does not
        // stop the others.
        ok &= write_rgb(base + ".png", im.r, im.g, im.b);
        ok &= write_normal(base + "_normal.png", im, 24.0f);
    }
    const Material mats[12] = {{"grass", grass, 6}, {"dirt", dirt, 6}, {"rock", rock, 8}, {"sand", sand, 3},
                               {"wood", wood, 4}, {"metal", metal, 3}, {"concrete", concrete, 5},
                               {"planks", planks, 6}, {"bricks", bricks, 8}, {"leafygrass", leafygrass, 6},
                               {"plywood", plywood, 3}, {"tiles", tiles, 6}};
    for (const Material &m : mats) {
        Img im;
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) m.fn(im, (x + 0.5f) / N, (y + 0.5f) / N, y * N + x);
        normalise(im, 0.58f);
        ok &= write_rgb(dir + "/" + m.name + ".png", im.r, im.g, im.b);
        ok &= write_normal(dir + "/" + m.name + "_normal.png", im, m.bump);
        if (std::string(m.name) == "metal") {
            std::vector<float> s(N * N);
            for (int y = 0; y < N; y++)
                for (int x = 0; x < N; x++) {
                    float u = (x + 0.5f) / N, v = (y + 0.5f) / N;
                    // Stays within 0.35..0.90: streaks raise the shine and broad spots dull it.
                    // The seeds differ from those of metal's colour, so the two patterns do not
                    // coincide.
                    s[y * N + x] = clampf(0.55f + fbm(u * 0.05f, v, 64, 3, 1301) * 0.35f - fbm(u, v, 8, 3, 1302) * 0.2f, 0, 1);
                }
            ok &= write_rgb(dir + "/metal_specular.png", s, s, s);
        }
    }
    return ok ? 0 : 1;
}
