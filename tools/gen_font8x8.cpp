// Makes the HUD's 8x8 bitmap font: the printable ASCII glyphs of the main
// font rasterised into 8 x 8 one-bit cells, 16 a row, as a 128 x 48 binary
// PGM (255 lit, 0 dark). Usage: gen_font8x8 <font.ttf> <out.pgm>
#include "tools/gen_font.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_font8x8 <font.ttf> <out.pgm>\n");
        return 2;
    }
    std::vector<unsigned char> ttf;
    stbtt_fontinfo font;
    if (!gen_font_load("gen_font8x8", argv[1], &ttf, &font)) return 1;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    // Capitals fill the top seven rows and stand on the eighth's top edge;
    // glyphs are widened to the square cell of a bitmap font.
    float sy = stbtt_ScaleForMappingEmToPixels(&font, 9.6f), sx = sy * 1.3f;
    int baseline = 7;
    static unsigned char atlas[48][128];
    for (int c = 0x20; c <= 0x7E; c++) {
        int cell = c - 0x20, cx = (cell % 16) * 8, cy = (cell / 16) * 8;
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&font, c, sx, sy, &x0, &y0, &x1, &y1);
        int bw = x1 - x0, bh = y1 - y0;
        if (bw <= 0 || bh <= 0) continue;
        std::vector<unsigned char> bmp((size_t)bw * bh);
        stbtt_MakeCodepointBitmap(&font, bmp.data(), bw, bh, bw, sx, sy, c);
        int ox = (8 - bw) / 2;   // centred in the cell
        for (int y = 0; y < bh; y++)
            for (int x = 0; x < bw; x++) {
                int px = ox + x, py = baseline + y0 + y;
                if (px < 0 || px > 7 || py < 0 || py > 7) continue;
                if (bmp[(size_t)y * bw + x] >= 80) atlas[cy + py][cx + px] = 255;
            }
    }
    std::error_code ec;
    std::filesystem::path out(argv[2]);
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    FILE *f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "gen_font8x8: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(f, "P5\n128 48\n255\n");
    bool ok = std::fwrite(atlas, 1, sizeof atlas, f) == sizeof atlas;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
