// Online world build: the records phase (entities and bricks from the snapshot),
// the bodies phase, and the link phase that marks bricks welded to anchored ones,
// all within a clock budget per frame; then the pending spawn completes the join.
#include "world/world_build.h"

#include "physics/physics.h"
#include "platform/vecmath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "world/world_lookups.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "world/streaming.h"

// The build's own state beside the stream record: when this step began and the
// bodies phase's order.
static struct {
    double step_start;            // world_now() at the step's start: the step's budget counts from here
    // Bricks of the bodies phase in streaming order (nearest the spawn first) once a
    // spawn point is known online; computed when the phase starts or restarts.
    int32_t order[BRICK_MAX];
    int32_t count;
    uint8_t ordered;              // the pass under way walks that order
    uint8_t finish_waited;        // the end of the build already waited a frame for room
} g_world_build;

static uint32_t rd_u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static float rd_f32(const uint8_t *p)
{
    uint32_t u = rd_u32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

bool world_record_decode(const uint8_t *b, size_t available, WorldBrickRecord *r)
{
    if (!b || available < WORLD_RECORD_SIZE) return false;
    r->object_id = rd_u32(b);
    r->shape_byte = b[4];
    r->anchored = b[5];
    for (int k = 0; k < 3; k++) {
        r->position[k] = rd_f32(b + 6 + 4 * k);
        r->size[k] = rd_f32(b + 18 + 4 * k);
        r->colour[k] = rd_f32(b + 30 + 4 * k);
        r->rotation[k] = rd_f32(b + 48 + 4 * k);
    }
    memcpy(r->surface, b + 42, 6);
    r->glow = rd_f32(b + 60);
    r->opacity = rd_f32(b + 64);
    return true;
}

bool world_colour_finite(const float rgb[3])
{
    return std::isfinite(rgb[0]) && std::isfinite(rgb[1]) && std::isfinite(rgb[2]);
}

void world_record_split_shape(uint8_t byte, uint8_t pending, uint8_t *shape, uint8_t *material)
{
    uint8_t m;
    if (byte > 7) {
        *shape = byte & 7;
        m = pending ? pending : (uint8_t)(byte >> 3);
    } else {
        *shape = byte;
        m = pending;
    }
    *material = m > 12 ? 0 : m;
}

// Builds the entity and brick of one record (shared with single brick additions).
// material_override >= 0 replaces the record's material unless a pending one exists.
int32_t world_brick_from_record(const WorldBrickRecord *r, int32_t material_override, bool snapshot)
{
    WorldContext *w = world_ctx();
    if (!w->pool || !w->store) return -1;
    uint8_t pending = net_take_pending_flag((int32_t)r->object_id);
    uint8_t shape, material;
    world_record_split_shape(r->shape_byte, pending, &shape, &material);
    if (material_override >= 0 && !pending) material = material_override > 12 ? 0 : (uint8_t)material_override;
    // a degenerate or non-finite size never makes a brick
    for (int k = 0; k < 3; k++)
        if (!(r->size[k] * 0.5f >= 0.01f) || !std::isfinite(r->size[k])) return -1;
    int32_t e = entity_alloc(w->pool);
    if (e < 0) return -1;
    SceneEntity *se = entity_get(w->pool, e);
    // held by the clamps the brick's body will have, so the two agree
    for (int k = 0; k < 3; k++) {
        se->position[k] = physics_clamp_coord(r->position[k]);
        se->rotation[k] = std::isfinite(r->rotation[k]) ? r->rotation[k] : 0.0;
        se->size[k] = 2.0 * physics_clamp_extent(r->size[k] / 2.0);
    }
    // Checked at the door as the position is: a colour the renderer cannot use
    // leaves the entity's own white, a glow that is no number gives no light, and
    // one beyond any lamp is held to WORLD_GLOW_MAX.
    if (world_colour_finite(r->colour))
        for (int k = 0; k < 3; k++) se->colour[k] = r->colour[k];
    se->glow = std::clamp(f32_from_double(r->glow, 0.0f), 0.0f, WORLD_GLOW_MAX);
    se->opacity = (r->opacity >= 0.0f && r->opacity <= 1.0f) ? r->opacity : 1.0f;
    se->material = material;
    for (int k = 0; k < 6; k++) se->surface[k] = r->surface[k];
    // Its own shape until an appearance held for it (below) gives it a mesh.
    se->mesh = primitive_mesh_get(shape);

    int32_t index = -1;
    int32_t id = (int32_t)r->object_id;
    if (w->store->brick_count < BRICK_MAX) {
        Brick b;
        memset(&b, 0, sizeof b);
        b.object_id = id;
        b.entity = e;
        b.anchored = r->anchored != 0;
        b.shape = shape;
        b.textured = 1;
        for (int k = 0; k < 3; k++) b.size[k] = (float)se->size[k];   // held as the entity is
        b.physical = pending_take_nonphysical(id) ? 0 : 1;
        b.clickable = pending_take_clickable(id) ? 1 : 0;
        b.parent = CONTAINER_ROOT;
        index = brick_append(&b);
        net_apply_pending_hierarchy(id, index);
        int32_t asset, t1, t2, t3;
        uint8_t flags, textured;
        if (net_take_pending_spawn_state(id, &asset, &flags, &textured, &t1, &t2, &t3))
            appearance_assign(id, asset, flags, textured, t1, t2, t3);
        pending_appearance_apply(id);
    }
    se->body = 0;
    // A brick added to a full table is no brick, but what stands there still collides.
    if (index < 0 && !snapshot && !pending_take_nonphysical(id)) entity_shape_body_create(e, shape);
    if (r->anchored) {
        se->is_static = (snapshot && shape <= 3) ? 1 : 0;
        se->batched = 0;
    } else {
        entity_clear_batch_flags(se);
        InstanceStore *s = w->store;
        if (s->loose_count < LOOSE_BRICK_MAX) {
            LooseBrick &l = s->loose[s->loose_count++];
            memset(&l, 0, sizeof l);
            l.object_id = id;
            l.entity = e;
            l.present = 1;
            for (int k = 0; k < 3; k++) l.position[k] = se->position[k];
        }
    }
    return index;
}

// ---- snapshot intake ----

static int32_t chunk_total(const uint8_t *p) { return (int32_t)rd_u32(p); }
static int64_t chunk_records(size_t length) { return (int64_t)((length - 4) / WORLD_RECORD_SIZE); }

bool world_snapshot_starts_new(const uint8_t *payload, size_t length)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s || !payload || length < 4) return false;
    int32_t total = chunk_total(payload);
    int64_t records = chunk_records(length);
    if (s->record_count == 0) return true;
    bool phase_running = s->building || s->bodies_phase || s->link_phase_active;
    if (total != s->record_count) {
        bool own_count = records != 0 && total == records;
        return world_is_loaded() || !s->buffer || (s->built && !phase_running) || !own_count;
    }
    if (s->building) return false;
    bool consumed = !s->buffer || s->records_done >= s->record_count;
    int32_t bricks = world_ctx()->store ? world_ctx()->store->brick_count : 0;
    return consumed && (s->built || bricks == 0 || bricks >= total);
}

