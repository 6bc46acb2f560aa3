// Message dispatch: the type-indexed table built from the catalogue, the
// length check every handler shares, and the frame's network step (receive,
// budgeted dispatch, the sends that follow, the lost-connection test).
#include "net/protocol/dispatch.h"

#include "avatar/avatar.h"
#include "net/protocol/connection.h"
#include "net/protocol/session.h"
#include "world/instance.h"
#include "platform/log.h"
#include "screens/status.h"

#include <array>
#include <cstdio>

static constexpr std::array<NetMessageInfo, 256> build_table()
{
    std::array<NetMessageInfo, 256> t{};
#define X(type, name, min, handler) t[type] = NetMessageInfo{name, min, handler};
    NET_SERVER_MESSAGES(X)
#undef X
    return t;
}

static const std::array<NetMessageInfo, 256> k_table = build_table();

const NetMessageInfo *net_message_info(uint8_t type) { return &k_table[type]; }

bool net_dispatch(NetContext *net, uint8_t type, const uint8_t *p, uint32_t len)
{
    const NetMessageInfo &m = k_table[type];
    if (!m.handler) {
        if (log_verbose()) log_info("[Net] message 0x%02X without a handler skipped (%u bytes)\n", type, len);
        return false;
    }
    if (len < m.min_len) {
        if (log_verbose()) log_info("[Net] %s too short (%u of %u bytes)\n", m.name, len, m.min_len);
        return false;
    }
    m.handler(net, p, len);
    return true;
}

int net_receive_budget(const NetContext *net)
{
    bool backlog = net_buffered(net->connection) > NET_BACKLOG_BYTES;
    if (world_is_loaded()) return backlog ? NET_BUDGET_BACKLOG : NET_BUDGET_IN_GAME;
    if (cpu_limit_prompt_showing()) return 0;
    return backlog ? NET_BUDGET_BACKLOG : NET_BUDGET_LOADING;
}

int net_dispatch_buffered(NetContext *net, int budget)
{
    GameConnection *c = net->connection;
    int taken = 0;
    while (taken < budget) {
        // While loading, the CPU-limit test runs before every 8th message.
        if (!world_is_loaded() && (taken + 1) % 8 == 0 && cpu_limit_due()) {
            cpu_limit_prompt_raise();
            break;
        }
        uint32_t len = 0;
        bool whole = net_has_message(c);
        uint8_t type = net_pop_message(c, g_net_message, &len);
        if (!whole) break;
        taken++;
        if (type == 0) break;   // a type-0 frame ends this frame's loop
        net_dispatch(net, type, g_net_message, len);
    }
    return taken;
}

int net_frame_step(NetContext *net)
{
    GameConnection *c = net->connection;
    GameSession *s = net->session;
    net_receive(c);
    net_flush(c);
    if (net_connected(c) && !s->hello_sent) {
        net_send_hello_name(c, (int32_t)s->place_id, s->player_name);
        s->hello_sent = 1;
        avatar_apply_local_colour();   // the fallback hello: the look's colour again
    }
    int taken = 0;
    if (net_connected(c) || net_buffered(c) > 0) {
        taken = net_dispatch_buffered(net, net_receive_budget(net));
        // A server that closed inside a message never completes it: drop the
        // stub so that the lost-connection test can follow.
        if (!net_connected(c) && net_buffered(c) > 0 && !net_has_message(c)) {
            char line[128];
            std::snprintf(line, sizeof line, net_connection_message(NET_MSG_TRUNCATED), (unsigned)net_buffered(c));
            log_error("%s\n", line);
            net_drop_buffered(c);
        }
    }
    world_physics_update();   // ownership and weld changes of this frame's messages
    if (session_can_send(s, c) && s->protocol_level > 1 && world_is_loaded()) net_send_owned_bodies(net);
    if (net_connected(c) && world_is_loaded()) net_send_player_state(net);
    bool in_menus = net->in_menus && *net->in_menus;
    if (session_is_online(s) && !net_connected(c) && net_buffered(c) == 0 && !in_menus && !s->disconnected && !s->kicked &&
        net->disconnect)
        net->disconnect(NET_LOST_CONNECTION);
    return taken;
}
