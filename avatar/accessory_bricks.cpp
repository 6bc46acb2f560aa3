// Accessory models of bricks that show an accessory in place of their shape: a
// 32-entry cache keyed by accessory id with the model, its texture and its
// placement box, the downloads that fill it, and the model boxes that give
// accessory and tool bricks their collision hulls.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "avatar/avatar.h"
#include "net/web/webapi.h"
#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/retry.h"
#include "render/texture.h"
#include "world/instance.h"

// The accessory models by entry, and the last download generation handed out.
// 
// Downloads are tagged with the accessory kinds, slot the entry and a generation
// the entry stores while the download (or its decode) is out; generations never
// repeat, so a reply for an entry evicted or taken again meanwhile fills nothing.
static struct {
    AccessoryModelCacheEntry entries[ACCESSORY_CACHE_ENTRIES];
    uint32_t issued;               // last generation handed out; kept across resets
} g_accessory_bricks;

static uint32_t acc_generation()
{
    if (++g_accessory_bricks.issued == 0) g_accessory_bricks.issued = 1;
    return g_accessory_bricks.issued;
}

// The entry a reply is for while it still waits for it (the stored generation), or null.
static AccessoryModelCacheEntry *reply_entry(const void *user, RequestKind kind)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != kind || t.generation == 0) return nullptr;
    AccessoryModelCacheEntry *e = accessory_cache_entry((int)t.slot);
    if (!e || e->id == 0) return nullptr;
    return (kind == REQ_ACCESSORY_MODEL ? e->model_request : e->texture_request) == t.generation ? e : nullptr;
}

AccessoryModelCacheEntry *accessory_cache_entry(int i)
{
    return i >= 0 && i < ACCESSORY_CACHE_ENTRIES ? &g_accessory_bricks.entries[i] : nullptr;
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
        if (g_accessory_bricks.entries[i].id == id) return i;
    if (!create) return -1;
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++)
        if (g_accessory_bricks.entries[i].id == 0) {
            g_accessory_bricks.entries[i].id = id;
            return i;
        }
    // Full: the first entry no brick shows any more makes room.
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++) {
        if (brick_shows(g_accessory_bricks.entries[i].id)) continue;
        entry_clear(&g_accessory_bricks.entries[i]);
        g_accessory_bricks.entries[i].id = id;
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

// Bricks that show the entry's accessory collide with its box from the moment
// both the model and its box are there.
static bool entry_placed(const AccessoryModelCacheEntry *e) { return e && e->model.loaded && e->placement_computed; }

void accessory_model_request(int32_t id)
{
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(id, true));
    if (!e) return;
    if (!e->placement_computed)
        if (const AttachmentModel *worn = worn_model(id)) {
            e->placement_computed = model_bounds_box(worn, nullptr, e->placement) ? 1 : 0;
            if (entry_placed(e)) accessory_bricks_rebuild(id);   // the box the model lacked is there now
        }
    // After a failure both wait for the retry rule, however often bricks ask.
    if (!retry_may_try(&e->retry)) return;
    char url[512];
    uint32_t slot = (uint32_t)(e - g_accessory_bricks.entries);
    if (!e->model.loaded && !e->model_request) {
        e->model_request = acc_generation();
        snprintf(url, sizeof url, "%s/uploads/accessories/%u.obj", asset_base_url(), (unsigned)id);
        avatar_fetch(url, accessory_brick_model_loaded, request_tag_make(REQ_ACCESSORY_MODEL, slot, e->model_request));
    }
    if (!e->texture && !e->texture_request) {
        e->texture_request = acc_generation();
        snprintf(url, sizeof url, "%s/uploads/accessories/%u.png", asset_base_url(), (unsigned)id);
        avatar_fetch(url, on_character_texture_loaded, request_tag_make(REQ_ACCESSORY_TEXTURE, slot, e->texture_request));
    }
}

// The model's arrival gives every brick of its id the model's box, once (a box
// taken from a worn model before it served no brick while the model was away).
static void model_ready(AccessoryModelCacheEntry *e)
{
    if (!e->model.loaded) return;
    if (!e->placement_computed) e->placement_computed = model_bounds_box(&e->model, nullptr, e->placement) ? 1 : 0;
    if (entry_placed(e)) accessory_bricks_rebuild(e->id);
}

