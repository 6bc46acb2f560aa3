// Script tick and game events: the per-frame tick (tweens, input events,
// RunModule.Frame, tasks, touch ends, character events, part overlaps,
// explosion hits, LocalScripts), the entry points through which the game
// reports touches, clicks, server messages and purchases, the part and
// instance event slots, and the part change flags. Every step that calls Lua
// runs protected with a balanced stack.
#include "script/engine.h"

#include "avatar/character.h"
#include "platform/input.h"
#include "world/entity.h"
#include "world/instance.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns game state into Lua events by comparing what each tick sees with what the engine
// remembered before. Slot tables tie parts and instances to registry refs of their events, and the
// same slots hold the touch flags and overlap lists. Touch reports raise those flags between
// ticks, and the tick's touch step lowers them and fires the ends, so a lasting touch has to be
// reported again before every tick. Each entry point packs its arguments in a small struct on the
// C stack and hands it to a protected function, which reads it back as its first Lua argument.
// Explosions move from a collecting array to a batch under test, which can stretch over several
// ticks.
void script_local_scripts_step(ScriptEngine *e, float dt);
void script_local_run_postponed(ScriptEngine *e);

// ---- event slots ---------------------------------------------------------------

static void fill_events(lua_State *L, int32_t *refs, int count)
{
    // All entries are cleared before the first event is made, so if creating one raises a Lua
    // error, the later entries hold SCRIPT_NO_REF instead of refs left by the slot's former user.
    for (int i = 0; i < count; i++) refs[i] = SCRIPT_NO_REF;
    for (int i = 0; i < count; i++) refs[i] = script_event_ref_new(L);
}

static void release_refs(lua_State *L, int32_t *refs, int count)
{
    for (int i = 0; i < count; i++) {
        int ref = refs[i];
        // The entry is cleared before the ref goes back, because the registry may hand the same
        // number to something else afterwards. With no Lua state the entries are only cleared.
        refs[i] = SCRIPT_NO_REF;
        if (ref != SCRIPT_NO_REF && L) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
}

int script_part_events_find(ScriptEngine *e, int32_t part)
{
    // A negative part must be refused here: free slots carry part -1, so a search for -1 would
    // return a free slot as if it were in use.
    if (!e || part < 0) return -1;
    for (int i = 0; i < SCRIPT_PART_SLOTS; i++)
        if (e->part_slots[i].part == part) return i;
    return -1;
}

// Takes the first free slot and returns its index, or -1 when all are taken. It does not look for
// an existing slot of the same part; script_part_events_find_or_create does that first, which
// keeps one slot per part.
int script_part_events_create(ScriptEngine *e, int32_t part)
{
    if (!e || !e->state || part < 0) return -1;
    for (int i = 0; i < SCRIPT_PART_SLOTS; i++) {
        PartEventSlot *s = &e->part_slots[i];
        if (s->part != -1) continue;
        fill_events(e->state, s->events, PART_EV_COUNT);
        // The slot is claimed only after its events exist, so an error while making them leaves it
        // free and part_slots_used unchanged.
        s->part = part;
        e->part_slots_used++;
        s->touching_count = 0;
        s->touched = s->renewed = 0;
        return i;
    }
    return -1;
}

int script_part_events_find_or_create(ScriptEngine *e, int32_t part)
{
    int i = script_part_events_find(e, part);
    return i >= 0 ? i : script_part_events_create(e, part);
}

void script_part_events_free(ScriptEngine *e, int slot)
{
    // A slot of -1 is accepted and ignored, which lets script_part_removed pass on the result of a
    // failed search unchecked.
    if (!e || slot < 0 || slot >= SCRIPT_PART_SLOTS || e->part_slots[slot].part == -1) return;
    PartEventSlot *s = &e->part_slots[slot];
    release_refs(e->state, s->events, PART_EV_COUNT);
    s->part = -1;
    // The counter has to follow every claim and release: at zero the tick skips the overlap step
    // and the part half of the touch ends.
    e->part_slots_used--;
    s->touching_count = 0;
    s->touched = s->renewed = 0;
}

// Free slots are told by the used flag and not by a reserved id, so the instance number itself is
// not range checked.
int script_inst_events_find(ScriptEngine *e, int32_t instance)
{
    if (!e) return -1;
    for (int i = 0; i < SCRIPT_INST_SLOTS; i++)
        if (e->inst_slots[i].used && e->inst_slots[i].instance == instance) return i;
    return -1;
}

int script_inst_events_create(ScriptEngine *e, int32_t instance)
{
    if (!e || !e->state) return -1;
    for (int i = 0; i < SCRIPT_INST_SLOTS; i++) {
        InstanceEventSlot *s = &e->inst_slots[i];
        if (s->used) continue;
        fill_events(e->state, s->events, INST_EV_COUNT);
        s->instance = instance;
        s->used = 1;
        s->touched = s->renewed = 0;
        return i;
    }
    return -1;
}

int script_inst_events_find_or_create(ScriptEngine *e, int32_t instance)
{
    int i = script_inst_events_find(e, instance);
    return i >= 0 ? i : script_inst_events_create(e, instance);
}

// ---- part change flags ---------------------------------------------------------

void script_set_part_flags(ScriptEngine *e, int32_t part, uint32_t bits)
{
    // Stores one entry per part and merges new bits into it; only the low eight bits are kept.
    // When the part has no entry and the table is full, the bits are dropped.
    if (!e || part < 0) return;
    PartChangeFlag *free_entry = nullptr;
    for (PartChangeFlag &f : e->change_flags) {
        if (f.part == part) {
            f.bits |= (uint8_t)bits;
            return;
        }
        // The first free entry is only remembered, because the part's own entry may come later in
        // the table. Taking the free one at once could give a part two entries.
        if (f.part == -1 && !free_entry) free_entry = &f;
    }
    if (free_entry) {
        free_entry->part = part;
        free_entry->bits = (uint8_t)bits;
    }
}

uint32_t script_get_part_flags(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0) return 0;
    // Bits of running tweens are added at query time and are not stored in the table, so
    // script_clear_part_flags does not remove them.
    uint32_t bits = script_api_part_tween_bits(e, part);
    for (const PartChangeFlag &f : e->change_flags)
        if (f.part == part) bits |= f.bits;
    return bits;
}

