// Brick bodies: the description by shape, size and flags, hull sampling of
// meshes, and bodies created, refreshed, rebuilt and dropped in a real world.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"

TEST(BrickBody, DescriptionFollowsShapeSizeAndAnchoring)
{
    struct Case {
        const char *what;
        float size[3];
        uint8_t shape;
        bool anchored;
        int32_t shape_kind;
        float mass, friction, restitution;
        int hull_points;
    };
    const Case cases[] = {
        {"loose 2x10x3 weighs 60", {2, 10, 3}, 0, false, PHYS_BOX, 60, 0.8f, 0, 0},
        {"loose 20^3 is capped at 250", {20, 20, 20}, 0, false, PHYS_BOX, 250, 0.8f, 0, 0},
        {"loose 0.5^3 weighs at least 1", {0.5f, 0.5f, 0.5f}, 0, false, PHYS_BOX, 1, 0.8f, 0, 0},
        {"anchored: no mass, bouncy", {4, 1, 2}, 0, true, PHYS_BOX, 0, 1, 0.3f, 0},
        {"sphere", {3, 3, 3}, 1, true, PHYS_SPHERE, 0, 1, 0.3f, 0},
        {"cylinder", {2, 4, 2}, 2, true, PHYS_CYLINDER, 0, 1, 0.3f, 0},
        {"wedge is a six-point hull", {4, 2, 6}, 3, true, PHYS_HULL, 0, 1, 0.3f, 6},
        {"unknown shape is a box", {4, 2, 6}, 6, true, PHYS_BOX, 0, 1, 0.3f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f;
        int32_t i = f.add_brick(1, "", CONTAINER_ROOT, c.anchored, c.size[0], c.size[1], c.size[2]);
        f.store->bricks[i].shape = c.shape;
        entity_get(f.pool, f.store->bricks[i].entity)->position[1] = 7;
        PhysicsPartDesc d;
        ASSERT_TRUE(brick_body_describe(i, &d));
        EXPECT_EQ(d.motion_kind, PHYS_STATIC);
        EXPECT_EQ(d.shape_kind, c.shape_kind);
        EXPECT_FLOAT_EQ(d.mass, c.mass);
        EXPECT_FLOAT_EQ(d.friction, c.friction);
        EXPECT_FLOAT_EQ(d.restitution, c.restitution);
        EXPECT_DOUBLE_EQ(d.position[1], 7.0);
        EXPECT_FLOAT_EQ(d.radius, c.size[0] / 2);
        EXPECT_DOUBLE_EQ(d.half_extents[2], c.size[2] / 2);
        EXPECT_EQ(d.hull_point_count, c.hull_points);
        if (c.hull_points == 6) {
            // the high edge runs along +z: both top points have z = +hz
            EXPECT_DOUBLE_EQ(d.hull_points[4][1], 1.0);
            EXPECT_DOUBLE_EQ(d.hull_points[4][2], 3.0);
            EXPECT_DOUBLE_EQ(d.hull_points[5][2], 3.0);
        }
    }
    WorldFixture f;
    int32_t thin = f.add_brick(2, "", CONTAINER_ROOT, true, 0.01f, 4, 4);
    PhysicsPartDesc d;
    EXPECT_FALSE(brick_body_describe(thin, &d)) << "a half size below 0.01 never gets a body";
    int32_t mesh = f.add_brick(3, "", CONTAINER_ROOT, false, 4, 4, 4);
    f.store->bricks[mesh].mesh_id = 55;
    f.store->bricks[mesh].collision_mode = 4;
    ASSERT_TRUE(brick_body_describe(mesh, &d));
    EXPECT_EQ(d.shape_kind, PHYS_BOX) << "a mesh not downloaded yet keeps its primitive";
}

TEST(BrickBody, HullSamplingOfMeshVertices)
{
    // a unit cube's corners plus its face centres, scaled to 2 x 4 x 6
    std::vector<float> v;
    for (int c = 0; c < 8; c++) { v.push_back(c & 1 ? 0.5f : -0.5f); v.push_back(c & 2 ? 0.5f : -0.5f); v.push_back(c & 4 ? 0.5f : -0.5f); }
    for (int a = 0; a < 3; a++)
        for (float s : {-0.5f, 0.5f}) { float p[3] = {0, 0, 0}; p[a] = s; v.insert(v.end(), p, p + 3); }
    const double scale[3] = {2, 4, 6};
    double out[128][3];
    ASSERT_EQ(brick_hull_sample(out, 8, v.data(), 14, scale), 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_DOUBLE_EQ(fabs(out[i][0]), 1.0);
        EXPECT_DOUBLE_EQ(fabs(out[i][2]), 3.0);
    }
    // larger limits start from the axis extremes and add the farthest vertices, never duplicates
    int n = brick_hull_sample(out, 32, v.data(), 14, scale);
    EXPECT_EQ(n, 14);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) {
            double d = 0;
            for (int k = 0; k < 3; k++) d += (out[i][k] - out[j][k]) * (out[i][k] - out[j][k]);
            EXPECT_GT(d, 1e-8);
        }
    EXPECT_DOUBLE_EQ(out[0][0], 1.0) << "largest x first";
    // a flat strip has at most three distinct extremes: the box corners are used
    const float strip[] = {0, 0, 0, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(brick_hull_sample(out, 32, strip, 3, scale), 8);
}
