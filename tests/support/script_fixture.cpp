// The script tests' fixture (see script_fixture.h).
#include "tests/support/script_fixture.h"

#include "net/game.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/script_send.h"
#include "ui/hud.h"
#include "world/entity.h"

// Static because fake_now is a plain function with no fixture to reach. The values outlive a test,
// so SetUp sets both again.
double ScriptFixture::clock_ms = 0.0;
double ScriptFixture::clock_step_ms = 0.0;

// Returns the time before advancing it: from 1000 with a step of 5, reads give 1000, then 1005. A
// step of 0 holds the clock still.
static double fake_now()
{
    double t = ScriptFixture::clock_ms;
    ScriptFixture::clock_ms += ScriptFixture::clock_step_ms;
    return t;
}

// The time is cut to whole seconds, so "Saved" with 2.9 left reads "Saved|2".
std::string ScriptFixture::notice()
{
    const HudMessageState *m = hud_messages();
    return m->notice[0] ? std::string(m->notice) + "|" + std::to_string((int)m->notice_time) : std::string();
}

void ScriptFixture::notice_clear() { hud_messages_clear(hud_messages()); }

void ScriptFixture::SetUp()
{
    clock_ms = 1000.0;
    clock_step_ms = 0.0;
    notice_clear();
    // the game's own sender and prompts, as the client registers them
    ScriptHost host = {fake_now,
                       game_send_script_message,
                       script_prompt_purchase,
                       script_prompt_gamepass,
                       [] { return g_game.session.local_player_id; }};
    // Set before remake, so the engine is created with the clock and senders already in place.
    script_set_host(&host);
    remake();
}

void ScriptFixture::TearDown()
{
    script_engine_destroy(e);
    world_ctx()->scripts = nullptr;
    e = nullptr;
    script_set_host(nullptr);
    script_set_memory_cap(0);
    notice_clear();
}

// Lua globals and tasks do not survive this. L and the world's script pointer are taken again
// because the old ones belonged to the destroyed engine.
void ScriptFixture::remake()
{
    script_engine_destroy(e);
    e = script_engine_create(world.pool);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->state, nullptr);
    world_ctx()->scripts = e;
    L = e->state;
}

std::string test_lua_run(lua_State *L, const std::string &chunk)
{
    int top = lua_gettop(L);
    std::string err;
    // Mode "t" accepts source text only, not precompiled chunks. The chunk runs only if it loaded,
    // and either failure leaves its error on top of the stack.
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
        err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return err;
}

std::string test_lua_eval(lua_State *L, const std::string &expr)
{
    int top = lua_gettop(L);
    // The text is placed inside a call, so it must be an expression: "1 + 1" runs as "return
    // tostring(1 + 1)", while a statement gives a syntax error.
    std::string chunk = "return tostring(" + expr + ")", out;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    else
        out = lua_tostring(L, -1);
    lua_settop(L, top);
    return out;
}

std::string ScriptFixture::run(const std::string &chunk) { return test_lua_run(L, chunk); }

std::string ScriptFixture::eval(const std::string &expr) { return test_lua_eval(L, expr); }

int32_t ScriptFixture::start(const std::string &source, int32_t part, int32_t instance)
{
    return script_engine_start_local_script(e, part, instance, source.c_str());
}

// The check is against 0, not the depth at entry, so call this with nothing left on the stack.
void ScriptFixture::tick(float dt, int times)
{
    for (int i = 0; i < times; i++) script_engine_tick(e, dt);
    EXPECT_EQ(lua_gettop(L), 0) << "the tick leaves the stack balanced";
}

// Size is used for all three edges. The position is written to the entity after the brick is
// added, and the result is the entity's index, not the brick's.
int32_t ScriptFixture::brick(int32_t object_id, float x, float y, float z, float size, ContainerId parent)
{
    int32_t b = world.add_brick(object_id, "", parent, true, size, size, size);
    int32_t ent = world.store->bricks[b].entity;
    SceneEntity *se = entity_get(world.pool, ent);
    se->position[0] = x, se->position[1] = y, se->position[2] = z;
    return ent;
}

int ScriptFixture::live_tasks()
{
    // The coroutine map holds exactly the live tasks (their slots keep them).
    int n = 0;
    // lua_next needs the previous key on top, so the loop pops only the value. The last call
    // removes the key itself, leaving just the map for the final pop.
    lua_getfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_TASK_CO_MAP);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        n++;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return n;
}
