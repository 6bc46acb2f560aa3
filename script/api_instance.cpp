// Instances ("QG_Inst": the workspace, SharedStorage, its template models and
// folders, replicated groups), storage parts ("QG_StoragePart": read-only
// templates that scripts copy) and ModuleScript objects ("QG_Module"), with
// Instance.new. A module object names its slot and the slot's generation, so a
// reference to a freed slot reads nil even after the slot is reused.
#include "script/api_internal.h"

#include "world/shared_storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives scripts their view of containers, storage templates and ModuleScripts by turning handle
// reads, writes and method calls into lookups by id, index or slot. The container id decides the
// kind: 0 and up are groups, CONTAINER_STORAGE is the storage root, -100 and below are templates,
// and other negatives count as the workspace. ModuleScripts live in a table of their own, so child
// searches combine find_module with the instance queries. A module handle is valid only while its
// generation equals the slot's, and script_module_free raises that number.
// script_api_open_instances ties the index handlers to the metatables of the three handle types.
const struct {
    const char *name;
    int id;
} kInstEvents[] = {
    {"Touched", INST_EV_TOUCHED},
    {"TouchEnded", INST_EV_TOUCH_ENDED},
    {"BeingDestroyed", INST_EV_BEING_DESTROYED},
    {"ChildAdded", INST_EV_CHILD_ADDED},
    {"ChildRemoving", INST_EV_CHILD_REMOVING},
    {"ChildChanged", INST_EV_CHILD_CHANGED},
    {"DescendantAdded", INST_EV_DESCENDANT_ADDED},
    {"DescendantChanged", INST_EV_DESCENDANT_CHANGED},
    {"DescendantRemoving", INST_EV_DESCENDANT_REMOVING},
};

// Sizes the child arrays kept on the stack and serves as the default limit, so children beyond the
// first 512 are not seen by these calls.
enum { CHILDREN_MAX = 512 };

// Template ids count down from -100: -100 is model 0 and -103 is model 3. Ids above that range
// give null, which callers use as the test for not being a template.
const SharedStorageModel *template_of(ContainerId id)
{
    return id <= -100 ? shared_storage_get_model(-id - 100) : nullptr;
}

// The reverse of template_of: parent model 2 gives -102, and a negative parent means the model
// sits directly in storage.
ContainerId template_parent(const SharedStorageModel *m)
{
    return m->parent < 0 ? CONTAINER_STORAGE : (ContainerId)(-100 - m->parent);
}

// The result of script_check_udata is used at once, so this relies on it raising for a value of
// another type.
ContainerId inst_of(lua_State *L, int idx)
{
    return ((ScriptInstanceRef *)script_check_udata(L, idx, SCRIPT_MT_INST))->instance;
}

// Name of one child for a name filter; null when it has none.
const char *child_name(const InstanceRef &r)
{
    // Kind 1 is a part or brick in the world, kind 2 a group or template model, kind 3 a storage
    // part; each keeps its name in a different place.
    if (r.kind == 1) {
        if (instance_is_script_part(r.entity)) return instance_part_name(r.entity);
        return instance_brick_name(r.entity);
    }
    if (r.kind == 2) {
        // Kind 2 covers both sorts of container, so the template test runs first and only other
        // ids are looked up as groups.
        if (const SharedStorageModel *m = template_of(r.index)) return m->name[0] ? m->name : nullptr;
        return instance_group_name(r.index);
    }
    if (r.kind == 3)
        if (const SharedStoragePart *p = shared_storage_get_part(r.index)) return p->name[0] ? p->name : nullptr;
    return nullptr;
}

// Returns the lowest matching slot, or -1. A null name matches any module in the container, which
// the search by class relies on. Modules parented to a part are passed over, and a null engine
// finds nothing.
int find_module(ScriptEngine *e, ContainerId inst, const char *name)
{
    for (int i = 0; e && i < SCRIPT_MODULE_MAX; i++) {
        const ModuleScriptSlot &m = e->modules[i];
        if (m.used && m.parent_part < 0 && m.parent_instance == inst && (!name || !std::strcmp(m.name, name))) return i;
    }
    return -1;
}

} // namespace

