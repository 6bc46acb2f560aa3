// Brick mesh cache: downloaded OBJ meshes by id, read on the worker (parsed,
// normalised into a unit box, decimated under the triangle budget) and uploaded
// when the result comes back, with their textures. Each download walks
// its attempts (mesh and accessory folders on the asset site, then on the local
// site) and ends on the "deleted" placeholder, served first, then the local file.
#include "world/brick_mesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/picture.h"
#include "world/instance.h"
#include "world/mesh_work.h"
#include "world/world_lookups.h"

static const char LOCAL_DELETED_OBJ[] = "assets/deleted.obj";

// Emptied by world reset; entries are only appended until then.
static struct {
    BrickMeshCacheEntry entries[BRICK_MESH_CACHE_MAX];
    int32_t count;
    uint32_t generation;           // the newest an entry took; kept across resets
} g_brick_mesh;

static void *entry_tag(const BrickMeshCacheEntry *e, RequestKind kind)
{
    return request_tag_make(kind, (uint32_t)(e - g_brick_mesh.entries), e->generation);
}

// The entry a reply is for while it still waits for that download; null for a
// reply from before a reset or for a download it no longer waits for.
static BrickMeshCacheEntry *reply_entry(void *user, RequestKind kind)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != kind || t.slot >= (uint32_t)g_brick_mesh.count) return nullptr;
    BrickMeshCacheEntry *e = &g_brick_mesh.entries[t.slot];
    bool waiting = kind == REQ_BRICK_MESH ? e->in_flight : e->texture_in_flight;
    return e->generation == t.generation && waiting ? e : nullptr;
}

static BrickMeshCacheEntry *entry_find(int32_t mesh_id)
{
    for (int32_t i = 0; i < g_brick_mesh.count; i++)
        if (g_brick_mesh.entries[i].mesh_id == mesh_id) return &g_brick_mesh.entries[i];
    return nullptr;
}

const BrickMeshCacheEntry *brick_mesh_entry(int32_t mesh_id) { return mesh_id > 0 ? entry_find(mesh_id) : nullptr; }

void *brick_mesh_tag(int32_t mesh_id)
{
    const BrickMeshCacheEntry *e = brick_mesh_entry(mesh_id);
    return e ? entry_tag(e, REQ_BRICK_MESH) : nullptr;
}

void *brick_mesh_texture_tag(int32_t mesh_id)
{
    const BrickMeshCacheEntry *e = brick_mesh_entry(mesh_id);
    return e ? entry_tag(e, REQ_MESH_TEXTURE) : nullptr;
}

static void fetch(const char *url, HttpCallback cb, void *user)
{
    if (const WorldCallbacks *c = world_callbacks(); c->fetch) c->fetch(url, cb, user);
}

static const char *site(const char *(*get)()) { return get ? get() : ""; }

// The first address at attempt or later: its attempt, or -1 when none is left.
// The local site is skipped when it is the asset site.
static int mesh_url_at(char *out, int32_t mesh_id, int attempt)
{
    const WorldCallbacks *c = world_callbacks();
    const char *base = site(c->asset_base), *local = site(c->local_site);
    for (; attempt <= 3; attempt++) {
        if (attempt >= 2 && std::strcmp(local, base) == 0) return -1;
        const char *host = attempt < 2 ? base : local;
        const char *folder = attempt % 2 == 0 ? "meshes" : "accessories";
        int n = std::snprintf(out, BRICK_MESH_URL_MAX, "%s/uploads/%s/%d.obj", host, folder, mesh_id);
        if (n > 0 && n < BRICK_MESH_URL_MAX) return attempt;
    }
    return -1;
}

bool brick_mesh_url(char *out, int32_t mesh_id, int attempt)
{
    return attempt >= 0 && mesh_url_at(out, mesh_id, attempt) >= 0;
}

bool mesh_text_not_markup(const char *data, size_t length)
{
    if (!data) return true;
    size_t i = 0;
    if (length >= 3 && (unsigned char)data[0] == 0xEF && (unsigned char)data[1] == 0xBB && (unsigned char)data[2] == 0xBF)
        i = 3;
    for (; i < length; i++) {
        char ch = data[i];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
        return ch != '<';
    }
    return true;
}

