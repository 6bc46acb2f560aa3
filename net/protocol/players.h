// Remote players: the records the server's player messages create, dress, move
// and remove, their interpolation between updates, the player-record layouts
// recognised by length, and the local player's state sent back each frame.
#pragma once

#include <cstdint>

#include "avatar/avatar.h"

struct GameConnection;

constexpr int PLAYER_SLOTS = REMOTE_PLAYER_MAX;
constexpr double PLAYER_FEET_BELOW_CENTRE = 2.625;   // entity stands this far below the reported centre

struct PlayerLook {
    double colour[3];                 // 0..1
    int32_t shirt, pants, head, style, package;
    int32_t gears[AVATAR_ACCESSORIES];
    int32_t emotes[AVATAR_EMOTES];
};

struct PlayerRecord {
    uint8_t in_use, dead;
    int32_t player_id, user_id, entity;
    char name[32];
    PlayerLook look;
    int32_t anim_state, seat_id, seat_sub_state;
    char tool_name[32];
    float anim_value;
    uint8_t badges;
    float transparency;
    uint8_t name_coloured, name_rgb[3];
    // interpolation
    double start_pos[3], target_pos[3], velocity[3];
    float start_yaw, target_yaw, progress, step, interval;
    double last_receive;              // world clock; 0 no update yet
    uint8_t active;
    float laser_hit;                  // seconds of a laser hit left, the move waits; 0 until the script bridge sets it
};

int player_record_name_offset(const uint8_t *p, uint32_t len);   // layout: 31, 39, 71, 99 or 103
int player_record_gear_ids(const uint8_t *p, uint32_t len, int32_t out[AVATAR_ACCESSORIES]); // ids read
void player_record_emote_ids(const uint8_t *p, uint32_t len, int32_t out[AVATAR_EMOTES]);    // 100, 101, 102, 0... unless the layout has them
bool player_record_name(const uint8_t *p, uint32_t len, char name[32], int32_t *user_id); // false: no name part
// 0x1F from the server: bytes consumed, or 0 when short; blocks holding a value
// that is not finite are dropped as if their flag were clear.
int32_t net_read_tracked_pose(const uint8_t *p, uint32_t len, int32_t *player, TrackedPose *out);
void net_send_tracked_pose(GameConnection *c, const TrackedPose *pose);  // 0x1F without the player id
PlayerRecord *player_get(int slot);                  // 0..95, or null
int player_find(int32_t player_id);                  // slot of a player in use, -1 none
int player_count();                                  // players in use
void player_remove(int slot);                        // entity, avatar slot and record freed
void remote_players_clear();                         // every remote player removed with its entity, avatar and tag colour
void players_reset();                                // every player removed, local send state forgotten
uint8_t player_local_badges();                       // badge flags for the local player
void remote_player_set_pose(int slot, int32_t entity, float yaw, const double pos[3]); // placed at once, move done
void remote_players_interpolate(float dt);           // one frame of every active move
void remote_players_count_down(float dt);            // laser hold and force field of every player in use, down to 0
