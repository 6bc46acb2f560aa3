// Text without a context: UTF-8 decoding, the space table, and the SVG
// documents' class rules as they are written back for the SVG reader.
#include "ui/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Utf8Next, DecodesAndReplacesBadLeads)
{
    struct Case {
        const char *text;
        int32_t cp;
        int advance;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80x", 0xFFFD, 1},          // a continuation byte as lead
        {"\xE2\x82", 0xFFFD, 2},       // cut short by the NUL: one U+FFFD for the whole start
        {"\xFFx", 0xFFFD, 1},
    };
    for (const Case &c : cases) {
        int32_t cp = -1;
        const char *next = utf8_next(c.text, &cp);
        EXPECT_EQ(cp, c.cp) << c.text;
        EXPECT_EQ(next - c.text, c.advance) << c.text;
    }
    int32_t cp = 7;
    const char *empty = "";
    EXPECT_EQ(utf8_next(empty, &cp), empty);
    EXPECT_EQ(utf8_next(nullptr, &cp), nullptr);
}

TEST(UnicodeSpace, Table)
{
    for (int32_t cp : {0x20, 0xA0, 0x1680, 0x2000, 0x200B, 0x202F, 0x205F, 0x3000}) EXPECT_TRUE(is_unicode_space(cp)) << cp;
    for (int32_t cp : {0x09, (int)'a', 0x1FFF, 0x200C, 0x2060, 0x3001}) EXPECT_FALSE(is_unicode_space(cp)) << cp;
}

TEST(SvgStyleSheet, CollectsClassRulesOnly)
{
    SvgStyleSheet sheet = {};
    svg_style_sheet_parse(&sheet, " .a, .b{fill:red} p{fill:green}\n.c{fill:blue}.d");
    ASSERT_EQ(sheet.count, 3);
    EXPECT_STREQ(sheet.rules[0].name, "a");
    EXPECT_STREQ(sheet.rules[1].name, "b");
    EXPECT_STREQ(sheet.rules[1].declarations, "fill:red");
    EXPECT_STREQ(sheet.rules[2].name, "c");
    svg_style_sheet_free(&sheet);
    EXPECT_EQ(sheet.count, 0);
}

TEST(SvgStyleSheet, RestyleMakesTheFirstRuleWin)
{
    char *out = svg_document_restyle("<svg><style><![CDATA[.a{fill:red} .a{fill:green}]]></style>"
                                     "<style>.b{x:1}</style><rect class=\"a\"/></svg>");
    ASSERT_NE(out, nullptr);
    std::string s = out;
    free(out);
    // written back reversed: under CSS order the later text wins, so the sheet's first rule comes last
    size_t b = s.find(".b{x:1}"), green = s.find(".a{fill:green}"), red = s.find(".a{fill:red}");
    ASSERT_NE(red, std::string::npos);
    EXPECT_LT(b, green);
    EXPECT_LT(green, red);
    EXPECT_EQ(s.find("CDATA"), std::string::npos);
    EXPECT_NE(s.find("<rect class=\"a\"/></svg>"), std::string::npos);
}

TEST(SvgRender, BoxOfSixtyFourAndClampedSides)
{
    int w = 0, h = 0;
    unsigned char *px = svg_render_rgba("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"16\">"
                                        "<rect width=\"32\" height=\"16\" fill=\"#ff0000\"/></svg>", &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[3], 255);
    free(px);
    px = svg_render_rgba("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1\"/>", &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 1);   // at least one pixel a side
    free(px);
    EXPECT_EQ(svg_render_rgba("<svg", &w, &h), nullptr);
    EXPECT_EQ(svg_render_rgba("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"5\"/>", &w, &h), nullptr);
}
