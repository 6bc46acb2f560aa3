// Script engine contract: the game's face of the place-script runtime. One
// sandboxed Lua state per game session runs the LocalScripts the server sends;
// the game creates the engine at start-up and at every world reset, ticks it
// once per in-game frame and reports its touches, clicks, server messages and
// purchases to it. Main thread only; every entry point accepts a null engine.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScriptEngine;
struct EntityPool;
struct CharacterController;

// Part property bits that scripts changed (tweens and writes); the server's
// updates skip them until cleared.
constexpr uint32_t SCRIPT_PART_MOVED = 1u << 0;      // Position
constexpr uint32_t SCRIPT_PART_TURNED = 1u << 1;     // Rotation
constexpr uint32_t SCRIPT_PART_SIZED = 1u << 2;      // Size
constexpr uint32_t SCRIPT_PART_COLOURED = 1u << 3;   // Color
constexpr uint32_t SCRIPT_PART_FADED = 1u << 4;      // Transparency

constexpr size_t SCRIPT_MEMORY_CAP_DEFAULT = 64u << 20;   // bytes one Lua state may hold
constexpr int SCRIPT_VALUE_MAX = 512;                     // bytes of one encoded script value
constexpr int SCRIPT_MESSAGE_NAME_MAX = 63;               // bytes of a script message's name

// What the engine needs of the game above it, registered once at start-up by
// the game layer (game_register_calls, net/game_client.cpp). Entries left null:
// the platform's clock, nothing sent, no prompts, player id 0. A script error
// is shown on the HUD (hud_notify) as well as on the terminal.
struct ScriptHost {
    double (*now_ms)();                                   // watchdog clock in milliseconds: the tests' own (the game leaves it null)
    // FireServer and MessageToServer: a script message to the game server
    void (*send_message)(const char *name, const uint8_t *data, uint32_t len);
    void (*prompt_purchase)(int32_t item_id);             // MarketplaceModule.PromptPurchase
    void (*prompt_gamepass)(int32_t pass_id);             // MarketplaceModule.PromptGamePassPurchase
    int32_t (*local_player_id)();                         // the server's id of this player, 0 before welcome
};
void script_set_host(const ScriptHost *host);             // null restores the defaults
void script_set_memory_cap(size_t bytes);                 // for states created afterwards; 0: the default
// The time one tick's script work may take (handlers, tasks, LocalScripts,
// explosion hits, tweens' events); what is left waits for the next tick. A
// run the watchdog ends may come on top of it. 0: the default.
constexpr double SCRIPT_TICK_BUDGET_MS_DEFAULT = 8.0;
void script_set_tick_budget_ms(double ms);
double script_tick_budget_ms();

// Lifecycle
ScriptEngine *script_engine_create(EntityPool *pool);     // sandboxed state, globals, prelude, task library
void script_engine_destroy(ScriptEngine *engine);         // closes the state; null ignored
void script_engine_set_player_state(ScriptEngine *engine, CharacterController *character);
void script_engine_set_player_name(ScriptEngine *engine, const char *name); // at most 31 chars; null empties
void script_engine_set_playtest(ScriptEngine *engine, bool playtest);      // RunModule.IsPlaytest
void script_engine_set_input_blocked(ScriptEngine *engine, bool blocked);  // a text field or modal has the keys

// Per frame
void script_engine_tick(ScriptEngine *engine, float dt);  // tweens, input, Frame, tasks, touch ends, LocalScripts
int32_t script_engine_start_local_script(ScriptEngine *engine, int32_t part, int32_t instance,
                                         const char *source);   // script id, 0 when refused
// Whether a start now finds a free LocalScript slot and, after a start that
// the memory cap refused, whether memory was freed since. A start refused
// while this holds was refused for good (the source does not compile, and
// that was reported): the caller drops the script instead of trying it again.
bool script_engine_has_room(ScriptEngine *engine);
bool script_engine_refused_for_memory(ScriptEngine *engine); // the last refused start found the heap full
void script_touch_test(ScriptEngine *engine, int32_t character_entity, const double position[3]); // the character's contacts

// What the game reports
void script_fire_touched(ScriptEngine *engine, int32_t part);     // the local character touches the part this frame
void script_fire_clicked(ScriptEngine *engine, int32_t part);     // the player clicked the part
void script_fire_message_from_server(ScriptEngine *engine, const char *name, const uint8_t *data, uint32_t len);
void script_fire_purchase_finished(ScriptEngine *engine, int32_t id, bool purchased);
void script_part_removed(ScriptEngine *engine, int32_t part);     // the server removed the brick: its slots free

// What the game asks
bool script_part_is_clickable(ScriptEngine *engine, int32_t part);   // Clicked listeners on the part
uint32_t script_get_part_flags(ScriptEngine *engine, int32_t part);  // SCRIPT_PART_* bits of tweens and writes
void script_clear_part_flags(ScriptEngine *engine, int32_t part, uint32_t bits);
float script_get_camera_fov(ScriptEngine *engine);                   // degrees: 60 without scripts' own, at most 120
int script_running_count(ScriptEngine *engine);                      // LocalScripts that run
size_t script_memory_used(ScriptEngine *engine);                     // bytes the state holds
