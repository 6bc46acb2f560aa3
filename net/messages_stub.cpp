// Stand-in for the sound, music, interface and script messages until their
// modules land: each handler consumes its message and changes nothing.
#include "net/dispatch.h"

#include "net/game.h"

void net_on_sound(GameState *, const uint8_t *, uint32_t) {}   // 0x0B sound
void net_on_music(GameState *, const uint8_t *, uint32_t) {}   // 0x0C music
void net_on_hud_text(GameState *, const uint8_t *, uint32_t) {}   // 0x0D HUD text
void net_on_leaderboard(GameState *, const uint8_t *, uint32_t) {}   // 0x18 leaderboard
void net_on_badge_awarded(GameState *, const uint8_t *, uint32_t) {}   // 0x2B badge awarded
void net_on_chat_line(GameState *, const uint8_t *, uint32_t) {}   // 0x30 chat line
void net_on_friends(GameState *, const uint8_t *, uint32_t) {}   // 0x40 friends
