// World reset and spawn: empties the scene, the instance tables, the build
// state and the per-place state between places (the character exists again
// afterwards) and completes a join by placing the character at the spawn.
#include "net/world_reset.h"

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "avatar/tools.h"
#include "net/game.h"
#include "net/hud_frame.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/players.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/world_messages.h"
#include "physics/physics.h"
#include "render/fx.h"
#include "world/brick_mesh.h"
#include "world/place_file.h"
#include "world/streaming.h"
#include "world/world_lookups.h"

#include <cstring>

// The world emptied between places or for a new snapshot.
static void world_clear()
{
    GameState *g = &g_game;
    place_load_cancel(g->physics);   // a place load under way builds nothing more
    ragdoll_destroy_all();
    // The other players go before the pool: their entity indices would be
    // handed to the next world's bricks while the records still held them.
    remote_players_clear();
    // The joints go first and the assemblies are applied once, at the end: no body
    // removal merges again what the others leave of a welded group.
    physics_batch_begin(g->physics);
    physics_joints_clear(g->physics);
    for (int i = 0; i < ENTITY_MAX; i++) {
        SceneEntity *e = &g->pool.slots[i];
        if (e->in_use && e->body) physics_body_destroy(g->physics, e->body);
    }
    physics_batch_end(g->physics);
    std::memset(&g->pool, 0, sizeof g->pool);
    world_free_stream_buffers();
    net_lookups_clear();   // what the old place sent ahead of its bricks: materials, names, parents, weld pairs
    appearance_clear();
    game_hud_world_reset();
    brick_mesh_cache_clear();
    world_streaming_reset();
    instance_store_clear(&g->store);
    owned_bodies_reset();
    game_scripts_restart(g);   // nothing of the old world's scripts survives
    world_messages_reset();
    script_bridge_reset();
    world_set_loaded(false);
    g->session.freecam_mode = 0;
    session_view()->freecam = FreeCamera{};   // flags, follow offset and the avatar's hide amount
    g->effects.forcefield_time_local = 0.0f;
    g->effects.teleport_timer = 0.0f;
    renderer_reset_scene(&g->renderer);
    fx_reset();
    spawn_wait_clear();
    tools_reset();
    CharacterController *c = character_local();
    character_init(c, &g->pool, g->physics);   // a new entity and body
    c->position[0] = c->position[1] = c->position[2] = 1e14;   // parked until the spawn
    for (double &v : world_ctx()->host.character_position) v = 1e14;
    if (SceneEntity *e = entity_get(&g->pool, c->entity)) {
        e->mesh = g->character_mesh.vao ? &g->character_mesh : nullptr;
        e->colour[0] = 0.2, e->colour[1] = 0.6, e->colour[2] = 1.0;
    }
}

// Every world_reset starts or ends a session: the sky goes back to the start-up
// time and yaw, so the next place does not inherit the last server's. A new
// snapshot within a session keeps the sky that server set.
void world_reset()
{
    world_clear();
    sky_set_time(&g_game.sky, SKY_START_HOURS);
    sky_set_yaw(&g_game.sky, SKY_DEFAULT_YAW);
}

void world_reset_for_snapshot()
{
    world_clear();
    avatar_compose_local_body();
    avatar_apply_local_colour();   // the new character entity in the look's colour and picture
}

void world_spawn_wait_begin()
{
    GameState *g = &g_game;
    WorldContext *w = world_ctx();
    spawn_wait_start(character_local()->position);
    if (!session_is_online(&g->session)) {
        spawn_wait_clear();
        return;
    }
    // Streamed bodies: the character waits for the ground under it.
    if (w->store && w->store->brick_count > 0) world_stream_bodies();
    if (session_is_online(&g->session) && g->stream.spawn_received) spawn_wait_physics();
}

void world_set_spawn(double x, double y, double z)
{
    GameState *g = &g_game;
    WorldContext *w = world_ctx();
    CharacterController *c = character_local();
    c->position[0] = x + 0.1, c->position[1] = y, c->position[2] = z + 0.1;
    c->velocity[0] = c->velocity[1] = c->velocity[2] = 0.0;
    if (c->body) physics_set_position(w->physics, c->body, {c->position[0], c->position[1], c->position[2]});
    for (int k = 0; k < 3; k++) w->host.character_position[k] = c->position[k];
    world_streaming_reset();
    world_spawn_wait_begin();
    g->joining = 0;
    world_set_loaded(true);
    avatar_request_clothing();
    g->effects.forcefield_time_local = 2.0f;
    avatar_calibration_init_local();
    // A previewer sees the place from the free camera, not its own avatar.
    if (g->session.preview) {
        g->session.debug_camera_allowed = 1;
        session_view()->freecam.hide = 1.0f;
        if (g->session.freecam_mode != 1) {
            camera_freecam_start();
            g->session.freecam_active = 1;
        }
        g->session.freecam_mode = 1;
    }
}