bool mesh_normalise(Mesh *m)
{
    if (!m || !m->positions || !m->vertex_count) return false;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint64_t i = 0; i < m->vertex_count * 3; i++) {
        double v = m->positions[i];
        if (!std::isfinite(v)) return false;
        int k = (int)(i % 3);
        lo[k] = std::fmin(lo[k], v);
        hi[k] = std::fmax(hi[k], v);
    }
    double centre[3], scale = 0;
    for (int k = 0; k < 3; k++) {
        centre[k] = 0.5 * (lo[k] + hi[k]);
        scale = std::fmax(scale, hi[k] - lo[k]);
    }
    if (scale < 1e-6) scale = 1;
    for (uint64_t i = 0; i < m->vertex_count * 3; i++)
        m->positions[i] = (float)((m->positions[i] - centre[i % 3]) / scale);
    return true;
}

// Every brick that shows the mesh (accessory and tool bricks show their model instead).
static void apply_to_bricks(BrickMeshCacheEntry *e)
{
    InstanceStore *s = world_ctx()->store;
    for (int32_t i = 0; s && i < s->brick_count; i++) {
        Brick *b = &s->bricks[i];
        if (b->mesh_id != e->mesh_id) continue;
        if (e->loaded) brick_set_mesh_appearance(b->object_id, e->mesh_id, &e->render);
        else if (!b->accessory && !b->tool) brick_apply_appearance(i);
    }
}

// The next address after a failed download, then the placeholders.
static void next_attempt(BrickMeshCacheEntry *e, const char *failed_url)
{
    char url[BRICK_MESH_URL_MAX];
    HttpCallback cb = brick_mesh_loaded;
    int next = e->attempt < 3 ? mesh_url_at(url, e->mesh_id, e->attempt + 1) : -1;
    e->attempt = (uint8_t)(next >= 0 ? next : 3);
    if (next >= 0) {
        e->in_flight = 1;
        fetch(url, cb, entry_tag(e, REQ_BRICK_MESH));
        return;
    }
    if (failed_url && std::strstr(failed_url, "deleted.obj")) {
        if (std::strncmp(failed_url, "http", 4) != 0) {
            e->failed = 1;
            if (retry_failed(&e->retry)) log_error("[Mesh] mesh %d and its placeholder did not load\n", e->mesh_id);
            else log_error("[Mesh] mesh %d and its placeholder did not load; not asked for again\n", e->mesh_id);
            return;
        }
        e->in_flight = 1;
        fetch(LOCAL_DELETED_OBJ, cb, entry_tag(e, REQ_BRICK_MESH));
        return;
    }
    int n = std::snprintf(url, sizeof url, "%s/assets/deleted.obj", site(world_callbacks()->asset_base));
    e->in_flight = 1;
    fetch(n > 0 && n < (int)sizeof url ? url : LOCAL_DELETED_OBJ, cb, entry_tag(e, REQ_BRICK_MESH));
}

// The first address, or the placeholders when it does not fit.
static void mesh_download_start(BrickMeshCacheEntry *e)
{
    char url[BRICK_MESH_URL_MAX];
    e->failed = 0;
    e->in_flight = 1;
    e->attempt = 0;
    if (brick_mesh_url(url, e->mesh_id, 0)) {
        fetch(url, brick_mesh_loaded, entry_tag(e, REQ_BRICK_MESH));
        return;
    }
    e->attempt = 3;
    next_attempt(e, nullptr);
}

GpuMesh *brick_mesh_get(int32_t mesh_id)
{
    if (mesh_id <= 0) return nullptr;
    if (BrickMeshCacheEntry *e = entry_find(mesh_id)) {
        if (e->failed && retry_may_try(&e->retry)) mesh_download_start(e);
        return e->loaded ? &e->render : nullptr;
    }
    if (g_brick_mesh.count >= BRICK_MESH_CACHE_MAX) return nullptr;
    BrickMeshCacheEntry *e = &g_brick_mesh.entries[g_brick_mesh.count++];
    std::memset(e, 0, sizeof *e);
    e->mesh_id = mesh_id;
    e->generation = ++g_brick_mesh.generation;
    e->texture_opaque = 1;
    mesh_download_start(e);
    brick_request_mesh_texture(mesh_id);
    return nullptr;
}

// ---- reading and levels of detail on the worker ----

// A downloaded mesh read on the worker: parsed, normalised into the unit box and
// its level of detail made for the budget noted when it was given. The finish
// takes it only while the entry still waits for that download.
struct MeshReadJob {
    MeshTextJob body;              // first: the text the worker reads
    void *tag;
    char url[BRICK_MESH_URL_MAX];  // the address it came from (the next attempt depends on it)
    MeshLod result;
    uint8_t parsed, finite, made;
};

