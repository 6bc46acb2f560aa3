// Brick appearance and decals: the server's mesh, texture and model ids onto a
// brick, the decal image cache, decal placements on brick faces, and the
// appearances and decals that arrive before their brick, held until it does.
// A brick that shows an accessory or tool model tells the avatar module
// through the world's callbacks.
#include "world/brick_mesh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/picture.h"
#include "world/instance.h"
#include "world/world_lookups.h"

static const char LOCAL_DELETED_PNG[] = "assets/images/deleted.png";

struct PendingDecal {
    int32_t object_id, decal_id, texture2_id, texture3_id;
    uint8_t mode, face;
    float repeat_u, repeat_v;
};

// Emptied by world reset.
static struct {
    DecalCacheEntry decals[DECAL_CACHE_MAX];
    int32_t decal_count;
    // Entities whose brick shows its appearance again at the next frame's pass.
    uint64_t marked_bits[ENTITY_MAX / 64];
    int32_t marked[ENTITY_MAX];
    int32_t marked_count;
    // Decals (cache slots) whose every address failed and which will be asked for
    // again: the bricks that show them try again when the earliest wait is over.
    int32_t retry_slots[DECAL_CACHE_MAX];
    int32_t retry_count;
    double retry_due;
    DecalPlacement placements[DECAL_PLACEMENT_MAX];
    int32_t placement_count;
    PendingDecal pending[PENDING_DECAL_MAX];
    int32_t pending_count;
    uint32_t generation;           // the newest a decal entry took; kept across resets
} g_brick_appearance;

static SceneEntity *entity_of(const Brick *b) { return b ? entity_get(world_ctx()->pool, b->entity) : nullptr; }

static void fetch(const char *url, HttpCallback cb, void *user)
{
    if (const WorldCallbacks *c = world_callbacks(); c->fetch) c->fetch(url, cb, user);
}

// ---- decal cache ----

static DecalCacheEntry *decal_find(int32_t decal_id)
{
    for (int32_t i = 0; i < g_brick_appearance.decal_count; i++)
        if (g_brick_appearance.decals[i].decal_id == decal_id) return &g_brick_appearance.decals[i];
    return nullptr;
}

const DecalCacheEntry *decal_entry(int32_t decal_id) { return decal_id > 0 ? decal_find(decal_id) : nullptr; }

static void *decal_tag(const DecalCacheEntry *e) { return request_tag_make(REQ_DECAL, (uint32_t)(e - g_brick_appearance.decals), e->generation); }

// The entry a reply is for while it still waits for it (not from before a reset).
static DecalCacheEntry *reply_decal(void *user)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != REQ_DECAL || t.slot >= (uint32_t)g_brick_appearance.decal_count) return nullptr;
    DecalCacheEntry *e = &g_brick_appearance.decals[t.slot];
    return e->generation == t.generation && e->in_flight ? e : nullptr;
}

static bool decal_url(char *out, size_t size, const char *path_format, int32_t id)
{
    const WorldCallbacks *c = world_callbacks();
    const char *base = c->decal_site ? c->decal_site() : "";
    int n = std::snprintf(out, size, path_format, base, id);
    return n > 0 && (size_t)n < size;
}

int32_t decal_texture_get(int32_t decal_id)
{
    if (decal_id <= 0) return 0;
    char url[BRICK_MESH_URL_MAX];
    DecalCacheEntry *e = decal_find(decal_id);
    if (e && !(e->failed && retry_may_try(&e->retry))) return e->loaded ? (int32_t)e->texture : 0;
    if ((!e && g_brick_appearance.decal_count >= DECAL_CACHE_MAX) || !decal_url(url, sizeof url, "%s/uploads/decals/%d.png", decal_id))
        return 0;
    if (!e) {
        e = &g_brick_appearance.decals[g_brick_appearance.decal_count++];
        std::memset(e, 0, sizeof *e);
        e->decal_id = decal_id;
        e->generation = ++g_brick_appearance.generation;
    }
    e->failed = 0;
    e->attempt = 0;
    e->in_flight = 1;
    fetch(url, decal_texture_loaded, decal_tag(e));
    return 0;
}

