// What the game gives the script API beyond the world: the local player's id
// (the host's), its equipped clothing, the place music and the HUD's script
// texts and chat line.
#pragma once

#include <cstdint>

int32_t player_get_state_value();                             // local player id, 0 before welcome
void player_get_equipped_ids(int32_t *head, int32_t *shirt, int32_t *pants);
void game_play_music(const char *url, float volume);          // volume clamped 0..1; empty url ignored
void game_stop_music();
void game_clear_ui();                                         // the HUD's script message and text
void game_show_message(const char *text);                     // a system line in the chat
