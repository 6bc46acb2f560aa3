// Stand-in for the world, effect, interface and script messages until their
// modules land: each handler consumes its message and changes nothing.
#include "net/dispatch.h"

#include "net/game.h"

void net_on_weld_pairs(GameState *, const uint8_t *, uint32_t) {}   // 0x05 weld pairs
void net_on_explosion(GameState *, const uint8_t *, uint32_t) {}   // 0x06 explosion
void net_on_ownership_released(GameState *, const uint8_t *, uint32_t) {}   // 0x07 ownership released
void net_on_marker_points(GameState *, const uint8_t *, uint32_t) {}   // 0x08 marker points
void net_on_tool_list(GameState *, const uint8_t *, uint32_t) {}   // 0x09 tool list
void net_on_teleport(GameState *, const uint8_t *, uint32_t) {}   // 0x0A teleport
void net_on_sound(GameState *, const uint8_t *, uint32_t) {}   // 0x0B sound
void net_on_music(GameState *, const uint8_t *, uint32_t) {}   // 0x0C music
void net_on_hud_text(GameState *, const uint8_t *, uint32_t) {}   // 0x0D HUD text
void net_on_time_of_day(GameState *, const uint8_t *, uint32_t) {}   // 0x0E time of day
void net_on_ray_markers(GameState *, const uint8_t *, uint32_t) {}   // 0x0F ray markers
void net_on_leaderboard(GameState *, const uint8_t *, uint32_t) {}   // 0x18 leaderboard
void net_on_bricks_dynamic(GameState *, const uint8_t *, uint32_t) {}   // 0x1C bricks made dynamic
void net_on_connectors(GameState *, const uint8_t *, uint32_t) {}   // 0x1D connectors
void net_on_local_script(GameState *, const uint8_t *, uint32_t) {}   // 0x20 LocalScript
void net_on_health(GameState *, const uint8_t *, uint32_t) {}   // 0x21 health
void net_on_appearance_assignments(GameState *, const uint8_t *, uint32_t) {}   // 0x25 brick appearance assignments
void net_on_decals(GameState *, const uint8_t *, uint32_t) {}   // 0x26 decals
void net_on_purchase_prompt(GameState *, const uint8_t *, uint32_t) {}   // 0x27 purchase prompt
void net_on_shared_storage(GameState *, const uint8_t *, uint32_t) {}   // 0x2A shared storage
void net_on_badge_awarded(GameState *, const uint8_t *, uint32_t) {}   // 0x2B badge awarded
void net_on_chat_line(GameState *, const uint8_t *, uint32_t) {}   // 0x30 chat line
void net_on_friends(GameState *, const uint8_t *, uint32_t) {}   // 0x40 friends
void net_on_script_message(GameState *, const uint8_t *, uint32_t) {}   // 0x82 script message
void net_on_push(GameState *, const uint8_t *, uint32_t) {}   // 0x89 push

void net_send_owned_bodies(GameState *) {}