// ---- ModuleScript slots ------------------------------------------------------------------

uint32_t script_api_module_generation(ScriptEngine *e, int32_t slot)
{
    return e && slot >= 0 && slot < SCRIPT_API_MODULES ? e->api.module_generation[slot] : 0;
}

int32_t script_module_of(lua_State *L, ScriptEngine *e, int idx)
{
    // A handle made at generation 4 stops matching once the slot is freed and moves to 5, even if
    // another module has taken the slot by then. The slot range is tested before it is used as an
    // index.
    ScriptModuleRef *r = script_to_module(L, idx);
    if (!e || !r || r->slot < 0 || r->slot >= SCRIPT_MODULE_MAX || !e->modules[r->slot].used) return -1;
    return r->generation == e->api.module_generation[r->slot] ? r->slot : -1;
}

void script_module_free(ScriptEngine *e, int slot)
{
    // Accepts -1, so callers may pass the result of script_module_of unchecked. The used test
    // keeps a second free from raising the generation again.
    if (!e || slot < 0 || slot >= SCRIPT_MODULE_MAX || !e->modules[slot].used) return;
    script_module_slot_free(e, slot);
    // This step is what cuts off old handles; without it, a handle to the freed module would reach
    // the next one in the slot.
    e->api.module_generation[slot]++;
}

// ---- instances ----------------------------------------------------------------------------

static int script_inst_find_first_child(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ContainerId c = inst_of(L, 1);
    const char *name = luaL_checkstring(L, 2);
    // Modules are searched first, so a ModuleScript wins over another child of the same name.
    int slot = find_module(e, c, name);
    if (slot >= 0) {
        script_push_module(L, slot);
        return 1;
    }
    script_push_ref(L, e, instance_find_child(c, name));
    return 1;
}

// Takes in only the kinds the instance queries return. ModuleScripts are not among them, so the
// caller looks for those separately.
static bool child_is_class(const InstanceRef &r, const char *cls)
{
    if (!std::strcmp(cls, "Instance")) return r.kind >= 1 && r.kind <= 3;
    if (!std::strcmp(cls, "Part") || !std::strcmp(cls, "BasePart")) return r.kind == 1 || r.kind == 3;
    if (!std::strcmp(cls, "Model")) return r.kind == 2;
    return false;
}

// instance:FindFirstChildOfClass([name,] class)
static int script_inst_find_first_child_of_class(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ContainerId c = inst_of(L, 1);
    // The argument count decides the form: ("Part") reads the class from 2, while ("Door", "Part")
    // reads the name from 2 and the class from 3. Passing nil as the name filters by class alone.
    bool filtered = lua_gettop(L) >= 3;
    const char *name = filtered ? luaL_optstring(L, 2, nullptr) : nullptr;
    const char *cls = luaL_checkstring(L, filtered ? 3 : 2);
    InstanceRef kids[CHILDREN_MAX];
    int32_t n = instance_get_children(c, kids, CHILDREN_MAX);
    for (int32_t i = 0; i < n; i++) {
        if (name) {
            // A child without a name never matches a name filter, so the missing name is tested
            // before the comparison.
            const char *cn = child_name(kids[i]);
            if (!cn || std::strcmp(cn, name)) continue;
        }
        if (child_is_class(kids[i], cls)) {
            script_push_ref(L, e, kids[i]);
            return 1;
        }
    }
    // Modules come last, so for "Instance" any other matching child is returned before a
    // ModuleScript.
    int slot = !std::strcmp(cls, "ModuleScript") || !std::strcmp(cls, "Instance") ? find_module(e, c, name) : -1;
    if (slot >= 0) script_push_module(L, slot);
    else lua_pushnil(L);
    return 1;
}

