// Message catalogue and dispatch: one table indexed by the type byte, holding
// each server message's name, minimum payload length and handler, the
// network step of the frame that receives and dispatches within a budget, and
// the context every handler and send step works on.
#pragma once

#include <cstdint>

struct EntityPool;
struct GameConnection;
struct GameSession;
struct GameSettings;
struct PhysicsWorld;
struct Sky;
struct WorldStreamState;

// Timed effects on the local character that the server's messages start and
// the in-game step counts down.
struct LocalEffects {
    float teleport_timer;             // seconds the character is held at teleport_position
    double teleport_position[3];
    float forcefield_time_local;           // seconds the spawn or revive force field still shows
};

// What the protocol works on: the game's connection and session, and the
// records of the game that the server's messages change. The game layer builds
// it over a game record (game_net() and game_net_of() in net/game.h) and passes
// it to every handler and send step. The calls up into the game layer are set
// there too; a null one is skipped.
struct NetContext {
    GameConnection *connection;
    GameSession *session;
    WorldStreamState *stream;         // the join's world build: where the spawn waits
    PhysicsWorld **physics;           // the game's physics world (replaced when it is rebuilt)
    EntityPool *pool;
    Sky *sky;
    const GameSettings *settings;
    LocalEffects *effects;
    const unsigned char *in_menus;    // the menus run instead of the game view: no lost-connection screen
    void (*disconnect)(const char *reason);          // leave and show the reason
    void (*world_reset)();                           // empty the world before a new snapshot
    void (*spawn_wait_begin)();                      // hold the character until its ground has bodies
    void (*set_spawn)(double x, double y, double z); // place the character; the join is done
};

typedef void (*NetHandler)(NetContext *net, const uint8_t *payload, uint32_t len);

// Server-to-client messages: X(type, name, minimum payload length, handler).
#define NET_SERVER_MESSAGES(X) \
    X(0x01, "world snapshot chunk", 4, net_on_snapshot_chunk) \
    X(0x02, "brick added", 68, net_on_brick_added) \
    X(0x03, "brick state", 28, net_on_brick_state) \
    X(0x04, "brick removed", 4, net_on_brick_removed) \
    X(0x05, "weld pairs", 0, net_on_weld_pairs) \
    X(0x06, "explosion", 16, net_on_explosion) \
    X(0x07, "ownership released", 2, net_on_ownership_released) \
    X(0x08, "marker points", 1, net_on_marker_points) \
    X(0x09, "tool list", 1, net_on_tool_list) \
    X(0x0A, "teleport", 12, net_on_teleport) \
    X(0x0B, "sound", 13, net_on_sound) \
    X(0x0C, "music", 1, net_on_music) \
    X(0x0D, "HUD text", 4, net_on_hud_text) \
    X(0x0E, "time of day", 4, net_on_time_of_day) \
    X(0x0F, "ray markers", 1, net_on_ray_markers) \
    X(0x10, "player joined", 31, net_on_player_joined) \
    X(0x11, "remote player state", 20, net_on_player_state) \
    X(0x12, "player left", 4, net_on_player_left) \
    X(0x13, "kick", 0, net_on_kick) \
    X(0x14, "player badges", 5, net_on_player_badges) \
    X(0x15, "player appearance", 31, net_on_player_appearance) \
    X(0x16, "name colour", 9, net_on_name_colour) \
    X(0x17, "brick physical flag", 5, net_on_brick_physical) \
    X(0x18, "leaderboard", 4, net_on_leaderboard) \
    X(0x19, "brick ray-hit flag", 5, net_on_brick_ray_hit) \
    X(0x1A, "brick materials", 4, net_on_brick_materials) \
    X(0x1B, "welcome", 8, net_on_welcome) \
    X(0x1C, "bricks made dynamic", 2, net_on_bricks_dynamic) \
    X(0x1D, "connectors", 2, net_on_connectors) \
    X(0x1E, "brick full updates", 2, net_on_brick_full_updates) \
    X(0x1F, "tracked pose", 5, net_on_tracked_pose) \
    X(0x20, "LocalScript", 5, net_on_local_script) \
    X(0x21, "health", 4, net_on_health) \
    X(0x22, "spawn", 0, net_on_spawn) \
    X(0x23, "permissions", 1, net_on_permissions) \
    X(0x24, "free-camera mode", 1, net_on_freecam_mode) \
    X(0x25, "brick appearance assignments", 4, net_on_appearance_assignments) \
    X(0x26, "decals", 4, net_on_decals) \
    X(0x27, "purchase prompt", 4, net_on_purchase_prompt) \
    X(0x28, "brick updates", 2, net_on_brick_updates) \
    X(0x29, "names and parents", 5, net_read_names_and_parents) \
    X(0x2A, "shared storage", 0, net_on_shared_storage) \
    X(0x2B, "badge awarded", 5, net_on_badge_awarded) \
    X(0x30, "chat line", 2, net_on_chat_line) \
    X(0x40, "friends", 2, net_on_friends) \
    X(0x82, "script message", 6, net_on_script_message) \
    X(0x89, "push", 12, net_on_push)

#define X(type, name, min, handler) void handler(NetContext *net, const uint8_t *payload, uint32_t len);
NET_SERVER_MESSAGES(X)
#undef X

// Client-to-server messages whose layout belongs to the catalogue.
struct NetAvatarLook {
    char colour[8];                   // "#" and six hexadecimal digits
    int32_t shirt, pants, head;
    int32_t package, style;           // body package id (0 none) and body style 0..7
    int32_t gears[11];                // gear and accessory ids
    int32_t emotes[8];
};
enum { NET_BROKEN_CONNECTORS_MAX = 32 };

void net_send_avatar_look(GameConnection *c, const NetAvatarLook *look);           // 0x84, 99 bytes
void net_send_local_look(GameConnection *c);                                       // 0x84 of the local avatar's look
void net_send_broken_connectors(GameConnection *c, const int32_t (*pairs)[2], int count); // 0x88, 1..32 pairs
void net_send_purchase_result(GameConnection *c, int32_t item_id, uint8_t purchased, uint8_t kind); // 0x8A
void net_send_friend_action(GameConnection *c, uint8_t code, int32_t user_id);     // 0x40

struct NetMessageInfo {
    const char *name;                 // null: no handler for this type
    uint32_t min_len;
    NetHandler handler;
};

enum {
    NET_BUDGET_LOADING = 64,          // messages per frame while the world loads
    NET_BUDGET_IN_GAME = 512,         // per frame in game
    NET_BUDGET_BACKLOG = 2048,        // per frame when more than NET_BACKLOG_BYTES wait
    NET_BACKLOG_BYTES = 200000,
};

const NetMessageInfo *net_message_info(uint8_t type);            // the table entry (name null = unhandled)
bool net_dispatch(NetContext *net, uint8_t type, const uint8_t *p, uint32_t len); // true when a handler ran
int net_receive_budget(const NetContext *net);                   // messages this frame may dispatch
int net_dispatch_buffered(NetContext *net, int budget);          // pop and dispatch up to budget; count taken
int net_frame_step(NetContext *net);                             // the frame's network step; messages taken

// What the network step needs of the replication modules
void net_send_owned_bodies(NetContext *net);      // 0x86, 0x87 (level 2 and above)
void net_send_player_state(NetContext *net);      // 0x81 and the tracked pose 0x1F
