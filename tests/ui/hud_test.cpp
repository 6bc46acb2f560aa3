// The HUD without a GL context: the chat ring and unread mark, the chat's
// states and keys, shortcode replacement and completion over the table, name
// colours, UTF-8 cuts, the HUD texts' timers, the music widget, the badge
// card's image address and animation, the chat wheel, and the pure parts of
// the hotbar, health bar and player list.
#include "ui/emoji.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives each test a new Hud. The pending line is reached through functions that take no Hud, so it
// outlives the fixture and SetUp has to clear it, or a line sent by one test would show up in the
// next.
struct Chat : ::testing::Test {
    Hud hud{};
    void SetUp() override { hud_clear_pending_line(); }
    // Feeds text to chat_on_char one code point at a time, as a keyboard would, so that
    // conversions made during typing run at each step. The text must be well-formed UTF-8, because
    // the length of a character is taken from its first byte alone.
    void type(const char *text)
    {
        for (const char *p = text; *p;) {
            int32_t cp;
            const char *next = p;
            // ASCII and UTF-8 alike
            unsigned char c = (unsigned char)*p;
            // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0
            // three, otherwise four. It is read as unsigned because a plain char may be negative
            // and would then pass as ASCII.
            int n = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
            cp = n == 1 ? c : (n == 2 ? c & 0x1F : (n == 3 ? c & 0x0F : c & 0x07));
            // Each following byte adds its low six bits. For C3 A9 the lead leaves 3, and 3 << 6 |
            // 0x29 is 0xE9.
            for (int i = 1; i < n; i++) cp = (cp << 6) | (p[i] & 0x3F);
            next += n;
            chat_on_char(&hud, (uint32_t)cp);
            p = next;
        }
    }
    // One press of the slash arrives as two events, a key and then a character. Both are sent here
    // so that a test starts typing with an empty input. A failed ASSERT leaves only this helper,
    // not the test that called it.
    void open_by_slash()
    {
        ASSERT_TRUE(chat_on_key(&hud, 191, false, false));
        chat_on_char(&hud, '/');
    }
};

TEST_F(Chat, RingOverwritesTheOldest)
{
    char text[32];
    for (int i = 1; i <= 21; i++) {
        std::snprintf(text, sizeof text, "line %d", i);
        chat_add(&hud, text, i);
    }
    EXPECT_EQ(hud.count, 20);
    EXPECT_EQ(hud.head, 1);
    ChatRecentItem items[20];
    ASSERT_EQ(chat_recent(&hud, items, 20, 5), 20);
    EXPECT_STREQ(items[0].text, "line 2");
    EXPECT_STREQ(items[19].text, "line 21");
    EXPECT_EQ(items[19].sender, 21);
    chat_add(&hud, "", 1);
    chat_add(&hud, nullptr, 1);
    EXPECT_STREQ(hud.lines[(hud.head + 19) % 20], "line 21") << "empty lines are ignored";
}

TEST_F(Chat, LongLinesAreCutOnWholeCharacters)
{
    std::string text(158, 'a');
    text += "\xF0\x9F\x98\x84";   // a 4-byte character across the 159-byte limit
    chat_add(&hud, text.c_str(), 0);
    EXPECT_EQ(std::strlen(hud.lines[0]), 158u);
    // 126 letters and a two-byte character make 128 bytes, 129 with the NUL. The character is
    // dropped whole, leaving 126.
    hud_set_pending_line((std::string(126, 'b') + "\xC3\xA9").c_str());
    EXPECT_EQ(std::strlen(hud_pending_line()), 126u);
}

// A line counts as one's own when the local name is followed directly by the colon, so for Ann a
// line from Anna still sets the mark.
TEST_F(Chat, UnreadMark)
{
    std::snprintf(hud.local_name, sizeof hud.local_name, "Ann");
    struct Case {
        const char *what, *text;
        uint8_t open, want;
        bool system;
    } cases[] = {
        {"own line", "Ann: hi", 0, 0, false},
        {"another's line", "Bob: hi", 0, 1, false},
        {"name only as a prefix", "Anna: hi", 0, 1, false},
        {"window open", "Bob: hi", 1, 0, false},
        {"server notice", "Welcome", 0, 1, true},
        {"server notice while open", "Welcome", 1, 0, true},
    };
    for (const Case &k : cases) {
        // The mark stays set once raised, so a case that expects 0 would otherwise see the 1 of
        // the case before it.
        hud.unread = 0;
        hud.chat_open = k.open;
        if (k.system) hud_add_system_line(&hud, k.text);
        else chat_add(&hud, k.text, 0);
        EXPECT_EQ(hud.unread, k.want) << k.what;
    }
    ChatRecentItem items[20];
    int n = chat_recent(&hud, items, 20, 5);
    for (int i = 0; i < n; i++) EXPECT_STRNE(items[i].text, "Welcome") << "system lines are never bubbles";
}

