// Part tweens: TweenModule moves a part's position, rotation, size, colour and
// transparency to goals along an easing curve, advanced by the tick. A tween
// lives in one of 128 slots; its handle ("QG_Tween") names the slot and the
// tween's generation, so an old handle never steers a later tween there. A
// tween ends when its part dies, and a finished tween marks its properties as
// changed for the game.
#include "script/api_internal.h"
#include "world/brick_mesh.h"
#include "platform/utf8.h"

#include <cmath>
#include <cstring>

namespace {

// A script's call picks a slot, records the part's present values and the goals, and returns a
// handle; from then on the tick works out each frame from those start values, so rounding does not
// build up. One bit per property runs through the whole design: it says what a tween writes, what
// a newer tween takes away from an older one, and what is reported at the end. Stopping,
// completing and replaying go through a few helpers that keep the active count and the registry
// reference of the Completed event in step with the slot. That event can run script code, so a
// slot must be checked again after firing it.
constexpr float PI = 3.14159265358979f;

// The position in this list is the property's bit: Position 1, Rotation 2, Size 4, Color 8,
// Transparency 16. Reordering it would break the masks written as plain numbers below.
const char *const kProps[5] = {"Position", "Rotation", "Size", "Color", "Transparency"};

} // namespace

// Expects t in 0..1. Each curve passes through 0, 0.5 and 1 at those same points, slow at both
// ends except for the linear one. At t = 0.25 sine gives about 0.146, quad 0.125 and cubic 0.0625;
// at 0.75 quad gives 1 - 0.5 * 0.5 / 2 = 0.875.
float script_ease(int easing, float t)
{
    switch (easing) {
    case EASE_SINE: return (1.0f - std::cos(PI * t)) / 2.0f;
    case EASE_QUAD: return t < 0.5f ? 2 * t * t : 1.0f - (2 - 2 * t) * (2 - 2 * t) / 2.0f;
    case EASE_CUBIC: return t < 0.5f ? 4 * t * t * t : 1.0f - (2 - 2 * t) * (2 - 2 * t) * (2 - 2 * t) / 2.0f;
    default: return t;
    }
}

// Case is ignored, and a null or unknown name means linear rather than an error.
int script_easing_from_name(const char *name)
{
    if (!name) return EASE_LINEAR;
    if (ascii_equal_nocase(name, "Sine") || ascii_equal_nocase(name, "InOutSine")) return EASE_SINE;
    if (ascii_equal_nocase(name, "Quad") || ascii_equal_nocase(name, "InOutQuad")) return EASE_QUAD;
    if (ascii_equal_nocase(name, "Cubic") || ascii_equal_nocase(name, "InOutCubic")) return EASE_CUBIC;
    return EASE_LINEAR;
}

// Returns 0 for a null or unknown name, which Cancel and IsTweening take to mean every property.
uint32_t script_tween_prop_from_name(const char *name)
{
    for (int i = 0; i < 5; i++)
        if (name && ascii_equal_nocase(name, kProps[i])) return 1u << i;
    return 0;
}

