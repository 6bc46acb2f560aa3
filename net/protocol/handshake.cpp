// Handshake and session messages: the two hello forms, the welcome with the
// protocol level, client information, and the kick, spawn, permissions and
// free-camera messages that change what the player may do.
#include "net/protocol/session.h"

#include "net/protocol/connection.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/wire.h"
#include "world/instance.h"
#include "world/world_build.h"
#include "avatar/session_view.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "physics/physics.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/utf8.h"

#include <cstdio>
#include <cstring>

// Hello 0x80, ticket form: [0] int32 game id, [4] uint8 1, [5] ticket (<= 32 bytes).
void net_send_hello_ticket(GameConnection *c, int32_t game_id, const char *ticket)
{
    uint8_t p[5 + NET_HELLO_TICKET_MAX];
    size_t n = ticket ? strnlen(ticket, NET_HELLO_TICKET_MAX) : 0;
    net_put_i32(p, game_id);
    p[4] = 1;
    if (n) std::memcpy(p + 5, ticket, n);
    net_send(c, 0x80, p, (uint32_t)(5 + n));
}

// Hello 0x80, name form: [0] int32 game id, [4] name (<= 63 bytes).
void net_send_hello_name(GameConnection *c, int32_t game_id, const char *name)
{
    uint8_t p[4 + NET_HELLO_NAME_MAX];
    size_t n = name ? (size_t)utf8_cut(name, NET_HELLO_NAME_MAX) : 0;   // whole characters
    net_put_i32(p, game_id);
    if (n) std::memcpy(p + 4, name, n);
    net_send(c, 0x80, p, (uint32_t)(4 + n));
}

bool session_is_online(const GameSession *s) { return s->online != 0; }

bool session_can_send(const GameSession *s, const GameConnection *c) { return session_is_online(s) && net_connected(c); }

int session_no_ownership(const NetContext *net)
{
    const GameSession &s = *net->session;
    if (!session_is_online(&s)) return 0;
    bool forbidden = s.live_settings_received && !s.allow_netown;
    return forbidden || settings_effective_quality(net->settings) < 3 ? 1 : 0;
}

// Client information 0x85: [0] int16 level, [2] uint8 7, [3] "26.4.13", [10] uint8 ownership flag.
void net_send_client_version(NetContext *net)
{
    static_assert(sizeof NET_CLIENT_VERSION - 1 == 7, "version text is seven bytes on the wire");
    uint8_t p[11];
    int flag = session_no_ownership(net);
    net_put_u16(p, net->session->protocol_level);
    p[2] = 7;
    std::memcpy(p + 3, NET_CLIENT_VERSION, 7);
    p[10] = (uint8_t)flag;
    net->session->last_ownership_flag = flag;
    net_send(net->connection, 0x85, p, sizeof p);
}

// The server's highest level capped at ours, raised to its lowest when that is
// higher, but never above a level this client implements (the welcome ends a
// connection whose server accepts nothing this client speaks).
uint16_t net_protocol_level(uint16_t highest, uint16_t lowest)
{
    uint16_t level = highest < NET_PROTOCOL_MAX ? highest : (uint16_t)NET_PROTOCOL_MAX;
    if (level < lowest) level = lowest < NET_PROTOCOL_MAX ? lowest : (uint16_t)NET_PROTOCOL_MAX;
    return level;
}

// Welcome 0x1B: [0] uint16 highest level, [2] uint16 lowest level, [4] int32 local player id.
void net_on_welcome(NetContext *net, const uint8_t *p, uint32_t n)
{
    uint16_t lowest = net_get_u16(p + 2);
    if (lowest > NET_PROTOCOL_MAX) {
        // Claiming a level the server refuses would only fail later and less clearly.
        char reason[160];
        std::snprintf(reason, sizeof reason, NET_PROTOCOL_TOO_NEW, (unsigned)lowest, (unsigned)NET_PROTOCOL_MAX);
        if (net->disconnect) net->disconnect(reason);
        return;
    }
    net->session->local_player_id = net_get_i32(p + 4);
    net->session->protocol_level = net_protocol_level(net_get_u16(p), lowest);
    log_info("[Net] welcome: player %d, protocol level %u\n", net->session->local_player_id,
             (unsigned)net->session->protocol_level);
    if (net_connected(net->connection)) net_send_client_version(net);
}

