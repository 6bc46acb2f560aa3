// Stand-in for brick and player replication until the world build lands:
// each handler consumes its message and changes nothing; no player state is sent.
#include "net/dispatch.h"

#include "net/game.h"

void net_on_snapshot_chunk(GameState *, const uint8_t *, uint32_t) {}   // 0x01 world snapshot chunk
void net_on_brick_added(GameState *, const uint8_t *, uint32_t) {}   // 0x02 brick added
void net_on_brick_state(GameState *, const uint8_t *, uint32_t) {}   // 0x03 brick state
void net_on_brick_removed(GameState *, const uint8_t *, uint32_t) {}   // 0x04 brick removed
void net_on_player_joined(GameState *, const uint8_t *, uint32_t) {}   // 0x10 player joined
void net_on_player_state(GameState *, const uint8_t *, uint32_t) {}   // 0x11 remote player state
void net_on_player_left(GameState *, const uint8_t *, uint32_t) {}   // 0x12 player left
void net_on_player_badges(GameState *, const uint8_t *, uint32_t) {}   // 0x14 player badges
void net_on_player_appearance(GameState *, const uint8_t *, uint32_t) {}   // 0x15 player appearance
void net_on_name_colour(GameState *, const uint8_t *, uint32_t) {}   // 0x16 name colour
void net_on_brick_physical(GameState *, const uint8_t *, uint32_t) {}   // 0x17 brick physical flag
void net_on_brick_ray_hit(GameState *, const uint8_t *, uint32_t) {}   // 0x19 brick ray-hit flag
void net_on_brick_materials(GameState *, const uint8_t *, uint32_t) {}   // 0x1A brick materials
void net_on_brick_full_updates(GameState *, const uint8_t *, uint32_t) {}   // 0x1E brick full updates
void net_on_tracked_pose(GameState *, const uint8_t *, uint32_t) {}   // 0x1F tracked pose
void net_on_brick_updates(GameState *, const uint8_t *, uint32_t) {}   // 0x28 brick updates
void net_on_names_and_parents(GameState *, const uint8_t *, uint32_t) {}   // 0x29 names and parents

void net_send_player_state(GameState *) {}
