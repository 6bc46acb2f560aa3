// The fuzz feeds: each hands the bytes to the real reader as they would arrive.
#include "tests/support/fuzz_feeds.h"

#include "net/web/account.h"
#include "platform/live_config.h"
#include "platform/presence.h"
#include "ui/emoji.h"
#include "ui/hud.h"
#include "ui/textfield.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs arbitrary bytes through the presence link, the live configuration, the inventory reply and
// the emoji shortcode code, and aborts when a result breaks its bounds, so a fuzzer sees a crash.
// Readers that take plain C text get a terminated std::string copy, which ends for them at the
// first zero byte.
void fuzz_feed_ipc_frames(const uint8_t *data, size_t size)
{
    // Each input starts on a fresh link, with nothing left waiting from the last.
    presence_shutdown();
    presence_init("123456");
    // In two pieces, as a stream may split them.
    size_t half = size / 2;
    int used = presence_feed(data, half);
    if (used < 0) return;
    // The unread tail of the first piece goes in again before the second: of 10 bytes with 3 used,
    // this passes on 7.
    std::string rest((const char *)data + used, size - (size_t)used);
    presence_feed((const uint8_t *)rest.data(), rest.size());
    presence_take_join();
}

void fuzz_feed_live_config(const uint8_t *data, size_t size)
{
    LiveConfig cfg;
    live_config_parse((const char *)data, size, &cfg);
    std::string text((const char *)data, size);
    live_config_read(text.c_str(), &cfg);
    if (cfg.has_tickrate && (cfg.tickrate < 1 || cfg.tickrate > 240)) std::abort();
}

void fuzz_feed_inventory(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    InventoryItem items[8];
    int count = 0;
    api_avatar_inventory_read(text.c_str(), items, 8, &count);
    for (int i = 0; i < count; i++)
        if (!std::memchr(items[i].name, 0, sizeof items[i].name) || !std::memchr(items[i].image_path, 0, sizeof items[i].image_path))
            std::abort();
}

// ---- shortcodes ------------------------------------------------------------------------------

static void check_field(const char *buf, int len, int capacity)
{
    // len must stay below capacity, because the terminator needs the last byte.
    if (len < 0 || len >= capacity || buf[len] != '\0' || (len > 0 && !utf8_valid(buf, len))) abort();
}

void fuzz_feed_shortcodes(const uint8_t *data, size_t size)
{
    if (size < 1) return;
    const int capacity = HUD_INPUT_BYTES;
    char buf[HUD_INPUT_BYTES];
    // The first byte holds the operations, so 50 bytes of input give at most 49 of text.
    int len = (int)std::min(size - 1, (size_t)capacity - 1);
    std::memcpy(buf, data + 1, (size_t)len);
    buf[len] = '\0';
    // A zero byte inside the text ends it early, and len has to agree with that.
    len = (int)std::strlen(buf);
    if (len > 0 && !utf8_valid(buf, len)) return;   // the input line only ever holds valid text
    uint8_t ops = data[0];
    if (ops & 1) emoji_replace_all(buf, &len, capacity);
    check_field(buf, len, capacity);
    if (ops & 2) emoji_replace_at_end(buf, &len, capacity);
    check_field(buf, len, capacity);
    const EmojiEntry *list[8];
    int colon = 0, plen = 0;
    if (emoji_prefix_at_end(buf, len, &colon, &plen)) {
        int n = emoji_complete(buf + colon + 1, plen, list, 8);
        if (n < 0 || n > 8) abort();
        // Bits 0 and 1 chose the replacements, the other six choose the entry: ops 0x1C gives 7,
        // and with n = 3 entry 1 is taken.
        if (n > 0) emoji_accept_completion(buf, &len, capacity, list[(ops >> 2) % n]->shortcode);
    }
    check_field(buf, len, capacity);
}
