// Accessory models of bricks that show an accessory in place of their shape: a
// 32-entry cache keyed by accessory id with the model, its texture and its
// placement box, the downloads that fill it, and the model boxes that give
// accessory and tool bricks their collision hulls.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "avatar/avatar.h"
#include "net/webapi.h"
#include "platform/log.h"
#include "render/texture.h"
#include "world/instance.h"

static struct {
    AccessoryModelCacheEntry entries[ACCESSORY_CACHE_ENTRIES];
} g_acc;

AccessoryModelCacheEntry *accessory_cache_entry(int i)
{
    return i >= 0 && i < ACCESSORY_CACHE_ENTRIES ? &g_acc.entries[i] : nullptr;
}

static bool brick_shows(int32_t id)
{
    const InstanceStore *st = world_ctx()->store;
    for (int32_t i = 0; st && i < st->brick_count; i++)
        if (st->bricks[i].accessory && st->bricks[i].mesh_id == id) return true;
    return false;
}

static void entry_clear(AccessoryModelCacheEntry *e)
{
    attachment_model_free(&e->model);
    texture_delete_name(&e->texture);
    *e = {};
}

int avatar_slot_find(int32_t id, bool create)
{
    if (id == 0) return -1;
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++)
        if (g_acc.entries[i].id == id) return i;
    if (!create) return -1;
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++)
        if (g_acc.entries[i].id == 0) {
            g_acc.entries[i].id = id;
            return i;
        }
    // Full: the first entry no brick shows any more makes room.
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++) {
        if (brick_shows(g_acc.entries[i].id)) continue;
        entry_clear(&g_acc.entries[i]);
        g_acc.entries[i].id = id;
        return i;
    }
    return -1;
}

// A loaded model of that id worn by the local player or a remote player.
static const AttachmentModel *worn_model(int32_t id)
{
    for (int player = 0; player <= AVATAR_REMOTE_MAX; player++) {
        const AttachmentModel *row = nullptr;
        if (player == 0) row = avatar_local_accessories();
        else if (const AvatarRemote *r = avatar_remote(player - 1); r && r->alive) row = r->accessories;
        for (int k = 0; row && k < AVATAR_ACCESSORIES; k++)
            if (avatar_accessory_id(player, k) == id && row[k].loaded) return &row[k];
    }
    return nullptr;
}

void accessory_model_request(int32_t id)
{
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(id, true));
    if (!e) return;
    if (!e->placement_computed)
        if (const AttachmentModel *worn = worn_model(id))
            e->placement_computed = model_bounds_box(worn, nullptr, e->placement) ? 1 : 0;
    char url[512];
    void *user = (void *)(intptr_t)id;
    if (!e->model.loaded && !e->model_requested) {
        e->model_requested = 1;
        snprintf(url, sizeof url, "%s/uploads/accessories/%u.obj", asset_base_url(), (unsigned)id);
        avatar_fetch(url, accessory_brick_model_loaded, user);
    }
    if (!e->texture && !e->texture_requested) {
        e->texture_requested = 1;
        snprintf(url, sizeof url, "%s/uploads/accessories/%u.png", asset_base_url(), (unsigned)id);
        avatar_fetch(url, on_character_texture_loaded, user);
    }
}

void accessory_brick_model_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int32_t id = (int32_t)(intptr_t)user;
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(id, false));
    if (!e) return;
    e->model_requested = 0;
    if (!body || !len) return;
    attachment_model_load_obj(&e->model, (const char *)body, len);
    if (e->texture) attachment_model_upload(&e->model);
    if (!e->model.loaded) return;
    bool placed_before = e->placement_computed;
    if (!placed_before) e->placement_computed = model_bounds_box(&e->model, nullptr, e->placement) ? 1 : 0;
    if (!placed_before) accessory_bricks_rebuild(id);
}

void on_character_texture_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    int32_t id = (int32_t)(intptr_t)user;
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(id, false));
    if (!e) return;
    e->texture_requested = 0;
    if (avatar_png_body(body, len)) {
        bool decoded;
        uint32_t tex = avatar_model_texture(&e->model, body, len, &decoded);
        if (!decoded) return;
        if (tex) {
            texture_delete_name(&e->texture);
            e->texture = (int32_t)tex;
        }
        attachment_model_upload(&e->model);
        return;
    }
    char url[512];
    if (id == 0 || e->retried || !asset_accessory_retry_url((uint32_t)id, url, sizeof url)) return;
    e->texture_requested = 1;
    e->retried = 1;
    avatar_fetch(url, on_character_texture_loaded, user);
}

void accessory_bricks_rebuild(int32_t id)
{
    const AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(id, false));
    const InstanceStore *st = world_ctx()->store;
    if (!e || !e->model.loaded || !st) return;
    for (int32_t i = 0; i < st->brick_count; i++)
        if (st->bricks[i].accessory && st->bricks[i].mesh_id == id) brick_physics_rebuild(i);
}

bool brick_model_corners(int32_t index, double out[8][3])
{
    const Brick *b = brick_get(index);
    if (!b) return false;
    if (b->accessory) {
        const AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(b->mesh_id, false));
        if (!e || !e->model.loaded || !e->placement_computed) return false;
        memcpy(out, e->placement, sizeof e->placement);
        return true;
    }
    if (!b->tool) return false;
    ToolMeshSlot *s = tool_mesh_find(b->name);
    if (!tool_mesh_collider(s)) return false;
    memcpy(out, s->collider_corners, sizeof s->collider_corners);
    return true;
}

void accessory_cache_reset()
{
    for (AccessoryModelCacheEntry &e : g_acc.entries) entry_clear(&e);
}

void accessory_brick_shown(int32_t accessory_id, bool on_brick)
{
    accessory_model_request(accessory_id);
    if (!on_brick) return;
    const AccessoryModelCacheEntry *c = accessory_cache_entry(avatar_slot_find(accessory_id, false));
    if (c && c->placement_computed) accessory_bricks_rebuild(accessory_id);
}
