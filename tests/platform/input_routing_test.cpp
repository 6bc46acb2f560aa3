// Input routing: which consumers are offered each key, button, scroll,
// character and cursor event and in what order, what reaches the input state,
// and the pointer capture of the right button.
#include "platform/input.h"
#include "platform/input_routing.h"
#include "tests/support/route_recorder.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

// One call of the GLFW key callback. The scancode is left out, and the test passes 0 for it.
struct KeyEvent {
    int key, action, mods;
};

// These three helpers keep the table short. Only a press can be given modifiers; repeats and
// releases have none.
static const KeyEvent P(int key, int mods = 0) { return {key, GLFW_PRESS, mods}; }
static const KeyEvent R(int key) { return {key, GLFW_REPEAT, 0}; }
static const KeyEvent U(int key) { return {key, GLFW_RELEASE, 0}; }

// One sequence of key events with the answers the consumers give and the log expected in return.
// The log is compared whole, so an extra call, a missing call or a changed order fails the case.
struct KeyCase {
    const char *name;
    std::vector<KeyEvent> events;
    // Names of the consumers that answer that they took the event. Consumers not listed decline,
    // and routing moves on to the next one.
    std::set<std::string> takers;
    // Set through the recorder's held keys and not through the event's modifiers, which stay 0 in
    // the Control cases. The shortcuts must therefore work from the key state.
    bool control;            // a Control key is held
    bool text_field;         // a text field has the keyboard and the key repeats there
    const char *calls;
    // An empty list leaves the held bytes unchecked. Codes are virtual key codes, not GLFW ones:
    // Escape is 27 and F5 is 116.
    std::vector<std::pair<int, int>> held;   // virtual key, expected held byte
};

