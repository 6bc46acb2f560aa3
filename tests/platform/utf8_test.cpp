// The UTF-8 module on malformed input: every decoding advances, cuts never
// split a character, repair gives valid text, escaping hides control bytes;
// its ASCII rules hold under a Turkish locale.
#include "platform/utf8.h"

#include "tests/support/turkish_locale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Each row pairs malformed bytes with the text a repair has to make of them. The first test walks
// the bytes with the decoder, then checks that they are refused as they stand and accepted once
// repaired.
struct Bad {
    const char *what;
    std::string bytes;
    // A cut-off but otherwise possible start counts as one sequence, so E2 82 before z gives one
    // mark. E0 80 AF gives three: 80 may not follow E0, so the lead stands alone and so does each
    // byte after it.
    std::string repaired;   // each malformed sequence one U+FFFD
};

// This has to stay above kBad: objects in one source file are initialized in the order they are
// defined, and the rows copy this string.
const std::string R = "\xEF\xBF\xBD";

const Bad kBad[] = {
    {"lone continuation", "\x80", R},
    {"continuation run", "\x80\xBF\x80", R + R + R},
    {"truncated two-byte", "a\xC3", "a" + R},
    {"truncated three-byte", "\xE2\x82z", R + "z"},
    {"truncated four-byte", "\xF0\x9F\x98", R},
    {"overlong slash", "\xC0\xAF", R + R},
    {"overlong C1", "\xC1\xBF", R + R},
    {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
    {"overlong four-byte", "\xF0\x80\x80\xAF", R + R + R + R},
    {"high surrogate", "\xED\xA0\x80", R + R + R},
    {"low surrogate", "\xED\xBF\xBF", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"F5", "\xF5\x80", R + R},
    {"FE FF", "\xFE\xFF", R + R},
    {"lead then ASCII", "\xE2x\xE2\x82y", R + "x" + R + "y"},
};

} // namespace

// The walk relies on the decoder reporting at least one byte for whatever it meets, since nothing
// else moves i forward.
TEST(Utf8, MalformedSequencesDecodeAsReplacementAndAdvance)
{
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        const char *s = b.bytes.c_str();
        int len = (int)b.bytes.size(), i = 0, steps = 0;
        while (i < len) {
            uint32_t cp = 0;
            int n = utf8_decode(s + i, len - i, &cp);
            // An assertion that stops the test is needed here: with a plain expectation, a result
            // of 0 would leave the loop running forever.
            ASSERT_GE(n, 1);
            // A truncated sequence at the end may claim just the bytes that are left, or the next
            // read would start past the text.
            ASSERT_LE(i + n, len);
            i += n, steps++;
        }
        EXPECT_FALSE(utf8_valid(s, len));
        // Repair can triple a text, as one bad byte becomes three. The longest result in the table
        // is four marks, 12 bytes, so this buffer never cuts one.
        char out[64];
        int w = utf8_repair(out, sizeof out, s, len);
        EXPECT_EQ(std::string(out, (size_t)w), b.repaired);
        EXPECT_TRUE(utf8_valid(out, w));
    }
}

