// The script game API in a live engine over a bound world with physics: part
// objects (reads, writes, events up the chain, Destroy, stale references),
// instances, storage parts and ModuleScripts, the player and character,
// input, rays and the marketplace, camera and movement, part tweens, and the
// value types and globals. Scripts run as chunks in the engine's state; the
// tick runs with chosen time steps.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/web/account_state.h"
#include "net/protocol/script_bridge.h"
#include "platform/input.h"
#include "platform/log.h"
#include "render/fx.h"
#include "script/api.h"
#include "script/api_internal.h"
#include "script/engine.h"
#include "script/session_queries.h"
#include "net/game.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/shown_decals.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "ui/hud.h"
#include "world/brick_mesh.h"
#include "world/shared_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Fixture giving each test its own world and script engine. Tests drive the engine through run and
// eval, which share one Lua state, so a global set by one call is there for the next. The brick
// and group helpers make server content; client parts come from Instance.new inside the chunks.
// The world is a member, so it outlives the engine that TearDown destroys.
struct ApiTest : ::testing::Test {
    WorldFixture world{true};
    ScriptEngine *e = nullptr;
    CharacterController character = {};
    void SetUp() override
    {
        // Keys, the bridge and shared storage live outside the fixture, so whatever an earlier
        // test left there has to go before the engine starts.
        input_reset_keys();
        script_bridge_reset();
        shared_storage_clear();
        // The tick's budget on a still clock: what a handler does, never how fast the machine is.
        ScriptHost host = {};
        host.now_ms = [] { return 1000.0; };
        script_set_host(&host);
        e = script_engine_create(world.pool);
        ASSERT_NE(e, nullptr);
        // Code that reaches the engine through the world context finds it from here on. TearDown
        // clears this pointer before destroying the engine, so it is not left dangling.
        world_ctx()->scripts = e;
        character.health = 100;
        character.position[0] = 1, character.position[1] = 2, character.position[2] = 3;
        // The engine works on this very struct, not on a copy: tests read the effect of a script
        // from character and change its fields directly between chunks.
        script_engine_set_player_state(e, &character);
    }
    void TearDown() override
    {
        world_ctx()->scripts = nullptr;
        script_engine_destroy(e);
        script_set_host(nullptr);
        shared_storage_clear();
        input_reset_keys();
    }
    // Runs a chunk; "" when it ran, else its error message.
    std::string run(const std::string &chunk)
    {
        lua_State *L = e->state;
        // The name "=test" makes Lua begin its messages with "test:" and the line, as in "test:3:
        // Shape must be ...". Mode "t" accepts source text only.
        int st = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=test", "t");
        if (st == LUA_OK) st = lua_pcall(L, 0, 0, 0);
        // lua_tostring gives null for an error value that is neither string nor number, which
        // becomes "?". The text is copied out before the stack is cleared, since Lua owns the
        // original.
        std::string out = st == LUA_OK ? "" : lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_settop(L, 0);
        return out;
    }
    // tostring of an expression, or the error.
    std::string eval(const std::string &expr)
    {
        lua_State *L = e->state;
        // The inner parentheses cut the expression to exactly one value, so a call that returns
        // nothing reads "nil" just like one that returns nil. NilAnswersAreOneValue has to count
        // with select for that reason.
        std::string chunk = "return tostring((" + expr + "))";
        int st = luaL_loadbufferx(L, chunk.data(), chunk.size(), "=test", "t");
        if (st == LUA_OK) st = lua_pcall(L, 0, 1, 0);
        std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_settop(L, 0);
        return st == LUA_OK ? out : "error: " + out;
    }
    // A server brick with a body at (x, y, z), its part object in global name.
    int32_t brick(const char *global, int32_t id, double x, double y, double z, const char *name = "",
                  ContainerId parent = CONTAINER_ROOT)
    {
        // Three numbers name a brick here: the id given by the caller, the index i into the store,
        // and the entity index. The entity index is returned, because ent and the script_
        // functions take that one.
        int32_t i = world.add_brick(id, name, parent);
        SceneEntity *en = entity_get(world.pool, world.store->bricks[i].entity);
        // The position is set before the body is made, so that rays meet the body where the test
        // put the brick.
        en->position[0] = x, en->position[1] = y, en->position[2] = z;
        brick_body_create(i);
        push_global(global, en->index);
        return en->index;
    }
    void push_global(const char *global, int32_t entity)
    {
        // The push leaves the part object on the stack and lua_setglobal pops it, so the stack is
        // level again afterwards.
        script_push_obj(e->state, entity);
        lua_setglobal(e->state, global);
    }
    ContainerId group(const char *name, ContainerId parent)
    {
        InstanceStore *s = world.store;
        // The id is the old count, which is also the index of the new group's entry. A name longer
        // than its field is cut by snprintf below.
        ContainerId id = s->group_count++;
        s->groups[id].in_use = 1;
        std::snprintf(s->groups[id].name, sizeof s->groups[id].name, "%s", name);
        s->groups[id].parent = parent;
        return id;
    }
    SceneEntity *ent(int32_t entity) { return entity_get(world.pool, entity); }
};

// ---- part objects ---------------------------------------------------------------------

TEST_F(ApiTest, PartReadsFollowTheirOrder)
{
    int32_t b = brick("b", 7, 0, 0, 0, "Lamp");
    brick("other", 8, 10, 0, 0, "Door");
    EXPECT_EQ(eval("type(b.Touched)"), "userdata");
    // Equality means that both paths lead to the same event object, so a handler connected by one
    // name is reached by the other.
    EXPECT_EQ(eval("b.ClickDetector.MouseClick == b.Clicked"), "true");
    // Component names work in lower and upper case. The values are floats, so Lua prints "0.0" and
    // "4.0" rather than whole numbers.
    EXPECT_EQ(eval("b.Position.y .. ' ' .. b.Size.X"), "0.0 4.0");
    EXPECT_EQ(eval("type(b.Destroy)"), "function");
    EXPECT_EQ(eval("b.Name .. ' ' .. b.ClassName .. ' ' .. tostring(b.Client) .. ' ' .. tostring(b.Anchored)"),
              "Lamp Part false true");
    EXPECT_EQ(eval("b.Door.Position.x"), "10.0") << "a name finds a part around it";
    EXPECT_EQ(eval("b.Lamp"), "nil") << "never the part itself";
    EXPECT_EQ(eval("b:IsType('BasePart') and not b:IsType('Model')"), "true");
    // Entry 0 is the top face, and 2 reads as "Inlet". The bottom face was not touched and stays
    // "Smooth", which makes the joined text "InletSmooth". The lower-case first letter of
    // bottomSurface is accepted too.
    ent(b)->surface[0] = 2;
    EXPECT_EQ(eval("b.TopSurface .. b.bottomSurface"), "InletSmooth");
    // A part whose entity is gone reads nil, its events come from the reference itself.
    world_remove_brick(7);
    // The brick is removed by its id 7, but the engine is told by entity index. Only after this
    // call does the script's reference count as dead.
    script_part_removed(e, b);
    EXPECT_EQ(eval("b.Position"), "nil");
    EXPECT_EQ(eval("type(b.Touched)"), "userdata");
    EXPECT_EQ(eval("b.ChildAdded"), "nil");
}

