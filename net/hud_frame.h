// The game's side of the HUD: start-up and release, the in-game tail (hotbar,
// name tags and bubbles), the after-step pass (chat commands and lines, player
// list, health, chat, chat wheel, centre messages, badge card, music widget)
// and the loading overlay.
#pragma once

#include <cstdint>

#include "ui/hud.h"

struct GameState;
struct Leaderboard;

void game_hud_start(GameState *g);            // the HUD, the menus' panel icon and the chat wheel; once the renderer and text exist
void game_hud_fetch_game_icons();             // the icons only a game draws (with the first world: game_client_init_late)
void game_hud_release();
void game_hud_world_reset();                  // chat ring, colours, list memory, leaderboard
void game_hud_frame_begin(GameState *g, float dt); // scale, chat ageing and the chat wheel; before input is routed
void game_hud_tail(GameState *g);             // in-game tail over the blitted scene
void game_after_step(GameState *g, float dt, const char *loading_title); // the 2D pass after the step (the loading screen's title while the world loads)
void game_hud_leave();                        // the HUD texts and music widget cleared on leaving
void game_friends_step(GameState *g, float dt); // the friends panel's GL hand-over, scale and timers, once a frame
void game_friends_draw(int w, int h);         // the friends panel over the frame
bool game_friends_shown();                    // the panel is drawn this frame (not with the game's HUD hidden)
int32_t game_local_dance();                   // dance state asked for by chat (3..5), 0 none
void game_clear_local_dance();
void game_set_local_dance(int32_t state);       // 3..5 a dance, 0 none

// What a chat line does.
enum ChatCommand { CHAT_SENT, CHAT_DROPPED, CHAT_DANCE, CHAT_FREECAM, CHAT_FREEFLY, CHAT_FREEZE_CULLING };
ChatCommand chat_command_kind(const char *line, bool connected, bool debug_camera); // pure rule
ChatCommand game_run_chat_line(GameState *g, const char *line);   // acts on it (sends 0x30 when connected)

// The leaderboard view: rows for the player list from the board and the players.
struct LeaderboardPlayer {
    int32_t player_id, user_id;
    const char *name;
    uint8_t badges;
    float r, g, b;
    uint8_t has_color;
};
int leaderboard_view(const Leaderboard *lb, const LeaderboardPlayer *players, int count, HudPlayerRow *rows, int max_rows); // rows built