TEST_F(Chat, SlashOpensAndEnterOrEscapeReturns)
{
    open_by_slash();
    EXPECT_TRUE(hud.chat_open && hud.input_active);
    EXPECT_EQ(hud.input_len, 0) << "the '/' that opened the input is swallowed";
    type("hi");
    // Key events and text are separate paths: these two keys are consumed but add nothing to the
    // input, which is why the sent line below is still just "hi".
    EXPECT_TRUE(chat_on_key(&hud, 'W', false, false)) << "movement keys are swallowed while typing";
    EXPECT_TRUE(chat_on_key(&hud, 32, false, false));
    EXPECT_TRUE(chat_on_key(&hud, 13, false, false));
    ASSERT_NE(hud_pending_line(), nullptr);
    EXPECT_STREQ(hud_pending_line(), "hi");
    EXPECT_FALSE(hud.chat_open) << "opened by the key: closed again";

    hud_clear_pending_line();
    open_by_slash();
    EXPECT_TRUE(chat_on_key(&hud, 13, false, false));
    EXPECT_EQ(hud_pending_line(), nullptr) << "an empty line sends nothing";
    EXPECT_FALSE(hud.input_active);

    // Whether the window was already open when the key came decides what is left after typing
    // ends. Escape also drops the typed text, where Enter would have sent it.
    hud.chat_open = 1;   // viewing
    open_by_slash();
    type("x");
    chat_on_key(&hud, 27, false, false);
    EXPECT_TRUE(hud.chat_open) << "opened while viewing: stays open";
    EXPECT_FALSE(hud.input_active);
    EXPECT_EQ(hud.input_len, 0);
    EXPECT_FALSE(chat_on_char(&hud, 'a')) << "no input: characters are not taken";
    EXPECT_FALSE(chat_on_key(&hud, 'W', false, false)) << "not typing: movement goes to the game";
}

TEST_F(Chat, ScrollIsBounded)
{
    hud.chat_open = 1;
    // Forty presses are meant to run well past the limit, so the check is on the stop at
    // HUD_SCROLL_MAX and, on the way back, at 0.
    for (int i = 0; i < 40; i++) chat_on_key(&hud, 33, false, false);
    EXPECT_EQ(hud.scroll, HUD_SCROLL_MAX);
    for (int i = 0; i < 40; i++) chat_on_key(&hud, 34, false, false);
    EXPECT_EQ(hud.scroll, 0);
    EXPECT_FALSE(chat_scroll(&hud, 100, 100, 0)) << "a zero delta is not consumed";
    // A negative delta moves back into the history, three lines for one unit. The last call has
    // the same delta but a point outside the window, so it is left for others.
    EXPECT_TRUE(chat_scroll(&hud, 100, 100, -1));
    EXPECT_EQ(hud.scroll, 3);
    EXPECT_FALSE(chat_scroll(&hud, 500, 100, -1)) << "outside the window";
}

// The closing colon triggers the replacement, and the name is matched without regard to case. The
// second name is not in the table, so its text and both colons remain.
TEST_F(Chat, ShortcodesTurnAsTheyAreTyped)
{
    open_by_slash();
    type("ok :ThumbsUp:");
    EXPECT_STREQ(hud.input, "ok \xF0\x9F\x91\x8D");
    type(" :qqq:");
    EXPECT_STREQ(hud.input, "ok \xF0\x9F\x91\x8D :qqq:") << "an unknown name stays";
}

TEST_F(Chat, CompletionWithUpDownAndEnter)
{
    open_by_slash();
    // The open shortcode begins at the colon, so the "a" before it is no part of the search and
    // must survive when a completion is accepted.
    type("a:b");
    const EmojiEntry *list[8];
    ASSERT_EQ(chat_completions(&hud, list), 8) << "b has more than eight, eight are listed";
    chat_on_key(&hud, 38, false, false);
    EXPECT_EQ(hud.completion_sel, 7) << "up wraps from the first row to the last";
    chat_on_key(&hud, 40, false, false);
    EXPECT_EQ(hud.completion_sel, 0) << "down wraps back";
    // The selection is back at 0 after the two wraps, and this press moves it to 1, so the
    // accepted entry is list[1]. Using a row other than the first shows that the selection is
    // really followed.
    chat_on_key(&hud, 40, false, false);
    chat_on_key(&hud, 13, false, false);
    EXPECT_TRUE(hud.input_active) << "Enter accepts the completion and typing goes on";
    EXPECT_EQ(std::string(hud.input), std::string("a") + list[1]->emoji);
    // The accepted emoji has replaced ":b", no open shortcode is left at the end, and the second
    // Enter therefore submits.
    chat_on_key(&hud, 13, false, false);
    ASSERT_NE(hud_pending_line(), nullptr);
    EXPECT_EQ(std::string(hud_pending_line()), std::string("a") + list[1]->emoji);
}

