// Script engine internals shared by the engine's files and the game API
// modules: the engine record, the registry keys and metatable names, the
// object pushers and checkers, events, tasks, the watchdog-guarded resume, the
// way API modules register their members, and the way an API call parks its
// coroutine until a download answers. Lua errors unwind with longjmp through
// these functions: callers hold no objects with destructors.
#pragma once

#include <cstdint>

#include <lua5.4/lua.hpp>

#include "script/api_state.h"
#include "script/script.h"

struct EntityPool;
struct CharacterController;

// Registry keys
#define SCRIPT_KEY_ENGINE "_qg_engine"
#define SCRIPT_KEY_EVENT_WAITS "_qg_event_waits"
#define SCRIPT_KEY_TASK_SCHED "_qg_task_sched"
#define SCRIPT_KEY_TASK_CO_MAP "_qg_task_co_map"

// The nine engine metatables, in creation order. Each has __metatable set, so
// scripts can neither read nor replace them.
#define SCRIPT_MT_OBJ "QG_Obj"
#define SCRIPT_MT_INST "QG_Inst"
#define SCRIPT_MT_STORAGE_PART "QG_StoragePart"
#define SCRIPT_MT_MODULE "QG_Module"
#define SCRIPT_MT_EXPLOSION "QG_Explosion"
#define SCRIPT_MT_CAM_TWEEN "QG_CamTween"
#define SCRIPT_MT_TWEEN "QG_Tween"
#define SCRIPT_MT_EVENT "QG_Event"
#define SCRIPT_MT_CONNECTION "QG_Connection"

enum {
    SCRIPT_LOCAL_MAX = 64,
    SCRIPT_MODULE_MAX = 32,
    SCRIPT_PART_SLOTS = 64,
    SCRIPT_INST_SLOTS = 64,
    SCRIPT_CHANGE_FLAGS = 256,
    SCRIPT_EXPLOSIONS = 16,
    SCRIPT_TOUCHING_MAX = 32,
    SCRIPT_TASK_MAX = 128,
    SCRIPT_EVENT_CONNECTIONS = 64,
    SCRIPT_EVENT_WAITERS = 32,
    SCRIPT_LIST_PARTS_MAX = 2048,
    SCRIPT_ANCESTOR_LEVELS = 64,
    SCRIPT_NO_REF = -2,
};

// Part events, in slot order.
enum ScriptPartEventId {
    PART_EV_TOUCHED, PART_EV_TOUCH_ENDED, PART_EV_CLICKED, PART_EV_PART_TOUCHED, PART_EV_PART_STOPPED_TOUCHING,
    PART_EV_CONNECTOR_BROKE, PART_EV_BEING_DESTROYED, PART_EV_CHILD_ADDED, PART_EV_CHILD_REMOVING,
    PART_EV_CHILD_CHANGED, PART_EV_DESCENDANT_ADDED, PART_EV_DESCENDANT_CHANGED, PART_EV_DESCENDANT_REMOVING,
    PART_EV_COUNT
};
// Instance events, in slot order.
enum ScriptInstEventId {
    INST_EV_TOUCHED, INST_EV_TOUCH_ENDED, INST_EV_BEING_DESTROYED, INST_EV_CHILD_ADDED, INST_EV_CHILD_REMOVING,
    INST_EV_CHILD_CHANGED, INST_EV_DESCENDANT_ADDED, INST_EV_DESCENDANT_CHANGED, INST_EV_DESCENDANT_REMOVING,
    INST_EV_COUNT
};
// Module events the engine keeps and the tick or the game fires.
enum ScriptModuleEventId {
    MOD_EV_MESSAGE_FROM_SERVER, MOD_EV_FRAME, MOD_EV_INPUT_BEGAN, MOD_EV_INPUT_ENDED, MOD_EV_INPUT_CHANGED,
    MOD_EV_BUILTIN_BUTTON, MOD_EV_PURCHASE_FINISHED, MOD_EV_COUNT
};

