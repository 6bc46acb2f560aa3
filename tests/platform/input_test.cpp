// Input state: one-frame edges and their latches, held fields, mouse buttons,
// and key codes outside the table.
#include "platform/input.h"

#include <gtest/gtest.h>

// These tests drive one shared input state with press, set, release and end-of-frame calls, then
// read it back through the pointer from input_get_state and through the query functions. Because
// that state outlives a test, input_reset_keys runs before the checks of each case; the reset test
// instead dirties the state first and resets midway. LatchCase pairs a key code with the edge byte
// it raises, so that one loop can run the same press, frame end, repeat and release sequence over
// the whole table.
struct LatchCase {
    int code;
    uint8_t InputState::*edge;
    bool end_frame_clears;
};

// Codes 96 and 192 both name grave_pressed. 'X' is the one row with false: its edge outlives
// input_end_frame and stays 1 until something writes 0 to it.
static const LatchCase k_latched[] = {
    {32, &InputState::space_pressed, true},     {8, &InputState::backspace_pressed, true},
    {96, &InputState::grave_pressed, true},     {192, &InputState::grave_pressed, true},
    {'F', &InputState::f_pressed, true},        {'G', &InputState::g_pressed, true},
    {'Z', &InputState::z_pressed, true},        {'H', &InputState::h_pressed, true},
    {'C', &InputState::c_pressed, true},        {'T', &InputState::t_pressed, true},
    {112, &InputState::f1_pressed, true},       {114, &InputState::f3_pressed, true},
    {117, &InputState::f6_pressed, true},       {118, &InputState::f7_pressed, true},
    {119, &InputState::f8_pressed, true},       {120, &InputState::f9_pressed, true},
    {121, &InputState::f10_pressed, true},      {'X', &InputState::x_pressed, false},
};

TEST(Input, LatchedKeysRaiseOneEdgePerPress)
{
    for (const LatchCase &c : k_latched) {
        SCOPED_TRACE(c.code);
        input_reset_keys();
        InputState *s = input_get_state();
        input_key_press(c.code);
        EXPECT_EQ(s->*c.edge, 1);
        EXPECT_EQ(input_key_down(c.code), 1);
        input_end_frame();
        EXPECT_EQ(s->*c.edge, c.end_frame_clears ? 0 : 1);
        // Needed for 'X', whose edge is still 1 here; without it the next check could not tell a
        // leftover edge from a new one.
        s->*c.edge = 0;
        input_key_press(c.code);  // still held: no second edge
        EXPECT_EQ(s->*c.edge, 0);
        // Release re-arms the latch, so the press after it raises the edge again.
        input_key_release(c.code);
        EXPECT_EQ(input_key_down(c.code), 0);
        input_key_press(c.code);
        EXPECT_EQ(s->*c.edge, 1);
    }
}

TEST(Input, DigitsHaveTheirOwnEdges)
{
    input_reset_keys();
    InputState *s = input_get_state();
    for (int d = 1; d <= 9; d++) input_key_press('0' + d);
    for (int d = 1; d <= 9; d++) EXPECT_EQ(s->digit_pressed[d - 1], 1) << d;
    input_end_frame();
    // Only 5 is let go, so in the second round digit_pressed[4] goes back to 1 while the other
    // eight, still down, stay 0. Digit d lives at index d - 1.
    input_key_release('5');
    for (int d = 1; d <= 9; d++) input_key_press('0' + d);
    for (int d = 1; d <= 9; d++) EXPECT_EQ(s->digit_pressed[d - 1], d == 5 ? 1 : 0) << d;
}

TEST(Input, GraveCodesShareOneLatch)
{
    input_reset_keys();
    input_key_press(96);
    // Clears the edge from code 96 but leaves the key down, so a 1 after the press of 192 could
    // only mean a second latch.
    input_end_frame();
    input_key_press(192);
    EXPECT_EQ(input_get_state()->grave_pressed, 0);
}

TEST(Input, HeldFieldsFollowTheKey)
{
    struct { int code; uint8_t InputState::*held; } cases[] = {
        {'W', &InputState::w_held}, {'A', &InputState::a_held}, {'S', &InputState::s_held},
        {'D', &InputState::d_held}, {'B', &InputState::b_held}, {16, &InputState::shift_held},
        {32, &InputState::space_held}, {'X', &InputState::x_held}, {114, &InputState::f3_held},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.code);
        input_reset_keys();
        input_key_press(c.code);
        // The frame end sits between press and check to show that held fields, unlike edges, last
        // until the release.
        input_end_frame();
        EXPECT_EQ(input_get_state()->*c.held, 1);
        input_key_release(c.code);
        EXPECT_EQ(input_get_state()->*c.held, 0);
    }
}