static void mesh_read_work(void *p)
{
    MeshReadJob *j = (MeshReadJob *)p;
    j->parsed = obj_parse((const char *)j->body.text, j->body.length, &j->result.full) ? 1 : 0;
    std::free(j->body.text);
    j->body.text = nullptr;
    if (j->parsed) j->finite = mesh_normalise(&j->result.full) ? 1 : 0;
    if (j->finite) j->made = mesh_lod_make(&j->result, j->result.budget) ? 1 : 0;
}

static void mesh_read_discard(void *p)
{
    MeshReadJob *j = (MeshReadJob *)p;
    std::free(j->body.text);
    mesh_lod_free(&j->result);
    std::free(j);
}

static void lod_start(BrickMeshCacheEntry *e);

// The entry's mesh becomes full with lod drawn (keep, when given, made beside the
// frame); false when the upload failed (nothing changed).
static bool entry_upload(BrickMeshCacheEntry *e, const Mesh *full, const Mesh *lod, GpuMesh *keep)
{
    GpuMesh fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (!world_gpu()->mesh_upload_prepared(full, lod, keep, &fresh)) return false;
    // Bricks point at the record: it is swapped in place, the old buffers freed.
    world_gpu()->mesh_free(&e->render);
    e->render = fresh;
    return true;
}

static void mesh_read_finish(void *p)
{
    MeshReadJob *j = (MeshReadJob *)p;
    BrickMeshCacheEntry *e = reply_entry(j->tag, REQ_BRICK_MESH);
    if (!e) return mesh_read_discard(j);   // a reply from before a reset
    e->in_flight = 0;
    if (j->parsed && !j->finite) log_error("[Mesh] mesh %d has coordinates that are not finite\n", e->mesh_id);
    if (j->made && world_gpu_ready() && entry_upload(e, &j->result.full, &j->result.lod, &j->result.keep)) {
        mesh_free(&e->cpu);
        e->cpu = j->result.full;
        j->result.full = {};
        e->loaded = 1;
        e->failed = 0;
        retry_succeeded(&e->retry);
        brick_request_mesh_texture(e->mesh_id);
        apply_to_bricks(e);
        // A budget changed while it was read: the level of detail is made again.
        if (j->result.budget != world_gpu()->mesh_budget()) lod_start(e);
        return mesh_read_discard(j);
    }
    char url[BRICK_MESH_URL_MAX];
    std::memcpy(url, j->url, sizeof url);
    mesh_read_discard(j);
    next_attempt(e, url);
}

void brick_mesh_loaded(const char *url, const unsigned char *data, size_t length, void *user)
{
    BrickMeshCacheEntry *e = reply_entry(user, REQ_BRICK_MESH);
    if (!e) return;
    if (!data || length <= 1 || !mesh_text_not_markup((const char *)data, length)) {
        e->in_flight = 0;
        return next_attempt(e, url);
    }
    // The entry stays in flight until the worker's result is taken.
    MeshReadJob *j = (MeshReadJob *)std::calloc(1, sizeof *j);
    if (j) {
        j->tag = user;
        std::snprintf(j->url, sizeof j->url, "%s", url ? url : "");
        j->result.budget = world_gpu()->mesh_budget();
    }
    if (j && mesh_text_submit(&j->body, data, length, mesh_read_work, mesh_read_finish, mesh_read_discard)) return;
    std::free(j);
    log_error("[Mesh] no memory to read mesh %d\n", e->mesh_id);
    e->in_flight = 0;
    next_attempt(e, url);
}

// The entry whose level of detail a result is for, while it still waits for it.
static BrickMeshCacheEntry *lod_entry(void *user)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != REQ_BRICK_MESH || t.slot >= (uint32_t)g_brick_mesh.count) return nullptr;
    BrickMeshCacheEntry *e = &g_brick_mesh.entries[t.slot];
    return e->generation == t.generation && e->lod_busy ? e : nullptr;
}

// A mesh that cannot be uploaded any more: bricks drop back to their own shape
// rather than draw an empty mesh.
static void entry_unload(BrickMeshCacheEntry *e)
{
    e->loaded = 0;
    InstanceStore *s = world_ctx()->store;
    for (int32_t j = 0; s && j < s->brick_count; j++) {
        SceneEntity *ent = entity_get(world_ctx()->pool, s->bricks[j].entity);
        if (ent && ent->mesh == &e->render) ent->mesh = primitive_mesh_get(s->bricks[j].shape);
    }
    world_gpu()->mesh_free(&e->render);
}

