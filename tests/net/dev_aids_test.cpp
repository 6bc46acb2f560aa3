// Developer aids as pure state and text: F3 tapped against F3+C and F3+T, the
// trail's spacing and its 2048-point stop, and the overlay line and trail label.
#include "net/dev_aids.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

void frame(DevAids *d, DevKeys k, Vec3 p = {0, 0, 0}) { dev_aids_keys(d, k, p); }

TEST(DevAids, F3TappedTogglesTheOverlayAndCombinationsDoNot)
{
    std::unique_ptr<DevAids> d(new DevAids());
    frame(d.get(), {0, 1, 0, 0});
    frame(d.get(), {0, 0, 0, 0});
    EXPECT_EQ(d->overlay, 1) << "F3 tapped alone";
    frame(d.get(), {0, 1, 0, 0});
    frame(d.get(), {0, 1, 1, 0});
    frame(d.get(), {0, 1, 1, 0});   // C held: one toggle
    frame(d.get(), {0, 0, 0, 0});
    EXPECT_EQ(d->chunk_view, 1);
    EXPECT_EQ(d->overlay, 1) << "F3+C leaves the overlay alone on release";
    frame(d.get(), {0, 1, 0, 0}, {1, 2, 3});
    frame(d.get(), {0, 1, 0, 1}, {1, 2, 3});
    frame(d.get(), {0, 0, 0, 0});
    EXPECT_EQ(d->trail_recording, 1);
    EXPECT_EQ(d->trail_count, 1) << "recording starts with the character's position";
    EXPECT_EQ(d->overlay, 1);
    frame(d.get(), {1, 0, 0, 0});
    frame(d.get(), {1, 0, 0, 0});
    EXPECT_EQ(d->hud_hidden, 1) << "F1 held toggles once";
}

// While a modal or a text field has the keyboard the keys act on nothing, and
// what was pressed or released meanwhile does not act once the keyboard is back.
TEST(DevAids, KeysDoNothingWhileTheKeyboardIsTaken)
{
    std::unique_ptr<DevAids> d(new DevAids());
    const DevKeys frames[] = {
        {1, 0, 0, 0, 1}, {0, 0, 0, 0, 1},              // F1 tapped in a chat line
        {0, 1, 0, 0, 1}, {0, 1, 1, 0, 1}, {0, 1, 0, 1, 1}, // F3, F3+C, F3+T while typing
        {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0},              // F3 released after the chat closed
        {1, 0, 0, 0, 1}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, // F1 pressed while typing, still held after
    };
    for (const DevKeys &k : frames) frame(d.get(), k);
    EXPECT_EQ(d->hud_hidden, 0);
    EXPECT_EQ(d->chunk_view, 0);
    EXPECT_EQ(d->trail_recording, 0);
    EXPECT_EQ(d->overlay, 0) << "an F3 pressed while typing is not a tap";
    // The same keys with the keyboard free act as usual.
    frame(d.get(), {1, 0, 0, 0, 0});
    frame(d.get(), {0, 1, 0, 0, 0});
    frame(d.get(), {0, 0, 0, 0, 0});
    EXPECT_EQ(d->hud_hidden, 1);
    EXPECT_EQ(d->overlay, 1);
}

TEST(DevAids, TrailKeepsItsSpacingAndStopsAtTheLimit)
{
    std::unique_ptr<DevAids> d(new DevAids());
    frame(d.get(), {0, 1, 0, 0});
    frame(d.get(), {0, 1, 0, 1});
    for (int i = 0; i < 100; i++) dev_trail_record(d.get(), {0.001 * i, 0, 0});
    EXPECT_EQ(d->trail_count, 1) << "standing still adds no points";
    for (int i = 1; i <= 198; i++) dev_trail_record(d.get(), {0.0505 * i, 0, 0});   // 10 studs
    EXPECT_NEAR(d->trail_count, 51, 1);
    for (int i = 0; d->trail_recording && i < 5000; i++) dev_trail_record(d.get(), {10.0 + 0.3 * i, 0, 0});
    EXPECT_EQ(d->trail_count, DEV_TRAIL_MAX);
    EXPECT_EQ(d->trail_recording, 0) << "the 2049th point stops the recording";
    char text[64];
    dev_trail_label(d.get(), text, sizeof text);
    EXPECT_STREQ(text, "Trail (2048)  F3+T new");
    d->trail_recording = 1;
    dev_trail_label(d.get(), text, sizeof text);
    EXPECT_STREQ(text, "Trail REC (2048)");
    std::unique_ptr<DevAids> none(new DevAids());
    EXPECT_EQ(dev_trail_label(none.get(), text, sizeof text), 0u);
}

TEST(DevAids, OverlayLineShowsItsFieldsAndFlags)
{
    std::unique_ptr<DevAids> d(new DevAids());
    DevOverlayValues v = {};
    v.fps = 50;
    v.fps_limit = 0;
    v.target_fps = 144;
    v.render_scale = 0.75f;
    v.awake = 3;
    v.bodies = 10;
    v.x = 31.9;
    v.z = -32.1;
    char text[160];
    EXPECT_EQ(dev_overlay_line(d.get(), &v, text, sizeof text), 0u) << "off";
    d->overlay = 1;
    dev_overlay_line(d.get(), &v, text, sizeof text);
    EXPECT_STREQ(text, "FPS: 50 (20.0ms) lim:auto rs:0.75 bodies:3/10 chunk:0,-1");
    v.fps_limit = 60;
    v.fps = 0;
    v.cull_frozen = 1;
    v.spawn_hold = 1;
    d->chunk_view = 1;
    d->trail_count = 4;
    dev_overlay_line(d.get(), &v, text, sizeof text);
    EXPECT_STREQ(text, "FPS: 0 (0.0ms) lim:144 rs:0.75 bodies:3/10 chunk:0,-1 CHUNKS TRAIL* CULLFREEZE LOADCOL");
    d->trail_recording = 1;
    dev_overlay_line(d.get(), &v, text, sizeof text);
    EXPECT_NE(std::string(text).find(" TRAIL CULLFREEZE"), std::string::npos);
    char small[8];
    EXPECT_EQ(dev_overlay_line(d.get(), &v, small, sizeof small), 7u) << "cut to the buffer";
    d->hud_hidden = 1;
    EXPECT_EQ(dev_overlay_line(d.get(), &v, text, sizeof text), 0u);
}

}  // namespace
