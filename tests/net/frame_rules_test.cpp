// The frame's pure rules: kind of frame, fixed physics steps with their
// carry, render scale with its budgets and hysteresis, the cannot-own-bodies
// flag, and the camera's distance in front of walls.
#include "net/game.h"

#include <gtest/gtest.h>

TEST(FrameMode, StatusScreensMenusGameAndLoading)
{
    struct Case {
        FrameFlags f;
        FrameMode want;
    } cases[] = {
        {{0, 1, 1, 1, 1, 1, 1}, FRAME_IDLE},     // nothing before initialisation
        {{1, 1, 0, 1, 1, 0, 1}, FRAME_STATUS},   // kicked pre-empts the menus
        {{1, 0, 1, 0, 1, 0, 0}, FRAME_STATUS},   // disconnected
        {{1, 0, 0, 1, 1, 0, 0}, FRAME_MENU},
        {{1, 0, 0, 0, 0, 0, 0}, FRAME_INGAME},   // offline without a world yet
        {{1, 0, 0, 0, 1, 0, 1}, FRAME_INGAME},   // online game
        {{1, 0, 0, 0, 0, 1, 0}, FRAME_LOADING},  // joining
        {{1, 0, 0, 0, 0, 0, 1}, FRAME_LOADING},  // connected, world still coming
        {{1, 0, 0, 0, 1, 1, 1}, FRAME_INGAME},   // the spawn set world loaded
    };
    for (const Case &c : cases) EXPECT_EQ(frame_mode(c.f), c.want);
}

TEST(PhysicsSubsteps, FixedStepsWithTheirCarry)
{
    struct Case {
        float dt, carry;
        int count;
        float h, new_carry;
    } cases[] = {
        {0.1f, 0.0f, 4, 1.0f / 60, 0.0f},              // six whole steps, two dropped
        {0.1f, 0.95f, 4, 0.05f, 0.6f},                 // a stall: catch up and keep 0.6 s
        {0.2f, 0.0f, 4, 0.025f, 0.0f},                 // n = 12: h = acc / 8, 8 h removed
        {0.01f, 0.0f, 0, 1.0f / 60, 0.01f},            // below one step: all carried
        {0.01f, 0.01f, 1, 1.0f / 60, 0.02f - 1.0f / 60},
        {1.0f / 60, 0.0f, 1, 1.0f / 60, 0.0f},
        {0.05f, 0.0f, 3, 1.0f / 60, 0.0f},
        {0.14f, 0.0f, 4, 1.0f / 60, 0.14f - 8.0f / 60},  // n = 8: still whole steps
        {0.6f, 0.0f, 4, 0.05f, 0.2f},                  // h capped at 0.05: carry acc - 0.4
        {1.0f, 0.0f, 4, 0.05f, 0.6f},
        {0.5f, 0.6f, 4, 0.05f, 0.6f},                  // carry at 1.1 stays bounded
    };
    for (const Case &c : cases) {
        PhysicsSteps s = physics_substeps(c.dt, c.carry);
        EXPECT_EQ(s.count, c.count) << c.dt << " " << c.carry;
        if (s.count) EXPECT_NEAR(s.h, c.h, 1e-6) << c.dt << " " << c.carry;
        EXPECT_NEAR(s.carry, c.new_carry, 1e-5) << c.dt << " " << c.carry;
    }
}

TEST(PhysicsSubsteps, NeverMoreThanFourStepsAndCarryStaysBounded)
{
    float carry = 0.0f;
    for (int i = 0; i < 1000; i++) {
        PhysicsSteps s = physics_substeps(0.1f * (float)(i % 7) / 6.0f, carry);
        ASSERT_LE(s.count, 4);
        ASSERT_GE(s.carry, 0.0f);
        ASSERT_LE(s.carry, 1.0f);
        carry = s.carry;
    }
}

TEST(RenderScale, TierBudgets)
{
    struct Case {
        int q, w, h;
        float manual, want;
    } cases[] = {
        {3, 2560, 1440, 1, 0.5f},
        {4, 2560, 1440, 1, 0.65f},    // 0.625 rounds up to the nearest 0.05
        {2, 2560, 1440, 1, 0.5f},
        {3, 1280, 720, 1, 1.0f},      // exactly at the budget
        {4, 1600, 900, 1, 1.0f},
        {3, 3840, 2160, 1, 0.35f},    // sqrt 1/9 = 0.333 -> nearest 0.05 is 0.35
        {3, 0, 720, 1, 1.0f},         // no window side
        {0, 1920, 1080, 1, 0.38f},
        {1, 1920, 1080, 1, 0.55f},
        {5, 3840, 2160, 1, 1.0f},
        {7, 1920, 1080, 0.1f, 0.28f},
        {7, 1920, 1080, 0.73f, 0.73f},
        {7, 1920, 1080, 3.0f, 1.0f},
        {3, 15360, 8640, 1, 0.3f},    // sqrt budget ratio 0.083 held at 0.28 -> 0.3
    };
    for (const Case &c : cases)
        EXPECT_NEAR(render_scale_for(c.q, c.w, c.h, c.manual), c.want, 1e-6) << c.q << " " << c.w << "x" << c.h;
}