void script_clear_part_flags(ScriptEngine *e, int32_t part, uint32_t bits)
{
    if (!e || part < 0) return;
    for (PartChangeFlag &f : e->change_flags) {
        if (f.part != part) continue;
        f.bits &= (uint8_t)~bits;
        // An entry without bits is given back. With bits 0x05, clearing 0x01 leaves 0x04 and keeps
        // the entry; clearing 0x04 next leaves 0 and sets part to -1.
        if (!f.bits) f.part = -1;
    }
}

void script_part_removed(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0) return;
    script_part_events_free(e, script_part_events_find(e, part));
    // The mask 0xFF covers all the bits an entry can hold, so the entry becomes free and a later
    // part with the same number does not inherit changes.
    script_clear_part_flags(e, part, 0xFF);
    script_api_part_removed(e, part);
}

// ---- the tick ------------------------------------------------------------------

struct TickCall {
    ScriptEngine *e;
    float dt;
};

// Returns a literal or writes into buf, which needs four bytes: "F12" and its terminator. A result
// in buf lasts until the next call with that buffer. Codes without a name give nullptr, and the
// input object then simply has no Key field.
static const char *key_name(int code, char *buf)
{
    switch (code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Return";
    case 16: return "LeftShift";
    case 17: return "LeftControl";
    case 18: return "LeftAlt";
    case 27: return "Escape";
    case 32: return "Space";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    }
    // Digits and capital letters have key codes equal to their ASCII characters, so the code
    // itself is the name.
    if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) {
        buf[0] = (char)code;
        buf[1] = 0;
        return buf;
    }
    if (code >= 112 && code <= 123) {
        // Code 112 gives 112 - 111 = 1, so "F1"; code 123 gives "F12".
        std::snprintf(buf, 4, "F%d", code - 111);
        return buf;
    }
    return nullptr;
}

