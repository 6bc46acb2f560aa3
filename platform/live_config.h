// Live configuration: the service's small text of "key=value" lines (the tick
// rate of state messages, whether clients may own bodies). This module only
// reads the text; the game fetches it through the asynchronous queue.
#pragma once

#include <cstddef>
#include <cstdint>

enum { LIVE_CONFIG_MAX_BYTES = 8191 };

struct LiveConfig {
    unsigned char has_tickrate, has_allow_netown, allow_netown;
    int32_t tickrate;                   // 1..240
};

bool live_config_parse(const char *text, size_t len, LiveConfig *out); // cleared, then read; true when a key was read
bool live_config_read(const char *text, LiveConfig *out);             // the same for a NUL-terminated text
char *config_trim(char *text);                                        // blanks cut in place; the trimmed start