// The shortest turn from a to b, in -180..180 degrees.
float script_shortest_turn(float a, float b)
{
    // From 350 to 10 the difference is -340, which becomes +20; from 10 to 350 it is 340, which
    // becomes -20. Whole turns vanish: 0 to 720 gives 0.
    float d = b - a;
    // fmod of an infinity is NaN, which would end up in the part's rotation.
    if (!std::isfinite(d)) return 0.0f;
    d = std::fmod(d, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return d;
}

static void script_tween_release_completed(ScriptEngine *e, TweenSlot &s)
{
    // The field is reset even when there is no Lua state to release into, so a second call finds
    // nothing to do and cannot free a reference twice.
    if (s.completed_ref != SCRIPT_NO_REF && e->state) luaL_unref(e->state, LUA_REGISTRYINDEX, s.completed_ref);
    s.completed_ref = SCRIPT_NO_REF;
}

// Every change of a slot's active flag goes through here, which keeps the count.
static void set_active(ScriptEngine *e, TweenSlot &s, bool on)
{
    // Setting the flag to what it already is must not count again: Play on a paused tween asks for
    // active while the slot still is.
    if (s.active == (on ? 1 : 0)) return;
    s.active = on ? 1 : 0;
    e->api.tweens_active += on ? 1 : -1;
}

// Does not fire Completed. The slot keeps its generation, so the handle still finds it and reads
// "Cancelled" until another tween takes the slot.
static void cancel_slot(ScriptEngine *e, TweenSlot &s)
{
    s.state = TWEEN_CANCELLED;
    set_active(e, s, false);
    s.paused = 0;
    script_tween_release_completed(e, s);
}

void script_tween_stop_props(ScriptEngine *e, int32_t part, uint32_t mask)
{
    if (!e) return;
    for (TweenSlot &s : e->api.tweens) {
        if (!s.active || s.part != part) continue;
        // Only the named properties are taken away. A tween of position and size has mask 5;
        // removing 1 leaves 4, and it goes on resizing. It is cancelled once nothing is left.
        // Paused tweens count as active and lose properties too.
        s.mask &= (uint8_t)~mask;
        if (!s.mask) cancel_slot(e, s);
    }
}

uint32_t script_api_part_tween_bits(ScriptEngine *e, int32_t part)
{
    uint32_t bits = 0;
    if (!e) return 0;
    for (const TweenSlot &s : e->api.tweens)
        if (s.active && s.part == part) bits |= s.mask;
    return bits;
}

// The part's properties at progress t; false when the part is gone (the tween is then cancelled).
static bool script_tween_apply(ScriptEngine *e, TweenSlot &s, float t)
{
    SceneEntity *en = entity_get(e->pool, s.part);
    // The entity index may have been reused by another part, which the generation reveals. The
    // null test comes first, so the generation is read only for an index that entity_get accepted.
    if (!en || s.part_generation != e->api.part_generation[s.part]) {
        cancel_slot(e, s);
        return false;
    }
    for (int k = 0; k < 3; k++) {
        if (s.mask & 1) en->position[k] = s.start_pos[k] + (s.end_pos[k] - s.start_pos[k]) * t;
        // The turn is added to the start and not wrapped, so a tween from 350 to 10 ends at 370,
        // the same orientation.
        if (s.mask & 2) en->rotation[k] = s.start_rot[k] + script_shortest_turn((float)s.start_rot[k], (float)s.end_rot[k]) * t;
        if (s.mask & 4) en->size[k] = s.start_size[k] + (s.end_size[k] - s.start_size[k]) * t;
        if (s.mask & 8) en->colour[k] = s.start_colour[k] + (s.end_colour[k] - s.start_colour[k]) * t;
    }
    if (s.mask & 8) brick_appearance_mark(s.part);
    if (s.mask & 16) {
        float o = s.start_opacity + (s.end_opacity - s.start_opacity) * t;
        en->opacity = o < 0 ? 0 : o > 1 ? 1 : o;
    }
    // Mask 3 is position or rotation; 24 further down is colour or transparency.
    if (s.mask & 3) {
        en->has_matrix = 0;
        instance_push_transform(s.part);
    }
    if (s.mask & 4) instance_sync(s.part);
    if (s.mask & 24) instance_clear_dirty(s.part);
    return true;
}

static void script_tween_complete(ScriptEngine *e, TweenSlot &s)
{
    s.elapsed = s.duration;
    // The slot is fully settled before the event fires, so a handler sees "Completed" and can call
    // Play on the handle at once.
    set_active(e, s, false);
    s.paused = 0;
    s.state = TWEEN_COMPLETED;
    if (s.mask) script_set_part_flags(e, s.part, s.mask);
    if (s.completed_ref == SCRIPT_NO_REF) return;
    // Kept because a handler may replay this tween or start another in the same slot. In either
    // case the reference stored there is in use again and must not be released.
    int32_t generation = s.generation;
    script_event_fire_ref(e, s.completed_ref, 0);
    // Done: only the handle keeps its event now, unless a handler played it again.
    if (s.generation == generation && s.state == TWEEN_COMPLETED) script_tween_release_completed(e, s);
}

void script_api_tweens_tick(ScriptEngine *e, float dt)
{
    for (TweenSlot &s : e->api.tweens) {
        if (!s.active || s.paused) continue;
        // Only a replay gets here with no duration, since a new instant tween completes inside the
        // Tween call. It must not reach the division below.
        if (s.duration <= 0) {
            if (script_tween_apply(e, s, 1)) script_tween_complete(e, s);
            continue;
        }
        // With a duration of 2 and 0.5 elapsed, p is 0.25, and the quad curve puts the part 12.5
        // percent of the way along.
        s.elapsed += dt;
        float p = s.elapsed / s.duration;
        if (p >= 1) {
            // Applied at exactly 1, so a long frame lands on the goal instead of past it. When the
            // part is gone, apply has already cancelled the tween, and it must not complete as
            // well.
            if (script_tween_apply(e, s, 1)) script_tween_complete(e, s);
        } else {
            script_tween_apply(e, s, p <= 0 ? 0 : script_ease(s.easing, p));
        }
    }
}

// ---- handles ----------------------------------------------------------------------------------

// The slot a current handle names, null otherwise.
static TweenSlot *script_tween_handle_slot(lua_State *L, ScriptEngine *e, int idx)
{
    if (!e || !lua_istable(L, idx)) return nullptr;
    // These are ordinary fields that a script can overwrite, so both must be integers and the slot
    // within range before it is used as an index.
    lua_getfield(L, idx, "_slot");
    lua_getfield(L, idx, "_gen");
    int ok_slot = 0, ok_gen = 0;
    lua_Integer slot = lua_tointegerx(L, -2, &ok_slot), gen = lua_tointegerx(L, -1, &ok_gen);
    lua_pop(L, 2);
    if (!ok_slot || !ok_gen || slot < 0 || slot >= SCRIPT_TWEEN_SLOTS) return nullptr;
    TweenSlot *s = &e->api.tweens[slot];
    return s->generation == gen ? s : nullptr;
}


static int script_tween_cancel(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    TweenSlot *s = script_tween_handle_slot(L, e, 1);
    // A tween that has completed stays "Completed"; only an active one, paused or not, can be
    // cancelled.
    if (s && s->active) cancel_slot(e, *s);
    return 0;
}

static int script_tween_pause(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    TweenSlot *s = script_tween_handle_slot(L, e, 1);
    // The slot stays active, so no other tween can take it as free, and elapsed is kept for Play
    // to resume from.
    if (s && s->active) s->paused = 1, s->state = TWEEN_PAUSED;
    return 0;
}

static int script_tween_play(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    TweenSlot *s = script_tween_handle_slot(L, e, 1);
    // Cancelled is final. A paused tween resumes where it stopped; a completed one starts over
    // from the start values recorded at its creation, not from where the part is now.
    if (!s || s->state == TWEEN_CANCELLED) return 0;
    if (s->state == TWEEN_COMPLETED) {
        s->elapsed = 0;
        // Completion released the registry reference, so the event is fetched from the handle and
        // registered again; luaL_ref pops it.
        if (s->completed_ref == SCRIPT_NO_REF) {   // the handle's event completes the replay too
            lua_getfield(L, 1, "Completed");
            s->completed_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    }
    s->state = TWEEN_PLAYING;
    set_active(e, *s, true);
    s->paused = 0;
    return 0;
}

// handle[key]: PlaybackState and the three functions; other keys are the table's own.
static int script_tween_index(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (k && !std::strcmp(k, "PlaybackState")) {
        // Worked out at each read and not stored in the handle. A handle whose slot now holds a
        // newer tween reads "Cancelled", whatever its own end was.
        TweenSlot *s = script_tween_handle_slot(L, script_get_engine(L), 1);
        static const char *const names[4] = {"Playing", "Paused", "Completed", "Cancelled"};
        lua_pushstring(L, s && s->state < 4 ? names[s->state] : "Cancelled");
        return 1;
    }
    if (k && !std::strcmp(k, "Cancel")) lua_pushcfunction(L, script_tween_cancel);
    else if (k && !std::strcmp(k, "Pause")) lua_pushcfunction(L, script_tween_pause);
    else if (k && !std::strcmp(k, "Play")) lua_pushcfunction(L, script_tween_play);
    else {
        // A raw read, since an ordinary one would come back to this function for a missing key.
        lua_pushvalue(L, 2);
        lua_rawget(L, 1);
    }
    return 1;
}

// ---- TweenModule ----------------------------------------------------------------------------------

static bool goal_vector(lua_State *L, int props, const char *name, double out[3], const char *keys)
{
    // Tries the name as given, then with a small first letter: adding 32 turns "Position" into
    // "position". The name must begin with a capital ASCII letter and fit in 16 bytes with its
    // terminator.
    lua_getfield(L, props, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        char lower[16];
        std::strcpy(lower, name);
        lower[0] = (char)(lower[0] + 32);
        lua_getfield(L, props, lower);
    }
    bool ok = lua_istable(L, -1);
    if (ok) {
        for (int i = 0; i < 3; i++) {
            char key[2] = {keys[i], 0};
            double v = 0;
            // A missing component becomes 0, not the part's present value: {y = 5} aims at 0, 5,
            // 0.
            out[i] = script_get_number_field(L, -1, key, &v) ? script_check_finite(L, v, "Tween goal") : 0.0;
        }
    }
    lua_pop(L, 1);
    return ok;
}

static int pick_slot(ScriptEngine *e)
{
    // Prefers a free slot whose state is not 0, meaning one whose tween completed or was
    // cancelled, then takes any free one. Reuse makes the older handle stale.
    for (int i = 0; i < SCRIPT_TWEEN_SLOTS; i++)
        if (!e->api.tweens[i].active && e->api.tweens[i].state != 0) return i;
    for (int i = 0; i < SCRIPT_TWEEN_SLOTS; i++)
        if (!e->api.tweens[i].active) return i;
    // With all 128 slots active, the tween in slot 0 gives way: it stops where it is and its
    // Completed event does not fire.
    cancel_slot(e, e->api.tweens[0]);
    return 0;
}

// The next generation, never 0, wrapping without overflow.
static int32_t next_generation(ScriptEngine *e)
{
    int32_t g = e->next_tween_generation;
    if (g == 0) g = 1;
    // INT32_MAX is followed by INT32_MIN, because adding 1 would overflow a signed integer, and -1
    // is followed by 1 to skip 0.
    e->next_tween_generation = g == INT32_MAX ? INT32_MIN : (g == -1 ? 1 : g + 1);
    return g;
}

// event_idx must be an absolute stack index, since the pushes here shift relative ones.
static void script_push_tween_handle(lua_State *L, int slot, int32_t gen, int event_idx)
{
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, slot);
    lua_setfield(L, -2, "_slot");
    lua_pushinteger(L, gen);
    lua_setfield(L, -2, "_gen");
    lua_pushvalue(L, event_idx);
    lua_setfield(L, -2, "Completed");
    luaL_setmetatable(L, SCRIPT_MT_TWEEN);
}

// TweenModule.Tween([module,] part, props, time, style = "Linear")
static int script_tween_module_tween(lua_State *L)
{
    int b = script_arg_base(L);
    if (script_to_instance(L, b)) return luaL_error(L, "TweenModule:Tween expects a Part, not a Model");
    if (!script_to_part(L, b))
        return luaL_error(L, "TweenModule:Tween expects a Part (got %s). workspace.Name lookups are nil until that child exists.",
                          luaL_typename(L, b));
    luaL_checktype(L, b + 1, LUA_TTABLE);
    double time = luaL_checknumber(L, b + 2);
    const char *style = luaL_optstring(L, b + 3, "Linear");
    ScriptEngine *e = script_get_engine(L);
    if (!e) return luaL_error(L, "TweenModule:Tween expects a Part");
    int32_t part = script_part_of(L, e, b);
    SceneEntity *en = part >= 0 ? entity_get(e->pool, part) : nullptr;
    if (!en) return luaL_error(L, "TweenModule:Tween: invalid Part");
    script_check_finite(L, time, "Tween time");
    int props = b + 1;
    double pos[3], rot[3], size[3], col[3];
    uint8_t mask = 0;
    if (goal_vector(L, props, "Position", pos, "xyz")) mask |= 1;
    if (goal_vector(L, props, "Rotation", rot, "xyz")) mask |= 2;
    if (goal_vector(L, props, "Size", size, "xyz")) mask |= 4;
    if (goal_vector(L, props, "Color", col, "rgb")) mask |= 8;
    float opacity = 1;
    lua_getfield(L, props, "Transparency");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_getfield(L, props, "transparency");
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
        double t = script_check_finite(L, lua_tonumber(L, -1), "Tween goal");
        // Parts store opacity, so the goal is turned round: transparency 0.25 becomes opacity
        // 0.75. Values outside 0..1 are clamped first.
        opacity = t < 0 ? 1.0f : 1.0f - (float)(t > 1 ? 1 : t);
        mask |= 16;
    }
    lua_pop(L, 1);
    // With no usable goal the script gets nil, and the part's running tweens are left alone.
    if (!mask) return script_push_nil(L);
    // Done before choosing a slot, so that no older tween goes on writing the same properties and
    // a slot emptied by this can be reused.
    script_tween_stop_props(e, part, mask);
    int slot = pick_slot(e);
    TweenSlot &s = e->api.tweens[slot];
    // The reference and the active count must be settled before the slot is wiped; afterwards the
    // reference would be lost and the count wrong.
    script_tween_release_completed(e, s);
    set_active(e, s, false);
    s = TweenSlot{};
    // The wipe leaves 0 here, which does not mean none.
    s.completed_ref = SCRIPT_NO_REF;
    s.part = part;
    s.part_generation = e->api.part_generation[part];
    s.mask = mask;
    s.duration = time > 0 ? (float)time : 0.0f;
    s.easing = (uint8_t)script_easing_from_name(style);
    s.generation = next_generation(e);
    // All properties are recorded, and those without a goal end where they start. Only those in
    // the mask are ever written to the part.
    for (int k = 0; k < 3; k++) {
        s.start_pos[k] = en->position[k], s.end_pos[k] = mask & 1 ? pos[k] : en->position[k];
        s.start_rot[k] = en->rotation[k], s.end_rot[k] = mask & 2 ? rot[k] : en->rotation[k];
        s.start_size[k] = en->size[k], s.end_size[k] = mask & 4 ? size[k] : en->size[k];
        s.start_colour[k] = en->colour[k], s.end_colour[k] = mask & 8 ? (double)(float)col[k] : en->colour[k];
    }
    s.start_opacity = en->opacity;
    s.end_opacity = mask & 16 ? opacity : en->opacity;
    script_event_new(L);
    int event_idx = lua_gettop(L);
    // luaL_ref pops what it registers, so a copy is pushed and the event stays at event_idx for
    // the handle.
    lua_pushvalue(L, event_idx);
    s.completed_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    if (s.duration <= 0) {
        s.state = TWEEN_COMPLETED;
        script_tween_apply(e, s, 1);
        // The handle is built before the event fires, while the slot surely still holds this
        // tween's generation.
        script_push_tween_handle(L, slot, s.generation, event_idx);
        script_tween_complete(e, e->api.tweens[slot]);
        return 1;
    }
    set_active(e, s, true);
    s.state = TWEEN_PLAYING;
    script_push_tween_handle(L, slot, s.generation, event_idx);
    return 1;
}

