// What scripts make and let go is freed: explosions with their Hit handlers,
// tweens with their Completed handlers, connections, waiters and the tasks
// they start, run for thousands of frames, leave the state's memory where it
// began, and a task waiting for an explosion that hit nothing ends. Handlers that refer back to their own explosion, tween or connection
// are among them: those cycles pass through the event, never the registry.
#include "tests/support/script_fixture.h"

namespace {

using LeakTest = ScriptFixture;

// The state's bytes after a full collection.
size_t settled(ScriptFixture &f)
{
    lua_gc(f.L, LUA_GCCOLLECT);
    lua_gc(f.L, LUA_GCCOLLECT);
    return script_memory_used(f.e);
}

constexpr size_t kSlack = 256 * 1024;

// After 200 frames of warm-up, frames more at 60 Hz leave the state within the slack of where it was.
void expect_flat_over(ScriptFixture &f, int frames)
{
    f.tick(1.0f / 60.0f, 200);
    size_t before = settled(f);
    f.tick(1.0f / 60.0f, frames);
    size_t after = settled(f);
    EXPECT_LE(after, before + kSlack) << "grew from " << before << " to " << after << " bytes";
}

TEST_F(LeakTest, SixteenExplosionsAFrameWithHandlersForTenThousandFrames)
{
    brick(1, 0, 0, 0);
    brick(2, 3, 0, 0);
    ASSERT_EQ(run("hits, waited = 0, 0\n"
                  "RunModule.Frame:Connect(function()\n"
                  "  for i = 1, 16 do\n"
                  "    local ex = Explosion.new(i == 16 and 900 or 0, 0, 0, 5)\n"
                  "    if i == 16 then\n"
                  "      task.spawn(function() ex.Hit:Wait() missed = true end)\n"
                  "    elseif i % 4 == 0 then\n"
                  "      ex.Hit:Connect(function(p, d) if d <= ex.Radius then hits = hits + 1 end end)\n"
                  "    elseif i % 4 == 1 then\n"
                  "      local c; c = ex.Hit:Connect(function() hits = hits + 1 c:Disconnect() end)\n"
                  "    elseif i % 4 == 2 then\n"
                  "      ex.Hit:Once(function() hits = hits + 1 end)\n"
                  "    else\n"
                  "      task.spawn(function() ex.Hit:Wait() waited = waited + 1 end)\n"
                  "    end\n"
                  "  end\n"
                  "end)"),
              "");
    expect_flat_over(*this, 10000);
    // Every explosion was hit-tested once, in the tick it was made in: two
    // parts in reach, the Once and the self-disconnecting handler once each.
    EXPECT_EQ(eval("hits"), std::to_string(10200 * (3 * 2 + 4 + 4)));
    EXPECT_EQ(eval("waited"), std::to_string(10200 * 4));
    EXPECT_EQ(eval("missed"), "nil");
    EXPECT_EQ(live_tasks(), 0) << "a wait for an explosion that hit nothing ends with its test";
}

TEST_F(LeakTest, TweensConnectionsAndWaitsForThousandsOfFrames)
{
    brick(1, 0, 0, 0);
    ASSERT_EQ(run("done, fired = 0, 0\n"
                  "local p = Instance.new('Part') p.Parent = workspace\n"
                  "local goals = {{Position = {x = 1}}, {Size = {x = 3}}, {Color = {r = 1}}, {Transparency = 0.5}, {Rotation = {y = 9}}}\n"
                  "local frame = 0\n"
                  "RunModule.Frame:Connect(function()\n"
                  "  frame = frame + 1\n"
                  "  local t = TweenModule:Tween(p, goals[frame % 5 + 1], 0.05)\n"
                  "  t.Completed:Connect(function() if t.PlaybackState == 'Completed' then done = done + 1 end end)\n"
                  "  local c; c = RunModule.Frame:Connect(function() fired = fired + 1 c:Disconnect() end)\n"
                  "  task.spawn(function() RunModule.Frame:Wait() local ok = pcall(wait, 0.02) end)\n"
                  "  local gen = coroutine.wrap(function() coroutine.yield(t) end) gen()\n"
                  "end)"),
              "");
    expect_flat_over(*this, 3000);
    EXPECT_GT(std::stoi(eval("done")), 3000) << "the tweens completed";
    EXPECT_GT(std::stoi(eval("fired")), 3000);
    EXPECT_LE(live_tasks(), 8);
}

}   // namespace