static float repeat_clamped(float r) { return !(r >= 0.05f) ? 1.0f : r > 64.0f ? 64.0f : r; }

int decal_face_slot(int face)
{
    static const int slots[6] = {0, 1, 2, 3, 5, 4};
    return face >= 0 && face <= 5 ? slots[face] : 0;
}

static int32_t decal_or_zero(int32_t id) { return id >= 1 ? decal_texture_get(id) : 0; }

// The placement's image onto its face slot, when the image is there.
static void face_show_decal(SceneEntity *e, const DecalPlacement *p)
{
    int slot = decal_face_slot(p->face);
    uint8_t mask = (uint8_t)(1u << slot);
    entity_clear_batch_flags(e);
    if (int32_t tex = decal_texture_get(p->decal_id)) {
        const DecalCacheEntry *c = decal_find(p->decal_id);
        e->decal_texture[slot] = tex;
        e->decal_texture2[slot] = e->decal_texture3[slot] = 0;
        e->decal_mode[slot] = p->mode != 0;
        e->decal_repeat_u[slot] = repeat_clamped(p->repeat_u);
        e->decal_repeat_v[slot] = repeat_clamped(p->repeat_v);
        e->decal_faces |= mask;
        if (c && c->loaded && c->opaque) e->decal_opaque_faces |= mask;
        else e->decal_opaque_faces &= (uint8_t)~mask;
    }
    e->decal_texture2[slot] = decal_or_zero(p->texture2_id);
    e->decal_texture3[slot] = decal_or_zero(p->texture3_id);
}

// A decal that will be asked for again joins the retry queue (once).
static void retry_queue_add(const DecalCacheEntry *e)
{
    int32_t slot = (int32_t)(e - g_brick_appearance.decals);
    for (int32_t i = 0; i < g_brick_appearance.retry_count; i++)
        if (g_brick_appearance.retry_slots[i] == slot) slot = -1;
    if (slot >= 0 && g_brick_appearance.retry_count < DECAL_CACHE_MAX)
        g_brick_appearance.retry_slots[g_brick_appearance.retry_count++] = slot;
    if (g_brick_appearance.retry_count == 1 || e->retry.next_at < g_brick_appearance.retry_due)
        g_brick_appearance.retry_due = e->retry.next_at;
}

// The fallbacks: the served placeholder, then (after an empty reply) the local
// file; when those fail too, the decal is asked for again no sooner than the retry rule allows.
static void decal_fallback(DecalCacheEntry *e, bool empty_reply)
{
    char url[BRICK_MESH_URL_MAX];
    if (e->attempt == 0 && decal_url(url, sizeof url, "%s/assets/images/deleted.png", 0)) {
        e->attempt = 1;
        e->in_flight = 1;
        fetch(url, decal_texture_loaded, decal_tag(e));
    } else if (e->attempt <= 1 && empty_reply) {
        e->attempt = 2;
        e->in_flight = 1;
        fetch(LOCAL_DELETED_PNG, decal_texture_loaded, decal_tag(e));
    } else {
        e->failed = 1;
        if (retry_failed(&e->retry)) {
            log_error("[Decal] decal %d and its placeholder did not load\n", e->decal_id);
            retry_queue_add(e);
        } else log_error("[Decal] decal %d and its placeholder did not load; not asked for again\n", e->decal_id);
    }
}

