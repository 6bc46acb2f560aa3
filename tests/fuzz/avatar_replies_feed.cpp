// The avatar editor's readers over one outside text: the look stays a
// terminated colour and ids, the inventory count stays within 0..128, every
// item's texts stay terminated, and nothing is fetched (the asset fetch is the
// HTTP client's again when a feed returns).
#include "tests/fuzz/avatar_replies_feed.h"

#include "net/web/webapi.h"
#include "screens/avatar_editor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check_terminated(const char *text, size_t size)
{
    if (!std::memchr(text, 0, size)) std::abort();
}

// An editor opened and past its first step, waiting for its replies.
std::unique_ptr<AvatarEditor> waiting_editor()
{
    asset_set_fetch([](const char *, HttpCallback, void *) {});   // nothing leaves the process
    auto e = std::make_unique<AvatarEditor>();
    *e = {};
    e->open = e->loading = 1;
    e->look_waiting = e->inventory_waiting = 1;
    std::snprintf(e->look.skin, sizeof e->look.skin, "#eaeaea");
    return e;
}

} // namespace

void fuzz_feed_avatar_look(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    auto e = waiting_editor();
    avatar_editor_on_look(e.get(), text.c_str());
    check_terminated(e->look.skin, sizeof e->look.skin);
    check_terminated(e->saved.skin, sizeof e->saved.skin);
    if (e->look.body_package < 0 || e->look_waiting) std::abort();
    asset_set_fetch(nullptr);
}

void fuzz_feed_avatar_inventory(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    auto e = waiting_editor();
    avatar_editor_on_inventory(e.get(), text.c_str());
    if (e->inventory_count < 0 || e->inventory_count > EDITOR_INVENTORY_MAX) std::abort();
    for (int i = 0; i < e->inventory_count; i++) {
        const InventoryItem &it = e->inventory[i];
        check_terminated(it.name, sizeof it.name);
        check_terminated(it.type, sizeof it.type);
        check_terminated(it.image_path, sizeof it.image_path);
        check_terminated(it.mesh_style, sizeof it.mesh_style);
    }
    check_terminated(e->message, sizeof e->message);
    int items[EDITOR_INVENTORY_MAX + 1];
    EditorRect rects[EDITOR_INVENTORY_MAX + 1];
    e->panel = avatar_editor_panel_rect(1280, 720);
    e->preview = avatar_editor_preview_rect(e->panel);
    for (e->tab = 0; e->tab < EDITOR_TABS; e->tab++) {
        int n = avatar_editor_cells(e.get(), items, rects, EDITOR_INVENTORY_MAX + 1);
        for (int i = 0; i < n; i++)
            if (items[i] < -1 || items[i] >= e->inventory_count) std::abort();
    }
    avatar_editor_free_thumbnails(e.get());
    asset_set_fetch(nullptr);
}

void fuzz_feed_avatar_replies(const uint8_t *data, size_t size)
{
    fuzz_feed_avatar_look(data, size);
    fuzz_feed_avatar_inventory(data, size);
}