// instance:GetChildren([max = 512]): children, then ModuleScripts while room is left.
static int script_inst_get_children(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ContainerId c = inst_of(L, 1);
    lua_Integer max = luaL_optinteger(L, 2, CHILDREN_MAX);
    // Limited while still a lua_Integer, so a huge value cannot wrap in the cast: -1 becomes 0, 20
    // stays and 1000 becomes 512.
    int cap = max < 0 ? 0 : max > CHILDREN_MAX ? CHILDREN_MAX : (int)max;
    InstanceRef kids[CHILDREN_MAX];
    int32_t n = instance_get_children(c, kids, CHILDREN_MAX);
    lua_newtable(L);
    int out = 0;
    for (int32_t i = 0; i < n && out < cap; i++) {
        script_push_ref(L, e, kids[i]);
        // The pre-increment makes the list start at 1 without gaps. Both loops share out, so with
        // a limit of 20 and 15 children at most 5 modules follow.
        lua_rawseti(L, -2, ++out);
    }
    for (int i = 0; e && i < SCRIPT_MODULE_MAX && out < cap; i++) {
        const ModuleScriptSlot &m = e->modules[i];
        if (!m.used || m.parent_part >= 0 || m.parent_instance != c) continue;
        script_push_module(L, i);
        lua_rawseti(L, -2, ++out);
    }
    return 1;
}

static const char *inst_class(ContainerId c)
{
    // Storage and template ids are negative too, so both must be ruled out before the general test
    // for the workspace.
    if (c == CONTAINER_STORAGE) return "SharedStorage";
    if (const SharedStorageModel *m = template_of(c)) return m->is_folder ? "Folder" : "Model";
    if (c < 0) return "Workspace";
    return "Model";
}

static int script_inst_is_type(lua_State *L)
{
    ContainerId c = inst_of(L, 1);
    const char *n = luaL_checkstring(L, 2);
    lua_pushboolean(L, !std::strcmp(n, "Instance") || !std::strcmp(n, inst_class(c)));
    return 1;
}

// Gives nil for containers of every kind. Storage parts and ModuleScripts have Clone methods of
// their own.
static int script_inst_clone(lua_State *L)
{
    lua_pushnil(L);
    return 1;
}

static int script_inst_destroy(lua_State *L)
{
    ContainerId c = inst_of(L, 1);
    // Every path raises; the tests only pick the message that fits the container, again with the
    // special negative ids ahead of the rest.
    if (c == CONTAINER_STORAGE) return luaL_error(L, "Destroy: SharedStorage cannot be destroyed");
    if (c <= -100) return luaL_error(L, "Destroy: SharedStorage templates cannot be destroyed");
    if (c >= 0) return luaL_error(L, "Destroy: only client-created Parts can be destroyed from LocalScripts");
    return luaL_error(L, "Destroy: Workspace cannot be destroyed");
}