// The record count is the announced total (at least the records of the chunk),
// whatever the brick table can take: records past what the world holds are
// skipped by the build, which still waits for all of them, and every later chunk
// announcing the same total carries on this snapshot. A negative total is refused.
void world_snapshot_start(const uint8_t *payload, size_t length)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s || !payload || length < 4 || chunk_total(payload) < 0) return;
    int64_t records = chunk_records(length);
    size_t bytes = 4 + (size_t)records * WORLD_RECORD_SIZE;
    free(s->buffer);
    s->buffer = (uint8_t *)malloc(bytes);
    if (!s->buffer) { s->size = 0; return; }
    memcpy(s->buffer, payload, bytes);
    int32_t total = chunk_total(payload);
    s->read_offset = 4;
    s->size = bytes;
    s->records_done = 0;
    s->record_count = total > records ? total : (int32_t)records;
    s->building = 1;
    s->bodies_phase = 0;
    s->refine_passes = 0;
    s->link_phase_active = 0;
    world_set_loaded(false);
    s->spawn_pending = 0;
    s->spawn_received = 0;
    s->built = 0;
}

// The buffer keeps only the records not yet built: those already consumed make
// room for the new ones, so it holds what arrived ahead of the build, never the
// whole snapshot.
void world_snapshot_append(const uint8_t *payload, size_t length)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s || !payload || length < 4 || chunk_total(payload) < 0) return;
    int32_t total = chunk_total(payload);
    int64_t records = chunk_records(length);
    if (records <= 0) return;   // a chunk without records changes nothing
    if (s->buffer && s->read_offset > 4 && s->read_offset <= s->size) {
        size_t ahead = (size_t)(s->size - s->read_offset);
        memmove(s->buffer + 4, s->buffer + s->read_offset, ahead);
        s->size = 4 + ahead;
        s->read_offset = 4;
    }
    size_t add = (size_t)records * WORLD_RECORD_SIZE;
    size_t base = s->buffer ? (size_t)s->size : 4;
    uint8_t *grown = (uint8_t *)realloc(s->buffer, base + add);
    if (!grown) return;
    if (!s->buffer) { memset(grown, 0, 4); s->read_offset = 4; }
    s->buffer = grown;
    memcpy(s->buffer + base, payload + 4, add);
    s->size = base + add;
    if (total == records && total != s->record_count) {
        int64_t grow = (int64_t)s->record_count + records;
        s->record_count = grow > INT32_MAX ? INT32_MAX : (int32_t)grow;
    }
    // the build resumes with the new records
    s->building = 1;
    s->bodies_phase = 0;
    s->link_phase_active = 0;
}

