// Makes the updater's splash picture: 1091 x 711, a dark vertical gradient
// with the client's name centred in the main font and a thin accent line under
// it, written as PNG. Usage: gen_update_splash <font.ttf> <out.png>
#include "tools/gen_font.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int W = 1091, H = 711;
constexpr const char *kName = "Quilgrove";

// Blends a colour over the RGB picture with the coverage a (0..1).
void blend(std::vector<unsigned char> &px, int x, int y, const float c[3], float a)
{
    if (x < 0 || y < 0 || x >= W || y >= H || a <= 0) return;
    unsigned char *p = &px[((size_t)y * W + x) * 3];
    for (int k = 0; k < 3; k++) p[k] = (unsigned char)(p[k] + (c[k] - p[k]) * std::min(a, 1.0f) + 0.5f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_update_splash <font.ttf> <out.png>\n");
        return 2;
    }
    std::vector<unsigned char> ttf;
    stbtt_fontinfo font;
    if (!gen_font_load("gen_update_splash", argv[1], &ttf, &font)) return 1;
    // Background: (0.15, 0.15, 0.18) at the centre, a little darker at the top and bottom.
    std::vector<unsigned char> px((size_t)W * H * 3);
    for (int y = 0; y < H; y++) {
        float d = (float)(y - H / 2) / (H / 2), shade = 1.0f - 0.35f * d * d;
        for (int x = 0; x < W; x++) {
            unsigned char *p = &px[((size_t)y * W + x) * 3];
            p[0] = p[1] = (unsigned char)(38 * shade), p[2] = (unsigned char)(46 * shade);
        }
    }
    // The name, 120 px high, centred.
    float scale = stbtt_ScaleForPixelHeight(&font, 120.0f);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    int width = 0;
    for (const char *c = kName; *c; c++) {
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&font, *c, &adv, &lsb);
        width += (int)(adv * scale + 0.5f);
        if (c[1]) width += (int)(stbtt_GetCodepointKernAdvance(&font, c[0], c[1]) * scale + 0.5f);
    }
    int pen = (W - width) / 2, baseline = H / 2 + (int)((ascent + descent) * scale / 2);
    const float white[3] = {236, 238, 244}, accent[3] = {70, 150, 255};
    for (const char *c = kName; *c; c++) {
        int gw, gh, xoff, yoff, adv, lsb;
        unsigned char *g = stbtt_GetCodepointBitmap(&font, 0, scale, *c, &gw, &gh, &xoff, &yoff);
        for (int y = 0; g && y < gh; y++)
            for (int x = 0; x < gw; x++) blend(px, pen + xoff + x, baseline + yoff + y, white, g[y * gw + x] / 255.0f);
        stbtt_FreeBitmap(g, nullptr);
        stbtt_GetCodepointHMetrics(&font, *c, &adv, &lsb);
        pen += (int)(adv * scale + 0.5f);
        if (c[1]) pen += (int)(stbtt_GetCodepointKernAdvance(&font, c[0], c[1]) * scale + 0.5f);
    }
    // An accent line under the name, fading out at its ends.
    int line_y = baseline - (int)(descent * scale) + 24;
    for (int x = (W - width) / 2; x < (W + width) / 2; x++) {
        float t = (float)(x - (W - width) / 2) / width, a = std::min(1.0f, 4 * std::min(t, 1 - t));
        for (int y = line_y; y < line_y + 4; y++) blend(px, x, y, accent, a);
    }
    if (!stbi_write_png(argv[2], W, H, 3, px.data(), W * 3)) {
        std::fprintf(stderr, "gen_update_splash: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