static void lod_ready(void *user, MeshLod *result, bool made)
{
    BrickMeshCacheEntry *e = lod_entry(user);
    if (!e) return mesh_lod_free(result);   // the world was reset meanwhile
    e->lod_busy = 0;
    e->cpu = result->full;
    result->full = {};
    if (result->budget != world_gpu()->mesh_budget()) {
        mesh_lod_free(result);
        return lod_start(e);   // the budget changed again: the old level stays drawn until the new one is made
    }
    if (!made || !entry_upload(e, &e->cpu, &result->lod, &result->keep)) entry_unload(e);
    mesh_lod_free(result);
}

// The level of detail for the budget in effect, made on the worker; the one
// drawn now stays until it is ready.
static void lod_start(BrickMeshCacheEntry *e)
{
    if (e->lod_busy || !e->loaded || !e->cpu.vertex_count) return;
    int32_t budget = world_gpu()->mesh_budget();
    if (mesh_lod_submit(&e->cpu, budget, lod_ready, entry_tag(e, REQ_BRICK_MESH))) {
        e->lod_busy = 1;
        return;
    }
    // The worker's queue is full: made here.
    Mesh lod;
    if (!mesh_lod_build(&e->cpu, budget, &lod) || !entry_upload(e, &e->cpu, &lod, nullptr)) entry_unload(e);
    mesh_free(&lod);
}

// ---- mesh textures ----

// Whether a brick, a script part or an appearance waiting for its brick wants
// the mesh's texture.
static bool texture_wanted(int32_t mesh_id)
{
    InstanceStore *s = world_ctx()->store;
    for (int32_t i = 0; s && i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        if (b.mesh_id == mesh_id && b.textured && !b.accessory && !b.tool) return true;
    }
    for (int32_t i = 0; s && i < SCRIPT_PART_MAX; i++)
        if (s->parts[i].used && s->parts[i].mesh_id == mesh_id && s->parts[i].texture_ids[0] <= 0) return true;
    return pending_appearance_wants_texture(mesh_id);
}

static void texture_request(BrickMeshCacheEntry *e, int attempt)
{
    const WorldCallbacks *c = world_callbacks();
    if (e->texture_ready || !c->request_mesh_texture) return;
    if (attempt == 0 && (e->texture_failed || e->texture_in_flight)) return;
    e->texture_in_flight = 1;
    e->texture_attempt = (uint8_t)attempt;
    c->request_mesh_texture(e->mesh_id, attempt);
}

// Every address failed or the picture was no texture: asked for again no sooner than the rule allows.
static void texture_give_up(BrickMeshCacheEntry *e)
{
    e->texture_failed = 1;
    if (retry_failed(&e->texture_retry)) log_error("[Mesh] texture of mesh %d did not load\n", e->mesh_id);
    else log_error("[Mesh] texture of mesh %d did not load; not asked for again\n", e->mesh_id);
}

void brick_request_mesh_texture(int32_t mesh_id)
{
    BrickMeshCacheEntry *e = mesh_id > 0 ? entry_find(mesh_id) : nullptr;
    if (!e || e->texture_ready || e->texture_in_flight) return;
    if (e->texture_failed && !retry_may_try(&e->texture_retry)) return;
    if (!texture_wanted(mesh_id)) return;
    e->texture_failed = 0;
    texture_request(e, 0);
}

// Downloaded textures are decoded on the worker; the entry is looked up again when
// the pixels come back, and stays in flight until then.
static void mesh_texture_decoded(void *user, unsigned char *px, int w, int h)
{
    BrickMeshCacheEntry *e = reply_entry(user, REQ_MESH_TEXTURE);
    if (!e) return;
    e->texture_in_flight = 0;
    uint32_t tex = 0;
    if (px) {
        e->texture_opaque = image_is_opaque(px, w, h) ? 1 : 0;
        tex = world_gpu()->texture_atlas(px, w, h, 4);
        if (!tex) tex = world_gpu()->texture_from_pixels(px, w, h, 4);
    }
    if (!tex) return texture_give_up(e);
    retry_succeeded(&e->texture_retry);
    world_gpu()->texture_trilinear_aniso(tex);
    world_gpu()->texture_repeat(tex);
    if (e->texture != tex) world_gpu()->texture_delete(&e->texture);   // a replaced texture goes once
    e->texture = tex;
    e->texture_ready = 1;
    apply_to_bricks(e);
}

