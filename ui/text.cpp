// Text rendering: font faces, the baked ASCII table, the two glyph atlases with
// their shelf packers, the glyph cache, and the batched quads of text_draw.
// Owns every face's bytes and both atlases for the program's life; the glyphs
// go out through the batched 2D layer. SVG glyphs: ui/svg_glyph.cpp.
#include "ui/text.h"

#include "platform/files.h"
#include "platform/log.h"
#include "render/gl_util.h"
#include "ui/batch2d.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Declared early because add_face_file calls it above the definition. Ownership of bytes passes on
// every path: a failed call has already freed or unmapped them, so the caller must not touch them
// again.
bool face_add(unsigned char *bytes, size_t size, const char *name, bool mapped);   // takes the bytes

// One loaded font. Either stb_truetype reads its outlines through info, or colour_face is set and
// FreeType reads its bitmaps. A slot counts only when its index is below face_count and loaded is
// 1.
struct FontFace {
    // info, svg and colour_face all read from these bytes in place, so they must stay valid until
    // the face is dropped, and colour_face must be closed before they are released.
    unsigned char *data;
    uint64_t size;
    uint8_t mapped;               // data is a read-only mapping of the file, else malloc'd
    stbtt_fontinfo info;
    FT_Face colour_face;          // colour-bitmap face read by FreeType (no outlines), else null
    // Pixels per font unit. With ascent - descent = 2048 it is 0.03125, so an advance of 1024
    // units becomes 32 pixels.
    float scale;                  // 64 / (ascent - descent)
    uint8_t loaded;
    const unsigned char *svg;     // "SVG " table, null none
    uint32_t svg_length;
    uint32_t svg_list_offset;     // svgDocumentListOffset from the table start
    uint16_t svg_count;
};

// x0..y1 are texel positions in an atlas; xoff, yoff and advance are pixels at the design size,
// scaled when drawn. An empty rectangle means the code point only moves the pen. colour tells
// which of the two atlases the rectangle belongs to.
struct GlyphCacheEntry {
    int32_t cp;
    float x0, y0, x1, y1, xoff, yoff, advance;
    uint8_t used, colour;
};

// Fills an atlas in rows: x is the next free column, y the top of the current row, and h the
// height of its tallest cell, which is how far y moves when the row is closed.
struct ShelfPacker {
    int x, y, h;
};

struct TextState {
    FontFace faces[TEXT_MAX_FACES];
    int face_count;
    int emoji_face = -1, cjk_face = -1;
    // Made when the first colour-bitmap face is tried, then kept for later faces.
    FT_Library ft;
    // Indexed by code point minus 32, covering 32 to 127.
    stbtt_bakedchar baked[96];
    GlyphCacheEntry cache[TEXT_CACHE_SIZE];
    int cache_used;
    unsigned char *mono;          // 1024 x 1024 coverage
    unsigned char *rgba;          // 1024 x 1024 x 4, made with rgba_tex at the first colour glyph
    GLuint mono_tex, rgba_tex;
    ShelfPacker mono_pack, rgba_pack;
    int bake_bottom;              // first row of the one-channel atlas under the bake
    float placeholder[4];         // the box drawn for code points no face has; x1 <= x0 none yet
    // Set when the cache or an atlas runs out. The flush waits for text_frame_begin, because text
    // already laid out this frame still refers to places in the atlases.
    bool flush_pending;
    int flushes;
    bool ready;
    bool once_called;
    // Each glyph takes 24 floats: two triangles, six vertices of x, y, u, v.
    float mono_verts[TEXT_MONO_BATCH * 24];
    float color_verts[TEXT_COLOR_BATCH * 24];
};

// The faces, atlases, glyph cache and text batches of the program's life.
TextState g_text;

