// Vector and matrix maths: degenerate inputs and the rotation conventions.
#include "platform/vecmath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

// The tolerance is needed because 90 degrees in radians is rounded, so its cosine comes out near
// zero and not exactly zero.
static void expect_vec4(Vec4d v, double x, double y, double z, double w)
{
    EXPECT_NEAR(v.x, x, 1e-5); EXPECT_NEAR(v.y, y, 1e-5);
    EXPECT_NEAR(v.z, z, 1e-5); EXPECT_NEAR(v.w, w, 1e-5);
}

TEST(Vecmath, NormalizeTinyVectorGivesZero)
{
    // A length this small is treated as none: dividing by it would turn noise into a full unit
    // direction.
    Vec3 n = vec3_normalize({0, 0, 1e-16});
    EXPECT_EQ(n.x, 0.0); EXPECT_EQ(n.y, 0.0); EXPECT_EQ(n.z, 0.0);
    Vec3 u = vec3_normalize({3, 0, 4});
    EXPECT_DOUBLE_EQ(u.x, 0.6); EXPECT_DOUBLE_EQ(u.z, 0.8);
}

TEST(Vecmath, RotationsFollowRightHandRule)
{
    // Angles are in degrees. About y, +x turns to -z; the next two lines take +y to +z and +x to
    // +y.
    expect_vec4(mat4_mul_vec4(mat4_rotation_y(90), 1, 0, 0, 0), 0, 0, -1, 0);
    expect_vec4(mat4_mul_vec4(mat4_rotation_x(90), 0, 1, 0, 0), 0, 0, 1, 0);
    expect_vec4(mat4_mul_vec4(mat4_rotation_z(90), 1, 0, 0, 0), 0, 1, 0, 0);
}

TEST(Vecmath, TranslationTimesRotationRotatesFirst)
{
    // The right-hand factor acts first: (1, 0, 0) turns to (0, 1, 0) and then moves to (10, 1, 0).
    // The other order would give (0, 11, 0).
    Mat4 m = mat4_multiply(mat4_translation({10, 0, 0}), mat4_rotation_z(90));
    expect_vec4(mat4_mul_vec4(m, 1, 0, 0, 1), 10, 1, 0, 1);
}

TEST(Vecmath, LookAtDegenerateAndRegular)
{
    // Eye and target coincide, so there is no viewing direction. The result is zero but for the
    // last element, not an identity.
    Mat4 d = mat4_look_at({1, 2, 3}, {1, 2, 3}, {0, 1, 0});
    for (int i = 0; i < 15; i++) EXPECT_EQ(d.m[i], 0.0f) << i;
    EXPECT_EQ(d.m[15], 1.0f);

    // Camera at +z looking at the origin: the origin lies 5 units down -z.
    Mat4 v = mat4_look_at({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    expect_vec4(mat4_mul_vec4(v, 0, 0, 0, 1), 0, 0, -5, 1);
    expect_vec4(mat4_mul_vec4(v, 1, 0, 0, 1), 1, 0, -5, 1);
}

TEST(Vecmath, InverseUndoesAndSingularGivesIdentity)
{
    Mat4 dense = {{2, 1, 0, 0.5f, 0, 3, 1, 0, -1, 0, 4, 1, 1, 0, 0.25f, 5}};
    Mat4 cases[] = {
        mat4_multiply(mat4_translation({3, -2, 7}),
                      mat4_multiply(mat4_rotation_y(30), mat4_scaling({2, 3, 4}))),
        mat4_multiply(mat4_perspective(70, 1.5f, 0.1f, 100), mat4_look_at({1, 2, 3}, {0, 0, 0}, {0, 1, 0})),
        dense,
    };
    Mat4 id = mat4_identity();
    for (const Mat4 &m : cases) {
        Mat4 inv = mat4_inverse(m);
        // Both products are checked, so the inverse has to hold from either side.
        Mat4 p = mat4_multiply(inv, m), q = mat4_multiply(m, inv);
        for (int i = 0; i < 16; i++) {
            EXPECT_NEAR(p.m[i], id.m[i], 1e-4) << i;
            EXPECT_NEAR(q.m[i], id.m[i], 1e-4) << i;
        }
    }

    Mat4 z = mat4_identity();
    z.m[0] = z.m[1] = z.m[2] = z.m[3] = 0;  // zero first column
    // A zero column makes the determinant zero, and the identity comes back exactly, with no
    // tolerance.
    Mat4 zi = mat4_inverse(z);
    for (int i = 0; i < 16; i++) EXPECT_EQ(zi.m[i], id.m[i]) << i;
}

TEST(Vecmath, ProjectionElements)
{
    // With near 1 and far 3, element 10 is (3 + 1) / (1 - 3) = -2 and element 14 is 2 * 3 * 1 / (1
    // - 3) = -3. Aspect 2 halves element 0.
    Mat4 p = mat4_perspective(90, 2, 1, 3);
    EXPECT_NEAR(p.m[0], 0.5, 1e-6); EXPECT_NEAR(p.m[5], 1, 1e-6);
    EXPECT_NEAR(p.m[10], -2, 1e-6); EXPECT_EQ(p.m[11], -1); EXPECT_NEAR(p.m[14], -3, 1e-6);
    EXPECT_EQ(p.m[15], 0);
    Mat4 o = mat4_ortho(0, 4, 0, 2, -1, 1);
    expect_vec4(mat4_mul_vec4(o, 4, 2, 0, 1), 1, 1, 0, 1);
}

TEST(Vecmath, NumbersFromOutsideNarrowChecked)
{
    // Finite values too large for a float are clamped to its limits, while NaN and the infinities
    // take the fallback.
    struct { double in; float fallback, out; } cases[] = {
        {0.25, 9, 0.25f}, {1e39, 9, FLT_MAX}, {-1e39, 9, -FLT_MAX}, {NAN, 9, 9}, {INFINITY, 9, 9}, {-INFINITY, 1, 1},
        {(double)FLT_MAX, 0, FLT_MAX},
    };
    for (const auto &c : cases) EXPECT_EQ(f32_from_double(c.in, c.fallback), c.out) << c.in;
}