TEST_F(ApiTest, PartWritesTakeTheTableAndRefuseServerOnlyKeys)
{
    int32_t b = brick("b", 7, 0, 0, 0);
    // The rows run in order on one part and each leaves its value behind. Transparency is held to
    // 0..1 and Glow to 0..100, the surface number 7 falls back to Smooth, and surface and material
    // names ignore case. Color.new takes 0 to 255, so 255 reads back as 1.0.
    struct Case { const char *chunk; const char *expr; const char *want; } cases[] = {
        {"b.Position = {x = 5}", "b.Position.x .. ' ' .. b.Position.y", "5.0 0.0"},
        {"b.Position = Vector3.new(1, 2, 3)", "b.Position.z", "3.0"},
        {"b.Transparency = 2", "b.Transparency", "1.0"},
        {"b.Transparency = -1", "b.Transparency", "0.0"},
        {"b.TopSurface = 7", "b.TopSurface", "Smooth"},
        {"b.TopSurface = 'studs'", "b.TopSurface", "Stud"},
        {"b.FrontSurface = 2", "b.FrontSurface", "Inlet"},
        {"b.Material = 'plastic'", "b.Material", "Plastic"},
        {"b.Material = 'leafygrass'", "b.Material", "LeafyGrass"},
        {"b.Glow = -3", "b.Glow", "0.0"},
        {"b.Glow = 2.5", "b.Glow", "2.5"},
        {"b.Glow = 3e38", "b.Glow", "100.0"},   // a lamp of a bounded colour and range
        {"b.Color = Color.new(255, 0, 0)", "b.Color.r .. ' ' .. b.Color.G", "1.0 0.0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.chunk), "") << c.chunk;
        EXPECT_EQ(eval(c.expr), c.want) << c.chunk;
    }
    EXPECT_NE(run("b.Material = 'Cheese'").find("Material must be Plastic, Grass"), std::string::npos);
    const char *server_only[] = {"Name", "CanCollide", "Shape", "MeshId", "TextureId", "NormalId",
                                 "SpecularId", "Collider", "Parent"};
    // These keys are refused because b is a server brick. A part made by Instance.new accepts Name
    // and Parent, as ClientPartsParentDestroyAndClone shows.
    for (const char *k : server_only)
        EXPECT_NE(run(std::string("b.") + k + " = 1").find(std::string("Property '") + k + "' is read-only on server Parts"),
                  std::string::npos) << k;
    EXPECT_NE(run("b.Client = true").find("Property 'Client' is read-only"), std::string::npos);
    // NaN and both infinities are script errors, not values to clamp. The 1.0 checked afterwards
    // is the x left by Vector3.new(1, 2, 3), the last position write that was accepted.
    for (const char *bad : {"b.Position = {x = 0/0}", "b.Size = {y = math.huge}", "b.Rotation = {z = -math.huge}",
                            "b.Velocity = {x = 0/0}"})
        EXPECT_NE(run(bad).find("must be a finite number"), std::string::npos) << bad;
    EXPECT_EQ(ent(b)->position[0], 1.0) << "a refused write leaves the part";
    // A key that names no property raises no error. The next test shows that such a write still
    // fires the change events.
    EXPECT_EQ(run("b.Whatever = 3"), "");
}

TEST_F(ApiTest, WritesSetChangeBitsAndTellTheAncestors)
{
    // The brick sits in Inner, Inner in Outer, and Outer in the workspace. ChildChanged fires on
    // the direct parent only, DescendantChanged on each container up the chain, nearest first.
    ContainerId outer = group("Outer", CONTAINER_ROOT), inner = group("Inner", outer);
    int32_t b = brick("b", 7, 0, 0, 0, "Cube", inner);
    EXPECT_EQ(run("log = {}\n"
                  "local inner, outer = workspace.Inner, workspace.Outer\n"
                  "inner.ChildChanged:Connect(function(p, k, v) log[#log + 1] = 'child ' .. k end)\n"
                  "inner.DescendantChanged:Connect(function(p, k, v) log[#log + 1] = 'inner ' .. k end)\n"
                  "outer.DescendantChanged:Connect(function(p, k, v) log[#log + 1] = 'outer ' .. k end)\n"
                  "workspace.DescendantChanged:Connect(function(p, k, v) log[#log + 1] = 'ws ' .. k end)"),
              "");
    struct Case { const char *write; uint32_t bit; } cases[] = {
        {"b.Position = {x = 1}", 1}, {"b.Rotation = {y = 5}", 2}, {"b.Size = {z = 3}", 4},
        {"b.Color = {r = 0.5}", 8}, {"b.Transparency = 0.25", 16}, {"b.Glow = 1", 0},
    };
    // Bits add up until they are cleared, so the expected flags run 1, 3, 7, 15, 31. Glow has no
    // bit of its own and leaves them at 31.
    uint32_t all = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.write), "") << c.write;
        all |= c.bit;
        EXPECT_EQ(script_get_part_flags(e, b), all) << c.write;
    }
    // 31 is 1 + 2 + 4 + 8 + 16, the five property bits together.
    script_clear_part_flags(e, b, 31);
    EXPECT_EQ(script_get_part_flags(e, b), 0u);
    EXPECT_EQ(run("log = {}\nb.Unknown = 5"), "");
    EXPECT_EQ(eval("table.concat(log, ',')"), "child Unknown,inner Unknown,outer Unknown,ws Unknown");
    // A key that is no string names no property, but the write is told all the same, with the key as written.
    EXPECT_EQ(run("log = {}\nb[7] = 5\nb[true] = 1"), "");
    // Joining text with a boolean raises an error inside the logging handlers, so b[true] leaves
    // no entry. The run above still returned "", so a handler's error does not reach the script
    // that made the write.
    EXPECT_EQ(eval("table.concat(log, ',')"), "child 7,inner 7,outer 7,ws 7") << "a boolean key cannot be joined";
    // This handler compares the key instead of joining it, so it sees true as written and adds the
    // value 2. The older handlers fail on the same write without keeping this one from running.
    EXPECT_EQ(run("n = 0\nworkspace.Inner.ChildChanged:Connect(function(p, k, v) if k == true then n = n + v end end)\n"
                  "b[true] = 2"), "");
    EXPECT_EQ(eval("n"), "2");
    EXPECT_EQ(script_get_part_flags(e, b), 0u) << "no property changed";
}

// Where an API function answers nil it gives one value, not none: a script
// that counts or packs its results sees the nil.
TEST_F(ApiTest, NilAnswersAreOneValue)
{
    brick("b", 7, 0, 0, -10);
    const char *calls[] = {
        "RaycastModule:Raycast({}, {z = 5})",                        // a miss
        "RaycastModule:Raycast({}, {x = 0, y = 0, z = 0})",          // no direction
        "RaycastModule:Raycast({}, {z = -100}, {FilterDescendantsInstances = {b}})",  // filtered
        "InputModule.GetBuiltinButton('Run')",
        "InputModule:GetBuiltinButton('Reset')",
        "TweenModule:Tween(b, {Foo = 1}, 1)",
        "TweenModule:Tween(b, {Position = 'up'}, 1)",
    };
    for (const char *call : calls) {
        // select('#') counts the results: a function that returned nothing would give 0 here. The
        // parenthesised form below reads nil in both cases and checks only the value.
        EXPECT_EQ(eval(std::string("select('#', ") + call + ")"), "1") << call;
        EXPECT_EQ(eval(std::string("(") + call + ")"), "nil") << call;
    }
}

TEST_F(ApiTest, ClientPartsParentDestroyAndClone)
{
    group("Model1", CONTAINER_ROOT);
    // The chunk stops at its third line, but the first two have taken effect: p exists and carries
    // its name. The name of 80 letters is kept as 63.
    EXPECT_EQ(run("p = Instance.new('Part')\np.Name = string.rep('n', 80)\np.Shape = 'ball'"),
              "test:3: Shape must be Box, Sphere, Cylinder, or Wedge");
    EXPECT_EQ(eval("#p.Name"), "63");
    EXPECT_EQ(eval("p.Client"), "true");
    // The handlers are connected before p gets its parent, so that the move into the model is
    // logged as well. The second argument of the removing events is true here because the part is
    // being destroyed.
    EXPECT_EQ(run("log = {}\n"
                  "local m = workspace.Model1\n"
                  "m.ChildAdded:Connect(function(c) log[#log + 1] = 'added' end)\n"
                  "workspace.DescendantAdded:Connect(function(c) log[#log + 1] = 'ws added' end)\n"
                  "m.ChildRemoving:Connect(function(c, d) log[#log + 1] = 'removing ' .. tostring(d) end)\n"
                  "workspace.DescendantRemoving:Connect(function(c, d) log[#log + 1] = 'ws removing ' .. tostring(d) end)\n"
                  "p.BeingDestroyed:Connect(function() log[#log + 1] = 'destroying' end)\n"
                  "p.Parent = m"),
              "");
    EXPECT_EQ(eval("p.Parent.Name"), "Model1");
    EXPECT_NE(run("p.Parent = 5").find("Parent must be a Model, Workspace, or nil"), std::string::npos);
    // The clone is made first, since a destroyed part reads nil. The log below holds a single
    // "added", so making the clone fired no event on the model or the workspace.
    EXPECT_EQ(run("q = p:Clone()\nkeep = p\np:Destroy()"), "");
    // BeingDestroyed comes before the removing events, and the parent hears of the removal before
    // the workspace does.
    EXPECT_EQ(eval("table.concat(log, ',')"), "added,ws added,destroying,removing true,ws removing true");
    EXPECT_EQ(eval("keep.Position"), "nil");
    EXPECT_EQ(eval("q.Name"), std::string(63, 'n'));
    EXPECT_NE(run("workspace.Model1:Destroy()").find("only client-created Parts"), std::string::npos);
}

