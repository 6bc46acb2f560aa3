// Rules of the main loop with made-up clocks and sizes: frame-rate target,
// pacing, dt cap, window-size settling, MSAA mapping and CPU usage.
#include "platform/loop_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Pacing, TargetFps)
{
    struct Case { int override_fps, setting, monitor, want; } cases[] = {
        {0, 0, 144, 144},    // no setting: the monitor's rate
        {0, -5, 144, 144},   // negative setting too
        {0, 0, 0, 60},       // no monitor information
        {0, 30, 144, 30},
        {0, 1, 144, 1},
        {-1, 30, 144, 0},    // benchmark running: unlimited
        {-7, 0, 0, 0},
        {90, 30, 144, 90},   // a positive override wins
    };
    for (auto &c : cases)
        EXPECT_EQ(pacing_target_fps(c.override_fps, c.setting, c.monitor), c.want)
            << c.override_fps << " " << c.setting << " " << c.monitor;
}

TEST(Pacing, FrameTargetAndDt)
{
    EXPECT_DOUBLE_EQ(pacing_frame_target(true, 0), 0.2);
    EXPECT_DOUBLE_EQ(pacing_frame_target(true, 144), 0.2);
    EXPECT_DOUBLE_EQ(pacing_frame_target(false, 0), 0.0);
    EXPECT_DOUBLE_EQ(pacing_frame_target(false, 50), 0.02);
    EXPECT_DOUBLE_EQ(pacing_frame_dt(10.05, 10.0), 10.05 - 10.0);
    EXPECT_DOUBLE_EQ(pacing_frame_dt(10.2, 10.0), 0.1);   // iconified frames are capped
    EXPECT_DOUBLE_EQ(pacing_frame_dt(70.0, 10.0), 0.1);
}

// A clock that advances by a fixed step per reading and by the slept time.
struct FakeClock {
    double now, step;
    std::vector<double> sleeps;
    int reads;
};
double fake_read(void *ctx)
{
    FakeClock *c = (FakeClock *)ctx;
    c->reads++;
    c->now += c->step;
    return c->now;
}
void fake_sleep(void *ctx, double s)
{
    FakeClock *c = (FakeClock *)ctx;
    c->sleeps.push_back(s);
    c->now += s * 1.1;   // sleeps overshoot a little
}

TEST(Pacing, SleepsUntilOneMillisecondBeforeThenSpins)
{
    FakeClock c{0.0, 0.0001, {}, 0};
    pacing_wait(0.0, 1.0 / 60, fake_read, fake_sleep, &c);
    ASSERT_FALSE(c.sleeps.empty());
    EXPECT_NEAR(c.sleeps[0], 1.0 / 60 - 0.0001 - 0.001, 1e-9);
    for (double s : c.sleeps) EXPECT_GT(s, 0.001);   // only when more than 2 ms remained
    EXPECT_GE(c.now, 1.0 / 60);
    EXPECT_LT(c.now, 1.0 / 60 + 0.0015);              // ends close to the target
}

TEST(Pacing, NoWaitWithoutTargetOrWhenLate)
{
    FakeClock c{0.0, 0.0001, {}, 0};
    pacing_wait(0.0, 0.0, fake_read, fake_sleep, &c);
    EXPECT_EQ(c.reads, 0);
    FakeClock late{0.5, 0.0001, {}, 0};
    pacing_wait(0.0, 0.1, fake_read, fake_sleep, &late);
    EXPECT_TRUE(late.sleeps.empty());
    EXPECT_EQ(late.reads, 1);
    FakeClock near{0.0, 0.0001, {}, 0};
    pacing_wait(0.0, 0.0015, fake_read, fake_sleep, &near);   // under 2 ms: spin only
    EXPECT_TRUE(near.sleeps.empty());
    EXPECT_GE(near.now, 0.0015);
}

WindowSizeTracker applied(int w, int h)
{
    WindowSizeTracker t;
    winsize_reset(&t);
    bool changed = false;
    EXPECT_TRUE(winsize_check(&t, w, h, false, false, 0.0, &changed));
    EXPECT_TRUE(changed);
    return t;
}

