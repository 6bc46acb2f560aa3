// Game state and session: the one game-state record, the sign-in and service
// calls start-up makes, and the frame function that the main loop runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "net/session.h"
#include "platform/settings.h"

// Start-up flags that game initialisation keeps when it clears the game state.
struct AppMode {
    unsigned char in_menus;   // home screen and menus instead of the game view
    unsigned char playtest;   // play-test run for the editor
};

struct AuthResult {
    unsigned char ok, needs_second_factor;
    char user_name[32];
    char session_token[384];
    int32_t user_id;
};

struct GameState {
    unsigned char game_initialized;
    unsigned char joining;        // a join is pending
    unsigned char world_loaded;
    AppMode mode;
    GameSession session;
    GameConnection connection;    // the game server link
    GameSettings settings;        // the user's options
    char base_url[192];           // copy of the service base URL
};

extern GameState g_game;          // the one game state
extern int game_fps_setting;      // fps limit as last applied; below 1 = monitor rate

bool game_client_init();          // clear state, bring up the game; false on failure
void game_frame(double dt);       // the whole frame (FrameCallback)
void on_shutdown();               // once, from platform_shutdown

void api_set_base_url(const char *url);   // trailing '/' cut; null/empty = built-in site
const char *api_base_url();               // "" = built-in site
void api_use_local_site();                // local development site and game server

AuthResult auth_validate(const char *token);                  // rotated token on success
AuthResult auth_login(const char *user, const char *password); // may ask for a second factor
bool session_load(char *buf, size_t size);                     // stored token line
void session_delete();                                         // removes the stored token
void session_open_join_link(const char *link);                 // "quilgrove://" link
void session_join_game(int game_id, const char *server_id, const char *host, int port, int flags);
void session_disconnect(const char *reason);                   // leave, show the reason
void on_clothing_texture_loaded(const char *url, const unsigned char *body, size_t len, void *tag); // 0 shirt, 1 pants, 2 head
