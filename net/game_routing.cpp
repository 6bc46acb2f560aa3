// The overlay routing table's entries that reach above the UI: each screen's
// own install, and the local avatar's look.
#include "net/game_routing.h"

#include "avatar/avatar.h"
#include "net/game.h"
#include "net/game_account.h"
#include "net/hud_frame.h"
#include "net/protocol/players.h"
#include "screens/avatar_editor.h"
#include "screens/catalog.h"
#include "screens/friends.h"
#include "screens/gamepass.h"
#include "screens/menu.h"
#include "ui/routing.h"

#include <cstring>

static_assert(OVERLAY_ACCESSORIES == AVATAR_ACCESSORIES, "a look's accessory ids");

static void local_look(OverlayLook *out, int32_t accessories[OVERLAY_ACCESSORIES])
{
    const LocalLook *l = avatar_local_look();
    for (int i = 0; i < OVERLAY_ACCESSORIES; i++) accessories[i] = l->accessories[i];
    out->skin = l->colour;
    out->shirt = l->shirt, out->pants = l->pants, out->head = l->head;
    out->accessories = accessories;
    out->package = out->body_package = l->package;
}

// The user id of the remote player in use with that name (0 for a guest); false when none has it.
static bool remote_player_user_id(const char *name, int32_t *user_id)
{
    for (int i = 0; name && i < PLAYER_SLOTS; i++) {
        const PlayerRecord *p = player_get(i);
        if (!p || !p->in_use || std::strncmp(p->name, name, sizeof p->name) != 0) continue;
        *user_id = p->user_id;
        return true;
    }
    return false;
}

// The friends panel's own hit test, which the game's answers only while the panel is drawn.
static struct {
    bool (*panel_covers)(float x, float y);
} g_game_routing;

static bool friends_covers_drawn(float x, float y) { return game_friends_shown() && g_game_routing.panel_covers(x, y); }

void game_routing_install(RoutingTargets *t)
{
    gamepass_install_routes(t), catalog_install_routes(t), avatar_editor_install_routes(t);
    t->apply_from_editor = avatar_apply_from_editor;
    friends_install_routes(t), menu_install_routes(t, &g_game.settings);
    g_game_routing.panel_covers = t->friends_covers, t->friends_covers = friends_covers_drawn;
    t->menu_action = menu_action;
    t->local_look = local_look;
    t->remote_player_user_id = remote_player_user_id;
}
