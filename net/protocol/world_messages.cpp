// World and effect messages of the server: the weld list, explosions, marker
// points, the tool list, teleports, the time of day, ray markers, the connector
// table, LocalScripts (started at once or queued until their brick exists),
// health, brick appearance, decals and shared storage. Numbers that are not
// finite never reach physics, the character or the renderer: the entry or the
// message carrying them is ignored.
#include "net/protocol/world_messages.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/tools.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/connection.h"
#include "net/protocol/session.h"
#include "net/protocol/wire.h"
#include "render/sky.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "render/fx.h"
#include "script/script.h"
#include "ui/hotbar.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "world/shared_storage.h"
#include "world/world_build.h"
#include "world/world_lookups.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The ray-marker slots and the LocalScripts waiting for their part.
static struct {
    RayMarker rays[RAY_MARKERS];
    QueuedLocalScript queue[LOCAL_SCRIPT_QUEUE_MAX];
    int queue_count;
} g_world_messages;

const RayMarker *ray_markers() { return g_world_messages.rays; }
int local_script_queue_count() { return g_world_messages.queue_count; }
const QueuedLocalScript *local_script_queue_entry(int i)
{
    return i >= 0 && i < g_world_messages.queue_count ? &g_world_messages.queue[i] : nullptr;
}

void world_messages_reset()
{
    for (int i = 0; i < g_world_messages.queue_count; i++) free(g_world_messages.queue[i].source);
    std::memset(&g_world_messages, 0, sizeof g_world_messages);
}

static bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

static void read3(NetReader *r, float out[3])
{
    for (int k = 0; k < 3; k++) out[k] = net_read_f32(r);
}

// ---- welds 0x05 -------------------------------------------------------------------------

// Weld pairs 0x05: [0] u32 pair count, then pairs of u16 brick ids {a, b}. While the
// world build runs, the payload waits for the build's link phase.
void net_on_weld_pairs(NetContext *net, const uint8_t *p, uint32_t n)
{
    WorldContext *w = world_ctx();
    const WorldStreamState *s = w->stream;
    if (s && (s->building || s->bodies_phase || s->link_phase_active)) {
        world_stream_keep_links(p, n);
        return;
    }
    if (!net_read_part_links(p, n)) return;
    // Every brick whose weld group holds an anchored brick is welded to it.
    WorldLinkSet *set = world_link_set();
    InstanceStore *st = w->store;
    for (int32_t i = 0; i < set->member_count && i < st->brick_count; i++)
        if (!set->anchored[i] && set->root_anchored[world_link_find(set, i)]) st->bricks[i].welded_to_anchored = 1;
    weld_groups_mark_dirty();
    assemblies_request_check();
}

// ---- effects ----------------------------------------------------------------------------

// Explosion 0x06: [0] f32 x, y, z, radius; from 29 bytes on [16] f32 velocity change
// x, y, z of the local character, which is held, as the push it gives, by the bodies'
// speed clamp.
void net_on_explosion(NetContext *net, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    float at[3], radius;
    read3(&r, at);
    radius = net_read_f32(&r);
    if (!finite3(at) || !std::isfinite(radius)) return;
    spawn_explosion(at[0], at[1], at[2], radius);
    PhysicsWorld *world = world_ctx()->physics;
    if (world) physics_joints_break_in_radius(world, radius, {at[0], at[1], at[2]});
    if (net->session->protocol_level >= 2) connectors_check();
    if (n < 29) return;
    double dv[3];
    for (int k = 0; k < 3; k++) dv[k] = net_get_speed(p + 16 + 4 * k, NAN);
    CharacterController *c = character_local();
    if (!std::isfinite(dv[0] + dv[1] + dv[2]) || c->dead) return;
    for (int k = 0; k < 3; k++) c->velocity[k] = physics_clamp_speed(c->velocity[k] + dv[k]);
    c->grounded = 0;
}

// Marker points 0x08: [0] u8 count, then count positions of f32 x, y, z.
void net_on_marker_points(NetContext *, const uint8_t *p, uint32_t n)
{
    WorldMarker *m = world_markers();
    for (int i = 0; i < WORLD_MARKERS; i++) m[i] = {};
    NetReader r = net_reader(p, n);
    uint32_t count = net_read_count(&r, net_read_u8(&r), 12, WORLD_MARKERS);
    int slot = 0;
    for (uint32_t i = 0; i < count; i++) {
        float v[3];
        read3(&r, v);
        if (!finite3(v)) continue;
        m[slot].active = 1;
        for (int k = 0; k < 3; k++) m[slot].position[k] = v[k];
        slot++;
    }
}