// instance:DestroyChildren([max = 512]): client parts first, then ModuleScripts.
// The children are the ones the call found, ModuleScripts too: their handlers
// may destroy a sibling and make a part or a ModuleScript that takes its
// index, or move a sibling away, so each is destroyed only while it is still
// that child (its generation) and still a child here.
static int script_inst_destroy_children(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ContainerId c = inst_of(L, 1);
    lua_Integer max = luaL_optinteger(L, 2, CHILDREN_MAX);
    if (max <= 0 || !e) return 0;
    InstanceRef kids[CHILDREN_MAX];
    // Noted for all children before the first handler runs. Taken later, they could already belong
    // to a part that had moved into a freed index.
    uint32_t generations[CHILDREN_MAX];
    int32_t n = instance_get_children(c, kids, CHILDREN_MAX);
    for (int32_t i = 0; i < n; i++)
        generations[i] = kids[i].kind == 1 ? script_api_part_generation(e, kids[i].entity) : 0;
    uint32_t module_generations[SCRIPT_MODULE_MAX];
    bool module_found[SCRIPT_MODULE_MAX];
    for (int i = 0; i < SCRIPT_MODULE_MAX; i++) {
        const ModuleScriptSlot &m = e->modules[i];
        module_found[i] = m.used && m.parent_part < 0 && m.parent_instance == c;
        // Other slots get 0 as filler, which is not read because module_found is tested first.
        module_generations[i] = module_found[i] ? script_api_module_generation(e, i) : 0;
    }
    lua_Integer done = 0;
    // Only children actually destroyed count towards max; bricks, groups and templates are skipped
    // without using it up.
    for (int32_t i = 0; i < n && done < max; i++) {
        int32_t part = kids[i].kind == 1 ? kids[i].entity : -1;
        if (part < 0 || !instance_is_script_part(part)) continue;
        uint32_t generation = generations[i];
        // An equal generation proves it is the same part, and the parent test leaves alone a part
        // that a handler has moved elsewhere.
        if (script_api_part_generation(e, part) != generation || instance_get_parent(part) != c) continue;
        // A part has an event slot only if one was set up for it; a negative result means there is
        // nobody to notify.
        int slot = script_part_events_find(e, part);
        if (slot >= 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_BEING_DESTROYED]);
            // Fired while the part still exists, so a handler can read its properties one last
            // time.
            script_event_fire(L, lua_gettop(L), 0);
            lua_pop(L, 1);
            // A handler destroyed it already, and another part may hold its index now.
            if (script_api_part_generation(e, part) != generation || !instance_is_script_part(part)) continue;
            // Looked up again because a handler may have freed or added event slots, which makes
            // the earlier number unreliable.
            slot = script_part_events_find(e, part);
            if (slot >= 0) script_part_events_free(e, slot);
        }
        // Modules are attached by part index, so they go while that index still means this part.
        // The part itself follows, and script_part_gone is told last.
        script_part_destroy_modules(e, part);
        instance_part_destroy(part);
        script_part_gone(e, part);
        done++;
    }
    for (int i = 0; i < SCRIPT_MODULE_MAX && done < max; i++) {
        const ModuleScriptSlot &m = e->modules[i];
        // The same test as for parts, repeated on each pass because the handlers above may have
        // freed, moved or replaced any of these modules.
        if (!module_found[i] || !m.used || m.parent_part >= 0 || m.parent_instance != c ||
            script_api_module_generation(e, i) != module_generations[i])
            continue;
        script_module_free(e, i);
        done++;
    }
    return 0;
}

static int script_inst_wait_for_child(lua_State *L)
{
    // Hands over FindFirstChild as the lookup, so waiting finds exactly what a direct search
    // would, modules first.
    return script_wait_for_child(L, script_inst_find_first_child);
}

// Searched from the top by script_inst_index until the null name, so the last entry must stay. Two
// class searches share one function under different names.
static const luaL_Reg kInstMethods[] = {
    {"FindFirstChild", script_inst_find_first_child},
    {"FindFirstChildOfClass", script_inst_find_first_child_of_class},
    {"FindFirstChildWithClass", script_inst_find_first_child_of_class},
    {"GetChildren", script_inst_get_children},
    {"WaitForChild", script_inst_wait_for_child},
    {"IsType", script_inst_is_type},
    {"Clone", script_inst_clone},
    {"Destroy", script_inst_destroy},
    {"DestroyChildren", script_inst_destroy_children},
    {nullptr, nullptr},
};

static void push_inst_parent(lua_State *L, ContainerId c)
{
    if (c == CONTAINER_STORAGE) lua_pushnil(L);
    else if (const SharedStorageModel *m = template_of(c)) script_push_inst(L, template_parent(m));
    else if (c < 0) lua_pushnil(L);
    else {
        ContainerId p = instance_group_parent(c);
        // Negative parents above -100, other than storage, are all turned into CONTAINER_ROOT, so
        // scripts get the same workspace handle whichever of those ids the group reports.
        if (p == CONTAINER_NONE) lua_pushnil(L);
        else script_push_inst(L, p < 0 && p > -100 && p != CONTAINER_STORAGE ? CONTAINER_ROOT : p);
    }
}

// Unnamed containers are shown under their class name, so Name does not come back empty for a
// template or a group.
static void push_inst_name(lua_State *L, ContainerId c)
{
    if (c == CONTAINER_STORAGE) lua_pushliteral(L, "SharedStorage");
    else if (const SharedStorageModel *m = template_of(c)) lua_pushstring(L, m->name[0] ? m->name : m->is_folder ? "Folder" : "Model");
    else if (c < 0) lua_pushliteral(L, "Workspace");
    else {
        const char *n = instance_group_name(c);
        lua_pushstring(L, n && n[0] ? n : "Model");
    }
}

