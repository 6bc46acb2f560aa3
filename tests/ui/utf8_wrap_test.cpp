// The HUD's wrap and cut functions end on malformed UTF-8, and the texts the
// HUD stores are valid; the fuzz corpus of the UTF-8 feed is replayed here.
#include "platform/utf8.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/utf8_feed.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string kInputs[] = {
    std::string(170, '\x80'),                 // a script notice of lone continuation bytes
    "A" + std::string(199, '\xBF'),           // a HUD text line of them after one letter
    std::string(300, '\xE2'),                 // leads with nothing after them
    "a\xE2\x82 b\xF0\x9F\x98 c\xC3",          // truncated sequences
    "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF",   // overlong forms
    "\xED\xA0\x80\xED\xBF\xBF",               // surrogates
    std::string(200, '\xF5') + std::string(200, '\xFF'),
    std::string(158, 'x') + "\xF0\x9F\x98\x80" + std::string(10, 'y'),   // a character across the line limit
    "   \n\n  \x80  \n" + std::string(400, ' '),
};

} // namespace

TEST(Utf8Wrap, WrapEndsOnMalformedText)
{
    static char lines[96][HUD_LINE_BYTES];
    for (const std::string &in : kInputs) {
        SCOPED_TRACE(testing::PrintToString(in.substr(0, 16)));
        for (int max : {1, 6, 16, 96}) {
            int n = hud_wrap_text(in.c_str(), lines, max, 100, 16);
            ASSERT_GE(n, 1);
            ASSERT_LE(n, max);
            for (int i = 0; i < n; i++) EXPECT_LT(std::strlen(lines[i]), (size_t)HUD_LINE_BYTES);
        }
        char wheel[4][96];
        int w = text_wrap_lines(in.c_str(), wheel, 60, 12);
        EXPECT_GE(w, 1);
        EXPECT_LE(w, 4);
        int starts[8];
        EXPECT_GE(chat_input_wrap(in.c_str(), (int)in.size(), starts, 40, 12), 1);
    }
    int n = hud_wrap_text(kInputs[0].c_str(), lines, 96, 100, 16);
    EXPECT_EQ(n, 2) << "170 bytes make a full line of 159 and one of 11";
    EXPECT_EQ(std::strlen(lines[0]), 159u);
}

TEST(Utf8Wrap, StoredNoticesAndLinesAreValid)
{
    HudMessageState m{};
    hud_message_notify(&m, kInputs[0].c_str(), 3);
    EXPECT_TRUE(utf8_valid(m.notice, (int)std::strlen(m.notice)));
    EXPECT_GT(std::strlen(m.notice), 0u);
    hud_message_set_line(&m, kInputs[1].c_str(), 3);
    EXPECT_EQ(m.line[0], 'A');
    EXPECT_TRUE(utf8_valid(m.line, (int)std::strlen(m.line)));
    static char lines[6][HUD_LINE_BYTES];
    EXPECT_GE(hud_wrap_text(m.notice, lines, 6, 100, 16), 1);
    EXPECT_GE(hud_wrap_text(m.line, lines, 6, 100, 16), 1);
}

TEST(FuzzReplay, Utf8CorpusKeepsWrapsAndCutsSound)
{
    int files = corpus_replay("utf8", [](const uint8_t *data, size_t size) { EXPECT_TRUE(utf8_feed(data, size)); });
    EXPECT_GT(files, 0);
}
