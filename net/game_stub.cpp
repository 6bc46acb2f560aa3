// Stand-in for the game session until it lands: initialisation registers the
// shutdown hook, the frame only clears the screen, service calls answer "no".
#include "net/game.h"

#include "net/dispatch.h"

#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstring>

// Static storage, so the record is all zero before start-up writes to it; game_client_init later
// clears it again but carries the start-up fields across.
GameState g_game;
int game_fps_setting;

bool game_client_init()
{
    // Keep what start-up set; clear the rest of the record.
    AppMode mode = g_game.mode;
    unsigned char joining = g_game.joining;
    GameSession session = g_game.session;
    // The arrays are saved with memcpy because C arrays cannot be assigned; the copy has to be
    // taken before the memset below.
    char base_url[sizeof g_game.base_url];
    std::memcpy(base_url, g_game.base_url, sizeof base_url);
    std::memset(&g_game, 0, sizeof g_game);
    g_game.mode = mode;
    g_game.joining = joining;
    g_game.session = session;
    std::memcpy(g_game.base_url, base_url, sizeof base_url);

    input_reset_keys();
    platform_noop();
    settings_init(&g_game.settings, 1.0f);
    settings_load(&g_game.settings);
    // Read after settings_load, so the limit taken is the one in force once the saved settings
    // have been applied.
    game_fps_setting = g_game.settings.fps_limit;
    g_game.game_initialized = 1;
    hook_noop_init();
    stub_module_init();
    platform_set_shutdown_hook(on_shutdown);
    log_info("[Game] initialised (stand-in)\n");
    return true;
}

void game_frame(double)
{
    net_frame_step(&g_game);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void on_shutdown() { g_game.game_initialized = 0; }

// Null counts as empty and an over-long address is cut to fit. Trailing slashes are then stripped,
// so "host//" becomes "host" and a string of slashes alone becomes empty. url must not point into
// g_game.base_url, since snprintf may not read the buffer it writes.
void api_set_base_url(const char *url)
{
    std::snprintf(g_game.base_url, sizeof g_game.base_url, "%s", url ? url : "");
    size_t n = std::strlen(g_game.base_url);
    while (n > 0 && g_game.base_url[n - 1] == '/') g_game.base_url[--n] = 0;
}

const char *api_base_url() { return g_game.base_url; }
void api_use_local_site() { api_set_base_url("http://127.0.0.1:8080"); }

AuthResult auth_validate(const char *) { return AuthResult{}; }
AuthResult auth_login(const char *, const char *) { return AuthResult{}; }
// The buffer is emptied even though nothing is loaded, so a caller that looks at the text sees an
// empty token.
bool session_load(char *buf, size_t size)
{
    if (buf && size) buf[0] = 0;
    return false;
}
void session_delete() {}
void session_open_join_link(const char *) {}
void session_join_game(int, const char *, const char *, int, int) {}
// The connection is closed first, then the session fields return to their unconnected values. The
// reason is copied before it is logged, so a null reason prints as an empty line instead of
// reaching the format string.
void session_disconnect(const char *reason)
{
    GameSession &s = g_game.session;
    net_close(&g_game.connection);
    s.online = 0;
    s.local_player_id = 0;
    s.protocol_level = 1;
    s.last_ownership_flag = -1;
    g_game.joining = 0;
    g_game.world_loaded = 0;
    std::snprintf(s.disconnect_reason, sizeof s.disconnect_reason, "%s", reason ? reason : "");
    s.disconnected = 1;
    log_error("%s\n", s.disconnect_reason);
}
void on_clothing_texture_loaded(const char *, const unsigned char *, size_t, void *) {}