TEST_F(Chat, EnterReplacesEveryCompleteShortcode)
{
    open_by_slash();
    hud_set_pending_line("stale");
    hud_clear_pending_line();
    // The text is written straight into the buffer because typing it would turn :smile: at its
    // closing colon, leaving nothing for Enter to do. Length, cursor and anchor have to be set
    // with it to agree with the new text.
    std::strcpy(hud.input, "hello :smile: :nope: :smile");
    hud.input_len = (int)std::strlen(hud.input);
    hud.input_state.cursor = hud.input_state.anchor = hud.input_len;
    // The blank goes over the old NUL and a new NUL follows. Without it the final ":smile" would
    // be an open shortcode, and Enter would accept a completion instead of sending.
    hud.input[hud.input_len] = ' ';   // not a prefix at the end: Enter submits
    hud.input[++hud.input_len] = '\0';
    chat_on_key(&hud, 13, false, false);
    ASSERT_NE(hud_pending_line(), nullptr);
    EXPECT_STREQ(hud_pending_line(), "hello \xF0\x9F\x98\x84 :nope: :smile ");
}

TEST_F(Chat, PasteMakesOneLine)
{
    open_by_slash();
    // Newline and tab each become one blank, so a paste cannot put a line break into the
    // single-line input.
    chat_paste(&hud, "a\nb\tc");
    EXPECT_STREQ(hud.input, "a b c");
}

TEST_F(Chat, ChatButtonTogglesTheWindow)
{
    // The button opens the window for viewing only, and typing needs a second press inside it. A
    // press on the button while typing ends both at once.
    EXPECT_TRUE(chat_on_mouse_down(&hud, 60, 20, false, 0));
    EXPECT_TRUE(hud.chat_open && !hud.input_active);
    EXPECT_TRUE(chat_on_mouse_down(&hud, 100, 200, false, 1)) << "a press in the input zone starts typing";
    EXPECT_TRUE(hud.input_active);
    EXPECT_EQ(hud.opened_by_key, 0);
    EXPECT_TRUE(chat_on_mouse_down(&hud, 60, 20, false, 2));
    EXPECT_FALSE(hud.chat_open || hud.input_active);
    EXPECT_FALSE(chat_on_mouse_down(&hud, 100, 200, false, 3)) << "closed: presses go to the game";
}

TEST_F(Chat, TickAgesGrowsAndAnimates)
{
    chat_add(&hud, "a", 0);
    hud.chat_open = 1;
    // A new line grows to full size in 0.28 s, so 0.14 s brings it to 0.5. The next whole second
    // stops grow at 1, while age goes on counting without that limit.
    chat_tick(&hud, 0.14f);
    EXPECT_NEAR(hud.grow[0], 0.5f, 1e-4);
    EXPECT_NEAR(hud.chat_anim, 1.0f, 1e-6) << "the window opens in about 0.1 s";
    chat_tick(&hud, 1);
    EXPECT_FLOAT_EQ(hud.grow[0], 1);
    EXPECT_NEAR(hud.age[0], 1.14f, 1e-4);
    EXPECT_EQ(hud.caret_time, 0) << "no input: no caret clock";
}

TEST(Emoji, TableIsInByteOrder)
{
    const EmojiEntry *t = emoji_table();
    // Strictly rising order also rules out duplicates. With two equal shortcodes, emoji_find could
    // return only one of them, and the pointer check below would fail for the other.
    for (int i = 1; i < EMOJI_COUNT; i++) EXPECT_LT(std::strcmp(t[i - 1].shortcode, t[i].shortcode), 0) << t[i].shortcode;
    EXPECT_EQ(emoji_first_probe(), 705);
    EXPECT_STREQ(t[705].shortcode, "lizard");
    for (int i = 0; i < EMOJI_COUNT; i++) {
        EXPECT_TRUE(t[i].shortcode_len >= 1 && t[i].shortcode_len <= 40);
        // These bounds limit growth: a shortcode takes at least three bytes with its colons and an
        // emoji at most four, so one replacement lengthens the text by no more than a byte.
        EXPECT_TRUE(t[i].emoji_len >= 2 && t[i].emoji_len <= 4);
        EXPECT_EQ(emoji_find(t[i].shortcode, t[i].shortcode_len), &t[i]) << t[i].shortcode;
    }
    EXPECT_STREQ(emoji_find("copyright", 9)->emoji, "\xC2\xA9");
}

