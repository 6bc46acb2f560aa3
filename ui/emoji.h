// Emoji shortcodes: the table of names typed between colons and the text
// operations of the chat on it (replace a finished shortcode, replace all of
// a line, find the name being typed and its completions). Texts are UTF-8
// byte strings with a length and a capacity, as in the text fields.
#pragma once

#include <cstdint>

constexpr int EMOJI_COUNT = 1412;
constexpr int EMOJI_NAME_MAX = 40;

struct EmojiEntry {
    const char *shortcode;
    char emoji[5];              // one code point, NUL-terminated
    uint8_t shortcode_len, emoji_len;
};

const EmojiEntry *emoji_table();                                  // EMOJI_COUNT entries in byte order
bool emoji_is_shortcode_char(char c);                             // + - 0-9 A-Z _ a-z
const EmojiEntry *emoji_find(const char *name, int length);       // case-folded bisection; null none
int emoji_first_probe();                                          // index the bisection looks at first
bool emoji_replace_shortcode(char *text, int *length, int capacity, int open, int close); // :name: at open..close
bool emoji_replace_at_end(char *text, int *length, int capacity); // a shortcode just closed at the end
int emoji_replace_all(char *text, int *length, int capacity);     // every known shortcode; the count replaced
bool emoji_prefix_at_end(const char *text, int length, int *colon, int *prefix_len); // ':' and name being typed
int emoji_complete(const char *prefix, int prefix_len, const EmojiEntry **out, int max); // table order
bool emoji_accept_completion(char *text, int *length, int capacity, const char *shortcode); // the typed prefix becomes the emoji
