// Local character controller: a kinematic box that moves itself once per frame
// by casting rays into the physics world (walking, jumping, stepping, sliding,
// climbing, riding moving bodies) and teleports its body to the result. Keeps
// the character's health and dead state. Main thread only.
#pragma once

#include <cstdint>

#include "physics/physics.h"
#include "platform/input.h"
#include "world/entity.h"

struct OrbitCamera;

// Box of the character: half extents sideways, up and front to back.
constexpr double CHARACTER_HALF_WIDTH = 1.0;
constexpr double CHARACTER_HALF_HEIGHT = 2.625;
constexpr double CHARACTER_HALF_DEPTH = 0.5;

struct CharacterController {
    int32_t entity;                  // scene entity, standing at the feet
    int32_t body;                    // kinematic box body
    float walk_speed;                // units per second
    float jump_velocity;             // units per second
    float gravity;                   // units per second squared (negative)
    uint8_t scripted;                // scripts drive movement: no input, jumping, turning or climbing
    float facing_yaw;                // degrees in [0, 360): move heading + 270
    double position[3];              // centre of the box
    double velocity[3];
    float last_horizontal_velocity[2];  // (x, z) after input, before collision
    float move_direction[2];         // unit (x, z) of the requested move, 0 when none
    double velocity_at_death[3];
    uint8_t grounded;
    uint8_t jump_pending;            // a jump request is buffered
    float jump_pending_time;         // seconds left for it
    float step_offset;               // visual height offset smoothing steps
    int32_t health;                  // 0..100
    uint8_t dead;
    uint8_t face_camera;             // always face away from the camera
    uint8_t climbing;
    double climb_normal[3];          // horizontal unit normal of the climbed surface
    float climb_top;                 // highest y where the climbed surface was last seen
    int32_t ground_body;             // body stood on, 0 none
    double ground_body_position[3];  // its position when last sampled
    uint8_t ground_body_valid;
    int32_t touched_body;            // body hit by this frame's horizontal move
    double touch_point[3];
    uint8_t touched;
    uint8_t frozen;                  // held in place by the frame function
};

CharacterController *character_local();   // the game's one character record
void character_init(CharacterController *c, EntityPool *pool, PhysicsWorld *world); // entity, body, defaults
void character_update(CharacterController *c, const InputState *in, const OrbitCamera *cam,
                      PhysicsWorld *world, EntityPool *pool, float dt);  // one frame of movement
void character_set_health(CharacterController *c, uint32_t value);     // 0 kills, above 0 revives; > 100 ignored

// Pure geometry of the controller (shared with its tests and the benchmark).
double character_box_extent(double theta, double dx, double dz);  // axis to side along (dx, dz)
bool climb_truss_pattern(const double distances[10]);               // ten ray distances, lowest first
int32_t character_raycasts_last_update();                            // rays cast by the last update
struct CharacterRay { Vec3 origin, direction; double length; };
int32_t character_rays_last_update(const CharacterRay **rays);      // those rays (up to 256) -> count kept