// Text is scanned for a name between two colons. If the name is unknown, its closing colon is
// tried again as an opening one, which is how ":qqq:smile:" still yields the smile. Names over 40
// characters are left alone.
TEST(Emoji, Replacement)
{
    struct Case {
        const char *what, *text;
        int capacity;
        const char *want;
        int count;
    } cases[] = {
        {"unknown then known", ":qqq: :smile:", 128, ":qqq: \xF0\x9F\x98\x84", 1},
        {"closing colon opens the next", ":qqq:smile:", 128, ":qqq\xF0\x9F\x98\x84", 1},
        {"two in a row", ":+1::-1:", 128, "\xF0\x9F\x91\x8D\xF0\x9F\x91\x8E", 2},
        {"name of 41 characters", ":aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:", 128, ":aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:", 0},
        {"growing past the capacity", ":a:", 4, ":a:", 0},
        {"fits with its NUL", ":a:", 5, "\xF0\x9F\x85\xB0", 1},
    };
    for (const Case &k : cases) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", k.text);
        int len = (int)std::strlen(buf);
        // The capacity counts the NUL, so the four bytes that replace ":a:" need 5. The array
        // itself is larger, which leaves the argument as the only limit being tested.
        EXPECT_EQ(emoji_replace_all(buf, &len, k.capacity), k.count) << k.what;
        EXPECT_STREQ(buf, k.want) << k.what;
        EXPECT_EQ(len, (int)std::strlen(buf)) << k.what;
    }
    // A growing replacement must leave room for the NUL of a 128-byte field.
    for (int before : {123, 124}) {
        // With 123 letters the text grows from 126 to 127 bytes and its NUL takes the last place.
        // With 124 it would grow from 127 to 128 with no place left for the NUL, so the
        // replacement is refused and the text stays as it was.
        std::string text = std::string(before, 'x') + ":a:";
        char buf[128];
        std::memcpy(buf, text.c_str(), text.size() + 1);
        int len = (int)text.size();
        EXPECT_EQ(emoji_replace_at_end(buf, &len, 128), before == 123) << before;
        EXPECT_LT(len, 128);
    }
}

TEST(Emoji, PrefixAndCompletion)
{
    struct Case {
        const char *text;
        bool found;
        int prefix;
        int completions;
    } cases[] = {
        {":", true, 0, 0},
        {"x :zz", true, 2, 1},
        {"a:b", true, 1, 8},
        {"a :", true, 0, 0},
        {":b ", false, 0, 0},
        {"plain", false, 0, 0},
    };
    for (const Case &k : cases) {
        int colon = -1, plen = -1;
        int len = (int)std::strlen(k.text);
        EXPECT_EQ(emoji_prefix_at_end(k.text, len, &colon, &plen), k.found) << k.text;
        // Without an open shortcode there is no colon position to search from, so the remaining
        // checks are skipped.
        if (!k.found) continue;
        EXPECT_EQ(plen, k.prefix) << k.text;
        const EmojiEntry *out[8];
        // The search text starts just after the colon and is bounded by plen, not by a NUL. An
        // empty prefix lists nothing rather than the whole table.
        EXPECT_EQ(emoji_complete(k.text + colon + 1, plen, out, 8), k.completions) << k.text;
    }
    const EmojiEntry *all[200];
    // With room for 200 the true number of matches shows, so the 8 found above comes from the size
    // of the output array.
    EXPECT_EQ(emoji_complete("b", 1, all, 200), 122);
    const EmojiEntry *zz[8];
    ASSERT_EQ(emoji_complete("ZZ", 2, zz, 8), 1) << "typed capitals fold";
    EXPECT_STREQ(zz[0]->shortcode, "zzz");
}

