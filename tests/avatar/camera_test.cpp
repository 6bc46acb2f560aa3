// Orbit camera: zoom limits, easing, pitch range, keys, view matrices, the
// screen ray in orbit and first person, and the free-camera start.
#include "avatar/camera.h"
#include "avatar/session_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

OrbitCamera fresh()
{
    OrbitCamera c;
    camera_defaults(&c);
    return c;
}

TEST(CameraUpdate, ZoomLimitsInEitherOrder)
{
    struct Case { float min, max, wanted, expect; } cases[] = {
        {20, 5, 10, 10}, {20, 5, 30, 20}, {20, 5, 1, 5},   // swapped limits
        {-5, 20, -3, 0},                                     // negative minimum reads as 0
        {-8, -2, 4, 0},                                      // both negative: pinned at 0
    };
    InputState in = {};
    for (const Case &k : cases) {
        OrbitCamera c = fresh();
        c.min_distance = k.min;
        c.max_distance = k.max;
        c.wanted_distance = k.wanted;
        camera_update(&c, &in, false, 1.0f / 60, {0, 0, 0});
        EXPECT_FLOAT_EQ(c.wanted_distance, k.expect) << k.min << ".." << k.max << " wanted " << k.wanted;
        EXPECT_GE(c.distance, std::max(0.0f, std::min(k.min, k.max)));
    }
}

TEST(CameraUpdate, ScrollEasesTowardWantedDistance)
{
    OrbitCamera c = fresh();
    InputState in = {};
    in.scroll = 3;
    camera_update(&c, &in, false, 1.0f / 60, {1, 2, 3});
    EXPECT_FLOAT_EQ(c.wanted_distance, 13.0f);
    EXPECT_NEAR(c.distance, 10.0 + 3.0 * (1.0 - std::exp(-0.2)), 1e-4);
    EXPECT_EQ(c.target[1], 2.0);
    in.scroll = 0;
    for (int i = 0; i < 120; i++) camera_update(&c, &in, false, 1.0f / 60, {1, 2, 3});
    EXPECT_NEAR(c.distance, 13.0f, 1e-3);
    // A zero time step eases as 0.016 s would.
    OrbitCamera a = fresh(), b = fresh();
    in.scroll = 3;
    camera_update(&a, &in, false, 0.0f, {0, 0, 0});
    camera_update(&b, &in, false, 0.016f, {0, 0, 0});
    EXPECT_FLOAT_EQ(a.distance, b.distance);
}

TEST(CameraUpdate, TurningAndPitchRange)
{
    struct Case { float stick_y, mouse_y; uint8_t right; float expect_pitch; } cases[] = {
        {1000, 0, 0, 89}, {-1000, 0, 0, -89}, {10, 0, 0, 48},
        {0, 10, 1, 48},     // mouse counts while the right button is held
        {0, 10, 0, 45},     // and not otherwise
    };
    for (const Case &k : cases) {
        OrbitCamera c = fresh();
        InputState in = {};
        in.look_stick[1] = k.stick_y;
        in.mouse_delta[1] = k.mouse_y;
        in.right_held = k.right;
        camera_update(&c, &in, false, 1.0f / 60, {0, 0, 0});
        EXPECT_FLOAT_EQ(c.pitch, k.expect_pitch);
    }
    OrbitCamera c = fresh();
    InputState in = {};
    in.look_stick[0] = 10;
    camera_update(&c, &in, false, 1.0f / 60, {0, 0, 0});
    EXPECT_FLOAT_EQ(c.yaw, -3.0f);
}

TEST(CameraUpdate, ArrowAndZoomKeysOnlyWhenAllowed)
{
    input_reset_keys();
    input_key_press(CAMERA_VK_LEFT);
    input_key_press(CAMERA_VK_O);
    InputState in = {};
    OrbitCamera on = fresh(), off = fresh();
    camera_update(&on, &in, true, 0.1f, {0, 0, 0});
    camera_update(&off, &in, false, 0.1f, {0, 0, 0});
    input_reset_keys();
    EXPECT_FLOAT_EQ(on.yaw, 12.0f);
    EXPECT_FLOAT_EQ(on.wanted_distance, 11.2f);
    EXPECT_FLOAT_EQ(off.yaw, 0.0f);
    EXPECT_FLOAT_EQ(off.wanted_distance, 10.0f);
}

