// Task scheduler and watchdog: 128 task slots resumed by the tick's step, the
// two wait functions, task.spawn/defer/delay/cancel, the count hook that ends
// a script running too long without yielding, the tick's budget with the
// handler starts waiting past it, and the coroutines parked until a download
// answers. Coroutines are keyed by the thread object itself (weak
// tables), never by an address a later coroutine may reuse.
#include "script/engine.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

enum {
    WATCHDOG_INSTRUCTIONS = 500,
    WATCHDOG_SAMPLES = 1000,
    WATCHDOG_NESTING = 256,
    AWAIT_MAX = 32,
    PENDING_MAX = 256,
};
constexpr double WATCHDOG_MS = SCRIPT_WATCHDOG_MS;
constexpr size_t WATCHDOG_GROWTH_CHECK = 1u << 20;   // bytes allocated between clock reads

struct TaskSlot {
    int32_t thread_ref;     // SCRIPT_NO_REF free
    float wait_remaining;   // -1 parked on an event or a download
    float wait_asked;
    int32_t cancelled, deferred;
    int32_t start_args;     // -1 once started; also values waiting for a postponed resume
    lua_State *co;
    uint32_t postponed;     // 0, or its place in the order of postponed resumes
    ScriptTaskAccount account; // the LocalScript that started it (a handler: connected it), 0 none
};
// A handler start that a fire made after the tick's budget was spent: its
// coroutine holds the function and the arguments and takes a task slot only
// when it runs, first at the next tick in the order of postponed resumes.
struct PendingStart {
    int32_t thread_ref;
    lua_State *co;          // its stack: the function and its arguments
    uint32_t order;
    uint64_t merge_key;     // 0, or the handler of a per-tick event: a later fire adds its numbers here
    ScriptTaskAccount account;
};
struct TaskScheduler {
    TaskSlot slots[SCRIPT_TASK_MAX];
    uint32_t last_postponed;
    int32_t live;           // slots in use: with none, a step has nothing to look at
    PendingStart pending[PENDING_MAX];   // a ring, oldest at pending_head
    int32_t pending_head, pending_count;
};

struct Await {
    ScriptEngine *engine;   // null: free
    int32_t ticket;
    int32_t thread_ref;
    lua_State *co;
};

// The scheduler's state beside the engines' task slots: the watchdog, the
// tick's budget and the coroutines parked until a download answers.
static struct {
    // The watchdog: one state for every nested resume. A trip ends the level
    // of the task or script it is blamed on and every level nested in it:
    // each of those coroutines raises at its next instruction, so no pcall,
    // handler or __close keeps running, until that level's resume returns.
    // Blamed on a task or script that another run resumed (a handler its
    // fire started, a waiter it woke), the trip ends that one only, and the
    // resumer goes on from the call that resumed it, with the clock and
    // samples it had there. That happens once in an outermost run: what the
    // run starts or wakes after it waits for the next tick, and a later trip
    // ends the whole run, as one blamed on the outermost level does.
    struct {
        int depth;
        int samples;
        double start_ms, trip_ms;
        double discounted_ms;   // collections' time the run's clock skipped: at most WATCHDOG_MS a run
        size_t grown;
        uint8_t tripped;
        uint8_t out_of_memory;  // tripped by the memory cap, not the clock: kept until the next arm
        uint8_t nested_ended;   // a task this run resumed was ended by a trip
        int trip_level;         // the outermost level the trip ends
        lua_State *armed[WATCHDOG_NESTING];
        // The time each nesting level ran itself, nested resumes not counted,
        // charged up to mark_ms: what a timeout is blamed on.
        double own_ms[WATCHDOG_NESTING];
        // The run's time and samples when each level was armed: what its
        // resumer goes on with when a trip ends that level only.
        double arm_elapsed[WATCHDOG_NESTING];
        int arm_samples[WATCHDOG_NESTING];
        double mark_ms;
        lua_State *culprit;     // the task or LocalScript that ran most of the timed-out run itself
    } watchdog;
    // The tick's budget: it decides whether a resume starts, never how long a
    // run may take. Every run counts against it, one the watchdog ended too;
    // a resume starts only while some is left, so a tick takes at most the
    // budget plus one run: a watchdog period, or two when the watchdog ended
    // a task that run resumed.
    struct {
        uint8_t open, spent, fresh;
        int checks;
        double start_ms, now_ms, limit_ms;
    } tick_budget;
    struct {
        Await slots[AWAIT_MAX];
        int32_t next_ticket;
        int parked;             // slots in use: none parked lets the tick skip the scan
    } awaits;
} g_tasks;

// ---- watchdog ----------------------------------------------------------------

static void watchdog_hook(lua_State *L, lua_Debug *);

static int watchdog_level(int level) { return level < WATCHDOG_NESTING ? level : WATCHDOG_NESTING - 1; }

// The time since the last charge goes to the nesting level that ran it.
static void watchdog_charge(int level, double now)
{
    auto &watchdog = g_tasks.watchdog;
    if (level < 0) return;
    if (watchdog.mark_ms >= 0.0) watchdog.own_ms[watchdog_level(level)] += now - watchdog.mark_ms;
    watchdog.mark_ms = now;
}

static double watchdog_elapsed()
{
    auto &watchdog = g_tasks.watchdog;
    double now = script_now_ms();
    if (watchdog.start_ms < 0.0) watchdog.start_ms = watchdog.mark_ms = now;
    return now - watchdog.start_ms;
}

// Reads the clock once and charges the time up to it to level; the time
// since the run started.
static double watchdog_charge_now(int level)
{
    double elapsed = watchdog_elapsed();
    watchdog_charge(level, g_tasks.watchdog.start_ms + elapsed);
    return elapsed;
}

// The level running on L, the innermost when L is not armed itself (a
// coroutine inherits its creator's hook).
static int running_level(lua_State *L)
{
    auto &watchdog = g_tasks.watchdog;
    for (int i = watchdog_level(watchdog.depth - 1); i >= 0; i--)
        if (watchdog.armed[i] == L) return i;
    return watchdog.depth - 1;
}