// Leaves one new table on the stack as the event's argument. A null key or a negative button
// leaves that field out, so a handler can tell keys, buttons and movement apart by which field is
// present.
static void push_input_object(lua_State *L, const char *key, int button, const float cursor[2], float dx, float dy)
{
    lua_createtable(L, 0, 5);
    if (key) {
        lua_pushstring(L, key);
        lua_setfield(L, -2, "Key");
    }
    if (button >= 0) {
        lua_pushinteger(L, button);
        lua_setfield(L, -2, "Button");
    }
    script_push_vector3(L, cursor[0], cursor[1], 0.0);
    lua_setfield(L, -2, "Position");
    script_push_vector3(L, dx, dy, 0.0);
    lua_setfield(L, -2, "Delta");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "Touch");
}

// Derives began and ended events by comparing the held keys and buttons with the snapshots of the
// previous tick. A key pressed and released between two ticks leaves no difference in the held
// state and fires nothing.
static int tick_input(lua_State *L)
{
    TickCall *a = (TickCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    if (e->event_refs[MOD_EV_INPUT_BEGAN] == SCRIPT_NO_REF) return 0;
    const InputState *in = input_get_state();
    uint8_t keys[256], buttons[SCRIPT_MOUSE_BUTTONS];
    // While a text field or a modal has the keyboard, scripts see no keys held.
    if (e->input_blocked) std::memset(keys, 0, sizeof keys);
    else input_keys_held(keys);
    for (int b = 0; b < SCRIPT_MOUSE_BUTTONS; b++) buttons[b] = script_mouse_button_held(b) ? 1 : 0;
    const float cursor[2] = {in->cursor[0], in->cursor[1]};
    // The first pass only records the state, so keys and buttons that are already down do not
    // count as fresh presses.
    if (!e->input_snapshot_valid) {
        std::memcpy(e->key_snapshot, keys, sizeof keys);
        std::memcpy(e->mouse_snapshot, buttons, sizeof buttons);
        std::memcpy(e->cursor_snapshot, cursor, sizeof cursor);
        e->input_snapshot_valid = 1;
        return 0;
    }
    char buf[4];
    bool keys_changed = std::memcmp(keys, e->key_snapshot, sizeof keys) != 0;
    for (int k = 0; keys_changed && k < 256; k++) {
        if (keys[k] == e->key_snapshot[k]) continue;
        // The snapshot is updated before the handlers run, so a change is not reported again at
        // the next tick if the step is cut short here.
        e->key_snapshot[k] = keys[k];
        push_input_object(L, key_name(k, buf), -1, cursor, 0, 0);
        script_event_fire_ref(e, e->event_refs[keys[k] ? MOD_EV_INPUT_BEGAN : MOD_EV_INPUT_ENDED], 1);
    }
    for (int b = 0; b < SCRIPT_MOUSE_BUTTONS; b++) {
        if (buttons[b] == e->mouse_snapshot[b]) continue;
        e->mouse_snapshot[b] = buttons[b];
        push_input_object(L, nullptr, b, cursor, 0, 0);
        script_event_fire_ref(e, e->event_refs[buttons[b] ? MOD_EV_INPUT_BEGAN : MOD_EV_INPUT_ENDED], 1);
    }
    // Either sign of movement is enough: the mouse can report a delta while the cursor stays in
    // place, and the cursor can be moved without a delta.
    if (in->mouse_delta[0] != 0.0f || in->mouse_delta[1] != 0.0f || cursor[0] != e->cursor_snapshot[0] ||
        cursor[1] != e->cursor_snapshot[1]) {
        push_input_object(L, nullptr, -1, cursor, in->mouse_delta[0], in->mouse_delta[1]);
        script_event_fire_ref(e, e->event_refs[MOD_EV_INPUT_CHANGED], 1);
    }
    if (in->space_pressed && !e->input_blocked) {
        lua_pushliteral(L, "Jump");
        script_event_fire_ref(e, e->event_refs[MOD_EV_BUILTIN_BUTTON], 1);
    }
    std::memcpy(e->cursor_snapshot, cursor, sizeof cursor);
    return 0;
}

static int tick_frame(lua_State *L)
{
    TickCall *a = (TickCall *)lua_touserdata(L, 1);
    lua_pushnumber(L, a->dt);
    script_event_fire_tick_ref(a->e, a->e->event_refs[MOD_EV_FRAME], 1);
    return 0;
}

static int tick_tasks(lua_State *L)
{
    TickCall *a = (TickCall *)lua_touserdata(L, 1);
    script_task_step(L, a->dt);
    return 0;
}

// A touch ends when a whole interval between two passes brought no new report. A report before
// pass 1 sets touched and renewed; pass 1 clears renewed; with no report before pass 2, touched is
// still 1 and renewed 0, so TouchEnded fires.
static int tick_touch_ends(lua_State *L)
{
    ScriptEngine *e = ((TickCall *)lua_touserdata(L, 1))->e;
    if (e->part_slots_used > 0)
        for (PartEventSlot &s : e->part_slots) {
            if (s.part == -1) continue;
            if (s.touched && !s.renewed) {
                // Cleared before the event fires, so the end is reported once and the next report
                // counts as a new touch.
                s.touched = 0;
                script_raw_global(L, "player");
                script_event_fire_ref(e, s.events[PART_EV_TOUCH_ENDED], 1);
            }
            s.renewed = 0;
        }
    for (InstanceEventSlot &s : e->inst_slots) {
        if (!s.used) continue;
        if (s.touched && !s.renewed) {
            s.touched = 0;
            script_raw_global(L, "player");
            script_event_fire_ref(e, s.events[INST_EV_TOUCH_ENDED], 1);
        }
        s.renewed = 0;
    }
    return 0;
}

static int tick_character(lua_State *L)
{
    ScriptEngine *e = ((TickCall *)lua_touserdata(L, 1))->e;
    if (!e->character) return 0;
    uint8_t dead = e->character->dead || e->character->health < 1;
    // The first sight of a character only records whether it is dead. Events come from later
    // changes: alive to dead fires the removing event, dead to alive the added event.
    if (!e->character_known) {
        e->character_known = 1;
        e->character_was_dead = dead;
        return 0;
    }
    if (dead == e->character_was_dead) return 0;
    e->character_was_dead = dead;
    script_raw_global(L, "Character");
    script_event_fire_ref(e, dead ? e->character_removing_ref : e->character_added_ref, 1);
    return 0;
}

// Gives the centre and half size of a part along the world axes; rotation plays no role. It
// returns false when there is no pool or the entity is gone, so callers can use it to skip stale
// list entries.
static bool part_bounds(ScriptEngine *e, int32_t part, double c[3], double h[3])
{
    SceneEntity *ent = e->pool ? entity_get(e->pool, part) : nullptr;
    if (!ent) return false;
    for (int k = 0; k < 3; k++) {
        c[k] = ent->position[k];
        h[k] = ent->size[k] * 0.5;
    }
    return true;
}

// Counts the live listeners of an event without firing it and leaves the stack as it was.
static bool has_listener(lua_State *L, int32_t ref)
{
    if (ref == SCRIPT_NO_REF) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    bool on = script_event_count_live(L, -1) > 0;
    lua_pop(L, 1);
    return on;
}

static int tick_overlaps(lua_State *L)
{
    ScriptEngine *e = ((TickCall *)lua_touserdata(L, 1))->e;
    // Every slot is tested against every listed part, so the step first makes sure that at least
    // one slot has a listener for either overlap event.
    bool wanted = false;
    for (PartEventSlot &s : e->part_slots)
        if (s.part != -1 && (has_listener(L, s.events[PART_EV_PART_TOUCHED]) ||
                             has_listener(L, s.events[PART_EV_PART_STOPPED_TOUCHING]))) {
            wanted = true;
            break;
        }
    if (!wanted || !e->pool) return 0;
    static int32_t list[SCRIPT_LIST_PARTS_MAX];
    int count = instance_list_parts_checked(list, SCRIPT_LIST_PARTS_MAX);
    for (int si = 0; si < SCRIPT_PART_SLOTS; si++) {
        PartEventSlot *s = &e->part_slots[si];
        double c[3], h[3];
        if (s->part == -1 || !part_bounds(e, s->part, c, h)) continue;
        int32_t part = s->part, now[SCRIPT_TOUCHING_MAX];
        int taken = 0;
        // At most SCRIPT_TOUCHING_MAX overlaps are kept per part. Further ones are ignored in list
        // order and fire no touched event.
        for (int i = 0; i < count && taken < SCRIPT_TOUCHING_MAX; i++) {
            double oc[3], oh[3];
            if (list[i] == part || !part_bounds(e, list[i], oc, oh)) continue;
            bool overlap = true;
            // Boxes overlap when on each axis the centres are no further apart than the two half
            // sizes together, and faces that just meet count. Sizes 4 and 2 with centres 3 apart
            // give 3 <= 2 + 1, an overlap; at 3.1 they are apart.
            for (int k = 0; k < 3 && overlap; k++) overlap = std::fabs(c[k] - oc[k]) <= h[k] + oh[k];
            if (overlap) now[taken++] = list[i];
        }
        int32_t before[SCRIPT_TOUCHING_MAX];
        int nbefore = s->touching_count;
        // The old list is copied out and the new one stored before any handler runs. Handlers can
        // change or free the slot, so the loops below compare the local lists.
        std::memcpy(before, s->touching, sizeof before);
        std::memcpy(s->touching, now, sizeof(int32_t) * (size_t)taken);
        s->touching_count = taken;
        int32_t touched_ref = s->events[PART_EV_PART_TOUCHED], stopped_ref = s->events[PART_EV_PART_STOPPED_TOUCHING];
        for (int i = 0; i < taken; i++) {
            bool known = false;
            // Only differences fire. With before {4, 7} and now {7, 9}, part 9 fires the touched
            // event, part 4 the stopped event, and 7 nothing.
            for (int j = 0; j < nbefore && !known; j++) known = before[j] == now[i];
            if (known) continue;
            script_push_obj(L, now[i]);
            script_event_fire_ref(e, touched_ref, 1);
        }
        for (int j = 0; j < nbefore; j++) {
            bool still = false;
            for (int i = 0; i < taken && !still; i++) still = before[j] == now[i];
            if (still) continue;
            script_push_obj(L, before[j]);
            script_event_fire_ref(e, stopped_ref, 1);
        }
        if (s->part != part) continue;   // a handler destroyed it meanwhile
    }
    return 0;
}

// An explosion is tested once: after that only the explosion object keeps its
// Hit event, and the event goes with the object. What still waits on it would
// wait for ever: those tasks and scripts end.
static void release_hit(lua_State *L, PendingExplosion *p)
{
    int ref = p->hit_ref;
    p->hit_ref = SCRIPT_NO_REF;
    if (ref == SCRIPT_NO_REF || ref < 0) return;
    // The event is pushed before its ref is released, so it stays reachable on the stack while its
    // waiters are dropped. Since hit_ref was cleared first, a second call for the same explosion
    // does nothing.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    script_event_drop_waiters(L, -1);
    lua_pop(L, 1);
}

// The explosions made since the last test; a test the tick's budget cuts
// short goes on at the next tick from the part where it stopped, before any
// newer explosion.
static int tick_explosions(lua_State *L)
{
    ScriptEngine *e = ((TickCall *)lua_touserdata(L, 1))->e;
    // New explosions are taken over only when the former batch is finished. Copying them to hits
    // empties the collecting array, so explosions made by Hit handlers gather there for a later
    // batch.
    if (e->hits_count == 0) {
        int pending = e->explosion_count;
        e->explosion_count = 0;
        if (pending <= 0) return 0;
        if (pending > SCRIPT_EXPLOSIONS) pending = SCRIPT_EXPLOSIONS;
        std::memcpy(e->hits, e->explosions, sizeof e->hits);
        e->hits_count = pending;
        e->hits_next = e->hits_part = 0;
    }
    // Without a pool no part can be hit, but the events must still be released so that tasks
    // waiting on them end.
    if (!e->pool) {
        for (; e->hits_next < e->hits_count; e->hits_next++) release_hit(L, &e->hits[e->hits_next]);
        e->hits_count = 0;
        return 0;
    }
    static int32_t list[SCRIPT_LIST_PARTS_MAX];
    int count = instance_list_parts_checked(list, SCRIPT_LIST_PARTS_MAX);
    // The loop's advance step releases the event and resets hits_part, and it also runs after the
    // continue for an explosion without a ref. The early return below skips it, which is what
    // keeps the position for the next tick.
    for (; e->hits_next < e->hits_count; release_hit(L, &e->hits[e->hits_next]), e->hits_next++, e->hits_part = 0) {
        PendingExplosion boom = e->hits[e->hits_next];
        if (boom.hit_ref == SCRIPT_NO_REF || boom.hit_ref < 0) continue;
        for (; e->hits_part < count; e->hits_part++) {
            double c[3], h[3];
            int32_t part = list[e->hits_part];
            if (!part_bounds(e, part, c, h)) continue;
            double dx = c[0] - boom.x, dy = c[1] - boom.y, dz = c[2] - boom.z;
            double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The distance runs to the part's centre, whatever its size, and the edge counts: with
            // radius 5, an offset of (3, 4, 0) gives d = 5 and is a hit. Handlers get this
            // distance as second argument.
            if (d > boom.radius) continue;
            // Tested before the event fires and before hits_part moves on, so the part at which
            // the budget ran out is tested again at the next tick instead of being lost.
            if (script_budget_spent()) return 0;
            script_push_obj(L, part);
            lua_pushnumber(L, d);
            script_event_fire_ref(e, boom.hit_ref, 2);
        }
    }
    e->hits_count = 0;
    return 0;
}

static int tick_postponed(lua_State *L)
{
    script_task_run_postponed(L);
    return 0;
}

// Runs one tick in a fixed order between opening and closing the script budget. With dt at zero or
// below, tweens, Frame and the tick clock stand still, while input, tasks, touch ends and the
// later steps still run.
void script_engine_tick(ScriptEngine *e, float dt)
{
    if (!e || !e->state) return;
    TickCall a = {e, dt};
    e->tick_serial++;
    if (dt > 0.0f) e->tick_time += dt;
    script_budget_open();
    // Steps with nothing to look at (no task, no character, no part slot, no
    // explosion) are not entered: a protected call costs more than they do.
    // What the last tick left for want of time runs first, in its order.
    if (script_task_any(e)) script_protected(e, tick_postponed, &a);
    script_local_run_postponed(e);
    if (dt > 0.0f) script_api_tick(e, dt);
    script_protected(e, tick_input, &a);
    if (dt > 0.0f) script_protected(e, tick_frame, &a);
    // Asked again rather than reusing the answer from above, because input and Frame handlers may
    // have started tasks since then.
    if (script_task_any(e)) script_protected(e, tick_tasks, &a);
    script_protected(e, tick_touch_ends, &a);
    if (e->character) script_protected(e, tick_character, &a);
    if (e->part_slots_used > 0) script_protected(e, tick_overlaps, &a);
    if (e->hits_count != 0 || e->explosion_count != 0) script_protected(e, tick_explosions, &a);
    script_local_scripts_step(e, dt);
    script_budget_close();
    script_memory_after_tick(e);
}

// ---- what the game reports -----------------------------------------------------

struct PartCall {
    ScriptEngine *e;
    int32_t part;
    bool answer;
};

// The function a LocalScript's environment holds under name (no metamethods), pushed; false when none.
static bool push_env_function(lua_State *L, const LocalScriptSlot *s, const char *name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->env_ref);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushstring(L, name);
    // A raw read sees only what the script defined in its own environment; names reachable through
    // an __index metamethod are not found. The environment is then removed from below the value,
    // so the net effect is one value or none.
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// The function on top runs as a task with the player, charged to the script
// whose environment defines it.
static void spawn_with_player(lua_State *L, ScriptEngine *e, const LocalScriptSlot &s)
{
    // Accounts count from 1: the script in slot 0 is charged to account 1. The pointer subtraction
    // requires s to be an element of e->local_scripts, not a copy.
    uint8_t account = (uint8_t)(&s - e->local_scripts + 1);
    script_raw_global(L, "player");
    if (script_task_spawn_handler(L, 1, 0, {account, e->account_generation[account]})) lua_pop(L, 1);
}

// One report reaches the part's own slot, the slots of its ancestors and the LocalScripts attached
// to the part. Each marks the touch as renewed every time but fires only when it was not touched
// yet, so two touched parts of one group fire the group's Touched once.
static int touched_protected(lua_State *L)
{
    PartCall *a = (PartCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    int slot = script_part_events_find(e, a->part);
    if (slot >= 0) {
        PartEventSlot *s = &e->part_slots[slot];
        s->renewed = 1;
        if (!s->touched) {
            s->touched = 1;
            script_raw_global(L, "player");
            script_event_fire_ref(e, s->events[PART_EV_TOUCHED], 1);
        }
    }
    ContainerId c = instance_get_parent(a->part);
    // The level limit bounds the walk even if the parent links formed a loop.
    for (int level = 0; c >= 0 && level < SCRIPT_ANCESTOR_LEVELS; level++) {
        int is = script_inst_events_find(e, c);
        if (is >= 0) {
            InstanceEventSlot *s = &e->inst_slots[is];
            s->renewed = 1;
            if (!s->touched) {
                s->touched = 1;
                script_raw_global(L, "player");
                script_event_fire_ref(e, s->events[INST_EV_TOUCHED], 1);
            }
        }
        c = instance_group_parent(c);
    }
    for (LocalScriptSlot &s : e->local_scripts) {
        if (!s.co || s.part != a->part) continue;
        s.touch_renewed = 1;
        if (s.touch_fired) continue;
        // Set before the function is looked up, so a script without a Touched function is not
        // searched again on each report while the flag stays set.
        s.touch_fired = 1;
        if (push_env_function(L, &s, "Touched")) spawn_with_player(L, e, s);
    }
    return 0;
}

void script_fire_touched(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0) return;
    PartCall a = {e, part, false};
    script_protected(e, touched_protected, &a);
}

static int clicked_protected(lua_State *L)
{
    PartCall *a = (PartCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    int slot = script_part_events_find(e, a->part);
    if (slot >= 0) {
        script_raw_global(L, "player");
        script_event_fire_ref(e, e->part_slots[slot].events[PART_EV_CLICKED], 1);
    }
    // The event and the LocalScript functions are independent: a part with both a listener and a
    // Clicked function runs both.
    for (LocalScriptSlot &s : e->local_scripts)
        if (s.co && s.part == a->part && push_env_function(L, &s, "Clicked")) spawn_with_player(L, e, s);
    return 0;
}

void script_fire_clicked(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0) return;
    PartCall a = {e, part, false};
    script_protected(e, clicked_protected, &a);
}

// A part is clickable when its Clicked event has a live listener or a LocalScript on it defines
// Clicked. An event slot alone is not enough, since it may have no listener.
static int clickable_protected(lua_State *L)
{
    PartCall *a = (PartCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    int slot = script_part_events_find(e, a->part);
    if (slot >= 0 && has_listener(L, e->part_slots[slot].events[PART_EV_CLICKED])) {
        a->answer = true;
        return 0;
    }
    for (LocalScriptSlot &s : e->local_scripts)
        if (s.co && s.part == a->part && push_env_function(L, &s, "Clicked")) {
            // The function pushed by the search needs no pop: returning 0 from a C function
            // discards what it left on its stack.
            a->answer = true;
            return 0;
        }
    return 0;
}

bool script_part_is_clickable(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0) return false;
    PartCall a = {e, part, false};
    script_protected(e, clickable_protected, &a);
    return a.answer;
}

// Borrows the caller's name and bytes, which must stay valid until the protected call returns.
struct MessageCall {
    ScriptEngine *e;
    const char *name;
    const uint8_t *data;
    uint32_t len;
};

static float read_f32(const uint8_t *p)
{
    float f;
    // Copied bytewise because the payload need not be aligned for a float.
    std::memcpy(&f, p, 4);
    return f;
}

static int message_protected(lua_State *L)
{
    MessageCall *a = (MessageCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    lua_pushstring(L, a->name);
    // The two bytes are the header script_encode_message writes, and a tagged value needs at least
    // one byte after them. Anything else is read as a plain row of floats, and the length test
    // comes first so short data is not read.
    if (a->len > 2 && a->data[0] == 0xA7 && a->data[1] == 0x01) {
        int pos = 2;
        script_decode_value(L, a->data, (int)a->len, &pos);
    } else {
        lua_createtable(L, 0, 13);
        static const char *const ray[] = {"dir_x", "dir_y", "dir_z", "origin_x", "origin_y", "origin_z"};
        static const char *const alias[] = {"x", "y", "z"};
        static const char *const hit[] = {"hit_x", "hit_y", "hit_z"};
        // More than 23 bytes means six whole floats are present; more than 35 means nine. A
        // 30-byte payload therefore gets the ray fields but no hit fields, and an empty one only
        // data_len.
        if (a->len > 23) {
            for (int i = 0; i < 6; i++) {
                lua_pushnumber(L, read_f32(a->data + 4 * i));
                lua_setfield(L, -2, ray[i]);
            }
            // x, y and z repeat the first three floats, so they equal dir_x, dir_y and dir_z.
            for (int i = 0; i < 3; i++) {
                lua_pushnumber(L, read_f32(a->data + 4 * i));
                lua_setfield(L, -2, alias[i]);
            }
        }
        if (a->len > 35)
            for (int i = 0; i < 3; i++) {
                lua_pushnumber(L, read_f32(a->data + 24 + 4 * i));
                lua_setfield(L, -2, hit[i]);
            }
        lua_pushinteger(L, a->len);
        lua_setfield(L, -2, "data_len");
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->event_refs[MOD_EV_MESSAGE_FROM_SERVER]);
    // Moves the event below its two arguments, giving event, name, value. It relies on exactly one
    // value having been pushed by either branch above.
    lua_insert(L, -3);
    if (script_event_fire_status(L, -3, 2) < 0 && script_say_once(e, nullptr, "MessageFromServer handler error"))
        script_report_error("LocalScript error", "MessageFromServer handler error");
    return 0;
}

void script_fire_message_from_server(ScriptEngine *e, const char *name, const uint8_t *data, uint32_t len)
{
    if (!e || !e->state || !name || !*name || e->event_refs[MOD_EV_MESSAGE_FROM_SERVER] == SCRIPT_NO_REF) return;
    // A null pointer counts as an empty message whatever length was given, so the protected part
    // does not read through it.
    if (!data) len = 0;
    MessageCall a = {e, name, data, len};
    script_protected(e, message_protected, &a);
}

struct PurchaseCall {
    ScriptEngine *e;
    int32_t id;
    bool purchased;
};

// Handlers receive the player, the id and whether the purchase went through, in that order.
static int purchase_protected(lua_State *L)
{
    PurchaseCall *a = (PurchaseCall *)lua_touserdata(L, 1);
    script_raw_global(L, "player");
    lua_pushinteger(L, a->id);
    lua_pushboolean(L, a->purchased);
    script_event_fire_ref(a->e, a->e->event_refs[MOD_EV_PURCHASE_FINISHED], 3);
    return 0;
}

void script_fire_purchase_finished(ScriptEngine *e, int32_t id, bool purchased)
{
    if (!e) return;
    PurchaseCall a = {e, id, purchased};
    script_protected(e, purchase_protected, &a);
}

// Reports every part whose box, widened by 0.5 sideways and 1.7 up and down, contains the
// position. It has to run between ticks for as long as the contact lasts, or tick_touch_ends fires
// the end.
void script_touch_test(ScriptEngine *e, int32_t character_entity, const double position[3])
{
    if (!e || !e->pool) return;
    static int32_t list[SCRIPT_LIST_PARTS_MAX];
    int count = instance_list_parts_checked(list, SCRIPT_LIST_PARTS_MAX);
    for (int i = 0; i < count; i++) {
        if (list[i] == character_entity) continue;
        SceneEntity *ent = entity_get(e->pool, list[i]);
        if (!ent) continue;
        // The comparison is strict, unlike the one in tick_overlaps: a part 4 wide reaches 2 + 0.5
        // = 2.5 on x, so a distance of 2.4 touches and 2.5 does not. Each hit is its own protected
        // call, and handlers may remove parts, so every entity is looked up afresh.
        if (std::fabs(ent->position[0] - position[0]) < ent->size[0] * 0.5 + 0.5 &&
            std::fabs(ent->position[1] - position[1]) < ent->size[1] * 0.5 + 1.7 &&
            std::fabs(ent->position[2] - position[2]) < ent->size[2] * 0.5 + 0.5)
            script_fire_touched(e, list[i]);
    }
}
