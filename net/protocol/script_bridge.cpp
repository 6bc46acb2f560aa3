// Script bridge: script messages 0x82 from the server, the built-in laser shots
// and deaths, and the purchase prompts (0x27 and the scripts' own).
#include "net/protocol/script_bridge.h"

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "net/protocol/players.h"
#include "net/protocol/wire.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "physics/physics.h"
#include "render/renderer.h"
#include "screens/catalog.h"
#include "screens/screens.h"
#include "script/script.h"
#include "script/session_queries.h"
#include "ui/hud.h"
#include "ui/routing.h"
#include "world/streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The laser beams the server's "LaserShot" messages draw.
struct {
    LaserBeam beams[LASER_BEAM_SLOTS];
} g_script_bridge;

bool finite_all(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

} // namespace

// ---- script messages ---------------------------------------------------------------------

const LaserBeam *laser_beams() { return g_script_bridge.beams; }

void script_bridge_step(float dt)
{
    session_queries_step();
    for (LaserBeam &b : g_script_bridge.beams) {
        if (!b.active) continue;
        b.remaining -= dt;
        if (b.remaining <= 0.0f) b = LaserBeam{};
    }
}

void laser_beams_draw(Renderer *r, const float view[16], const float proj[16])
{
    for (const LaserBeam &b : g_script_bridge.beams) {
        if (!b.active) continue;
        double f = b.remaining > LASER_BEAM_SECONDS ? 1.0 : 0.45 + 0.55 * std::max(0.0f, b.remaining / LASER_BEAM_SECONDS);
        const double colour[3] = {b.colour[0] * f, b.colour[1] * f, b.colour[2] * f};
        render_debug_line(r, view, proj, b.start, b.end, colour);
    }
}

void script_bridge_reset()
{
    std::memset(g_script_bridge.beams, 0, sizeof g_script_bridge.beams);
    session_queries_reset();
    hud_messages_clear(hud_messages());
}

// The beam goes into the first free slot, else over the one closest to its end.
static void beam_add(const float v[9])
{
    LaserBeam *slot = nullptr;
    for (LaserBeam &b : g_script_bridge.beams)
        if (!b.active) { slot = &b; break; }
    if (!slot) {
        slot = &g_script_bridge.beams[0];
        for (LaserBeam &b : g_script_bridge.beams)
            if (b.remaining < slot->remaining) slot = &b;
    }
    slot->active = 1;
    for (int k = 0; k < 3; k++) slot->start[k] = v[k], slot->end[k] = v[3 + k], slot->colour[k] = v[6 + k];
    slot->remaining = LASER_BEAM_SECONDS;
}

static void laser_hit_player(NetContext *net, int32_t player_id)
{
    if (player_id == net->session->local_player_id && player_id != 0) {
        CharacterController *c = character_local();
        for (int k = 0; k < 3; k++) c->velocity[k] = 0.0, net->effects->teleport_position[k] = c->position[k];
        net->effects->teleport_timer = LASER_HOLD_SECONDS;
        net->effects->forcefield_time_local = LASER_FORCEFIELD_SECONDS;
        if (c->body && world_ctx()->physics) physics_set_linear_velocity(world_ctx()->physics, c->body, {0, 0, 0});
        return;
    }
    int slot = player_find(player_id);
    PlayerRecord *r = player_get(slot);
    if (!r) return;
    r->laser_hit = LASER_HOLD_SECONDS;
    if (AvatarRemote *a = avatar_remote(slot)) a->forcefield_time = LASER_FORCEFIELD_SECONDS;
    if (const SceneEntity *e = entity_get(world_ctx()->pool, r->entity)) {
        double pos[3] = {e->position[0], e->position[1], e->position[2]};
        remote_player_set_pose(slot, r->entity, (float)e->rotation[1], pos);
    }
}

