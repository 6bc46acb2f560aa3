// Part objects ("QG_Obj"): every brick and script-made Part as scripts see it.
// Reads give events, properties, methods or parts found by name; writes change
// the entity, the script part record or the body, tell the part's ancestors
// (ChildChanged, DescendantChanged) and mark the changed property for the game.
// A reference names its part by entity index and generation: once the part is
// destroyed or removed, every older reference reads nil and writes nothing.
#include "script/api_internal.h"

#include "world/brick_mesh.h"
#include "world/material.h"
#include "world/world_build.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// One script-visible event name and the PART_EV_ number it stands for; the number indexes the
// events array of a part's event slot.
struct EventName {
    const char *name;
    int id;
};
// Names are matched with exact case, and two names may share a number: Clicked and MouseClick both
// give PART_EV_CLICKED, so handlers on either sit on the same event.
const EventName kPartEvents[] = {
    {"Touched", PART_EV_TOUCHED},
    {"TouchEnded", PART_EV_TOUCH_ENDED},
    {"Clicked", PART_EV_CLICKED},
    {"MouseClick", PART_EV_CLICKED},
    {"PartTouched", PART_EV_PART_TOUCHED},
    {"PartStoppedTouching", PART_EV_PART_STOPPED_TOUCHING},
    {"ConnectorBroke", PART_EV_CONNECTOR_BROKE},
    {"BeingDestroyed", PART_EV_BEING_DESTROYED},
    {"ChildAdded", PART_EV_CHILD_ADDED},
    {"ChildRemoving", PART_EV_CHILD_REMOVING},
    {"ChildChanged", PART_EV_CHILD_CHANGED},
    {"DescendantAdded", PART_EV_DESCENDANT_ADDED},
    {"DescendantChanged", PART_EV_DESCENDANT_CHANGED},
    {"DescendantRemoving", PART_EV_DESCENDANT_REMOVING},
};

// The face slot of a surface property name (either first-letter case), -1 none.
int surface_slot(const char *k)
{
    // The names lack their first letter so that one entry serves both "TopSurface" and
    // "topSurface". The order is that of the entity's surface array and must match firsts below.
    static const char *const names[6] = {"opSurface", "ottomSurface", "rontSurface",
                                         "ackSurface", "eftSurface", "ightSurface"};
    static const char firsts[6] = {'t', 'b', 'f', 'b', 'l', 'r'};
    if (!k[0]) return -1;
    char c = ascii_lower(k[0]);
    // Slots 1 and 3 both begin with b, so the letter alone does not decide: for "BackSurface",
    // slot 1 fails on the rest of the name and slot 3 matches.
    for (int i = 0; i < 6; i++)
        if (c == firsts[i] && !std::strcmp(k + 1, names[i])) return i;
    return -1;
}

// Exact, case-sensitive match against one to four accepted spellings. A spelling left out is null
// and skipped; the first one is required.
bool key_is(const char *k, const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr)
{
    return !std::strcmp(k, a) || (b && !std::strcmp(k, b)) || (c && !std::strcmp(k, c)) || (d && !std::strcmp(k, d));
}

// Takes the -1 that a failed liveness check yields and turns it into null, so callers need one
// test for both a stale reference and a missing entity.
SceneEntity *part_entity(ScriptEngine *e, int32_t part) { return e && part >= 0 ? entity_get(e->pool, part) : nullptr; }

} // namespace

// ---- generations and liveness -----------------------------------------------------------

uint32_t script_api_part_generation(ScriptEngine *e, int32_t part)
{
    // An index outside the table gives 0 instead of reading past the array.
    return e && part >= 0 && part < ENTITY_MAX ? e->api.part_generation[part] : 0;
}

bool script_part_ref_live(ScriptEngine *e, const ScriptPartRef *r)
{
    if (!e || !r || r->part < 0 || r->part >= ENTITY_MAX) return false;
    // Both tests are needed. The generation rejects a reference whose index has been reused: one
    // made at generation 4 fails once script_part_gone has counted to 5, even if a new part sits
    // there. The entity lookup rejects an index with nothing in it.
    return r->generation == e->api.part_generation[r->part] && entity_get(e->pool, r->part) != nullptr;
}

// Raises no error: a value that is no part and a stale reference both give -1, so callers that
// want an error for a wrong type use script_check_part first.
int32_t script_part_of(lua_State *L, ScriptEngine *e, int idx)
{
    ScriptPartRef *r = script_to_part(L, idx);
    return r && script_part_ref_live(e, r) ? r->part : -1;
}

