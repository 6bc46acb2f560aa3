// Orbit camera, view matrices, free-camera start and the screen ray. Picking
// of bricks and players lives in camera_pick.cpp.
#include "avatar/camera.h"

#include "avatar/session_view.h"
#include "world/instance.h"

#include <algorithm>
#include <cmath>

// The main camera and where the screen ray reads its field of view.
static struct {
    OrbitCamera camera;
    bool initialised;
    float (*fov)();            // degrees; null: 60
} g_camera;

void camera_set_fov_source(float (*fov)()) { g_camera.fov = fov; }

OrbitCamera *camera_main()
{
    // Defaults are filled in on first use, so callers need no set-up call, and later changes to
    // the camera are kept.
    if (!g_camera.initialised) {
        camera_defaults(&g_camera.camera);
        g_camera.initialised = true;
    }
    return &g_camera.camera;
}

void camera_defaults(OrbitCamera *cam)
{
    *cam = {};
    cam->pitch = 45.0f;
    cam->distance = 10.0f;
    // Equal to the distance, so the camera does not glide when it first appears.
    cam->wanted_distance = 10.0f;
    cam->min_distance = 0.0f;
    cam->max_distance = 20.0f;
    cam->mouse_sensitivity = 0.3f;
    cam->zoom_step = 1.0f;
}

void camera_update(OrbitCamera *cam, const InputState *in, bool keys_allowed, float dt, Vec3 target)
{
    cam->target[0] = target.x;
    cam->target[1] = target.y;
    cam->target[2] = target.z;

    float h = in->look_stick[0], v = in->look_stick[1];
    // Mouse movement turns the camera while the right button is held; the stick works without it
    // and the two add up.
    if (in->right_held) {
        h += in->mouse_delta[0];
        v += in->mouse_delta[1];
    }
    if (h != 0.0f || v != 0.0f) {
        cam->pitch += cam->mouse_sensitivity * v;
        cam->yaw -= cam->mouse_sensitivity * h;
    }

    // Scripts write the limits every frame and may send them in either order.
    float lo = std::min(cam->min_distance, cam->max_distance);
    float hi = std::max(cam->min_distance, cam->max_distance);
    // Negative limits become 0, and the upper limit is kept at or above the lower, which
    // std::clamp requires.
    lo = std::max(lo, 0.0f);
    hi = std::max(hi, lo);

    if (dt <= 0.0f) dt = 0.016f;

    if (keys_allowed) {
        if (input_key_down(CAMERA_VK_LEFT)) cam->yaw += 120.0f * dt;
        if (input_key_down(CAMERA_VK_RIGHT)) cam->yaw -= 120.0f * dt;
        if (input_key_down(CAMERA_VK_UP)) cam->pitch += 120.0f * dt;
        if (input_key_down(CAMERA_VK_DOWN)) cam->pitch -= 120.0f * dt;
        if (input_key_down(CAMERA_VK_I)) cam->wanted_distance -= 12.0f * dt;
        if (input_key_down(CAMERA_VK_O)) cam->wanted_distance += 12.0f * dt;
    }
    if (in->scroll != 0.0f) cam->wanted_distance += in->scroll * cam->zoom_step;
    // Clamped each frame, so holding a zoom key at a limit builds up no surplus that would have to
    // be undone first.
    cam->wanted_distance = std::clamp(cam->wanted_distance, lo, hi);

    // At 90 degrees the view would run parallel to the up vector and mat4_look_at would have no
    // sideways direction.
    cam->pitch = std::clamp(cam->pitch, -89.0f, 89.0f);

    // Closes a share of the gap that depends on elapsed time, so the glide looks alike at
    // different frame rates. At 1/60 second the share is about 0.18: going from 10 to 20, the
    // first frame reaches 11.8.
    cam->distance += (cam->wanted_distance - cam->distance) * (1.0f - std::exp(-12.0f * dt));
    cam->distance = std::clamp(cam->distance, lo, hi);
}

float camera_local_avatar_fade(const OrbitCamera *cam)
{
    // Falls evenly from 1 at distance 3.5 to 0 at 0.55, without a jump at either end; at 2.025 it
    // is 0.5.
    if (cam->distance >= 3.5f) return 1.0f;
    if (cam->distance <= 0.55f) return 0.0f;
    return (cam->distance - 0.55f) / 2.95f;
}

// Unit vector from the target toward the orbit eye.
static Vec3 orbit_offset(const OrbitCamera *cam)
{
    // With yaw and pitch 0 this is (0, 0, 1), so the camera sits on the +z side and looks toward
    // -z.
    double p = cam->pitch * QG_DEG2RAD, y = cam->yaw * QG_DEG2RAD;
    return {std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y)};
}

static Vec3 camera_target(const OrbitCamera *cam) { return {cam->target[0], cam->target[1], cam->target[2]}; }

Vec3 camera_orbit_eye(const OrbitCamera *cam)
{
    return vec3_add(camera_target(cam), vec3_scale(orbit_offset(cam), cam->distance));
}

Mat4 camera_orbit_view(const OrbitCamera *cam)
{
    return mat4_look_at(camera_orbit_eye(cam), camera_target(cam), {0, 1, 0});
}

