// Gamepad poll against scripted pads: dead zones, choosing and losing a pad,
// button roles of both pad styles, the three modes and the UI events they send.
#include "platform/gamepad.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "tests/support/route_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

// Drives input_poll_gamepad without hardware: the fixture replaces the callbacks of the gamepad
// source with ones that read g_pads, and a RouteRecorder stands in for the UI. A test sets buttons
// and axes through pad(), calls frame() to advance the clock and poll, then checks the shared
// InputState or the list of recorded calls. Since g_pads and the input state outlive a test, SetUp
// has to clear the pads and TearDown has to put the source and routes back. These values index
// GamepadState::buttons.
enum { A = 0, B = 1, X = 2, Y = 3, LB = 4, RB = 5, BACK = 6, START = 7, UP = 11, RIGHT = 12, DOWN = 13, LEFT = 14 };

// Scripted pads by joystick id, and the clock the poll reads.
static struct {
    bool connected[16];
    // Kept apart from connected, so that a pad can be listed and still fail to deliver its state.
    bool readable[16];
    GamepadState state[16];
    const char *name[16];
    double now;
} g_pads;

class Gamepad : public ::testing::Test {
protected:
    RouteRecorder rec;

    void SetUp() override
    {
        g_pads = {};
        // The reset above leaves every pad unreadable, so this must come after it.
        for (bool &r : g_pads.readable) r = true;
        route_recorder_install(&rec);
        rec.drawable_w = 1000, rec.drawable_h = 800;
        gamepad_source_reset();
        GamepadSource *s = gamepad_source();
        // The lambdas capture nothing, which is why the scripted pads are global and not fixture
        // members. The range check keeps other ids from indexing past the 16 entries.
        s->is_gamepad = [](int j) { return j >= 0 && j < 16 && g_pads.connected[j]; };
        s->read = [](int j, GamepadState *out) {
            if (!g_pads.readable[j]) return false;
            *out = g_pads.state[j];
            return true;
        };
        s->name = [](int j) { return g_pads.name[j] ? g_pads.name[j] : "Test Pad"; };
        s->now = [] { return g_pads.now; };
    }

    void TearDown() override
    {
        gamepad_source_reset();
        route_recorder_remove();
    }

    // Asking for a pad also plugs it in, so a test that unplugs one writes g_pads.connected
    // directly and must not call pad() for it afterwards.
    GamepadState &pad(int j = 0)
    {
        g_pads.connected[j] = true;
        return g_pads.state[j];
    }

    // One frame: poll after dt seconds, then the frame's end clears the edges.
    void frame(double dt = 0.05)
    {
        // The clock moves before the poll, so the poll sees dt as the time since the last frame.
        // Tests that need a fresh space_pressed call input_end_frame themselves.
        g_pads.now += dt;
        input_poll_gamepad();
    }

    InputState &st() { return *input_get_state(); }
};