// Ray markers 0x0F: [0] u8 count, then count records of 25 bytes {f32 origin x, y, z;
// f32 direction x, y, z; u8 flag}.
void net_on_ray_markers(NetContext *, const uint8_t *p, uint32_t n)
{
    std::memset(g_world_messages.rays, 0, sizeof g_world_messages.rays);
    NetReader r = net_reader(p, n);
    uint32_t count = net_read_count(&r, net_read_u8(&r), 25, RAY_MARKERS);
    int slot = 0;
    for (uint32_t i = 0; i < count; i++) {
        RayMarker m = {};
        read3(&r, m.origin);
        read3(&r, m.direction);
        m.flag = net_read_u8(&r);
        if (!finite3(m.origin) || !finite3(m.direction)) continue;
        m.active = 1;
        g_world_messages.rays[slot++] = m;
    }
}

// A marker is drawn 12 studs along its unit direction, blue with its flag, else red
// (colours above 1 so the line glows); a zero direction gives no line.
bool ray_marker_line(const RayMarker *m, double a[3], double b[3], double colour[3])
{
    if (!m || !m->active) return false;
    double d[3] = {m->direction[0], m->direction[1], m->direction[2]};
    double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 1e-6)) return false;
    for (int k = 0; k < 3; k++) a[k] = m->origin[k], b[k] = a[k] + 12.0 * d[k] / len;
    colour[0] = m->flag ? 0.35 : 1.4, colour[1] = m->flag ? 0.7 : 0.18, colour[2] = m->flag ? 1.4 : 0.1;
    return true;
}

void ray_markers_draw(Renderer *r, const float view[16], const float proj[16])
{
    for (const RayMarker &m : g_world_messages.rays) {
        double a[3], b[3], colour[3];
        if (ray_marker_line(&m, a, b, colour)) render_debug_line(r, view, proj, a, b, colour);
    }
}

// Time of day 0x0E: [0] f32 hours; from 8 bytes on [4] f32 sky yaw in degrees.
void net_on_time_of_day(NetContext *net, const uint8_t *p, uint32_t n)
{
    float hours = net_get_f32(p), yaw = n >= 8 ? net_get_f32(p + 4) : SKY_DEFAULT_YAW;
    if (!std::isfinite(hours) || !std::isfinite(yaw)) return;
    sky_set_time(net->sky, hours);
    sky_set_yaw(net->sky, yaw);
}

// ---- the local character ----------------------------------------------------------------

// Teleport 0x0A: [0] f32 x, y, z of the character's centre, held like the spawn's
// (a point that is not finite is ignored).
void net_on_teleport(NetContext *net, const uint8_t *p, uint32_t n)
{
    double v[3];
    for (int k = 0; k < 3; k++) v[k] = net_get_coord(p + 4 * k, NAN);
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) return;
    CharacterController *c = character_local();
    PhysicsWorld *world = world_ctx()->physics;
    for (int k = 0; k < 3; k++) c->position[k] = v[k], c->velocity[k] = 0.0;
    c->grounded = 0;
    ragdoll_destroy(ragdoll_local());
    if (c->body && world) {
        physics_set_position(world, c->body, {v[0], v[1], v[2]});
        physics_set_linear_velocity(world, c->body, {0, 0, 0});
        physics_restore_collision(world, c->body);
    }
    if (SceneEntity *e = entity_get(net->pool, c->entity)) {
        e->position[0] = v[0];
        e->position[1] = v[1] - CHARACTER_HALF_HEIGHT;
        e->position[2] = v[2];
        e->has_matrix = 0;
    }
    OrbitCamera *cam = camera_main();
    cam->target[0] = v[0], cam->target[1] = v[1] + 2.0, cam->target[2] = v[2];
    // The spawn wait starts again here, as after a spawn.
    for (int k = 0; k < 3; k++) net->effects->teleport_position[k] = v[k];
    if (net->spawn_wait_begin) net->spawn_wait_begin();
}

// Health 0x21: [0] i32 health. A revival restarts the spawn force field; a death
// while connected tells the server's scripts once.
void net_on_health(NetContext *net, const uint8_t *p, uint32_t n)
{
    CharacterController *c = character_local();
    int32_t health = net_get_i32(p);
    bool was_dead = c->dead != 0;
    character_set_health(c, health < 0 ? 0u : (uint32_t)health);
    if (was_dead && !c->dead) net->effects->forcefield_time_local = FORCEFIELD_REVIVE_SECONDS;
    if (!was_dead && c->dead && session_can_send(net->session, net->connection)) {
        static const uint8_t died[] = {10, 'P', 'l', 'a', 'y', 'e', 'r', 'D', 'i', 'e', 'd'};
        net_send(net->connection, 0x82, died, sizeof died);
    }
}

