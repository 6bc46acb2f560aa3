// Generates the explosion sprite atlas: a 2 x 2 grid of white sprites that the
// particle colours tint: 0 a hot soft disc, 1 a lumpy fire puff, 2 a smoke
// puff, 3 a soft ring with a glowing centre. Deterministic, written as PNG.
#include <stb_image_write.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

static const int CELL = 128, N = 2 * CELL;

static uint32_t hash2(int x, int y, uint32_t seed)
{
    uint32_t v = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + seed * 2246822519u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return v ^ (v >> 16);
}

static float rnd(int x, int y, uint32_t seed) { return (hash2(x, y, seed) & 0xffffff) / 16777215.0f; }

static float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise on a lattice of `period` cells over the cell.
static float vnoise(float x, float y, int period, uint32_t seed)
{
    float fx = x * period, fy = y * period;
    int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
    float tx = smooth(fx - x0), ty = smooth(fy - y0);
    float a = rnd(x0, y0, seed), b = rnd(x0 + 1, y0, seed), c = rnd(x0, y0 + 1, seed), d = rnd(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

static float fbm(float x, float y, uint32_t seed)
{
    return 0.5f * vnoise(x, y, 4, seed) + 0.3f * vnoise(x, y, 8, seed + 1) + 0.2f * vnoise(x, y, 16, seed + 2);
}

static float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Alpha of sprite `cell` at cell coordinates u, v in 0..1 (the edges stay clear).
static float sprite(int cell, float u, float v)
{
    float dx = u * 2 - 1, dy = v * 2 - 1, r = std::sqrt(dx * dx + dy * dy);
    switch (cell) {
    case 0: return std::pow(clamp01(1 - r), 1.6f);
    case 1: {
        float edge = 0.75f + 0.25f * fbm(u, v, 11);
        return clamp01((edge - r) / 0.35f) * (0.7f + 0.3f * fbm(u, v, 23));
    }
    case 2: {
        float edge = 0.7f + 0.3f * fbm(u, v, 37);
        return clamp01((edge - r) / 0.5f) * (0.55f + 0.45f * fbm(u * 1.5f, v * 1.5f, 41));
    }
    default: {
        float ring = std::exp(-std::pow((r - 0.72f) * 7.0f, 2.0f));
        return clamp01(ring + 0.6f * std::pow(clamp01(1 - r), 2.0f)) * clamp01((1 - r) * 8);
    }
    }
}

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : "assets/fx/explosion.png";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) mkdir(path.substr(0, slash).c_str(), 0755);   // the folder holds only generated files
    std::vector<unsigned char> px(N * N * 4);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            int cell = (x / CELL) + 2 * (y / CELL);
            float u = (x % CELL + 0.5f) / CELL, v = (y % CELL + 0.5f) / CELL;
            float a = sprite(cell, u, v);
            unsigned char *p = &px[(y * N + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = (unsigned char)std::lround(a * 255);
        }
    // Rows go bottom-up in the file's order of use: cell 0 is the lower left once loaded flipped.
    std::vector<unsigned char> flipped(px.size());
    for (int y = 0; y < N; y++)
        std::copy(px.begin() + (size_t)y * N * 4, px.begin() + (size_t)(y + 1) * N * 4, flipped.begin() + (size_t)(N - 1 - y) * N * 4);
    if (!stbi_write_png(path.c_str(), N, N, 4, flipped.data(), N * 4)) {
        std::fprintf(stderr, "fxgen: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