// The error every armed coroutine raises once the run tripped.
static void push_timeout(lua_State *L)
{
    if (g_tasks.watchdog.out_of_memory) {
        lua_pushliteral(L, "not enough memory");
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "script timed out after %.0f ms (infinite loop? use task.wait())",
                  g_tasks.watchdog.trip_ms > 1.0 ? g_tasks.watchdog.trip_ms : 80.0);
    lua_pushstring(L, text);
}

// The message stands as it is, without the position of the code that ran.
[[noreturn]] static void raise_timeout(lua_State *L)
{
    push_timeout(L);
    lua_error(L);
    __builtin_unreachable();
}

void script_watchdog_raise(lua_State *L) { raise_timeout(L); }

static TaskScheduler *sched(lua_State *L);
static int slot_of(lua_State *L, TaskScheduler *ts, lua_State *co);
static void await_drop(lua_State *co);

// A task or a LocalScript body: what a timeout is blamed on.
static bool owned(lua_State *co)
{
    ScriptEngine *e = script_get_engine(co);
    return e && (slot_of(co, sched(co), co) >= 0 || script_local_slot_of(e, co) >= 0);
}

static int armed_count() { return g_tasks.watchdog.depth < WATCHDOG_NESTING ? g_tasks.watchdog.depth : WATCHDOG_NESTING; }

// The trip is blamed on the culprit at level blamed (-1 none): it ends that
// level and those nested in it when another run resumed it and no trip ended
// one of this run's tasks before, else the whole run. Every armed coroutine
// of those levels raises at its next instruction.
static void trip_armed(int blamed)
{
    auto &watchdog = g_tasks.watchdog;
    watchdog.trip_level = blamed > 0 && !watchdog.nested_ended ? blamed : 0;
    for (int i = watchdog.trip_level, n = armed_count(); i < n; i++)
        if (watchdog.armed[i]) lua_sethook(watchdog.armed[i], watchdog_hook, LUA_MASKCOUNT, 1);
}

// From the allocator (in_alloc) no Lua call may run: the line is then written
// without asking whether it was written before.
static void trip(double elapsed, bool in_alloc = false)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.tripped) return;
    watchdog.tripped = 1;
    watchdog.out_of_memory = 0;
    watchdog.trip_ms = elapsed;
    int n = armed_count();
    // The task or script whose own time (with that of the plain coroutines it
    // resumed) was the most; on a tie the innermost, which was running.
    watchdog.culprit = nullptr;
    int blamed = -1;
    double most = -1.0, share = 0.0;
    for (int i = n - 1; i >= 0; i--) {
        share += watchdog.own_ms[i];
        if (!watchdog.armed[i] || !owned(watchdog.armed[i])) continue;
        if (share > most) {
            most = share;
            watchdog.culprit = watchdog.armed[i];
            blamed = i;
        }
        share = 0.0;
    }
    lua_State *who = watchdog.culprit ? watchdog.culprit : n > 0 ? watchdog.armed[n - 1] : nullptr;
    if (!who || in_alloc || script_say_once(script_get_engine(who), who, "[Lua] watchdog"))
        std::fprintf(stderr, "[Lua] watchdog: script timed out (%.0f ms, %d hook samples)\n", elapsed, watchdog.samples);
    trip_armed(blamed);
}

// Called from the allocator: the task or script running innermost allocated
// past the cap. Its run ends as a timed-out one does, with Lua's own memory
// error, and the allocating function is stopped at once.
void script_watchdog_note_out_of_memory(ScriptEngine *e)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth < 1 || watchdog.tripped) return;
    watchdog.tripped = 1;
    watchdog.out_of_memory = 1;
    watchdog.culprit = nullptr;
    int blamed = armed_count() - 1;
    for (; blamed >= 0 && !watchdog.culprit; blamed--)
        if (watchdog.armed[blamed] && owned(watchdog.armed[blamed])) watchdog.culprit = watchdog.armed[blamed];
    e->collect_after_tick = e->tick_serial ? e->tick_serial : 1;
    trip_armed(watchdog.culprit ? blamed + 1 : -1);
}

bool script_watchdog_running() { return g_tasks.watchdog.depth > 0; }

// The run's clock skips the time: it is not charged to whoever runs. An
// outermost run skips at most the watchdog's period in all; past that its
// collections are its own time, and a run whose time is up when one ends is
// tripped there. So a run that keeps the heap at its limit holds the tick no
// longer than twice the period and the collection under way.
void script_watchdog_discount(double ms)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth < 1 || watchdog.tripped || watchdog.start_ms < 0.0) return;
    double left = WATCHDOG_MS - watchdog.discounted_ms;
    if (ms > left) ms = left;
    if (ms > 0.0) {
        watchdog.discounted_ms += ms;
        watchdog.start_ms += ms;
        watchdog.mark_ms += ms;
    }
    double elapsed = watchdog_charge_now(watchdog.depth - 1);
    if (elapsed >= WATCHDOG_MS) trip(elapsed, true);
}

static void watchdog_hook(lua_State *L, lua_Debug *)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth < 1) return;
    if (watchdog.tripped) {
        lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, 1);
        raise_timeout(L);
    }
    watchdog.samples++;
    double elapsed = watchdog_charge_now(running_level(L));
    if (watchdog.samples < WATCHDOG_SAMPLES && elapsed < WATCHDOG_MS) return;
    trip(elapsed);
    lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, 1);
    raise_timeout(L);
}

void script_watchdog_note_growth(size_t bytes)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth < 1 || watchdog.tripped) return;
    watchdog.grown += bytes;
    if (watchdog.grown < WATCHDOG_GROWTH_CHECK) return;
    watchdog.grown = 0;
    double elapsed = watchdog_charge_now(watchdog.depth - 1);
    if (elapsed >= WATCHDOG_MS) trip(elapsed, true);
}

bool script_watchdog_poll()
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth < 1) return false;
    if (!watchdog.tripped) {
        double elapsed = watchdog_charge_now(watchdog.depth - 1);
        if (elapsed >= WATCHDOG_MS) trip(elapsed);
    }
    return watchdog.tripped;
}

// ---- the tick's budget ---------------------------------------------------------

void script_budget_open()
{
    g_tasks.tick_budget = {};
    g_tasks.tick_budget.open = 1;
    g_tasks.tick_budget.limit_ms = script_tick_budget_ms();
    g_tasks.tick_budget.start_ms = script_now_ms();
}

void script_budget_close() { g_tasks.tick_budget.open = 0; }