// Ends everything that is addressed by the bare index before another part can take it, otherwise
// the next part there would inherit running tweens and change flags. Counting the generation up
// then makes the equality test fail for the references already handed out.
void script_part_gone(ScriptEngine *e, int32_t part)
{
    if (!e || part < 0 || part >= ENTITY_MAX) return;
    script_tween_stop_props(e, part, 31);
    script_clear_part_flags(e, part, 0xFF);
    e->api.part_generation[part]++;
}

// For a part that goes away other than by Destroy: the same clearing of modules, tweens, flags and
// generation, but without the removal events. Does nothing before a Lua state exists.
void script_api_part_removed(ScriptEngine *e, int32_t part)
{
    if (!e || !e->state) return;
    script_part_destroy_modules(e, part);
    script_part_gone(e, part);
}

// ---- events of parts and their ancestors ----------------------------------------------------

// Fires an instance event of one container with copies of n values from first.
static void fire_instance_event(lua_State *L, ScriptEngine *e, ContainerId c, int ev, int first, int n)
{
    // The container's event slot is made on first use; when none can be had, the event is dropped
    // without an error.
    int slot = script_inst_events_find_or_create(e, c);
    if (slot < 0) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->inst_slots[slot].events[ev]);
    int at = lua_gettop(L);
    // The arguments are copied, not moved, so the caller can fire several events with the same
    // values. first must be an absolute index, because the event pushed above has already shifted
    // relative ones.
    for (int i = 0; i < n; i++) lua_pushvalue(L, first + i);
    script_event_fire(L, at, n);
    // script_event_fire has consumed the copied arguments, so only the event object is left to pop
    // and the stack is as the caller had it.
    lua_pop(L, 1);
}

// The event on start and each ancestor, at most 64 levels, while the id is -1 or above.
static void fire_chain(lua_State *L, ScriptEngine *e, ContainerId start, int ev, int first, int n)
{
    ContainerId c = start;
    // For a part in model A inside model B this fires on A, then B, then the root. The level cap
    // ends the walk even if the parent links form a loop.
    for (int level = 0; level < SCRIPT_ANCESTOR_LEVELS && c >= CONTAINER_ROOT; level++) {
        fire_instance_event(L, e, c, ev, first, n);
        if (c == CONTAINER_ROOT) break;
        // The parent is looked up after the handlers of this level have run, so a handler that
        // moves the group changes where the walk goes next.
        c = instance_group_parent(c);
    }
}

// Expects the n arguments on top of the stack and removes them on both paths, with a slot or
// without; callers must not pop them again.
static void fire_part_event(lua_State *L, ScriptEngine *e, int32_t part, int ev, int n)
{
    int slot = script_part_events_find_or_create(e, part);
    if (slot < 0) {
        lua_pop(L, n);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[ev]);
    // Moves the event below its arguments, the layout script_event_fire takes. With n = 2, "a b
    // event" becomes "event a b"; with n = 0 nothing moves.
    lua_insert(L, -(n + 1));
    int at = lua_gettop(L) - n;
    script_event_fire(L, at, n);
    lua_pop(L, 1);
}

// The reference's own Touched, TouchEnded and Clicked, for a part without a slot.
static void push_private_events(lua_State *L, int ref_idx)
{
    // Made absolute first, because the pushes below would make a relative index point at something
    // else.
    ref_idx = lua_absindex(L, ref_idx);
    // The table is kept in the reference's first user value, so repeated reads through this
    // reference give the same events and earlier connections stay on them. In that case it is
    // already on the stack and is the result.
    if (lua_getiuservalue(L, ref_idx, 1) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 3);
    for (const char *name : {"Touched", "TouchEnded", "Clicked"}) {
        script_event_new(L);
        lua_setfield(L, -2, name);
    }
    // Setting the user value pops what it stores, so a second copy is pushed to remain as the
    // result.
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, ref_idx, 1);
}

// Replaces the event on top of the stack with a table that holds it as both MouseClick and
// Clicked. The table is new on each read but the event inside is the same, so connections survive
// while comparing two detectors gives false.
static void push_click_detector(lua_State *L)
{
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "MouseClick");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "Clicked");
    lua_remove(L, -2);
}

