// The catalog's and game pass prompt's readers over one outside text: the list
// stays within its 96 entries of positive ids, every text stays terminated and
// cut on a character boundary, and a decoded image keeps the decode caps.
#include "tests/support/catalog_feed.h"

#include "render/texture.h"
#include "screens/catalog.h"
#include "screens/gamepass.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

static void check_text(const char *text, size_t size)
{
    const char *end = (const char *)std::memchr(text, 0, size);
    if (!end) std::abort();
    size_t n = (size_t)(end - text);
    if (n > 0 && ((unsigned char)text[n - 1] & 0xC0) == 0xC0) std::abort();   // a lead byte left without its tail
}

void fuzz_feed_catalog_replies(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    auto s = std::make_unique<CatalogScreen>();
    for (bool append : {false, true, true}) {
        catalog_parse_items(s.get(), text.c_str(), append);
        if (s->item_count < 0 || s->item_count > CATALOG_ITEMS_MAX) std::abort();
    }
    std::snprintf(s->base_url, sizeof s->base_url, "http://127.0.0.1:1");
    for (int i = 0; i < s->item_count; i++) {
        const CatalogItem &it = s->items[i];
        if (it.id <= 0) std::abort();
        check_text(it.name, sizeof it.name);
        check_text(it.type, sizeof it.type);
        check_text(it.creator, sizeof it.creator);
        check_text(it.image_path, sizeof it.image_path);
        check_text(it.mesh_style, sizeof it.mesh_style);
        check_text(it.description, sizeof it.description);
        char label[32], url[512];
        catalog_price_label(it.price, it.price_in_duz, it.resale, it.offsale, it.donate, label, sizeof label);
        check_text(label, sizeof label);
        if (catalog_thumbnail_url(s.get(), it.image_path, url, sizeof url)) check_text(url, sizeof url);
    }
    auto p = std::make_unique<GamepassPrompt>();
    gamepass_read_pass(p.get(), text.c_str());
    check_text(p->name, sizeof p->name);
    check_text(p->description, sizeof p->description);
    check_text(p->emblem_url, sizeof p->emblem_url);
    char url[512];
    if (gamepass_emblem_address(p.get(), url, sizeof url)) check_text(url, sizeof url);
    int w = 0, h = 0;
    unsigned char *rgba = picture_decode_rgba(data, size, &w, &h, false);
    if (rgba && !picture_size_ok(w, h)) std::abort();
    std::free(rgba);
}