struct LocalScriptSlot {
    int32_t script_id;
    int32_t part;                      // owning part's entity, -1 when the owner is an instance
    int32_t instance;                  // owning instance (ContainerId)
    lua_State *co;                     // null: slot free
    int32_t thread_ref, env_ref;
    float wait_remaining;              // seconds before the next resume
    float resume_value;                // passed to the next resume, -1 none
    uint8_t active, finished;
    uint8_t touch_fired, touch_renewed;
    uint8_t waited;                    // its body left a wait time at its last yield
    uint8_t postponed;                 // due, but the tick's budget was spent: first at the next tick
    int32_t pending_args;              // values on its stack for that resume (an event's), -1 none
    uint32_t ran_tick;                 // the tick that resumed it last
};

struct ModuleScriptSlot {
    uint8_t used, loading;
    char name[64];                     // also the chunk name
    char *source;                      // heap text, null when none
    int32_t result_ref;                // cached result, SCRIPT_NO_REF none
    int32_t parent_instance;           // SCRIPT_NO_REF none
    int32_t parent_part;               // -1 none
};

struct PartEventSlot {
    int32_t part;                      // entity, -1 free
    int32_t events[PART_EV_COUNT];     // registry references of ScriptEvent objects
    int32_t touching[SCRIPT_TOUCHING_MAX];
    int32_t touching_count;
    uint8_t touched, renewed;
};

struct InstanceEventSlot {
    int32_t instance;                  // ContainerId
    int32_t events[INST_EV_COUNT];
    uint8_t used, touched, renewed;
};

struct PendingExplosion {
    int32_t hit_ref;                   // registry reference of its Hit event
    float x, y, z, radius;
};

// A function that keeps timing out: counted by where it is defined.
struct ScriptStrike {
    uint64_t key;                      // 0 free
    uint8_t trips;
};
enum { SCRIPT_STRIKES = 64, SCRIPT_SAID = 256, SCRIPT_STRIKES_TO_STOP = 3 };
constexpr double SCRIPT_WATCHDOG_MS = 80.0;   // what one outermost run may take before it is ended

struct PartChangeFlag {
    int32_t part;                      // entity, -1 free
    uint8_t bits;                      // SCRIPT_PART_* bits
};

enum { SCRIPT_MOUSE_BUTTONS = 3 };     // the scripts' mouse buttons: 0 left, 1 middle, 2 right