static const KeyCase k_key_cases[] = {
    {"escape offered to prompts then overlays twice, then recorded", {P(GLFW_KEY_ESCAPE)}, {}, false, false,
     "key_prompts 27; key_to_overlays 27; key_to_overlays 27", {{27, 1}}},
    {"escape taken by a prompt", {P(GLFW_KEY_ESCAPE)}, {"key_prompts"}, false, false, "key_prompts 27", {{27, 0}}},
    {"enter, tab and arrows are prompt keys",
     {P(GLFW_KEY_ENTER), P(GLFW_KEY_TAB), P(GLFW_KEY_UP)}, {"key_prompts"}, false, false,
     "key_prompts 13; key_prompts 9; key_prompts 38", {}},
    {"backspace held in a text field: held byte set, repeats dropped",
     {P(GLFW_KEY_BACKSPACE), R(GLFW_KEY_BACKSPACE), R(GLFW_KEY_BACKSPACE)}, {"key_to_overlays"}, false, true,
     "key_prompts 8; key_to_overlays 8", {{8, 1}}},
    {"backspace taken without a text field keeps the key up",
     {P(GLFW_KEY_BACKSPACE)}, {"key_to_overlays"}, false, false, "key_prompts 8; key_to_overlays 8", {{8, 0}}},
    {"backspace release clears the repeat byte",
     {P(GLFW_KEY_BACKSPACE), U(GLFW_KEY_BACKSPACE)}, {"key_prompts"}, false, true, "key_prompts 8", {{8, 0}}},
    {"page up reaches no one else", {P(GLFW_KEY_PAGE_UP)}, {}, false, false, "key_to_overlays 33", {{33, 0}}},
    {"page down repeats go to the overlays only", {R(GLFW_KEY_PAGE_DOWN)}, {}, false, false,
     "key_to_overlays 34", {{34, 0}}},
    {"home, end and delete reach the input state",
     {P(GLFW_KEY_HOME), P(GLFW_KEY_END), P(GLFW_KEY_DELETE)}, {}, false, false,
     "key_to_overlays 36; key_to_overlays 36; key_to_overlays 35; key_to_overlays 35; "
     "key_to_overlays 46; key_to_overlays 46",
     {{36, 1}, {35, 1}, {46, 1}}},
    {"repeats of editing keys are ignored", {R(GLFW_KEY_HOME), R(GLFW_KEY_DELETE), R(GLFW_KEY_ESCAPE)}, {},
     false, false, "", {{36, 0}}},
    {"slash goes to the overlays only", {P(GLFW_KEY_SLASH)}, {}, false, false, "key_to_overlays 191", {{191, 0}}},
    {"insert is ignored", {P(GLFW_KEY_INSERT)}, {}, false, false, "", {{45, 0}}},
    {"ctrl+v pastes on the home screen first", {P(GLFW_KEY_V)}, {"home_paste"}, true, false, "home_paste",
     {{'V', 0}}},
    {"ctrl+v goes to the chat when home does not take it", {P(GLFW_KEY_V)}, {"paste_to_overlays"}, true, false,
     "home_paste; paste_to_overlays", {{'V', 0}}},
    {"ctrl+v with no taker is a V press", {P(GLFW_KEY_V)}, {}, true, false,
     "home_paste; paste_to_overlays; key_to_overlays 86 ctrl", {{'V', 1}}},
    {"ctrl+c, x, a", {P(GLFW_KEY_C), P(GLFW_KEY_X), P(GLFW_KEY_A)}, {"copy_to_overlays", "home_cut",
     "select_all_to_overlays"}, true, false, "home_copy; copy_to_overlays; home_cut; home_select_all; "
     "select_all_to_overlays", {}},
    {"ctrl+x goes to the chat when home does not take it", {P(GLFW_KEY_X)}, {"cut_to_overlays"}, true, false,
     "home_cut; cut_to_overlays", {{'X', 0}}},
    {"a repeated ctrl+v with no taker ends", {R(GLFW_KEY_V)}, {}, true, false, "home_paste; paste_to_overlays",
     {{'V', 0}}},
    {"letters keep their code, repeats ignored", {P(GLFW_KEY_W), R(GLFW_KEY_W)}, {}, false, false,
     "key_to_overlays 87", {{'W', 1}}},
    {"shift modifier is passed on", {P(GLFW_KEY_W, GLFW_MOD_SHIFT)}, {}, false, false, "key_to_overlays 87 shift",
     {}},
    {"a letter the chat takes is not recorded", {P(GLFW_KEY_T)}, {"key_to_overlays"}, false, false,
     "key_to_overlays 84", {{'T', 0}}},
    {"digits and function keys", {P(GLFW_KEY_7), P(GLFW_KEY_F5)}, {}, false, false,
     "key_to_overlays 55; key_to_overlays 116", {{'7', 1}, {116, 1}}},
    {"grave accent maps to 192", {P(GLFW_KEY_GRAVE_ACCENT)}, {}, false, false, "key_to_overlays 192", {{192, 1}}},
    {"unmapped keys are dropped", {P(GLFW_KEY_KP_1), U(GLFW_KEY_KP_1)}, {}, false, false, "", {}},
    {"F2 held takes one screenshot and routes nothing", {P(GLFW_KEY_F2), R(GLFW_KEY_F2), R(GLFW_KEY_F2)}, {},
     false, false, "screenshot", {{113, 0}}},
    {"release of letters and mapped keys", {P(GLFW_KEY_W), P(GLFW_KEY_LEFT_SHIFT), U(GLFW_KEY_W),
     U(GLFW_KEY_RIGHT_SHIFT)}, {}, false, false, "key_to_overlays 87; key_to_overlays 16 shift",
     {{'W', 0}, {16, 0}}},
};

// Calls the GLFW callback directly with a null window, so the recorder has to supply everything
// that would otherwise be asked of a real one.
TEST(InputRouting, KeyOrder)
{
    for (const KeyCase &c : k_key_cases) {
        SCOPED_TRACE(c.name);
        // The cases must not see each other's keys: one leaves V held at 1, and the next Control+V
        // case expects 0 for it.
        RouteRecorder rec;
        route_recorder_install(&rec);
        rec.takers = c.takers;
        rec.has_keyboard = rec.repeatable = c.text_field;
        if (c.control) rec.keys_held.insert(GLFW_KEY_LEFT_CONTROL);
        for (const KeyEvent &e : c.events) {
            // The left Shift press has no modifier bit of its own. Marking the key as held is what
            // gives the " shift" ending in "key_to_overlays 16 shift".
            if (e.key == GLFW_KEY_LEFT_SHIFT && e.action == GLFW_PRESS) rec.keys_held.insert(e.key);
            platform_on_key(nullptr, e.key, 0, e.action, e.mods);
        }
        // Only EXPECT is used in the loop, so a failing case still reaches the removal of its
        // recorder.
        EXPECT_EQ(rec.joined(), c.calls);
        for (auto [code, down] : c.held) EXPECT_EQ(input_key_down(code), down) << code;
        route_recorder_remove();
    }
}