// A brick hit by a laser is handed back, anchored and shown red; its joints go.
static void laser_hit_brick(int32_t object_id)
{
    WorldContext *w = world_ctx();
    int32_t i = brick_index_of(object_id);
    Brick *b = brick_get(i);
    if (!b) return;
    if (!b->anchored) brick_make_dynamic_checked(i, 0);
    bool was_grounded = brick_is_grounded(i);   // asked before the anchoring below makes it so
    brick_set_anchored(i, 1);
    if (SceneEntity *e = entity_get(w->pool, b->entity)) {
        e->colour[0] = 1.0, e->colour[1] = 0.08, e->colour[2] = 0.08;
        e->glow = 1.0f;
        brick_appearance_mark(b->entity);
        if (e->body && w->physics && !was_grounded) physics_make_static(w->physics, e->body);
    }
    InstanceStore *s = w->store;
    if (!s) return;
    bool changed = false;
    if (w->physics) physics_batch_begin(w->physics);
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        Connector &k = s->connectors[c];
        if (!k.active || (k.brick_a != object_id && k.brick_b != object_id)) continue;
        if (k.joint && w->physics) physics_joint_remove(w->physics, k.joint);
        k.joint = 0;
        k.active = 0;
        changed = true;
    }
    if (w->physics) physics_batch_end(w->physics);
    if (changed) {
        weld_groups_mark_dirty();
        assemblies_request_check();
    }
}

// "LaserShot" data: [0] f32 x 9 (start x, y, z; end x, y, z; colour r, g, b);
// [36] u8 hit kind (1 player, 2 brick); [37] i32 hit id.
static void laser_shot(NetContext *net, int32_t sender, const uint8_t *d, uint32_t len)
{
    if (len < LASER_SHOT_BYTES) return;
    float v[9];
    for (int k = 0; k < 9; k++) v[k] = net_get_f32(d + 4 * k);
    if (sender != net->session->local_player_id && finite_all(v, 9)) beam_add(v);
    uint8_t kind = d[36];
    int32_t id = net_get_i32(d + 37);
    if (kind == 1) laser_hit_player(net, id);
    else if (kind == 2) laser_hit_brick(id);
}

static void player_died(int32_t sender)
{
    int slot = player_find(sender);
    PlayerRecord *r = player_get(slot);
    if (!r || r->dead) return;
    r->dead = 1;
    r->anim_state = 6;
    SceneEntity *e = entity_get(world_ctx()->pool, r->entity);
    Ragdoll *rd = ragdoll_remote(slot);
    AvatarRemote *a = avatar_remote(slot);
    if (e && rd && a && !rd->active)
        avatar_ragdoll_start(rd, &a->model, a->accessories, e->rotation[1], e->position, r->velocity);
}

// Script message 0x82, server to client: [0] i32 sender player id (0 the server);
// [4] u8 n; [5] n name bytes (at most 63 read); the data to the end.
void net_on_script_message(NetContext *net, const uint8_t *p, uint32_t n)
{
    int32_t sender = net_get_i32(p);
    uint32_t name_len = p[4];
    if (n < name_len + 5) return;
    char name[SCRIPT_MESSAGE_NAME_MAX + 1];
    uint32_t kept = std::min<uint32_t>(name_len, SCRIPT_MESSAGE_NAME_MAX);
    std::memcpy(name, p + 5, kept);
    name[kept] = 0;
    name[std::strlen(name)] = 0;   // a NUL inside the name ends it
    const uint8_t *data = p + 5 + name_len;
    uint32_t data_len = n - 5 - name_len;
    if (std::strcmp(name, "LaserShot") == 0) laser_shot(net, sender, data, data_len);
    else if (std::strcmp(name, "PlayerDied") == 0 && sender != 0) player_died(sender);
    if (sender == 0) script_fire_message_from_server(world_ctx()->scripts, name, data, data_len);
}

// ---- purchases -------------------------------------------------------------------------

// Purchase prompt 0x27: [0] i32 item or game pass id; [4] optional u8 kind (1 game pass).
void net_on_purchase_prompt(NetContext *, const uint8_t *p, uint32_t n)
{
    int32_t id = net_get_i32(p);
    if (id == 0) return;
    if (n >= 5 && p[4] == 1) overlay_prompt_gamepass(id);
    else if (id > 0) script_prompt_purchase(id);
}

void script_prompt_purchase(int32_t item_id)
{
    if (item_id <= 0) return;
    overlay_open_catalog();
    catalog_open_item(&g_catalog, item_id);
}

void script_prompt_gamepass(int32_t pass_id)
{
    if (pass_id > 0) overlay_prompt_gamepass(pass_id);
}

void script_purchase_finished(int32_t id, bool purchased)
{
    script_fire_purchase_finished(world_ctx()->scripts, id, purchased);
}