// One heap record per session, zero-filled at creation; the Lua state lives
// as long as it does.
struct ScriptEngine {
    lua_State *state;
    EntityPool *pool;
    CharacterController *character;    // null until set
    char player_name[32];
    LocalScriptSlot local_scripts[SCRIPT_LOCAL_MAX];
    int32_t resuming_local;            // the slot the tick is resuming (asked first by script_local_slot_of)
    int32_t next_script_id;
    int32_t running_scripts;
    int32_t event_refs[MOD_EV_COUNT];
    uint8_t input_snapshot_valid;
    uint8_t key_snapshot[256];
    uint8_t mouse_snapshot[SCRIPT_MOUSE_BUTTONS];   // the scripts' order
    float cursor_snapshot[2];
    uint8_t input_blocked;             // a text field or modal has the keyboard: no key events
    uint8_t is_playtest;
    float gravity, walk_speed, jump_power;
    int32_t movement_mode;             // 0 "Default", 1 "Scripted"
    float camera_distance_min, camera_distance_max;
    uint8_t camera_override_on;
    double override_position[3];
    float override_yaw, override_pitch, override_roll;
    float override_fov;
    double camera_position[3];
    float camera_yaw, camera_pitch, camera_roll;
    PartEventSlot part_slots[SCRIPT_PART_SLOTS];
    int32_t part_slots_used;           // slots with a part: with none the tick's part steps have nothing to look at
    InstanceEventSlot inst_slots[SCRIPT_INST_SLOTS];
    ModuleScriptSlot modules[SCRIPT_MODULE_MAX];
    PendingExplosion explosions[SCRIPT_EXPLOSIONS];
    int32_t explosion_count;
    PendingExplosion hits[SCRIPT_EXPLOSIONS];   // the explosions being hit-tested, left at the budget's end
    int32_t hits_count, hits_next, hits_part;   // and where the test goes on
    int32_t character_added_ref, character_removing_ref;
    uint8_t character_known, character_was_dead;
    PartChangeFlag change_flags[SCRIPT_CHANGE_FLAGS];
    int32_t next_tween_generation;
    ScriptApiState api;                // what the API modules keep (tweens, camera tween)
    size_t mem_used, mem_cap;          // the counting allocator's figures
    // The growth the allocator refused last: Lua asks for it again after its
    // emergency collection, and a second refusal means the heap is full.
    struct {
        void *ptr;
        size_t osize, nsize;
        uint8_t pending;
        double at_ms;                  // when it was refused: the collection's time is not the run's
    } refused;
    size_t start_refused_used;         // bytes held when the cap refused a LocalScript's start, 0 none
    uint32_t collect_after_tick;       // a script stopped for memory at this tick: collect after the next
    // Who holds the heap: every block carries the account that allocated it
    // (or grew it last): 0 the engine and what no LocalScript runs, 1 + slot a
    // LocalScript with the tasks it started. A slot's new script gets a new
    // generation, so the blocks of the last one are charged to nobody.
    uint8_t alloc_account;             // the account of the run allocating now
    size_t account_bytes[SCRIPT_LOCAL_MAX + 1];
    uint32_t account_generation[SCRIPT_LOCAL_MAX + 1];
    size_t collected_used;             // the heap after the last collection at a tick's end
    uint8_t heap_held;                 // that collection left less than an eighth of the cap free
    int16_t top_account;               // the account holding a quarter of the cap or more, at a tick's end; -1 none
    size_t futile_used;                // the same when it freed next to nothing, 0 none
    uint32_t full_collections;         // full collections made so far: the tick's end's, the scripts' and Lua's emergency ones
    uint8_t closing;                   // the state is being closed: collectors only release
    int32_t waits_ref, wait_times_ref, co_map_ref; // the registry tables again, by integer reference
    void *scheduler;                   // the TaskScheduler userdata
    int32_t waiting;                   // coroutines marked in the waits table
    uint32_t tick_serial;              // ticks so far
    double tick_time;                  // seconds of ticks so far: the time WaitForChild waits by
    ScriptStrike strikes[SCRIPT_STRIKES];
    int32_t stopped_count;             // functions stopped for their timeouts
    uint64_t said[SCRIPT_SAID];        // error lines written: script and cause, newest over oldest
    int32_t said_next;
};

// Script objects (full userdata)
struct ScriptPartRef { EntityPool *pool; int32_t part; uint32_t generation; }; // "QG_Obj", one user value (private events)
struct ScriptInstanceRef { int32_t instance; };             // "QG_Inst"
struct ScriptStoragePartRef { int32_t index; };             // "QG_StoragePart"
struct ScriptModuleRef { int32_t slot; uint32_t generation; }; // "QG_Module"

ScriptEngine *script_get_engine(lua_State *L);              // registry "_qg_engine"; null when absent

