// Dispatch feed: one heap game state and one bound world (entity pool,
// instance store, stream state, no physics) and the remote players emptied
// before every input; the stream is cut to the receive buffer's size and
// dispatched until no whole frame is left. Downloads the handlers start go
// nowhere.
#include "tests/support/dispatch_feed.h"

#include "avatar/avatar.h"
#include "net/dispatch.h"
#include "net/game.h"
#include "net/owned_bodies.h"
#include "net/world_messages.h"
#include "net/players.h"
#include "net/webapi.h"
#include "world/world_lookups.h"
#include "world/instance.h"
#include "world/world_build.h"

#include <cstring>

static void no_fetch(const char *, HttpCallback, void *) {}

void dispatch_feed(const uint8_t *data, size_t size)
{
    static GameState *g = new GameState();
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    static WorldStreamState stream;
    avatar_look_set_fetch(no_fetch);
    asset_set_fetch(no_fetch);
    world_bind(pool, nullptr, store, &stream);
    players_reset();
    world_free_stream_buffers();
    std::memset(&stream, 0, sizeof stream);
    std::memset(pool, 0, sizeof *pool);
    instance_store_clear(store);
    net_lookups_clear();
    world_messages_reset();
    owned_bodies_reset();
    std::memset(g, 0, sizeof *g);
    if (size > 0) {
        g->connection.socket = -1;
        g->connection.state = NET_STATE_CONNECTED;   // no socket: nothing is ever sent
        g->session.online = 1;
        g->world_loaded = data[0] & 1;
        g->session.preview = (data[0] >> 1) & 1;
        g->session.protocol_level = data[0] & 4 ? 2 : 1;
        g->session.last_ownership_flag = -1;
        size_t n = size - 1 < NET_RECV_CAPACITY ? size - 1 : NET_RECV_CAPACITY;
        std::memcpy(g->connection.recv, data + 1, n);
        g->connection.fill = n;
        while (net_has_message(&g->connection)) net_dispatch_buffered(g, NET_BUDGET_BACKLOG);
    }
    world_free_stream_buffers();
    world_messages_reset();   // queued LocalScripts own their sources
    world_bind(nullptr, nullptr, nullptr, nullptr);
}