// A colour set by hand goes before the one hashed from the name. Components run from 0 to 1, so
// the checks multiply by 255 to compare with the byte values of the table.
TEST(NameColor, HashAndTable)
{
    Hud hud{};
    float r, g, b;
    name_hash_color("Bob", &r, &g, &b);
    EXPECT_NEAR(r * 255, 215, 0.01);
    EXPECT_NEAR(g * 255, 197, 0.01);
    EXPECT_NEAR(b * 255, 154, 0.01);
    name_hash_color("", &r, &g, &b);
    EXPECT_NEAR(r * 255, 253, 0.01) << "an empty name is colour 0";
    hud_set_name_color(&hud, "Bob", true, 0.1f, 0.2f, 0.3f);
    hud_set_name_color(&hud, "Bob", true, 0.4f, 0.5f, 0.6f);
    hud_name_color(&hud, "Bob", &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.4f) << "setting again changes the entry";
    int used = 0;
    // Counting the used entries shows that the second call found Bob's entry again. The colour
    // alone would not tell whether a duplicate had been added.
    for (const HudNameColor &e : hud.name_colors) used += e.used;
    EXPECT_EQ(used, 1);
    hud_set_name_color(&hud, "Bob", false, 0, 0, 0);
    hud_name_color(&hud, "Bob", &r, &g, &b);
    EXPECT_NEAR(r * 255, 215, 0.01) << "removed: the hash colour again";
    char name[8];
    // One name more than the table holds: p0 to p31 take the free entries, Bob's among them, and
    // p32 finds none. It is not an error; the name simply keeps its hash colour.
    for (int i = 0; i < 33; i++) {
        std::snprintf(name, sizeof name, "p%d", i);
        hud_set_name_color(&hud, name, true, 1, 1, 1);
    }
    hud_name_color(&hud, "p32", &r, &g, &b);
    float hr, hg, hb;
    name_hash_color("p32", &hr, &hg, &hb);
    EXPECT_FLOAT_EQ(r, hr) << "a full table ignores additions";
}

// The result is the largest byte count up to max that splits no character. A two-byte character
// after "a" is kept at 3 and dropped at 2, and a four-byte one with only 3 allowed gives 0.
TEST(Utf8Cut, WholeCharacters)
{
    struct Case {
        const char *text;
        int max, want;
    } cases[] = {
        {"abc", 10, 3}, {"abc", 2, 2}, {"a\xC3\xA9", 2, 1}, {"a\xC3\xA9", 3, 3}, {"\xF0\x9F\x98\x84z", 3, 0}, {"", 4, 0},
    };
    for (const Case &k : cases) EXPECT_EQ(utf8_cut(k.text, k.max), k.want) << k.text << " " << k.max;
    char out[4];
    // Four bytes of output leave three for text. After "a" only two remain, and the character
    // needs three.
    utf8_copy(out, sizeof out, "a\xE2\x82\xAC", 4);
    EXPECT_STREQ(out, "a") << "a character that does not fit is left out whole";
}

TEST(HudMessages, Timers)
{
    HudMessageState m{};
    hud_message_notify(&m, "note", 0);
    EXPECT_FLOAT_EQ(m.notice_time, 3) << "no duration: three seconds";
    // 305 steps make 3.05 s, a little past the three seconds so that rounding in the summed steps
    // cannot matter. The text is still there while it fades and is cleared only at the end.
    for (int i = 0; i < 305; i++) hud_messages_step(&m, 0.01f);
    EXPECT_TRUE(m.notice_leaving);
    for (int i = 0; i < 40; i++) hud_messages_step(&m, 0.01f);
    EXPECT_EQ(m.notice[0], '\0') << "gone after fading";
    hud_message_set_line(&m, "line", 0);
    // A negative time means no limit, which the ten seconds of steps below confirm.
    EXPECT_FLOAT_EQ(m.line_time, -1) << "no duration: until replaced";
    EXPECT_FLOAT_EQ(m.line_alpha, 0) << "a new line fades in";
    for (int i = 0; i < 1000; i++) hud_messages_step(&m, 0.01f);
    EXPECT_STREQ(m.line, "line");
    EXPECT_FLOAT_EQ(m.line_alpha, 1);
    hud_message_set_line(&m, "next", 2);
    EXPECT_FLOAT_EQ(m.line_alpha, 1) << "a showing line stays fully visible";
    // Hiding only starts the fade, so the line is marked as leaving and not removed at once.
    hud_message_hide(&m);
    EXPECT_TRUE(m.line_leaving);
}

