// Game state and session: the one game-state record (grouped by lifetime), the
// sign-in and service calls start-up makes, game start-up and the frame
// function that the main loop runs, with the pure rules the frame follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/protocol/connection.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "net/web/webapi.h"
#include "platform/live_config.h"
#include "platform/vecmath.h"
#include "platform/settings.h"
#include "render/renderer.h"
#include "render/sky.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/world_build.h"

struct PhysicsWorld;
struct AppArgs;

// Start-up flags that game initialisation keeps when it clears the game state
// (a play-test run is settings.playtest, which it keeps too).
struct AppMode {
    unsigned char in_menus;   // home screen and menus instead of the game view
};

// Render-scale hysteresis: the applied scale and the window size it was chosen for.
struct RenderScaleState {
    float applied;
    int32_t width, height;
};

// State of the frame that outlives one frame and is not wiped by game initialisation.
struct FrameLocal {
    RenderScaleState scale;           // starts at 1.0 for no window
    float fps_seconds;
    int32_t fps_frames, fps_last;
    double last_connector_check;
    unsigned char was_grounded;
    unsigned char left_latch;         // this left press was handled
    float footstep_air_time;
};

struct GameState {
    Renderer renderer;                // first field: every renderer call takes it
    // ---- sign-in fields: set by start-up, kept across game_client_init ----
    unsigned char joining;            // a join is pending (the world is being received); held here only, until the spawn
    AppMode mode;
    GameSession session;              // the name played under survives; the rest is reset
    // ---- wiped by game_client_init; reset in parts by world_reset and leaving ----
    unsigned char game_initialized;   // the frame does nothing while 0
    unsigned char late_init_pending;  // game_client_init_late has yet to run (a start at the home screen)
    GameSettings settings;            // the user's options
    EntityPool pool;                  // the scene
    Sky sky;
    PhysicsWorld *physics;            // the game's physics world
    InstanceStore store;              // bricks, groups, connectors, script parts
    WorldStreamState stream;          // the world build of a join
    GameConnection connection;        // the game server link
    GpuMesh character_mesh;           // the local character's box
    GpuMesh cube_mesh;                // shared 1-stud cube of the default world (0 vao: none)
    GpuMesh sphere_mesh;              // shared sphere of the avatar pass (0 vao: none)
    GpuMesh baseplate_mesh;
    float physics_carry;              // unsimulated time carried to the next frame
    float live_timer;                 // seconds since the last live configuration check
    float load_timer;
    LocalEffects effects;             // teleport hold and force field, started by the server's messages
    unsigned char first_person;
};

extern GameState g_game;          // the one game state
extern FrameLocal g_frame;        // frame state kept across game initialisation
int game_fps_limit();             // the fps limit the loop paces to: the settings' as they stand; below 1 = monitor rate

NetContext *game_net();           // the protocol's context over g_game, with the calls up into the game layer
NetContext game_net_of(GameState *g); // the same over another record (a test's or a benchmark's own)
bool session_online();            // in a game on a server: the one reading of the session's online flag
void game_send_script_message(const char *name, const uint8_t *data, uint32_t len); // the scripts' sender (ScriptHost)

// ---- start-up and frame (game_start.cpp, game_client.cpp, game_frame.cpp) -----------
int game_main(int argc, char **argv); // the whole program (entry point); the process exit code
void game_apply_signin(AppArgs *args); // sign-in options of the command line into the session, in order
void game_apply_site(const AppArgs *args); // "--local" / "--host" in the order given: service and game server addresses
void game_signin_saved_session(const AppArgs *args); // the saved session checked, unless the command line says who plays
bool game_client_init();          // clear state, bring up the game; false on failure
void game_client_init_late();     // what the home screen does without; run before the first world or benchmark
void game_register_calls();       // every call the game registers into the modules below it (game_client_init)
void game_register_world_callbacks(); // the world's calls up into scripts, avatars, prompts and the game
void game_build_default_world(GameState *g); // baseplate and four cubes
void game_frame(double dt);       // the whole frame (FrameCallback)
void game_death_and_ragdolls(GameState *g, float dt); // in-game step: ragdolls of the dead, started once per death
void game_sync_entities_from_bodies(GameState *g); // in-game step: entities of dynamic bodies take the bodies' poses
Vec3 game_camera_target(const GameState *g); // what the camera looks at: the character, or its ragdoll while dead
void game_apply_quality(GameState *g, int q); // the tier's renderer settings, budget and render scale
void game_leave_load(GameState *g); // a load given up: connection closed, HUD texts and world reset, back to the menus
void on_shutdown();               // once, from platform_shutdown
void game_scripts_restart(GameState *g); // a new script engine for the world (the old one destroyed)
void game_scripts_stop();                // the engine destroyed, none left for the world