TEST(WindowSize, FirstSizeIsAppliedAndTinyChangesNeverReachTheRenderer)
{
    WindowSizeTracker t = applied(800, 600);
    EXPECT_EQ(t.applied_w, 800);
    bool changed = true;
    EXPECT_FALSE(winsize_check(&t, 801, 601, false, false, 1.0, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(platform_apply_window_size(&t, 801, 599));   // within 1 px
    EXPECT_TRUE(platform_apply_window_size(&t, 802, 600));
    EXPECT_FALSE(winsize_check(&t, 0, 600, false, false, 2.0, &changed));   // below 1 px: ignored
}

TEST(WindowSize, DraggingInTheNormalStateSettles)
{
    WindowSizeTracker t = applied(800, 600);
    bool changed = false;
    // Shrinking edge drag: events 10 ms apart are not applied.
    winsize_on_size_event(&t, false, 780, 590, false, false, 1.00);
    EXPECT_FALSE(winsize_check(&t, 780, 590, false, false, 1.01, &changed));
    winsize_on_size_event(&t, false, 760, 580, false, false, 1.02);
    EXPECT_FALSE(winsize_check(&t, 760, 580, false, false, 1.03, &changed));
    EXPECT_EQ(t.applied_w, 800);
    // Quiet for 50 ms: the first check makes it the candidate, the second applies.
    EXPECT_FALSE(winsize_check(&t, 760, 580, false, false, 1.08, &changed));
    EXPECT_TRUE(winsize_check(&t, 760, 580, false, false, 1.09, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(t.applied_w, 760);
    EXPECT_EQ(t.applied_h, 580);
    EXPECT_TRUE(t.user_resized);
    EXPECT_FALSE(t.pending);
}

TEST(WindowSize, GrowthAndStateChanges)
{
    struct Case { const char *name; int w, h; bool maximised, fullscreen; bool dirty; bool applies; } cases[] = {
        {"growth over 8 px applies at once", 809, 600, false, false, false, true},
        {"growth of 8 px waits", 808, 600, false, false, false, false},
        {"dirty applies a shrink at once", 700, 500, false, false, true, true},
        {"maximised applies at once", 1280, 1000, true, false, false, true},
        {"maximised ignores a shrink over 32 px", 767, 600, true, false, false, false},
        {"maximised takes a shrink of 32 px", 768, 600, true, false, false, true},
        {"fullscreen ignores a shrink over 32 px", 800, 567, false, true, false, false},
    };
    for (auto &c : cases) {
        WindowSizeTracker t = applied(800, 600);
        t.last_max = c.maximised ? 1 : 0;   // no state change in this check
        t.last_fs = c.fullscreen ? 1 : 0;
        t.dirty = c.dirty;
        bool changed = false;
        EXPECT_EQ(winsize_check(&t, c.w, c.h, c.maximised, c.fullscreen, 5.0, &changed), c.applies) << c.name;
        EXPECT_EQ(t.applied_w, c.applies ? c.w : 800) << c.name;
    }
}

TEST(WindowSize, MaximiseCallbackAndStateChangeMarkDirty)
{
    WindowSizeTracker t = applied(800, 600);
    winsize_on_maximize(&t, true);
    EXPECT_TRUE(t.dirty);
    EXPECT_TRUE(t.user_resized);
    bool changed = false;
    EXPECT_TRUE(winsize_check(&t, 700, 500, false, false, 1.0, &changed));   // dirty: no settling

    WindowSizeTracker u = applied(800, 600);
    EXPECT_TRUE(winsize_check(&u, 1280, 1000, false, true, 1.0, &changed));   // went fullscreen
    EXPECT_TRUE(winsize_check(&u, 700, 500, false, false, 1.01, &changed));   // and back: no settling
    EXPECT_EQ(u.applied_w, 700);

    // Our own resize: the window-size event is ignored, the user flag stays clear.
    WindowSizeTracker p = applied(800, 600);
    p.programmatic = 1;
    winsize_on_size_event(&p, true, 900, 700, false, false, 1.0);
    winsize_on_size_event(&p, false, 900, 700, false, false, 1.0);
    EXPECT_FALSE(p.user_resized);
    EXPECT_TRUE(p.pending);

    // Events of our own resize that arrive after it ended are still ours;
    // another size is the user's.
    WindowSizeTracker late = applied(800, 600);
    winsize_begin_programmatic(&late, 400, 300);
    late.programmatic = 0;
    winsize_on_size_event(&late, true, 400, 300, false, false, 1.0);
    winsize_on_size_event(&late, false, 400, 300, false, false, 1.0);
    EXPECT_FALSE(late.user_resized);
    winsize_on_size_event(&late, false, 420, 300, false, false, 2.0);
    EXPECT_TRUE(late.user_resized);

    // Maximised events that differ by more than 32 px mark dirty.
    WindowSizeTracker m = applied(800, 600);
    winsize_on_size_event(&m, false, 1280, 1000, true, false, 1.0);
    EXPECT_TRUE(m.dirty);
    EXPECT_FALSE(m.pending);
}

TEST(WindowSize, QueryAndRecordRules)
{
    struct Case { int ww, wh, fw, fh, w, h; } cases[] = {
        {800, 600, 800, 600, 800, 600},
        {800, 600, 1600, 1200, 800, 600},   // framebuffer larger than the window: window size
        {800, 600, 802, 602, 802, 602},
        {800, 600, 0, 0, 800, 600},
        {0, 0, 0, 0, 1, 1},
    };
    for (auto &c : cases) {
        int w, h;
        winsize_pick_query(c.ww, c.wh, c.fw, c.fh, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    EXPECT_TRUE(winsize_use_record(900, 600, 800, 600));
    EXPECT_FALSE(winsize_use_record(808, 608, 800, 600));
    EXPECT_FALSE(winsize_use_record(900, 600, 0, 600));
    EXPECT_FALSE(winsize_record_allowed(true, true, 1280, 1000, 1240, 1000));
    EXPECT_TRUE(winsize_record_allowed(true, false, 1280, 1000, 800, 600));
    EXPECT_TRUE(winsize_record_allowed(false, true, 1280, 1000, 800, 600));
}

TEST(Msaa, SamplesAndOptionsLine)
{
    int want[] = {0, 0, 2, 2, 4, 4, 8, 8};
    for (int r = -1; r <= 6; r++) EXPECT_EQ(msaa_samples_for(r), want[r + 1]) << r;
    EXPECT_EQ(msaa_from_options("gfx_quality=3\nantialias=3\n", 0), 4);
    EXPECT_EQ(msaa_from_options("antialias=8\r\nantialias=1\r\n", 0), 2);   // last line wins
    EXPECT_EQ(msaa_from_options("antialias=x\nui_scale=1\n", 2), 2);
    EXPECT_EQ(msaa_from_options("", 4), 4);
    EXPECT_EQ(msaa_from_options(nullptr, 4), 4);
}

TEST(CpuUsage, Samples)
{
    CpuSample s{};
    EXPECT_EQ(cpu_usage_step(&s, 0.0, "cpu 100 0 100 800 0 0 0 0 0 0\n"), -1);   // primes
    EXPECT_EQ(cpu_usage_step(&s, 0.1, "cpu 200 0 200 1600 0 0 0 0 0 0\n"), -1);  // within 0.2 s
    EXPECT_NEAR(cpu_usage_step(&s, 0.5, "cpu 150 0 150 900 0 0 0 0 0 0\n"), 50.0, 1e-9);
    EXPECT_EQ(cpu_usage_step(&s, 1.0, "cpu 150 0 150 900 0 0 0 0 0 0\n"), -1);   // no advance
    EXPECT_EQ(cpu_usage_step(&s, 1.5, "cpu 10 0 10 10 0 0 0 0 0 0\n"), -1);      // went backwards
    EXPECT_NEAR(cpu_usage_step(&s, 2.0, "cpu 10 0 10 30 20 0 0 0 0 0\n"), 0.0, 1e-9); // iowait is idle
    EXPECT_EQ(cpu_usage_step(&s, 3.0, "cpu 1 2 3\n"), -1);                         // three values
    EXPECT_EQ(cpu_usage_step(&s, 4.0, "garbage"), -1);
}

} // namespace

// Still frames on an injected clock: a frame that holds its picture is not
// drawn again until the hold ends, an event or download comes, or a key is held.
TEST(StillFrames, HoldEndsWithItsTimeAnEventOrAHeldKey)
{
    StillState s;
    pacing_still_reset(&s);
    pacing_still_activity(&s, 0.0);
    pacing_still_drawn(&s, 0.1, 0.3);
    EXPECT_TRUE(pacing_still_due(&s, 0.2, false)) << "frames go on for a while after the last event";
    pacing_still_drawn(&s, 0.6, 0.3);
    EXPECT_FALSE(pacing_still_due(&s, 0.7, false)) << "the linger is over: the picture holds";
    EXPECT_TRUE(pacing_still_due(&s, 0.7, true)) << "a held key or button keeps frames coming";
    EXPECT_TRUE(pacing_still_due(&s, 0.9, false)) << "the hold ended";
    pacing_still_drawn(&s, 0.9, 0.3);
    pacing_still_activity(&s, 1.0);
    EXPECT_TRUE(pacing_still_due(&s, 1.0, false)) << "an event or a finished download";
}

TEST(StillFrames, AFrameThatMovesIsFollowedByPacedFrames)
{
    StillState s;
    pacing_still_reset(&s);
    pacing_still_drawn(&s, 5.0, 0);
    EXPECT_TRUE(pacing_still_due(&s, 5.001, false));
    EXPECT_DOUBLE_EQ(pacing_still_wait(&s, 5.001), 0.0);
    EXPECT_DOUBLE_EQ(pacing_still_dt(&s, 5.3), 0.1) << "paced frames keep the 0.1 s cap";
}

TEST(StillFrames, HoldsAreCappedAndWaitsLookForDownloads)
{
    StillState s;
    pacing_still_reset(&s);
    pacing_still_drawn(&s, 10.0, 1e9);
    const double end = 10.0 + PACING_STILL_MAX;
    EXPECT_FALSE(pacing_still_due(&s, end - 0.01, false));
    EXPECT_TRUE(pacing_still_due(&s, end, false)) << "no hold lasts past PACING_STILL_MAX";
    EXPECT_DOUBLE_EQ(pacing_still_wait(&s, 10.2), PACING_STILL_POLL);
    EXPECT_NEAR(pacing_still_wait(&s, end - 0.02), 0.02, 1e-9) << "the wait ends with the hold";
    EXPECT_NEAR(pacing_still_dt(&s, end), PACING_STILL_MAX, 1e-9) << "the frame after a hold is given the time it held";
    EXPECT_DOUBLE_EQ(pacing_still_dt(&s, 13.0), PACING_STILL_MAX);
    EXPECT_DOUBLE_EQ(pacing_still_dt(&s, 9.0), 0.0) << "a clock that went back gives no negative step";
}