uint16_t be16(const unsigned char *p) { return (uint16_t)(p[0] << 8 | p[1]); }
// The top byte is widened before the shift; as a plain int, a value of 0x80 or more shifted by 24
// would not fit.
uint32_t be32(const unsigned char *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The underscore never reaches below the baseline.
void underscore_rule(float y0, float y1, float *yoff)
{
    // yoff is the distance from the baseline to the top edge, negative upwards, so the bottom edge
    // sits at yoff + h. Capping yoff at -h keeps that at or above 0: with h = 4, an offset of 2
    // becomes -4. A second application changes nothing, so repeated calls on the same glyph do no
    // harm.
    float h = y1 - y0;
    float limit = h < 1 ? -1 : -h;
    if (*yoff > limit) *yoff = limit;
}

bool is_emoji_cp(int32_t cp)
{
    // Only decides which face is asked first; a code point outside these ranges can still come
    // from the emoji face, in load order.
    return (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2300 && cp <= 0x23FF) ||
           (cp >= 0x2B00 && cp <= 0x2BFF) || cp == 0x20E3;
}

bool is_cjk_cp(int32_t cp)
{
    // Kana, ideographs with their extensions, and Hangul syllables. As with the emoji test, it
    // changes the order of faces and excludes none.
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

// ---- the "SVG " table --------------------------------------------------------------------

// Offset of a table of at least min_len bytes inside the file, 0 when absent.
uint64_t table_offset(const FontFace *f, const char *tag, uint32_t min_len)
{
    if (f->size < 12) return 0;
    uint16_t tables = be16(f->data + 4);
    for (uint32_t i = 0; i < tables; i++) {
        // 64-bit arithmetic, here and in the sum of offset and length, so that two large 32-bit
        // values from the file cannot wrap round and pass the bounds check.
        uint64_t rec = 12 + (uint64_t)i * 16;
        if (rec + 16 > f->size) return 0;
        if (memcmp(f->data + rec, tag, 4) != 0) continue;
        uint64_t off = be32(f->data + rec + 8), len = be32(f->data + rec + 12);
        // The first record with the tag settles the result. Zero can stand for absent because the
        // file header occupies offset 0.
        return off + len <= f->size && len >= min_len ? off : 0;
    }
    return 0;
}

// Table record (16 bytes from byte 12): tag, checksum, offset, length (big-endian).
// "SVG " table: version u16, svgDocumentListOffset u32, reserved u32; the list:
// numEntries u16, then 12-byte records {startGlyphID u16, endGlyphID u16,
// svgDocOffset u32, svgDocLength u32}, document offsets from the list start.
void find_svg_table(FontFace *f)
{
    if (f->size < 12) return;
    uint16_t tables = be16(f->data + 4);
    for (uint32_t i = 0; i < tables; i++) {
        uint64_t rec = 12 + (uint64_t)i * 16;
        if (rec + 16 > f->size) return;
        if (memcmp(f->data + rec, "SVG ", 4) != 0) continue;
        uint64_t off = be32(f->data + rec + 8), len = be32(f->data + rec + 12);
        // The table header takes 10 bytes, so a shorter table could not hold the list offset read
        // next.
        if (off + len > f->size || len < 10) return;
        const unsigned char *t = f->data + off;
        uint32_t list = be32(t + 2);
        // Room for the 16-bit entry count is checked here; the records after it are checked one at
        // a time in svg_document.
        if (len < (uint64_t)list + 2) return;
        // The svg fields are set together and only after the checks, so a non-null svg means the
        // offset and count are usable.
        f->svg = t;
        f->svg_length = (uint32_t)len;
        f->svg_list_offset = list;
        f->svg_count = be16(t + list);
        return;
    }
}

// The document of a glyph, checked to lie inside the table (which lies inside the file).
bool svg_document(const FontFace *f, int glyph, const unsigned char **doc, uint32_t *len)
{
    uint64_t list = f->svg_list_offset;
    for (uint32_t i = 0; i < f->svg_count; i++) {
        uint64_t rec = list + 2 + (uint64_t)i * 12;
        if (rec + 12 > f->svg_length) return false;
        const unsigned char *r = f->svg + rec;
        // Glyph ranges include both ends: a record from 10 to 12 serves glyphs 10, 11 and 12,
        // which then share one document.
        if (glyph < be16(r) || glyph > be16(r + 2)) continue;
        uint64_t off = be32(r + 4), n = be32(r + 8);
        // The offset counts from the list, not from the table, so the list position has to be
        // added before comparing with the table length.
        if (n <= 4 || list + off + n > f->svg_length) return false;
        *doc = f->svg + list + off;
        *len = (uint32_t)n;
        return true;
    }
    return false;
}

// ---- atlases -----------------------------------------------------------------------------

// A (w + 4) x (h + 4) cell; false when the atlas is full.
bool shelf_pack(ShelfPacker *p, int w, int h, int *x, int *y)
{
    // A cell larger than the whole atlas is refused before the packer moves, since starting a new
    // row would not help it.
    if (w + 4 > TEXT_ATLAS_SIZE || h + 4 > TEXT_ATLAS_SIZE) return false;
    // Closes the row when the cell does not fit across. The packer has moved on even if the height
    // check below then fails, and stays there until the next flush.
    if (p->x + w + 4 > TEXT_ATLAS_SIZE) p->x = 0, p->y += p->h, p->h = 0;
    if (p->y + h + 4 > TEXT_ATLAS_SIZE) return false;
    *x = p->x + 2, *y = p->y + 2;
    // The bitmap starts 2 pixels inside its cell, leaving an empty border so that linear filtering
    // does not pick up a neighbour. A 30 x 40 glyph in an empty atlas lands at (2, 2), takes 34
    // columns, and makes the row 44 high.
    p->x += w + 4;
    p->h = std::max(p->h, h + 4);
    return true;
}

// Writes the bitmap to the memory copy first and uploads from there, so memory and texture hold
// the same pixels. stride is the source row length; x, y must come from the packer.
void put_mono(const unsigned char *bits, int w, int h, int stride, int x, int y)
{
    for (int row = 0; row < h; row++) memcpy(g_text.mono + (size_t)(y + row) * TEXT_ATLAS_SIZE + x, bits + (size_t)row * stride, w);
    glBindTexture(GL_TEXTURE_2D, g_text.mono_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row by row, because consecutive rows of the glyph lie a full atlas width apart in memory.
    for (int row = 0; row < h; row++)
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y + row, w, 1, GL_RED, GL_UNSIGNED_BYTE,
                        g_text.mono + (size_t)(y + row) * TEXT_ATLAS_SIZE + x);
}

// The same two steps for the colour atlas, with tightly packed source rows of 4 bytes a pixel.
// Both colour_atlas_ready resources must exist, as pack_colour ensures.
void put_rgba(const unsigned char *px, int w, int h, int x, int y)
{
    for (int row = 0; row < h; row++)
        memcpy(g_text.rgba + ((size_t)(y + row) * TEXT_ATLAS_SIZE + x) * 4, px + (size_t)row * w * 4, (size_t)w * 4);
    glBindTexture(GL_TEXTURE_2D, g_text.rgba_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int row = 0; row < h; row++)
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y + row, w, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        g_text.rgba + ((size_t)(y + row) * TEXT_ATLAS_SIZE + x) * 4);
}

void fill_out(GlyphInfo *o, float x0, float y0, float x1, float y1, float xoff, float yoff, float adv, bool colour)
{
    *o = {x0, y0, x1, y1, xoff, yoff, adv, colour};
}

// A new cache entry; null when all are used (the on-demand glyphs are emptied next frame).
GlyphCacheEntry *cache_add(int32_t cp, const GlyphInfo *g)
{
    // The caller's GlyphInfo is already filled and stays usable for this draw; the glyph is just
    // looked up afresh next time.
    if (g_text.cache_used >= TEXT_CACHE_SIZE) {
        g_text.flush_pending = true;
        return nullptr;
    }
    GlyphCacheEntry *e = &g_text.cache[g_text.cache_used++];
    *e = {cp, g->x0, g->y0, g->x1, g->y1, g->xoff, g->yoff, g->advance, 1, (uint8_t)g->colour};
    return e;
}

// Space for a glyph that will be cached: none once the cache is full or an atlas ran full.
bool room_for_glyph() { return !g_text.flush_pending && g_text.cache_used < TEXT_CACHE_SIZE; }

// Declared here for colour_atlas_ready; the definition sits with the start-up code.
GLuint make_atlas_texture(GLint internal, GLenum format, const unsigned char *pixels);

// The colour atlas and its texture: 4 MB each, so made for the first colour
// glyph rather than with the fonts. False when either cannot be made.
bool colour_atlas_ready()
{
    if (!g_text.mono_tex) return false;   // before text_init: no GL objects yet
    // Buffer and texture are tested separately, so if only the texture failed, the next call keeps
    // the buffer and tries the texture again. The zeroed buffer starts the atlas fully
    // transparent.
    if (!g_text.rgba) g_text.rgba = (unsigned char *)calloc((size_t)TEXT_ATLAS_SIZE * TEXT_ATLAS_SIZE, 4);
    if (g_text.rgba && !g_text.rgba_tex) g_text.rgba_tex = make_atlas_texture(GL_RGBA8, GL_RGBA, g_text.rgba);
    return g_text.rgba && g_text.rgba_tex;
}

// Straight-alpha RGBA at 64 pixels into the colour atlas; false when full.
bool pack_colour(int32_t cp, const unsigned char *px, int w, int h, float advance, GlyphInfo *out)
{
    int x, y;
    // The order matters: the atlas must exist before anything is packed, and the packer must not
    // hand out a cell when the cache has no entry left to record it.
    if (!colour_atlas_ready() || !room_for_glyph() || !shelf_pack(&g_text.rgba_pack, w, h, &x, &y)) {
        // Asks for a flush only when the atlas exists. If it could not be made, emptying it would
        // free nothing.
        g_text.flush_pending = g_text.flush_pending || (g_text.rgba && g_text.rgba_tex);
        return false;
    }
    put_rgba(px, w, h, x, y);
    // Colour glyphs do not use the face's own bearings: the left edge is at the pen and the top
    // edge 54 design pixels above the baseline.
    fill_out(out, (float)x, (float)y, (float)(x + w), (float)(y + h), 0, -54, advance, true);
    cache_add(cp, out);
    return true;
}

int alpha_sum_small(const unsigned char *px, int w, int h)
{
    long sum = 0;
    // Stops as soon as the total passes 31, so a visible image costs a few reads and only a blank
    // one is scanned to the end. A single opaque pixel, 255, is enough to count as visible.
    for (int i = 0; i < w * h && sum <= 31; i++) sum += px[i * 4 + 3];
    return sum <= 31;
}

// The colour-bitmap face's strike, BGRA premultiplied, averaged down to a
// 64-pixel box and un-premultiplied into RGBA. Null when the glyph has no bitmap.
unsigned char *colour_bitmap_rgba(FT_Face face, int glyph, int *out_w, int *out_h)
{
    // The result lives in the face's glyph slot, which the next load overwrites; that is why the
    // pixels are copied into a buffer the caller frees.
    if (FT_Load_Glyph(face, (FT_UInt)glyph, FT_LOAD_COLOR) != 0) return nullptr;
    FT_Bitmap *bm = &face->glyph->bitmap;
    if (bm->pixel_mode != FT_PIXEL_MODE_BGRA || bm->width == 0 || bm->rows == 0) return nullptr;
    int sw = (int)bm->width, sh = (int)bm->rows;
    // The longer side becomes 64 and the shape is kept: a 128 x 96 strike gives s = 0.5 and a 64 x
    // 48 result.
    float s = 64.0f / (float)std::max(sw, sh);
    int w = std::clamp((int)ceilf(sw * s), 1, 128), h = std::clamp((int)ceilf(sh * s), 1, 128);
    unsigned char *out = (unsigned char *)calloc((size_t)w * h, 4);
    if (!out) return nullptr;
    for (int y = 0; y < h; y++) {
        // The source rows that fall on this output row, at least one even when enlarging. Reducing
        // 128 to 64 gives pairs, so row 5 averages 10 and 11; enlarging 32 to 64 makes row 5 read
        // row 2 alone.
        int ya = y * sh / h, yb = std::max(ya + 1, (y + 1) * sh / h);
        for (int x = 0; x < w; x++) {
            int xa = x * sw / w, xb = std::max(xa + 1, (x + 1) * sw / w);
            unsigned sum[4] = {0, 0, 0, 0}, n = 0;
            for (int sy = ya; sy < yb && sy < sh; sy++)
                for (int sx = xa; sx < xb && sx < sw; sx++) {
                    const unsigned char *p = bm->buffer + (size_t)sy * bm->pitch + (size_t)sx * 4;
                    // Swaps blue and red while summing, since FreeType stores BGRA and the atlas
                    // is RGBA.
                    sum[0] += p[2], sum[1] += p[1], sum[2] += p[0], sum[3] += p[3], n++;
                }
            unsigned char *o = out + ((size_t)y * w + x) * 4;
            unsigned a = n ? sum[3] / n : 0;
            o[3] = (unsigned char)a;
            // Averages the premultiplied colours first and divides by alpha afterwards, so
            // transparent pixels do not darken the edges. A mean of 64 at alpha 128 becomes 64 *
            // 255 / 128 = 127. The cap catches rounding above 255, and alpha 0 leaves black
            // without dividing.
            for (int c = 0; c < 3 && a > 0; c++) o[c] = (unsigned char)std::min(255u, (sum[c] / n) * 255 / a);
        }
    }
    *out_w = w, *out_h = h;
    return out;
}

// NONE lets the caller go on to the outline or the next face. DONE and EMPTY both end the search;
// EMPTY has an advance but nothing to draw and is not cached, so a later lookup tries again.
enum ColourResult { COLOUR_NONE, COLOUR_DONE, COLOUR_EMPTY };

// A colour glyph from an RGBA bitmap: packed and cached, or an empty rectangle when the atlas is full.
ColourResult colour_from_bitmap(int32_t cp, unsigned char *px, int w, int h, float *advance, GlyphInfo *out)
{
    if (!px) return COLOUR_NONE;
    // A blank image counts as no glyph, so another source gets its chance instead of an invisible
    // character being cached.
    if (alpha_sum_small(px, w, h)) {
        free(px);
        return COLOUR_NONE;
    }
    // Narrow advances are replaced by 64, since the image is placed by the pen alone and would
    // otherwise be overlapped by the next glyph.
    if (*advance < 32) *advance = 64;
    bool packed = pack_colour(cp, px, w, h, *advance, out);
    free(px);
    if (!packed) fill_out(out, 0, 0, 0, 0, 0, -54, *advance, false);
    return packed ? COLOUR_DONE : COLOUR_EMPTY;
}

// Cuts the svg element out of the glyph's document, renders it, and passes the pixels to
// colour_from_bitmap, which frees them. A document without a plain "<svg" yields COLOUR_NONE.
ColourResult try_svg_glyph(const FontFace *f, int32_t cp, int glyph, float *advance, GlyphInfo *out)
{
    const unsigned char *doc;
    uint32_t len;
    if (!svg_document(f, glyph, &doc, &len)) return COLOUR_NONE;
    const char *start = (const char *)memmem(doc, len, "<svg", 4);
    if (!start) return COLOUR_NONE;
    size_t rest = len - (size_t)(start - (const char *)doc);
    const char *end = (const char *)memmem(start, rest, "</svg>", 6);
    // The 6 is the length of the closing tag, which belongs to the copy. Without a closing tag,
    // everything up to the end of the document is taken.
    size_t n = end ? (size_t)(end - start) + 6 : rest;
    // A copy is needed for the terminating zero: the document sits inside the font bytes, with
    // other data right behind it.
    char *text = (char *)malloc(n + 1);
    if (!text) return COLOUR_NONE;
    memcpy(text, start, n);
    text[n] = 0;
    int w = 0, h = 0;
    unsigned char *px = svg_render_rgba(text, &w, &h);
    free(text);
    return colour_from_bitmap(cp, px, w, h, advance, out);
}

// Outline glyph into the one-channel atlas. 1: done (out filled), 0: try the next face.
int outline_glyph(const FontFace *f, int32_t cp, int glyph, float advance, GlyphInfo *out)
{
    int w = 0, h = 0, xo = 0, yo = 0;
    unsigned char *bits = stbtt_GetGlyphBitmap(&f->info, f->scale, f->scale, glyph, &w, &h, &xo, &yo);
    // Tiny or missing bitmaps are treated as no glyph. Blank characters therefore fall through
    // every face and reach the space handling at the end of resolve_uncached.
    if (!bits || w < 2 || h < 2) {
        if (bits) stbtt_FreeBitmap(bits, nullptr);
        return 0;
    }
    int x, y;
    if (!room_for_glyph() || !shelf_pack(&g_text.mono_pack, w, h, &x, &y)) {
        g_text.flush_pending = true;
        stbtt_FreeBitmap(bits, nullptr);
        // Out of room: an empty rectangle with the true advance, so the line keeps its width this
        // frame. It is not cached, so the glyph is drawn properly once the flush has made space.
        fill_out(out, 0, 0, 0, 0, (float)xo, (float)yo, advance, false);
        return 1;
    }
    put_mono(bits, w, h, w, x, y);
    stbtt_FreeBitmap(bits, nullptr);
    fill_out(out, (float)x, (float)y, (float)(x + w), (float)(y + h), (float)xo, (float)yo, advance, false);
    cache_add(cp, out);
    return 1;
}

// The 32 x 32 box of code points no face has: border 200, inside 40; drawn once.
bool placeholder_rect(float r[4])
{
    // All code points without a glyph share this one rectangle, though each gets its own cache
    // entry. flush_glyphs zeroes the rectangle, which makes the next use draw the box again.
    if (g_text.placeholder[2] <= g_text.placeholder[0]) {
        ShelfPacker *p = &g_text.mono_pack;
        if (!room_for_glyph()) return false;
        // The shelf_pack steps written out for a fixed cell of 36: 32 pixels of box and 2 of
        // border on each side.
        if (p->x > TEXT_ATLAS_SIZE - 36) p->x = 0, p->y += p->h, p->h = 0;
        if (p->y > TEXT_ATLAS_SIZE - 36) {
            g_text.flush_pending = true;
            return false;
        }
        unsigned char box[32 * 32];
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) box[y * 32 + x] = (x == 0 || y == 0 || x == 31 || y == 31) ? 200 : 40;
        int x = p->x + 2, y = p->y + 2;
        put_mono(box, 32, 32, 32, x, y);
        p->x += 36;
        p->h = std::max(p->h, 36);
        g_text.placeholder[0] = (float)x, g_text.placeholder[1] = (float)y;
        g_text.placeholder[2] = (float)(x + 32), g_text.placeholder[3] = (float)(y + 32);
    }
    memcpy(r, g_text.placeholder, sizeof g_text.placeholder);
    return true;
}

