// Stand-in for player replication until the remote players land: each
// handler consumes its message and changes nothing; no player state is sent.
#include "net/dispatch.h"

#include "net/game.h"

void net_on_player_joined(GameState *, const uint8_t *, uint32_t) {}   // 0x10 player joined
void net_on_player_state(GameState *, const uint8_t *, uint32_t) {}   // 0x11 remote player state
void net_on_player_left(GameState *, const uint8_t *, uint32_t) {}   // 0x12 player left
void net_on_player_badges(GameState *, const uint8_t *, uint32_t) {}   // 0x14 player badges
void net_on_player_appearance(GameState *, const uint8_t *, uint32_t) {}   // 0x15 player appearance
void net_on_name_colour(GameState *, const uint8_t *, uint32_t) {}   // 0x16 name colour
void net_on_tracked_pose(GameState *, const uint8_t *, uint32_t) {}   // 0x1F tracked pose

void net_send_player_state(GameState *) {}