// ---- the tool list 0x09 -----------------------------------------------------------------

// Tool list 0x09: [0] u8 count, then count entries {u8 n; n name bytes}; then
// optionally 'T', 'A', 1 and count pairs of i32 {icon id, mesh id}, one per entry.
void net_on_tool_list(NetContext *, const uint8_t *p, uint32_t n)
{
    Toolbar *tb = toolbar();
    static Toolbar old;
    old = *tb;
    char selected_name[32] = "";
    if (old.selected >= 1 && old.selected <= old.count && old.selected <= TOOLBAR_SLOTS)
        std::memcpy(selected_name, old.slots[old.selected - 1].name, sizeof selected_name);
    NetReader r = net_reader(p, n);
    int count = net_read_u8(&r);
    char names[TOOLBAR_SLOTS][32] = {};
    int listed = 0;
    for (int i = 0; i < count; i++) {
        uint8_t len = net_read_u8(&r);
        const uint8_t *text = net_read_span(&r, len);
        if (!text) break;
        if (listed >= TOOLBAR_SLOTS) continue;
        utf8_copy(names[listed], sizeof names[listed], (const char *)text, len);
        listed++;
    }
    std::memset(tb, 0, sizeof *tb);
    for (int i = 0; i < listed; i++) {
        ToolbarSlot &s = tb->slots[i];
        for (int j = 0; j < old.count && j < TOOLBAR_SLOTS; j++)
            if (names[i][0] && std::strcmp(old.slots[j].name, names[i]) == 0) {
                s = old.slots[j];
                break;
            }
        std::memcpy(s.name, names[i], sizeof s.name);
        s.present = 1;
    }
    tb->count = listed;
    const uint8_t *block = r.bad ? nullptr : net_read_span(&r, 3);
    if (block && block[0] == 'T' && block[1] == 'A' && block[2] == 1 && net_remaining(&r) >= 8u * (uint32_t)count) {
        for (int i = 0; i < count; i++) {
            int32_t icon = net_read_i32(&r), mesh = net_read_i32(&r);
            if (i >= listed) continue;
            tb->slots[i].icon_id = icon;
            tb->slots[i].mesh_id = mesh;
            tool_define_if_named(tb->slots[i].name, icon, mesh);
        }
    }
    for (int i = 0; i < listed; i++)
        if (selected_name[0] && std::strcmp(tb->slots[i].name, selected_name) == 0) tb->selected = i + 1;
    for (int i = 0; i < listed; i++) {
        if (!tb->slots[i].name[0]) continue;
        tool_mesh_request(tb->slots[i].name);
        tool_load_icon(i);
    }
}

// ---- connectors 0x1D --------------------------------------------------------------------

// Connectors 0x1D: [0] u16 count (not 0), then count connector records of 58 bytes (the
// layout is the connector table's); a payload that does not hold them all is ignored.
void net_on_connectors(NetContext *net, const uint8_t *p, uint32_t n)
{
    if (session_no_ownership(net)) return;
    world_store_connectors(p, n);   // marks the weld groups for rebuilding
}

// ---- LocalScripts 0x20 ------------------------------------------------------------------

static void queue_push(int32_t target, char *source, int32_t attempts)
{
    if (g_world_messages.queue_count >= LOCAL_SCRIPT_QUEUE_MAX) {
        log_error("LocalScript queue full; script dropped\n");
        free(source);
        return;
    }
    g_world_messages.queue[g_world_messages.queue_count++] = {target, source, attempts};
}

// Starts a script. False only while the engine has no room (all slots taken,
// or its heap full): the caller queues it again. A script refused with room to
// spare does not compile; the engine reported it once, and it is dropped
// (true), never retried. A full heap is tried again only once it has shrunk.
static bool start_script(int32_t part, int32_t instance, const char *source)
{
    ScriptEngine *scripts = world_ctx()->scripts;
    if (!script_engine_has_room(scripts)) return false;
    if (!script_engine_start_local_script(scripts, part, instance, source)) {
        return !script_engine_refused_for_memory(scripts) && script_engine_has_room(scripts);
    }
    if (log_verbose()) log_info("[Net] LocalScript started (part %d, instance %d)\n", part, instance);
    return true;
}