TEST(CameraGeometry, FadeForwardAndAngles)
{
    struct Case { float distance, fade; } fades[] = {{0.3f, 0}, {0.55f, 0}, {2.025f, 0.5f}, {3.5f, 1}, {9, 1}};
    for (const Case &k : fades) {
        OrbitCamera c = fresh();
        c.distance = k.distance;
        EXPECT_NEAR(camera_local_avatar_fade(&c), k.fade, 1e-6) << k.distance;
    }
    OrbitCamera c = fresh();
    c.yaw = 90;
    Vec3 f = camera_ground_forward(&c);
    EXPECT_NEAR(f.x, -1, 1e-6);
    EXPECT_NEAR(f.z, 0, 1e-6);

    // Looking straight along -z from the origin maps (0, 0, -5) onto the view axis.
    Mat4 v = camera_view_from_angles(0, 0, 0, {0, 0, 0});
    Vec4d p = mat4_mul_vec4(v, 0, 0, -5, 1);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.z, -5, 1e-5);
    // A roll of 90 degrees turns world up onto the view's sideways axis.
    Mat4 r = camera_view_from_angles(0, 0, 90, {0, 0, 0});
    Vec4d up = mat4_mul_vec4(r, 0, 1, 0, 0);
    EXPECT_NEAR(std::fabs(up.x), 1, 1e-5);
    EXPECT_NEAR(up.y, 0, 1e-5);
    // Pitch down 30 degrees: the forward direction dips.
    Mat4 d = camera_view_from_angles(0, 30, 0, {0, 0, 0});
    Vec4d ahead = mat4_mul_vec4(d, 0, -std::sin(30 * QG_DEG2RAD), -std::cos(30 * QG_DEG2RAD), 0);
    EXPECT_NEAR(ahead.z, -1, 1e-5);
}

TEST(CameraScreenRay, CentreInOrbitAndFirstPerson)
{
    SessionView *sv = session_view();
    sv->published = 0;
    sv->fb_width = 800;
    sv->fb_height = 600;
    OrbitCamera *cam = camera_main();
    camera_defaults(cam);
    cam->target[0] = 5;
    cam->target[1] = 3;
    cam->target[2] = -2;
    cam->yaw = 30;
    cam->pitch = 20;

    Vec3 eye = camera_orbit_eye(cam);
    Vec3 o, d;
    camera_screen_ray(&o, &d, 0, 0);
    Vec3 to_target = vec3_normalize(vec3_sub({5, 3, -2}, eye));
    EXPECT_NEAR(o.x, eye.x, 1e-3);
    EXPECT_NEAR(o.y, eye.y, 1e-3);
    EXPECT_NEAR(o.z, eye.z, 1e-3);
    EXPECT_NEAR(vec3_dot(d, to_target), 1.0, 1e-5);
    // The explicit centre pixel gives the same ray; the left edge turns away from it.
    Vec3 o2, d2;
    camera_screen_ray(&o2, &d2, 400, 300);
    EXPECT_NEAR(vec3_dot(d2, d), 1.0, 1e-6);
    camera_screen_ray(&o2, &d2, 1, 300);
    EXPECT_LT(vec3_dot(d2, d), 0.9);

    // Below a distance of 0.5 the eye is the target, looking away from the orbit side.
    cam->distance = 0.3f;
    camera_screen_ray(&o, &d, 0, 0);
    EXPECT_NEAR(o.x, 5, 1e-3);
    EXPECT_NEAR(o.y, 3, 1e-3);
    EXPECT_NEAR(o.z, -2, 1e-3);
    Vec3 away = vec3_normalize(vec3_sub({5, 3, -2}, camera_orbit_eye(cam)));
    EXPECT_NEAR(vec3_dot(d, away), 1.0, 1e-5);

    // Published matrices of the last frame take precedence.
    sv->published = 1;
    sv->view = camera_view_from_angles(0, 0, 0, {1, 2, 3});
    sv->projection = camera_projection(800.0f / 600.0f, 70, 0.1f, 800);
    camera_screen_ray(&o, &d, 0, 0);
    EXPECT_NEAR(o.x, 1, 1e-4);
    EXPECT_NEAR(o.z, 3, 1e-4);
    EXPECT_NEAR(d.z, -1, 1e-5);
    sv->published = 0;
    camera_defaults(cam);
}

TEST(CameraFreecam, StartsAtEyeOrTarget)
{
    OrbitCamera *cam = camera_main();
    camera_defaults(cam);
    cam->target[1] = 4;
    cam->yaw = 15;
    FreeCamera *fc = &session_view()->freecam;
    fc->look_at = fc->follow = fc->player_controls = 1;
    camera_freecam_start();
    Vec3 eye = camera_orbit_eye(cam);
    EXPECT_NEAR(fc->position[0], eye.x, 1e-9);
    EXPECT_NEAR(fc->position[1], eye.y, 1e-9);
    EXPECT_FLOAT_EQ(fc->yaw, 15);
    EXPECT_FLOAT_EQ(fc->pitch, 45);
    EXPECT_EQ(fc->look_at + fc->follow + fc->player_controls, 0);
    cam->distance = 0.4f;
    camera_freecam_start();
    EXPECT_EQ(fc->position[1], 4);
    camera_defaults(cam);
}

}  // namespace
