// Game camera: an orbit camera around the character (first person below a
// distance of 0.5), its view and projection matrices, the free-camera start,
// the ray through a screen pixel, and picking of bricks and remote players.
// Main thread only; reads the session's view records for the last drawn frame.
#pragma once

#include <cstdint>

#include "physics/physics.h"
#include "platform/input.h"
#include "platform/vecmath.h"

struct OrbitCamera {
    double target[3];          // point looked at
    float yaw;                 // degrees about y
    float pitch;               // degrees, held within [-89, 89]
    float distance;            // current distance from the target
    float wanted_distance;     // distance eased toward
    float min_distance;        // zoom limits; either may be the larger
    float max_distance;
    float mouse_sensitivity;   // degrees per unit of mouse or stick motion
    float zoom_step;           // distance per unit of scroll
};

// Windows-style virtual keys the orbit update reads.
enum { CAMERA_VK_LEFT = 0x25, CAMERA_VK_UP = 0x26, CAMERA_VK_RIGHT = 0x27, CAMERA_VK_DOWN = 0x28,
       CAMERA_VK_I = 0x49, CAMERA_VK_O = 0x4F };

OrbitCamera *camera_main();                          // the game's one camera record
void camera_defaults(OrbitCamera *cam);              // yaw 0, pitch 45, distance 10, zoom 0..20
void camera_update(OrbitCamera *cam, const InputState *in, bool keys_allowed, float dt, Vec3 target); // turn, zoom, ease
float camera_local_avatar_fade(const OrbitCamera *cam);   // 0 close up .. 1 from 3.5 away
Vec3 camera_orbit_eye(const OrbitCamera *cam);            // target + distance along the orbit angles
Mat4 camera_orbit_view(const OrbitCamera *cam);           // look from the eye at the target
Mat4 camera_projection(float aspect, float fov_degrees, float near_z, float far_z);
Mat4 camera_view_from_angles(float yaw, float pitch, float roll, Vec3 eye); // degrees; scripts' camera
Vec3 camera_ground_forward(const OrbitCamera *cam);       // (-sin yaw, 0, -cos yaw)
void camera_freecam_start();                              // free camera at the current eye
void camera_screen_ray(Vec3 *origin, Vec3 *direction, float x, float y); // through a framebuffer pixel; x, y <= 0: centre
int32_t world_pick_brick(int32_t *entity, bool skip_own_body, float x, float y); // brick index, -1 none (or dead)
// Field of view in degrees of a ray through an unpublished view; registered by
// the game layer at start-up (game_register_world_callbacks, net/game_client.cpp:
// the scripts' field of view; scripts sit above the camera). Null: 60.
void camera_set_fov_source(float (*fov)());
void ray_pick_players(RaycastHit *hit, Vec3 origin, Vec3 direction);  // nearer remote player replaces the hit
