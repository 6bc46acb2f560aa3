// Tracked poses and body calibration: the pose record read from the wire with
// its non-finite values dropped, calibration sizes, arm aim and crouch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "avatar/avatar.h"
#include "net/protocol/players.h"

namespace {

// The braces list four chars, so zero bytes stay in the string: 7 becomes 07 00 00 00, low byte
// first.
std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }
std::string f32(float f)
{
    uint32_t u;
    // Copies the bits rather than converting the value, so NAN and INFINITY reach the reader
    // intact.
    memcpy(&u, &f, 4);
    return le32(u);
}
std::string block(float x, float y, float z)
{
    // Three position floats, then the identity rotation with w last: 28 bytes.
    return f32(x) + f32(y) + f32(z) + f32(0) + f32(0) + f32(0) + f32(1);
}

TEST(TrackedPoseRead, BlocksByFlagsAndNonFiniteValuesDropped)
{
    int32_t player = 0;
    TrackedPose pose;
    std::string head = block(1, 2, 3), left = block(4, 5, 6);
    // The id takes 4 bytes, the flags 1, the head, left and right blocks 84, and the stated height
    // and span 8: 97 in all.
    std::string full = le32(7) + "\x1f" + head + left + block(7, 8, 9) + f32(1.8f) + f32(1.9f);
    ASSERT_TRUE(net_read_tracked_pose((const uint8_t *)full.data(), (uint32_t)full.size(), &player, &pose));
    EXPECT_EQ(player, 7);
    EXPECT_EQ(pose.flags, 0x1f);
    EXPECT_FLOAT_EQ(pose.left_pos[1], 5);
    EXPECT_FLOAT_EQ(pose.right_pos[2], 9);
    EXPECT_FLOAT_EQ(pose.stated_span, 1.9f);

    // Short of an announced block: ignored.
    std::string shortp = le32(7) + "\x03" + head.substr(0, 27);
    // Flags 0x03 announce a head block, but only 27 of its 28 bytes follow.
    EXPECT_FALSE(net_read_tracked_pose((const uint8_t *)shortp.data(), (uint32_t)shortp.size(), &player, &pose));

    // A left hand of NaN and an infinite stated height are dropped; the head stays.
    std::string bad = le32(8) + "\x17" + head + block(NAN, 0, 0) + f32(INFINITY) + f32(1.5f);
    // The read still succeeds. Flags 0x17 leave out the right hand, so the stated sizes follow the
    // left block directly. The infinite height takes the finite span's flag with it.
    ASSERT_TRUE(net_read_tracked_pose((const uint8_t *)bad.data(), (uint32_t)bad.size(), &player, &pose));
    EXPECT_EQ(pose.flags, POSE_PRESENT | POSE_HEAD);
    EXPECT_EQ(pose.left_pos[0], 0.0f);
    EXPECT_EQ(pose.left_rot[3], 1.0f);
    EXPECT_FLOAT_EQ(pose.head_pos[0], 1);
    AvatarModel m = {};
    avatar_apply_tracked_pose(&m, &pose, nullptr, 0, 0, 0, 0);
    for (int p = 0; p < AVATAR_PARTS; p++)
        for (int a = 0; a < 3; a++) ASSERT_TRUE(std::isfinite(m.rotation[p][a]) && std::isfinite(m.offset[p][a]));
}

