// A script engine over a bound test world, with an injected watchdog clock,
// the HUD's notice read back and helpers that run chunks, start LocalScripts and read
// the shared globals back as text.
#pragma once

#include "script/engine.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ScriptFixture : ::testing::Test {
    WorldFixture world;
    ScriptEngine *e = nullptr;
    lua_State *L = nullptr;

    static double clock_ms, clock_step_ms;         // the watchdog's clock: advances by the step at every read
    static std::string notice();                     // the HUD's notice as "text|seconds", "" when none
    static void notice_clear();

    void SetUp() override;
    void TearDown() override;
    void remake();                                   // destroy and create the engine again
    std::string run(const std::string &chunk);       // on the main state: "" or the error
    std::string eval(const std::string &expr);       // tostring of the expression, or "error: ..."
    int32_t start(const std::string &source, int32_t part = -1, int32_t instance = -1);
    void tick(float dt = 1.0f / 60.0f, int times = 1);
    int32_t brick(int32_t object_id, float x = 0, float y = 0, float z = 0, float size = 2,
                  ContainerId parent = CONTAINER_ROOT); // its entity
    int live_tasks();                                // task slots in use
};

// A chunk run on a Lua state ("" or the error), and tostring of an expression
// ("error: ..." when it fails); the stack is left as it was.
std::string test_lua_run(lua_State *L, const std::string &chunk);
std::string test_lua_eval(lua_State *L, const std::string &expr);

// Everything the test program wrote to standard error while f ran.
template <typename F> std::string stderr_of(F f)
{
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}