// A new text takes over the place of the old one. Restarting the fade under a mostly visible line
// would make it blink, so its alpha goes to 1, while a faint one starts again from 0. The cases
// put the limit between 0.5 and 0.7, whether the old line was coming or leaving.
TEST(HudMessages, ReplacedLineFadesInUnlessMostlyVisible)
{
    struct Case { const char *before; float alpha; bool leaving; float want; } cases[] = {
        {"", 0, false, 0},       // nothing showing
        {"old", 0.8f, false, 1}, // mostly visible: stays fully visible
        {"old", 0.5f, false, 0}, // half faded in: starts again from 0
        {"old", 0.3f, true, 0},  // mostly faded out
        {"old", 0.7f, true, 1},  // just started leaving: stays, and stops leaving
    };
    for (const Case &c : cases) {
        HudMessageState m{};
        std::snprintf(m.line, sizeof m.line, "%s", c.before);
        m.line_alpha = c.alpha, m.line_leaving = c.leaving;
        hud_message_set_line(&m, "new", 0);
        EXPECT_FLOAT_EQ(m.line_alpha, c.want) << c.before << " " << c.alpha;
        EXPECT_FALSE(m.line_leaving);
        for (int i = 0; i < 10; i++) hud_messages_step(&m, 0.01f);
        // Ten steps are 0.1 s, half of the fade, so a line started at 0 is at 0.5. One that began
        // at 1 must not rise above it.
        EXPECT_NEAR(m.line_alpha, c.want > 0 ? 1 : 0.5f, 1e-4) << "fades in over 0.2 s";
    }
}

TEST(MusicWidget, SlideInSwitchAndHide)
{
    MusicWidgetState m{};
    music_widget_step(&m, "Song", "Band", 1, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_FADING_IN);
    EXPECT_TRUE(m.slide);
    for (int i = 0; i < 200; i++) music_widget_step(&m, "Song", "Band", 1, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_SHOWN);
    // The third argument differs from the call before, but only title and artist decide whether
    // the track is a new one.
    music_widget_step(&m, "Song", "Band", 2, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_SHOWN) << "the same pair changes nothing";
    music_widget_step(&m, "Other", "Band", 3, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_SWITCHING);
    // The old title fades out first and the new one is taken over after that, so 0.3 s later the
    // widget holds "Other" and is already fading in.
    for (int i = 0; i < 30; i++) music_widget_step(&m, "Other", "Band", 3, 0.01f, 1);
    EXPECT_STREQ(m.title, "Other");
    EXPECT_EQ(m.state, MUSIC_FADING_IN);
    EXPECT_FALSE(m.slide) << "a switch fades in without the slide";
    // An empty pair means that nothing is playing. The title is cleared once the widget has gone,
    // not when hiding begins.
    music_widget_step(&m, "", "", 4, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_HIDING);
    for (int i = 0; i < 40; i++) music_widget_step(&m, "", "", 4, 0.01f, 1);
    EXPECT_EQ(m.state, MUSIC_NONE);
    EXPECT_EQ(m.title[0], '\0');
}

TEST(BadgeCard, ImageAddressStaysOnTheServiceHost)
{
    struct Case {
        const char *image, *base;
        bool ok;
        const char *want;
    } cases[] = {
        {"/img/b.png", "https://site.test", true, "https://site.test/img/b.png"},
        {"img/b.png", "https://site.test", true, "https://site.test/img/b.png"},
        {"https://site.test/b.png", "https://site.test", true, "https://site.test/b.png"},
        {"https://elsewhere.test/b.png", "https://site.test", false, ""},
        {"https://site.test.evil/b.png", "https://site.test", false, ""},
        {"http://site.test/b.png", "https://site.test", false, ""},
        {"file:///etc/passwd", "https://site.test", false, ""},
        {"", "https://site.test", false, ""},
    };
    for (const Case &k : cases) {
        char out[768] = "";
        EXPECT_EQ(badge_image_url(k.image, k.base, out, sizeof out), k.ok) << k.image;
        // The output is compared only on success, so nothing is promised here about the buffer
        // after a refusal.
        if (k.ok) EXPECT_STREQ(out, k.want) << k.image;
    }
}

TEST(BadgeCard, ShowReplaceAndLeave)
{
    BadgeToast t{};
    badge_toast_show(&t, "", nullptr);
    EXPECT_STREQ(t.name, "Badge");
    // Kept to compare with the value after the second call, which reuses the same BadgeToast and
    // must still count as another card.
    uint32_t first = t.generation;
    std::string title(100, 'n');
    badge_toast_show(&t, title.c_str(), "img.png");
    // The name field holds 79 bytes and a NUL, so a title of 100 letters is cut to fit.
    EXPECT_EQ(std::strlen(t.name), 79u);
    EXPECT_NE(t.generation, first) << "a new card";
    badge_toast_set_texture(&t, first, 0);
    EXPECT_EQ(t.texture, 0u);
    badge_toast_step(&t, 1);
    EXPECT_NEAR(t.time_left, 4.95f, 1e-5) << "a long frame advances the card by 0.05 s";
    // 120 steps of 0.05 make 6 s, enough for the 4.95 s left and the exit after them.
    for (int i = 0; i < 120; i++) badge_toast_step(&t, 0.05f);
    EXPECT_FALSE(t.active) << "gone after five seconds and its exit";
}

