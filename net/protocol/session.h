// Game session: the session record (sign-in fields, the joined place, what
// the server allows) and the handshake with the game server: the hello, the
// welcome's protocol level, client information, kick, spawn and permissions.
#pragma once

#include <cstdint>

#include "net/web/webapi.h"   // NET_CLIENT_VERSION, sent in the hello

struct GameConnection;
struct NetContext;

enum {
    NET_PROTOCOL_MAX = 3,            // highest protocol level this client speaks
    NET_HELLO_TICKET_MAX = 32,       // ticket bytes in hello 0x80
    NET_HELLO_NAME_MAX = 63,         // name bytes in hello 0x80
};
#define NET_KICK_DEFAULT "Kicked from server"
#define NET_LOST_CONNECTION "Lost connection to the server."
#define NET_PROTOCOL_TOO_NEW "This server needs a newer client (protocol level %u; this client speaks up to %u)."

// The player's session. The name played under survives game initialisation;
// the rest is written by joining and by the handshake messages, and cleared on
// leaving. Who is signed in (name, user id, token) is net/account_state's.
struct GameSession {
    unsigned char online;             // in a game on a server
    char player_name[32];             // the name played under (an account's, a guest's or a given one)
    uint32_t place_id;                // the place being joined (game id of the hello)
    unsigned char hello_sent;         // a hello went out on this connection
    unsigned char preview, hud_hidden;
    int32_t local_player_id;          // from the welcome; 0 none
    uint16_t protocol_level;          // from the welcome; 1 after leaving
    int32_t last_ownership_flag;      // flag of the last 0x85; -1 none since leaving
    unsigned char live_settings_received, allow_netown;
    unsigned char debug_camera_allowed, respawn_allowed;
    unsigned char freecam_mode;       // 0 off, 1 free camera, 2 the other camera mode
    unsigned char freecam_active;
    unsigned char kicked;             // shown by the kicked screen
    char kick_reason[128];
    unsigned char disconnected;       // shown by the disconnected screen
    char disconnect_reason[160];
};

// The one reading of "online": in a game on a server. Only joining, leaving,
// a kick and sign-out write the flag.
bool session_is_online(const GameSession *s);
bool session_can_send(const GameSession *s, const GameConnection *c); // online with the connection open

// Client to server
void net_send_hello_ticket(GameConnection *c, int32_t game_id, const char *ticket); // 0x80 ticket form
void net_send_hello_name(GameConnection *c, int32_t game_id, const char *name);     // 0x80 name form
int session_no_ownership(const NetContext *net);      // 1 when this client takes no body ownership
void net_send_client_version(NetContext *net);        // 0x85; records the flag sent
uint16_t net_protocol_level(uint16_t highest, uint16_t lowest); // level to adopt from a welcome

// Server to client handlers (payload length already checked against the minimum)
void net_on_welcome(NetContext *net, const uint8_t *p, uint32_t n);      // 0x1B
void net_on_kick(NetContext *net, const uint8_t *p, uint32_t n);         // 0x13
void net_on_spawn(NetContext *net, const uint8_t *p, uint32_t n);        // 0x22
void net_on_permissions(NetContext *net, const uint8_t *p, uint32_t n);  // 0x23
void net_on_freecam_mode(NetContext *net, const uint8_t *p, uint32_t n); // 0x24

bool net_world_build_idle(const NetContext *net);     // no build runs and none is waiting for records