TEST_F(ApiTest, StaleReferencesNeverAliasANewPart)
{
    EXPECT_EQ(run("old = Instance.new('Part')\nold:Destroy()\nfresh = Instance.new('Part')"), "");
    int32_t fresh = -1;
    lua_getglobal(e->state, "fresh");
    fresh = script_part_of(e->state, e, -1);
    lua_settop(e->state, 0);
    ASSERT_GE(fresh, 0);
    lua_getglobal(e->state, "old");
    // The pointer is used after the stack is cleared. That works because the global old still
    // holds the userdata and keeps Lua from collecting it.
    ScriptPartRef *old = script_to_part(e->state, -1);
    lua_settop(e->state, 0);
    EXPECT_EQ(old->part, -1);
    // Another reference to the destroyed part, taken before it went, names the reused index.
    EXPECT_EQ(run("a = Instance.new('Part')\nd = a\na:Destroy()\nn = Instance.new('Part')"), "");
    EXPECT_EQ(eval("d.Position"), "nil");
    // Writing through a dead reference is dropped without an error, and the 0.0 below shows that
    // it did not land on the part made afterwards. A tween is stricter and raises "invalid Part".
    EXPECT_EQ(run("d.Position = {x = 9}"), "");
    EXPECT_EQ(eval("n.Position.x"), "0.0");
    EXPECT_NE(run("TweenModule:Tween(d, {Size = {x = 2}}, 1)").find("invalid Part"), std::string::npos);
}

TEST_F(ApiTest, GetChildrenClampsItsMaximum)
{
    // ModuleScripts can be children of a part, and GetChildren and DestroyChildren count them like
    // parts.
    EXPECT_EQ(run("p = Instance.new('Part')\nfor i = 1, 3 do local m = Instance.new('ModuleScript') m.Parent = p end"), "");
    struct Case { const char *max; const char *want; } cases[] = {{"", "3"}, {"2", "2"}, {"-5", "0"}, {"100000", "3"}};
    // An empty argument means no limit and gives 3. A negative maximum becomes 0, and one above
    // the number of children changes nothing.
    for (const Case &c : cases) EXPECT_EQ(eval(std::string("#p:GetChildren(") + c.max + ")"), c.want) << c.max;
    EXPECT_EQ(run("p:DestroyChildren(1)"), "");
    EXPECT_EQ(eval("#p:GetChildren()"), "2");
    EXPECT_EQ(eval("p:FindFirstChildOfClass('ModuleScript').ClassName"), "ModuleScript");
}

// ---- instances, storage parts, modules ----------------------------------------------------------

TEST_F(ApiTest, InstancesNamesClassesAndDestroyMessages)
{
    EXPECT_EQ(eval("game.Workspace.Name .. workspace.ClassName .. tostring(workspace:IsType('Workspace'))"),
              "WorkspaceWorkspacetrue");
    SharedStorageModel m = {};
    m.in_use = 1, m.parent = -1, m.is_folder = 1;
    // The returned index is 0 because SetUp emptied the storage. A parent of -1 puts the model at
    // the storage root.
    ASSERT_EQ(shared_storage_add_model(&m), 0);
    group("Team", CONTAINER_ROOT);
    struct Case { const char *obj; const char *message; } cases[] = {
        {"game.SharedStorage", "Destroy: SharedStorage cannot be destroyed"},
        {"workspace", "Destroy: Workspace cannot be destroyed"},
        {"workspace.Team", "Destroy: only client-created Parts can be destroyed from LocalScripts"},
    };
    // The text is searched for rather than compared whole, since Lua puts the chunk name and line
    // in front of the message.
    for (const Case &c : cases) EXPECT_NE(run(std::string(c.obj) + ":Destroy()").find(c.message), std::string::npos) << c.obj;
    EXPECT_EQ(eval("game.SharedStorage.Parent"), "nil");
    EXPECT_EQ(eval("workspace.Team.ClassName .. workspace.Team.Parent.Name"), "ModelWorkspace");
    // A ModuleScript named like a part is found first.
    brick("b", 7, 0, 0, 0, "Foo");
    // The brick named Foo is in the workspace already, so the lookup below has two candidates and
    // has to prefer the module.
    EXPECT_EQ(run("mod = Instance.new('ModuleScript')\nmod.Name = 'Foo'\nmod.Parent = workspace"), "");
    EXPECT_EQ(eval("workspace.Foo.ClassName"), "ModuleScript");
    EXPECT_NE(run("Instance.new('Model')").find("Instance.new: unsupported class 'Model' on the client"), std::string::npos);
}

TEST_F(ApiTest, DestroyChildrenTakesClientPartsInOrderAndStopsTheirTweens)
{
    group("Box", CONTAINER_ROOT);
    // The limit of 1 takes a, which was given its parent first, and leaves b. The tween on a would
    // run for 5 s, so its state can only be over because the part went.
    EXPECT_EQ(run("m = workspace.Box\n"
                  "a = Instance.new('Part') a.Parent = m\n"
                  "b = Instance.new('Part') b.Parent = m\n"
                  "t = TweenModule:Tween(a, {Position = {y = 10}}, 5)\n"
                  "m:DestroyChildren(1)"),
              "");
    EXPECT_EQ(eval("a.Position"), "nil");
    EXPECT_EQ(eval("b.Position ~= nil"), "true");
    EXPECT_EQ(eval("t.PlaybackState"), "Cancelled");
    EXPECT_EQ(eval("#m:GetChildren()"), "1");
}