// The first resume of a tick always runs, so every tick goes on somewhere.
// Inside a run the budget is not asked: a run may start or resume others
// until a trip ended one of them.
bool script_budget_spent()
{
    auto &budget = g_tasks.tick_budget;
    if (g_tasks.watchdog.depth > 0) return g_tasks.watchdog.nested_ended;
    if (!budget.open) return false;
    if (budget.spent) return true;
    double now = script_now_ms();
    double used = now - budget.start_ms;
    budget.now_ms = now;
    budget.fresh = 1;
    if (budget.checks++ > 0 && used >= budget.limit_ms) {
        budget.spent = 1;
        budget.fresh = 0;
    }
    return budget.spent;
}

static void script_watchdog_arm(lua_State *co)
{
    auto &watchdog = g_tasks.watchdog;
    auto &budget = g_tasks.tick_budget;
    if (watchdog.depth == 0) {
        watchdog.samples = 0;
        watchdog.grown = 0;
        watchdog.discounted_ms = 0.0;
        watchdog.tripped = 0;
        watchdog.out_of_memory = 0;
        watchdog.nested_ended = 0;
        watchdog.trip_level = 0;
        watchdog.culprit = nullptr;
        // Every outermost resume has the whole watchdog period, whatever the
        // tick's budget has left. Outside a tick the clock is read at the
        // first sample: a resume that yields at once reads none.
        watchdog.start_ms = -1.0;
        if (budget.open) watchdog.start_ms = budget.fresh ? budget.now_ms : script_now_ms();
        budget.fresh = 0;
        watchdog.mark_ms = watchdog.start_ms;
        watchdog.own_ms[0] = 0.0;
    } else if (!watchdog.tripped) {
        // What ran up to a nested resume was its resumer's own time. A trip
        // that ended a nested level was made over with when that resume returned.
        double elapsed = watchdog_charge_now(watchdog.depth - 1);
        watchdog.out_of_memory = 0;
        watchdog.culprit = nullptr;
        if (watchdog.depth < WATCHDOG_NESTING) {
            watchdog.own_ms[watchdog.depth] = 0.0;
            watchdog.arm_elapsed[watchdog.depth] = elapsed;
            watchdog.arm_samples[watchdog.depth] = watchdog.samples;
        }
    }
    if (watchdog.depth < WATCHDOG_NESTING) watchdog.armed[watchdog.depth] = co;
    watchdog.depth++;
    // A coroutine keeps its hook between runs (outside one the hook does
    // nothing): it is set only when it is not already the one wanted.
    int count = watchdog.tripped ? 1 : WATCHDOG_INSTRUCTIONS;
    if (lua_gethook(co) != watchdog_hook || lua_gethookcount(co) != count) lua_sethook(co, watchdog_hook, LUA_MASKCOUNT, count);
}

// A trip that ended a nested level only is over once that level's resume
// returns: the resumer goes on with the time and samples it had at the
// resume, the ended level's not charged to it.
static void end_nested_trip(int level)
{
    auto &watchdog = g_tasks.watchdog;
    double now = script_now_ms();
    watchdog.start_ms = now - watchdog.arm_elapsed[level];
    watchdog.mark_ms = now;
    watchdog.samples = watchdog.arm_samples[level];
    watchdog.tripped = 0;
    watchdog.nested_ended = 1;
}

static void script_watchdog_disarm(lua_State *co)
{
    auto &watchdog = g_tasks.watchdog;
    if (watchdog.depth > 0) watchdog.depth--;
    if (watchdog.depth < WATCHDOG_NESTING) watchdog.armed[watchdog.depth] = nullptr;
    if (watchdog.tripped && watchdog.depth > 0 && watchdog.depth == watchdog.trip_level) end_nested_trip(watchdog.depth);
    else if (watchdog.depth > 0 && !watchdog.tripped) watchdog_charge_now(watchdog.depth);
    if (watchdog.depth == 0) {
        if (watchdog.tripped) lua_sethook(co, nullptr, 0, 0);   // no hook left at every instruction
        watchdog.tripped = 0;
    } else {
        lua_sethook(co, watchdog_hook, LUA_MASKCOUNT, watchdog.tripped ? 1 : WATCHDOG_INSTRUCTIONS);
    }
}

// The memory account a resume of co runs under: its LocalScript's, the one
// its task was started under while that script lives, else the resumer's.
static uint8_t account_of(ScriptEngine *e, lua_State *co, uint8_t outer)
{
    int ls = script_local_slot_of(e, co);
    if (ls >= 0) return (uint8_t)(ls + 1);
    TaskScheduler *ts = sched(co);
    int i = slot_of(co, ts, co);
    if (i < 0) return outer;
    const ScriptTaskAccount &a = ts->slots[i].account;
    return a.account && e->account_generation[a.account] == a.generation ? a.account : 0;
}

int script_resume_guarded(lua_State *co, lua_State *from, int n, int *results)
{
    *results = 0;
    if (!co) return 2;
    int level = g_tasks.watchdog.depth;
    ScriptEngine *e = script_get_engine(co);
    uint8_t outer_account = e ? e->alloc_account : 0;
    if (e) e->alloc_account = account_of(e, co, outer_account);
    script_watchdog_arm(co);
    int st = lua_resume(co, from, n, results);
    bool ended = g_tasks.watchdog.tripped && g_tasks.watchdog.trip_level == level;
    script_watchdog_disarm(co);
    if (e) e->alloc_account = outer_account;
    if (ended && (st == LUA_YIELD || st == LUA_OK)) {
        // The run was over its time: it ends here whatever it did after.
        lua_settop(co, 0);
        push_timeout(co);
        *results = 0;
        st = LUA_ERRRUN;
    }
    return st;
}

// coroutine.close's own refusals, raised here where the script's position is known.
static void co_check_closable(lua_State *L, lua_State *co)
{
    lua_Debug ar;
    if (co == L) luaL_error(L, "cannot close a running coroutine");
    if (lua_status(co) == LUA_OK && lua_getstack(co, 0, &ar)) luaL_error(L, "cannot close a normal coroutine");
}

