// Text fields: the editing table over UTF-8, clicks, the paste filter, and the
// key repeat's timing at 60 frames per second.
#include "ui/textfield.h"

#include "platform/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A field as its caller would own it: buffer, length, capacity and editing state. The capacity a
// test passes is the limit the editing calls see; it may be smaller than the real 256 bytes but
// not larger, and the text must fit with its NUL. The cursor starts at the end of the text.
struct Field {
    char buf[256];
    int len;
    int cap;
    TextFieldState s;
    Field(const char *text, int capacity) : cap(capacity)
    {
        memset(buf, 0, sizeof buf);
        strcpy(buf, text);
        len = (int)strlen(text);
        textfield_init(&s, len);
    }
};

} // namespace

TEST(TextField, EuroSignFitsOnlyWhole)
{
    // The euro sign takes 3 bytes and the capacity includes the NUL: 126 + 3 + 1 = 130 is over
    // 128, so nothing is inserted, not even a part.
    Field a(std::string(126, 'x').c_str(), 128);
    EXPECT_FALSE(textfield_insert_codepoint(a.buf, &a.len, a.cap, &a.s, 0x20AC));
    EXPECT_EQ(a.len, 126);
    EXPECT_TRUE(utf8_valid(a.buf, a.len));
    // 124 + 3 = 127 bytes, with the NUL in the last one, is the fullest this field can be.
    Field b(std::string(124, 'x').c_str(), 128);
    EXPECT_TRUE(textfield_insert_codepoint(b.buf, &b.len, b.cap, &b.s, 0x20AC));
    EXPECT_EQ(b.len, 127);
    EXPECT_EQ(b.buf[127], 0);
    // a long insert is cut on a whole character
    Field c(std::string(120, 'x').c_str(), 128);
    // All 9 bytes would make 129. Two whole signs reach 126 and a third does not fit, yet the call
    // returns true because something was inserted.
    EXPECT_TRUE(textfield_insert(c.buf, &c.len, c.cap, &c.s, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 9));
    EXPECT_EQ(c.len, 126);
    EXPECT_TRUE(utf8_valid(c.buf, c.len));
}

TEST(TextField, RejectsWhatIsNotText)
{
    Field f("ab", 64);
    // A control character, DEL, both ends of the surrogate range and the first value past
    // Unicode's last, U+10FFFF.
    for (uint32_t cp : {31u, 127u, 0xD800u, 0xDFFFu, 0x110000u}) EXPECT_FALSE(textfield_insert_codepoint(f.buf, &f.len, f.cap, &f.s, cp)) << cp;
    // A lead byte without its continuation is refused.
    EXPECT_FALSE(textfield_insert(f.buf, &f.len, f.cap, &f.s, "\xC3", 1));
    EXPECT_FALSE(textfield_insert(f.buf, &f.len, f.cap, &f.s, "\xC0\xAF", 2));   // overlong
    EXPECT_STREQ(f.buf, "ab");
    EXPECT_TRUE(textfield_insert_codepoint(f.buf, &f.len, f.cap, &f.s, 0x1F600));
    EXPECT_EQ(f.len, 6);
}

TEST(TextField, BackspaceAndWordDelete)
{
    Field f("caf\xC3\xA9", 64);
    // One backspace removes both bytes of the last character.
    EXPECT_TRUE(textfield_backspace(f.buf, &f.len, &f.s, false));
    EXPECT_STREQ(f.buf, "caf");
    Field g("hello world", 64);
    EXPECT_TRUE(textfield_backspace(g.buf, &g.len, &g.s, true));
    EXPECT_STREQ(g.buf, "hello ");
    Field h("", 64);
    EXPECT_FALSE(textfield_backspace(h.buf, &h.len, &h.s, false));
    Field d("ab cd", 64);
    d.s.cursor = d.s.anchor = 0;
    EXPECT_TRUE(textfield_delete(d.buf, &d.len, &d.s, true));
    // Deleting a word forwards stops before the space, while the backwards one above leaves the
    // space in front of the word.
    EXPECT_STREQ(d.buf, " cd");
}