void world_stream_keep_links(const uint8_t *payload, size_t length)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s || !payload || length == 0) return;
    uint8_t *copy = (uint8_t *)malloc(length);
    if (!copy) return;
    memcpy(copy, payload, length);
    free(s->links_buffer);
    s->links_buffer = copy;
    s->links_size = length;
}

// ---- the build ----

static bool out_of_budget() { return world_now() - g_world_build.step_start >= WORLD_BUILD_BUDGET; }

// The spawn that the end of the build applies brings work of its own into the
// frame (the bodies around the spawn checked, the spawn wait's rays): the build
// ends in a frame that has used at most half its budget, else in the next
// (whatever that one has used).
static bool room_to_finish()
{
    if (g_world_build.finish_waited || world_now() - g_world_build.step_start < WORLD_BUILD_BUDGET / 2) return true;
    g_world_build.finish_waited = 1;
    return false;
}

static bool cpu_limit_due()
{
    const WorldCallbacks *c = world_callbacks();
    return c->cpu_limit_due && c->cpu_limit_due();
}

static void cpu_prompt_raise()
{
    if (const WorldCallbacks *c = world_callbacks(); c->cpu_prompt_raise) c->cpu_prompt_raise();
}

static void budget_exit()
{
    if (cpu_limit_due()) cpu_prompt_raise();
}

void world_build_finish()
{
    WorldStreamState *s = world_ctx()->stream;
    g_world_build.finish_waited = 0;
    if (!s) return;
    s->link_phase_active = 0;
    s->link_phase = 0;
    s->link_index = 0;
    free(s->links_buffer);
    s->links_buffer = nullptr;
    s->links_size = 0;
    s->built = 1;
    if (s->spawn_pending) {
        s->spawn_pending = 0;
        world_set_loaded(true);   // the join is complete
        if (const WorldCallbacks *c = world_callbacks(); c->spawn) c->spawn(s->spawn[0], s->spawn[1], s->spawn[2]);
    }
}