int face_glyph(const FontFace *f, int32_t cp)
{
    // Both libraries return 0 for a code point the font lacks, and resolve_uncached relies on that
    // to move on.
    if (f->colour_face) return (int)FT_Get_Char_Index(f->colour_face, (FT_ULong)cp);
    return stbtt_FindGlyphIndex(&f->info, cp);
}

float face_advance(const FontFace *f, int glyph)
{
    if (f->colour_face) {
        FT_Fixed adv = 0;
        // FT_LOAD_NO_SCALE gives the advance in font units instead of pixels of the selected
        // strike, so the same scale works as for outline faces.
        FT_Get_Advance(f->colour_face, (FT_UInt)glyph, FT_LOAD_NO_SCALE, &adv);
        return (float)adv * f->scale;
    }
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&f->info, glyph, &adv, &lsb);
    return (float)adv * f->scale;
}

bool resolve_uncached(int32_t cp, GlyphInfo *out)
{
    // push skips duplicates and invalid indices, so each face appears at most once and order
    // cannot overflow. The range check also covers indices set through text_faces_restore.
    int order[TEXT_MAX_FACES] = {}, n = 0;
    auto push = [&](int face) {
        if (face < 0 || face >= g_text.face_count || !g_text.faces[face].loaded) return;
        for (int i = 0; i < n; i++)
            if (order[i] == face) return;
        order[n++] = face;
    };
    // The preferred face goes first even if an earlier one has the code point: an emoji that the
    // main font also draws in outline comes from the emoji face. The loop then adds the rest in
    // load order.
    if (is_emoji_cp(cp)) push(g_text.emoji_face);
    if (is_cjk_cp(cp)) push(g_text.cjk_face);
    for (int i = 0; i < g_text.face_count; i++) push(i);

    float advance = 32;
    for (int i = 0; i < n; i++) {
        const FontFace *f = &g_text.faces[order[i]];
        int glyph = face_glyph(f, cp);
        if (glyph == 0) continue;
        // Kept across faces: if this one has the code point but nothing to draw, its advance still
        // serves a space below.
        advance = face_advance(f, glyph);
        if (f->colour_face) {
            // Tested before decoding, because scaling down a strike is wasted work when the result
            // cannot be stored.
            if (!room_for_glyph()) {
                fill_out(out, 0, 0, 0, 0, 0, -54, advance < 32 ? 64 : advance, false);
                return true;
            }
            int w = 0, h = 0;
            unsigned char *px = colour_bitmap_rgba(f->colour_face, glyph, &w, &h);
            if (colour_from_bitmap(cp, px, w, h, &advance, out) != COLOUR_NONE) return true;
            continue;
        }
        float svg_advance = advance;
        // Within a face the SVG image is preferred over the outline. When there is no room it is
        // skipped, and outline_glyph then gives the empty rectangle.
        if (f->svg && room_for_glyph() && try_svg_glyph(f, cp, glyph, &svg_advance, out) != COLOUR_NONE) return true;
        if (outline_glyph(f, cp, glyph, advance, out)) return true;
    }
    // No face produced an image. The width is that of the last face that had the code point, 32 if
    // none had it, or 19.2 if it was zero.
    if (is_unicode_space(cp)) {
        fill_out(out, 0, 0, 0, 0, 0, 0, advance > 0 ? advance : 19.2f, false);
        cache_add(cp, out);
        return true;
    }
    // Also reached by characters that some face lists but draws as blank, unless they are spaces.
    float r[4];
    if (!placeholder_rect(r)) {
        fill_out(out, 0, 0, 0, 0, 0, -48, 32, false);
        return true;
    }
    fill_out(out, r[0], r[1], r[2], r[3], 0, -51.2f, 34, false);
    // Cached like any glyph, so the faces are not searched again for this code point until the
    // next flush.
    cache_add(cp, out);
    return true;
}

