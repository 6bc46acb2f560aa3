// Remote avatars' animation rate by distance: every frame near, at least 0.1 s
// apart beyond 50 units, 0.2 s beyond 120.
#include <gtest/gtest.h>

#include "avatar/avatar.h"

namespace {

TEST(AvatarRemoteAnim, StepsGrowWithDistance)
{
    struct Case {
        double dist;
        int frames_per_step;   // at 1/32 s a frame
    } cases[] = {{10, 1}, {60, 4}, {130, 7}};
    for (const Case &c : cases) {
        AvatarRemote r = {};
        int steps = 0;
        float last = 0;
        for (int f = 0; f < 28; f++) {
            float s = avatar_remote_anim_step(&r, c.dist * c.dist, 0.03125);
            if (s >= 0) {
                steps++;
                last = s;
            }
        }
        EXPECT_EQ(steps, 28 / c.frames_per_step) << c.dist;
        EXPECT_NEAR(last, 0.03125 * c.frames_per_step, 1e-5) << c.dist;
    }
}

}  // namespace
