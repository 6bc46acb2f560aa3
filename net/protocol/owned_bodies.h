// Client-owned bodies: bricks the server hands to this client to simulate
// (0x1C, taken back by 0x07), the motion reports of those bodies (0x86), the
// interest list of nearby bricks (0x87) and the drive input of vehicle bricks
// (0x89 both ways). Everything here runs at protocol level 2 and above.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

struct NetContext;

enum {
    OWNED_RECORDS_MAX = 64,           // records of one 0x86 message and of one frame
    OWNED_RECORD_SIZE = 52,
    INTEREST_NEAR_MAX = 12,           // nearby bricks at the head of a 0x87
    INTEREST_MAX = 24,
};
constexpr double OWNED_RESEND_SECONDS = 0.25;    // an unchanged body is reported again after this
constexpr double INTEREST_INTERVAL = 0.08;
constexpr double INTEREST_RADIUS_SQ = 6400.0;    // 80 studs
constexpr double DRIVE_REPEAT_SECONDS = 0.1;

// Pure rules (tested as tables)
double owned_base_speed(double volume);                        // 42 below volume 1, else min(95, 42 sqrt(cbrt(min(v, 250))))
Vec3 owned_clamp_velocity(Vec3 v, double volume);             // horizontal <= 1.35 s, vertical >= -s

// Per frame (network step and in-game step)
void net_send_owned_bodies(NetContext *net);                      // 0x86: up to 64 changed bodies, table order
void net_send_interest_tick(NetContext *net);                     // 0x87 at most every 0.08 s
void net_send_drive_input(NetContext *net, int32_t object_id, float move_x, float move_z); // 0x89; 0 stops driving
void owned_bodies_reset();                                     // forget sent records, cursor and drive state (leaving, reset)

// Server to client handlers (payload length already checked against the minimum)
void net_on_bricks_dynamic(NetContext *net, const uint8_t *p, uint32_t n);       // 0x1C
void net_on_ownership_released(NetContext *net, const uint8_t *p, uint32_t n);   // 0x07
void net_on_push(NetContext *net, const uint8_t *p, uint32_t n);                 // 0x89