Mat4 camera_projection(float aspect, float fov_degrees, float near_z, float far_z)
{
    return mat4_perspective(fov_degrees, aspect, near_z, far_z);
}

Mat4 camera_view_from_angles(float yaw, float pitch, float roll, Vec3 eye)
{
    double ys = yaw * QG_DEG2RAD, ps = pitch * QG_DEG2RAD, rs = roll * QG_DEG2RAD;
    // The exact opposite of orbit_offset, so the angles camera_freecam_start copies from the orbit
    // camera give the same view direction.
    Vec3 f = {-std::sin(ys) * std::cos(ps), -std::sin(ps), -std::cos(ys) * std::cos(ps)};
    Vec3 up = {0, 1, 0};
    // A roll this small is skipped and the up vector stays upright.
    if (std::fabs(rs) > 0.001) {
        // Rodrigues' rotation of the up vector about the view axis.
        Vec3 k = vec3_normalize(f);
        double c = std::cos(rs), s = std::sin(rs);
        Vec3 turned = vec3_add(vec3_add(vec3_scale(up, c), vec3_scale(vec3_cross(k, up), s)),
                               vec3_scale(k, vec3_dot(k, up) * (1.0 - c)));
        up = vec3_normalize(turned);
    }
    return mat4_look_at(eye, vec3_add(eye, f), up);
}

Vec3 camera_ground_forward(const OrbitCamera *cam)
{
    double y = cam->yaw * QG_DEG2RAD;
    // The orbit view direction with pitch left out, so its length stays 1 even when the camera
    // looks steeply down.
    return {-std::sin(y), 0.0, -std::cos(y)};
}

void camera_freecam_start()
{
    const OrbitCamera *cam = camera_main();
    FreeCamera *fc = &session_view()->freecam;
    // Closer than 0.5 counts as first person, and the free camera then starts at the target
    // itself, as in camera_screen_ray.
    Vec3 at = cam->distance < 0.5f ? camera_target(cam) : camera_orbit_eye(cam);
    fc->position[0] = at.x;
    fc->position[1] = at.y;
    fc->position[2] = at.z;
    fc->yaw = cam->yaw;
    fc->pitch = cam->pitch;
    fc->player_controls = 0;
    fc->look_at = 0;
    fc->follow = 0;
}

static Vec3 dehomogenise(Vec4d v)
{
    // A w near 0 would blow the point up to huge or infinite values, so it is returned undivided.
    if (std::fabs(v.w) > 1e-8) return {v.x / v.w, v.y / v.w, v.z / v.w};
    return {v.x, v.y, v.z};
}

void camera_screen_ray(Vec3 *origin, Vec3 *direction, float x, float y)
{
    const SessionView *sv = session_view();
    const OrbitCamera *cam = camera_main();
    // A minimised window can have size 0; at least 1 keeps the divisions below finite.
    float w = (float)std::max(sv->fb_width, 1), h = (float)std::max(sv->fb_height, 1);
    // Zero or negative in both coordinates means the centre of the screen: at 1280 by 720 that is
    // (640, 360).
    if (x <= 0.0f && y <= 0.0f) {
        x = w * 0.5f;
        y = h * 0.5f;
    }

    Mat4 view, proj;
    // Published matrices take precedence, so the ray agrees with the view the session holds.
    // Otherwise both are rebuilt from the orbit camera.
    if (sv->published) {
        view = sv->view;
        proj = sv->projection;
    } else {
        Vec3 target = camera_target(cam);
        // Looks from the target along the view direction, because eye and target nearly coincide
        // here and would give no usable direction.
        if (cam->distance < 0.5f)
            view = mat4_look_at(target, vec3_sub(target, orbit_offset(cam)), {0, 1, 0});
        else
            view = mat4_look_at(camera_orbit_eye(cam), target, {0, 1, 0});
        float fov = g_camera.fov ? g_camera.fov() : 60.0f;
        proj = mat4_perspective(fov, w / h, 0.1f, 800.0f);
    }

    Mat4 inv_proj = mat4_inverse(proj), inv_view = mat4_inverse(view);
    // Maps pixels to the range -1 to 1 and flips y, since screen y grows downward. At 1280 by 720,
    // the point (960, 180) becomes (0.5, 0.5).
    double nx = 2.0 * x / w - 1.0, ny = 1.0 - 2.0 * y / h;
    // The same pixel on the near plane, z -1, and on the far plane, z 1, is taken back through
    // both matrices; the line between the two is the ray.
    Vec3 pn = dehomogenise(mat4_mul_vec4(inv_proj, nx, ny, -1.0, 1.0));
    Vec3 pf = dehomogenise(mat4_mul_vec4(inv_proj, nx, ny, 1.0, 1.0));
    Vec3 near_pt = dehomogenise(mat4_mul_vec4(inv_view, pn.x, pn.y, pn.z, 1.0));
    Vec3 far_pt = dehomogenise(mat4_mul_vec4(inv_view, pf.x, pf.y, pf.z, 1.0));

    *origin = {inv_view.m[12], inv_view.m[13], inv_view.m[14]};
    Vec3 d = vec3_sub(far_pt, near_pt);
    // Points that nearly coincide are not normalised, so callers can get a direction shorter than
    // 1 in that case.
    if (vec3_length(d) > 0.001) d = vec3_normalize(d);
    *direction = d;
}