// coroutine.resume and close inside a guarded run are guarded too: the
// coroutine may have been made before the run and carry no hook. The
// argument checks are made here, so their errors name the function the
// script called and its position. Upvalues: the standard function, true for close.
static int co_resume(lua_State *L)
{
    lua_State *co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    if (lua_toboolean(L, lua_upvalueindex(2))) co_check_closable(L, co);
    bool guard = co && co != L && g_tasks.watchdog.depth > 0;
    if (guard) script_watchdog_arm(co);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    int st = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    if (guard) script_watchdog_disarm(co);
    if (st != LUA_OK) return lua_error(L);
    return lua_gettop(L);
}

// A message handler runs with hooks off when the watchdog's own error calls
// it: once the run has timed out, the handler is skipped and the error kept.
static int xpcall_handler(lua_State *L)
{
    if (g_tasks.watchdog.tripped) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// What xpcall returned: its status and the function's results or the handler's.
static int xpcall_done(lua_State *L, int, lua_KContext) { return lua_gettop(L); }

// The library's xpcall is called with a continuation, so the protected
// function may wait as it may under pcall.
static int guarded_xpcall(lua_State *L)
{
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, xpcall_handler, 1);
    lua_replace(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, xpcall_done);
    return lua_gettop(L);
}

void script_watchdog_wrap_coroutines(lua_State *L)
{
    lua_getglobal(L, "xpcall");
    lua_pushcclosure(L, guarded_xpcall, 1);
    lua_setglobal(L, "xpcall");
    if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
        for (const char *name : {"resume", "close"}) {   // close runs the coroutine's __close handlers
            lua_getfield(L, -1, name);
            lua_pushboolean(L, name[0] == 'c');
            lua_pushcclosure(L, co_resume, 2);
            lua_setfield(L, -2, name);
        }
    }
    lua_pop(L, 1);
}

// ---- timeouts that repeat, and error lines once ---------------------------------
// An error line is written once per running function and cause (its message
// without digits), not once per tick; a function whose runs the watchdog ends
// three times (counted by where it is defined) starts no more.

static uint64_t text_hash(uint64_t h, const char *p, size_t n, bool skip_digits)
{
    for (size_t i = 0; i < n; i++) {
        if (skip_digits && p[i] >= '0' && p[i] <= '9') continue;
        h = (h ^ (uint8_t)p[i]) * 1099511628211ull;
    }
    return h;
}

// The outermost function running on co (its task's or script's own), found
// in a number of stack walks that grows with the log of the depth.
static bool outer_function(lua_State *co, lua_Debug *ar)
{
    if (!co || !lua_getstack(co, 0, ar)) return false;
    int lo = 0, hi = 1;
    while (hi < (1 << 24) && lua_getstack(co, hi, ar)) {
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (lua_getstack(co, mid, ar)) lo = mid;
        else hi = mid;
    }
    return lua_getstack(co, lo, ar) && lua_getinfo(co, "S", ar);
}

// A script: the chunk its code comes from (the first 512 bytes of the source and its length).
static uint64_t source_key(const lua_Debug *ar)
{
    size_t n = ar->srclen < 512 ? ar->srclen : 512;
    return text_hash(1469598103934665603ull, ar->source, n, false) ^ ar->srclen;
}

static uint64_t function_key(const lua_Debug *ar)
{
    if (ar->what && ar->what[0] == 'C') return 0;
    uint64_t k = source_key(ar) ^ ((uint64_t)(ar->linedefined + 1) * 0x9E3779B97F4A7C15ull);
    return k ? k : 1;
}

bool script_say_once(ScriptEngine *e, lua_State *co, const char *cause)
{
    if (!e) return true;
    lua_Debug ar;
    uint64_t key = 7;
    if (outer_function(co, &ar)) {
        // The function object too: two handlers made by one script each say theirs once.
        key = source_key(&ar);
        if (lua_checkstack(co, 1) && lua_getinfo(co, "f", &ar)) {
            key ^= (uint64_t)(uintptr_t)lua_topointer(co, -1) * 0x9E3779B97F4A7C15ull;
            lua_pop(co, 1);
        }
    }
    size_t n = std::strlen(cause);
    key = text_hash(key * 31, cause, n < 256 ? n : 256, true);
    if (!key) key = 1;
    for (uint64_t k : e->said)
        if (k == key) return false;
    e->said[e->said_next] = key;
    e->said_next = (e->said_next + 1) % SCRIPT_SAID;
    return true;
}

void script_report_error_once(lua_State *co, const char *prefix, const char *message)
{
    if (!message) return;
    char cause[320];
    std::snprintf(cause, sizeof cause, "%s: %s", prefix, message);
    if (script_say_once(co ? script_get_engine(co) : nullptr, co, cause)) script_report_error(prefix, message);
}

static ScriptStrike *strike_entry(ScriptEngine *e, uint64_t key, bool make)
{
    ScriptStrike *free_entry = nullptr;
    for (ScriptStrike &s : e->strikes) {
        if (s.key == key) return &s;
        if (!s.key && !free_entry) free_entry = &s;
    }
    if (!make || !free_entry) return nullptr;
    free_entry->key = key;
    free_entry->trips = 0;
    return free_entry;
}

// co's run was ended by the watchdog, and co was running when it tripped: one
// strike for its function; at the third it is stopped, with one line. A run
// past the memory cap stops it at the first.
static void strike(ScriptEngine *e, lua_State *co)
{
    lua_Debug ar;
    if (!e || !outer_function(co, &ar)) return;
    uint64_t key = function_key(&ar);
    ScriptStrike *s = key ? strike_entry(e, key, true) : nullptr;
    if (!s || s->trips >= SCRIPT_STRIKES_TO_STOP) return;
    bool memory = g_tasks.watchdog.out_of_memory;
    s->trips = memory ? SCRIPT_STRIKES_TO_STOP : s->trips + 1;
    if (s->trips < SCRIPT_STRIKES_TO_STOP) return;
    e->stopped_count++;
    if (memory) std::fprintf(stderr, "[Script] %s:%d stopped: not enough memory\n", ar.short_src, ar.linedefined);
    else std::fprintf(stderr, "[Script] %s:%d stopped: it timed out %d times\n", ar.short_src, ar.linedefined,
                      (int)SCRIPT_STRIKES_TO_STOP);
}

