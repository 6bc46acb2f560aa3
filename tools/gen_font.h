// What the generators that draw with the main font share: reading the font
// file and setting up stb_truetype over it.
#pragma once

#include <stb_truetype.h>

#include <cstdio>
#include <vector>

// Reads the font at path into ttf and sets font up over it; false, with a line
// naming the generator, when the file is missing or is not a font.
inline bool gen_font_load(const char *tool, const char *path, std::vector<unsigned char> *ttf, stbtt_fontinfo *font)
{
    ttf->clear();
    if (FILE *f = std::fopen(path, "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) ttf->insert(ttf->end(), buf, buf + n);
        std::fclose(f);
    }
    if (!ttf->empty() && stbtt_InitFont(font, ttf->data(), stbtt_GetFontOffsetForIndex(ttf->data(), 0))) return true;
    std::fprintf(stderr, "%s: cannot read %s\n", tool, path);
    return false;
}