TEST_F(Gamepad, LeftStickDeadZone)
{
    // The stick's length is rescaled from 0.16..0.52 to 0..1 and its direction kept. 0.34 gives
    // 0.18 / 0.36 = 0.5; (0.3, 0.4) has length 0.5, so 0.34 / 0.36 = 0.944 is split 0.6 to 0.8.
    struct { float x, y, mx, my; } cases[] = {
        {0.15f, 0, 0, 0},       {0, -0.15f, 0, 0},   {0.34f, 0, 0.5f, 0},
        {0.52f, 0, 1, 0},       {0, 1, 0, 1},        {-0.6f, -0.8f, -0.6f, -0.8f},
        {0.3f, 0.4f, 0.6f * (0.5f - 0.16f) / 0.36f, 0.8f * (0.5f - 0.16f) / 0.36f},
    };
    for (auto &c : cases) {
        pad().axes[0] = c.x;
        pad().axes[1] = c.y;
        frame();
        EXPECT_NEAR(st().move_stick[0], c.mx, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(st().move_stick[1], c.my, 1e-5) << c.x << "," << c.y;
    }
}

TEST_F(Gamepad, RightStickTurnsWithTimeAndItsOwnDeadZone)
{
    pad();
    frame();
    // Here the range is 0.14..0.55, and full deflection turns 1400 a second: 0.05 s gives 70, the
    // 0.1 s cap 140, the 1 ms floor 1.4. Halfway through the range gives 35.
    struct { float x; double dt; float look; } cases[] = {
        {0.13f, 0.05, 0}, {1, 0.05, 70}, {1, 0.5, 140},   // dt is capped at 0.1 s
        {0.55f, 0.0, 1.4f},                               // and at least 1 ms
        {(0.14f + 0.55f) / 2, 0.05, 35},
    };
    for (auto &c : cases) {
        pad().axes[2] = c.x;
        frame(c.dt);
        EXPECT_NEAR(st().look_stick[0], c.look, 1e-3) << c.x << " dt " << c.dt;
    }
}

TEST_F(Gamepad, UnplugZeroesAndLowestIdIsChosen)
{
    frame();
    EXPECT_EQ(st().gamepad_present, 0);

    pad(5).axes[0] = 1;
    frame();
    EXPECT_EQ(st().gamepad_present, 1);
    EXPECT_EQ(st().move_stick[0], 1.0f);

    // Opposite deflections tell which pad is being read; the lower id of the newcomer does not win
    // while pad 5 stays connected.
    pad(2).axes[0] = -1;   // a second pad: the current one is kept
    frame();
    EXPECT_EQ(st().move_stick[0], 1.0f);

    g_pads.connected[5] = false;
    frame();
    EXPECT_EQ(st().move_stick[0], -1.0f);

    g_pads.connected[2] = false;
    frame();
    EXPECT_EQ(st().gamepad_present, 0);
    EXPECT_EQ(st().move_stick[0], 0.0f);
    EXPECT_EQ(st().look_stick[0], 0.0f);
}

TEST_F(Gamepad, UnreadablePadCountsAsNone)
{
    pad().axes[0] = 1;
    pad().buttons[Y] = 1;
    frame();
    EXPECT_EQ(st().x_held, 1);
    g_pads.readable[0] = false;
    frame();
    EXPECT_EQ(st().gamepad_present, 0);
    EXPECT_EQ(st().x_held, 0);
    EXPECT_EQ(st().move_stick[0], 0.0f);
}

// A lost pad sends no button-up, so the poll itself has to let go of space and both mouse buttons,
// or they would stay held.
TEST_F(Gamepad, LostPadReleasesWhatItHeld)
{
    pad().buttons[A] = 1;
    pad().axes[4] = pad().axes[5] = 1;
    frame();
    EXPECT_EQ(st().space_held, 1);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 1);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_RIGHT), 1);
    g_pads.connected[0] = false;
    frame();
    EXPECT_EQ(st().space_held, 0);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 0);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_RIGHT), 0);
}

TEST_F(Gamepad, ButtonRolesOfBothPadStyles)
{
    // The name alone selects the roles: for the last two, buttons 0 and 1 trade places, and so do
    // 2 and 3.
    struct { const char *name; int radial, confirm, cancel, click; } cases[] = {
        {"Xbox-like Controller", Y, B, A, X},
        {"Nintendo Switch Pro Controller", X, A, B, Y},
        {"Joy-Con (L/R)", X, A, B, Y},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand to give each case fresh pads, on top of the framework's own call. The
        // name has to be set afterwards, because SetUp clears g_pads.
        SetUp();
        g_pads.name[0] = c.name;
        pad().buttons[c.radial] = 1;
        frame();
        EXPECT_EQ(st().x_held, 1);
        EXPECT_EQ(st().x_pressed, 1);
        frame();
        EXPECT_EQ(st().x_pressed, 0);   // edge only on the first frame
        pad().buttons[c.radial] = 0;

        rec.radial = true;              // the radial menu opened
        pad().buttons[c.confirm] = 1;
        frame();
        EXPECT_EQ(st().confirm_pressed, 1);
        EXPECT_EQ(st().cancel_pressed, 0);
        EXPECT_EQ(st().space_held, 0);  // jump buttons do not jump in the menu
        pad().buttons[c.confirm] = 0;
        pad().buttons[c.cancel] = 1;
        frame();
        EXPECT_EQ(st().cancel_pressed, 1);
        pad().buttons[c.cancel] = 0;
        rec.radial = false;

        pad().buttons[c.click] = 1;
        frame();
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 1);
        pad().buttons[c.click] = 0;
        frame();
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 0);
        TearDown();
    }
}

