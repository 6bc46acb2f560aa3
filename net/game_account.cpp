// The in-game menu's actions and the screenshot-upload identity: what the
// signed-in player's session does to the character, the connection, the world
// and the overlays.
#include "net/game_account.h"

#include "avatar/character.h"
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/join.h"
#include "net/web/webapi.h"
#include "net/world_reset.h"
#include "platform/platform.h"
#include "screens/menu.h"
#include "ui/hud.h"
#include "ui/routing.h"

#include <cstring>

// ---- the screenshot-upload identity ----

bool session_upload_info(UploadSessionInfo *out)
{
    std::memset(out, 0, sizeof *out);
    const GameSession &s = g_game.session;
    const char *token = account_token();
    // Only an online place has an id the service knows; offline places count down from -1.
    if (!g_game.settings.cloud_save_screenshots || g_game.mode.in_menus || !world_is_loaded() || !session_is_online(&s) ||
        s.place_id == 0 || s.place_id > 0x7fffffffu || account_user_id() == 0 || !token[0])
        return false;
    out->ok = 1;
    out->user_id = account_user_id();
    out->game_id = (int32_t)s.place_id;
    out->token = token;
    out->base_url = api_base_url();   // "": the screenshot module takes the site setting
    return true;
}

// ---- the in-game menu ----

static void reset_character()
{
    GameSession &s = g_game.session;
    if (!s.respawn_allowed) {
        hud_notify_at_once(MENU_MSG_RESPAWN_DISABLED, 2.0f);
        return;
    }
    if (session_can_send(&s, &g_game.connection)) {
        uint8_t payload[15];
        payload[0] = 14;
        std::memcpy(payload + 1, "ResetCharacter", 14);
        net_send(&g_game.connection, 0x82, payload, sizeof payload);
        return;
    }
    CharacterController *c = character_local();
    c->position[0] = 0.0;
    c->position[1] = 5.0;
    c->position[2] = 0.0;
    c->velocity[0] = c->velocity[1] = c->velocity[2] = 0.0;
    c->grounded = 0;
}

static void leave_game()
{
    session_leave_server();
    world_reset();
    if (g_game.settings.playtest) platform_request_close();
    else session_return_to_menu();
}

void menu_action(int code)
{
    switch (code) {
    case MENU_RESET: reset_character(); break;
    case MENU_LEAVE: leave_game(); break;
    case MENU_AVATAR_EDITOR:
        overlay_open_avatar_editor();
        settings_menu_close(&g_game.settings);
        break;
    case MENU_CATALOG:
        overlay_open_catalog();
        settings_menu_close(&g_game.settings);
        break;
    default: break;
    }
}