// Pushes the event a key names and returns true; false when the key is no event name.
static bool push_part_event(lua_State *L, ScriptEngine *e, int32_t part, const char *k)
{
    bool detector = !std::strcmp(k, "ClickDetector");
    int id = detector ? PART_EV_CLICKED : -1;
    for (const EventName &n : kPartEvents)
        if (!std::strcmp(k, n.name)) id = n.id;
    // False sends the caller on to properties and named parts; true means exactly one value was
    // pushed, which may be nil.
    if (id < 0) return false;
    // A stale reference arrives here as part -1 and gets no slot, so it takes the fallback below
    // just like a part for which no slot could be made.
    int slot = e && part >= 0 ? script_part_events_find_or_create(e, part) : -1;
    if (slot >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[id]);
    } else if (id == PART_EV_TOUCHED || id == PART_EV_TOUCH_ENDED || id == PART_EV_CLICKED) {
        // Touched, TouchEnded and Clicked still give an event object here, so connecting to them
        // does not fail on nil. Stack index 1 must be the part reference, as it is inside the
        // __index handler.
        push_private_events(L, 1);
        lua_getfield(L, -1, id == PART_EV_TOUCHED ? "Touched" : id == PART_EV_TOUCH_ENDED ? "TouchEnded" : "Clicked");
        lua_remove(L, -2);
    } else {
        lua_pushnil(L);
        return true;
    }
    if (detector) push_click_detector(L);
    return true;
}

// ---- ModuleScript children ----------------------------------------------------------------------

void script_part_destroy_modules(ScriptEngine *e, int32_t part)
{
    // Modules are tied to their part by its index alone, so this has to run before the index can
    // pass to a new part.
    for (int i = 0; i < SCRIPT_MODULE_MAX; i++)
        if (e->modules[i].used && e->modules[i].parent_part == part) script_module_free(e, i);
}

static int clamp_max(lua_State *L, int idx)
{
    // The limits are applied while the value is still a lua_Integer, so a huge number cannot wrap
    // in the cast to int: 600 gives 512, -3 gives 0, and a missing argument gives 512.
    lua_Integer max = luaL_optinteger(L, idx, 512);
    return max < 0 ? 0 : max > 512 ? 512 : (int)max;
}

