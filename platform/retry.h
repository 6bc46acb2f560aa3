// Retry rule for a download that failed, shared by every caller: the next try
// waits 1 s after the first failure, the wait doubling up to 60 s, and after 8
// failed tries in all there is none until the owner resets the record (an
// owner that must never give up keeps trying at the longest wait instead). The
// clock can be replaced, so tests walk the waits without sleeping.
#pragma once

#include <cstdint>

enum { RETRY_FIRST_MS = 1000, RETRY_LONGEST_MS = 60000, RETRY_MAX_TRIES = 8 };

struct RetryState {
    uint8_t failures;               // failed tries since the last reset or success
    double next_at;                 // retry clock: no try before
};

typedef double (*RetryClockFn)();
void retry_set_clock(RetryClockFn clock);               // tests; null: seconds since start-up
double retry_now();                                     // the clock the rule reads
double retry_delay_seconds(int failures);               // the wait after that many failures (0 for none)
bool retry_may_try(const RetryState *s);                // a try may start now
bool retry_failed(RetryState *s);                       // a try failed: true when another will be allowed later
void retry_failed_keep_trying(RetryState *s);           // a try failed, never the last: the same waits, then the longest for ever
void retry_succeeded(RetryState *s);                    // a try worked: back to no failures
bool retry_gave_up(const RetryState *s);                // every try was used