// Pushers and checkers. The check forms raise a script error naming the
// argument; the to forms return false for anything else.
void script_push_obj(lua_State *L, int32_t part);          // a new part object; nil for -1
void script_push_inst(lua_State *L, int32_t instance);  // a new instance object
void script_push_storage_part(lua_State *L, int32_t index);
void script_push_module(lua_State *L, int32_t slot);
ScriptPartRef *script_to_part(lua_State *L, int idx);       // null when no part object
ScriptPartRef *script_check_part(lua_State *L, int idx);
ScriptInstanceRef *script_to_instance(lua_State *L, int idx);
ScriptModuleRef *script_to_module(lua_State *L, int idx);
void *script_check_udata(lua_State *L, int idx, const char *tname); // handlers check their self with it
void script_push_vector3(lua_State *L, double x, double y, double z); // {x, y, z, X, Y, Z}
void script_push_color(lua_State *L, double r, double g, double b);   // {r, g, b, R, G, B}
bool script_get_number_field(lua_State *L, int idx, const char *name, double *out); // name, else its upper-case form
bool script_get_vector3_arg(lua_State *L, int idx, double *x, double *y, double *z);  // missing components 0
float script_to_float(lua_Number n);                        // saturated, NaN stays NaN
int32_t script_to_int32(lua_Number n);                      // saturated, NaN 0

// API modules: members added to a global table the engine made, and the
// handlers of an engine metatable (__index, __newindex, __call ...; never
// __metatable or __gc).
void script_module_add(lua_State *L, const char *global, const luaL_Reg *members);
void script_metatable_set(lua_State *L, const char *tname, const luaL_Reg *handlers);
// Defined by the API modules; called once at creation after the engine's own globals.
void script_api_open(lua_State *L, ScriptEngine *e);
void script_api_tick(ScriptEngine *e, float dt);            // camera tween and part tweens (dt > 0)
uint32_t script_api_part_tween_bits(ScriptEngine *e, int32_t part); // property bits of running tweens
uint32_t script_api_part_generation(ScriptEngine *e, int32_t part);   // stamped into every part object pushed
uint32_t script_api_module_generation(ScriptEngine *e, int32_t slot); // stamped into every module object pushed
void script_api_part_removed(ScriptEngine *e, int32_t part);          // the server removed it: stale, tweens stop
void script_set_part_flags(ScriptEngine *e, int32_t part, uint32_t bits);

// Errors of scripts: "<prefix>: <message>" on standard error and, for a message
// that is not empty, a 6-second notice.
void script_report_error(const char *prefix, const char *message);
// The same, once per script and cause: co's script (where its outermost
// function is defined) and the message without its digits name the line.
void script_report_error_once(lua_State *co, const char *prefix, const char *message);
bool script_say_once(ScriptEngine *e, lua_State *co, const char *cause); // true the first time only

// The tick's budget: the time the scripts' work of one tick may take. It
// decides what starts, never what is cut: past it, resumes and handler starts
// that the tick would make wait for the next tick (postponed, in their order),
// and the run that spent it may have taken up to one watchdog period. Inside
// a run it is spent once the watchdog ended a task that run resumed (its
// handler, say): what the run starts or resumes after waits in the same way.
void script_budget_open();                                  // the tick starts
void script_budget_close();
bool script_budget_spent();                                 // at a resume the tick or a run makes
bool script_postpone_resume(ScriptEngine *e, lua_State *co, int n); // a waiter with n values on its stack
void script_task_run_postponed(lua_State *L);               // the tasks and starts the last tick left, first
const char *script_error_text(lua_State *L, int idx);       // the message, "?" when no string

// Event slots
int script_part_events_create(ScriptEngine *e, int32_t part);        // slot, -1 when full
int script_part_events_find(ScriptEngine *e, int32_t part);          // slot, -1 none
int script_part_events_find_or_create(ScriptEngine *e, int32_t part);
void script_part_events_free(ScriptEngine *e, int slot);
int script_inst_events_create(ScriptEngine *e, int32_t instance);
int script_inst_events_find(ScriptEngine *e, int32_t instance);
int script_inst_events_find_or_create(ScriptEngine *e, int32_t instance);
int script_module_slot_alloc(ScriptEngine *e);                       // slot, -1 when all 32 are used
void script_module_slot_free(ScriptEngine *e, int slot);