// A decal's picture comes back from the worker here; the entry is looked up again.
static void decal_texture_decoded(void *user, unsigned char *px, int w, int h)
{
    DecalCacheEntry *e = reply_decal(user);
    if (!e) return;
    int32_t id = e->decal_id;
    e->in_flight = 0;
    if (!px) return decal_fallback(e, false);
    e->opaque = image_is_opaque(px, w, h) ? 1 : 0;
    uint32_t tex = world_gpu()->texture_from_pixels(px, w, h, 4);
    size_t row = (size_t)w * 4;
    unsigned char *tmp = (unsigned char *)std::malloc(row);
    for (int y = 0; tmp && y < h / 2; y++) {
        std::memcpy(tmp, px + row * y, row);
        std::memcpy(px + row * y, px + row * (h - 1 - y), row);
        std::memcpy(px + row * (h - 1 - y), tmp, row);
    }
    uint32_t flipped = tex && tmp ? world_gpu()->texture_linear_clamped(px, w, h) : 0;
    std::free(tmp);
    if (!tex) return;   // decoded but no texture: neither loaded nor asked again
    world_gpu()->texture_trilinear_aniso(tex);
    if (e->texture != tex) world_gpu()->texture_delete(&e->texture);
    if (e->flipped != flipped) world_gpu()->texture_delete(&e->flipped);
    e->texture = tex;
    e->flipped = flipped;
    e->width = w;
    e->height = h;
    e->loaded = 1;
    retry_succeeded(&e->retry);

    WorldContext *w_ctx = world_ctx();
    for (int32_t i = 0; i < g_brick_appearance.placement_count; i++) {
        const DecalPlacement *p = &g_brick_appearance.placements[i];
        if (!p->active || (p->decal_id != id && p->texture2_id != id && p->texture3_id != id)) continue;
        if (SceneEntity *ent = entity_of(brick_get(brick_index_of(p->object_id)))) face_show_decal(ent, p);
    }
    InstanceStore *s = w_ctx->store;
    for (int32_t i = 0; s && i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        if (b.accessory || b.tool) continue;
        if (b.texture_ids[0] == id || b.texture_ids[1] == id || b.texture_ids[2] == id) brick_apply_appearance(i);
    }
}

void decal_texture_loaded(const char *, const unsigned char *data, size_t length, void *user)
{
    DecalCacheEntry *e = reply_decal(user);
    if (!e) return;
    e->in_flight = 0;
    if (!data || !length) return decal_fallback(e, true);
    const PictureLimits limits = {WORLD_PICTURE_MAX_SIDE, WORLD_PICTURE_FIT, WORLD_PICTURE_FIT, false};
    e->in_flight = 1;
    if (!picture_decode_async(data, length, &limits, decal_texture_decoded, user)) decal_texture_decoded(user, nullptr, 0, 0);
}

// ---- appearance ----

void brick_apply_appearance(int32_t index)
{
    Brick *b = brick_get(index);
    SceneEntity *e = entity_of(b);
    if (!e) return;
    e->texture_transparent = 0;
    e->texture = 0;
    e->texture_mode = 0;
    if (b->textured && b->texture_ids[0] > 0) {
        if (int32_t tex = decal_texture_get(b->texture_ids[0])) {
            const DecalCacheEntry *c = decal_find(b->texture_ids[0]);
            e->texture = tex;
            e->texture_mode = 5;
            e->texture_transparent = c && c->loaded && c->opaque ? 0 : 1;
        }
    } else if (b->textured) {
        const BrickMeshCacheEntry *m = brick_mesh_entry(b->mesh_id);
        if (m && m->texture) {
            e->texture = (int32_t)m->texture;
            e->texture_mode = 5;
            e->texture_transparent = m->texture_opaque ? 0 : 1;
        }
    }
    if (e->texture) e->colour[0] = e->colour[1] = e->colour[2] = 1.0;
    e->texture2 = decal_or_zero(b->texture_ids[1]);
    e->texture3 = decal_or_zero(b->texture_ids[2]);
}

static bool shows_appearance(const Brick *b) { return b && b->mesh_id != 0 && !b->accessory && !b->tool; }

void brick_appearance_mark(int32_t entity)
{
    if (entity < 0 || entity >= ENTITY_MAX) return;
    uint64_t bit = 1ull << (entity & 63);
    uint64_t &word = g_brick_appearance.marked_bits[entity >> 6];
    if (word & bit) return;
    word |= bit;
    g_brick_appearance.marked[g_brick_appearance.marked_count++] = entity;
}

