// Stand-in for what the handshake and the network step need of the camera,
// the world sync, weld upkeep and avatar until those are wired here.
#include "net/dispatch.h"
#include "net/session.h"

#include "net/game.h"

void camera_freecam_start(GameState *g) { g->session.freecam_active = 1; }
void world_sync_dynamic(GameState *) {}
void welds_rebuild_if_dirty(GameState *) {}
void avatar_reapply_look_colour(GameState *) {}
