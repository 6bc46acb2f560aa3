// Makes the desktop icon: 256 x 256 RGBA, a rounded square in the accent blue,
// lighter at the top, with the client's initial in white from the main font;
// written as PNG. Usage: gen_icon <font.ttf> <out.png>
#include "tools/gen_font.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int S = 256;             // width and height
constexpr float kRadius = 52.0f;   // corner radius
constexpr float kMargin = 8.0f;    // transparent border

// Coverage (0..1) of the rounded square at a pixel centre, one pixel of smoothing.
float square_coverage(float x, float y)
{
    float lo = kMargin + kRadius, hi = S - kMargin - kRadius;
    float dx = std::max({lo - x, 0.0f, x - hi}), dy = std::max({lo - y, 0.0f, y - hi});
    float d = std::sqrt(dx * dx + dy * dy) - kRadius;
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_icon <font.ttf> <out.png>\n");
        return 2;
    }
    std::vector<unsigned char> ttf;
    stbtt_fontinfo font;
    if (!gen_font_load("gen_icon", argv[1], &ttf, &font)) return 1;
    std::vector<unsigned char> px((size_t)S * S * 4, 0);
    for (int y = 0; y < S; y++) {
        float t = (float)y / (S - 1);
        float c[3] = {96 - 50 * t, 170 - 70 * t, 255 - 45 * t};
        for (int x = 0; x < S; x++) {
            unsigned char *p = &px[((size_t)y * S + x) * 4];
            for (int k = 0; k < 3; k++) p[k] = (unsigned char)(c[k] + 0.5f);
            p[3] = (unsigned char)(255 * square_coverage(x + 0.5f, y + 0.5f) + 0.5f);
        }
    }
    // The initial, 180 px high, centred on its box.
    float scale = stbtt_ScaleForPixelHeight(&font, 180.0f);
    int gw = 0, gh = 0, xoff = 0, yoff = 0;
    unsigned char *g = stbtt_GetCodepointBitmap(&font, 0, scale, 'Q', &gw, &gh, &xoff, &yoff);
    if (!g) {
        std::fprintf(stderr, "gen_icon: the font has no 'Q'\n");
        return 1;
    }
    int ox = (S - gw) / 2, oy = (S - gh) / 2;
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++) {
            int X = ox + x, Y = oy + y;
            if (X < 0 || Y < 0 || X >= S || Y >= S) continue;
            unsigned char *p = &px[((size_t)Y * S + X) * 4];
            float a = g[y * gw + x] / 255.0f;
            for (int k = 0; k < 3; k++) p[k] = (unsigned char)(p[k] + (250 - p[k]) * a + 0.5f);
        }
    stbtt_FreeBitmap(g, nullptr);
    if (!stbi_write_png(argv[2], S, S, 4, px.data(), S * 4)) {
        std::fprintf(stderr, "gen_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