// backspace_pressed lasts one frame, while the held byte lasts until the release. After
// input_end_frame a repeat must not raise the flag again, yet input_key_down(8) stays 1.
TEST(InputRouting, BackspaceWithoutTakerIsOnePress)
{
    RouteRecorder rec;
    route_recorder_install(&rec);
    platform_on_key(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    EXPECT_EQ(input_get_state()->backspace_pressed, 1);
    input_end_frame();
    platform_on_key(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_REPEAT, 0);
    EXPECT_EQ(input_get_state()->backspace_pressed, 0);
    EXPECT_EQ(input_key_down(8), 1);
    route_recorder_remove();
}

TEST(InputRouting, MapKeyTable)
{
    // -1 means this table has no code for the key. Letters and Page Up give -1 here although
    // KeyOrder sees them routed as 87 for W and 33 for Page Up, so their codes are found outside
    // this function. Left and right modifiers share one code.
    struct { int glfw; int code; } cases[] = {
        {GLFW_KEY_SPACE, 32}, {GLFW_KEY_GRAVE_ACCENT, 192}, {GLFW_KEY_ESCAPE, 27}, {GLFW_KEY_ENTER, 13},
        {GLFW_KEY_TAB, 9}, {GLFW_KEY_BACKSPACE, 8}, {GLFW_KEY_DELETE, 46}, {GLFW_KEY_RIGHT, 39},
        {GLFW_KEY_LEFT, 37}, {GLFW_KEY_DOWN, 40}, {GLFW_KEY_UP, 38}, {GLFW_KEY_HOME, 36}, {GLFW_KEY_END, 35},
        {GLFW_KEY_F1, 112}, {GLFW_KEY_F12, 123}, {GLFW_KEY_LEFT_SHIFT, 16}, {GLFW_KEY_RIGHT_SHIFT, 16},
        {GLFW_KEY_LEFT_CONTROL, 17}, {GLFW_KEY_RIGHT_CONTROL, 17}, {GLFW_KEY_LEFT_ALT, 18},
        {GLFW_KEY_RIGHT_ALT, 18}, {GLFW_KEY_PAGE_UP, -1}, {GLFW_KEY_INSERT, -1}, {GLFW_KEY_F13, -1},
        {GLFW_KEY_A, -1}, {GLFW_KEY_KP_ENTER, -1}, {GLFW_KEY_UNKNOWN, -1},
    };
    for (auto &c : cases) EXPECT_EQ(platform_map_key(c.glfw), c.code) << c.glfw;
}

// One button event with the expected call log. Button numbers in the log differ from GLFW's:
// middle is logged as 1 and right as 2, while GLFW counts right as 1 and middle as 2.
struct ButtonCase {
    const char *name;
    int button, action;
    std::set<std::string> takers;
    // With touch controls on, a press can also begin a touch. Its number is 1 for the left button
    // and 2 for the right.
    bool touch;
    const char *calls;
    int left_held, middle_held, right_held;   // input_mouse_held afterwards
};

// The window is 800x600 with a 1600x1200 framebuffer; the pointer is at (10, 20).
static const ButtonCase k_button_cases[] = {
    {"left press", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, {}, false,
     "mouse_to_prompts 20,40 0 press; click_in_game 20,40; press_prompts 20,40", 1, 0, 0},
    {"left press with touch controls", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, {}, true,
     "mouse_to_prompts 20,40 0 press; click_in_game 20,40; touch_began 1 1600x1200 left 20,40; "
     "press_prompts 20,40", 1, 0, 0},
    {"left press a touch control takes", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, {"touch_began"}, true,
     "mouse_to_prompts 20,40 0 press; click_in_game 20,40; touch_began 1 1600x1200 left 20,40", 0, 0, 0},
    {"left press used in the game view", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, {"click_in_game"}, true,
     "mouse_to_prompts 20,40 0 press; click_in_game 20,40", 1, 0, 0},
    {"press an open prompt takes", GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, {"mouse_to_prompts"}, false,
     "mouse_to_prompts 20,40 0 press", 0, 0, 0},
    {"left release", GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, {}, true,
     "mouse_to_prompts 20,40 0 release; click_dialogs 20,40; release_prompts; release_avatar_editor; "
     "touch_ended 1", 0, 0, 0},
    {"middle press", GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, {}, false, "mouse_to_prompts 20,40 1 press", 0, 1, 0},
    {"right press captures", GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, {}, false,
     "mouse_to_prompts 20,40 2 press; capture", 0, 0, 1},
    {"right press a touch control takes", GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, {"touch_began"}, true,
     "mouse_to_prompts 20,40 2 press; touch_began 2 1600x1200 right 20,40", 0, 0, 0},
    {"right release", GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, {}, true,
     "mouse_to_prompts 20,40 2 release; touch_ended 2; uncapture", 0, 0, 0},
    {"other buttons are ignored", GLFW_MOUSE_BUTTON_4, GLFW_PRESS, {}, true, "", 0, 0, 0},
};

TEST(InputRouting, ButtonOrder)
{
    for (const ButtonCase &c : k_button_cases) {
        SCOPED_TRACE(c.name);
        RouteRecorder rec;
        route_recorder_install(&rec);
        // The framebuffer is twice the window in both directions, so the pointer at 10,20 is
        // reported to the consumers as 20,40.
        rec.win_w = 800, rec.win_h = 600, rec.fb_w = 1600, rec.fb_h = 1200;
        rec.cursor_x = 10, rec.cursor_y = 20;
        rec.takers = c.takers;
        rec.touch_enabled = c.touch;
        platform_on_mouse_button(nullptr, c.button, c.action, 0);
        EXPECT_EQ(rec.joined(), c.calls);
        // Who takes a press matters here. One taken by a prompt or a touch control leaves the
        // button up, while one used by click_in_game still counts as held.
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT), c.left_held);
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_MIDDLE), c.middle_held);
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_RIGHT), c.right_held);
        // GLFW numbers left, right and middle 0 to 2, so this leaves out the ignored fourth
        // button. Presses with a taker are left out as well.
        if (c.action == GLFW_PRESS && c.takers.empty() && c.button <= 2) {
            EXPECT_EQ(input_get_state()->cursor[0], 20.0f);
            EXPECT_EQ(input_get_state()->cursor[1], 40.0f);
        }
        route_recorder_remove();
    }
}