// Whether the function at idx was stopped for its timeouts.
static bool function_stopped(lua_State *L, int idx)
{
    ScriptEngine *e = script_get_engine(L);
    if (!e || e->stopped_count == 0 || !lua_isfunction(L, idx)) return false;
    lua_Debug ar;
    lua_pushvalue(L, idx);
    if (!lua_getinfo(L, ">S", &ar)) return false;
    uint64_t key = function_key(&ar);
    ScriptStrike *s = key ? strike_entry(e, key, false) : nullptr;
    return s && s->trips >= SCRIPT_STRIKES_TO_STOP;
}

bool script_function_stopped(lua_State *L, int idx) { return function_stopped(L, lua_absindex(L, idx)); }

// Whether a task's function was stopped: the function waiting for its first
// resume at the bottom of its stack, else the one it runs.
static bool task_stopped(lua_State *co, int32_t start_args)
{
    ScriptEngine *e = script_get_engine(co);
    if (!e || e->stopped_count == 0) return false;
    if (start_args >= 0 && lua_status(co) == LUA_OK && lua_gettop(co) > start_args) return function_stopped(co, 1);
    lua_Debug ar;
    if (!outer_function(co, &ar)) return false;
    uint64_t key = function_key(&ar);
    ScriptStrike *st = key ? strike_entry(e, key, false) : nullptr;
    return st && st->trips >= SCRIPT_STRIKES_TO_STOP;
}

// ---- scheduler ---------------------------------------------------------------

void script_weak_table(lua_State *L, const char *key)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

void script_task_sched_ensure(lua_State *L)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_TASK_SCHED) == LUA_TUSERDATA) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    TaskScheduler *ts = (TaskScheduler *)lua_newuserdatauv(L, sizeof(TaskScheduler), 0);
    std::memset(ts, 0, sizeof *ts);
    for (TaskSlot &t : ts->slots) t.thread_ref = SCRIPT_NO_REF;
    lua_setfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_TASK_SCHED);
    script_weak_table(L, SCRIPT_KEY_TASK_CO_MAP);
    script_weak_table(L, SCRIPT_KEY_WAIT_TIMES);
}

static TaskScheduler *sched(lua_State *L)
{
    if (!L) return nullptr;
    ScriptEngine *e = script_get_engine(L);
    if (e && e->scheduler) return (TaskScheduler *)e->scheduler;
    lua_getfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_TASK_SCHED);
    TaskScheduler *ts = (TaskScheduler *)lua_touserdata(L, -1);
    lua_pop(L, 1);
    return ts;
}

// The slot of a task's coroutine, -1 when co is no task.
static int slot_of(lua_State *L, TaskScheduler *ts, lua_State *co)
{
    if (!ts || !co) return -1;
    for (int i = 0; i < SCRIPT_TASK_MAX; i++)
        if (ts->slots[i].thread_ref != SCRIPT_NO_REF && ts->slots[i].co == co) return i;
    return -1;
}

static int32_t kept_ref(lua_State *L, int32_t ScriptEngine::*field)
{
    ScriptEngine *e = script_get_engine(L);
    return e ? e->*field : SCRIPT_NO_REF;
}

