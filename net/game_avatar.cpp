// What the game does with the local avatar: a look saved in the avatar editor
// dresses it and, while connected, goes to the server; a loose brick the
// character walks into is driven, pushed or reported to the server.
#include "net/game.h"

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/owned_bodies.h"
#include "screens/avatar_editor.h"
#include "world/instance.h"

void game_apply_editor_look(const EditorLook *saved)
{
    avatar_apply_editor_look(saved);
    if (session_can_send(&g_game.session, &g_game.connection)) net_send_local_look(&g_game.connection);
}

void avatar_apply_from_editor()
{
    EditorLook saved;
    if (avatar_editor_take_saved_look(&g_avatar_editor, &saved)) game_apply_editor_look(&saved);
}

static bool free_camera_flying(const GameState *g)
{
    unsigned char mode = g->session.freecam_mode;
    return (mode == 1 && !session_view()->freecam.player_controls) || (mode != 0 && mode != 1);
}

void vehicle_input_update(GameState *g)
{
    const WorldHost &h = world_ctx()->host;
    const CharacterController *c = character_local();
    if (!world_simulates_bodies() || h.protocol_level < 2 || !world_is_loaded() || c->dead || free_camera_flying(g)) return;
    float x, z;
    if (!character_move_direction(c, &x, &z)) return;
    int32_t index = character_find_drivable_brick(c);
    const Brick *b = brick_get(index);
    if (!b) return;
    if (brick_is_welded(index)) {
        if (world_online()) net_send_drive_input(game_net(), b->object_id, x, z);
        else brick_drive_local(index, x, z);
    } else if (b->simulated_here) {
        brick_push_from_input(b->object_id, x, z);
    } else {
        net_send_drive_input(game_net(), b->object_id, x, z);
    }
}
