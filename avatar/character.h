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
    uint32_t ground_body_generation; // of that body (physics_body_generation): a later body in its slot is another
    double ground_body_position[3];  // its position when last sampled
    uint8_t ground_body_valid;
    int32_t touched_body;            // body hit by this frame's horizontal move
    uint32_t touched_body_generation;
    double touch_point[3];
    uint8_t touched;
    uint8_t frozen;                  // held in place by the frame function
};

CharacterController *character_local();   // the game's one character record
void character_init(CharacterController *c, EntityPool *pool, PhysicsWorld *world); // entity, body, defaults
void character_make_body(CharacterController *c, EntityPool *pool, PhysicsWorld *world); // its body, when it has none (a world made later)
void character_update(CharacterController *c, const InputState *in, const OrbitCamera *cam,
                      PhysicsWorld *world, EntityPool *pool, float dt);  // one frame of movement
void character_set_health(CharacterController *c, uint32_t value);     // 0 kills, above 0 revives; > 100 ignored
// The body stood on and the body touched, while each is still the body the character
// met (not gone, nor a later body given its handle); 0 otherwise.
int32_t character_ground_body(const CharacterController *c, PhysicsWorld *world);
int32_t character_touched_body(const CharacterController *c, PhysicsWorld *world);

// Pure geometry of the controller (shared with its tests and the benchmark).
double character_box_extent(double theta, double dx, double dz);  // axis to side along (dx, dz)
bool climb_truss_pattern(const double distances[10]);               // ten ray distances, lowest first
int32_t character_raycasts_last_update();                            // rays cast by the last update
struct CharacterRay { Vec3 origin, direction; double length; };
int32_t character_rays_last_update(const CharacterRay **rays);      // those rays (up to 256) -> count kept

// ---------------------------------------------------------------------------
// Character extras: the move direction other code reads, driving and pushing
// loose bricks with the movement input, the weight of standing characters,
// the spawn wait and the local body calibration. They work in the bound world
// (world_ctx) with the local character; main thread only.

struct BodyCalibration;

constexpr int DRIVE_SET_MAX = 256;               // bricks one drive grows to along connectors
constexpr int DRIVE_BODIES_MAX = 48;             // bodies one drive remembers
constexpr float DRIVE_MASS_MAX = 280.0f;         // heavier bodies are not pushed
constexpr double SPAWN_WAIT_INTERVAL = 0.2;      // seconds between tries
constexpr int SPAWN_WAIT_TRIES = 5;
constexpr float SPAWN_HOLD_MIN = 0.25f;          // seconds a held character stays held at least

struct SpawnWait {
    float hold_time;                 // seconds; the frame counts it down while it holds the character
    uint8_t active;                  // the character is held at the position below
    double position[3];
    int32_t tries;
    double last_try;                 // world clock seconds, 0 never
    uint8_t pending;                 // the wait is running
};

bool character_move_direction(const CharacterController *c, float *x, float *z); // unit (x, z); false when standing
int32_t character_find_drivable_brick(const CharacterController *c); // loose brick touched this frame, or -1
void brick_push_from_input(int32_t object_id, float x, float z); // a loose, unwelded brick driven along (x, z)
void brick_drive_local(int32_t index, float ux, float uz); // impulses on the brick and what connects to it
void character_weight_step(uint8_t freecam_mode);  // before each fixed step: standing players press on what is under them (the session's free-camera mode)
void character_apply_weight(int32_t hint_body, int32_t ignore_body, const double centre[3]);
SpawnWait *spawn_wait();                          // the one record
void spawn_wait_start(const double position[3]);  // a spawn or teleport: hold there until the ground has bodies
void spawn_wait_physics();                        // per frame while streaming is lazy, and from the start
void spawn_wait_clear();                          // no wait, character not held (world reset, offline)
BodyCalibration *avatar_calibration_local();      // the local avatar's calibration
void avatar_calibration_init_local();             // once valid stays valid; the default here (nothing tracks the body)