// A BeingDestroyed handler that destroys a part (its own or a sibling) and
// makes a new one, which takes the freed index, or moves its sibling out of
// the box: the outer Destroy or DestroyChildren destroys only the parts it
// named, each while it is still that part and still in the box; the new part
// and the moved one stay.
TEST_F(ApiTest, DestroyFromItsOwnHandlerLeavesTheNewPartAtItsIndex)
{
    group("Box", CONTAINER_ROOT);
    // In the first row p's handler destroys p itself and makes fresh, which takes p's index. When
    // the outer Destroy goes on, that index names another part, so it has to notice that p is
    // already gone. In the last row mod and made join the box while it is being emptied, and both
    // stay because they were not there at the start.
    struct Case {
        const char *call, *handler;
        const char *freed;     // the part whose index the new part takes, null when none is made
        const char *p, *q;     // their names afterwards: "nil" once destroyed
        const char *kept;      // what else reads true afterwards, null nothing
    } cases[] = {
        {"p:Destroy()", "p:Destroy() fresh = Instance.new('Part') fresh.Name = 'fresh'", "p", "nil", "q"},
        {"m:DestroyChildren()", "p:Destroy() fresh = Instance.new('Part') fresh.Name = 'fresh'", "p", "nil", "nil"},
        {"m:DestroyChildren()", "q:Destroy() fresh = Instance.new('Part') fresh.Name = 'fresh' fresh.Parent = workspace",
         "q", "nil", "nil"},
        {"p:Destroy()", "q:Destroy() fresh = Instance.new('Part') fresh.Name = 'fresh' fresh.Parent = workspace", "q",
         "nil", "nil"},
        {"m:DestroyChildren()", "q.Parent = workspace", nullptr, "nil", "q"},
        {"m:DestroyChildren()", "mod = Instance.new('ModuleScript') mod.Name = 'mod' mod.Parent = m"
                                " made = Instance.new('Part') made.Name = 'made' made.Parent = m",
         nullptr, "nil", "nil", "mod.Name == 'mod' and mod.Parent.Name == 'Box' and made.Name == 'made'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " with " + c.handler);
        // The globals are set anew for each row. busy lets the handler act once, since its own
        // p:Destroy() could otherwise enter it again.
        ASSERT_EQ(run(std::string("m = workspace.Box busy = false fresh, mod, made = nil\n"
                                  "p = Instance.new('Part') p.Name = 'p' p.Parent = m\n"
                                  "q = Instance.new('Part') q.Name = 'q' q.Parent = m\n"
                                  "p.BeingDestroyed:Connect(function()\n"
                                  "  if busy then return end\n"
                                  "  busy = true ") + c.handler + "\nend)"),
                  "");
        // The index has to be read now: after the call the reference is dead and no longer tells
        // which index it had.
        int32_t index = -1;
        if (c.freed) {
            lua_getglobal(e->state, c.freed);
            index = script_part_of(e->state, e, -1);
            lua_settop(e->state, 0);
            ASSERT_GE(index, 0);
        }
        EXPECT_EQ(run(c.call), "");
        EXPECT_EQ(eval("p.Name"), c.p);
        EXPECT_EQ(eval("q.Name"), c.q);
        // The first letter of the handler text tells the rows apart. Where q survives, "q.Parent =
        // workspace" has moved it to the workspace and "p:Destroy() ..." has left it in Box. The
        // rows that begin with q:Destroy() expect "nil" and do not come here.
        if (!std::strcmp(c.q, "q")) EXPECT_EQ(eval("q.Parent.Name"), std::string(c.handler[0] == 'q' ? "Workspace" : "Box"));
        if (c.freed) {
            lua_getglobal(e->state, "fresh");
            // Without this match the row would prove little: fresh is only at risk from the outer
            // call when it sits at the index that call was working on.
            EXPECT_EQ(script_part_of(e->state, e, -1), index) << "the new part took the freed index";
            lua_settop(e->state, 0);
            EXPECT_EQ(eval("fresh.Name"), "fresh");
            EXPECT_EQ(eval("fresh.Position ~= nil"), "true");
            EXPECT_TRUE(instance_is_script_part(index));
            EXPECT_EQ(run("fresh:Destroy()"), "");
        }
        if (c.kept) EXPECT_EQ(eval(c.kept), "true");
        // A dead reference reads nil for Name and is skipped. pairs is used because mod and made
        // may be nil, and the clean-up leaves the box empty for the next row.
        EXPECT_EQ(run("for _, x in pairs({p, q, mod, made}) do if x.Name then x:Destroy() end end"), "");
    }
}

TEST_F(ApiTest, StoragePartsAreReadOnlyTemplates)
{
    SharedStoragePart t = {};
    t.in_use = 1, t.parent = -1;
    std::strcpy(t.name, "Crate");
    // The fields left out stay zero from the initialiser. The y of 4 is the value that both the
    // template and its clone must read back.
    t.position[1] = 4, t.size[0] = t.size[1] = t.size[2] = 2, t.opacity = 1, t.colour[0] = 1;
    ASSERT_EQ(shared_storage_add_part(&t), 0);
    EXPECT_EQ(run("s = game.SharedStorage.Crate"), "");
    EXPECT_EQ(eval("s.Position.y .. ' ' .. s.Name .. ' ' .. s.Parent.Name"), "4.0 Crate SharedStorage");
    EXPECT_NE(run("s.Position = {x = 1}").find("SharedStorage template Parts are read-only (use :Clone())"), std::string::npos);
    // Parent is the one key shown here that a template takes, and only with the workspace as its
    // value.
    EXPECT_NE(run("s.Parent = game.SharedStorage").find("can only be moved to Workspace"), std::string::npos);
    int before = 0;
    for (const ScriptPart &p : world.store->parts) before += p.used ? 1 : 0;
    // Both statements make a client part: setting Parent puts a copy in the workspace, and Clone
    // makes a second. Hence before + 2 below, while s goes on naming the template.
    EXPECT_EQ(run("s.Parent = workspace\nc = s:Clone()"), "");
    int after = 0;
    for (const ScriptPart &p : world.store->parts) after += p.used ? 1 : 0;
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(eval("c.Position.y .. ' ' .. s.Name"), "4.0 Crate");
    EXPECT_EQ(eval("s.Whatever"), "nil");
}

TEST_F(ApiTest, ModuleSourceParentAndStaleSlots)
{
    // require remembers results, but a new Source makes it run the module again: first is 1 and
    // second is 2, which join to "12".
    EXPECT_EQ(run("m = Instance.new('ModuleScript')\nm.Source = 'return 1'\nfirst = require(m)\n"
                  "m.Source = 'return 2'\nsecond = require(m)"),
              "");
    EXPECT_EQ(eval("first .. second"), "12");
    // The refused write leaves the parent as it was, nil for a new module.
    EXPECT_NE(run("m.Parent = 5").find("ModuleScript.Parent must be an Instance or nil"), std::string::npos);
    EXPECT_EQ(eval("m.Parent"), "nil");
    EXPECT_EQ(run("p = Instance.new('Part')\nm.Parent = p"), "");
    EXPECT_EQ(eval("m.Parent.ClassName"), "Part");
    // old and m are the same reference. The new module takes the freed slot, and old must not
    // start to read the name "new".
    EXPECT_EQ(run("old = m\nm:Destroy()\nn = Instance.new('ModuleScript')\nn.Name = 'new'"), "");
    EXPECT_EQ(eval("old.Name"), "nil") << "the slot is reused, the old reference stays dead";
    EXPECT_NE(run("require(old)").find("destroyed"), std::string::npos);
    EXPECT_EQ(eval("n:Clone().Name"), "new");
}

// ---- player and character -----------------------------------------------------------------------

TEST_F(ApiTest, DamageAndHealthStayInRange)
{
    // The amount is cut toward zero before it is subtracted: 2.9 takes 2 from 50 and leaves 48,
    // -2.9 adds 2 and gives 52. Amounts beyond the integer range end at 0 or INT32_MAX instead of
    // wrapping, and NaN changes nothing. Negative damage heals, even past 100.
    struct Case { int32_t health; const char *amount; int32_t want; uint8_t dead; } cases[] = {
        {100, "30", 70, 0},     {100, "250", 0, 1},    {90, "-20", 110, 0},      {50, "1e300", 0, 1},
        {50, "0/0", 50, 0},     {50, "-1e300", INT32_MAX, 0}, {50, "2.9", 48, 0}, {50, "-2.9", 52, 0},
    };
    for (const Case &c : cases) {
        // Both fields are set for each row, because dead stays set once a row has brought health
        // to 0.
        character.health = c.health, character.dead = 0;
        EXPECT_EQ(run(std::string("player:TakeDamage(") + c.amount + ")"), "") << c.amount;
        EXPECT_EQ(character.health, c.want) << c.amount;
        EXPECT_EQ(character.dead, c.dead) << c.amount;
    }
    character.health = 100, character.dead = 0;
    // Unlike healing by negative damage, which reached 110 above, a direct write stops at 100.
    EXPECT_EQ(run("Character.Health = 150"), "");
    EXPECT_EQ(character.health, 100);
    EXPECT_EQ(run("Character.Health = 0"), "");
    EXPECT_EQ(character.dead, 1);
    EXPECT_EQ(run("Character.Health = 50"), "");
    EXPECT_EQ(character.health, 50);
    EXPECT_EQ(character.dead, 1) << "health does not revive";
}

TEST_F(ApiTest, PlayerAndCharacterKeys)
{
    EXPECT_EQ(eval("player.Name .. ' ' .. Character.Name"), "Player Character");
    // One name serves both objects: it replaces "Player" for the player and "Character" for the
    // character.
    script_engine_set_player_name(e, "Ann");
    EXPECT_EQ(eval("player.name .. Character.Name"), "AnnAnn");
    // x on the player is a write to the character's position. A key that is not known is ignored,
    // so foo reads nil afterwards.
    EXPECT_EQ(run("player.x = 3\nplayer.foo = 1"), "");
    EXPECT_EQ(character.position[0], 3.0);
    EXPECT_EQ(eval("player.foo"), "nil");
    EXPECT_EQ(eval("player.Camera.ClassName"), "Camera");
    EXPECT_NE(run("player.Camera.FOV = 70").find("Player.Camera: unknown property 'FOV'"), std::string::npos);
    EXPECT_NE(run("player.Camera = 1").find("Property 'Camera' is read-only!"), std::string::npos);
    for (const char *k : {"ClassName", "Player", "Name", "Yaw"})
        EXPECT_NE(run(std::string("Character.") + k + " = 1").find(std::string("Property '") + k + "' is read-only!"),
                  std::string::npos) << k;
    EXPECT_EQ(eval("player.Character == Character and Players.GetLocalPlayer() == player"), "true");
    // The Character shares the player's writes: its Camera is read-only too.
    EXPECT_NE(run("Character.Camera = 1").find("Property 'Camera' is read-only!"), std::string::npos);
    EXPECT_EQ(run("Character.foo = 1"), "");
    EXPECT_EQ(eval("rawget(Character, 'foo')"), "nil") << "other keys are ignored";
    // With neither the player's own field nor the global, player.Character is a new Character table.
    EXPECT_EQ(run("kept = Character\nplayer.Character = nil\nCharacter = nil"), "");
    // getmetatable gives the text "locked" because the metatable sets __metatable, which hides the
    // real one from scripts.
    EXPECT_EQ(eval("player.Character.ClassName .. ' ' .. getmetatable(player.Character)"), "Character locked");
    EXPECT_EQ(eval("player.Character ~= player.Character"), "true") << "a new table each time";
    EXPECT_EQ(run("Character = kept"), "");
    EXPECT_EQ(eval("player.Character == kept"), "true") << "the global again once it is back";
    EXPECT_EQ(eval("Character:IsType('Character')"), "true");
    EXPECT_EQ(run("Character.Velocity = {y = 4}\nplayer:SetPosition(7, 8, 9)"), "");
    EXPECT_EQ(character.velocity[1], 4.0);
    EXPECT_EQ(eval("player:GetPosition().z"), "9.0");
    EXPECT_NE(run("player:SetPosition(0/0, 1, 2)").find("finite"), std::string::npos);
    // With the state detached, a position reads nil but health reads 0, so a script that compares
    // health still gets a number.
    script_engine_set_player_state(e, nullptr);
    EXPECT_EQ(eval("player:GetPosition()"), "nil");
    EXPECT_EQ(eval("player:GetHealth()"), "0");
}

TEST_F(ApiTest, MusicOnlyFromAssetsOrPublicAddresses)
{
    // The loopback host appears dotted, by name, in IPv6 form, as a single decimal number and as a
    // short hexadecimal form, because comparing text with the dotted form would miss the others.
    // Private and link-local ranges, user names before the host, other schemes and empty text are
    // refused as well.
    struct Case { const char *source; bool allowed; } cases[] = {
        {"assets/music/theme.ogg", true},       {"https://cdn.example.com/a.ogg", true},
        {"http://127.0.0.1:8080/a.ogg", false}, {"http://localhost/a.ogg", false},
        {"http://10.1.2.3/a", false},           {"http://192.168.0.9/a", false},
        {"http://169.254.169.254/latest", false}, {"http://[::1]/a", false},
        {"http://[fe80::1]/a", false},          {"http://2130706433/a", false},
        {"http://0x7f.1/a", false},             {"file:///etc/passwd", false},
        {"ftp://example.com/a", false},         {"http://user@example.com/a", false},
        {"http://8.8.8.8/a.ogg", true},         {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(script_music_source_allowed(c.source), c.allowed) << c.source;
}

// ---- input, rays, marketplace --------------------------------------------------------------------

TEST_F(ApiTest, KeyNamesAndMouseButtons)
{
    // These are key codes, not characters: the reads below show that 32 is Space and 116 is F5.
    // Letters use the capital's code, whichever case the script writes.
    input_key_press(32);
    input_key_press(116);
    input_key_press('Q');
    struct Case { const char *call; const char *want; } cases[] = {
        {"InputModule.IsKeyDown('space')", "true"}, {"InputModule:IsKeyDown('SPACE')", "true"},
        {"InputModule.IsKeyDown('f5')", "true"},    {"InputModule.IsKeyDown('q')", "true"},
        {"InputModule.IsKeyDown('F13')", "false"},  {"InputModule.IsKeyDown('F0')", "false"},
        {"InputModule.IsKeyDown('ab')", "false"},   {"InputModule.IsKeyDown('')", "false"},
        {"InputModule.IsKeyDown('F')", "false"},    {"InputModule.Foo", "nil"},
    };
    // "F" alone is the letter, which is not pressed, and must not be taken for the start of a
    // function key name. F0 and F13 fall outside the names known here, and two letters name no
    // key.
    for (const Case &c : cases) EXPECT_EQ(eval(c.call), c.want) << c.call;
    input_mouse_press(INPUT_MOUSE_RIGHT);
    EXPECT_EQ(eval("InputModule.IsMouseButtonDown(2) and not InputModule:IsMouseButtonDown(1)"), "true");
    // Jump counts as down because Space is held, and its name ignores case. Run is not a built-in
    // button and gives nil.
    EXPECT_EQ(eval("InputModule.GetBuiltinButton('JUMP').IsDown"), "true");
    EXPECT_EQ(eval("InputModule.GetBuiltinButton('Run')"), "nil");
    // Blocking hides the keys from scripts without releasing them: Space is still pressed when
    // both reads turn false.
    script_engine_set_input_blocked(e, true);
    EXPECT_EQ(eval("InputModule.IsKeyDown('space')"), "false");
    EXPECT_EQ(eval("InputModule.GetBuiltinButton('Jump').IsDown"), "false") << "the Jump key is blocked too";
}

TEST_F(ApiTest, MouseButtonsInTheScriptsOrder)
{
    // Scripts number 0 left, 1 middle, 2 right; any other number is never down.
    struct Case { int pressed; const char *want; } cases[] = {
        {INPUT_MOUSE_LEFT, "true false false"},
        {INPUT_MOUSE_MIDDLE, "false true false"},
        {INPUT_MOUSE_RIGHT, "false false true"},
    };
    const char *read = "tostring(InputModule.IsMouseButtonDown(0)) .. ' ' .. tostring(InputModule.IsMouseButtonDown(1))"
                       " .. ' ' .. tostring(InputModule.IsMouseButtonDown(2))";
    for (const Case &c : cases) {
        // Without the reset the button of the previous row would still be down and two answers
        // would be true.
        input_reset_keys();
        input_mouse_press(c.pressed);
        EXPECT_EQ(eval(read), c.want) << c.pressed;
    }
    // The right button is still down from the last row, so now all three are held and a wrong
    // number that reached any of them would read true.
    input_mouse_press(INPUT_MOUSE_LEFT);
    input_mouse_press(INPUT_MOUSE_MIDDLE);
    EXPECT_EQ(eval("InputModule.IsMouseButtonDown(-1) or InputModule.IsMouseButtonDown(3)"), "false");
    // Cut to 32 bits, math.mininteger becomes 0, which is the left button and is down here. The
    // number therefore has to be checked at its full width.
    EXPECT_EQ(eval("InputModule.IsMouseButtonDown(math.mininteger) or InputModule.IsMouseButtonDown(math.maxinteger)"),
              "false");
}

TEST_F(ApiTest, RaycastFiltersOnlyTheNearestHit)
{
    brick("near", 1, 0, 0, -10);
    brick("far", 2, 0, 0, -20);
    EXPECT_EQ(eval("RaycastModule:Raycast({x = 0, y = 0, z = 0}, {x = 0, y = 0, z = 0})"), "nil");
    // The empty table stands for the origin, since missing components are 0. The ray runs along -z
    // and meets near before far.
    EXPECT_EQ(eval("RaycastModule:Raycast({}, {z = -100}).Instance.Position.z"), "-10.0");
    // The parameters exclude the listed parts unless told otherwise. The filter is applied to the
    // nearest hit only, so far, 10 units behind, is not reported in its place.
    EXPECT_EQ(run("params = RaycastModule.MakeRaycastParams()\nparams.FilterDescendantsInstances = {near}"), "");
    EXPECT_EQ(eval("RaycastModule:Raycast({}, {z = -100}, params)"), "nil") << "the ray does not go on past it";
    EXPECT_EQ(run("params.FilterType = 'include'"), "");
    // The brick's centre is at z -10 and the face toward the ray at -9, so the distance from the
    // origin is 9.
    EXPECT_EQ(eval("RaycastModule:Raycast({}, {z = -100}, params).Distance"), "9.0");
    // The length of the direction is the reach of the ray: this one ends at z -5, short of the
    // face at -9.
    EXPECT_EQ(eval("RaycastModule:Raycast({}, {z = -5})"), "nil") << "as long as the direction";
    EXPECT_NE(run("RaycastModule:Raycast(1, {})").find("expects origin and direction Vector3"), std::string::npos);
    EXPECT_NE(run("RaycastModule:PointToScreen(5)").find("expects a Vector3"), std::string::npos);
}

TEST_F(ApiTest, ScreenConversionsFollowTheCamera)
{
    SessionView *sv = session_view();
    // The view and the main camera are shared beyond this test, so both are copied here and put
    // back at the end. The checks between are EXPECT only, which do not return early and skip
    // that.
    SessionView saved = *sv;
    sv->published = 0, sv->fb_width = 640, sv->fb_height = 480;
    OrbitCamera *cam = camera_main();
    OrbitCamera cam_saved = *cam;
    camera_defaults(cam);
    // A camera looking at the origin shows it in the middle of the 640 by 480 picture, at 320,
    // 240. The checks round to whole pixels.
    cam->target[0] = cam->target[1] = cam->target[2] = 0;
    EXPECT_EQ(run("x, y, on = RaycastModule:PointToScreen({x = 0, y = 0, z = 0})"), "");
    EXPECT_EQ(eval("math.floor(x + 0.5) .. ' ' .. math.floor(y + 0.5) .. ' ' .. tostring(on)"), "320 240 true");
    EXPECT_EQ(run("o, d = RaycastModule.ScreenToWorld(320, 240, 50)"), "");
    // The third argument of ScreenToWorld is the length of the direction it returns. The square
    // root undoes the split into components.
    EXPECT_EQ(eval("math.floor(math.sqrt(d.x ^ 2 + d.y ^ 2 + d.z ^ 2) + 0.5)"), "50");
    *cam = cam_saved;
    *sv = saved;
}

TEST_F(ApiTest, MarketplacePromptsAndRefusals)
{
    // Ids of 0 and below raise no script error, with either the dot or the colon form of the call.
    EXPECT_EQ(run("MarketplaceModule.PromptPurchase(player, 0)\nMarketplaceModule:PromptGamePassPurchase(player, -2)"), "");
    EXPECT_NE(run("MarketplaceModule:AwardBadge(player, 1)").find("MarketplaceModule:AwardBadge is Scripts only"),
              std::string::npos);
    EXPECT_NE(run("MarketplaceModule.RewardedBadge(player, 1)").find("Scripts only"), std::string::npos);
    EXPECT_NE(run("MarketplaceModule.PromptPurchase()").find("bad argument"), std::string::npos);
    EXPECT_EQ(eval("MarketplaceModule:PlayerOwnsAsset(player, 5)"), "false") << "no session token: false at once";
}

TEST_F(ApiTest, OwnershipQuestionsParkTheScriptUntilTheServiceAnswers)
{
    WebPeer *peer = web_peer_start();
    ASSERT_NE(peer, nullptr);
    api_set_base_url(web_peer_base_url(peer).c_str());
    // The token matters: without one the ownership call answers false at once, as the previous
    // test shows, and nothing would be parked.
    account_sign_in("Ann", 7, "tok");
    web_peer_set_reply(peer, "script_market.php:owns", {200, "{\"result\":true}"});
    // The question is asked inside task.spawn because only a coroutine can be parked. The list
    // records that the spawning chunk goes on before the answer arrives.
    EXPECT_EQ(run("order = {}\n"
                  "task.spawn(function()\n"
                  "  order[#order + 1] = 'asking'\n"
                  "  owned = MarketplaceModule:PlayerOwnsGamePass(player, 12)\n"
                  "  order[#order + 1] = 'answered'\n"
                  "end)\n"
                  "order[#order + 1] = 'spawn returned'"),
              "");
    EXPECT_EQ(eval("table.concat(order, ',')"), "asking,spawn returned") << "the frame does not wait";
    // A reply that never comes ends the loop after 20 s and fails the check below, rather than
    // hanging the run.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (eval("owned") == "nil" && std::chrono::steady_clock::now() < give_up) {
        // Finished requests are handed over here, on the test's own thread, and that is what
        // resumes the parked script. Sleeping alone would not make the answer appear.
        http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(eval("owned"), "true");
    // eval runs on the main Lua thread, which cannot yield, so this works only because no question
    // has to be asked. The request count of 1 below confirms it.
    EXPECT_EQ(eval("MarketplaceModule.PlayerOwnsGamePass(player, 12)"), "true") << "answered from the cache";
    EXPECT_EQ(web_peer_requests(peer).size(), 1u);
    // Asked where the script cannot wait (a sort comparator): Lua's error, no
    // question sent, and nothing left parked for the LocalScript's next wait.
    ASSERT_NE(script_engine_start_local_script(e, -1, -1,
                                               "_, _G.inside = pcall(table.sort, {2, 1}, function(a, b)"
                                               " MarketplaceModule:PlayerOwnsAsset(player, 99) return a < b end)"
                                               " _G.after = type(wait(0.1))"),
              0);
    // Four steps make 0.4 s, well past the wait of 0.1 s. A question left parked would have
    // disturbed that wait, so its normal numeric result is checked too.
    for (int i = 0; i < 4; i++) script_engine_tick(e, 0.1f);
    EXPECT_NE(eval("inside").find("attempt to yield across a C-call boundary"), std::string::npos) << eval("inside");
    EXPECT_EQ(eval("after"), "number");
    EXPECT_EQ(web_peer_requests(peer).size(), 1u);
    // A refused question still answers, at the next step.
    api_set_base_url(std::string(300, 'h').c_str());
    // The 300-letter base address makes the request fail to start. The answer still does not come
    // inside the call: owned stays nil until the bridge steps, and then the script gets false.
    EXPECT_EQ(run("task.spawn(function() refused = MarketplaceModule:PlayerOwnsBadge(player, 3) end)"), "");
    EXPECT_EQ(eval("refused"), "nil");
    script_bridge_step(0.016f);
    EXPECT_EQ(eval("refused"), "false");
    web_peer_stop(peer);
    // The base address and the account outlive this fixture, so both are put back for the tests
    // that follow.
    api_set_base_url(nullptr);
    account_reset();
}

// ---- camera and movement -------------------------------------------------------------------------

TEST_F(ApiTest, MovementSettingsReachTheCharacterAndCamera)
{
    // A negative walk speed is raised to 0, and the mode name is accepted in any case but read
    // back as "Scripted".
    EXPECT_EQ(run("PlayerMovementModule.WalkSpeed = -5\nPlayerMovementModule.MovementMode = 'scripted'\n"
                  "PlayerMovementModule.JumpPower = 30\nPlayerMovementModule.CameraDistanceMax = 40"),
              "");
    EXPECT_EQ(eval("PlayerMovementModule.WalkSpeed .. PlayerMovementModule.MovementMode"), "0.0Scripted");
    EXPECT_NE(run("PlayerMovementModule.Speed = 1").find("PlayerMovementModule: unknown property 'Speed'"),
              std::string::npos);
    EXPECT_NE(run("PlayerMovementModule.Gravity = 0/0").find("finite"), std::string::npos);
    CharacterController c = {};
    OrbitCamera cam = {};
    // Both structs start at zero, so what is read below was written by this call. Gravity is -190,
    // the default, because the NaN write before it was refused.
    script_get_movement_settings(e, &c, &cam);
    EXPECT_EQ(c.walk_speed, 0.0f);
    EXPECT_EQ(c.jump_velocity, 30.0f);
    EXPECT_EQ(c.gravity, -190.0f);
    EXPECT_EQ(c.scripted, 1);
    EXPECT_EQ(cam.max_distance, 40.0f);
    // A mode given as a number is no error; it brings back "Default".
    EXPECT_EQ(run("PlayerMovementModule.MovementMode = 2"), "");
    EXPECT_EQ(eval("PlayerMovementModule.MovementMode"), "Default");
}

TEST_F(ApiTest, CameraOverrideFovAndTweens)
{
    // This is the game's own camera. It is where the fields a script has not set come from once
    // the override begins.
    script_set_camera_state(e, 1, 2, 3, 170, 10, 0, 75);
    EXPECT_EQ(run("CameraModule.FOV = 200"), "");
    EXPECT_EQ(eval("CameraModule.FOV"), "120.0");
    EXPECT_EQ(script_get_camera_fov(e), 120.0f);
    // Setting FOV alone does not take the camera over. Null is accepted for outputs the caller
    // does not want.
    EXPECT_FALSE(script_get_camera_override(e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(run("CameraModule.FOV = 0/0").find("finite"), std::string::npos);
    EXPECT_EQ(run("CameraModule.FOV = 0"), "");
    EXPECT_EQ(eval("CameraModule.FOV"), "60.0") << "1 and below read as the default while the override is off";

    EXPECT_EQ(run("t = CameraModule:Tween({FOV = 30}, 1)"), "");
    script_engine_tick(e, 0.5f);
    EXPECT_EQ(eval("CameraModule.Override"), "false") << "an FOV tween leaves the camera to the game";
    // Half of a 1 s tween from 60 to 30 gives 45. Having read as 60 above, the stored 0 starts the
    // tween from 60 as well.
    EXPECT_NEAR(script_get_camera_fov(e), 45.0f, 0.01f) << "from the default 60";

    EXPECT_EQ(run("CameraModule.Yaw = 170"), "");
    float x = 0, yaw = 0;
    ASSERT_TRUE(script_get_camera_override(e, &x, nullptr, nullptr, &yaw, nullptr, nullptr, nullptr));
    // Writing Yaw turned the override on, and x came along from the game's camera state set at the
    // top.
    EXPECT_EQ(x, 1.0f);
    // From 170 to -170 the short way is 20 degrees through 180, not 340 back through 0. fabs below
    // allows for either sign of the half-way angle.
    EXPECT_EQ(run("done = 0\nCameraModule.Completed:Connect(function() done = done + 1 end)\n"
                  "t = CameraModule:Tween({Yaw = -170}, 1)"),
              "");
    script_engine_tick(e, 0.5f);
    script_get_camera_override(e, nullptr, nullptr, nullptr, &yaw, nullptr, nullptr, nullptr);
    EXPECT_NEAR(std::fabs(yaw), 180.0f, 0.01f) << "through 180, not through 0";
    script_engine_tick(e, 0.6f);
    // The handle of a camera tween that has ended reads "Cancelled", though Completed fired. The
    // count is 1, so the earlier FOV tween, only half done when Yaw was written, added no
    // completion of its own.
    EXPECT_EQ(eval("done .. ' ' .. t.PlaybackState"), "1 Cancelled");
    EXPECT_EQ(run("CameraModule:Tween({Yaw = 10}, 0)"), "");
    EXPECT_EQ(eval("done"), "2") << "a 0 s tween completes inside Tween";
    EXPECT_NE(run("CameraModule:Tween({}, 1)").find("expected Position, Rotation, Yaw, Pitch, Roll, or FOV"),
              std::string::npos);
    EXPECT_NE(run("CameraModule.Zoom = 1").find("CameraModule: unknown property 'Zoom'"), std::string::npos);
    EXPECT_EQ(run("CameraModule.Reset()"), "");
    EXPECT_EQ(eval("tostring(CameraModule.Override) .. ' ' .. CameraModule.FOV"), "false 60.0");
}

// ---- part tweens ---------------------------------------------------------------------------------

TEST_F(ApiTest, TweensEaseFinishAndMarkTheirProperties)
{
    // The start is off zero in x and z to show what a partial goal does: {y = 10} means (0, 10,
    // 0), so half way x has gone from 2 to 1 while y reaches 5.
    int32_t b = brick("b", 7, 2, 0, 4);
    EXPECT_EQ(run("t = TweenModule:Tween(b, {Position = {y = 10}}, 1)"), "");
    // The change bit is set when the tween starts, before any tick has moved the part.
    EXPECT_EQ(script_get_part_flags(e, b), 1u);
    script_engine_tick(e, 0.5f);
    EXPECT_NEAR(ent(b)->position[1], 5.0, 1e-4);
    EXPECT_NEAR(ent(b)->position[0], 1.0, 1e-4) << "missing goal components are 0";
    script_engine_tick(e, 0.6f);
    EXPECT_EQ(eval("t.PlaybackState"), "Completed");
    // The steps add up to 1.1 s, more than the tween lasts, and the end value is the goal exactly,
    // not a rounded or overshot one.
    EXPECT_EQ(ent(b)->position[1], 10.0);
    EXPECT_EQ(script_get_part_flags(e, b), 1u) << "a finished tween leaves its change bit";

    // A tween of 0 s is over before Tween returns, so a handler connected afterwards has missed
    // the event and fired stays false.
    EXPECT_EQ(run("fired = false\nh = TweenModule:Tween(b, {Transparency = 0.5}, 0)\n"
                  "h.Completed:Connect(function() fired = true end)"),
              "");
    EXPECT_FLOAT_EQ(ent(b)->opacity, 0.5f);
    EXPECT_EQ(eval("h.PlaybackState .. tostring(fired)"), "Completedfalse");
    EXPECT_EQ(script_get_part_flags(e, b) & 16, 16u);

    ent(b)->rotation[1] = 350;
    EXPECT_EQ(run("r = TweenModule:Tween(b, {Rotation = {y = 10}}, 1, 'Sine')"), "");
    script_engine_tick(e, 0.5f);
    // From 350 to 10 the short way goes up by 20 degrees, so the middle is 360. The angle is not
    // folded back to 0 on the way.
    EXPECT_NEAR(ent(b)->rotation[1], 360.0, 1e-3);
    // One property of a part has one tween at a time: the second Size tween cancels the first.
    // Rotation, still under way, is not disturbed, as the IsTweening check further down shows.
    EXPECT_EQ(run("s1 = TweenModule:Tween(b, {Size = {x = 2, y = 2, z = 2}}, 1)\n"
                  "s2 = TweenModule:Tween(b, {Size = {x = 3, y = 3, z = 3}}, 1)"),
              "");
    EXPECT_EQ(eval("s1.PlaybackState .. ' ' .. s2.PlaybackState"), "Cancelled Playing");
    EXPECT_EQ(run("b.Size = {x = 1}"), "");
    EXPECT_EQ(eval("s2.PlaybackState"), "Cancelled") << "a direct write stops its property";
    EXPECT_EQ(eval("TweenModule:Tween(b, {Foo = 1}, 1)"), "nil");
    EXPECT_EQ(eval("TweenModule.IsTweening(b, 'Rotation') and not TweenModule.IsTweening(b, 'Size')"), "true");
    EXPECT_NE(run("TweenModule:Tween(workspace, {}, 1)").find("expects a Part, not a Model"), std::string::npos);
    EXPECT_NE(run("TweenModule:Tween(nil, {}, 1)").find("(got nil)"), std::string::npos);
    EXPECT_NE(run("TweenModule:Tween(b, {Position = {x = 0/0}}, 1)").find("finite"), std::string::npos);
}

// A script's colour on a textured mesh brick, written or tweened, shows white
// under the texture from the next frame on, as the brick showed before.
TEST_F(ApiTest, AScriptsColourOnATexturedMeshBrickShowsItsTextureWhite)
{
    // Only the fetch entry is replaced in the copy. calls is a local of this test, so the saved
    // callbacks must be set again before it returns.
    WorldCallbacks saved = *world_callbacks(), calls = saved;
    calls.fetch = record_fetch;
    world_set_callbacks(&calls);
    fetch_recorder_install();
    shown_decals_begin();
    ASSERT_NE(shown_decal_load(21), 0u);
    int32_t b = brick("b", 7, 0, 0, 0);
    // 7 is the brick's id and 21 the decal loaded above, which gives the entity the texture
    // checked below.
    appearance_assign(7, 12, 0, 1, 21, 0, 0);
    SceneEntity *en = entity_get(world.pool, b);
    bricks_apply_appearance();
    ASSERT_NE(en->texture, 0);
    EXPECT_EQ(run("b.Color = Color.new(255, 0, 0)"), "");
    // Green tells the states apart: red is 1 both in the script's colour and in white. The
    // script's value stands until the next bricks_apply_appearance, which makes it 1 again.
    EXPECT_EQ(en->colour[1], 0.0);
    bricks_apply_appearance();
    EXPECT_EQ(en->colour[1], 1.0);
    EXPECT_EQ(run("TweenModule:Tween(b, {Color = {r = 0, g = 0, b = 0}}, 1)"), "");
    script_engine_tick(e, 0.5f);
    // The tween heads for black and is half way, so green has dropped well below 1 before the
    // appearance step whitens it again.
    EXPECT_LT(en->colour[1], 0.9);
    bricks_apply_appearance();
    EXPECT_EQ(en->colour[1], 1.0);
    appearance_clear();
    brick_mesh_cache_clear();
    shown_decals_end();
    fetch_recorder_remove();
    world_set_callbacks(&saved);
}

TEST_F(ApiTest, TweenSlotsAndGenerationsOutliveReuse)
{
    brick("b", 7, 0, 0, 0);
    // The first tween lasts 0 s and frees slot 0 at once, and the second takes it. Handles carry a
    // slot and a generation, so first no longer matches what slot 0 holds.
    EXPECT_EQ(run("first = TweenModule:Tween(b, {Color = {r = 1}}, 0)\n"
                  "reuse = TweenModule:Tween(Instance.new('Part'), {Size = {x = 2}}, 5)"),
              "");
    EXPECT_EQ(eval("first._slot .. ' ' .. reuse._slot"), "0 0") << "a finished slot is taken first";
    EXPECT_EQ(eval("first.PlaybackState"), "Cancelled") << "an old handle reads its tween as over";
    EXPECT_EQ(run("first:Pause()\nfirst:Cancel()\nfirst:Play()"), "");
    EXPECT_EQ(eval("reuse.PlaybackState"), "Playing") << "and steers nothing";
    // With reuse in slot 0, these 127 take slots 1 to 127 and fill the table, so the next tween
    // has to push one out.
    EXPECT_EQ(run("for i = 1, 127 do last = TweenModule:Tween(Instance.new('Part'), {Size = {x = 2}}, 5) end"), "");
    EXPECT_EQ(eval("last._slot"), "127");
    EXPECT_EQ(run("over = TweenModule:Tween(b, {Transparency = 1}, 5)"), "");
    EXPECT_EQ(eval("over._slot .. ' ' .. reuse.PlaybackState"), "0 Cancelled") << "all 128 busy: slot 0 gives way";

    // The generation wraps around without reaching 0.
    e->next_tween_generation = INT32_MAX;
    EXPECT_EQ(run("g1 = TweenModule:Tween(b, {Size = {x = 3}}, 5)\ng2 = TweenModule:Tween(b, {Size = {x = 4}}, 5)"), "");
    EXPECT_EQ(eval("g1._gen .. ' ' .. g2._gen"), "2147483647 -2147483648");
    // After -1 the count would reach 0, which is skipped, so the next generation is 1.
    e->next_tween_generation = -1;
    EXPECT_EQ(run("g3 = TweenModule:Tween(b, {Size = {x = 3}}, 5)\ng4 = TweenModule:Tween(b, {Size = {x = 4}}, 5)"), "");
    EXPECT_EQ(eval("g3._gen .. ' ' .. g4._gen"), "-1 1");
}

// However the other tweens end (by themselves, at once, cancelled once or twice,
// replaced, with their part, replayed, paused), one still playing goes on, and
// so does one begun after all have ended.
TEST_F(ApiTest, APlayingTweenGoesOnHoweverTheOthersEnd)
{
    // Each text ends a tween on o in another way while sv runs on p. The order of calls inside a
    // text is the point: cancelling twice or replaying a finished tween must not count its end
    // twice.
    const char *endings[] = {
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 0.05)",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 0)",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 5) t:Cancel() t:Cancel()",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 5) TweenModule.Cancel(o)",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 5) TweenModule:Tween(o, {Size = {x = 3}}, 0)",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 5) o:Destroy()",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 0) t:Play() t:Play() t:Pause() t:Cancel()",
        "t = TweenModule:Tween(o, {Size = {x = 2}}, 0.05) t:Pause() t:Play()",
    };
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        ASSERT_EQ(run("p = Instance.new('Part') p.Position = {y = 0}\n"
                      "sv = TweenModule:Tween(p, {Position = {y = 10}}, 1)\n"
                      "o = Instance.new('Part')"),
                  "");
        ASSERT_EQ(run(ending), "");
        // Two steps rather than one: tweens of 0.05 s end in the first, and the second shows that
        // p is still being moved afterwards. Together they make half of 1 s, so y is 5.
        script_engine_tick(e, 0.25f);
        script_engine_tick(e, 0.25f);
        EXPECT_EQ(eval("p.Position.y"), "5.0");
        // sv is cancelled as well, so the tween on q starts with none left from this row. Half of
        // its way to 4 is 2.
        ASSERT_EQ(run("sv:Cancel() q = Instance.new('Part') q.Position = {y = 0}\n"
                      "TweenModule:Tween(q, {Position = {y = 4}}, 1)"),
                  "");
        script_engine_tick(e, 0.5f);
        EXPECT_EQ(eval("q.Position.y"), "2.0");
        // The tween on q has half its time left and would otherwise run on into the next row.
        ASSERT_EQ(run("TweenModule.Cancel(q)"), "");
    }
}