// ---- faces and start-up ------------------------------------------------------------------

void face_bytes_free(unsigned char *bytes, size_t size, bool mapped)
{
    // mapped has to match how the bytes were obtained, and for a mapping size must be its full
    // length.
    if (mapped) munmap(bytes, size);
    else free(bytes);
}

// Second chance for fonts stb_truetype cannot use. On failure the FreeType face is closed but the
// bytes are left alone; face_add releases them.
bool add_colour_bitmap_face(FontFace *f)
{
    if (!g_text.ft && FT_Init_FreeType(&g_text.ft) != 0) return false;
    FT_Face face;
    if (FT_New_Memory_Face(g_text.ft, f->data, (FT_Long)f->size, 0, &face) != 0) return false;
    int ascent = 0, descent = 0;   // from "hhea": FreeType leaves them 0 on bitmap-only faces
    uint64_t hhea = table_offset(f, "hhea", 8);
    // Ascent and descent are signed 16-bit values at bytes 4 and 6 of the table, hence the minimum
    // length of 8 and the casts, which keep a negative descent negative.
    if (hhea) ascent = (int16_t)be16(f->data + hhea + 4), descent = (int16_t)be16(f->data + hhea + 6);
    if (!FT_HAS_COLOR(face) || !FT_HAS_FIXED_SIZES(face) || ascent - descent <= 0) {
        FT_Done_Face(face);
        return false;
    }
    int best = 0;   // the strike nearest above 64 pixels, else the largest
    for (int i = 1; i < face->num_fixed_sizes; i++) {
        int hb = face->available_sizes[best].height, hi = face->available_sizes[i].height;
        // Below 64 any larger strike wins; from 64 up only a smaller one that is still at least 64
        // does. Heights 32, 136, 96 choose 136 and then 96; heights 20 and 40 choose 40.
        if ((hb < 64 && hi > hb) || (hi >= 64 && hi < hb)) best = i;
    }
    FT_Select_Size(face, best);
    f->colour_face = face;
    f->scale = 64.0f / (float)(ascent - descent);
    return true;
}