// instance[key]
static int script_inst_index(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    ContainerId c = inst_of(L, 1);
    // Only real strings count as keys; testing the type first also avoids lua_tostring converting
    // a number in place.
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (!k) return 0;
    // Events, methods and properties are tried before children, so a child called "Name" or
    // "Touched" can be reached only through FindFirstChild.
    for (const auto &ev : kInstEvents) {
        if (std::strcmp(k, ev.name)) continue;
        // The container's event slot is made on the first read of any of its events. If none can
        // be had, the event reads as nil.
        int slot = e ? script_inst_events_find_or_create(e, c) : -1;
        if (slot < 0) return 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->inst_slots[slot].events[ev.id]);
        return 1;
    }
    for (const luaL_Reg *m = kInstMethods; m->name; m++)
        if (!std::strcmp(k, m->name)) {
            lua_pushcfunction(L, m->func);
            return 1;
        }
    if (!std::strcmp(k, "Name") || !std::strcmp(k, "name")) {
        push_inst_name(L, c);
        return 1;
    }
    if (!std::strcmp(k, "ClassName")) {
        lua_pushstring(L, inst_class(c));
        return 1;
    }
    if (!std::strcmp(k, "Parent") || !std::strcmp(k, "parent")) {
        push_inst_parent(L, c);
        return 1;
    }
    int slot = find_module(e, c, k);
    if (slot >= 0) {
        script_push_module(L, slot);
        return 1;
    }
    // A name is tried as a direct child, then deeper inside this container, then anywhere under
    // the workspace root, and the first hit wins. A key missing here can therefore return an
    // object from outside the container.
    InstanceRef tries[3] = {instance_find_child(c, k), instance_find_descendant(c, k),
                            instance_find_descendant(CONTAINER_ROOT, k)};
    for (const InstanceRef &r : tries)
        if (r.kind != 0) {
            script_push_ref(L, e, r);
            return 1;
        }
    return 0;
}

// ---- storage parts ----------------------------------------------------------------------------

static int storage_index_of(lua_State *L, int idx)
{
    return ((ScriptStoragePartRef *)script_check_udata(L, idx, SCRIPT_MT_STORAGE_PART))->index;
}

// Storage parts have no children in this view, so the answer is nil whatever the name.
static int script_storage_part_find_first_child(lua_State *L)
{
    lua_pushnil(L);
    return 1;
}

static int script_storage_part_clone(lua_State *L)
{
    // Copies the template into the world and returns a handle to the new part; a negative result,
    // meaning no copy was made, becomes nil.
    int32_t copy = instance_clone_stored_part(storage_index_of(L, 1));
    if (copy >= 0) script_push_obj(L, copy);
    else lua_pushnil(L);
    return 1;
}

static int script_storage_is_type(lua_State *L)
{
    const char *n = luaL_checkstring(L, 2);
    lua_pushboolean(L, !std::strcmp(n, "Part") || !std::strcmp(n, "BasePart") || !std::strcmp(n, "Brick") ||
                           !std::strcmp(n, "Instance"));
    return 1;
}

static int script_storage_part_index(lua_State *L)
{
    const SharedStoragePart *p = shared_storage_get_part(storage_index_of(L, 1));
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    // Reads nil when the index no longer leads to a stored part, so a leftover handle does not
    // raise.
    if (!p || !k) return 0;
    // The second argument takes the lower-case spelling that some properties also accept. Below,
    // Transparency is the reverse of the stored opacity: 0.25 reads as 0.75.
    auto is = [k](const char *a, const char *b = nullptr) { return !std::strcmp(k, a) || (b && !std::strcmp(k, b)); };
    if (is("FindFirstChild")) lua_pushcfunction(L, script_storage_part_find_first_child);
    else if (is("Clone")) lua_pushcfunction(L, script_storage_part_clone);
    else if (is("IsType")) lua_pushcfunction(L, script_storage_is_type);
    else if (is("ClassName")) lua_pushliteral(L, "Part");
    else if (is("Name", "name")) lua_pushstring(L, p->name[0] ? p->name : "Part");
    else if (is("Parent", "parent")) script_push_inst(L, CONTAINER_STORAGE);
    else if (is("Position", "position")) script_push_vector3(L, p->position[0], p->position[1], p->position[2]);
    else if (is("Rotation", "rotation")) script_push_vector3(L, p->rotation[0], p->rotation[1], p->rotation[2]);
    else if (is("Size", "size")) script_push_vector3(L, p->size[0], p->size[1], p->size[2]);
    else if (is("Color", "color")) script_push_color(L, p->colour[0], p->colour[1], p->colour[2]);
    else if (is("Transparency", "transparency")) lua_pushnumber(L, 1.0 - p->opacity);
    else if (is("CanCollide", "canCollide")) lua_pushboolean(L, p->can_collide != 0);
    else return 0;
    return 1;
}