// The four flags open the wheel, choose, go back and close it, in that order. The pointer stands
// between width and height in the argument list. Level 0 holds the categories and level 1 the
// phrases of the chosen one, and the function returns true only when a phrase is picked.
TEST(ChatWheel, SectorsLevelsAndPhrases)
{
    RadialMenu m{};
    const char *phrase = nullptr;
    int w = 1000, h = 800;
    EXPECT_FALSE(radial_menu_update(&m, false, true, false, false, w, 500, 400, h, &phrase));
    EXPECT_FALSE(m.open);
    radial_menu_update(&m, true, false, false, false, w, 500, 400, h, &phrase);
    ASSERT_TRUE(m.open);
    struct Case {
        float x, y;
        int sector;
    } cases[] = {{500, 200, 0}, {700, 400, 2}, {500, 600, 4}, {300, 400, 6}};
    // Sectors are counted clockwise from the top around the centre (500, 400), two to a quarter
    // turn. The order of the cases matters: the last leaves 6 highlighted, which the dead zone
    // check below relies on.
    for (const Case &k : cases) {
        radial_menu_update(&m, false, false, false, false, w, k.x, k.y, h, &phrase);
        EXPECT_EQ(m.highlighted, k.sector) << k.x << "," << k.y;
    }
    radial_menu_update(&m, false, false, false, false, w, 500, 400, h, &phrase);
    EXPECT_EQ(m.highlighted, 6) << "the dead zone keeps the last sector";
    radial_menu_update(&m, false, true, false, false, w, 500, 400, h, &phrase);
    EXPECT_EQ(m.level, 1);
    EXPECT_EQ(m.chosen, 6);
    EXPECT_EQ(m.highlighted, 0) << "entered from the dead zone: sector 0";
    // Going back restores the highlight from the chosen category, since the pointer in the dead
    // zone gives no sector of its own.
    radial_menu_update(&m, false, false, true, false, w, 500, 400, h, &phrase);
    EXPECT_EQ(m.level, 0);
    EXPECT_EQ(m.highlighted, 6) << "back to the categories on the category";
    radial_menu_update(&m, false, true, false, false, w, 500, 400, h, &phrase);
    radial_menu_update(&m, false, false, false, false, w, 700, 400, h, &phrase);
    // The category is 6 again and the pointer has moved to sector 2, so the phrase is the one at 2
    // within category 6. Picking it closes the wheel as well.
    EXPECT_TRUE(radial_menu_update(&m, false, true, false, false, w, 700, 400, h, &phrase));
    EXPECT_STREQ(phrase, "Yeah!");
    EXPECT_FALSE(m.open);
    radial_menu_update(&m, true, false, false, false, w, 500, 400, h, &phrase);
    radial_menu_update(&m, false, false, false, true, w, 500, 400, h, &phrase);
    EXPECT_FALSE(m.open) << "a catalog or menu closes the wheel";
}

TEST(HudWidgets, HealthColourCooldownAndValues)
{
    // Each limit belongs to the band above it: 30 is already colour 1 and 60 already colour 2.
    EXPECT_EQ(hud_health_color(29), 0);
    EXPECT_EQ(hud_health_color(30), 1);
    EXPECT_EQ(hud_health_color(59), 1);
    EXPECT_EQ(hud_health_color(60), 2);
    Hud hud{};
    EXPECT_FLOAT_EQ(hud_cooldown_width(&hud, 1), 100);
    EXPECT_FLOAT_EQ(hud_cooldown_width(&hud, 10), 220);
    char out[32];
    hud_format_value(3.0f, out);
    EXPECT_STREQ(out, "3");
    hud_format_value(2.5f, out);
    EXPECT_STREQ(out, "2.5");
    // A value this close to a whole number is written as one, without a decimal part or a stray
    // ".0".
    hud_format_value(-7.0004f, out);
    EXPECT_STREQ(out, "-7");
}