// Empties everything drawn on demand and keeps the baked ASCII rows above bake_bottom. Cache,
// placeholder and packers must be reset together, or old entries would point at space that is
// handed out again. Needs the one-channel buffer and texture; its callers check both.
void flush_glyphs()
{
    memset(g_text.cache, 0, sizeof g_text.cache);
    g_text.cache_used = 0;
    g_text.placeholder[0] = g_text.placeholder[2] = 0;
    g_text.mono_pack = {0, g_text.bake_bottom, 0};
    g_text.rgba_pack = {0, 0, 0};
    // The pixels are cleared as well, not just the packer: cell borders are never written, so
    // remains of old glyphs would show through at the edges of new ones.
    memset(g_text.mono + (size_t)g_text.bake_bottom * TEXT_ATLAS_SIZE, 0, (size_t)(TEXT_ATLAS_SIZE - g_text.bake_bottom) * TEXT_ATLAS_SIZE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, g_text.mono_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, g_text.bake_bottom, TEXT_ATLAS_SIZE, TEXT_ATLAS_SIZE - g_text.bake_bottom, GL_RED,
                    GL_UNSIGNED_BYTE, g_text.mono + (size_t)g_text.bake_bottom * TEXT_ATLAS_SIZE);
    if (g_text.rgba && g_text.rgba_tex) {
        memset(g_text.rgba, 0, (size_t)TEXT_ATLAS_SIZE * TEXT_ATLAS_SIZE * 4);
        glBindTexture(GL_TEXTURE_2D, g_text.rgba_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, TEXT_ATLAS_SIZE, TEXT_ATLAS_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, g_text.rgba);
    }
    g_text.flush_pending = false;
    g_text.flushes++;
}

