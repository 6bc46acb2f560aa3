// Text under a real context: faces and roles, cache and placeholder, batches
// and measuring, the flush of full atlases, pixels of tinted text with a
// colour emoji, and colour glyphs from a fixture font with an "SVG " table.
#include "ui/text.h"

#include "tests/support/gl_context.h"

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int VW = 256, VH = 128;

// Each test starts with the faces of a fresh text_init, an empty set of on-demand glyphs and a new
// frame. SetUp notes the face count and the emoji and CJK roles before the test runs, and TearDown
// hands the same three values back, so a face added by one test does not decide lookups in the
// next.
class Text : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, but TearDown still does.
        // The count is then still 0, which is why TearDown looks at it before it touches the text
        // system.
        if (!test_gl_context_open(VW, VH)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        faces = text_face_count(), emoji = text_emoji_face(), cjk = text_cjk_face();
        text_faces_restore(faces, emoji, cjk);   // no glyph an earlier test looked up
        text_frame_begin();
    }
    void TearDown() override
    {
        if (faces > 0) text_faces_restore(faces, emoji, cjk);   // the faces a test added go
    }
    int faces = 0, emoji = -1, cjk = -1;
    static std::vector<unsigned char> read_pixels()
    {
        // A row is 256 x 4 = 1024 bytes, a multiple of GL's default pack alignment of 4, so the
        // rows lie without padding, as the index sum in at() needs.
        std::vector<unsigned char> px((size_t)VW * VH * 4);
        glReadPixels(0, 0, VW, VH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // pixel at window coordinates (origin top-left)
    static const unsigned char *at(const std::vector<unsigned char> &px, int x, int y)
    {
        // glReadPixels delivers the bottom row first, so window row 0 is stored as row 127 and row
        // 127 as row 0. x and y are not range-checked.
        return &px[((size_t)(VH - 1 - y) * VW + x) * 4];
    }
    static void clear()
    {
        glViewport(0, 0, VW, VH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(Text, FacesInOrderWithRoles)
{
    EXPECT_EQ(text_face_count(), 6);
    EXPECT_EQ(text_emoji_face(), 1);   // the colour-bitmap face
    EXPECT_EQ(text_cjk_face(), 5);
    EXPECT_GT(text_stats().bake_bottom, 64);
    GlyphInfo g;
    ASSERT_TRUE(glyph_lookup('_', &g));
    // yoff runs from the baseline to the top of the box, negative upwards. The bottom edge is yoff
    // plus the height, and it must not be greater than 0.
    EXPECT_LE(g.yoff, -(g.y1 - g.y0));   // the underscore stays above the baseline
}

TEST_F(Text, CacheZeroWidthAndPlaceholder)
{
    GlyphInfo g;
    int used = text_stats().cache_used;
    ASSERT_TRUE(glyph_lookup(0xE9, &g));
    EXPECT_LT(g.x0, g.x1);
    // The first lookup of a character takes one cache entry. The second, below, must return the
    // same atlas place and leave the count alone.
    EXPECT_EQ(text_stats().cache_used, used + 1);
    GlyphInfo again;
    ASSERT_TRUE(glyph_lookup(0xE9, &again));
    EXPECT_EQ(again.x0, g.x0);
    EXPECT_EQ(text_stats().cache_used, used + 1);
    // Two variation selectors and the zero width joiner: the lookup succeeds, but with no advance
    // and an empty box (x0 not below x1), so they neither move the pen nor draw.
    for (int32_t cp : {0xFE0F, 0xFE00, 0x200D}) {
        ASSERT_TRUE(glyph_lookup(cp, &g));
        EXPECT_EQ(g.advance, 0) << cp;
        EXPECT_GE(g.x0, g.x1) << cp;
    }
    ASSERT_TRUE(glyph_lookup(0x10FFFD, &g));   // no face has it
    EXPECT_EQ(g.x1 - g.x0, 32);
    EXPECT_EQ(g.advance, 34);
    EXPECT_FLOAT_EQ(g.yoff, -51.2f);
    // The bytes are U+10FFFD in UTF-8. Glyph metrics are held for size 64, so the placeholder's
    // advance of 34 becomes 34 * 32 / 64 = 17 at size 32.
    EXPECT_FLOAT_EQ(text_measure_width("\xF4\x8F\xBF\xBD", 32), 17);
    // A heart followed by U+FE0F must be as wide as the heart alone.
    EXPECT_FLOAT_EQ(text_measure_width("\xE2\x9D\xA4\xEF\xB8\x8F", 32), text_measure_width("\xE2\x9D\xA4", 32));
}

TEST_F(Text, SpacesBatchesAndMeasuring)
{
    // Text that is only spaces returns 0 from drawing although it has a measured width, so the
    // result of text_draw cannot stand in for text_measure_width.
    EXPECT_EQ(text_draw("   ", VW, VH, 0, 0, 16, 1, 1, 1, 1), 0);
    EXPECT_GT(text_measure_width("   ", 16), 0);
    EXPECT_EQ(text_draw("", VW, VH, 0, 0, 16, 1, 1, 1, 1), 0);
    EXPECT_EQ(text_measure_width(nullptr, 16), 0);
    std::string a300(300, 'a');
    float one = text_measure_width("a", 10);
    EXPECT_NEAR(text_measure_width(a300.c_str(), 10), 300 * one, 0.01f);
    // Measuring covers all 300 letters, while one draw call stops after 256 and returns the width
    // of those. A caller that advances by the result gets the drawn part only.
    EXPECT_NEAR(text_draw(a300.c_str(), VW, VH, 0, 0, 10, 1, 1, 1, 1), 256 * one, 0.01f);
}

TEST_F(Text, TintedTextWithColourEmoji)
{
    clear();
    // k turns metrics held for size 64 into pixels: 48 / 64 = 0.75.
    const float x = 8, y = 20, size = 48, k = size / 64;
    // The tint is pure blue, so red pixels can only come from a glyph that keeps its own colours,
    // and blue ones from tinted outlines.
    float w = text_draw("A_\xC3\xA9\xE2\x9D\xA4\xEF\xB8\x8F", VW, VH, x, y, size, 0, 0, 1, 1);
    ASSERT_GT(w, 0);
    std::vector<unsigned char> px = read_pixels();
    GlyphInfo ga, gu;
    glyph_lookup('A', &ga);
    glyph_lookup('_', &gu);
    int blue_a = 0, red = 0, under = 0, under_below = 0;
    // The underscore is the second glyph: its pen position is x plus the scaled advance of the A,
    // and xoff leads from there to the left edge of its box.
    float u_left = x + ga.advance * k + gu.xoff * k, u_right = u_left + (gu.x1 - gu.x0) * k;
    // The y given to text_draw is the top of the line and the baseline lies one size below it: 20
    // + 48 = 68.
    int baseline = (int)(y + size);
    for (int yy = 0; yy < VH; yy++)
        for (int xx = 0; xx < VW; xx++) {
            const unsigned char *p = at(px, xx, yy);
            if (xx < x + ga.advance * k && p[2] > 150 && p[0] < 40) blue_a++;
            if (p[0] > 150 && p[1] < 90 && p[2] < 90) red++;
            // One pixel is left out at either end of the underscore, which keeps the soft edges of
            // its neighbours out of the count. Blue in these columns is sorted by whether it lies
            // down to row 68 or below it.
            if (xx > u_left + 1 && xx < u_right - 1 && p[2] > 60) (yy <= baseline ? under : under_below)++;
        }
    EXPECT_GT(blue_a, 50);
    EXPECT_GT(red, 100);   // the heart keeps its own colour
    EXPECT_GT(under, 0);
    EXPECT_EQ(under_below, 0);
}

TEST_F(Text, PlaceholderBorderAndInside)
{
    clear();
    // Size 64 makes the scale 1, and y = 11.2 cancels the fraction in yoff: 11.2 + 64 - 51.2 = 24.
    // The box thus falls on whole pixels, and border (about 200) and inside (about 40) can be read
    // without blending.
    text_draw("\xF4\x8F\xBF\xBD", VW, VH, 10, 11.2f, 64, 1, 1, 1, 1);
    std::vector<unsigned char> px = read_pixels();
    // the box: 32 x 32 pixels from (10, 11.2 + 64 - 51.2), one texel a pixel
    int left = 10, top = 24;
    EXPECT_NEAR(at(px, left + 16, top + 16)[0], 40, 4);
    EXPECT_NEAR(at(px, left + 16, top)[0], 200, 4);
    EXPECT_NEAR(at(px, left, top + 16)[0], 200, 4);
    EXPECT_NEAR(at(px, left + 31, top + 31)[0], 200, 4);
    // Row 23, just above the border, must still be the clear colour.
    EXPECT_LT(at(px, left + 16, top - 1)[0], 8);
}

TEST_F(Text, FullAtlasEmptiesOnDemandGlyphsAtNextFrame)
{
    GlyphInfo g;
    // The counter is compared with its value at the start, since it may already hold flushes from
    // before this test.
    int flushes = text_stats().flushes;
    int32_t cp = 0x4E00;
    while (!text_stats().flush_pending && cp < 0x4E00 + 2000) ASSERT_TRUE(glyph_lookup(cp++, &g));
    ASSERT_TRUE(text_stats().flush_pending);
    // cp is already one past the last character looked up, so cp + 5 has no cache entry and needs
    // a new place in an atlas that has none left.
    int32_t late = cp + 5;
    ASSERT_TRUE(glyph_lookup(late, &g));
    EXPECT_GE(g.x0, g.x1);      // blank this frame, not rasterised again and again
    EXPECT_GT(g.advance, 0);
    // The flush waits for the start of a frame. Until then, atlas places handed out earlier in the
    // frame stay valid.
    text_frame_begin();
    EXPECT_EQ(text_stats().flushes, flushes + 1);
    EXPECT_EQ(text_stats().cache_used, 0);
    ASSERT_TRUE(glyph_lookup(late, &g));
    EXPECT_LT(g.x0, g.x1);
    // On-demand glyphs live from row bake_bottom down and the baked ASCII above it. The flush
    // empties only the lower part, so 'A' is still found above the line.
    EXPECT_GE(g.y0, text_stats().bake_bottom);   // the ASCII bake stays
    ASSERT_TRUE(glyph_lookup('A', &g));
    EXPECT_LT(g.y1, text_stats().bake_bottom);
}

TEST_F(Text, FullCacheEmptiesAtNextFrame)
{
    GlyphInfo g;
    // These are private use code points. Each new one takes a cache entry, yet the table fills
    // without the atlas asking for a flush, which separates this case from the full atlas above.
    for (int32_t cp = 0x100000; text_stats().cache_used < TEXT_CACHE_SIZE; cp++) ASSERT_TRUE(glyph_lookup(cp, &g));
    EXPECT_FALSE(text_stats().flush_pending);
    // With the table full, one more new character is still answered, but it is not stored: the
    // count stays at TEXT_CACHE_SIZE and a flush is requested.
    ASSERT_TRUE(glyph_lookup(0x10FFFD, &g));
    EXPECT_TRUE(text_stats().flush_pending);   // shown uncached this frame
    EXPECT_EQ(text_stats().cache_used, TEXT_CACHE_SIZE);
    text_frame_begin();
    EXPECT_EQ(text_stats().cache_used, 0);
    ASSERT_TRUE(glyph_lookup(0x10FFFD, &g));
    EXPECT_EQ(g.advance, 34);
}

// ---- a colour font made here: DejaVuSans plus a small "SVG " table --------------------

void put16(std::vector<unsigned char> &b, size_t at, uint32_t v) { b[at] = (unsigned char)(v >> 8), b[at + 1] = (unsigned char)v; }
// Font files store numbers big-endian, so the highest byte goes first: 0x00FFFFFF becomes 00 FF FF
// FF. The bytes are overwritten in place, so the vector must already reach at + 4.
void put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (24 - 8 * i));
}

// One document serving a single glyph. An override changes only the offset written in the record;
// the text is still appended to the table.
struct SvgDoc {
    int glyph;
    std::string text;
    uint32_t offset_override;   // 0: the real offset
};

// Builds a new font file by adding one record at the end of the table directory and one table at
// the end of the file. The tables of the base font are copied unchanged, but they move, so their
// directory offsets have to follow. The base must be a plain single font with its header at byte
// 0.
std::vector<unsigned char> font_with_svg(const std::vector<unsigned char> &base, const std::vector<SvgDoc> &docs)
{
    uint16_t n = (uint16_t)(base[4] << 8 | base[5]);
    // The header takes 12 bytes and each directory record 16. With 18 tables the old directory
    // ends at 12 + 18 * 16 = 300 and the new one at 316.
    size_t dir_end = 12 + (size_t)n * 16;
    std::vector<unsigned char> out(base.begin(), base.begin() + 12);
    put16(out, 4, n + 1u);
    out.resize(dir_end + 16);
    for (int i = 0; i < n; i++) {
        memcpy(&out[12 + i * 16], &base[12 + i * 16], 16);
        // Bytes 8 to 11 of a record hold the table's offset from the start of the file. The extra
        // record pushes each table back by 16 bytes.
        uint32_t off = (uint32_t)base[12 + i * 16 + 8] << 24 | base[12 + i * 16 + 9] << 16 | base[12 + i * 16 + 10] << 8 | base[12 + i * 16 + 11];
        put32(out, 12 + i * 16 + 8, off + 16);
    }
    out.insert(out.end(), base.begin() + (long)dir_end, base.end());
    while (out.size() % 4) out.push_back(0);
    // the table: header, list of records, documents
    std::vector<unsigned char> t(10 + 2 + docs.size() * 12);
    // The document list starts right after the 10-byte header. Its first two bytes are the number
    // of records.
    put32(t, 2, 10);
    put16(t, 10, (uint32_t)docs.size());
    for (size_t i = 0; i < docs.size(); i++) {
        size_t rec = 12 + i * 12;
        put16(t, rec, (uint32_t)docs[i].glyph);
        // First and last glyph of the range are the same, so a record covers one glyph.
        put16(t, rec + 2, (uint32_t)docs[i].glyph);
        // Offsets count from the list at byte 10, not from the table's start. The text lands at
        // the current end of t, so this must be worked out before the insert below: with two
        // documents t begins at 36 bytes and the first offset is 26.
        put32(t, rec + 4, docs[i].offset_override ? docs[i].offset_override : (uint32_t)(t.size() - 10));
        put32(t, rec + 8, (uint32_t)docs[i].text.size());
        t.insert(t.end(), docs[i].text.begin(), docs[i].text.end());
    }
    size_t table_at = out.size();
    out.insert(out.end(), t.begin(), t.end());
    // The slot kept free behind the copied records.
    size_t rec = dir_end;
    memcpy(&out[rec], "SVG ", 4);
    put32(out, rec + 8, (uint32_t)table_at);
    put32(out, rec + 12, (uint32_t)t.size());
    return out;
}

std::vector<unsigned char> main_font_bytes()
{
    size_t size = 0;
    unsigned char *base = asset_read_file("assets/font.ttf", &size);
    // A failed read gives a null pointer and so an empty vector, which the callers test for before
    // they use the font.
    std::vector<unsigned char> bytes(base, base + (base ? size : 0));
    free(base);
    return bytes;
}

const char *kHead = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">";

// Faces added to the text system stay for the process, and each suite runs in
// a process of its own: the two tests that add an emoji face have a suite each.
using TextSvgFace = Text;
using TextBrokenSvgFace = Text;

TEST_F(TextSvgFace, ColourGlyphsFromSvgTable)
{
    std::vector<unsigned char> dejavu = main_font_bytes();
    ASSERT_FALSE(dejavu.empty());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, dejavu.data(), 0));
    const int32_t sun = 0x2600, cloud = 0x2601, umbrella = 0x2602, snowman = 0x2603;
    // Glyph index 0 means that the font lacks the character. Each of the four needs a real index,
    // both for its SVG record and for an outline to fall back on.
    for (int32_t cp : {sun, cloud, umbrella, snowman}) ASSERT_NE(stbtt_FindGlyphIndex(&info, cp), 0) << cp;
    std::vector<SvgDoc> docs = {
        // class rules: the sheet's first rule wins
        {stbtt_FindGlyphIndex(&info, sun),
         std::string(kHead) + "<style>.a{fill:#ff0000} .a{fill:#00ff00}</style><rect class=\"a\" width=\"64\" height=\"64\"/></svg>", 0},
        // bytes after the end tag are not given to the reader
        {stbtt_FindGlyphIndex(&info, cloud), std::string(kHead) + "<rect fill=\"#0000ff\" width=\"64\" height=\"64\"/></svg><junk<", 0},
        // alpha sum 31 or less: the outline instead
        {stbtt_FindGlyphIndex(&info, umbrella),
         std::string(kHead) + "<rect fill=\"#ffffff\" fill-opacity=\"0.1\" width=\"1\" height=\"1\"/></svg>", 0},
        // a document outside the table: no colour glyph
        {stbtt_FindGlyphIndex(&info, snowman), std::string(kHead) + "<rect width=\"64\" height=\"64\"/></svg>", 0x7FFFFFF0},
    };
    std::vector<unsigned char> font = font_with_svg(dejavu, docs);
    // The face gets a malloc copy that outlives the local vector; the test does not free it after
    // handing it over.
    unsigned char *bytes = (unsigned char *)malloc(font.size());
    memcpy(bytes, font.data(), font.size());
    // Hides the fixture's member of the same name, which keeps the count that TearDown restores. A
    // new face takes the old count as its index.
    int faces = text_face_count();
    ASSERT_TRUE(font_face_add(bytes, font.size(), "assets/fonts/TestTwemoji.ttf"));
    EXPECT_EQ(text_emoji_face(), faces);

    std::vector<unsigned char> atlas((size_t)TEXT_ATLAS_SIZE * TEXT_ATLAS_SIZE * 4);
    // Reads the whole colour atlas back and returns the texel in the middle of the glyph's box.
    // The pointer leads into the shared buffer, so a later call overwrites what it points to.
    auto atlas_centre = [&](const GlyphInfo &g) {
        glBindTexture(GL_TEXTURE_2D, text_colour_texture());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        int cx = (int)((g.x0 + g.x1) / 2), cy = (int)((g.y0 + g.y1) / 2);
        return &atlas[((size_t)cy * TEXT_ATLAS_SIZE + cx) * 4];
    };
    GlyphInfo g;
    ASSERT_TRUE(glyph_lookup(sun, &g));
    ASSERT_TRUE(g.colour);
    EXPECT_EQ(g.x1 - g.x0, 64);
    EXPECT_EQ(g.yoff, -54);
    const unsigned char *p = atlas_centre(g);
    // Red shows that the first .a rule won; plain CSS order would have given green.
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 50);
    ASSERT_TRUE(glyph_lookup(cloud, &g));
    ASSERT_TRUE(g.colour);
    p = atlas_centre(g);
    EXPECT_GT(p[2], 200);
    EXPECT_LT(p[0], 50);
    // One pixel at opacity 0.1 has an alpha of about 26 (0.1 * 255), which is not above 31. The
    // glyph is therefore not a colour one, but its box is not empty, as the outline was used.
    ASSERT_TRUE(glyph_lookup(umbrella, &g));
    EXPECT_FALSE(g.colour);
    EXPECT_LT(g.x0, g.x1);
    ASSERT_TRUE(glyph_lookup(snowman, &g));
    EXPECT_FALSE(g.colour);
    EXPECT_LT(g.x0, g.x1);
}

TEST_F(TextBrokenSvgFace, BrokenSvgTablesAreIgnored)
{
    std::vector<unsigned char> dejavu = main_font_bytes();
    ASSERT_FALSE(dejavu.empty());
    std::vector<unsigned char> font = font_with_svg(dejavu, {{1, "<svg/>", 0}});
    // the table's length runs past the end of the file
    size_t rec = 12 + ((size_t)(dejavu[4] << 8 | dejavu[5])) * 16;
    put32(font, rec + 12, 0x00FFFFFF);
    unsigned char *bytes = (unsigned char *)malloc(font.size());
    memcpy(bytes, font.data(), font.size());
    // Adding the face must still succeed: a bad SVG table costs the colour glyphs, not the font.
    ASSERT_TRUE(font_face_add(bytes, font.size(), "assets/fonts/BrokenTwemoji.ttf"));
    GlyphInfo g;
    ASSERT_TRUE(glyph_lookup(0x2600, &g));
    EXPECT_FALSE(g.colour);
}

} // namespace