// LocalScript 0x20: [0] i32 instance reference, [4] the source to the end.
void net_on_local_script(NetContext *net, const uint8_t *p, uint32_t n)
{
    int32_t target = net_get_i32(p);
    char *source = (char *)malloc(n - 4 + 1);
    if (!source) return;
    std::memcpy(source, p + 4, n - 4);
    source[n - 4] = 0;
    int32_t entity, container;
    if (world_is_loaded() && net_decode_ref(target, &entity, &container)) {
        int32_t instance = container == CONTAINER_NONE ? -1 : container;
        if (start_script(entity, instance, source)) {
            free(source);
            return;
        }
        // Each script the full heap keeps waiting says so once, as it arrives.
        if (script_engine_refused_for_memory(world_ctx()->scripts))
            log_error("LocalScript refused: not enough memory; it starts once the scripts free some\n");
    }
    queue_push(target, source, 0);
}

// Frame step: the first queued script starts when its brick exists; a missing brick
// puts it back at the end (after 120 put-backs it starts without a parent), and a
// refused start keeps it queued.
void local_script_queue_step()
{
    if (!world_is_loaded() || g_world_messages.queue_count == 0) return;
    QueuedLocalScript q = g_world_messages.queue[0];
    std::memmove(g_world_messages.queue, g_world_messages.queue + 1, sizeof g_world_messages.queue[0] * (size_t)(g_world_messages.queue_count - 1));
    g_world_messages.queue_count--;
    int32_t entity, container;
    if (!net_decode_ref(q.target, &entity, &container)) {
        if (q.attempts < LOCAL_SCRIPT_PUT_BACKS) {
            queue_push(q.target, q.source, q.attempts + 1);
            return;
        }
        entity = -1;
        container = CONTAINER_NONE;
    }
    int32_t instance = container == CONTAINER_NONE ? -1 : container;
    if (start_script(entity, instance, q.source)) free(q.source);
    else queue_push(q.target, q.source, q.attempts);
}

// ---- appearance, decals, shared storage --------------------------------------------------

// Brick appearance 0x25: [0] i32 n; [4] n x {i32 object id; i32 asset id}; then n x u8
// option; n x u8 textured; n x {i32 texture 1; i32 texture 2; i32 texture 3}. Each later
// array applies only when the payload holds all of it; an entry applies while its pair fits.
void net_on_appearance_assignments(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int32_t announced = net_read_i32(&r);
    uint32_t entries = net_read_count(&r, announced, 8, 65535);
    if (r.bad) return;
    uint64_t total = (uint64_t)announced, rest = net_remaining(&r);
    bool options = rest >= total * 8 + total, flags = rest >= total * 10, triples = rest >= total * 22;
    const uint8_t *base = p + 4;
    for (uint32_t i = 0; i < entries; i++) {
        int32_t id = net_get_i32(base + 8 * i), asset = net_get_i32(base + 8 * i + 4);
        uint8_t option = options ? base[total * 8 + i] : 0;
        uint8_t flag = !flags || base[total * 9 + i] != 0;
        int32_t a = 0, b = 0, c = 0;
        if (triples) {
            const uint8_t *t = base + total * 10 + 12 * (uint64_t)i;
            a = net_get_i32(t), b = net_get_i32(t + 4), c = net_get_i32(t + 8);
        }
        appearance_assign(id, asset, option, flag, a, b, c);
    }
}

// Decals 0x26: [0] i32 n (not 0); [4] n x {i32 object id; i32 decal id; u8 mode; u8 face};
// then n x {f32 repeat u; f32 repeat v}; n x {i32 texture 2; i32 texture 3}. Each later
// array applies only when all of it fits.
void net_on_decals(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int32_t announced = net_read_i32(&r);
    uint32_t entries = net_read_count(&r, announced, 10, 65535);
    if (r.bad || announced == 0) return;
    uint64_t total = (uint64_t)announced, rest = net_remaining(&r);
    bool scales = rest >= total * 18, ints = rest >= total * 26;
    const uint8_t *base = p + 4;
    for (uint32_t i = 0; i < entries; i++) {
        const uint8_t *rec = base + 10 * (uint64_t)i;
        int32_t id = net_get_i32(rec), decal = net_get_i32(rec + 4);
        float x = 1, y = 1;
        int32_t a = 0, b = 0;
        if (scales) x = net_get_f32(base + total * 10 + 8 * (uint64_t)i), y = net_get_f32(base + total * 10 + 8 * (uint64_t)i + 4);
        if (ints) a = net_get_i32(base + total * 18 + 8 * (uint64_t)i), b = net_get_i32(base + total * 18 + 8 * (uint64_t)i + 4);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        decal_place(id, decal, rec[8], rec[9], a, b, x, y);   // mode at byte 8, face at byte 9
    }
}

// Shared storage 0x2A: the whole payload is the storage's contents.
void net_on_shared_storage(NetContext *, const uint8_t *p, uint32_t n) { shared_storage_apply_sync(p, n); }