// The decals whose wait is over leave the queue, and every mesh brick that shows
// one of them applies its appearance, which asks for the decal again.
static void retries_due()
{
    int32_t due[DECAL_CACHE_MAX];
    int32_t due_count = 0, kept = 0;
    double next = 0;
    for (int32_t i = 0; i < g_brick_appearance.retry_count; i++) {
        int32_t slot = g_brick_appearance.retry_slots[i];
        const DecalCacheEntry *e = &g_brick_appearance.decals[slot];
        if (!e->failed || e->in_flight) continue;   // asked for again already
        if (retry_may_try(&e->retry)) {
            due[due_count++] = e->decal_id;
            continue;
        }
        if (retry_gave_up(&e->retry)) continue;
        if (kept == 0 || e->retry.next_at < next) next = e->retry.next_at;
        g_brick_appearance.retry_slots[kept++] = slot;
    }
    g_brick_appearance.retry_count = kept;
    g_brick_appearance.retry_due = next;
    const InstanceStore *s = world_ctx()->store;
    for (int32_t i = 0; due_count && s && i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        if (!shows_appearance(&b)) continue;
        bool shows = false;
        for (int32_t k = 0; k < due_count && !shows; k++)
            shows = b.texture_ids[0] == due[k] || b.texture_ids[1] == due[k] || b.texture_ids[2] == due[k];
        if (shows) brick_apply_appearance(i);
    }
}

// Run every frame of a loaded world. What a brick shows follows its ids: the
// ids and the pictures they name are applied where they change (here and in the
// mesh module); what others write on a brick's entity (its colour, over which a
// texture shows white) is marked, and the marked bricks and those whose failed
// decal may be asked for again are applied here. A frame where nothing changed
// costs nothing.
void bricks_apply_appearance()
{
    if (g_brick_appearance.retry_count && retry_now() >= g_brick_appearance.retry_due) retries_due();
    for (int32_t k = 0; k < g_brick_appearance.marked_count; k++) {
        int32_t entity = g_brick_appearance.marked[k];
        g_brick_appearance.marked_bits[entity >> 6] &= ~(1ull << (entity & 63));
        int32_t index = brick_index_of_entity(entity);
        if (shows_appearance(brick_get(index)) && entity_of(brick_get(index))) brick_apply_appearance(index);
    }
    g_brick_appearance.marked_count = 0;
}

void appearance_assign(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                       int32_t t1, int32_t t2, int32_t t3)
{
    const bool accessory = flags & 0x80, tool = flags & 0x40;
    if (asset_id == 0 && !tool) return;
    const WorldCallbacks *calls = world_callbacks();
    uint8_t mode = flags & 0x3F;
    if (mode > 4) mode = 0;
    int32_t index = brick_index_of(object_id);
    Brick *b = brick_get(index);
    if (b && (accessory || tool) && !b->accessory && !b->tool) world_ctx()->store->model_bricks++;
    if (!b) {
        const int32_t ids[3] = {t1, t2, t3};
        uint8_t held = (uint8_t)(mode | (accessory ? 0x80 : 0) | (tool ? 0x40 : 0));
        pending_appearance_store(object_id, asset_id, held, textured, ids);
        if (accessory) {
            if (calls->accessory_shown) calls->accessory_shown(asset_id, -1);
            return;
        }
        if (tool) return;
        brick_mesh_get(asset_id);
    } else if (accessory) {
        b->accessory = 1;
        b->mesh_id = asset_id;
        b->collision_mode = mode;
        b->textured = 0;
        b->texture_ids[0] = b->texture_ids[1] = b->texture_ids[2] = 0;
        if (SceneEntity *e = entity_of(b)) {
            // Only the accessory model is drawn for the brick.
            e->texture_transparent = 0;
            e->opacity = 0;
            e->texture = e->texture_mode = 0;
            entity_clear_batch_flags(e);
        }
        if (calls->accessory_shown) calls->accessory_shown(asset_id, index);
        return;
    } else if (tool) {
        b->tool = 1;
        b->mesh_id = asset_id;
        b->collision_mode = mode;
        b->textured = 0;
        b->texture_ids[0] = t1;
        b->texture_ids[1] = b->texture_ids[2] = 0;
        if (SceneEntity *e = entity_of(b)) entity_clear_batch_flags(e);
        if (calls->tool_brick) calls->tool_brick(index);
        return;
    } else {
        b->textured = textured != 0;
        b->mesh_id = asset_id;
        b->collision_mode = mode;
        b->texture_ids[0] = t1;
        b->texture_ids[1] = t2;
        b->texture_ids[2] = t3;
        if (GpuMesh *m = brick_mesh_get(asset_id)) {
            brick_set_mesh_appearance(object_id, asset_id, m);
        } else {
            if (SceneEntity *e = entity_of(b)) entity_clear_batch_flags(e);
            if (!b->accessory && !b->tool) brick_apply_appearance(index);
            if (mode == 1) brick_physics_rebuild(index);
        }
    }
    if (textured) {
        brick_request_mesh_texture(asset_id);
        if (t1 > 0) decal_texture_get(t1);
    }
    if (t2) decal_texture_get(t2);
    if (t3) decal_texture_get(t3);
}