GLuint make_atlas_texture(GLint internal, GLenum format, const unsigned char *pixels)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return gl_make_texture_2d(internal, format, GL_UNSIGNED_BYTE, TEXT_ATLAS_SIZE, TEXT_ATLAS_SIZE, pixels, GL_LINEAR,
                              GL_CLAMP_TO_EDGE);
}

// The order is the order of search after the main font, and the file names matter too: face_add
// picks the emoji and CJK faces by words in the path.
const char *const kFallbackFaces[] = {
    "assets/fonts/NotoColorEmoji.ttf", "assets/fonts/NotoSans-Regular.ttf", "assets/fonts/NotoSansSymbols2-Regular.ttf",
    "assets/fonts/NotoEmoji-Regular.ttf", "assets/fonts/DroidSansFallback.ttf",
};
const char *const kSystemCjkFaces[] = {
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// Faces are mapped rather than read: the fallback files are large (colour
// emoji alone is 11 MB) and only their tables and the glyphs drawn are touched.
void add_face_file(const char *path)
{
    size_t n = 0;
    unsigned char *bytes = asset_map_file(path, &n);
    if (bytes) face_add(bytes, n, path, true);
}

// Starts from an empty face list, so faces handed over before the first run are released here.
// Then it bakes ASCII, adds the main font as face 0, adds the fallbacks, and places the packers
// under the bake. It makes no GL calls; the texture is made afterwards from the finished buffer.
bool text_first_run()
{
    for (int i = 0; i < g_text.face_count; i++) {
        // FreeType reads the bytes in place, so its face has to be closed before they are
        // released.
        if (g_text.faces[i].colour_face) FT_Done_Face(g_text.faces[i].colour_face);
        face_bytes_free(g_text.faces[i].data, g_text.faces[i].size, g_text.faces[i].mapped);
    }
    memset(g_text.faces, 0, sizeof g_text.faces);
    g_text.face_count = 0;
    g_text.emoji_face = g_text.cjk_face = -1;
    memset(g_text.cache, 0, sizeof g_text.cache);
    g_text.cache_used = 0;

    size_t size = 0;
    // Mapped like the fallback faces: only the pages of glyphs drawn are read in.
    unsigned char *font = asset_map_file("assets/font.ttf", &size);
    if (!font) font = asset_map_file("desktop/font.ttf", &size);
    if (!font) {
        log_error("font.ttf not found\n");
        return false;
    }
    g_text.mono = (unsigned char *)calloc((size_t)TEXT_ATLAS_SIZE * TEXT_ATLAS_SIZE, 1);
    if (!g_text.mono) {
        face_bytes_free(font, size, true);
        return false;
    }
    // Zero means that no character fitted. The cleared table then has empty boxes, which makes
    // glyph_lookup take ASCII from the faces instead.
    if (stbtt_BakeFontBitmap(font, 0, (float)TEXT_DESIGN_PX, g_text.mono, TEXT_ATLAS_SIZE, TEXT_ATLAS_SIZE, 32, 96, g_text.baked) == 0) {
        memset(g_text.baked, 0, sizeof g_text.baked);
    }
    stbtt_bakedchar *u = &g_text.baked['_' - 32];
    underscore_rule(u->y0, u->y1, &u->yoff);
    // face_add has already released the font on failure, so only the buffers are freed. Nulling
    // mono makes the next text_init start over from the beginning.
    if (!face_add(font, size, "assets/font.ttf", true)) {
        free(g_text.mono), free(g_text.rgba);
        g_text.mono = g_text.rgba = nullptr;
        return false;
    }
    for (const char *path : kFallbackFaces) add_face_file(path);
    // Tried only when no bundled face was taken for CJK. Both paths are attempted, and the one
    // loaded last becomes the CJK face.
    if (g_text.cjk_face < 0)
        for (const char *path : kSystemCjkFaces) add_face_file(path);

    int bottom = 0;
    for (const stbtt_bakedchar &b : g_text.baked) bottom = std::max(bottom, (int)b.y1);
    // Two rows stay empty between the bake and the first on-demand glyph, against filtering across
    // the edge.
    g_text.bake_bottom = std::min(bottom + 2, TEXT_ATLAS_SIZE);
    g_text.mono_pack = {0, g_text.bake_bottom, 0};
    g_text.rgba_pack = {0, 0, 0};
    return true;
}

// ---- drawing -----------------------------------------------------------------------------

void put_quad(float *v, float l, float t, float r, float b, const GlyphInfo &g, int vw, int vh)
{
    // Pixels from the top left become clip space from -1 to 1 with y pointing up: in an 800-wide
    // viewport, 200 becomes -0.5, and a top of 0 becomes 1.
    float x0 = l / vw * 2 - 1, x1 = r / vw * 2 - 1, y0 = 1 - t / vh * 2, y1 = 1 - b / vh * 2;
    const float inv = 1.0f / TEXT_ATLAS_SIZE;
    float u0 = g.x0 * inv, u1 = g.x1 * inv, v0 = g.y0 * inv, v1 = g.y1 * inv;
    // Top left, top right, bottom right, then top left, bottom right, bottom left.
    const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
    memcpy(v, q, sizeof q);
}

} // namespace

// ---- public ------------------------------------------------------------------------------

bool is_unicode_space(int32_t cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

namespace {

// Opens an asset by its path from the working directory, else beside the
// executable or one folder above it.
FILE *asset_open(const char *path)
{
    if (!path) return nullptr;
    FILE *f = platform_open_regular(path, SIZE_MAX);
    if (!f) {
        char exe[512];
        // readlink does not terminate its result, so one byte is held back for the zero. Cutting
        // at the last slash leaves the executable's folder.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            char *slash = strrchr(exe, '/');
            if (slash) *slash = 0;
            char full[641];
            snprintf(full, sizeof full, "%s/%s", exe, path);
            f = platform_open_regular(full, SIZE_MAX);
            if (!f) {
                snprintf(full, sizeof full, "%s/../%s", exe, path);
                f = platform_open_regular(full, SIZE_MAX);
            }
        }
    }
    return f;
}

} // namespace