TEST(RenderScale, HysteresisKeepsTheScaleUntilTheWindowChangesOrTheStepIsLarge)
{
    RenderScaleState s{1.0f, 0, 0};
    EXPECT_FLOAT_EQ(render_scale_apply(&s, 0.5f, 2560, 1440), 0.5f);   // new window size
    EXPECT_FLOAT_EQ(render_scale_apply(&s, 0.55f, 2560, 1440), 0.5f);  // a small step is ignored
    EXPECT_FLOAT_EQ(render_scale_apply(&s, 0.45f, 2560, 1440), 0.5f);
    EXPECT_FLOAT_EQ(render_scale_apply(&s, 0.59f, 2560, 1440), 0.59f); // 0.09 apart: taken
    EXPECT_FLOAT_EQ(render_scale_apply(&s, 0.55f, 2000, 1440), 0.55f); // size changed: taken at once
    EXPECT_EQ(s.width, 2000);
    EXPECT_EQ(s.height, 1440);
}

TEST(OwnershipFlag, Transitions)
{
    struct Case {
        int last;
        bool connected, allowed;
        int q;
        bool change;
        int flag;
        bool rebuild;
    } cases[] = {
        {-1, true, true, 2, false, -1, false},  // nothing before the first client information
        {0, true, true, 4, false, 0, false},    // already what the tier wants
        {0, true, true, 2, true, 1, true},      // lowering to 2: flag 1 and a rebuild
        {1, true, true, 4, true, 0, false},     // raising again: flag 0, no rebuild
        {1, true, true, 1, false, 1, false},
        {0, true, false, 5, true, 1, true},     // the service forbids ownership
        {1, true, false, 5, false, 1, false},
        {-1, true, false, 5, false, -1, false},
        {1, false, true, 4, true, 0, false},    // not connected: back to 0
        {0, false, true, 1, false, 0, false},
        {-1, false, false, 1, false, -1, false},
    };
    for (const Case &c : cases) {
        OwnershipChange o = ownership_flag_next(c.last, c.connected, c.allowed, c.q);
        EXPECT_EQ(o.change, c.change) << c.last << c.connected << c.allowed << c.q;
        if (c.change) EXPECT_EQ(o.flag, c.flag);
        EXPECT_EQ(o.rebuild, c.rebuild);
    }
}

TEST(CameraOcclusion, EyeStopsInFrontOfWalls)
{
    struct Case {
        float distance;
        bool hit;
        float hit_distance, want;
    } cases[] = {
        {10, true, 3.0f, 2.45f},    // wall 3 behind the character
        {10, true, 0.6f, 0.25f},    // very close wall
        {10, true, 0.1f, 0.25f},
        {10, false, 0, 10},
        {10, true, 10.3f, 10},      // the ray reaches past the distance: not nearer
        {4, true, 4.0f, 4},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(camera_occluded_distance(c.distance, c.hit, c.hit_distance), c.want, 1e-6);
}

// The character's control mode, first that applies: a modal or text field
// holding the keyboard stops the walk and the flying character alike, but the
// spawn and teleport holds come only after it.
TEST(ControlMode, FirstThatAppliesWithTheKeyboardHeldBack)
{
    struct Case {
        ControlFacts f;
        ControlMode want;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0}, CONTROL_REAL},
        {{0, 0, 0, 1, 0, 0, 0}, CONTROL_STILL},            // a modal: zeroed input
        {{2, 0, 0, 0, 0, 0, 0}, CONTROL_FLY},
        {{2, 0, 0, 1, 0, 0, 0}, CONTROL_STILL},            // flying stops while a modal is open
        {{2, 1, 0, 0, 0, 0, 0}, CONTROL_REAL},             // the dead do not fly
        {{1, 0, 0, 0, 0, 0, 0}, CONTROL_STILL},            // the free camera flies, the character stands
        {{1, 0, 1, 0, 0, 0, 0}, CONTROL_FREECAM_PLAYER},
        {{1, 0, 1, 1, 0, 0, 0}, CONTROL_STILL},
        {{0, 0, 0, 0, 1, 0.5f, 1}, CONTROL_SPAWN_HOLD},
        {{0, 0, 0, 1, 1, 0.5f, 1}, CONTROL_STILL},
        {{0, 0, 0, 0, 0, 0.5f, 1}, CONTROL_SPAWN_TIMER},
        {{0, 0, 0, 0, 0, 0, 1}, CONTROL_TELEPORT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_control_mode(c.f), c.want) << (int)c.f.freecam_mode << " dead " << (int)c.f.dead << " controls "
                                                   << (int)c.f.player_controls << " held " << (int)c.f.held_back;
}

TEST(RunningSound, PlaysOnlyForAWalkingCharacterWithTheKeyboard)
{
    struct Case {
        ControlFacts f;
        bool climbing;
        double speed;
        bool want;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0}, false, 4.0, true},
        {{0, 0, 0, 0, 0, 0, 0}, false, 1.5, false},   // at 1.5 studs/s not yet
        {{0, 0, 0, 0, 0, 0, 0}, true, 4.0, false},
        {{0, 1, 0, 0, 0, 0, 0}, false, 4.0, false},   // dead
        {{0, 0, 0, 1, 0, 0, 0}, false, 4.0, false},   // a modal is open
        {{2, 0, 0, 0, 0, 0, 0}, false, 4.0, false},   // the flying character
        {{1, 0, 0, 0, 0, 0, 0}, false, 4.0, false},   // the flying camera
        {{1, 0, 1, 0, 0, 0, 0}, false, 4.0, true},    // freecam with player controls walks
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_running_sound(c.f, c.climbing, c.speed), c.want)
            << (int)c.f.freecam_mode << " dead " << (int)c.f.dead << " held " << (int)c.f.held_back << " " << c.speed;
}