// TweenModule.Cancel([module,] part[, property])
static int script_tween_module_cancel(lua_State *L)
{
    int b = script_arg_base(L);
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, b);
    if (part < 0) return 0;
    uint32_t mask = script_tween_prop_from_name(lua_tostring(L, b + 1));
    // 31 is all five property bits, used when no known property is named.
    script_tween_stop_props(e, part, mask ? mask : 31);
    return 0;
}

// TweenModule.IsTweening([module,] part[, property])
static int script_tween_is_tweening(lua_State *L)
{
    int b = script_arg_base(L);
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, b);
    uint32_t mask = script_tween_prop_from_name(lua_tostring(L, b + 1));
    lua_pushboolean(L, part >= 0 && (script_api_part_tween_bits(e, part) & (mask ? mask : 31)) != 0);
    return 1;
}

void script_api_open_tween(lua_State *L, ScriptEngine *e)
{
    // Marks each slot as having no event, since releasing a zero left there would unref an entry
    // the tween never owned.
    for (TweenSlot &s : e->api.tweens) s.completed_ref = SCRIPT_NO_REF;
    static const luaL_Reg module[] = {{"Tween", script_tween_module_tween},
                                      {"Cancel", script_tween_module_cancel},
                                      {"IsTweening", script_tween_is_tweening},
                                      {nullptr, nullptr}};
    script_module_add(L, "TweenModule", module);
    static const luaL_Reg mt[] = {{"__index", script_tween_index}, {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_TWEEN, mt);
}