// Returns a read-only mapping that the caller releases with munmap and the returned size. out_size
// must not be null, unlike in asset_read_file. Null for a missing or empty file.
unsigned char *asset_map_file(const char *path, size_t *out_size)
{
    FILE *f = asset_open(path);
    if (!f) return nullptr;
    struct stat st;
    void *p = MAP_FAILED;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0)
        p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    // The mapping stays valid after the file is closed.
    fclose(f);
    if (p == MAP_FAILED) return nullptr;
    *out_size = (size_t)st.st_size;
    return (unsigned char *)p;
}

// Reads the whole file into a malloc'd buffer that the caller frees. No terminating zero is added,
// and an empty file gives null.
unsigned char *asset_read_file(const char *path, size_t *out_size)
{
    FILE *f = asset_open(path);
    if (!f) return nullptr;
    unsigned char *buf = nullptr;
    long len = -1;
    if (fseek(f, 0, SEEK_END) == 0) len = ftell(f);
    if (len > 0 && fseek(f, 0, SEEK_SET) == 0) buf = (unsigned char *)malloc((size_t)len);
    // A short read discards the buffer, so the caller never sees a partly filled one.
    if (buf && fread(buf, 1, (size_t)len, f) != (size_t)len) {
        free(buf);
        buf = nullptr;
    }
    fclose(f);
    if (buf && out_size) *out_size = (size_t)len;
    return buf;
}

namespace {

bool face_add(unsigned char *bytes, size_t size, const char *name, bool mapped)
{
    if (!bytes || size == 0 || g_text.face_count >= TEXT_MAX_FACES) {
        if (bytes) face_bytes_free(bytes, size, mapped);
        return false;
    }
    FontFace *f = &g_text.faces[g_text.face_count];
    // The slot is filled in place but face_count rises only on success, so a face that fails is
    // never visible to lookups.
    memset(f, 0, sizeof *f);
    f->data = bytes, f->size = size, f->mapped = mapped;
    int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    // Fonts with colour bitmaps and no outlines fail here and go to FreeType. A font whose ascent
    // and descent leave no height takes the same route, since no scale can be derived from it.
    bool outline = offset >= 0 && stbtt_InitFont(&f->info, bytes, offset);
    if (outline) {
        int ascent = 0, descent = 0, gap = 0;
        stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &gap);
        outline = ascent - descent > 0;
        f->scale = outline ? 64.0f / (float)(ascent - descent) : 0;
    }
    if (!outline && !add_colour_bitmap_face(f)) {
        log_error("font face init failed: %s\n", name ? name : "");
        face_bytes_free(bytes, size, mapped);
        memset(f, 0, sizeof *f);
        return false;
    }
    if (outline) find_svg_table(f);
    f->loaded = 1;
    int index = g_text.face_count++;
    const char *nm = name ? name : "";
    // A Twemoji face takes over the emoji role even if another holds it; other emoji fonts get it
    // only while it is free.
    if (strstr(nm, "Twemoji") || strstr(nm, "twemoji")) g_text.emoji_face = index;
    else if ((strstr(nm, "Emoji") || strstr(nm, "emoji")) && g_text.emoji_face < 0) g_text.emoji_face = index;
    // Here the last matching face wins, so a face added later replaces the earlier choice.
    if (strstr(nm, "Droid") || strstr(nm, "CJK") || strstr(nm, "Fallback")) g_text.cjk_face = index;
    log_info("[font] loaded face %s (%zu bytes)%s\n", nm, size, f->svg ? " [SVG]" : "");
    return true;
}

} // namespace

// bytes must come from malloc, since they are released with free, even when the call fails. Code
// points already cached keep their old glyph until the next flush.
bool font_face_add(unsigned char *bytes, size_t size, const char *name) { return face_add(bytes, size, name, false); }

// Needs a current GL context. After success it does nothing; after a failure it repeats only what
// is missing, so if just the texture failed, the loaded faces and the bake are kept.
bool text_init()
{
    if (g_text.ready) return true;
    if (!g_text.mono || g_text.face_count == 0) {
        if (!text_first_run()) return false;
    }
    if (!g_text.mono_tex) g_text.mono_tex = make_atlas_texture(GL_R8, GL_RED, g_text.mono);
    if (!g_text.mono_tex) return false;
    g_text.ready = true;
    return true;
}

void ui_font_init_once(void *context)
{
    if (!context || g_text.once_called) return;
    // Set before the attempt, so a failed start is not repeated from here; text_init can still be
    // called directly. A null context does not use up the one attempt.
    g_text.once_called = true;
    text_init();
}

bool text_ready() { return g_text.ready; }

// Drops the faces from index count upwards, undoing later additions, and restores the two
// preferred indices as given. The earlier faces keep their places.
void text_faces_restore(int count, int emoji_face, int cjk_face)
{
    if (count < 0) count = 0;
    for (int i = count; i < g_text.face_count; i++) {
        if (g_text.faces[i].colour_face) FT_Done_Face(g_text.faces[i].colour_face);
        face_bytes_free(g_text.faces[i].data, g_text.faces[i].size, g_text.faces[i].mapped);
        memset(&g_text.faces[i], 0, sizeof g_text.faces[i]);
    }
    if (count < g_text.face_count) g_text.face_count = count;
    g_text.emoji_face = emoji_face, g_text.cjk_face = cjk_face;
    // Cached glyphs may come from a dropped face, or be placeholders for what another face order
    // would find, so all are thrown away at once.
    if (g_text.mono && g_text.mono_tex) flush_glyphs();
}