// The model read on the worker (its levels made for the budget in effect, so a
// texture already there needs no second upload); the entry waits for it until then.
static void model_read(void *user, AttachmentRead *read)
{
    AccessoryModelCacheEntry *e = reply_entry(user, REQ_ACCESSORY_MODEL);
    if (!e) return attachment_read_free(read);
    e->model_request = 0;
    attachment_model_adopt(&e->model, read);
    model_ready(e);
}

void accessory_brick_model_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    AccessoryModelCacheEntry *e = reply_entry(user, REQ_ACCESSORY_MODEL);
    if (!e) return;
    if (!body || !len) {
        e->model_request = 0;
        retry_failed(&e->retry);
        return;
    }
    if (attachment_read_submit(body, len, model_read, user)) return;
    e->model_request = 0;
    attachment_model_load_obj(&e->model, (const char *)body, len);
    model_ready(e);
}

// The decoded image, on the main thread; the entry waits for it until then.
static void brick_texture_decoded(void *user, unsigned char *rgba, int w, int h)
{
    AccessoryModelCacheEntry *e = reply_entry(user, REQ_ACCESSORY_TEXTURE);
    if (!e) return;
    e->texture_request = 0;
    if (!rgba) {
        retry_failed(&e->retry);
        return;
    }
    if (uint32_t tex = avatar_model_texture(&e->model, rgba, w, h)) {
        texture_delete_name(&e->texture);
        e->texture = (int32_t)tex;
    }
}

void on_character_texture_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    AccessoryModelCacheEntry *e = reply_entry(user, REQ_ACCESSORY_TEXTURE);
    if (!e) return;
    if (avatar_png_body(body, len)) {
        if (!avatar_model_texture_decode(body, len, brick_texture_decoded, user)) brick_texture_decoded(user, nullptr, 0, 0);
        return;
    }
    // No image (a failed download or an error page): the service's own site is
    // asked once more, under the same tag.
    char url[512];
    if (!e->retried && asset_accessory_retry_url((uint32_t)e->id, url, sizeof url)) {
        e->retried = 1;
        avatar_fetch(url, on_character_texture_loaded, user);
        return;
    }
    e->texture_request = 0;
    retry_failed(&e->retry);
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

// The model of the cache entry a tag (slot, accessory id) names while the entry
// still holds that accessory.
static AttachmentModel *entry_model_of(void *user)
{
    RequestTag t = request_tag_read(user);
    AccessoryModelCacheEntry *e = t.kind == REQ_ACCESSORY_MODEL ? accessory_cache_entry((int)t.slot) : nullptr;
    return e && e->id > 0 && (uint32_t)e->id == t.generation ? &e->model : nullptr;
}

void accessory_cache_reupload()
{
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++) {
        AccessoryModelCacheEntry *e = &g_accessory_bricks.entries[i];
        if (e->id > 0 && e->model.loaded)
            attachment_model_relod(&e->model, entry_model_of, request_tag_make(REQ_ACCESSORY_MODEL, (uint32_t)i, (uint32_t)e->id));
    }
}

void accessory_cache_reset()
{
    for (AccessoryModelCacheEntry &e : g_accessory_bricks.entries) entry_clear(&e);
}

// A brick that shows an accessory needs a body from the model's box: its own, at
// once when the model is placed; the model's arrival (model_ready) builds every
// brick of the id once. Other bricks of the id keep theirs, so a message naming
// K bricks builds K bodies.
void accessory_brick_shown(int32_t accessory_id, int32_t brick)
{
    bool placed = entry_placed(accessory_cache_entry(avatar_slot_find(accessory_id, false)));
    accessory_model_request(accessory_id);
    // A box that came inside the request has built this brick with the others.
    if (brick >= 0 && placed && entry_placed(accessory_cache_entry(avatar_slot_find(accessory_id, false))))
        brick_physics_rebuild(brick);
}
