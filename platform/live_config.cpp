// Reader of the live configuration text: lines split at CR and LF, comments
// ('#', ';'), the first '=' splits key and value, keys compared exactly, the
// later line wins, at most 8191 bytes read.
#include "platform/live_config.h"
#include "platform/utf8.h"

#include <cstdlib>
#include <cstring>

char *config_trim(char *text)
{
    if (!text) return text;
    while (*text && ascii_is_space((unsigned char)*text)) text++;
    size_t n = std::strlen(text);
    while (n > 0 && ascii_is_space((unsigned char)text[n - 1])) text[--n] = 0;
    return text;
}

// Values are words in any letter case.
static bool word_is(const char *s, const char *word)
{
    for (; *s && *word; s++, word++)
        if (ascii_lower(*s) != *word) return false;
    return *s == 0 && *word == 0;
}

static void take_line(char *line, LiveConfig *out)
{
    line = config_trim(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') return;
    char *eq = std::strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    char *key = config_trim(line), *value = config_trim(eq + 1);
    if (!key[0] || !value[0]) return;
    if (std::strcmp(key, "tickrate") == 0 || std::strcmp(key, "tick_rate") == 0) {
        if (std::strspn(value, "0123456789") != std::strlen(value) || std::strlen(value) > 3) return;
        long v = std::strtol(value, nullptr, 10);
        if (v < 1 || v > 240) return;
        out->has_tickrate = 1;
        out->tickrate = (int32_t)v;
    } else if (std::strcmp(key, "allow_netown") == 0 || std::strcmp(key, "netown") == 0) {
        if (word_is(value, "1") || word_is(value, "true") || word_is(value, "yes") || word_is(value, "on")) {
            out->has_allow_netown = 1;
            out->allow_netown = 1;
        } else if (word_is(value, "0") || word_is(value, "false") || word_is(value, "no") || word_is(value, "off")) {
            out->has_allow_netown = 1;
            out->allow_netown = 0;
        }
    }
}

bool live_config_parse(const char *text, size_t len, LiveConfig *out)
{
    std::memset(out, 0, sizeof *out);
    if (!text || len == 0) return false;
    if (len > LIVE_CONFIG_MAX_BYTES) len = LIVE_CONFIG_MAX_BYTES;
    char copy[LIVE_CONFIG_MAX_BYTES + 1];
    std::memcpy(copy, text, len);
    copy[len] = 0;
    // A NUL inside the text ends it, as it would for a C string.
    char *p = copy, *end = copy + std::strlen(copy);
    while (p < end) {
        char *line = p;
        while (p < end && *p != '\r' && *p != '\n') p++;
        if (p < end) *p++ = 0;
        take_line(line, out);
    }
    return out->has_tickrate || out->has_allow_netown;
}

bool live_config_read(const char *text, LiveConfig *out)
{
    if (!text) {
        std::memset(out, 0, sizeof *out);
        return false;
    }
    return live_config_parse(text, strnlen(text, LIVE_CONFIG_MAX_BYTES), out);
}