TEST(TextField, MovesAndSelection)
{
    Field f("hello world", 64);
    f.s.cursor = f.s.anchor = 5;
    // The last two flags are extend and by word. Extending moves the cursor and leaves the anchor,
    // so bytes 4 to 5 are selected.
    textfield_move_left(&f.s, f.buf, f.len, true, false);
    EXPECT_EQ(f.s.anchor, 5);
    EXPECT_EQ(f.s.cursor, 4);
    textfield_move_right(&f.s, f.buf, f.len, false, false);   // collapses to the selection's end
    EXPECT_EQ(f.s.cursor, 5);
    EXPECT_EQ(f.s.anchor, 5);
    textfield_move_left(&f.s, f.buf, f.len, false, true);
    EXPECT_EQ(f.s.cursor, 0);
    textfield_move_right(&f.s, f.buf, f.len, false, true);
    EXPECT_EQ(f.s.cursor, 5);
    Field m("ab\ncd\nef", 64);
    // Byte 4 is inside the second line, which spans bytes 3 to 5. Home and End stay within it
    // unless the last flag asks for the whole text.
    m.s.cursor = m.s.anchor = 4;
    textfield_end(&m.s, m.buf, m.len, false, false);
    EXPECT_EQ(m.s.cursor, 5);
    textfield_home(&m.s, m.buf, m.len, false, false);
    EXPECT_EQ(m.s.cursor, 3);
    textfield_home(&m.s, m.buf, m.len, false, true);
    EXPECT_EQ(m.s.cursor, 0);
    Field u("\xC3\xA9", 64);
    // From 2 to 0 in one step, past both bytes of the character.
    textfield_move_left(&u.s, u.buf, u.len, false, false);
    EXPECT_EQ(u.s.cursor, 0);
}

TEST(TextField, DoubleAndTripleClick)
{
    Field f("foo_bar baz", 64);
    textfield_mouse_down(&f.s, f.buf, f.len, 1, false, 1.0f);
    // 0.1 s later and one byte away still counts as a double click. It selects the word, and the
    // underscore is part of it: bytes 0 to 7.
    textfield_mouse_down(&f.s, f.buf, f.len, 2, false, 1.1f);
    EXPECT_EQ(f.s.anchor, 0);
    EXPECT_EQ(f.s.cursor, 7);
    // A third press in time extends the selection to the end of the text.
    textfield_mouse_down(&f.s, f.buf, f.len, 2, false, 1.2f);
    EXPECT_EQ(f.s.anchor, 0);
    EXPECT_EQ(f.s.cursor, f.len);
    // 0.45 s apart, or 3 bytes apart: single clicks
    textfield_mouse_down(&f.s, f.buf, f.len, 2, false, 5.0f);
    textfield_mouse_down(&f.s, f.buf, f.len, 2, false, 5.45f);
    EXPECT_EQ(f.s.click_count, 1);
    textfield_mouse_down(&f.s, f.buf, f.len, 5, false, 5.5f);
    EXPECT_EQ(f.s.click_count, 1);
    EXPECT_FALSE(textfield_has_selection(&f.s));
    // a press inside a character lands on its start
    Field e("a\xC3\xA9z", 64);
    textfield_mouse_down(&e.s, e.buf, e.len, 2, false, 9.0f);
    EXPECT_EQ(e.s.cursor, 1);
}