static void map_set(lua_State *L, lua_State *co, int slot)
{
    script_push_kept(L, kept_ref(L, &ScriptEngine::co_map_ref), SCRIPT_KEY_TASK_CO_MAP);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    if (slot >= 0) lua_pushinteger(L, slot);
    else lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

static void free_slot(lua_State *L, TaskScheduler *ts, int i)
{
    TaskSlot *t = &ts->slots[i];
    if (t->thread_ref == SCRIPT_NO_REF) return;
    int ref = t->thread_ref;
    if (t->co) map_set(L, t->co, -1);
    t->thread_ref = SCRIPT_NO_REF;
    ts->live--;
    t->co = nullptr;
    t->wait_remaining = t->wait_asked = 0.0f;
    t->cancelled = t->deferred = 0;
    t->start_args = -1;
    t->postponed = 0;
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

bool script_take_wait_time(lua_State *L, lua_State *co, float *out)
{
    if (script_push_kept(L, kept_ref(L, &ScriptEngine::wait_times_ref), SCRIPT_KEY_WAIT_TIMES) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_pushvalue(L, -1);
    bool found = lua_rawget(L, -3) == LUA_TNUMBER;
    if (found) *out = script_to_float(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (found) {
        lua_pushnil(L);
        lua_rawset(L, -3);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

// A LocalScript body's wait goes straight into its slot; any other
// coroutine's waits in the table for its resumer. e is L's engine.
static void put_wait_time(lua_State *L, ScriptEngine *e, float seconds)
{
    int ls = e ? script_local_slot_of(e, L) : -1;
    if (ls >= 0) {
        LocalScriptSlot *s = &e->local_scripts[ls];
        s->wait_remaining = s->resume_value = seconds;
        s->waited = 1;
        return;
    }
    script_push_kept(L, kept_ref(L, &ScriptEngine::wait_times_ref), SCRIPT_KEY_WAIT_TIMES);
    lua_pushthread(L);
    lua_pushnumber(L, seconds);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void script_task_note_yield(lua_State *L, lua_State *co)
{
    TaskScheduler *ts = sched(L);
    int i = slot_of(L, ts, co);
    if (i < 0) return;
    TaskSlot *t = &ts->slots[i];
    float kept_remaining = t->wait_remaining, kept_asked = t->wait_asked;
    t->wait_remaining = t->wait_asked = 0.0f;
    float w = 0.0f;
    if (script_take_wait_time(L, co, &w)) {
        t->wait_remaining = t->wait_asked = w;
        if (w != 0.0f) return;
    }
    if (kept_remaining > 0.0f) {
        t->wait_remaining = kept_remaining;
        t->wait_asked = kept_asked;
    } else if (script_event_is_waiting(L, co) || script_await_is_parked(co)) {
        t->wait_remaining = -1.0f;
    }
}

// Drops what a resume left on the coroutine. A coroutine that failed is left
// alone: emptying its stack would run its pending __close handlers unguarded.
void script_drop_results(lua_State *co, int st)
{
    if (st == LUA_OK || st == LUA_YIELD) lua_settop(co, 0);
}

// What happens to a task after a resume: it waits again, or ends and frees its slot.
static void task_after_resume(lua_State *L, TaskScheduler *ts, int i, lua_State *co, int st, bool report)
{
    if (st == LUA_YIELD) {
        lua_settop(co, 0);
        script_task_note_yield(L, co);
        return;
    }
    if (st != LUA_OK && co == g_tasks.watchdog.culprit) strike(script_get_engine(L), co);
    if (st != LUA_OK && report) script_report_error_once(co, "[task] error", script_error_text(co, -1));
    script_drop_results(co, st);
    free_slot(L, ts, i);
}

void script_after_resume(ScriptEngine *e, lua_State *co, int st, const char *error_prefix)
{
    lua_State *L = e->state;
    TaskScheduler *ts = sched(L);
    int i = slot_of(L, ts, co);
    if (i >= 0) {
        task_after_resume(L, ts, i, co, st, error_prefix != nullptr);
        return;
    }
    int ls = script_local_slot_of(e, co);
    if (ls >= 0) {
        script_local_after_resume(e, ls, st, error_prefix != nullptr);
        return;
    }
    if (st != LUA_OK && st != LUA_YIELD && error_prefix) script_report_error_once(co, error_prefix, script_error_text(co, -1));
    script_drop_results(co, st);
}

// Resumes slot i; the slot's coroutine stays anchored on L's stack meanwhile,
// so a task that cancels itself is not collected under its own resume.
static void resume_slot(lua_State *L, TaskScheduler *ts, int i, bool pass_wait)
{
    TaskSlot *t = &ts->slots[i];
    if (t->thread_ref == SCRIPT_NO_REF) return;
    if (t->cancelled || task_stopped(t->co, t->start_args)) {
        free_slot(L, ts, i);
        return;
    }
    lua_State *co = t->co;
    if (!lua_checkstack(L, 2) || !lua_checkstack(co, 2)) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, t->thread_ref);
    int n = 0;
    if (t->start_args >= 0) {
        n = t->start_args;
        t->start_args = -1;
    } else if (pass_wait) {
        lua_pushnumber(co, t->wait_asked > 0.0f ? t->wait_asked : 0.0f);
        n = 1;
    }
    int nres;
    int st = lua_status(co) == LUA_YIELD || lua_status(co) == LUA_OK ? script_resume_guarded(co, L, n, &nres) : LUA_ERRRUN;
    // The task may have cancelled itself, and its slot been taken by another.
    int now = slot_of(L, ts, co);
    if (now >= 0) task_after_resume(L, ts, now, co, st, true);
    else script_drop_results(co, st);
    lua_pop(L, 1);
}

static uint32_t next_postponed(TaskScheduler *ts)
{
    if (++ts->last_postponed == 0) ts->last_postponed = 1;
    return ts->last_postponed;
}

static int free_slot_index(const TaskScheduler *ts)
{
    for (int k = 0; ts && k < SCRIPT_TASK_MAX; k++)
        if (ts->slots[k].thread_ref == SCRIPT_NO_REF) return k;
    return -1;
}

// The account of the run under way on L's engine.
static ScriptTaskAccount running_account(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    if (!e) return {0, 0};
    return {e->alloc_account, e->account_generation[e->alloc_account]};
}

// Slot i takes the coroutine on top of L (popped) whose stack holds the
// function and its n arguments; it runs under the account given.
static void fill_slot(lua_State *L, TaskScheduler *ts, int i, lua_State *co, int n, int kind, float delay,
                      ScriptTaskAccount account)
{
    TaskSlot *t = &ts->slots[i];
    t->thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    ts->live++;
    t->co = co;
    t->cancelled = 0;
    t->deferred = kind == 1;
    t->wait_remaining = t->wait_asked = kind == 2 ? delay : 0.0f;
    t->start_args = n;
    t->postponed = 0;
    t->account = account;
    map_set(L, co, i);
}

void script_say_handler_not_started(ScriptEngine *e)
{
    if (script_say_once(e, nullptr, "handler not started"))
        std::fprintf(stderr, "[Script] event handler not started: too many tasks (max %d)\n", (int)SCRIPT_TASK_MAX);
}

// The oldest postponed start takes a task slot and runs; a function stopped
// meanwhile starts nothing.
static void run_pending(lua_State *L, TaskScheduler *ts)
{
    PendingStart p = ts->pending[ts->pending_head];
    ts->pending[ts->pending_head] = PendingStart{SCRIPT_NO_REF, nullptr, 0, 0, {0, 0}};
    ts->pending_head = (ts->pending_head + 1) % PENDING_MAX;
    ts->pending_count--;
    lua_rawgeti(L, LUA_REGISTRYINDEX, p.thread_ref);   // anchored while it runs
    luaL_unref(L, LUA_REGISTRYINDEX, p.thread_ref);
    int i = free_slot_index(ts);
    if (function_stopped(p.co, 1)) {
        lua_settop(p.co, 0);
    } else if (i < 0) {
        lua_settop(p.co, 0);
        script_say_handler_not_started(script_get_engine(L));
    } else {
        lua_pushvalue(L, -1);
        fill_slot(L, ts, i, p.co, lua_gettop(p.co) - 1, 0, 0.0f, p.account);
        resume_slot(L, ts, i, false);
    }
    lua_pop(L, 1);
}

// A start past the tick's budget: the function and its n arguments wait on a
// coroutine of their own, left on L, with no task slot. The handler of a
// per-tick event (merge_key) that still waits from an earlier fire gets the
// new numbers added to its own instead of a second start. At the limit the
// oldest start runs at once, past the budget: a start is never lost for
// want of time.
static int pend_start(lua_State *L, TaskScheduler *ts, int n, uint64_t merge_key, ScriptTaskAccount account)
{
    int base = lua_gettop(L) - n;
    for (int k = 0; merge_key && k < ts->pending_count; k++) {
        PendingStart *p = &ts->pending[(ts->pending_head + k) % PENDING_MAX];
        if (p->merge_key != merge_key || lua_gettop(p->co) != n + 1) continue;
        for (int a = 1; a <= n; a++) {
            if (lua_type(p->co, a + 1) != LUA_TNUMBER || lua_type(L, base + a) != LUA_TNUMBER) continue;
            lua_pushnumber(p->co, lua_tonumber(p->co, a + 1) + lua_tonumber(L, base + a));
            lua_replace(p->co, a + 1);
        }
        lua_settop(L, base - 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, p->thread_ref);
        return 1;
    }
    if (ts->pending_count == PENDING_MAX) run_pending(L, ts);
    lua_State *co = lua_newthread(L);
    lua_insert(L, base);
    if (!lua_checkstack(co, n + 1)) luaL_error(L, "task: stack overflow");
    lua_pushvalue(L, base);
    PendingStart *p = &ts->pending[(ts->pending_head + ts->pending_count) % PENDING_MAX];
    p->thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    p->co = co;
    p->order = next_postponed(ts);
    p->merge_key = merge_key;
    p->account = account;
    ts->pending_count++;
    lua_xmove(L, co, n + 1);
    return 1;
}

// A stopped function starts nothing: nil stands for its coroutine.
static int start_task(lua_State *L, int n, int kind, float delay, ScriptTaskAccount account, uint64_t merge_key = 0)
{
    TaskScheduler *ts = sched(L);
    if (function_stopped(L, lua_gettop(L) - n)) {
        lua_pop(L, n + 1);
        lua_pushnil(L);
        return 1;
    }
    if (kind == 0 && ts && script_budget_spent())   // a fire past the budget
        return pend_start(L, ts, n, merge_key, account);
    int i = free_slot_index(ts);
    if (i < 0) {
        lua_pop(L, n + 1);
        return 0;
    }
    int base = lua_gettop(L) - n;
    lua_State *co = lua_newthread(L);
    lua_insert(L, base);
    lua_pushvalue(L, base);
    fill_slot(L, ts, i, co, n, kind, delay, account);
    if (!lua_checkstack(co, n + 1)) luaL_error(L, "task: stack overflow");
    lua_xmove(L, co, n + 1);
    if (kind == 0) resume_slot(L, ts, i, false);
    return 1;
}

int script_task_spawn_handler(lua_State *L, int n, uint64_t merge_key, ScriptTaskAccount account)
{
    return start_task(L, n, 0, 0.0f, account, merge_key);
}

// Asks no Lua: the tick calls it outside its protected calls.
bool script_task_any(ScriptEngine *e)
{
    const TaskScheduler *ts = (const TaskScheduler *)e->scheduler;
    return !ts || ts->live > 0 || ts->pending_count > 0;
}

void script_task_step(lua_State *L, float dt)
{
    TaskScheduler *ts = sched(L);
    if (!ts || ts->live == 0) return;
    bool deferred[SCRIPT_TASK_MAX], due[SCRIPT_TASK_MAX];
    lua_State *who[SCRIPT_TASK_MAX];
    for (int i = 0; i < SCRIPT_TASK_MAX; i++) {
        TaskSlot *t = &ts->slots[i];
        deferred[i] = t->thread_ref != SCRIPT_NO_REF && t->deferred && !t->cancelled && !t->postponed;
        who[i] = t->co;
    }
    for (int i = 0; i < SCRIPT_TASK_MAX; i++) {
        if (!deferred[i] || ts->slots[i].co != who[i]) continue;
        ts->slots[i].deferred = 0;
        if (script_budget_spent()) ts->slots[i].postponed = next_postponed(ts);
        else resume_slot(L, ts, i, false);
    }
    for (int i = 0; i < SCRIPT_TASK_MAX; i++) {
        TaskSlot *t = &ts->slots[i];
        due[i] = false;
        who[i] = t->co;
        if (t->thread_ref == SCRIPT_NO_REF || t->cancelled || t->deferred || t->postponed || t->wait_remaining < 0.0f)
            continue;
        if (t->wait_remaining <= 0.0f) {
            due[i] = true;
            continue;
        }
        float r = t->wait_remaining - dt;
        if (r <= 0.0f) {
            t->wait_remaining = 0.0f;
            due[i] = true;
        } else {
            t->wait_remaining = r;
        }
    }
    for (int i = 0; i < SCRIPT_TASK_MAX; i++) {
        if (!due[i] || ts->slots[i].thread_ref == SCRIPT_NO_REF || ts->slots[i].co != who[i]) continue;
        if (script_budget_spent()) ts->slots[i].postponed = next_postponed(ts);
        else resume_slot(L, ts, i, true);
    }
}

// The resumes and starts the last tick left, oldest first, while the budget lasts.
void script_task_run_postponed(lua_State *L)
{
    TaskScheduler *ts = sched(L);
    while (ts && (ts->live > 0 || ts->pending_count > 0)) {
        int best = -1;
        for (int i = 0; ts->live > 0 && i < SCRIPT_TASK_MAX; i++) {
            const TaskSlot &t = ts->slots[i];
            if (t.thread_ref != SCRIPT_NO_REF && t.postponed &&
                (best < 0 || (int32_t)(t.postponed - ts->slots[best].postponed) < 0))
                best = i;
        }
        bool start = ts->pending_count > 0 &&
                     (best < 0 || (int32_t)(ts->pending[ts->pending_head].order - ts->slots[best].postponed) < 0);
        // A stopped function's start costs nothing: it goes without asking the budget.
        if (start && function_stopped(ts->pending[ts->pending_head].co, 1)) {
            run_pending(L, ts);
            continue;
        }
        if ((best < 0 && !start) || script_budget_spent()) return;
        if (start) {
            run_pending(L, ts);
            continue;
        }
        ts->slots[best].postponed = 0;
        resume_slot(L, ts, best, true);
    }
}

bool script_postpone_resume(ScriptEngine *e, lua_State *co, int n)
{
    TaskScheduler *ts = sched(e->state);
    int i = slot_of(e->state, ts, co);
    if (i >= 0) {
        TaskSlot *t = &ts->slots[i];
        t->start_args = n;
        t->wait_remaining = t->wait_asked = 0.0f;
        t->postponed = next_postponed(ts);
        return true;
    }
    int ls = script_local_slot_of(e, co);
    if (ls < 0) return false;
    e->local_scripts[ls].pending_args = n;
    e->local_scripts[ls].postponed = 1;
    return true;
}

// ---- script functions --------------------------------------------------------

static int task_create(lua_State *L, const char *what, int kind)
{
    float delay = 0.0f;
    int first = 1;
    if (kind == 2) {
        lua_Number s = luaL_checknumber(L, 1);
        delay = s > 0 ? script_to_float(s) : 0.0f;
        first = 2;
    }
    luaL_checktype(L, first, LUA_TFUNCTION);
    int n = lua_gettop(L) - first;
    if (!start_task(L, n, kind, delay, running_account(L)))
        return luaL_error(L, "%s: too many tasks (max %d)", what, (int)SCRIPT_TASK_MAX);
    return 1;
}

static int task_spawn(lua_State *L) { return task_create(L, "task.spawn", 0); }
static int task_defer(lua_State *L) { return task_create(L, "task.defer", 1); }
static int task_delay(lua_State *L) { return task_create(L, "task.delay", 2); }

static float wait_seconds(lua_State *L)
{
    lua_Number s = luaL_optnumber(L, 1, 0.0);
    return s > 0 ? script_to_float(s) : 0.0f;
}

// Whether L is its state's main thread, which cannot yield. An engine's state
// is that thread: with e, L's engine, nothing is pushed to learn it.
static bool on_main_thread(lua_State *L, ScriptEngine *e)
{
    if (e) return L == e->state;
    bool main = lua_pushthread(L);
    lua_pop(L, 1);
    return main;
}

void script_check_yieldable(lua_State *L)
{
    if (!lua_isyieldable(L)) lua_yield(L, 0);   // raises: nothing to yield to
}

static int task_wait(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    if (on_main_thread(L, e)) return luaL_error(L, "task.wait cannot be called on the main thread");
    float s = wait_seconds(L);
    TaskScheduler *ts = sched(L);
    int i = slot_of(L, ts, L);
    script_check_yieldable(L);
    if (i >= 0) ts->slots[i].wait_remaining = ts->slots[i].wait_asked = s;
    else put_wait_time(L, e, s);
    return lua_yield(L, 0);
}

int script_global_wait(lua_State *L)
{
    float s = wait_seconds(L);
    ScriptEngine *e = script_get_engine(L);
    if (on_main_thread(L, e)) return luaL_error(L, "attempt to yield from outside a coroutine");
    script_check_yieldable(L);
    put_wait_time(L, e, s);
    return lua_yield(L, 0);
}

static int task_cancel(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTHREAD);
    lua_State *co = lua_tothread(L, 1);
    TaskScheduler *ts = sched(L);
    int i = slot_of(L, ts, co);
    if (i >= 0) {
        ts->slots[i].cancelled = 1;
        free_slot(L, ts, i);
        await_drop(co);
    }
    return 0;
}

void script_task_stop_account(lua_State *L, uint8_t account, uint32_t generation)
{
    TaskScheduler *ts = sched(L);
    for (int i = 0; ts && account && i < SCRIPT_TASK_MAX; i++) {
        TaskSlot &t = ts->slots[i];
        if (t.thread_ref == SCRIPT_NO_REF || t.account.account != account || t.account.generation != generation)
            continue;
        lua_State *co = t.co;
        t.cancelled = 1;
        free_slot(L, ts, i);
        await_drop(co);
    }
}

void script_task_open(lua_State *L)
{
    script_task_sched_ensure(L);
    static const luaL_Reg fns[] = {
        {"wait", task_wait}, {"spawn", task_spawn}, {"delay", task_delay},
        {"defer", task_defer}, {"cancel", task_cancel}, {nullptr, nullptr},
    };
    luaL_newlib(L, fns);
}

// ---- parked until a download answers ------------------------------------------

int32_t script_await_park(lua_State *L)
{
    auto &awaits = g_tasks.awaits;
    if (lua_pushthread(L)) return luaL_error(L, "cannot wait for an answer on the main thread");
    lua_pop(L, 1);
    script_check_yieldable(L);
    lua_pushthread(L);
    ScriptEngine *e = script_get_engine(L);
    Await *a = nullptr;
    for (Await &s : awaits.slots)
        if (!s.engine) {
            a = &s;
            break;
        }
    if (!e || !a) return luaL_error(L, "too many calls waiting for an answer (max %d)", (int)AWAIT_MAX);
    ScriptEngine *owner = e;
    a->thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);   // the thread pushed above
    a->co = L;
    a->engine = owner;
    awaits.parked++;
    if (++awaits.next_ticket <= 0) awaits.next_ticket = 1;
    a->ticket = awaits.next_ticket;
    return a->ticket;
}

bool script_await_is_parked(lua_State *co)
{
    if (g_tasks.awaits.parked == 0) return false;
    for (const Await &a : g_tasks.awaits.slots)
        if (a.engine && a.co == co) return true;
    return false;
}

static void await_free(Await *a)
{
    *a = Await{};
    g_tasks.awaits.parked--;
}

// A cancelled task's question: its answer resumes nothing, and its reference goes now.
static void await_drop(lua_State *co)
{
    if (g_tasks.awaits.parked == 0) return;
    for (Await &a : g_tasks.awaits.slots) {
        if (!a.engine || a.co != co) continue;
        if (a.engine->state) luaL_unref(a.engine->state, LUA_REGISTRYINDEX, a.thread_ref);
        await_free(&a);
    }
}

void script_await_forget(ScriptEngine *e)
{
    for (Await &a : g_tasks.awaits.slots)
        if (e && a.engine == e) await_free(&a);
}

struct AwaitAnswer {
    Await taken;
    void (*push)(lua_State *, void *);
    void *user;
};

static int await_resume(lua_State *L)
{
    AwaitAnswer *ans = (AwaitAnswer *)lua_touserdata(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ans->taken.thread_ref);   // anchored while it runs
    luaL_unref(L, LUA_REGISTRYINDEX, ans->taken.thread_ref);
    lua_State *co = ans->taken.co;
    if (lua_status(co) != LUA_YIELD) return 0;
    int before = lua_gettop(co);
    if (ans->push) ans->push(co, ans->user);
    int n = lua_gettop(co) - before;
    if (n < 0) n = 0;
    int nres;
    int st = script_resume_guarded(co, L, n, &nres);
    script_after_resume(ans->taken.engine, co, st, "[task] error");
    return 0;
}

bool script_await_finish(int32_t ticket, void (*push)(lua_State *co, void *user), void *user)
{
    if (ticket <= 0) return false;
    for (Await &a : g_tasks.awaits.slots) {
        if (!a.engine || a.ticket != ticket) continue;
        AwaitAnswer ans = {a, push, user};
        await_free(&a);
        script_protected(ans.taken.engine, await_resume, &ans);
        return true;
    }
    return false;
}
