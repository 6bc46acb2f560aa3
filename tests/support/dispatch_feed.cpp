// Dispatch feed: one heap game state and one bound world (entity pool,
// instance store, stream state, no physics) and the remote players emptied
// before every input; the stream is cut to the receive buffer's size and
// dispatched until no whole frame is left. Downloads the handlers start go
// nowhere. After every input the state the handlers fill stays within its
// tables and its texts stay terminated (the process aborts otherwise).
#include "tests/support/dispatch_feed.h"

#include "avatar/avatar.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/world_messages.h"
#include "net/protocol/players.h"
#include "net/protocol/script_bridge.h"
#include "script/engine.h"
#include "net/web/webapi.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "world/world_lookups.h"
#include "world/instance.h"
#include "world/world_build.h"

#include <cstdlib>
#include <cstring>

static void no_fetch(const char *, HttpCallback, void *) {}

// A live script engine whose handlers read every value the server sends.
static const char kHandlers[] =
    "local function walk(v, d) if type(v) == 'table' and d < 8 then for k, x in pairs(v) do walk(x, d + 1) end end end\n"
    "MessageModule.MessageFromServer:Connect(function(name, v) walk(v, 0) last = name end)\n"
    "MarketplaceModule.PromptPurchaseFinished:Connect(function(p, id, ok) bought = id end)\n";

static ScriptEngine *feed_engine(EntityPool *pool)
{
    static ScriptEngine *e;
    if (!e) {
        e = script_engine_create(pool);
        if (e && e->state && luaL_dostring(e->state, kHandlers) != LUA_OK) lua_settop(e->state, 0);
    }
    return e;
}

static void check_terminated(const char *text, size_t size)
{
    if (!std::memchr(text, 0, size)) std::abort();
}

static void check_state(const GameState *g, const EntityPool *pool, const InstanceStore *store)
{
    if (g->connection.fill > NET_RECV_CAPACITY || net_has_message(&g->connection)) std::abort();
    const Toolbar *tb = toolbar();
    if (tb->count < 0 || tb->count > TOOLBAR_SLOTS) std::abort();
    for (const ToolbarSlot &t : tb->slots) check_terminated(t.name, sizeof t.name);
    const Hud *h = hud_main();
    if (h->count < 0 || h->count > HUD_CHAT_LINES || h->head < 0 || h->head >= HUD_CHAT_LINES) std::abort();
    for (const char *line : h->lines) check_terminated(line, HUD_LINE_BYTES);
    if (store->brick_count < 0 || store->brick_count > BRICK_MAX || store->group_count < 0 || store->group_count > GROUP_MAX ||
        store->connector_count < 0 || store->connector_count > CONNECTOR_MAX || store->loose_count < 0 ||
        store->loose_count > LOOSE_BRICK_MAX)
        std::abort();
    for (const SceneEntity &e : pool->slots)
        if (e.in_use && (e.parent < -1 || e.parent >= ENTITY_MAX)) std::abort();
}

void dispatch_feed(const uint8_t *data, size_t size)
{
    static GameState *g = new GameState();
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    static WorldStreamState stream;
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
    script_bridge_reset();
    world_ctx()->scripts = feed_engine(pool);
    // Handlers that reach the game's own connection (a kick closes it) find no
    // socket there either: a zeroed record's 0 would close whatever holds fd 0.
    int game_socket = g_game.connection.socket;
    g_game.connection.socket = -1;
    if (size > 0) {
        g->connection.socket = -1;
        g->connection.state = NET_STATE_CONNECTED;   // no socket: nothing is ever sent
        g->session.online = 1;
        world_set_loaded(data[0] & 1);
        g->session.preview = (data[0] >> 1) & 1;
        g->session.protocol_level = data[0] & 4 ? 2 : 1;
        g->session.last_ownership_flag = -1;
        size_t n = size - 1 < NET_RECV_CAPACITY ? size - 1 : NET_RECV_CAPACITY;
        std::memcpy(g->connection.recv, data + 1, n);
        g->connection.fill = n;
        NetContext net = game_net_of(g);
        while (net_has_message(&g->connection)) net_dispatch_buffered(&net, NET_BUDGET_BACKLOG);
        if (data[0] & 8) script_purchase_finished((int32_t)size, (data[0] & 16) != 0);
        script_engine_tick(world_ctx()->scripts, 0.016f);
        check_state(g, pool, store);
    }
    g_game.connection.socket = game_socket;
    world_ctx()->scripts = nullptr;
    world_free_stream_buffers();
    world_messages_reset();   // queued LocalScripts own their sources
    world_bind(nullptr, nullptr, nullptr, nullptr);
    asset_set_fetch(nullptr);   // the HTTP client's queue again
}
