// Character controller: its pure geometry and health rules.
#include "avatar/character.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The expected value is the reach of a box 1.0 to the side and 0.5 to the front, projected on the
// direction. A diagonal therefore adds both shares, 0.5 * 0.707 + 1.0 * 0.707 = 1.061. Sign and
// length of the direction must not matter, and one too short to normalise falls back to 0.5.
TEST(CharacterGeometry, BoxExtentAlongDirections)
{
    const double q = M_PI / 2;
    struct Case { double theta, dx, dz, expect; } cases[] = {
        {0, 0, 1, 0.5}, {0, 0, -3, 0.5}, {0, 1, 0, 1.0}, {0, -2, 0, 1.0},
        {q, 1, 0, 0.5},                                       // turned a quarter: front now along x
        {0, 1, 1, 0.5 * std::sqrt(0.5) + std::sqrt(0.5)},    // diagonal
        {0, 0, 0, 0.5}, {1.0, 1e-6, 0, 0.5},                 // degenerate direction
    };
    for (const Case &k : cases)
        EXPECT_NEAR(character_box_extent(k.theta, k.dx, k.dz), k.expect, 1e-9) << k.theta << " " << k.dx << " " << k.dz;
}

TEST(CharacterGeometry, TrussPattern)
{
    // Near and far readings have to alternate often enough: the pairs of bars change four times
    // and pass, while one window changes twice and a step once, and both fail.
    struct Case { const char *name; double d[10]; bool truss; } cases[] = {
        {"bars and gaps", {0.3, 1.2, 0.3, 1.2, 0.3, 1.2, 0.3, 1.2, 0.3, 1.2}, true},
        {"pairs of bars", {0.4, 0.4, 1.2, 1.2, 0.4, 0.4, 1.2, 1.2, 0.4, 0.4}, true},
        {"flat wall", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, false},
        {"open air", {1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2}, false},
        {"a step", {0.3, 0.3, 0.3, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2}, false},
        {"one window", {0.3, 0.3, 0.3, 1.2, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, false},
        {"bars too far", {1.05, 1.2, 1.05, 1.2, 1.05, 1.2, 1.05, 1.2, 1.05, 1.2}, false},
        {"shallow gaps", {0.3, 0.9, 0.3, 0.9, 0.3, 0.9, 0.3, 0.9, 0.3, 0.9}, false},  // not tall enough
    };
    for (const Case &k : cases) EXPECT_EQ(climb_truss_pattern(k.d), k.truss) << k.name;
}

TEST(CharacterHealth, DeathAndRevival)
{
    CharacterController c = {};
    // A velocity on two axes gives the death below something to record.
    c.health = 100;
    c.velocity[0] = 3;
    c.velocity[1] = -7;
    character_set_health(&c, 101);
    EXPECT_EQ(c.health, 100);
    character_set_health(&c, 40);
    EXPECT_EQ(c.health, 40);
    EXPECT_EQ(c.dead, 0);

    character_set_health(&c, 0);
    EXPECT_EQ(c.dead, 1);
    EXPECT_EQ(c.velocity_at_death[1], -7);
    c.velocity[1] = -50;
    character_set_health(&c, 0);  // a second death keeps the first velocity
    EXPECT_EQ(c.velocity_at_death[1], -7);

    // Ground contact is set by hand so that the revival has a stale body handle to clear.
    c.grounded = 1;
    c.ground_body = 5;
    c.ground_body_valid = 1;
    character_set_health(&c, 100);
    EXPECT_EQ(c.dead, 0);
    EXPECT_EQ(c.health, 100);
    EXPECT_EQ(c.grounded, 0);
    EXPECT_EQ(c.velocity[1], 0);
    EXPECT_EQ(c.velocity_at_death[1], 0);
    EXPECT_EQ(c.ground_body, 0);
    EXPECT_EQ(c.ground_body_valid, 0);
}

}  // namespace
