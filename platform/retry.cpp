// Retry rule for failed downloads: growing waits on a replaceable clock, so no
// caller asks for a failed address again at frame rate.
#include "platform/retry.h"

#include "platform/files.h"

// The clock the waits are measured on.
static struct {
    RetryClockFn clock;             // null: platform_time
} g_retry;

void retry_set_clock(RetryClockFn clock) { g_retry.clock = clock; }

double retry_now() { return g_retry.clock ? g_retry.clock() : platform_time(); }

double retry_delay_seconds(int failures)
{
    if (failures <= 0) return 0.0;
    long ms = RETRY_FIRST_MS;
    for (int i = 1; i < failures && ms < RETRY_LONGEST_MS; i++) ms *= 2;
    if (ms > RETRY_LONGEST_MS) ms = RETRY_LONGEST_MS;
    return (double)ms / 1000.0;
}

bool retry_gave_up(const RetryState *s) { return s->failures >= RETRY_MAX_TRIES; }

bool retry_may_try(const RetryState *s)
{
    if (s->failures == 0) return true;
    return !retry_gave_up(s) && retry_now() >= s->next_at;
}

bool retry_failed(RetryState *s)
{
    if (s->failures < RETRY_MAX_TRIES) s->failures++;
    s->next_at = retry_now() + retry_delay_seconds(s->failures);
    return !retry_gave_up(s);
}

void retry_failed_keep_trying(RetryState *s)
{
    // The count stops one short of the last try, so the record never gives up.
    if (s->failures < RETRY_MAX_TRIES - 1) s->failures++;
    double wait = s->failures < RETRY_MAX_TRIES - 1 ? retry_delay_seconds(s->failures) : (double)RETRY_LONGEST_MS / 1000.0;
    s->next_at = retry_now() + wait;
}

void retry_succeeded(RetryState *s) { *s = {}; }