// part:GetChildren([max = 512]): its ModuleScripts in slot order.
static int script_obj_get_children(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    int max = clamp_max(L, 2);
    lua_newtable(L);
    // A stale part gives an empty table, not nil, so a script can loop over the result without a
    // check.
    if (part < 0) return 1;
    int n = 0;
    for (int i = 0; i < SCRIPT_MODULE_MAX && n < max; i++) {
        if (!e->modules[i].used || e->modules[i].parent_part != part) continue;
        script_push_module(L, i);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// A null name matches whatever the child is called. When several children share a name, the lowest
// slot wins.
static int find_module_child(ScriptEngine *e, int32_t part, const char *name)
{
    for (int i = 0; i < SCRIPT_MODULE_MAX; i++) {
        const ModuleScriptSlot &m = e->modules[i];
        if (m.used && m.parent_part == part && (!name || !std::strcmp(m.name, name))) return i;
    }
    return -1;
}

// Leaves one value in both cases, so callers can return its result directly as their own count.
static int push_module_or_nil(lua_State *L, int slot)
{
    if (slot >= 0) script_push_module(L, slot);
    else lua_pushnil(L);
    return 1;
}

// part:FindFirstChild(name)
static int script_obj_find_first_child(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    // The name is checked even when the part is stale, so a wrong argument raises an error
    // whatever the state of the part.
    const char *name = luaL_checkstring(L, 2);
    return push_module_or_nil(L, part >= 0 ? find_module_child(e, part, name) : -1);
}

// part:FindFirstChildOfClass([name,] class)
static int script_obj_find_first_child_of_class(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    // The argument count decides the meaning of argument 2. With one argument after the part it is
    // the class; with two it is the name, and a nil name there matches children of any name.
    const char *name = lua_gettop(L) >= 3 ? luaL_optstring(L, 2, nullptr) : nullptr;
    const char *cls = luaL_checkstring(L, lua_gettop(L) >= 3 ? 3 : 2);
    // ModuleScripts are the one kind of child a part is searched for, so any other class name
    // gives nil.
    return push_module_or_nil(L, part >= 0 && !std::strcmp(cls, "ModuleScript") ? find_module_child(e, part, name) : -1);
}

// part:DestroyChildren([max = 512])
static int script_obj_destroy_children(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    int max = clamp_max(L, 2), n = 0;
    // max counts the modules freed, not the slots visited: with max = 1 the scan goes on past
    // other parts' modules until it has freed one of this part's.
    for (int i = 0; part >= 0 && i < SCRIPT_MODULE_MAX && n < max; i++)
        if (e->modules[i].used && e->modules[i].parent_part == part) script_module_free(e, i), n++;
    return 0;
}

static int script_obj_wait_for_child(lua_State *L)
{
    return script_wait_for_child(L, script_obj_find_first_child);
}

// ---- methods ----------------------------------------------------------------------------------

static int script_obj_is_type(lua_State *L)
{
    const char *n = luaL_checkstring(L, 2);
    // Answers from the name alone, without a liveness check, so a stale reference still says true
    // for these four names.
    lua_pushboolean(L, key_is(n, "Part", "BasePart", "Brick", "Instance"));
    return 1;
}

// part:Destroy(): client-created parts only; its events first, then the world.
static int script_obj_destroy(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ScriptPartRef *r = script_check_part(L, 1);
    int32_t part = script_part_of(L, e, 1);
    if (part < 0) return 0;
    // A stale reference returned quietly above; a live part that scripts did not make is an error
    // instead.
    if (!instance_is_script_part(part))
        return luaL_error(L, "Destroy: only client-created Parts can be destroyed from LocalScripts");
    ContainerId parent = instance_get_parent(part);
    // Tweens stop before the handlers run. A handler may start new ones on the part, which is why
    // script_part_gone stops them once more at the end.
    script_tween_stop_props(e, part, 31);
    // A handler may destroy the part itself and make another, which can take
    // its index: after the handlers only the same part (index and generation)
    // is destroyed, else the call is done.
    fire_part_event(L, e, part, PART_EV_BEING_DESTROYED, 0);
    if (script_part_of(L, e, 1) != part) return 0;
    if (parent != CONTAINER_NONE) {
        lua_pushvalue(L, 1);
        // The second argument tells handlers why the child leaves: true for a destroyed part,
        // false for one that only changes parent, as write_parent passes it.
        lua_pushboolean(L, 1);
        int first = lua_gettop(L) - 1;
        fire_instance_event(L, e, parent, INST_EV_CHILD_REMOVING, first, 2);
        // The walk starts at the parent itself, so the direct parent gets DescendantRemoving as
        // well as ChildRemoving.
        fire_chain(L, e, parent, INST_EV_DESCENDANT_REMOVING, first, 2);
        lua_pop(L, 2);
        // These handlers can also have destroyed the part, so the check is repeated before
        // anything is freed.
        if (script_part_of(L, e, 1) != part) return 0;
    }
    // Uses the plain find, since there is no point in making a slot only to free it. The slot is
    // freed after the last event, while the index still belongs to this part.
    int slot = script_part_events_find(e, part);
    if (slot >= 0) script_part_events_free(e, slot);
    script_part_destroy_modules(e, part);
    instance_part_destroy(part);
    script_part_gone(e, part);
    // The new generation already makes the other references stale; this one is also cut from its
    // index directly.
    r->part = -1;
    return 0;
}

static int script_obj_clone(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    // A stale part and a clone that could not be made both end as -1 and reach the script as nil.
    int32_t copy = part >= 0 ? instance_clone_part(part) : -1;
    if (copy >= 0) script_push_obj(L, copy);
    else lua_pushnil(L);
    return 1;
}

static int script_obj_break_connectors(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int32_t part = script_part_of(L, e, 1);
    if (part < 0) return 0;
    // Handlers get two arguments, both nil. fire_part_event takes them off the stack again.
    lua_pushnil(L);
    lua_pushnil(L);
    fire_part_event(L, e, part, PART_EV_CONNECTOR_BROKE, 2);
    return 0;
}

// ---- reading ------------------------------------------------------------------------------------

static const luaL_Reg kMethods[] = {
    {"IsType", script_obj_is_type},
    {"Destroy", script_obj_destroy},
    {"Clone", script_obj_clone},
    {"GetChildren", script_obj_get_children},
    {"FindFirstChild", script_obj_find_first_child},
    {"FindFirstChildOfClass", script_obj_find_first_child_of_class},
    {"FindFirstChildWithClass", script_obj_find_first_child_of_class},
    {"DestroyChildren", script_obj_destroy_children},
    {"WaitForChild", script_obj_wait_for_child},
    {"BreakConnectors", script_obj_break_connectors},
    {nullptr, nullptr},
};

static const char *shape_text(int32_t part)
{
    // A mesh hides the basic shape: a part with a mesh id reads "Mesh" whatever shape is stored
    // for it.
    if (instance_get_mesh_id(part) != 0) return "Mesh";
    int shape = 0;
    InstanceStore *s = world_ctx()->store;
    if (s) {
        bool found = false;
        for (const ScriptPart &p : s->parts)
            if (p.used && p.entity == part) shape = p.shape, found = true;
        // Only a part without a script part record is looked up as a brick. With neither, or
        // without a store, the shape stays 0 and reads "Box".
        if (!found)
            if (const Brick *b = brick_get(brick_index_of_entity(part))) shape = b->shape;
    }
    static const char *const names[4] = {"Box", "Sphere", "Cylinder", "Wedge"};
    // The order matches the numbers that a Shape write stores; a value outside 0 to 3 reads "Box"
    // instead of indexing past the table.
    return shape >= 0 && shape < 4 ? names[shape] : "Box";
}

static const char *part_name(int32_t part)
{
    // Script parts and bricks keep their names in different places. A brick without a name reads
    // "Part", so the result for a brick is never null.
    if (instance_is_script_part(part)) return instance_part_name(part);
    const char *n = instance_brick_name(part);
    return n ? n : "Part";
}

static bool part_collides(int32_t part)
{
    InstanceStore *s = world_ctx()->store;
    if (!s) return true;
    // The script part record decides first, then the brick; a part with neither counts as
    // colliding.
    for (const ScriptPart &p : s->parts)
        if (p.used && p.entity == part) return p.collide != 0;
    if (const Brick *b = brick_get(brick_index_of_entity(part))) return b->physical != 0;
    return true;
}

// Pushes a property or method; false when the key is neither.
static bool push_property(lua_State *L, int32_t part, SceneEntity *en, const char *k)
{
    // Methods are compared before properties and, through the caller, before named parts, so a
    // part called "Clone" cannot be reached as part.Clone.
    for (const luaL_Reg *m = kMethods; m->name; m++)
        if (!std::strcmp(k, m->name)) {
            lua_pushcfunction(L, m->func);
            return true;
        }
    float x, y, z;
    // Each key lists its accepted spellings, so "Position" and "position" work but "POSITION"
    // falls through to the name search.
    if (key_is(k, "Color", "color")) script_push_color(L, en->colour[0], en->colour[1], en->colour[2]);
    else if (key_is(k, "Position", "position")) script_push_vector3(L, en->position[0], en->position[1], en->position[2]);
    else if (key_is(k, "Rotation", "rotation")) script_push_vector3(L, en->rotation[0], en->rotation[1], en->rotation[2]);
    else if (key_is(k, "Size", "size")) script_push_vector3(L, en->size[0], en->size[1], en->size[2]);
    else if (key_is(k, "Transparency", "transparency")) lua_pushnumber(L, 1.0 - en->opacity);
    else if (key_is(k, "Glow", "glow")) lua_pushnumber(L, en->glow);
    else if (key_is(k, "Material", "material")) lua_pushstring(L, material_name(en->material));
    else if (key_is(k, "Velocity", "velocity", "LinearVelocity", "linearVelocity")) {
        // Zeroed first, so a component that the velocity call leaves unset reads 0 and not an
        // undefined value.
        x = y = z = 0;
        instance_get_velocity(part, &x, &y, &z);
        script_push_vector3(L, x, y, z);
    } else if (key_is(k, "AngularVelocity", "angularVelocity")) {
        x = y = z = 0;
        instance_get_angular_velocity(part, &x, &y, &z);
        script_push_vector3(L, x, y, z);
    } else if (int s = surface_slot(k); s >= 0) {
        // The inverse of surface_value: 1 is Stud, 2 is Inlet, and anything else reads Smooth.
        int v = en->surface[s];
        lua_pushstring(L, v == 1 ? "Stud" : v == 2 ? "Inlet" : "Smooth");
    } else if (key_is(k, "Name", "name")) lua_pushstring(L, part_name(part));
    else if (key_is(k, "CanCollide", "canCollide", "cancollide")) lua_pushboolean(L, part_collides(part));
    else if (key_is(k, "Shape", "shape")) lua_pushstring(L, shape_text(part));
    else if (key_is(k, "MeshId", "meshId", "mesh_id")) lua_pushinteger(L, instance_get_mesh_id(part));
    else if (key_is(k, "TextureId", "textureId", "texture_id")) lua_pushinteger(L, instance_get_texture1(part));
    else if (key_is(k, "NormalId", "normalId", "normal_id")) lua_pushinteger(L, instance_get_texture2(part));
    else if (key_is(k, "SpecularId", "specularId", "specular_id")) lua_pushinteger(L, instance_get_texture3(part));
    else if (key_is(k, "Collider", "collider")) lua_pushstring(L, instance_get_collision_mode(part));
    else if (key_is(k, "Parent", "parent")) {
        // A part without a container reads nil. Any other negative id is given as the root, so the
        // script sees the workspace.
        ContainerId p = instance_get_parent(part);
        if (p == CONTAINER_NONE) lua_pushnil(L);
        else script_push_inst(L, p < 0 ? CONTAINER_ROOT : p);
    } else if (key_is(k, "Anchored", "anchored")) lua_pushboolean(L, 1);
    else if (!std::strcmp(k, "ClassName")) lua_pushliteral(L, "Part");
    else if (key_is(k, "Client", "client")) lua_pushboolean(L, instance_is_script_part(part) != 0);
    else return false;
    return true;
}

// A name around the part: its parent's child, its parent's descendant, a workspace descendant.
static void push_named(lua_State *L, ScriptEngine *e, int32_t part, const char *name)
{
    ContainerId parent = instance_get_parent(part);
    // Nearest first: a sibling wins over something deeper in the same container, and that over a
    // match elsewhere in the workspace.
    InstanceRef tries[3] = {instance_find_child(parent, name), instance_find_descendant(parent, name),
                            instance_find_descendant(CONTAINER_ROOT, name)};
    for (const InstanceRef &r : tries) {
        // Kind 0 is no match. The part itself is also skipped, so reading part.Door on a part
        // named Door goes on to the next, wider search instead of returning the same part.
        if (r.kind == 0 || (r.kind == 1 && r.entity == part)) continue;
        script_push_ref(L, e, r);
        return;
    }
    lua_pushnil(L);
}

// part[key]
static int script_obj_index(lua_State *L)
{
    ScriptPartRef *r = script_check_part(L, 1);
    ScriptEngine *e = script_get_engine(L);
    // The type is tested first because lua_tostring would also accept a number and convert it in
    // place. A key that is no string returns no value, which the script reads as nil.
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (!k) return 0;
    int32_t part = script_part_ref_live(e, r) ? r->part : -1;
    // Comes before the entity check on purpose: a stale reference still gets its private Touched,
    // TouchEnded and Clicked.
    if (push_part_event(L, e, part, k)) return 1;
    SceneEntity *en = part_entity(e, part);
    if (!en) return 0;
    if (push_property(L, part, en, k)) return 1;
    // Reached only when no event, method or property has this name, so a part named "Size" cannot
    // be found as part.Size.
    push_named(L, e, part, k);
    return 1;
}

// ---- writing --------------------------------------------------------------------------------------

// Replaces the components of a vector or colour that the table gives as numbers.
static void read_components(lua_State *L, int idx, const char *keys, double out[3], const char *what)
{
    luaL_checktype(L, idx, LUA_TTABLE);
    for (int i = 0; i < 3; i++) {
        char key[2] = {keys[i], 0};
        double v;
        // A component that the table lacks keeps the value already in out: with a position of 1,
        // 2, 3, writing {y = 9} gives 1, 9, 3.
        if (script_get_number_field(L, idx, key, &v)) out[i] = script_check_finite(L, v, what);
    }
}

// Never raises an error: whatever is not recognised becomes 0, smooth. Numbers must be exactly 1
// or 2, so 1.5 gives 0, and the string "1" is compared as a name and gives 0 too.
static uint8_t surface_value(lua_State *L, int idx)
{
    if (lua_type(L, idx) == LUA_TNUMBER) {
        lua_Number n = lua_tonumber(L, idx);
        return n == 1 ? 1 : n == 2 ? 2 : 0;
    }
    if (lua_type(L, idx) == LUA_TSTRING) {
        const char *s = lua_tostring(L, idx);
        if (ascii_equal_nocase(s, "Stud") || ascii_equal_nocase(s, "Studs")) return 1;
        if (ascii_equal_nocase(s, "Inlet")) return 2;
    }
    return 0;
}

// Indexed by the result of client_only_property, whose numbers are also the cases of
// write_client_only. The three must stay in the same order, or the error names and writes the
// wrong property.
static const char *const kServerReadOnly[] = {"Name", "CanCollide", "Shape", "MeshId", "TextureId", "NormalId",
                                              "SpecularId", "Collider", "Parent"};

// Which of the client-only properties a key names, -1 none.
static int client_only_property(const char *k)
{
    if (key_is(k, "Name", "name")) return 0;
    if (key_is(k, "CanCollide", "canCollide", "cancollide")) return 1;
    if (key_is(k, "Shape", "shape")) return 2;
    if (key_is(k, "MeshId", "meshId", "mesh_id")) return 3;
    if (key_is(k, "TextureId", "textureId", "texture_id")) return 4;
    if (key_is(k, "NormalId", "normalId", "normal_id")) return 5;
    if (key_is(k, "SpecularId", "specularId", "specular_id")) return 6;
    if (key_is(k, "Collider", "collider")) return 7;
    if (key_is(k, "Parent", "parent")) return 8;
    return -1;
}

// Parent write: ChildRemoving on the old parent, then ChildAdded and DescendantAdded on the new chain.
static ContainerId write_parent(lua_State *L, ScriptEngine *e, int32_t part)
{
    // Expects the part at stack index 1 and the new parent at 3, the layout script_obj_newindex
    // fixes. A nil parent leaves CONTAINER_NONE, which takes the part out of its container.
    ContainerId to = CONTAINER_NONE;
    if (!lua_isnil(L, 3)) {
        ScriptInstanceRef *inst = script_to_instance(L, 3);
        // luaL_error does not return, so inst is valid on the next line.
        if (!inst) luaL_error(L, "Parent must be a Model, Workspace, or nil");
        to = inst->instance >= 0 ? inst->instance : CONTAINER_ROOT;
    }
    ContainerId from = instance_get_parent(part);
    if (from != CONTAINER_NONE) {
        lua_pushvalue(L, 1);
        lua_pushboolean(L, 0);
        // Fired before the move, so a handler that reads Parent still sees the old container.
        fire_instance_event(L, e, from, INST_EV_CHILD_REMOVING, lua_gettop(L) - 1, 2);
        lua_pop(L, 2);
    }
    instance_part_set_parent(part, to);
    if (to != CONTAINER_NONE) {
        // Fired after the move, so handlers see the part in its new place. Index 1 is the part
        // itself, passed as the only argument.
        fire_instance_event(L, e, to, INST_EV_CHILD_ADDED, 1, 1);
        fire_chain(L, e, to, INST_EV_DESCENDANT_ADDED, 1, 1);
    }
    return to;
}

static void write_client_only(lua_State *L, ScriptEngine *e, int32_t part, int which)
{
    switch (which) {
    case 0: {
        char name[64];
        // Copied into a fixed buffer: a longer name is cut to 63 bytes and the zero at the end.
        std::snprintf(name, sizeof name, "%s", luaL_checkstring(L, 3));
        instance_part_set_name(part, name);
        break;
    }
    // Lua truth applies: only false and nil turn collision off, and the number 0 turns it on.
    case 1: instance_part_set_collide(part, lua_toboolean(L, 3) ? 1 : 0); break;
    case 2: {
        const char *s = luaL_checkstring(L, 3);
        // Case does not matter and "Brick" is another word for Box. The numbers are the ones
        // shape_text reads back.
        int shape = ascii_equal_nocase(s, "Box") || ascii_equal_nocase(s, "Brick") ? 0
                    : ascii_equal_nocase(s, "Sphere")                                   ? 1
                    : ascii_equal_nocase(s, "Cylinder")                                 ? 2
                    : ascii_equal_nocase(s, "Wedge")                                    ? 3
                                                                                               : -1;
        if (shape < 0) luaL_error(L, "Shape must be Box, Sphere, Cylinder, or Wedge");
        instance_part_set_shape(part, shape);
        break;
    }
    case 3: instance_set_mesh_id(part, script_to_int32(luaL_checknumber(L, 3))); break;
    case 4: instance_set_texture1(part, script_to_int32(luaL_checknumber(L, 3))); break;
    case 5: instance_set_texture2(part, script_to_int32(luaL_checknumber(L, 3))); break;
    case 6: instance_set_texture3(part, script_to_int32(luaL_checknumber(L, 3))); break;
    case 7: instance_set_collision_mode(part, luaL_checkstring(L, 3)); break;
    case 8: write_parent(L, e, part); break;
    }
}

// Writes a property that any part takes; returns its change bit (0 for the
// others) and sets *handled when the key was one of them.
static uint32_t write_any_part(lua_State *L, int32_t part, SceneEntity *en, const char *k, bool *handled)
{
    *handled = true;
    // The components go straight into the entity, so a table with only g changes green and leaves
    // red and blue.
    if (key_is(k, "Color", "color")) {
        read_components(L, 3, "rgb", en->colour, "Color");
        brick_appearance_mark(part);
        return SCRIPT_PART_COLOURED;
    }
    if (key_is(k, "Position", "position")) {
        read_components(L, 3, "xyz", en->position, "Position");
        // The matrix flag is dropped, since a matrix set before this write no longer agrees with
        // the new position; the Rotation write does the same.
        en->has_matrix = 0;
        return SCRIPT_PART_MOVED;
    }
    if (key_is(k, "Rotation", "rotation")) {
        read_components(L, 3, "xyz", en->rotation, "Rotation");
        en->has_matrix = 0;
        return SCRIPT_PART_TURNED;
    }
    if (key_is(k, "Size", "size")) {
        read_components(L, 3, "xyz", en->size, "Size");
        // Only the entity changes here; the caller sees this bit and runs instance_sync to carry
        // the size further.
        return SCRIPT_PART_SIZED;
    }
    if (key_is(k, "Transparency", "transparency")) {
        double t = luaL_checknumber(L, 3);
        // NaN has to be caught by itself: it fails both range comparisons below and would end up
        // in the opacity.
        if (std::isnan(t)) luaL_error(L, "Transparency must be a number");
        // Stored as opacity, the reverse of what scripts write: 0.25 is kept as 0.75, -2 as 1 and
        // 3 as 0.
        en->opacity = t < 0 ? 1.0f : 1.0f - (float)(t > 1 ? 1 : t);
        return SCRIPT_PART_FADED;
    }
    if (key_is(k, "Glow", "glow")) {
        double g = script_check_finite(L, luaL_checknumber(L, 3), "Glow");
        en->glow = (float)std::clamp(g, 0.0, (double)WORLD_GLOW_MAX);   // as the server's glow is held
        // Handled but without a change bit, so the caller stops no tween and sets no flag for it;
        // Material, the velocities and the surfaces do the same.
        return 0;
    }
    if (key_is(k, "Material", "material")) {
        const char *name = luaL_checkstring(L, 3);
        MaterialId m = material_from_name(name);
        // Plastic is also what an unknown name comes back as, so that result is accepted only when
        // the script really wrote "Plastic", in any case.
        if (m == MATERIAL_PLASTIC && !ascii_equal_nocase(name, "Plastic"))
            luaL_error(L, "Material must be Plastic, Grass, Dirt, Rock, Sand, Wood, Metal, Concrete, Planks, Bricks, "
                          "LeafyGrass, Plywood, or Tiles");
        en->material = m;
        return 0;
    }
    bool linear = key_is(k, "Velocity", "velocity", "LinearVelocity", "linearVelocity");
    if (linear || key_is(k, "AngularVelocity", "angularVelocity")) {
        // Starts from zero, not from the current velocity, so unlike Position a missing component
        // becomes 0: {x = 5} gives 5, 0, 0.
        double v[3] = {0, 0, 0};
        read_components(L, 3, "xyz", v, linear ? "Velocity" : "AngularVelocity");
        if (linear) instance_set_velocity(part, (float)v[0], (float)v[1], (float)v[2]);
        else instance_set_angular_velocity(part, (float)v[0], (float)v[1], (float)v[2]);
        return 0;
    }
    if (int s = surface_slot(k); s >= 0) {
        en->surface[s] = surface_value(L, 3);
        if (en->batched) entity_clear_batch_flags(en);
        return 0;
    }
    *handled = false;
    return 0;
}

// part[key] = value
static int script_obj_newindex(lua_State *L)
{
    ScriptPartRef *r = script_check_part(L, 1);
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    int32_t part = script_part_ref_live(e, r) ? r->part : -1;
    SceneEntity *en = part_entity(e, part);
    // A write through a stale reference ends here without an error and without events.
    if (!en) return 0;
    // Fixes the stack at part, key, value. The writers read the value at index 3, and the change
    // events below pass all three from index 1.
    lua_settop(L, 3);
    if (k && key_is(k, "Client", "client")) return luaL_error(L, "Property 'Client' is read-only");
    // A key that is no string names no property: only the change events below.
    bool handled = false;
    // A string key that neither this nor client_only_property knows changes nothing on the part,
    // but still goes on to the change events.
    uint32_t bit = k ? write_any_part(L, part, en, k, &handled) : 0;
    if (k && !handled) {
        int which = client_only_property(k);
        if (which >= 0) {
            // Checked before the write, so a refused property leaves the part as it was and fires
            // nothing.
            if (!instance_is_script_part(part))
                return luaL_error(L, "Property '%s' is read-only on server Parts", kServerReadOnly[which]);
            write_client_only(L, e, part, which);
        }
    }
    if (bit) {
        // A script's write wins over a running tween of the same property, which would otherwise
        // overwrite it. Only this bit is stopped: writing Position leaves a Color tween running.
        script_tween_stop_props(e, part, bit);
        script_set_part_flags(e, part, bit);
    }
    // The writes above changed only the entity. Position and Rotation need the transform passed
    // on, a new size needs the fuller sync, and colour and transparency need neither.
    if (bit & (SCRIPT_PART_MOVED | SCRIPT_PART_TURNED)) instance_push_transform(part);
    if (bit & SCRIPT_PART_SIZED) instance_sync(part);
    // Read after the write, so a change of Parent is reported to the new container. A part without
    // one fires nothing.
    ContainerId parent = instance_get_parent(part);
    if (parent != CONTAINER_NONE) {
        // Handlers get the part, the key as the script spelled it and the value as written, not as
        // stored: Transparency = 3 is reported as 3 although the part holds it as 1.
        fire_instance_event(L, e, parent, INST_EV_CHILD_CHANGED, 1, 3);
        fire_chain(L, e, parent, INST_EV_DESCENDANT_CHANGED, 1, 3);
    }
    return 0;
}

void script_api_open_parts(lua_State *L, ScriptEngine *e)
{
    // The part objects share these two functions through one metatable; each call finds its part
    // from the reference at index 1 and the engine from the Lua state.
    static const luaL_Reg mt[] = {{"__index", script_obj_index}, {"__newindex", script_obj_newindex}, {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_OBJ, mt);
}