// The rows sit at the edges where the encoded length changes, such as 0x7FF with two bytes and
// 0x800 with three, and on both sides of the surrogate range, 0xD7FF and 0xE000. Each is decoded,
// measured and encoded back.
TEST(Utf8, WellFormedCharacters)
{
    struct Case {
        const char *text;
        uint32_t cp;
        int len;
    } cases[] = {
        {"A", 'A', 1}, {"\xC2\x80", 0x80, 2}, {"\xDF\xBF", 0x7FF, 2}, {"\xE0\xA0\x80", 0x800, 3}, {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 3}, {"\xEF\xBF\xBD", 0xFFFD, 3}, {"\xF0\x90\x80\x80", 0x10000, 4}, {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    };
    for (const Case &c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(utf8_decode(c.text, (int)std::strlen(c.text), &cp), c.len) << c.text;
        EXPECT_EQ(cp, c.cp) << c.text;
        EXPECT_EQ(utf8_char_len(c.text, 4), c.len) << c.text;
        char enc[4];
        EXPECT_EQ(utf8_from_codepoint(c.cp, enc), c.len);
        // The encoder's bytes are compared by length because a four-byte character fills enc and
        // leaves no room for a NUL.
        EXPECT_EQ(std::memcmp(enc, c.text, (size_t)c.len), 0) << c.text;
    }
    char enc[4];
    EXPECT_EQ(utf8_from_codepoint(0xD800, enc), 3) << "a surrogate is written as U+FFFD";
    EXPECT_EQ(std::string(enc, 3), R);
    EXPECT_EQ(utf8_decode("x", 0, nullptr), 0);
    EXPECT_TRUE(utf8_valid("", 0));
    // The explicit length carries the check past the NUL; measured as a C string this text would
    // be just "a" and valid.
    EXPECT_FALSE(utf8_valid("a\0b", 3)) << "a NUL is not text";
}

// A cut inside a character moves back to its start: "a" and a two-byte letter cut at 2 gives 1.
// The long runs of continuation bytes have no lead to move back to, so there the cut must stay at
// 159 instead of sliding towards 0. In E2 82 E2 82 AC cut at 3, the broken pair is kept and the
// whole character after it is dropped, giving 2.
TEST(Utf8, CutsEndOnWholeCharactersOnAnyBytes)
{
    struct Case {
        std::string text;
        int max, want;
    } cases[] = {
        {"abc", 10, 3}, {"a\xC3\xA9", 2, 1}, {"\xF0\x9F\x98\x84z", 3, 0}, {"\xF0\x9F\x98\x84z", 4, 4},
        {std::string(170, '\x80'), 159, 159}, {"A" + std::string(199, '\xBF'), 159, 159},
        {"\xE2\x82\xE2\x82\xAC", 3, 2}, {"\xFF\xFE", 1, 1}, {"", 5, 0}, {"x", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(utf8_cut(c.text.c_str(), c.max), c.want) << c.max;
        // The character limit of 1000 is beyond every row, which leaves the byte limit to decide.
        EXPECT_LE(utf8_prefix(c.text.c_str(), 1000, c.max), c.want);
    }
    // Two characters are three bytes and one byte, so 4. The literal is split because a hex escape
    // would otherwise take the following a and b as more digits.
    EXPECT_EQ(utf8_prefix("\xE2\x82\xAC" "ab", 2, 10), 4);
    EXPECT_EQ(utf8_whole_prefix("ab\xF0\x9F\x98", 5), 2) << "a character split by the cut is left out";
    EXPECT_EQ(utf8_whole_prefix("ab\xC3\xA9", 4), 4);
    EXPECT_EQ(utf8_whole_prefix("ab", 0), 0);
    std::string lone(170, '\x80');
    char out[128];
    // The limit has to hold for the repaired length, not the source length: 170 lone bytes would
    // grow to 510.
    utf8_copy(out, sizeof out, lone.c_str(), (int)lone.size());
    EXPECT_EQ(std::strlen(out), 126u) << "42 replacement characters fill 127 bytes on whole characters";
    EXPECT_TRUE(utf8_valid(out, (int)std::strlen(out)));
    // The letter and the three-byte character need four bytes, which leaves none for the NUL, so
    // the character is dropped whole. A length of -1 means up to the source's NUL.
    utf8_copy(out, 4, "a\xE2\x82\xAC", -1);
    EXPECT_STREQ(out, "a");
    utf8_copy(out, sizeof out, nullptr, 5);
    EXPECT_STREQ(out, "");
    utf8_copy(out, sizeof out, "ab\0cd", 5);
    EXPECT_STREQ(out, "ab") << "a text ends at its NUL";
}

// Two limits apply at once: size counts the destination with its NUL, max counts source bytes.
// With size 4 and max 10 the room decides and three letters fit; with size 16 and max 3 the source
// limit gives the same text.
TEST(Utf8, CopyCutKeepsWholeCharactersAndReadsNoFurtherThanItsRoom)
{
    struct Case {
        const char *src;
        size_t size, max;
        const char *want;
    } cases[] = {
        {"hello", 16, 3, "hel"}, {"hello", 4, 10, "hel"}, {"ab\xC3\xA9z", 16, 3, "ab"}, {"ab\xC3\xA9z", 16, 4, "ab\xC3\xA9"},
        {"a\xFF" "b", 16, 8, "a\xEF\xBF\xBD" "b"}, {nullptr, 8, 7, ""}, {"", 8, 7, ""},
    };
    for (const Case &c : cases) {
        char out[16];
        // Filling with x makes a missing terminator show, which a zeroed buffer would hide.
        std::memset(out, 'x', sizeof out);
        utf8_copy_cut(out, c.size, c.src, c.max);
        EXPECT_STREQ(out, c.want) << (c.src ? c.src : "(null)") << " " << c.max;
    }
    // a fixed field filled to its end without a NUL: only its first bytes are read
    char *field = new char[6];
    std::memcpy(field, "abcdef", 6);
    char out[8];
    utf8_copy_cut(out, sizeof out, field, 5);
    EXPECT_STREQ(out, "abcde");
    delete[] field;
}

// Every limit argument at its ends: none at all (0), one byte or character, and
// the largest values, which a caller may pass for "no limit" and which must
// then read as a limit past the text.
TEST(Utf8, LimitsAtTheEndsOfTheirTypes)
{
    const char *t = "h\xC3\xA9l\xFFlo\xE2\x82\xAC";   // 11 bytes, one malformed
    const int kLen = (int)std::strlen(t);
    // The values just below INT_MAX catch sums such as a position plus a character's length, up to
    // four bytes, or a limit plus one for the NUL, which would overflow an int.
    const int limits[] = {0, 1, INT_MAX - 4, INT_MAX - 3, INT_MAX - 2, INT_MAX - 1, INT_MAX};
    for (int lim : limits) {
        SCOPED_TRACE(lim);
        const bool none = lim == 0, one = lim == 1;
        EXPECT_EQ(utf8_cut(t, lim), none ? 0 : one ? 1 : kLen);
        EXPECT_EQ(utf8_prefix(t, lim, 1000), none ? 0 : one ? 1 : kLen);
        EXPECT_EQ(utf8_prefix(t, 1000, lim), none ? 0 : one ? 1 : kLen);
        // Position 1 starts a two-byte letter. With one byte of it in reach the decoder still
        // steps by 1, as over any malformed byte, while utf8_char_len below answers 0 because no
        // whole character is there.
        EXPECT_EQ(utf8_decode(t + 1, lim, nullptr), none ? 0 : one ? 1 : 2);
        EXPECT_EQ(utf8_char_len(t + 1, lim), lim >= 2 ? 2 : 0);
        // A start at or past the given length returns that length, so a loop over boundaries ends
        // there.
        EXPECT_EQ(utf8_next_boundary(t, lim, 1), none || one ? lim : 3);

        const std::string repaired = "h\xC3\xA9l\xEF\xBF\xBDlo\xE2\x82\xAC";
        char out[64];
        std::memset(out, 'x', sizeof out);
        utf8_copy(out, lim, t, -1);
        // With size 0 not even a NUL may be written, so out is no string and just its first byte
        // is looked at, which must still be x. Size 1 has room for the NUL alone.
        EXPECT_EQ(std::string(out, none ? 1 : std::strlen(out)), none ? "x" : one ? "" : repaired);
        std::memset(out, 'x', sizeof out);
        utf8_copy(out, sizeof out, t, lim);
        EXPECT_STREQ(out, none ? "" : one ? "h" : repaired.c_str());

        std::memset(out, 'x', sizeof out);
        utf8_copy_cut(out, (size_t)lim, t, 100);
        EXPECT_EQ(std::string(out, none ? 1 : std::strlen(out)), none ? "x" : one ? "" : repaired);
        std::memset(out, 'x', sizeof out);
        utf8_copy_cut(out, sizeof out, t, (size_t)lim);
        EXPECT_STREQ(out, none ? "" : one ? "h" : repaired.c_str());

        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(utf8_repair(out, lim, t, -1), none || one ? 0 : (int)repaired.size());
        char in_place[64];
        std::snprintf(in_place, sizeof in_place, "%s", t);
        EXPECT_EQ(utf8_repair_in_place(in_place, lim), none ? 0 : one ? 0 : (int)repaired.size());
        if (!none) EXPECT_STREQ(in_place, one ? "" : repaired.c_str());

        std::memset(out, 'x', sizeof out);
        // The one malformed byte becomes a four-character escape, hence three more than the
        // source.
        EXPECT_EQ(utf8_escape_controls(out, lim, t), none || one ? 0 : kLen + 3);
    }
}

// The characters start at 0, 1, 4 and 6: a lone byte, a three-byte character, a truncated pair
// taken as one step, and z. Stepping back must visit the same places as stepping forward.
TEST(Utf8, BoundariesStepOverMalformedBytes)
{
    const char *t = "\x80\xE2\x82\xAC\xE2\x82z";
    int len = (int)std::strlen(t);
    int fwd[8], n = 0;
    for (int i = 0; i < len; i = utf8_next_boundary(t, len, i)) fwd[n++] = i;
    ASSERT_EQ(n, 4);
    EXPECT_EQ(fwd[1], 1);
    EXPECT_EQ(fwd[2], 4);
    EXPECT_EQ(fwd[3], 6);
    EXPECT_EQ(utf8_prev_boundary(t, len), 6);
    EXPECT_EQ(utf8_prev_boundary(t, 6), 4);
    EXPECT_EQ(utf8_prev_boundary(t, 4), 1);
    EXPECT_EQ(utf8_prev_boundary(t, 1), 0);
    EXPECT_EQ(utf8_next_boundary(t, len, len), len);
    EXPECT_EQ(utf8_char_start(t, len, 3), 1) << "inside the euro sign";
    EXPECT_EQ(utf8_char_start(t, len, 5), 4) << "inside a truncated sequence";
    EXPECT_EQ(utf8_char_start(t, len, 6), 6);
    EXPECT_EQ(utf8_char_start("\x80\x80\x80\x80", 4, 3), 3) << "lone continuation bytes stand alone";
    const char *four = "a\xF0\x9F\x98\x80" "b";   // a 4-byte character between two letters
    EXPECT_EQ(utf8_prev_boundary(four, 6), 5);
    EXPECT_EQ(utf8_prev_boundary(four, 5), 1) << "back over all four bytes";
    EXPECT_EQ(utf8_char_start(four, 6, 4), 1) << "from its last byte";
    EXPECT_EQ(utf8_next_boundary(four, 6, 1), 5);
}

TEST(Utf8, RepairInPlaceKeepsTheBuffer)
{
    char buf[8] = "a\xFF" "bcde";
    // The bad byte grows to three, making eight bytes with the rest, but only seven fit before the
    // NUL, so the e is lost.
    EXPECT_EQ(utf8_repair_in_place(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "a\xEF\xBF\xBD" "bcd") << "cut on whole characters within the buffer";
    char ok[8] = "h\xC3\xA9llo";
    EXPECT_EQ(utf8_repair_in_place(ok, sizeof ok), 6);
    EXPECT_STREQ(ok, "h\xC3\xA9llo");
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // No NUL lies within the four bytes, so the last letter is given up to make room for one.
    EXPECT_EQ(utf8_repair_in_place(unterminated, 4), 3);
    EXPECT_STREQ(unterminated, "abc");
}

TEST(Utf8, TerminalEscapeHidesControlSequences)
{
    char out[256];
    utf8_escape_controls(out, sizeof out, "kicked \x1b[2J\x1b]0;owned\x07 \xC3\xA9t\xC3\xA9 \xE2\x82\xAC ok");
    EXPECT_STREQ(out, "kicked \\x1B[2J\\x1B]0;owned\\x07 \xC3\xA9t\xC3\xA9 \xE2\x82\xAC ok");
    // C2 9B is well-formed UTF-8 for a C1 control, so validity alone does not let bytes through;
    // both are escaped.
    utf8_escape_controls(out, sizeof out, "a\r\nb\tc\x7f" "d\xC2\x9B" "e\xFF");
    EXPECT_STREQ(out, "a\\x0D\\x0Ab\tc\\x7Fd\\xC2\\x9Be\\xFF") << "C0 but the tab, DEL, C1 and malformed bytes";
    char small[6];
    // Two letters and a four-character escape need seven bytes with the NUL. Output stops there,
    // and the shorter c and d are not pulled forward into the gap.
    utf8_escape_controls(small, sizeof small, "ab\x1b" "cd");
    EXPECT_STREQ(small, "ab") << "an escape is never cut in half";
    utf8_escape_controls(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

// Under a Turkish locale the C library keeps 'I' when lowering and 'i' when
// raising; the ASCII rules fold every A-Z and nothing else.
TEST(Utf8, AsciiRulesHoldUnderATurkishLocale)
{
    TurkishLocale tr;
    // Without the locale in force the checks below would pass without proving anything.
    ASSERT_TRUE(tr.active()) << "no Turkish locale under " QG_TEST_LOCALES;
    struct Case { const char *a, *b; bool equal; };
    // The brackets [ and { differ by 0x20, just as A and a do, and so do the second bytes of the
    // two accented letters. Folding by flipping that bit without a range check would call them
    // equal.
    const Case cases[] = {
        {"ITEM", "item", true},          {"SpawnPoint", "SPAWNPOINT", true}, {"Inlet", "inlet", true},
        {"Owner", "oWNER", true},        {"Baseplate", "baseplate", true},   {"", "", true},
        {"Part", "Parts", false},        {"Parts", "Part", false},           {"Owner", "Owners", false},
        {"a", nullptr, false},           {nullptr, "a", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},   // only ASCII folds
        {"\xC4\xB1tem", "Item", false},  // the dotless i is no I
        {"a_[", "A_{", false},           {"[", "{", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ascii_equal_nocase(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    // This order holds only after folding, since a plain byte comparison puts B before a.
    EXPECT_LT(ascii_casecmp("apple", "BANANA"), 0);
    EXPECT_GT(ascii_casecmp("item", "HAT"), 0);
    EXPECT_EQ(ascii_ncasecmp("INLET-ish", "inlet", 5), 0);
    EXPECT_NE(ascii_ncasecmp("Inl", "inlet", 5), 0) << "a shorter text is no prefix";
    EXPECT_EQ(ascii_upper('i'), 'I');
    EXPECT_EQ(ascii_lower('I'), 'i');
    for (int c = 0x80; c < 0x100; c++) {   // UTF-8's bytes pass through whole
        // Where char is signed these bytes are negative, so both sides are cast alike before
        // comparing.
        EXPECT_EQ(ascii_lower((char)c), (char)c) << c;
        EXPECT_EQ(ascii_upper((char)c), (char)c) << c;
        EXPECT_FALSE(ascii_is_alpha(c) || ascii_is_space(c) || ascii_is_punct(c) || ascii_is_cntrl(c)) << c;
    }
}