TEST(InputRouting, RightButtonCaptureShowsNoJump)
{
    RouteRecorder rec;
    route_recorder_install(&rec);
    // Points at the live input state, so each check below sees the effect of the event just before
    // it.
    InputState *s = input_get_state();
    platform_on_cursor_pos(nullptr, 100, 100);     // first event only places the pointer
    EXPECT_EQ(s->mouse_delta[0], 0.0f);
    EXPECT_EQ(rec.joined(), "");
    platform_on_cursor_pos(nullptr, 110, 100);
    EXPECT_EQ(s->mouse_delta[0], 10.0f);

    // The button handler asks the window for the pointer position instead of using the last cursor
    // event, so the recorder has to be moved along by hand.
    rec.cursor_x = 110, rec.cursor_y = 100;
    platform_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_TRUE(rec.captured);
    // Starting the capture throws away the 10 units of motion collected so far.
    EXPECT_EQ(s->mouse_delta[0], 0.0f);
    platform_on_cursor_pos(nullptr, 400, 300);     // the window system recentres the captured pointer
    // From 110,100 to 400,300 would be a jump of 290,200. The first event after the capture only
    // sets the new starting point.
    EXPECT_EQ(s->mouse_delta[0], 0.0f);
    EXPECT_EQ(s->mouse_delta[1], 0.0f);
    platform_on_cursor_pos(nullptr, 405, 297);
    // Motion counts again from that point: 405 - 400 = 5 and 297 - 300 = -3.
    EXPECT_EQ(s->mouse_delta[0], 5.0f);
    EXPECT_EQ(s->mouse_delta[1], -3.0f);

    rec.cursor_x = 405, rec.cursor_y = 297;
    platform_on_mouse_button(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    EXPECT_FALSE(rec.captured);
    EXPECT_EQ(s->mouse_delta[0], 0.0f);
    platform_on_cursor_pos(nullptr, 110, 100);     // pointer shown again where it was
    // The release resets the starting point in the same way, so the step back from 405 to 110
    // gives no motion, although the cursor position itself does move.
    EXPECT_EQ(s->mouse_delta[0], 0.0f);
    EXPECT_EQ(s->cursor[0], 110.0f);
    route_recorder_remove();
}

TEST(InputRouting, CursorMotionScaledAndGivenToTouches)
{
    RouteRecorder rec;
    route_recorder_install(&rec);
    rec.win_w = 800, rec.win_h = 600, rec.fb_w = 1600, rec.fb_h = 1200;
    rec.touch_enabled = true;
    // Only touch 2, the right button's, is in progress, so the log shows a single touch_moved.
    rec.touches_owned = {2};
    // Places the pointer and reaches no consumer, which is why the log below holds only the second
    // event.
    platform_on_cursor_pos(nullptr, 10, 10);
    platform_on_cursor_pos(nullptr, 15, 30);
    EXPECT_EQ(rec.joined(), "cursor_moved 30,60; touch_moved 2 30,60");
    // Taken before scaling: 15 - 10 = 5 and 30 - 10 = 20, while the position from the same event
    // is doubled to 30,60.
    EXPECT_EQ(input_get_state()->mouse_delta[0], 5.0f);   // motion stays in window units
    EXPECT_EQ(input_get_state()->mouse_delta[1], 20.0f);
    EXPECT_EQ(input_get_state()->cursor[0], 30.0f);
    route_recorder_remove();
}

TEST(InputRouting, ScaleOnlyWhenSizesDiffer)
{
    // The axes scale separately: 400/800 halves x to 5, while 600/600 leaves y at 20. If the
    // window or framebuffer size is zero the point stays as it is, which avoids a division by zero
    // and a collapse to 0,0.
    struct { int ww, wh, fw, fh; double x, y; } cases[] = {
        {800, 600, 1600, 1200, 20, 40}, {800, 600, 800, 600, 10, 20},
        {800, 600, 0, 0, 10, 20},       {0, 0, 1600, 1200, 10, 20},
        {800, 600, 400, 600, 5, 20},
    };
    for (auto &c : cases) {
        RouteRecorder rec;
        route_recorder_install(&rec);
        rec.win_w = c.ww, rec.win_h = c.wh, rec.fb_w = c.fw, rec.fb_h = c.fh;
        double x = 10, y = 20;
        platform_scale_to_framebuffer(nullptr, &x, &y);
        EXPECT_EQ(x, c.x) << c.ww << "x" << c.wh << " " << c.fw << "x" << c.fh;
        EXPECT_EQ(y, c.y);
        route_recorder_remove();
    }
}

TEST(InputRouting, ScrollTowardsTheUserIsPositive)
{
    // GLFW reports a scroll towards the user as a negative offset, so -1 goes in and 1 comes out.
    // The input state gets it only when both the prompts and the home screen decline.
    struct { std::set<std::string> takers; const char *calls; float scroll; } cases[] = {
        {{}, "scroll_prompts 10,20 1; scroll_home 1", 1},
        {{"scroll_prompts"}, "scroll_prompts 10,20 1", 0},
        {{"scroll_home"}, "scroll_prompts 10,20 1; scroll_home 1", 0},
    };
    for (auto &c : cases) {
        RouteRecorder rec;
        route_recorder_install(&rec);
        // No window sizes are set here, so the position reaches the prompts unscaled as 10,20.
        rec.cursor_x = 10, rec.cursor_y = 20;
        rec.takers = c.takers;
        platform_on_scroll(nullptr, 0, -1);
        EXPECT_EQ(rec.joined(), c.calls);
        EXPECT_EQ(input_get_state()->scroll, c.scroll);
        route_recorder_remove();
    }
}

TEST(InputRouting, CharactersGoToPromptsThenOverlays)
{
    RouteRecorder rec;
    route_recorder_install(&rec);
    platform_on_char(nullptr, 'a');
    // From here the prompts take characters, so the second one stops there. 0x263A is 9786 in
    // decimal, and it is passed on as one whole code point.
    rec.takers = {"char_prompts"};
    platform_on_char(nullptr, 0x263A);
    EXPECT_EQ(rec.joined(), "char_prompts 97; char_to_overlays 97; char_prompts 9786");
    route_recorder_remove();
}