TEST(TextField, PasteFilter)
{
    Field f("", 64);
    // In a single-line field the tab and the newline each become a space and the carriage return
    // is dropped.
    EXPECT_TRUE(textfield_paste(f.buf, &f.len, f.cap, &f.s, "a\tb\rc\nd", false));
    EXPECT_STREQ(f.buf, "a bc d");
    char out[16];
    // With the last flag set a tab becomes four spaces: 1 + 4 + 1 = 6.
    EXPECT_EQ(textfield_filter_paste("a\tb", out, sizeof out, true), 6);
    EXPECT_STREQ(out, "a    b");
    // DEL and malformed bytes never enter; a character that does not fit whole is left out
    EXPECT_EQ(textfield_filter_paste("x\x7F\xFF\xC3y\xC3\xA9", out, sizeof out, false), 4);
    EXPECT_STREQ(out, "xy\xC3\xA9");
    // Two letters, three bytes of euro sign and the NUL need 6 bytes, one more than the 5 given.
    EXPECT_EQ(textfield_filter_paste("ab\xE2\x82\xAC", out, 5, false), 2);
    EXPECT_STREQ(out, "ab");
}

namespace {
// Records what the key repeat sends. Both callbacks get it back through their untyped last
// argument, so the pointer passed to key_repeat_update must be a Sink.
struct Sink {
    std::vector<int> keys;
    std::string chars;
};
void on_key(int key, bool, bool, void *u) { ((Sink *)u)->keys.push_back(key); }
// The narrowing to char is enough for the ASCII letters and digits used here.
void on_char(uint32_t cp, void *u) { ((Sink *)u)->chars += (char)cp; }
} // namespace

// Held keys and the repeat timer live outside the fixture, so both are reset before each test;
// otherwise a key held by one test would count in the next.
class KeyRepeat : public ::testing::Test {
protected:
    void SetUp() override
    {
        input_reset_keys();
        key_repeat_reset();
    }
    void TearDown() override { input_reset_keys(); }
    // Holds a key for a number of frames at 60 per second and returns the frames, counted from 1,
    // in which the sink grew. Keys pressed before the call stay down, which is how the tests hold
    // a modifier.
    std::vector<int> frames_firing(int key, int frames, Sink *sink)
    {
        std::vector<int> fired;
        input_key_press(key);
        for (int f = 1; f <= frames; f++) {
            size_t before = sink->keys.size() + sink->chars.size();
            key_repeat_update(true, on_key, on_char, sink, 1.0f / 60);
            if (sink->keys.size() + sink->chars.size() != before) fired.push_back(f);
        }
        input_key_release(key);
        // One more frame after the release lets the repeat see the key up, so that a following run
        // starts its delay anew.
        key_repeat_update(true, on_key, on_char, sink, 1.0f / 60);
        return fired;
    }
};

TEST_F(KeyRepeat, FirstOnFrame26ThenEveryThird)
{
    Sink sink;
    std::vector<int> fired = frames_firing(8, 60, &sink);
    // Frames 26, 29 and so on up to 26 + 11 * 3 = 59 make 12; the next would be 62.
    ASSERT_EQ(fired.size(), 12u);
    EXPECT_EQ(fired[0], 26);
    for (size_t i = 1; i < fired.size(); i++) EXPECT_EQ(fired[i] - fired[i - 1], 3);
}

TEST_F(KeyRepeat, LettersDigitsShiftAndCtrl)
{
    Sink sink;
    // 27 frames hold exactly one repeat, on frame 26, so each run adds at most one character.
    frames_firing('A', 27, &sink);
    EXPECT_EQ(sink.chars, "a");
    input_reset_keys();
    key_repeat_reset();
    input_key_press(16);
    frames_firing('A', 27, &sink);
    EXPECT_EQ(sink.chars, "aA");
    frames_firing('1', 27, &sink);   // digits under shift do not repeat
    EXPECT_EQ(sink.chars, "aA");
    input_reset_keys();
    key_repeat_reset();
    input_key_press(17);
    // A full 60 frames, in which a repeating key would fire 12 times.
    frames_firing('V', 60, &sink);   // Ctrl+V held types nothing
    EXPECT_EQ(sink.chars, "aA");
    frames_firing(8, 27, &sink);     // edit keys still repeat under Ctrl
    EXPECT_EQ(sink.keys.size(), 1u);
    EXPECT_TRUE(key_is_repeatable('1', false));
    EXPECT_FALSE(key_is_repeatable('1', true));
    EXPECT_FALSE(key_is_repeatable(16, false));
}
