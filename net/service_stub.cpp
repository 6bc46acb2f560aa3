// Stand-in for the web API client, sign-in and leaving until they land: the
// base URL is kept, sign-in and service calls answer "no", a disconnect
// closes the connection and raises the Disconnected screen. Delete with them.
#include "net/game.h"

#include "platform/log.h"

#include <cstdio>
#include <cstring>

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
bool session_load(char *buf, size_t size)
{
    if (buf && size) buf[0] = 0;
    return false;
}
void session_delete() {}
void session_open_join_link(const char *) {}
void session_join_game(int, const char *, const char *, int, int) {}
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
void session_return_to_menu() { g_game.mode.in_menus = 1; }
void on_clothing_texture_loaded(const char *, const unsigned char *, size_t, void *) {}