// Events ("QG_Event", "QG_Connection")
void script_event_register(lua_State *L);
void script_event_new(lua_State *L);                        // pushes a new event
int script_event_ref_new(lua_State *L);                     // a new event held by a registry reference
void script_event_fire(lua_State *L, int idx, int n);       // pops the n arguments; the event stays
int script_event_fire_status(lua_State *L, int idx, int n); // -1 when a resumed waiter failed
void script_event_fire_ref(ScriptEngine *e, int32_t ref, int n); // fire of a referenced event (caller protected)
void script_event_fire_tick_ref(ScriptEngine *e, int32_t ref, int n); // the same for a per-tick event (numbers add up)
int script_event_count_live(lua_State *L, int idx);         // live connections plus waiters
bool script_event_is_waiting(lua_State *L, lua_State *co);
void script_event_drop_waiters(lua_State *L, int idx);     // they are never resumed: their tasks and scripts end

// Tasks and the watchdog
void script_task_sched_ensure(lua_State *L);
void script_task_open(lua_State *L);                        // leaves the task table
// The memory account a task runs under: a LocalScript's (1 + slot) with the
// generation of its start, 0 none.
struct ScriptTaskAccount { uint8_t account; uint32_t generation; };
// A handler's task, started at once under the account it was connected or
// defined under: 1 and the coroutine on the stack; 0 when no slot is free.
// A handler of a per-tick event (merge_key names it, else 0) whose start from
// an earlier fire still waits past the budget gets the n numbers added to
// that start's own and no second one is made.
int script_task_spawn_handler(lua_State *L, int n, uint64_t merge_key, ScriptTaskAccount account);
void script_say_handler_not_started(ScriptEngine *e);      // the line, once, when no task slot is free
void script_task_step(lua_State *L, float dt);
bool script_task_any(ScriptEngine *e);                      // false only when its scheduler holds no task
void script_task_note_yield(lua_State *L, lua_State *co);
int script_resume_guarded(lua_State *co, lua_State *from, int n, int *results); // LUA_OK, LUA_YIELD or an error
// Before a wait records anything (a waiter slot, a mark, a time, a ticket):
// where L cannot yield (the main thread, or under a C call such as require's
// module body, a sort comparator, a gsub replacement or __tostring) this
// raises Lua's own error, so a wait that cannot yield leaves nothing parked.
void script_check_yieldable(lua_State *L);
// After a resume made outside the tick or the scheduler (an event's waiter, a
// download's answer): the task or LocalScript that owns co records how it
// waits, or ends and frees its slot. status is what the resume returned.
void script_after_resume(ScriptEngine *e, lua_State *co, int status, const char *error_prefix);

// Parking a coroutine until a download answers. The API function calls
// script_await_park and returns lua_yield(L, 0); the answer's callback calls
// script_await_finish, whose push leaves the call's results on the
// coroutine's stack. Tickets of a destroyed engine are stale.
int32_t script_await_park(lua_State *L);                    // ticket; raises where L cannot yield or when full
bool script_await_finish(int32_t ticket, void (*push)(lua_State *co, void *user), void *user); // false: stale
bool script_await_is_parked(lua_State *co);

// Mouse buttons in the scripts' order (0 left, 1 middle, 2 right): the one
// place that turns it into the input state's numbering.
bool script_mouse_button_held(lua_Integer button);          // false for any other number

// Value encoding
int script_encode_message(lua_State *L, int idx, uint8_t buf[SCRIPT_VALUE_MAX]);  // total length, 0 when it does not fit
bool script_encode_value(lua_State *L, int idx, uint8_t *buf, int *len, int depth);
bool script_buf_append(uint8_t *buf, int *len, const void *bytes, int count);
void script_decode_value(lua_State *L, const uint8_t *bytes, int len, int *pos);  // pushes one value