static int script_storage_part_newindex(lua_State *L)
{
    int index = storage_index_of(L, 1);
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    // Parent is the only key that may be written; every other one, including keys that are not
    // strings, raises.
    if (!k || (std::strcmp(k, "Parent") && std::strcmp(k, "parent")))
        return luaL_error(L, "SharedStorage template Parts are read-only (use :Clone())");
    ScriptInstanceRef *to = script_to_instance(L, 3);
    if (!to || to->instance != CONTAINER_ROOT)
        return luaL_error(L, "SharedStorage parts can only be moved to Workspace (use :Clone() to keep the template)");
    // Assigning the workspace creates a part from the template. The handle in the script goes on
    // naming the storage index, not the new part.
    if (instance_clone_stored_part(index) < 0) return luaL_error(L, "Failed to spawn part from SharedStorage");
    return 0;
}

// ---- ModuleScripts ------------------------------------------------------------------------------

static int script_module_destroy(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    // A stale handle resolves to -1, which script_module_free ignores, so destroying twice does no
    // harm to a module that has reused the slot.
    script_module_free(e, script_module_of(L, e, 1));
    return 0;
}

static int script_module_clone(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int from = script_module_of(L, e, 1);
    if (from < 0) return 0;
    int to = script_module_slot_alloc(e);
    if (to < 0) return luaL_error(L, "Clone: too many ModuleScripts");
    ModuleScriptSlot &src = e->modules[from], &dst = e->modules[to];
    // The copy receives name, source and parent. A result already held by the original is not
    // passed on.
    std::memcpy(dst.name, src.name, sizeof dst.name);
    dst.name[63] = 0;
    // Each slot needs its own copy, because writing Source frees the text the slot holds. If the
    // copy fails the source is null, which reads as an empty string.
    dst.source = src.source ? strdup(src.source) : nullptr;
    dst.parent_instance = src.parent_instance;
    dst.parent_part = src.parent_part;
    script_push_module(L, to);
    return 1;
}

static int script_module_is_type(lua_State *L)
{
    const char *n = luaL_checkstring(L, 2);
    lua_pushboolean(L, !std::strcmp(n, "ModuleScript") || !std::strcmp(n, "Instance"));
    return 1;
}

static int script_module_index(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int slot = script_module_of(L, e, 1);
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    // Every property and method of a destroyed module reads as nil, since its slot may already
    // hold another one.
    if (slot < 0 || !k) return 0;
    const ModuleScriptSlot &m = e->modules[slot];
    if (!std::strcmp(k, "Destroy")) lua_pushcfunction(L, script_module_destroy);
    else if (!std::strcmp(k, "Clone")) lua_pushcfunction(L, script_module_clone);
    else if (!std::strcmp(k, "IsType")) lua_pushcfunction(L, script_module_is_type);
    else if (!std::strcmp(k, "ClassName")) lua_pushliteral(L, "ModuleScript");
    else if (!std::strcmp(k, "Name") || !std::strcmp(k, "name")) lua_pushstring(L, m.name);
    else if (!std::strcmp(k, "Source")) lua_pushstring(L, m.source ? m.source : "");
    else if (!std::strcmp(k, "Parent") || !std::strcmp(k, "parent")) {
        // At most one of the two parents is set by the Parent write below; with neither set, the
        // module has no parent and reads nil.
        if (m.parent_part >= 0) script_push_obj(L, m.parent_part);
        else if (m.parent_instance != SCRIPT_NO_REF) script_push_inst(L, m.parent_instance);
        else lua_pushnil(L);
    } else return 0;
    return 1;
}

