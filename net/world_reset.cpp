// World reset and spawn: empties the scene, the instance tables, the build
// state and the per-place state between places (the character exists again
// afterwards), completes a join by placing the character at the spawn, and
// loads an offline place from its place file.
#include "net/world_reset.h"


#include "avatar/avatar.h"
#include "avatar/session_view.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/tools.h"
#include "net/game.h"
#include "net/hud_frame.h"
#include "net/join.h"
#include "net/owned_bodies.h"
#include "net/script_bridge.h"
#include "net/world_messages.h"
#include "net/webapi.h"
#include "render/fx.h"
#include "world/world_lookups.h"
#include "physics/physics.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "world/brick_mesh.h"
#include "world/streaming.h"
#include "world/place_file.h"

#include <cstring>

void world_reset()
{
    GameState *g = &g_game;
    place_load_cancel(g->physics);   // a place load under way builds nothing more
    ragdoll_destroy_all();
    for (int i = 0; i < ENTITY_MAX; i++) {
        SceneEntity *e = &g->pool.slots[i];
        if (e->in_use && e->body) physics_body_destroy(g->physics, e->body);
    }
    physics_joints_clear(g->physics);
    std::memset(&g->pool, 0, sizeof g->pool);
    world_free_stream_buffers();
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
    g->effects.forcefield_timer = 0.0f;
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
    g->effects.forcefield_timer = 2.0f;
    avatar_calibration_init_local();
}

// A place that cannot be loaded offline leaves nothing behind: the world is
// emptied and the player is back in the menus (a play-test window closes).
static void offline_load_failed()
{
    world_reset();
    if (g_game.settings.playtest) platform_request_close();
    else session_return_to_menu();
}

static void place_load_failed(GameState *g);

// The place text is read on a worker and built a little every frame
// (world_place_step); the loading screen shows meanwhile.
void world_xml_loaded(const char *, const unsigned char *body, size_t len, void *)
{
    GameState *g = &g_game;
    if (!body || !len) {
        log_error("World load failed\n");
        g->joining = 0;
        if (!g->mode.in_menus && !session_is_online(&g->session)) offline_load_failed();
        return;
    }
    // the download's own body when it can be had: a place of megabytes is not copied in this frame
    unsigned char *own = http_take_body(body);
    if (!(own ? place_load_take((char *)own, len) : place_load_start((const char *)body, len))) {
        place_load_failed(g);
        return;
    }
    if (!session_is_online(&g->session)) g->joining = 1;   // the loading screen until the place is built
}

// A place that is refused (its caps) or does not parse.
static void place_load_failed(GameState *g)
{
    const char *why = place_load_error();
    if (why[0]) log_error("%s\n", why);
    else log_error("Failed to parse XML\n");
    place_load_cancel(g->physics);
    g->joining = 0;
    if (!session_is_online(&g->session)) offline_load_failed();
}

void world_place_step()
{
    GameState *g = &g_game;
    PlaceLoadState st = place_load_step(&g->pool, g->physics);
    if (st == PLACE_LOAD_FAILED) {
        place_load_failed(g);
        return;
    }
    if (st != PLACE_LOAD_DONE) return;
    place_load_cancel(g->physics);   // back to idle; the extras stay readable
    g->stream.built = 1;
    g->joining = 0;
    world_set_loaded(true);
    CharacterController *c = character_local();
    c->health = 100;
    c->dead = 0;
    g->session.debug_camera_allowed = 1;
    g->session.respawn_allowed = 1;
    const double *at = place_xml_extras()->respawn;
    for (int k = 0; k < 3; k++) c->position[k] = at[k], c->velocity[k] = 0.0;
    c->grounded = 0;
    tools_register_place(place_xml_extras()->tools, place_xml_extras()->tool_count, !session_is_online(&g->session));
    if (c->body) physics_set_position(g->physics, c->body, {at[0], at[1], at[2]});
    avatar_calibration_init_local();
    if (!session_is_online(&g->session) && g->game_initialized) {
        // No service stands behind an offline place: the player wears the shipped
        // bodies (uploaded to the GPU, so only once the client's context is up).
        avatar_load_local_templates();
        avatar_compose_local_body();
    }
}
