// World and effect messages: welds, explosions, markers, the tool list,
// teleports, the sky's time of day, ray markers, connectors, LocalScripts and
// their queue, health, brick appearance, decals and shared storage. Owns the
// ray-marker slots and the queue of LocalScripts waiting for their part.
#pragma once

#include <cstdint>

struct NetContext;
struct Renderer;

enum {
    RAY_MARKERS = 16,
    LOCAL_SCRIPT_QUEUE_MAX = 64,
    LOCAL_SCRIPT_PUT_BACKS = 120,     // a script whose brick never comes then starts unparented
};
constexpr float FORCEFIELD_REVIVE_SECONDS = 2.0f;
constexpr float SKY_DEFAULT_YAW = 124.6f;
constexpr float SKY_START_HOURS = 14.0f;   // the time of day a session starts with

struct RayMarker {
    uint8_t active;
    float origin[3], direction[3];
    uint8_t flag;
};

struct QueuedLocalScript {
    int32_t target;                   // instance reference of the server
    char *source;                     // malloc'd, terminated
    int32_t attempts;                 // put-backs while the brick was missing
};

const RayMarker *ray_markers();                                  // the 16 slots
bool ray_marker_line(const RayMarker *m, double a[3], double b[3], double colour[3]); // false: nothing to draw
void ray_markers_draw(Renderer *r, const float view[16], const float proj[16]); // one line per active slot
int local_script_queue_count();
const QueuedLocalScript *local_script_queue_entry(int i);        // null outside 0..count-1
void local_script_queue_step();                                  // frame: at most one queued start
void world_messages_reset();                                     // queue freed, rays cleared (leaving, reset)

// Server to client handlers (payload length already checked against the minimum)
void net_on_weld_pairs(NetContext *net, const uint8_t *p, uint32_t n);             // 0x05
void net_on_explosion(NetContext *net, const uint8_t *p, uint32_t n);              // 0x06
void net_on_marker_points(NetContext *net, const uint8_t *p, uint32_t n);          // 0x08
void net_on_tool_list(NetContext *net, const uint8_t *p, uint32_t n);              // 0x09
void net_on_teleport(NetContext *net, const uint8_t *p, uint32_t n);               // 0x0A
void net_on_time_of_day(NetContext *net, const uint8_t *p, uint32_t n);            // 0x0E
void net_on_ray_markers(NetContext *net, const uint8_t *p, uint32_t n);            // 0x0F
void net_on_connectors(NetContext *net, const uint8_t *p, uint32_t n);             // 0x1D
void net_on_local_script(NetContext *net, const uint8_t *p, uint32_t n);           // 0x20
void net_on_health(NetContext *net, const uint8_t *p, uint32_t n);                 // 0x21
void net_on_appearance_assignments(NetContext *net, const uint8_t *p, uint32_t n); // 0x25
void net_on_decals(NetContext *net, const uint8_t *p, uint32_t n);                 // 0x26
void net_on_shared_storage(NetContext *net, const uint8_t *p, uint32_t n);         // 0x2A