// Call before the frame's first text: this is where a flush requested during the previous frame is
// carried out.
void text_frame_begin()
{
    if (g_text.flush_pending && g_text.mono && g_text.mono_tex) flush_glyphs();
}

// Looks in the baked table, then the cache, then the faces. A true result may still have an empty
// rectangle, which only advances the pen. False comes only when the atlas or the faces are
// missing. A first lookup may draw into an atlas and upload to GL.
bool glyph_lookup(int32_t cp, GlyphInfo *out)
{
    out->colour = false;
    if (cp >= 32 && cp <= 127) {
        const stbtt_bakedchar &b = g_text.baked[cp - 32];
        if (b.x0 < b.x1 && b.y0 < b.y1) {
            fill_out(out, b.x0, b.y0, b.x1, b.y1, b.xoff, b.yoff, b.xadvance, false);
            if (cp == '_') underscore_rule(out->y0, out->y1, &out->yoff);
            return true;
        }
        // A space has no box in the bake, so it is answered here from its advance, without a cache
        // entry.
        if (cp == ' ') {
            fill_out(out, 0, 0, 0, 0, b.xoff, b.yoff, b.xadvance > 0 ? b.xadvance : 19.2f, false);
            return true;
        }
    }
    if (!g_text.mono || !g_text.mono_tex || g_text.face_count == 0) return false;
    for (int i = 0; i < g_text.cache_used; i++) {
        const GlyphCacheEntry &e = g_text.cache[i];
        if (!e.used || e.cp != cp) continue;
        fill_out(out, e.x0, e.y0, e.x1, e.y1, e.xoff, e.yoff, e.advance, e.colour != 0);
        if (cp == '_') underscore_rule(out->y0, out->y1, &out->yoff);
        return true;
    }
    // Variation selectors and the zero-width joiner take no space and draw nothing; without this
    // they could show up as boxes. Sequences are not combined: each code point is drawn
    // separately.
    if ((cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D) {
        fill_out(out, 0, 0, 0, 0, 0, 0, 0, false);
        cache_add(cp, out);
        return true;
    }
    bool ok = resolve_uncached(cp, out);
    if (ok && cp == '_') underscore_rule(out->y0, out->y1, &out->yoff);
    return ok;
}

float text_measure_width(const char *text, float size)
{
    if (!g_text.ready || !text || !*text) return 0;
    // Glyph metrics are stored for the design size, so one factor scales them: at half that size,
    // an advance of 30 counts as 15.
    float k = size / (float)TEXT_DESIGN_PX, w = 0;
    const char *p = text;
    while (*p) {
        int32_t cp;
        p = utf8_next(p, &cp);
        GlyphInfo g;
        // Control characters, line breaks included, add no width, just as text_draw skips them.
        // Unlike there, no batch limit applies, so very long strings can measure wider than they
        // are drawn.
        if (cp >= 32 && glyph_lookup(cp, &g)) w += g.advance * k;
    }
    return w;
}

float text_draw(const char *text, int viewport_w, int viewport_h, float x, float y, float size,
                float r, float g, float b, float a)
{
    if (!g_text.ready || !text || !*text) return 0;
    int vw = std::max(viewport_w, 1), vh = std::max(viewport_h, 1);
    float k = size / (float)TEXT_DESIGN_PX, pen = x;
    int mono = 0, colour = 0;
    const char *p = text;
    // Stops when either batch is full; the rest of the string is not drawn, and the returned width
    // ends at that point.
    while (*p && mono < TEXT_MONO_BATCH && colour < TEXT_COLOR_BATCH) {
        int32_t cp;
        p = utf8_next(p, &cp);
        GlyphInfo gi;
        if (cp < 32 || !glyph_lookup(cp, &gi)) continue;
        if (gi.x0 < gi.x1 && gi.y0 < gi.y1) {
            // y is the top of the line and the baseline lies at y + size. With y = 100 and size 20
            // the baseline is 120, and negative offsets lift the glyph above it.
            float left = pen + gi.xoff * k, top = y + size + gi.yoff * k;
            float right = left + (gi.x1 - gi.x0) * k, bottom = top + (gi.y1 - gi.y0) * k;
            if (cp == '_') {
                // Keeps underscores visible in small text: the minimum is 1.5 pixels at size 10
                // and 2.8 at size 20. The box grows upwards, so its bottom edge stays put.
                float thick = std::max(1.5f, 0.14f * size);
                if (bottom - top < thick) top = bottom - thick;
            }
            if (gi.colour) put_quad(g_text.color_verts + colour++ * 24, left, top, right, bottom, gi, vw, vh);
            else put_quad(g_text.mono_verts + mono++ * 24, left, top, right, bottom, gi, vw, vh);
        }
        pen += gi.advance * k;
    }
    // One call per atlas, because each has its own texture. Colour glyphs keep their own colours
    // and take only the alpha of the text colour.
    if (mono > 0) batch2d_triangles(BATCH2D_GLYPH, g_text.mono_tex, BATCH2D_STRAIGHT, batch2d_look(r, g, b, a), g_text.mono_verts, mono * 6);
    if (colour > 0)
        batch2d_triangles(BATCH2D_IMAGE, g_text.rgba_tex, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, a), g_text.color_verts, colour * 6);
    if (mono + colour > 0 && !batch2d_in_pass()) {   // drawn at once: the GL state text always left
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
    }
    // Text that produced no quad, such as a string of spaces, returns 0 although the pen moved;
    // text_measure_width gives its width.
    return mono + colour > 0 ? pen - x : 0;
}

int text_face_count() { return g_text.face_count; }
int text_emoji_face() { return g_text.emoji_face; }
int text_cjk_face() { return g_text.cjk_face; }
uint32_t text_mono_texture() { return g_text.mono_tex; }
// Zero until the first colour glyph has been needed.
uint32_t text_colour_texture() { return g_text.rgba_tex; }

TextStats text_stats()
{
    // The packer values are the tops of the current rows, not the number of rows filled.
    return {g_text.cache_used, g_text.mono_pack.y, g_text.rgba_pack.y, g_text.bake_bottom, g_text.flushes, g_text.flush_pending};
}
