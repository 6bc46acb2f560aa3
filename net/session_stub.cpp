// Stand-in for what the handshake and the network step need of the world
// build, character, camera and CPU-limit screen until those land: the world
// is always built, so a spawn completes the join at once.
#include "net/dispatch.h"
#include "net/session.h"

#include "net/game.h"

bool world_build_finished(GameState *) { return true; }
void world_hold_spawn(GameState *g, float x, float y, float z) { world_set_spawn(g, x, y, z); }

void world_set_spawn(GameState *g, float, float, float)
{
    g->joining = 0;
    g->world_loaded = 1;
    if (g->session.preview) {
        g->session.debug_camera_allowed = 1;
        g->session.freecam_mode = 1;
        camera_freecam_start(g);
    }
}

void character_place_at_spawn(GameState *, float, float, float) {}
void camera_freecam_start(GameState *g) { g->session.freecam_active = 1; }
bool cpu_limit_due(GameState *) { return false; }
bool cpu_limit_shown(const GameState *) { return false; }
void cpu_limit_raise(GameState *) {}
void world_sync_dynamic(GameState *) {}
void welds_rebuild_if_dirty(GameState *) {}
void avatar_reapply_look_colour(GameState *) {}