TEST_F(Gamepad, TriggersHoldBothMouseButtons)
{
    pad().axes[4] = pad().axes[5] = 0.5f;
    frame();
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 1);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_RIGHT), 1);
    EXPECT_EQ(st().left_pressed, 1);
    // 0.5 was enough to press, and 0.45 no longer holds.
    pad().axes[4] = pad().axes[5] = 0.45f;
    frame();
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 0);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_RIGHT), 0);
}

TEST_F(Gamepad, JumpButtonsPressSpaceInPlay)
{
    pad().buttons[A] = 1;
    frame();
    EXPECT_EQ(st().space_pressed, 1);
    EXPECT_EQ(st().space_held, 1);
    // Ends the frame first, so that a space_pressed seen after the next poll could only come from
    // a new press. Space stays held until both buttons are up.
    input_end_frame();
    pad().buttons[B] = 1;     // second jump button: still one press
    frame();
    EXPECT_EQ(st().space_pressed, 0);
    pad().buttons[A] = 0;
    frame();
    EXPECT_EQ(st().space_held, 1);
    pad().buttons[B] = 0;
    frame();
    EXPECT_EQ(st().space_held, 0);
}

TEST_F(Gamepad, DialogOpeningWhileJumpHeldLetsSpaceGo)
{
    pad().buttons[A] = 1;
    frame();
    EXPECT_EQ(st().space_held, 1);
    rec.modal = true;
    frame();
    EXPECT_EQ(st().space_held, 0);
    // The button is let go while the dialog is still open, so the press after it closes is a real
    // change from up to down.
    pad().buttons[A] = 0;
    frame();
    rec.modal = false;
    input_end_frame();
    pad().buttons[A] = 1;          // the next jump is a fresh press
    frame();
    EXPECT_EQ(st().space_pressed, 1);
}

TEST_F(Gamepad, RadialButtonPointsTheCursor)
{
    pad().buttons[Y] = 1;
    pad().axes[0] = 1;          // left stick full right
    pad().axes[3] = 0.3f;       // right stick weaker: the left one points
    frame();
    EXPECT_EQ(st().move_stick[0], 0.0f);
    // The cursor sits around the window's centre at 0.36 * 800 = 288 pixels in the stick's
    // direction, here 788,400. The left stick reports no movement meanwhile.
    EXPECT_NEAR(st().cursor[0], 500 + 0.36f * 800, 1e-3);
    EXPECT_NEAR(st().cursor[1], 400, 1e-3);
    pad().axes[0] = 0.5f;       // now the right stick is stronger (equal ones: the left)
    pad().axes[3] = 1;
    frame();
    EXPECT_NEAR(st().cursor[0], 500, 1e-3);
    EXPECT_NEAR(st().cursor[1], 400 + 0.36f * 800, 1e-3);
}