// Shared by the engine's own files.
double script_now_ms();                                     // the host's clock
void script_host_send_message(const char *name, const uint8_t *data, uint32_t len); // the host's sender
void script_host_prompt_purchase(int32_t item_id);          // the host's prompts
void script_host_prompt_gamepass(int32_t pass_id);
int32_t script_host_local_player_id();
bool script_protected(ScriptEngine *e, lua_CFunction fn, void *arg); // fn(arg) under lua_pcall, stack balanced
void script_lock_metatable(lua_State *L, const char *tname);
void script_set_field_fn(lua_State *L, const char *name, lua_CFunction fn); // t[name] = fn for the table on top
void script_weak_table(lua_State *L, const char *key);      // a registry table with weak keys, made when missing
void script_watchdog_note_growth(size_t bytes);             // the allocator's share of the time check
void script_watchdog_note_out_of_memory(ScriptEngine *e);  // the allocator found the heap full under a run
bool script_watchdog_running();                             // a script's run is under way
void script_watchdog_discount(double ms);                   // time the run spent in an emergency collection (bounded)
void script_account_begin(ScriptEngine *e, int slot);       // the account of a LocalScript slot starts afresh
size_t script_memory_reserve(const ScriptEngine *e);        // bytes past the cap a tick may grow into
int script_memory_holder(const ScriptEngine *e);            // the LocalScript slot holding the most, -1 none
void script_memory_note_top(ScriptEngine *e);               // the account holding the most, kept for the next tick
void script_memory_after_tick(ScriptEngine *e);             // collects what is due, stops a script holding the heap
int script_memory_collect(lua_State *L);                    // a full collection, counted; lua_gc's answer
void script_task_stop_account(lua_State *L, uint8_t account, uint32_t generation); // its tasks end
bool script_function_stopped(lua_State *L, int idx);       // stopped for its timeouts or its memory
bool script_watchdog_poll();                                // long C work's time check; true once tripped
[[noreturn]] void script_watchdog_raise(lua_State *L);      // the timeout error, as the hook raises it
void script_loop_step(lua_State *L);                        // one step of a C loop: the clock every 1024 steps
void script_library_bounds(lua_State *L);                   // rep, pack, the table loops, load, setmetatable, collectgarbage, wrap
void script_watchdog_wrap_coroutines(lua_State *L);         // coroutine.resume under the watchdog
void script_string_guard(lua_State *L);                     // find, match, gmatch, gsub under the watchdog's clock
bool script_take_wait_time(lua_State *L, lua_State *co, float *out); // a global wait's time, removed
void script_await_forget(ScriptEngine *e);                  // its parked coroutines' tickets go stale
int script_raw_global(lua_State *L, const char *name);      // pushes _G[name] without metamethods; its type
int script_global_wait(lua_State *L);                       // wait(seconds)
int script_print(lua_State *L);                             // print(...): "[Lua] " lines when verbose
int script_warn(lua_State *L);                              // warn(...): the same with "warn: "
int script_require(lua_State *L);                           // require(module)
int script_fire_server(lua_State *L);                       // FireServer(name, value)
int script_message_to_server(lua_State *L);                 // MessageModule.MessageToServer([module,] name, value)
int script_local_slot_of(ScriptEngine *e, lua_State *co);   // LocalScript slot running co, -1 none
void script_local_end(ScriptEngine *e, int slot);
void script_event_unmark(lua_State *L, lua_State *co);   // no longer waits in Event:Wait
void script_drop_results(lua_State *co, int status);        // a failed coroutine's stack is left alone
void script_local_after_resume(ScriptEngine *e, int slot, int status, bool report); // waits again or ends
// Pushes a registry table by the engine's integer reference, else by its key.
inline int script_push_kept(lua_State *L, int32_t ref, const char *key)
{
    return ref > 0 ? lua_rawgeti(L, LUA_REGISTRYINDEX, ref) : lua_getfield(L, LUA_REGISTRYINDEX, key);
}
#define SCRIPT_KEY_WAIT_TIMES "_qg_wait_times"