// Returns false when the frame's budget ran out.
static bool records_phase(WorldStreamState *s)
{
    while (s->records_done < s->record_count) {
        if (s->read_offset > s->size || s->size - s->read_offset < WORLD_RECORD_SIZE) return false;
        if (out_of_budget()) { budget_exit(); return false; }
        WorldBrickRecord r;
        world_record_decode(s->buffer + s->read_offset, (size_t)(s->size - s->read_offset), &r);
        world_brick_from_record(&r, -1, true);
        s->read_offset += WORLD_RECORD_SIZE;
        s->records_done++;
    }
    s->building = 0;
    free(s->buffer);
    s->buffer = nullptr;
    s->size = 0;
    s->bodies_phase = 1;
    s->body_index = 0;
    return false;  // the bodies start next frame
}

static bool start_links(WorldStreamState *s)
{
    if (s->links_buffer && s->links_size > 0) {
        if (net_read_part_links(s->links_buffer, (size_t)s->links_size)) {
            s->link_phase_active = 1;
            s->link_phase = 1;
            s->link_index = 0;
            return true;
        }
        free(s->links_buffer);
        s->links_buffer = nullptr;
        s->links_size = 0;
    }
    if (!room_to_finish()) {   // the last link step, with nothing to walk, ends it next frame
        s->link_phase_active = 1;
        s->link_phase = 2;
        s->link_index = 0;
        return false;
    }
    world_build_finish();
    return false;
}

// Without a spawn every physical brick gets its body after the first pass; that
// pass and the broad phase's refinement after it keep to the frame budget too.
static bool final_bodies(WorldStreamState *s)
{
    WorldContext *w = world_ctx();
    InstanceStore *st = w->store;
    if (s->bodies_phase == 2) {
        for (; s->body_index < st->brick_count; s->body_index++) {
            if (out_of_budget()) { budget_exit(); return false; }
            int32_t i = s->body_index;
            if (st->bricks[i].physical) brick_body_create(i);
            else st->bricks[i].has_body = 0;
        }
        physics_apply_pending_assemblies(w->physics);
        s->bodies_phase = 3;
        s->body_index = 0;
        s->refine_passes = st->brick_count / 8;
    }
    // The trees as insertion left them, improved a share a frame.
    while (s->refine_passes > 0) {
        if (out_of_budget()) { budget_exit(); return false; }
        int passes = s->refine_passes < 128 ? s->refine_passes : 128;
        physics_refine_broadphase(w->physics, passes);
        s->refine_passes -= passes;
    }
    return true;
}

static bool bodies_phase(WorldStreamState *s)
{
    WorldContext *w = world_ctx();
    InstanceStore *st = w->store;
    if (s->bodies_phase >= 2) {
        if (!final_bodies(s)) return false;
        s->bodies_phase = 0;
        return start_links(s);
    }
    const bool streamed = s->spawn_received && world_online();
    // A spawn that arrives while a pass walks the table restarts it nearest the
    // spawn first (the bodies made so far are passed over), so that the phase
    // still ends with every body made.
    if (streamed && (s->body_index == 0 || !g_world_build.ordered)) {
        g_world_build.count = world_stream_order(g_world_build.order, BRICK_MAX);
        s->body_index = 0;
    }
    g_world_build.ordered = streamed;
    const int32_t end = streamed ? g_world_build.count : st->brick_count;
    for (; s->body_index < end; s->body_index++) {
        if (out_of_budget()) { budget_exit(); return false; }
        int32_t i = streamed ? g_world_build.order[s->body_index] : s->body_index;
        if (i >= st->brick_count) continue;
        Brick &b = st->bricks[i];
        if (!b.physical) b.has_body = 0;
        else if (brick_is_baseplate_like(i)) brick_body_create(i);
        else if (!s->spawn_received) b.has_body = 0;
        else if (entity_get(w->pool, b.entity)) brick_body_create(i);
    }
    s->body_index = 0;
    if (!s->spawn_received) {
        s->bodies_phase = 2;
        return bodies_phase(s);
    }
    s->bodies_phase = 0;
    if (world_online() && st->brick_count > 0) world_stream_bodies();
    return start_links(s);
}