TEST_F(Gamepad, ModalUiMovesTheVirtualCursorAndClicks)
{
    rec.modal = true;
    pad();
    frame();                    // places the cursor at the centre
    // Drops the calls of the placing frame, so the list below starts with the first move.
    rec.calls.clear();
    pad().axes[0] = 1;
    frame(0.1);
    EXPECT_EQ(st().move_stick[0], 0.0f);
    // The speed is 0.85 * 800 = 680 pixels a second, so 0.1 s moves the cursor from 500 to 568.
    // The key and the press go out when the button goes down, the click when it comes up.
    EXPECT_NEAR(st().cursor[0], 500 + 0.85f * 800 * 0.1f, 1e-3);
    pad().axes[0] = 0;
    pad().buttons[A] = 1;
    frame(0.1);
    pad().buttons[A] = 0;
    frame(0.1);
    EXPECT_EQ(rec.joined(), "cursor_moved 568,400; cursor_moved 568,400; key_prompts 13; press_prompts 568,400; "
                            "cursor_moved 568,400; click_dialogs 568,400; release_prompts");
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), 0);

    // The cursor stays inside the window.
    pad().axes[0] = -1;
    pad().axes[1] = 1;
    // Even at 48 pixels per axis, a diagonal shared out of 68, twenty frames cover about 960, more
    // than the 568 and 399 needed to reach the edges.
    for (int i = 0; i < 20; i++) frame(0.1);
    EXPECT_EQ(st().cursor[0], 0.0f);
    EXPECT_EQ(st().cursor[1], 799.0f);
}

TEST_F(Gamepad, ModalWithMenuOpenOnlySendsEnter)
{
    rec.modal = rec.menu = true;
    pad();
    frame();
    rec.calls.clear();
    pad().buttons[B] = 1;
    frame();
    pad().buttons[B] = 0;
    frame();
    // Unlike in the test before, no press, click or release follows the key; the cursor position
    // is still sent every frame.
    EXPECT_EQ(rec.joined(), "cursor_moved 500,400; key_prompts 13; cursor_moved 500,400");
}

TEST_F(Gamepad, StartBackAndDpadGoToTheRouters)
{
    // A route named in takers claims the event, so with key_prompts taking it, key 27 does not go
    // on to the overlays. In a modal dialog the d-pad still sends its key but no longer sets
    // next_pressed.
    struct { int button; std::set<std::string> takers; bool modal; const char *calls; bool prev, next; } cases[] = {
        {START, {}, false, "key_prompts 27; key_to_overlays 27", false, false},
        {BACK, {"key_prompts"}, false, "key_prompts 27", false, false},
        {UP, {}, false, "key_prompts 38", false, false},
        {DOWN, {}, false, "key_prompts 40", false, false},
        {LEFT, {}, false, "key_prompts 37", true, false},
        {RIGHT, {}, false, "key_prompts 39", false, true},
        {RIGHT, {}, true, "cursor_moved 500,400; key_prompts 39; cursor_moved 500,400", false, false},
        {LB, {}, false, "", true, false},
        {RB, {}, false, "", false, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.button);
        SetUp();
        rec.modal = c.modal;
        rec.takers = c.takers;
        pad();
        frame();
        rec.calls.clear();
        pad().buttons[c.button] = 1;
        frame();
        EXPECT_EQ(st().prev_pressed, c.prev);
        EXPECT_EQ(st().next_pressed, c.next);
        frame();   // held: no second event
        EXPECT_EQ(st().prev_pressed + st().next_pressed, 0);
        // The list spans both the press and the held frame, so a repeated key would show up here
        // as well.
        EXPECT_EQ(rec.joined(), c.calls);
        TearDown();
    }
}

TEST_F(Gamepad, TinyWindowUsesDefaultSize)
{
    // A 10 by 10 window is replaced by 1280 by 720. With both sticks at rest the cursor lands on
    // its centre, 640,360.
    rec.drawable_w = rec.drawable_h = 10;
    pad().buttons[Y] = 1;
    frame();
    EXPECT_EQ(st().cursor[0], 640.0f);
    EXPECT_EQ(st().cursor[1], 360.0f);
}
