// The desktop's clipboard read on X11 over a display connection of our own,
// with a deadline: the owner's answer is awaited at most XSEL_WAIT_MS on the
// calling (main) thread, so a program that holds the clipboard and never
// answers costs a paste its text, never the client its frames or its signals.
// The text comes back as valid UTF-8 of at most XSEL_TEXT_MAX bytes; a transfer
// in pieces (INCR) is refused.
#pragma once

#include <cstdint>

enum {
    XSEL_WAIT_MS = 250,             // the longest a read waits for the owner's answer
    XSEL_TEXT_MAX = 1 << 20,        // bytes of text taken; the rest is cut on a whole character
};

typedef int64_t (*XselClockFn)();
void xsel_set_clock(XselClockFn clock);   // tests; null: platform_monotonic_ms
unsigned long xsel_clipboard_owner();     // the window that holds the clipboard now; 0 none (or no display)
const char *xsel_clipboard_text();        // the owner's text, or "" (none, refused, too slow); valid until the next call
void xsel_close();                        // the connection and its window; a later call opens them again