static bool link_phase(WorldStreamState *s)
{
    InstanceStore *st = world_ctx()->store;
    WorldLinkSet *set = world_link_set();
    if (s->link_phase == 1) {
        for (; s->link_index < set->member_count; s->link_index++) {
            if (out_of_budget()) { budget_exit(); return false; }
            int32_t g = s->link_index;
            if (set->anchored[g]) continue;
            if (set->root_anchored[world_link_find(set, g)] && g < st->brick_count)
                st->bricks[g].welded_to_anchored = 1;
        }
        s->link_phase = 2;
        s->link_index = 0;
    }
    if (out_of_budget()) { budget_exit(); return false; }
    if (!room_to_finish()) return false;
    world_build_finish();
    return false;
}

void world_stream_step()
{
    WorldContext *w = world_ctx();
    WorldStreamState *s = w->stream;
    if (!s || !w->store || !w->pool) return;
    const WorldCallbacks *c = world_callbacks();
    if (c->cpu_prompt_showing && c->cpu_prompt_showing()) return;
    // A machine too loaded to go on joining is asked first; the build waits for the answer.
    if (c->joining && c->joining() && cpu_limit_due()) {
        cpu_prompt_raise();
        return;
    }
    g_world_build.step_start = world_now();
    if (s->building && s->buffer) {
        records_phase(s);
        return;
    }
    if (s->bodies_phase && !bodies_phase(s)) return;
    if (s->link_phase_active) link_phase(s);
}

// A removal moved the last brick into a lower index: brick indices held by the
// build are no longer valid, so the phases that walk indices restart safely.
// A brick leaves the world: its decals, body, entity and loose-list entry go,
// and the build in progress hears that the last brick moved into its place.
void world_remove_brick(int32_t object_id)
{
    int32_t i = brick_index_of(object_id);
    Brick *b = brick_get(i);
    WorldContext *w = world_ctx();
    SceneEntity *e = b ? world_entity(b->entity) : nullptr;
    if (e) {
        e->decal_faces = 0;
        e->decal_opaque_faces = 0;
        memset(e->decal_mode, 0, sizeof e->decal_mode);
        memset(e->decal_texture, 0, sizeof e->decal_texture);
        memset(e->decal_texture2, 0, sizeof e->decal_texture2);
        memset(e->decal_texture3, 0, sizeof e->decal_texture3);
        memset(e->decal_repeat_u, 0, sizeof e->decal_repeat_u);
        memset(e->decal_repeat_v, 0, sizeof e->decal_repeat_v);
    }
    decal_placements_remove(object_id);
    if (!b) return;
    int32_t entity = b->entity;
    bool batched = false;
    if (e) {
        batched = e->batched;
        if (e->body && w->physics) physics_body_destroy(w->physics, e->body);
        e->body = 0;
        entity_free(w->pool, entity);
    }
    b->has_body = 0;
    // The loose-list entry goes with the brick: a later brick on this entity is
    // not simulated here, nor bound to the old body, until the server says so.
    int32_t l = loose_brick_find(entity);
    if (l >= 0) w->store->loose[l] = w->store->loose[--w->store->loose_count];
    int32_t moved = brick_remove_at(i);
    if (moved >= 0) world_build_note_removal(moved, i);
    if (entity >= 0 && world_callbacks()->part_removed) world_callbacks()->part_removed(entity);   // handlers, marks, tweens
    if (batched) static_batch_hook();
}

void world_build_note_removal(int32_t from, int32_t to)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s) return;
    if (s->bodies_phase == 1 && s->spawn_received && world_online()) s->body_index = 0;   // order again
    else if (s->bodies_phase && to < s->body_index) s->body_index = to;
    if (s->link_phase_active && s->links_buffer) {
        if (net_read_part_links(s->links_buffer, (size_t)s->links_size)) {
            s->link_phase = 1;
            s->link_index = 0;
        } else {
            s->link_phase = 2;
        }
    }
}