void brick_mesh_texture_loaded(const char *, const unsigned char *data, size_t length, void *user)
{
    BrickMeshCacheEntry *e = reply_entry(user, REQ_MESH_TEXTURE);
    if (!e) return;
    e->texture_in_flight = 0;
    int attempt = e->texture_attempt;
    if (!data || length < 8 || data[0] != 0x89 || data[1] != 'P') {
        if (attempt < 3) texture_request(e, attempt + 1);
        else texture_give_up(e);
        return;
    }
    const PictureLimits limits = {WORLD_PICTURE_MAX_SIDE, WORLD_PICTURE_FIT, WORLD_PICTURE_FIT, true};
    e->texture_in_flight = 1;
    if (!picture_decode_async(data, length, &limits, mesh_texture_decoded, user)) mesh_texture_decoded(user, nullptr, 0, 0);
}

// ---- bricks ----

void brick_set_mesh_appearance(int32_t object_id, int32_t mesh_id, GpuMesh *render)
{
    int32_t index = brick_index_of(object_id);
    Brick *b = brick_get(index);
    if (!b || b->accessory || b->tool) return;
    b->mesh_id = mesh_id;
    if (SceneEntity *e = entity_get(world_ctx()->pool, b->entity)) {
        e->mesh = render;
        entity_clear_batch_flags(e);
    }
    brick_apply_appearance(index);
    if (b->collision_mode > 1) brick_physics_rebuild(index);
}

void brick_meshes_reupload()
{
    for (int32_t i = 0; i < g_brick_mesh.count; i++) lod_start(&g_brick_mesh.entries[i]);
}

void brick_mesh_cache_clear()
{
    for (int32_t i = 0; i < g_brick_mesh.count; i++) {
        world_gpu()->mesh_free(&g_brick_mesh.entries[i].render);
        mesh_free(&g_brick_mesh.entries[i].cpu);
        world_gpu()->texture_delete(&g_brick_mesh.entries[i].texture);
    }
    uint32_t generation = g_brick_mesh.generation;
    std::memset(&g_brick_mesh, 0, sizeof g_brick_mesh);
    g_brick_mesh.generation = generation;
}

// ---- script parts ----

// A script part's look from its mesh and texture ids: a primitive without a
// mesh, else the mesh with its texture or the part's first texture id.
static void part_refresh_appearance(ScriptPart *p)
{
    SceneEntity *e = world_entity(p->entity);
    if (!e) return;
    if (p->mesh_id == 0) {
        e->mesh = primitive_mesh_get(p->shape);
        return;
    }
    if (GpuMesh *m = brick_mesh_get(p->mesh_id)) {
        e->mesh = m;
        entity_clear_batch_flags(e);
    }
    e->texture = 0;
    e->texture_mode = 0;
    int32_t tex = 0;
    if (p->texture_ids[0] > 0) {
        tex = decal_texture_get(p->texture_ids[0]);
    } else {
        const BrickMeshCacheEntry *m = brick_mesh_entry(p->mesh_id);
        tex = m ? (int32_t)m->texture : 0;
        brick_request_mesh_texture(p->mesh_id);
    }
    if (tex) {
        e->texture = tex;
        e->texture_mode = 5;
        e->colour[0] = e->colour[1] = e->colour[2] = 1.0;
    }
    e->texture2 = p->texture_ids[1] ? decal_texture_get(p->texture_ids[1]) : 0;
    e->texture3 = p->texture_ids[2] ? decal_texture_get(p->texture_ids[2]) : 0;
}

void instance_set_mesh_id(int32_t entity, int32_t id)
{
    if (ScriptPart *p = instance_script_part(entity)) {
        p->mesh_id = id;
        part_refresh_appearance(p);
    }
}

static void set_part_texture(int32_t entity, int slot, int32_t id)
{
    ScriptPart *p = instance_script_part(entity);
    if (!p) return;
    p->texture_ids[slot] = id;
    part_refresh_appearance(p);
}

void instance_set_texture1(int32_t entity, int32_t id) { set_part_texture(entity, 0, id); }
void instance_set_texture2(int32_t entity, int32_t id) { set_part_texture(entity, 1, id); }
void instance_set_texture3(int32_t entity, int32_t id) { set_part_texture(entity, 2, id); }
