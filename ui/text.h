// Text: UTF-8 strings drawn at any pixel size from glyphs rasterised once at 64
// pixels. Printable ASCII is baked at start-up; other code points go on first
// use into a one-channel or an RGBA 1024 x 1024 atlas and a 1024-entry cache.
// Up to eight faces (outline faces through stb_truetype, a colour-bitmap face
// through FreeType, "SVG " colour glyphs through librsvg) are tried in an order
// that depends on the code point. Main thread only.
#pragma once

#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>

constexpr int TEXT_MAX_FACES = 8;
constexpr int TEXT_ATLAS_SIZE = 1024;
constexpr int TEXT_CACHE_SIZE = 1024;
constexpr int TEXT_DESIGN_PX = 64;          // every glyph is rasterised at this height
constexpr int TEXT_MONO_BATCH = 256;        // glyphs of one string drawn from the one-channel atlas
constexpr int TEXT_COLOR_BATCH = 128;       // and from the RGBA atlas

// One resolved glyph at 64 pixels. x1 <= x0 or y1 <= y0: nothing to draw.
struct GlyphInfo {
    float x0, y0, x1, y1;         // atlas pixels
    float xoff, yoff;             // bitmap top-left from the pen on the baseline (yoff < 0 above it)
    float advance;
    bool colour;                  // rectangle lies in the RGBA atlas
};

struct TextStats {
    int cache_used;               // cache entries holding a glyph
    int mono_shelf_y, colour_shelf_y; // top of each packer's current shelf
    int bake_bottom;              // first atlas row free under the ASCII bake
    int flushes;                  // times the on-demand glyphs were emptied
    bool flush_pending;           // an atlas or the cache ran full; emptied at the next frame
};

// Start-up and per frame
bool text_init();                                        // fonts, atlases, programs; true when ready (idempotent)
void ui_font_init_once(void *context);                   // text_init on the first non-null context, never again
void text_frame_begin();                                 // empties the on-demand glyphs when an atlas or the cache ran full
bool text_ready();

// Drawing and measuring
float text_draw(const char *text, int viewport_w, int viewport_h, float x, float y, float size,
                float r, float g, float b, float a);     // y = top of the line box; returns the width drawn, 0 none
float text_measure_width(const char *text, float size);  // advance width of every glyph (no batch cap)
bool glyph_lookup(int32_t cp, GlyphInfo *out);           // false only without atlas, texture or face

// Faces and files
bool font_face_add(unsigned char *bytes, size_t size, const char *name); // takes the malloc'd bytes (freed on failure)
unsigned char *asset_read_file(const char *path, size_t *out_size);      // whole file (malloc'd) or null
unsigned char *asset_map_file(const char *path, size_t *out_size);       // read-only mapping (munmap it) or null
int text_face_count();
// Tests: the faces past count let go, the emoji and CJK roles as given and the
// on-demand glyphs emptied, as a test found them.
void text_faces_restore(int count, int emoji_face, int cjk_face);
int text_emoji_face();                                   // face index or -1
int text_cjk_face();                                     // face index or -1

// UTF-8 and code points
bool is_unicode_space(int32_t cp);

// Inner operations (tests and the benchmark)
TextStats text_stats();
uint32_t text_mono_texture();                            // the one-channel atlas texture, 0 before text_init
uint32_t text_colour_texture();

// SVG colour glyphs: the document's class rules rewritten for the SVG reader,
// then the document rasterised into RGBA at a 64-pixel box.
struct SvgStyleRule {
    char name[64];
    char *declarations;           // malloc'd
};
struct SvgStyleSheet {
    SvgStyleRule *rules;          // in the sheet's order
    int count, capacity;
};
void svg_style_sheet_parse(SvgStyleSheet *sheet, const char *text);      // adds the class rules of one style text
void svg_style_sheet_free(SvgStyleSheet *sheet);
char *svg_document_restyle(const char *doc);             // malloc'd copy whose style elements hold class rules only, in the order that makes the sheet's first rule win; null on failure
unsigned char *svg_render_rgba(const char *doc, int *out_w, int *out_h); // straight-alpha RGBA, 1..128 a side, or null