// ---- values and globals --------------------------------------------------------------------------

TEST_F(ApiTest, ValueTypesAndRootTables)
{
    // Colours are divided by 255 without an upper limit: 128 gives 0.502 and 300 gives 1.18.
    // Missing vector components are 0, so "1.0" and "0.0" join to "1.00.0". game.Workspace and
    // workspace are different objects, while the two global spellings name the same one. An
    // explosion without a radius gets 5.
    struct Case { const char *expr, *want; } cases[] = {
        {"Color.new(255, 128, 0).R", "1.0"},
        {"string.format('%.3f', RGBColor.new(255, 128, 0).g)", "0.502"},
        {"string.format('%.2f', Color.new(300, 0, 0).r)", "1.18"},
        {"Vector3.new(1).x .. Vector3.new(1).Y", "1.00.0"},
        {"Vector3:new(1, 2, 3).Z", "3.0"},
        {"SurfaceType.Studs", "Stud"},
        {"PartMaterial.LeafyGrass", "LeafyGrass"},
        {"game.Workspace == workspace", "false"},
        {"workspace == Workspace", "true"},
        {"game.Players == Players", "true"},
        {"Explosion.new(1, 2, 3).Radius", "5.0"},
        {"Explosion.new(1, 2, 3, 9).Position.y", "2.0"},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
    EXPECT_NE(run("game.Players = 1").find("game.Players is read-only"), std::string::npos);
    EXPECT_EQ(run("game.MyValue = 5"), "");
    EXPECT_EQ(eval("game.MyValue"), "5");
    // Methods answer to the dot as well as to the colon. The HUD line was given no duration and
    // gets 8 seconds.
    EXPECT_EQ(run("UI:Notify('hello', 2)\nUI.hud('line')"), "");
    EXPECT_STREQ(hud_messages()->notice, "hello");
    EXPECT_EQ(hud_messages()->line_time, 8.0f);
}

TEST_F(ApiTest, ScriptTextsAreStoredValidAndReachTheTerminalEscaped)
{
    // Bytes 128 and 191 are UTF-8 continuation bytes, invalid without a lead byte before them. The
    // stored texts must be valid, yet the leading A has to survive.
    EXPECT_EQ(run("player:Notify(string.rep('\\128', 170))\nplayer:Hud('A' .. string.rep('\\191', 199))"), "");
    const HudMessageState *m = hud_messages();
    EXPECT_TRUE(utf8_valid(m->notice, (int)std::strlen(m->notice)));
    EXPECT_TRUE(utf8_valid(m->line, (int)std::strlen(m->line)));
    EXPECT_EQ(m->line[0], 'A');
    static char lines[6][HUD_LINE_BYTES];
    EXPECT_GE(hud_wrap_text(m->notice, lines, 6, 100, 16), 1) << "the wrap returns";
    EXPECT_GE(hud_wrap_text(m->line, lines, 6, 100, 16), 1);
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    // ESC and the bell character come out as the visible text \x1B and \x07. The pair 195, 169 is
    // a valid two-byte letter and passes unchanged, as does the tab that print puts between its
    // arguments.
    EXPECT_EQ(run("print('\\27[2J\\27]0;x\\7', '\\195\\169')\nwarn('\\27[31mred')"), "");
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    EXPECT_EQ(out, "[Lua] \\x1B[2J\\x1B]0;x\\x07\t\xC3\xA9\n[Lua] warn: \\x1B[31mred\n") << "the terminal sees no escape sequence";
}

TEST_F(ApiTest, SixteenExplosionsAreHitTestedOnce)
{
    brick("b", 7, 0, 0, 0);
    // One explosion more than the 16 that are tested, so the seventeenth adds no hit. The brick's
    // centre is 5 away from each, exactly the radius. Hits are found in the tick, which leaves the
    // script time to connect its handler.
    EXPECT_EQ(run("hits = 0\nfor i = 1, 17 do\n"
                  "  local ex = Explosion.new(5, 0, 0, 5)\n"
                  "  ex.Hit:Connect(function(p, d) hits = hits + 1 end)\nend"),
              "");
    script_engine_tick(e, 0.016f);
    EXPECT_EQ(eval("hits"), "16") << "a part at exactly the radius is hit";
    // The second step finds nothing left to test, so an explosion hits a part once and not once
    // per frame.
    script_engine_tick(e, 0.016f);
    EXPECT_EQ(eval("hits"), "16");
}

TEST_F(ApiTest, ExplosionStartsTheEffect)
{
    // The emitters are shared between tests, and the count of 1 below holds only if none is left
    // from before.
    fx_reset();
    EXPECT_EQ(run("Explosion.new(5, 1, -2, 3)"), "");
    int live = 0;
    for (int i = 0; i < FX_EMITTERS; i++) {
        const EffectEmitter &em = fx_emitters()[i];
        if (!em.active) continue;
        live++;
        EXPECT_EQ(em.position[0], 5.0);
        EXPECT_EQ(em.position[1], 1.0);
        EXPECT_EQ(em.position[2], -2.0);
        // The explosion's radius becomes the size of the effect.
        EXPECT_EQ(em.size, 3.0f);
    }
    EXPECT_EQ(live, 1);
    EXPECT_NE(run("Explosion.new(0, 0 / 0, 0)"), "") << "a non-finite position is a script error";
    fx_reset();
}

TEST_F(ApiTest, PrintJoinsAndCutsOnlyWhenVerbose)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("print(1, nil, true)"), "");
    // Without verbose logging print writes nothing, yet the script sees no error.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("print(1, nil, true)\nwarn('w')\nprint(string.rep('a', 600))"), "");
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    // The 600 letters are cut to 511. The "[Lua] " in front and the line end are not part of that
    // count.
    std::string want = "[Lua] 1\tnil\ttrue\n[Lua] warn: w\n[Lua] " + std::string(511, 'a') + "\n";
    EXPECT_EQ(out, want);
}

} // namespace
