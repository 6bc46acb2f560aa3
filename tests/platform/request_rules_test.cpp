// Request tags and the retry rule for failed downloads, on a made-up clock.
#include "platform/request_tag.h"
#include "platform/retry.h"

#include <gtest/gtest.h>

namespace {

// Checks which replies a request slot accepts and when a failed download may be tried again. The
// tag tests pack a kind, a slot and a generation into one pointer-sized value, read it back, and
// then follow a RequestSlot through begin, drop and accept. The retry tests share g_now, which the
// fixture hands to the retry code through fake_clock, so time passes only where a test adds to it.
TEST(RequestTag, PacksKindSlotAndGeneration)
{
    struct Case { RequestKind kind; uint32_t slot, generation; } cases[] = {
        {REQ_ACCESSORY_MODEL, 0, 0}, {REQ_TICKET, 7, 1}, {REQ_PICTURE, REQUEST_SLOT_MAX, 0xFFFFFFFFu},
        {REQ_MARKET, 300, 123456789},
    };
    for (const Case &c : cases) {
        void *tag = request_tag_make(c.kind, c.slot, c.generation);
        EXPECT_NE(tag, nullptr);
        RequestTag t = request_tag_read(tag);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.slot, c.slot);
        EXPECT_EQ(t.generation, c.generation);
        EXPECT_TRUE(request_tag_is(tag, c.kind, c.slot, c.generation));
        // For the picture case the addition wraps 0xFFFFFFFF to 0, so the largest generation must
        // not match the smallest.
        EXPECT_FALSE(request_tag_is(tag, c.kind, c.slot, c.generation + 1));
        EXPECT_FALSE(request_tag_is(tag, c.kind, c.slot + 1, c.generation));
        EXPECT_FALSE(request_tag_is(tag, c.kind == REQ_TICKET ? REQ_SIGNIN : REQ_TICKET, c.slot, c.generation));
    }
    EXPECT_EQ(request_tag_read(nullptr).kind, REQ_NONE);
    EXPECT_EQ(request_tag_read((void *)(uintptr_t)0xFF00000000000001ull).kind, REQ_NONE) << "no such kind";
}

TEST(RequestTag, SlotTakesOnlyItsCurrentReplyOnce)
{
    RequestSlot s = {};
    EXPECT_FALSE(request_slot_accept(&s, request_tag_make(REQ_SIGNIN, 0, 0), REQ_SIGNIN, 0)) << "nothing out";
    void *first = request_slot_begin(&s, REQ_SIGNIN, 0);
    EXPECT_TRUE(s.in_flight);
    request_slot_drop(&s);                              // cancelled, e.g. the form was left
    EXPECT_FALSE(s.in_flight);
    // Same kind and index as the first request, so just the generation in the tag tells the two
    // replies apart.
    void *second = request_slot_begin(&s, REQ_SIGNIN, 0);
    EXPECT_FALSE(request_slot_accept(&s, first, REQ_SIGNIN, 0)) << "the cancelled request's reply";
    // A refused reply must leave the slot waiting, or the reply still due would be lost.
    EXPECT_TRUE(s.in_flight);
    EXPECT_FALSE(request_slot_accept(&s, second, REQ_TICKET, 0)) << "another kind";
    EXPECT_TRUE(request_slot_accept(&s, second, REQ_SIGNIN, 0));
    EXPECT_FALSE(s.in_flight);
    EXPECT_FALSE(request_slot_accept(&s, second, REQ_SIGNIN, 0)) << "taken once";
}

double g_now = 0;
double fake_clock() { return g_now; }

struct RetryRule : ::testing::Test {
    void SetUp() override { g_now = 100; retry_set_clock(fake_clock); }
    void TearDown() override { retry_set_clock(nullptr); }
};

TEST_F(RetryRule, DelaysDoubleFromOneSecondToAMinute)
{
    // The index is the number of failures: n of them wait 2^(n-1) seconds, and the seventh's 64 is
    // cut to 60.
    const double want[] = {0, 1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int i = 0; i < 10; i++) EXPECT_DOUBLE_EQ(retry_delay_seconds(i), want[i]) << i;
}

TEST_F(RetryRule, NoTryBeforeTheDelayAndNoneAfterTheLast)
{
    // An owner that never gives up tries on a minute apart: 0, 1, 3 ... 63, 123, then 183 ... 543 s.
    struct Case { const char *what; void (*fail)(RetryState *); int tries; bool gives_up; } cases[] = {
        {"gives up", [](RetryState *s) { retry_failed(s); }, RETRY_MAX_TRIES, true},
        {"keeps trying", retry_failed_keep_trying, RETRY_MAX_TRIES + 7, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_now = 100;
        RetryState s = {};
        EXPECT_TRUE(retry_may_try(&s));
        // Without a limit 15 tries fit into the 600 s, since the one after 543 s would fall due
        // near 603 s.
        int tries = 0;
        // A frame every 16 ms for ten minutes: each allowed try fails at once.
        for (int frame = 0; frame < 600 * 60; frame++, g_now += 1.0 / 60) {
            if (!retry_may_try(&s)) continue;
            tries++;
            c.fail(&s);
        }
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(retry_gave_up(&s), c.gives_up);
        // Time alone reopens the record that keeps trying, while one that gave up stays shut until
        // retry_succeeded.
        g_now += (double)RETRY_LONGEST_MS / 1000.0;
        EXPECT_EQ(retry_may_try(&s), !c.gives_up) << "a minute later";
        retry_succeeded(&s);
        EXPECT_TRUE(retry_may_try(&s)) << "a reset record starts again";
    }
}

TEST_F(RetryRule, ASuccessForgetsEarlierFailures)
{
    RetryState s = {};
    retry_failed(&s);
    retry_failed(&s);
    EXPECT_FALSE(retry_may_try(&s));
    // Two failures wait 2 s; 1.99 and then 2.01 s straddle that limit without relying on exact
    // fractions.
    g_now += 1.99;
    EXPECT_FALSE(retry_may_try(&s));
    g_now += 0.02;
    EXPECT_TRUE(retry_may_try(&s));
    retry_succeeded(&s);
    EXPECT_EQ(s.failures, 0);
    retry_failed(&s);
    g_now += 1.0;
    EXPECT_TRUE(retry_may_try(&s)) << "back to one second";
}

}  // namespace