// Per-step timings of the last game_frame, in seconds (benchmarks, debug overlay).
struct FrameTimings {
    double physics, character, scripts, render, total;
};
const FrameTimings *game_frame_timings();

// ---- pure rules of the frame ----------------------------------------------------------
enum FrameMode { FRAME_IDLE, FRAME_STATUS, FRAME_MENU, FRAME_INGAME, FRAME_LOADING };
struct FrameFlags {
    unsigned char initialised, kicked, disconnected, in_menus, world_loaded, joining, connected;
};
FrameMode frame_mode(FrameFlags f);                          // which kind of frame runs

struct PhysicsSteps {
    int count;                    // fixed steps to run, 0..4
    float h;                      // length of each
    float carry;                  // time carried to the next frame
};
PhysicsSteps physics_substeps(float dt, float carry);        // 1/60 s steps, at most 4

float render_scale_for(int quality, int width, int height, float manual); // wanted scale of a tier
float render_scale_apply(RenderScaleState *s, float wanted, int width, int height); // with hysteresis

struct OwnershipChange {
    bool change;                  // a new flag is due
    int flag;                     // the new cannot-own-bodies flag
    bool rebuild;                 // rebuild the world's physics first
};
OwnershipChange ownership_flag_next(int last_sent, bool connected, bool allowed, int quality);

float camera_occluded_distance(float distance, bool hit, float hit_distance); // eye distance behind walls

// How the local character moves this frame: the first mode that applies.
// held_back: a modal or a text field has the keyboard (overlay_keyboard_taken).
enum ControlMode {
    CONTROL_FLY,              // freecam mode 2: the character flies with the keys
    CONTROL_FREECAM_PLAYER,   // freecam mode 1 with player controls: real input by the free camera's view
    CONTROL_STILL,            // freecam mode 1 flying, or held back: zeroed input
    CONTROL_SPAWN_HOLD,       // waiting for the ground under the spawn
    CONTROL_SPAWN_TIMER,      // the hold's last moments
    CONTROL_TELEPORT,         // held at the teleport position
    CONTROL_REAL,             // the real input
};
struct ControlFacts {
    unsigned char freecam_mode, dead, player_controls, held_back, spawn_hold;
    float spawn_timer, teleport_timer;
};
ControlMode frame_control_mode(ControlFacts f);
// The running loop plays: grounded is the caller's; alive, not climbing, faster
// than 1.5 studs/s, not flying in a free camera, nothing holding the keyboard.
bool frame_running_sound(ControlFacts f, bool climbing, double speed);

// ---- tools in the in-game step (frame_tools.cpp) ----------------------------------------
struct InputState;
struct Toolbar;
struct ToolbarSlot;
constexpr int GEAR_ROWS = 12;
struct GearRow {
    const char *key, *display;
    float cooldown, swing;            // seconds
    uint8_t heal, full_heal, kind;
};
const GearRow *gear_find(const char *name);                  // built-in gear by exact name, or null (cooldown 1 s)
int32_t toolbar_cycle(const Toolbar *tb, int32_t selected, int dir); // next present slot or 0; unchanged when none
void game_tool_keys(GameState *g, const InputState *in);     // digits, backquote, Backspace (0x8D), H (0x8C), pad cycling
void game_tool_click(GameState *g, const InputState *in, bool click_consumed); // a left press fires the selected tool
void game_tool_activate(GameState *g, const InputState *in, ToolbarSlot *slot); // cooldown, heal or 0x82
int32_t game_pick_brick(int32_t *entity, bool skip_own_body, float x, float y); // world_pick_brick while the game view takes input; -1 none
void game_hover_cursor(GameState *g, const InputState *in);   // pointing hand over a clickable brick
void game_tool_cooldowns(float dt);                          // every slot's cooldown counts down to 0

// ---- live configuration (live_check.cpp) ------------------------------------------------
void live_check_update();                 // start a fetch unless one is in flight; applies on reply
bool live_check_in_flight();              // a fetch is outstanding
void live_check_apply(const LiveConfig *cfg); // take a fetched configuration

// ---- the local avatar (game_avatar.cpp) -------------------------------------------------
struct EditorLook;
void game_apply_editor_look(const EditorLook *saved); // dress the local avatar; 0x84 to the server when connected
void avatar_apply_from_editor();                      // once per successful editor save
void vehicle_input_update(GameState *g);              // per frame: drive, push or send what the character walks into