// Kick 0x13: the whole payload is the reason (cut to 127 bytes); empty = the default text.
void net_on_kick(NetContext *net, const uint8_t *p, uint32_t n)
{
    GameSession &s = *net->session;
    size_t len = n < sizeof s.kick_reason - 1 ? n : sizeof s.kick_reason - 1;
    if (len) {
        utf8_copy(s.kick_reason, sizeof s.kick_reason, (const char *)p, (int)len);
    } else {
        std::memcpy(s.kick_reason, NET_KICK_DEFAULT, sizeof NET_KICK_DEFAULT);
    }
    music_stop();
    net_close(net->connection);
    s.online = 0;
    world_set_loaded(false);
    s.kicked = 1;
    char shown[4 * sizeof s.kick_reason];
    utf8_escape_controls(shown, sizeof shown, s.kick_reason);
    log_info("[Net] kicked: %s\n", shown);
}

// The spawn waits for a running build; with no snapshot under way there is
// nothing to wait for.
bool net_world_build_idle(const NetContext *net)
{
    const WorldStreamState &w = *net->stream;
    return !w.building && !w.bodies_phase && !w.link_phase_active && (w.built || w.record_count == 0);
}

// The free camera starts at the eye of the current view.
static void start_free_camera(NetContext *net)
{
    camera_freecam_start();
    net->session->freecam_active = 1;
}

// Spawn 0x22: [0] float32 x, y, z when at least 12 bytes; else (0, 5, 0). A value
// that is not finite keeps its default; the rest are held like bodies' positions.
void net_on_spawn(NetContext *net, const uint8_t *p, uint32_t n)
{
    double x = 0, y = 5, z = 0;
    if (n >= 12) {
        x = net_get_coord(p, 0.0);
        y = net_get_coord(p + 4, 5.0);
        z = net_get_coord(p + 8, 0.0);
    }
    // Bodies stream by distance from here on; the character waits at the spawn.
    net->stream->spawn_received = 1;
    CharacterController *c = character_local();
    c->position[0] = x + 0.1, c->position[1] = y, c->position[2] = z + 0.1;
    c->velocity[0] = c->velocity[1] = c->velocity[2] = 0.0;
    if (c->body && *net->physics) physics_set_position(*net->physics, c->body, {c->position[0], c->position[1], c->position[2]});
    if (net->spawn_wait_begin) net->spawn_wait_begin();
    if (net_world_build_idle(net)) {
        if (net->set_spawn) net->set_spawn(x, y, z);
    } else {
        net->stream->spawn_pending = 1;
        net->stream->spawn[0] = x, net->stream->spawn[1] = y, net->stream->spawn[2] = z;
    }
}

// Permissions 0x23: [0] uint8 bits: 0 debug camera allowed, 1 respawn forbidden.
void net_on_permissions(NetContext *net, const uint8_t *p, uint32_t n)
{
    net->session->debug_camera_allowed = (p[0] & 1) || net->session->preview;
    net->session->respawn_allowed = !(p[0] & 2);
}

// Free-camera mode 0x24: [0] uint8 mode.
void net_on_freecam_mode(NetContext *net, const uint8_t *p, uint32_t n)
{
    GameSession &s = *net->session;
    uint8_t old = s.freecam_mode;
    s.freecam_mode = p[0];
    if (p[0] == 1) {
        if (old != 1) start_free_camera(net);
    } else {
        s.freecam_active = 0;
    }
}
