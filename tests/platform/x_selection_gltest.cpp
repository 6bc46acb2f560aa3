// Clipboard reads under Xvfb against a test-side owner: its text arrives
// (UTF-8 repaired, Latin-1 STRING converted, cut at the cap on a whole
// character); a refusal, a text in pieces (INCR), no owner and an owner that
// never answers give "", the last within the read's deadline on its clock.
#include "platform/x_selection.h"
#include "tests/support/client_process.h"
#include "tests/support/clipboard_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

// Stands still, so that an answer counts however slow the machine is; a minute
// of real time from the test's start ends only a run that already failed.
std::chrono::steady_clock::time_point g_test_start;
int64_t still_clock()
{
    return std::chrono::steady_clock::now() - g_test_start < std::chrono::minutes(1) ? 0 : INT64_MAX / 2;
}

// Moves 100 ms at each reading, and keeps the last one.
int64_t g_step_now, g_last_reading;
int64_t stepping_clock()
{
    g_last_reading = g_step_now;
    g_step_now += 100;
    return g_last_reading;
}

struct XSelection : ::testing::Test {
    void SetUp() override
    {
        g_test_start = std::chrono::steady_clock::now();
        xsel_set_clock(still_clock);
    }
    void TearDown() override
    {
        xsel_set_clock(nullptr);
        xsel_close();
    }
};

TEST_F(XSelection, TheOwnersAnswerAsText)
{
    const std::string at_cap(XSEL_TEXT_MAX - 1, 'a');
    struct Case { const char *what; ClipboardAnswer how; std::string bytes, want; } cases[] = {
        {"UTF-8", CLIP_ANSWER_UTF8, "h\xC3\xA9llo \xF0\x9F\x99\x82", "h\xC3\xA9llo \xF0\x9F\x99\x82"},
        {"malformed UTF-8, repaired", CLIP_ANSWER_UTF8, "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"Latin-1 STRING only", CLIP_ANSWER_STRING_ONLY, "caf\xE9", "caf\xC3\xA9"},
        {"ends at a NUL", CLIP_ANSWER_UTF8, std::string("ab\0cd", 5), "ab"},
        {"past the cap: cut before the split character", CLIP_ANSWER_UTF8, at_cap + "\xC3\xA9 tail", at_cap},
        {"in pieces (INCR): refused", CLIP_ANSWER_INCR, "xyz", ""},
        {"refused", CLIP_ANSWER_REFUSE, "xyz", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeClipboardOwner owner;
        ASSERT_TRUE(owner.start(c.how, c.bytes));
        EXPECT_NE(xsel_clipboard_owner(), 0u);
        EXPECT_EQ(std::string(xsel_clipboard_text()), c.want);
        EXPECT_GE(owner.requests, 1);
    }
    EXPECT_EQ(xsel_clipboard_owner(), 0u) << "the owner went with its connection";
    EXPECT_STREQ(xsel_clipboard_text(), "");
}

// A program that holds the clipboard and never answers (a hung one) costs the
// read its deadline and nothing more; the next owner's answer is its own.
TEST_F(XSelection, AnOwnerThatNeverAnswersCostsOnlyTheDeadline)
{
    FakeClipboardOwner silent;
    ASSERT_TRUE(silent.start(CLIP_ANSWER_NEVER, "late"));
    g_step_now = 1000;
    xsel_set_clock(stepping_clock);
    EXPECT_STREQ(xsel_clipboard_text(), "");
    EXPECT_GE(g_last_reading - 1000, XSEL_WAIT_MS) << "waited to the deadline";
    EXPECT_LT(g_last_reading - 1000, XSEL_WAIT_MS + 100) << "and took no reading past it";
    EXPECT_TRUE(test_wait_for([&] { return silent.requests >= 1; }, 60)) << "it was asked";
    silent.stop();

    xsel_set_clock(still_clock);
    FakeClipboardOwner prompt;
    ASSERT_TRUE(prompt.start(CLIP_ANSWER_UTF8, "prompt"));
    EXPECT_STREQ(xsel_clipboard_text(), "prompt");
}

// A slow owner's answer to a paste that gave up on it comes during the next
// paste, after another program took the clipboard: that paste has the new
// owner's text, never the earlier one's (a password copied before, say).
TEST_F(XSelection, ALateAnswerToAnEarlierReadIsNeverTaken)
{
    FakeClipboardOwner slow;
    ASSERT_TRUE(slow.start(CLIP_ANSWER_HELD, "the earlier owner's secret"));
    g_step_now = 1000;
    xsel_set_clock(stepping_clock);
    EXPECT_STREQ(xsel_clipboard_text(), "") << "gave up at the deadline";
    ASSERT_TRUE(test_wait_for([&] { return slow.requests >= 1; }, 60));

    xsel_set_clock(still_clock);
    FakeClipboardOwner next;
    next.before_answer = [&] { slow.release(); };   // the late answer reaches the reader first
    next.wait_for_property_read = true;
    ASSERT_TRUE(next.start(CLIP_ANSWER_UTF8, "copied now"));
    EXPECT_STREQ(xsel_clipboard_text(), "copied now");
    EXPECT_EQ(slow.released, 1);
    EXPECT_STREQ(xsel_clipboard_text(), "copied now") << "and the paste after it too";
}

}  // namespace