TEST(BodyCalibration, DefaultsStatedAndMeasuredSizes)
{
    BodyCalibration c;
    avatar_calibration_default(&c);
    // 1.7 / 0.28 = 6.071429; dividing by 5.25 gives the scale 1.1564627, and the reach is twice
    // the scale.
    EXPECT_NEAR(c.height_units, 6.071429, 1e-5);
    EXPECT_NEAR(c.scale, 1.1564627, 1e-6);
    EXPECT_NEAR(c.left_reach, 2.3129253, 1e-6);
    struct Case {
        float height, span, scale, reach, span_units;
    } cases[] = {
        {0.6f, 1.0f, 0.5f, 1.0f, 1.0f / 0.28f},
        {3.5f, 5.0f, 1.1564627f, 2.3129253f, 6.071429f},   // both out of range: defaults
        {2.0f, NAN, 2.0f / 0.28f / 5.25f, 4.0f / 0.28f / 5.25f, 6.071429f},
    };
    // Height and span fall back separately, as the NAN span beside a good height shows. In the
    // first case 0.6 / 0.28 / 5.25 is about 0.41, so the scale stops at its lower limit of 0.5.
    for (const Case &k : cases) {
        TrackedPose p = {};
        p.flags = POSE_PRESENT | POSE_STATED;
        p.stated_height = k.height;
        p.stated_span = k.span;
        avatar_calibration_from_user(&c, &p);
        EXPECT_NEAR(c.scale, k.scale, 1e-5) << k.height;
        EXPECT_NEAR(c.right_reach, k.reach, 1e-5) << k.height;
        EXPECT_NEAR(c.span_units, k.span_units, 1e-4) << k.height;
    }
    TrackedPose low = {};
    low.flags = POSE_HEAD;
    low.head_pos[1] = 10.5f;
    // The head is just 0.5 above the 10.0 passed in, so both results sit at their lower limits; a
    // height of 1 alone would give 1 / 5.25, about 0.19.
    avatar_calibration_from_tracking(&c, &low, false, 10.0f);
    EXPECT_EQ(c.scale, 0.5f);
    EXPECT_EQ(c.height_units, 1.0f);
}

TEST(ArmAim, HangingHandRestsRaisedHandPoints)
{
    AvatarModel m = {};
    // Together the two targets put this shoulder at (0, 7.5, 3) with +x ahead; the angle runs from
    // 0 hanging to 90 level.
    avatar_aim_arm(&m, 2, {0, 0, 3});        // straight below the shoulder
    EXPECT_NEAR(m.rotation[2][2], 0, 1e-9);
    EXPECT_NEAR(m.rotation[2][0], 0, 1e-9);
    avatar_aim_arm(&m, 2, {5, 7.5, 3});      // straight ahead at shoulder height
    EXPECT_NEAR(m.rotation[2][2], 90, 1e-6);
    avatar_aim_arm(&m, 3, {NAN, 0, 0});      // no direction: rest
    EXPECT_EQ(m.rotation[3][2], 0);
}

TEST(TrackedPoseApply, CrouchHeadAndFlags)
{
    AvatarModel m = {};
    m.holding_tool = 1;
    m.rotation[4][2] = 0;
    BodyCalibration c;
    avatar_calibration_default(&c);
    TrackedPose p = {};
    p.flags = POSE_PRESENT | POSE_HEAD;
    p.head_rot[3] = 1;              // identity: looking along -z
    // 3.0 / 6.071429 = 0.494, the head's height as a share of the calibrated one.
    p.head_pos[1] = 3.0f;           // h = 0.494: full crouch
    avatar_apply_tracked_pose(&m, &p, &c, 0, 0, 0, 0);
    EXPECT_NEAR(m.rotation[4][2], 58, 1e-6);
    EXPECT_NEAR(m.rotation[5][2], 58, 1e-6);
    EXPECT_NEAR(m.offset[1][1], -1.35, 1e-6);
    // The model faces +x at zero yaw, so looking along -z is a quarter turn.
    EXPECT_NEAR(m.rotation[0][1], 90, 1e-6);
    EXPECT_TRUE(m.tracked);
    EXPECT_FALSE(m.holding_tool);

    // Without a tracked head: head and legs keep their last pose.
    AvatarModel n = {};
    // Nonzero starting angles tell a kept pose from one reset to zero.
    n.rotation[0][1] = 12;
    n.rotation[4][2] = 7;
    // The low head position is still in the record; without POSE_HEAD it must not cause a crouch.
    p.flags = POSE_PRESENT;
    avatar_apply_tracked_pose(&n, &p, &c, 0, 0, 0, 0);
    EXPECT_EQ(n.rotation[0][1], 12);
    EXPECT_EQ(n.rotation[4][2], 7);
    EXPECT_TRUE(n.tracked);
    // Non-finite placement changes nothing.
    AvatarModel q = {};
    // A fresh model, so the tracked flag shows whether the call got past its placement check.
    avatar_apply_tracked_pose(&q, &p, &c, NAN, 0, 0, 0);
    EXPECT_FALSE(q.tracked);
}

}  // namespace