static int script_module_newindex(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    int slot = script_module_of(L, e, 1);
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    // Writes through a stale handle are dropped without an error, so they cannot reach the slot's
    // new owner.
    if (slot < 0 || !k) return 0;
    ModuleScriptSlot &m = e->modules[slot];
    if (!std::strcmp(k, "Name") || !std::strcmp(k, "name")) {
        // Names too long for the fixed buffer are cut off and still end in a zero.
        std::snprintf(m.name, sizeof m.name, "%s", luaL_checkstring(L, 3));
    } else if (!std::strcmp(k, "Source")) {
        size_t len = 0;
        const char *src = luaL_checklstring(L, 3, &len);
        // The new text is allocated before the old is freed, so running out of memory raises with
        // the old source still in place. The extra byte holds the closing zero.
        char *copy = (char *)std::malloc(len + 1);
        if (!copy) return luaL_error(L, "not enough memory");
        std::memcpy(copy, src, len);
        copy[len] = 0;
        std::free(m.source);
        m.source = copy;
        // The held result belongs to the old source. It is released from the registry and cleared,
        // so it is neither kept alive nor taken for the new source's result.
        if (m.result_ref != SCRIPT_NO_REF) luaL_unref(L, LUA_REGISTRYINDEX, m.result_ref);
        m.result_ref = SCRIPT_NO_REF;
    } else if (!std::strcmp(k, "Parent") || !std::strcmp(k, "parent")) {
        // Both fields are cleared first so that a move from a part to a container, or back, cannot
        // leave two parents set; nil needs nothing further.
        m.parent_part = -1;
        m.parent_instance = SCRIPT_NO_REF;
        if (lua_isnil(L, 3)) return 0;
        int32_t part = script_part_of(L, e, 3);
        ScriptInstanceRef *inst = script_to_instance(L, 3);
        if (part >= 0) m.parent_part = part;
        else if (inst) m.parent_instance = inst->instance;
        else return luaL_error(L, "ModuleScript.Parent must be an Instance or nil");
    }
    return 0;
}

// Instance.new(class)
static int script_instance_new(lua_State *L)
{
    const char *cls = luaL_checkstring(L, script_arg_base(L));
    ScriptEngine *e = script_get_engine(L);
    // Brick is accepted as another name for Part and creates the same object.
    if (!std::strcmp(cls, "Part") || !std::strcmp(cls, "Brick")) {
        if (!e) return 0;
        int32_t part = instance_part_create();
        if (part < 0) return luaL_error(L, "Instance.new: could not create Part");
        script_push_obj(L, part);
        return 1;
    }
    if (!std::strcmp(cls, "ModuleScript")) {
        // A missing engine is treated like a full table and raises the same error.
        int slot = e ? script_module_slot_alloc(e) : -1;
        if (slot < 0) return luaL_error(L, "Instance.new: too many ModuleScripts");
        script_push_module(L, slot);
        return 1;
    }
    return luaL_error(L, "Instance.new: unsupported class '%s' on the client", cls);
}

void script_api_open_instances(lua_State *L, ScriptEngine *e)
{
    // Instances get a read handler only, while storage parts and modules below also get one for
    // writes.
    static const luaL_Reg inst_mt[] = {{"__index", script_inst_index}, {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_INST, inst_mt);
    static const luaL_Reg storage_mt[] = {{"__index", script_storage_part_index},
                                          {"__newindex", script_storage_part_newindex},
                                          {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_STORAGE_PART, storage_mt);
    static const luaL_Reg module_mt[] = {{"__index", script_module_index},
                                         {"__newindex", script_module_newindex},
                                         {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_MODULE, module_mt);
    static const luaL_Reg instance[] = {{"new", script_instance_new}, {nullptr, nullptr}};
    script_module_add(L, "Instance", instance);
}
