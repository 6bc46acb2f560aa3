// A test of the whole game under a real GL context, run in a private game root
// (an install folder of its own): the game record cleared before the test, the
// game shut down and the keys released after it. A test fixture derives from
// it and fills the root in prepare_root.
#pragma once

#include "avatar/avatar.h"
#include "net/game.h"
#include "platform/http.h"
#include "platform/input.h"
#include "tests/support/gl_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

// Frames of the real frame function (1 ms apart, so peers' threads get to
// run) until the condition holds; false when it never does. A limit above 0
// bounds the frames (time in the world's own clock); without one only a run
// that already failed reaches the bound, two minutes.
template <class F> bool test_frames_until(F done, int limit = 0)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; limit > 0 ? i < limit : std::chrono::steady_clock::now() < give_up; i++) {
        if (done()) return true;
        game_frame(1.0 / 60.0);
        usleep(1000);
    }
    return done();
}

// The same with the main loop's pump (finished downloads and worker jobs) before
// each frame, as the real loop runs them.
template <class F> bool test_pumped_frames_until(F done, int limit = 0)
{
    return test_frames_until([&] {
        http_pump_completions();
        return done();
    }, limit);
}

// Pumped frames until the shipped bodies an offline world reads on the worker are in.
inline bool test_frames_until_bodies()
{
    return test_pumped_frames_until([] { return avatar_template_loaded(0) && avatar_template_loaded(1); });
}

class GameRootTest : public ::testing::Test {
protected:
    std::string old_cwd;
    virtual void prepare_root() {}
    void SetUp() override
    {
        if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
        old_cwd = test_enter_game_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(old_cwd.empty());
        prepare_root();
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);   // the world's loaded fact goes with the game record
    }
    void TearDown() override
    {
        if (g_game.game_initialized) on_shutdown();
        input_reset_keys();
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    static void frames(int n)
    {
        for (int i = 0; i < n; i++) game_frame(1.0 / 60.0);
    }
};