TEST(Input, SpaceHeldOverFramesGivesOneEdge)
{
    input_reset_keys();
    InputState *s = input_get_state();
    int edges = 0;
    for (int frame = 0; frame < 5; frame++) {
        input_key_press(32);  // the gamepad or a second source pressing again
        // Sums the edge over the frames: 1 + 0 + 0 + 0 + 0 = 1, since the key is never released.
        edges += s->space_pressed;
        EXPECT_EQ(s->space_held, 1);
        input_end_frame();
    }
    EXPECT_EQ(edges, 1);
}

TEST(Input, CodesOutsideTheTableAreIgnored)
{
    input_reset_keys();
    for (int code : {-1, 256, 257, 283, 1000}) {
        input_key_press(code);
        // The direct setter must reject these codes too, not just the press path.
        input_key_set(code, 1);
        EXPECT_EQ(input_key_down(code), 0) << code;
    }
    // Entries 256 and 257 are the mouse buttons: key codes never reach them.
    EXPECT_EQ(input_left_held(), 0);
    EXPECT_EQ(input_mouse_held(INPUT_MOUSE_MIDDLE), 0);
}

TEST(Input, KeySetChangesOnlyTheHeldByte)
{
    input_reset_keys();
    // Unlike input_key_press, this marks the key down without raising its edge.
    input_key_set(8, 1);
    EXPECT_EQ(input_key_down(8), 1);
    EXPECT_EQ(input_get_state()->backspace_pressed, 0);
    input_key_set(8, 0);
    EXPECT_EQ(input_key_down(8), 0);
}

TEST(Input, MouseButtonsPressAndHoldInOneNumbering)
{
    // Each button pressed alone: held reads it back under the same number
    // and no other, and its release lets go of it alone.
    const int buttons[] = {INPUT_MOUSE_LEFT, INPUT_MOUSE_MIDDLE, INPUT_MOUSE_RIGHT};
    for (int pressed : buttons) {
        SCOPED_TRACE(pressed);
        input_reset_keys();
        input_mouse_press(pressed);
        for (int b : buttons) EXPECT_EQ(input_mouse_held(b), b == pressed ? 1 : 0) << b;
        // Holds a second button, right if left is under test and otherwise left, so the release
        // below can be seen to leave it alone.
        input_mouse_press(INPUT_MOUSE_LEFT == pressed ? INPUT_MOUSE_RIGHT : INPUT_MOUSE_LEFT);
        input_mouse_release(pressed);
        EXPECT_EQ(input_mouse_held(pressed), 0);
        EXPECT_EQ(input_mouse_held(INPUT_MOUSE_LEFT == pressed ? INPUT_MOUSE_RIGHT : INPUT_MOUSE_LEFT), 1);
    }
    for (int other : {-1, (int)INPUT_MOUSE_BUTTONS, 7}) {
        input_reset_keys();
        input_mouse_press(other);
        EXPECT_EQ(input_mouse_held(other), 0) << other;
        for (int b : buttons) EXPECT_EQ(input_mouse_held(b), 0) << other;
    }
}

TEST(Input, MouseButtonsEdgeAndCapture)
{
    input_reset_keys();
    InputState *s = input_get_state();
    input_add_mouse_delta(3, 4);
    input_mouse_press(INPUT_MOUSE_LEFT);
    EXPECT_EQ(s->left_pressed, 1);
    EXPECT_EQ(input_left_held(), 1);
    input_mouse_press(INPUT_MOUSE_MIDDLE);
    // Neither the left nor the middle press touches the accumulated delta of 3; only the right
    // press below zeroes it.
    EXPECT_EQ(s->mouse_delta[0], 3.0f);
    input_mouse_press(INPUT_MOUSE_RIGHT);
    EXPECT_EQ(s->mouse_delta[0], 0.0f);  // capture starts without a jump
    EXPECT_EQ(s->right_held, 1);
    input_mouse_release(INPUT_MOUSE_RIGHT);
    EXPECT_EQ(s->right_held, 0);
    input_mouse_release(INPUT_MOUSE_LEFT);
    EXPECT_EQ(input_left_held(), 0);
}

TEST(Input, ResetKeepsOnlyTheVerboseFlag)
{
    InputState *s = input_get_state();
    s->verbose = 1;
    input_key_press('W');
    input_mouse_press(0);
    input_add_scroll(2);
    input_set_move_stick(1, 0);
    input_reset_keys();
    EXPECT_EQ(s->verbose, 1);
    EXPECT_EQ(s->w_held, 0);
    EXPECT_EQ(input_key_down('W'), 0);
    EXPECT_EQ(input_left_held(), 0);
    EXPECT_EQ(s->scroll, 0.0f);
    EXPECT_EQ(s->move_stick[0], 0.0f);
    input_key_press('W');  // latches were cleared as well
    EXPECT_EQ(s->w_held, 1);
    // Reset leaves this flag alone, so it is put back by hand or later tests would inherit it. The
    // EXPECT checks above don't stop the test on failure, so this line is still reached.
    s->verbose = 0;
}