TEST(HudWidgets, HotbarPopAnimation)
{
    Hud hud{};
    hud.ready = 0;   // the animation steps without drawing
    HotbarSlot slots[4] = {};
    slots[2].selected = 1;
    // The time is absolute, and the step is the difference from the call before. The first call
    // has nothing to subtract from and only records 10.0.
    hud_draw_hotbar(&hud, slots, 4, 800, 600, 0, 10.0);
    EXPECT_FLOAT_EQ(hud.slot_pop[2], 0) << "the first call has no time step";
    hud_draw_hotbar(&hud, slots, 4, 800, 600, 0, 10.5);
    EXPECT_NEAR(hud.slot_pop[2], 0.05f / 0.28f, 1e-5) << "a long frame counts 0.05 s";
    // Six more steps of 0.05 bring the total to 0.35 s, past the 0.28 s of the animation, so the
    // pop must stop at 1.
    for (int i = 1; i <= 6; i++) hud_draw_hotbar(&hud, slots, 4, 800, 600, 0, 10.5 + i * 0.05);
    EXPECT_FLOAT_EQ(hud.slot_pop[2], 1);
    EXPECT_FLOAT_EQ(hud.slot_pop[1], 0);
}

TEST(HudWidgets, NameTagScaleAndHits)
{
    Hud hud{};
    EXPECT_FLOAT_EQ(hud_tag_unit(&hud, 4), 3);
    EXPECT_FLOAT_EQ(hud_tag_unit(&hud, 10), 1.5f);
    hud.ui_scale = 2;
    EXPECT_FLOAT_EQ(hud_tag_unit(&hud, 10), 3);
    hud.tag_count = 2;
    std::strcpy(hud.tag_names[0], "Under");
    std::strcpy(hud.tag_names[1], "Over");
    // Both tags get the same rectangle, so only their order can decide. The later one is taken
    // because it is drawn over the earlier one.
    for (int i = 0; i < 2; i++) hud.tag_x0[i] = 0, hud.tag_y0[i] = 0, hud.tag_x1[i] = 10, hud.tag_y1[i] = 10;
    char name[32];
    EXPECT_EQ(hud_name_tag_at(&hud, 10, 10, name, sizeof name), 1) << "bounds inclusive, last wins";
    EXPECT_STREQ(name, "Over");
    EXPECT_EQ(hud_name_tag_at(&hud, 11, 5, name, sizeof name), -1);
}

TEST(HudWidgets, PlayerListSizeAndRowHits)
{
    Hud hud{};
    HudPlayerRow rows[3] = {};
    rows[0].name = "Red", rows[0].team = HUD_TEAM_HEADER;
    rows[1].name = "Ann", rows[1].team = 0;
    rows[2].name = "Bob", rows[2].team = 0;
    hud_player_list_render(&hud, rows, 3, nullptr, 0, 800, 600);
    float h0 = hud.list_height;
    // Three rows of 15 and a fixed 33 make 78. There is no earlier size to move from on the first
    // frame.
    EXPECT_FLOAT_EQ(h0, 3 * 15 + 17 + 16) << "a first frame snaps to its size";
    HudPlayerRow more[4] = {rows[0], rows[1], rows[2], {}};
    more[3].name = "Cid", more[3].team = 0;
    hud_player_list_render(&hud, more, 4, nullptr, 0, 800, 600);
    // The target for four rows is 93, and 18% of the missing 15 gives 80.7 after one frame.
    EXPECT_NEAR(hud.list_height, h0 + 0.18f * 15, 1e-3) << "the height moves 18% a frame";
    EXPECT_FLOAT_EQ(hud.row_fade[3], 0.01f) << "a new row starts to fade in";
    hud.row_fade[1] = 0.7f;
    // Ann moves from index 1 to 2 and the 0.7 has to go with her, so fades are matched by the
    // row's name and not by its position.
    HudPlayerRow swapped[4] = {more[0], more[2], more[1], more[3]};
    hud_player_list_render(&hud, swapped, 4, nullptr, 0, 800, 600);
    EXPECT_FLOAT_EQ(hud.row_fade[2], 0.7f) << "a row that moved keeps its fade";
    // Set only after the render calls, which would otherwise go on to draw with GL objects that
    // this test does not have.
    hud.ready = 1;
    float first = hud.list_rect.y + hud.list_inset + hud.list_header_h, ax, ay;
    EXPECT_EQ(hud_player_list_row_at(&hud, &ax, &ay, hud.list_rect.x + 5, first + 1), -1) << "a team header";
    // Rows are 15 high, so 16 below the first row's top is one pixel into the second. The index
    // counts the team header, which makes Bob, now second, row 1.
    EXPECT_EQ(hud_player_list_row_at(&hud, &ax, &ay, hud.list_rect.x + 5, first + 16), 1);
    EXPECT_FLOAT_EQ(ax, hud.list_rect.x - 12);
    EXPECT_EQ(hud_player_list_row_at(&hud, &ax, &ay, hud.list_rect.x - 1, first + 16), -1);
}

} // namespace