// ---- decal placements ----

void decal_place(int32_t object_id, int32_t decal_id, uint8_t mode, uint8_t face, int32_t t2, int32_t t3,
                 float repeat_u, float repeat_v)
{
    Brick *b = brick_get(brick_index_of(object_id));
    if (!b) {
        if (g_brick_appearance.pending_count < PENDING_DECAL_MAX)
            g_brick_appearance.pending[g_brick_appearance.pending_count++] = {object_id, decal_id, t2, t3, mode, face, repeat_u, repeat_v};
        decal_texture_get(decal_id);
        if (t2) decal_texture_get(t2);
        if (t3) decal_texture_get(t3);
        return;
    }
    DecalPlacement *p = nullptr;
    for (int32_t i = 0; i < g_brick_appearance.placement_count && !p; i++)
        if (g_brick_appearance.placements[i].active && g_brick_appearance.placements[i].object_id == object_id && g_brick_appearance.placements[i].face == face)
            p = &g_brick_appearance.placements[i];
    if (!p) {
        if (g_brick_appearance.placement_count >= DECAL_PLACEMENT_MAX) return;
        p = &g_brick_appearance.placements[g_brick_appearance.placement_count++];
    }
    *p = {object_id, decal_id, t2, t3, mode, face, repeat_clamped(repeat_u), repeat_clamped(repeat_v), 1};
    if (SceneEntity *e = entity_of(b)) face_show_decal(e, p);
}

void pending_appearance_apply(int32_t object_id)
{
    for (int32_t i = 0; i < g_brick_appearance.pending_count;) {
        if (g_brick_appearance.pending[i].object_id != object_id) { i++; continue; }
        PendingDecal p = g_brick_appearance.pending[i];
        g_brick_appearance.pending[i] = g_brick_appearance.pending[--g_brick_appearance.pending_count];
        decal_place(p.object_id, p.decal_id, p.mode, p.face, p.texture2_id, p.texture3_id, p.repeat_u, p.repeat_v);
    }
}

// A removed brick's placements leave the table (the last one moved into the hole).
void decal_placements_remove(int32_t object_id)
{
    for (int32_t i = 0; i < g_brick_appearance.placement_count;) {
        if (g_brick_appearance.placements[i].object_id == object_id) g_brick_appearance.placements[i] = g_brick_appearance.placements[--g_brick_appearance.placement_count];
        else i++;
    }
}

const DecalPlacement *decal_placement_find(int32_t object_id, int face)
{
    for (int32_t i = 0; i < g_brick_appearance.placement_count; i++)
        if (g_brick_appearance.placements[i].active && g_brick_appearance.placements[i].object_id == object_id && g_brick_appearance.placements[i].face == face)
            return &g_brick_appearance.placements[i];
    return nullptr;
}

int32_t pending_decal_count() { return g_brick_appearance.pending_count; }

void appearance_clear()
{
    for (int32_t i = 0; i < g_brick_appearance.decal_count; i++) {
        world_gpu()->texture_delete(&g_brick_appearance.decals[i].texture);
        world_gpu()->texture_delete(&g_brick_appearance.decals[i].flipped);
    }
    uint32_t generation = g_brick_appearance.generation;
    std::memset(&g_brick_appearance, 0, sizeof g_brick_appearance);
    g_brick_appearance.generation = generation;
    pending_appearance_clear();
}
