// The tick and the game's entry points: input events and the blocked
// keyboard, Frame and dt 0, touches once per contact through parts,
// ancestors and LocalScript functions, the in-game touch box, clicks, part
// overlaps and explosions, character events, server messages of every
// layout, purchases, and part slots and flags freed with a removed brick.
#include "tests/support/script_fixture.h"

#include "avatar/character.h"
#include "platform/input.h"
#include "world/entity.h"

#include <algorithm>
#include <cstring>

namespace {

// Every tick test runs on this fixture, which puts the input module's state back to nothing
// pressed, no movement and a cursor at 0,0 before the test. That state is set through calls that
// take no engine, so it would otherwise carry over from one test to the next. The tests then drive
// the engine by hand: they change input, world or character, call tick, and read back what Lua
// handlers wrote into globals.
struct TickTest : ScriptFixture {
    void SetUp() override
    {
        ScriptFixture::SetUp();
        input_reset_keys();
        input_clear_mouse_delta();
        input_set_cursor(0, 0);
    }
    void TearDown() override
    {
        input_reset_keys();
        ScriptFixture::TearDown();
    }
    // Connects a recorder of every input event into the global log.
    void record_input()
    {
        // Each entry reads tag(Key,Button,Position.x,Delta.X), with nil for a field the event does
        // not carry. Position is read by a small x and Delta by a capital X, so both spellings
        // have to work. BuiltinButtonPressed adds its bare string without brackets.
        ASSERT_EQ(run("log = ''"
                      " local function rec(tag) return function(o) log = log .. tag .. '(' .. tostring(o.Key) .. ','"
                      "   .. tostring(o.Button) .. ',' .. o.Position.x .. ',' .. o.Delta.X .. ')' end end"
                      " InputModule.InputBegan:Connect(rec('B')) InputModule.InputEnded:Connect(rec('E'))"
                      " InputModule.InputChanged:Connect(rec('C'))"
                      " InputModule.BuiltinButtonPressed:Connect(function(s) log = log .. s end)"), "");
    }
};

TEST_F(TickTest, InputEventsInKeyOrderAndNoneWhileTheKeyboardIsTaken)
{
    record_input();
    input_key_press(65);
    tick(0.1f);
    EXPECT_EQ(eval("log"), "") << "the first tick only takes the snapshot";
    input_key_press(66);
    input_key_press(7);     // no name
    input_key_press(112);
    tick(0.1f);
    // The order is by key number and not by time: 7 comes first with a nil Key, then 66 as B, then
    // 112 as F1. Key 65 is missing because it was already held in the snapshot.
    EXPECT_EQ(eval("log"), "B(nil,nil,0.0,0.0)B(B,nil,0.0,0.0)B(F1,nil,0.0,0.0)");
    ASSERT_EQ(run("log = ''"), "");
    input_mouse_press(INPUT_MOUSE_RIGHT);   // the right button is the scripts' 2
    input_set_cursor(10, 20);
    input_add_mouse_delta(3, 4);
    tick(0.1f);
    // The button event carries the cursor position but a zero delta. The movement comes in an
    // InputChanged event of its own, with neither Key nor Button.
    EXPECT_EQ(eval("log"), "B(nil,2,10.0,0.0)C(nil,nil,10.0,3.0)");
    input_clear_mouse_delta();
    ASSERT_EQ(run("log = ''"), "");
    script_engine_set_input_blocked(e, true);
    input_key_press(67);
    input_key_press(32);
    tick(0.1f);
    EXPECT_EQ(eval("log:find('C,') == nil and log:find('Jump') == nil"), "true") << eval("log");
    // The four ends belong to keys 65, 66, 7 and 112. Keys 67 and 32 went down during the block,
    // so they never began and get no end, and the right mouse button, still held, gets none
    // either.
    EXPECT_EQ(eval("select(2, log:gsub('E%(', ''))"), "4") << "held keys read as released, none typed";
    script_engine_set_input_blocked(e, false);
    ASSERT_EQ(run("log = ''"), "");
    // Keys 67 and 32 are still down, so the first tick after the block reports them as fresh
    // presses.
    tick(0.1f);
    EXPECT_NE(eval("log").find("B(C,"), std::string::npos);
    EXPECT_NE(eval("log").find("B(Space,"), std::string::npos);
}

TEST_F(TickTest, MouseButtonEventsCarryTheScriptsNumbers)
{
    record_input();
    tick(0.1f);   // the snapshot
    struct Case { int button; const char *began, *ended; } cases[] = {
        {INPUT_MOUSE_LEFT, "B(nil,0,0.0,0.0)", "E(nil,0,0.0,0.0)"},
        {INPUT_MOUSE_MIDDLE, "B(nil,1,0.0,0.0)", "E(nil,1,0.0,0.0)"},
        {INPUT_MOUSE_RIGHT, "B(nil,2,0.0,0.0)", "E(nil,2,0.0,0.0)"},
    };
    // The whole log is compared, so one extra event fails a case. Each case therefore releases its
    // own button, and the log is emptied between press and release.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_EQ(run("log = ''"), "");
        input_mouse_press(c.button);
        input_clear_mouse_delta();
        tick(0.1f);
        EXPECT_EQ(eval("log"), c.began);
        ASSERT_EQ(run("log = ''"), "");
        input_mouse_release(c.button);
        tick(0.1f);
        EXPECT_EQ(eval("log"), c.ended);
    }
}

TEST_F(TickTest, FrameOnlyWithTimeButTasksAndScriptsAlways)
{
    ASSERT_EQ(run("frames = 0 RunModule.Frame:Connect(function(dt) frames = frames + 1 last = dt end)"), "");
    ASSERT_NE(start("while true do _G.steps = (steps or 0) + 1 task.wait() end"), 0);
    // Three ticks of dt 0 resume the waiting loop three times but fire no Frame. The next tick
    // uses 0.25, which a float holds exactly, so the text comparison is exact.
    tick(0.0f, 3);
    EXPECT_EQ(eval("frames"), "0");
    EXPECT_EQ(eval("steps"), "3");
    tick(0.25f);
    EXPECT_EQ(eval("frames .. ' ' .. last"), "1 0.25");
}

TEST_F(TickTest, TouchesFireOncePerContactThroughPartsAncestorsAndScripts)
{
    // Group 4 lies in group 3, so a touch of the part in group 4 must also reach the events of
    // group 3. The count has to be 6 for index 5 to be within it.
    world.store->groups[3] = {1, "g3", CONTAINER_ROOT};
    world.store->groups[4] = {1, "g4", 3};
    world.store->groups[5] = {1, "loop", 5};   // its own parent: the walk ends at 64 levels
    world.store->group_count = 6;
    int32_t part = brick(10, 0, 0, 0, 2, 4), looped = brick(11, 50, 0, 0, 2, 5);
    ASSERT_GE(script_part_events_create(e, part), 0);
    ASSERT_GE(script_inst_events_create(e, 3), 0);
    ASSERT_GE(script_inst_events_create(e, 5), 0);
    for (int s = 0; s < 3; s++) {
        // The slots are read by position, which depends on the order of creation above: tag 0 is
        // the part, tag 1 is group 3 and tag 2 is the looping group 5.
        int32_t *refs = s == 0 ? e->part_slots[0].events : e->inst_slots[s - 1].events;
        int32_t touched = refs[s == 0 ? (int)PART_EV_TOUCHED : (int)INST_EV_TOUCHED];
        int32_t ended = refs[s == 0 ? (int)PART_EV_TOUCH_ENDED : (int)INST_EV_TOUCH_ENDED];
        std::string tag = std::to_string(s);
        // The slots hold registry references, so each event is fetched and given a global name
        // before Lua code can connect to it.
        lua_rawgeti(L, LUA_REGISTRYINDEX, touched);
        lua_setglobal(L, ("t" + tag).c_str());
        lua_rawgeti(L, LUA_REGISTRYINDEX, ended);
        lua_setglobal(L, ("e" + tag).c_str());
        ASSERT_EQ(run("log = log or '' t" + tag + ":Connect(function(p) log = log .. 'T" + tag +
                      "' .. (p == player and '' or '?') end) e" + tag + ":Connect(function() log = log .. 'E" + tag + "' end)"), "");
    }
    ASSERT_NE(start("function Touched(p) _G.log = log .. 'L' end wait(1e9)", part), 0);
    // The script body has to run once before its Touched function exists. Its long wait then keeps
    // it alive for the rest of the test.
    tick(0.1f);
    // Firing again in every frame stands for one lasting contact, so each listener logs it once.
    // For the first part the order is part event, ancestor event, script function.
    for (int frame = 0; frame < 3; frame++) {
        script_fire_touched(e, part);
        script_fire_touched(e, looped);
        tick(0.1f);
    }
    EXPECT_EQ(eval("log"), "T0T1LT2");
    // A tick with no touch fired before it ends the contacts. Only the first part is touched again
    // below, so T2 does not come back.
    tick(0.1f);
    EXPECT_EQ(eval("log"), "T0T1LT2E0E1E2");
    script_fire_touched(e, part);
    tick(0.1f);
    EXPECT_EQ(eval("log"), "T0T1LT2E0E1E2T0T1L") << "a new contact";
}

TEST_F(TickTest, TheCharacterBoxTouchesPartsWithinHalfASizeAndMargins)
{
    // A size of 2 gives a half size of 1. The margin is 0.5 along x and z and 1.7 along y, so the
    // limits are 1.5 and 2.7. The limit itself no longer touches: 1.49 hits and 1.5 misses.
    struct Case { double dx, dy, dz; bool touch; } cases[] = {
        {0, 0, 0, true}, {1.49, 0, 0, true}, {1.5, 0, 0, false}, {0, 2.69, 0, true}, {0, 2.7, 0, false},
        {0, 0, -1.49, true}, {0, 0, -1.5, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        remake();
        int32_t part = brick(100 + i++, 0, 0, 0, 2);
        int slot = script_part_events_create(e, part);
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_TOUCHED]);
        lua_setglobal(L, "t");
        ASSERT_EQ(run("hit = false t:Connect(function() hit = true end)"), "");
        const double at[3] = {c.dx, c.dy, c.dz};
        script_touch_test(e, -1, at);
        // The result is read without a tick in between, so the handler has to run inside
        // script_touch_test.
        EXPECT_EQ(eval("hit"), c.touch ? "true" : "false") << c.dx << " " << c.dy << " " << c.dz;
        script_touch_test(e, part, at);   // the character's own entity is skipped
    }
}

TEST_F(TickTest, ClicksAndClickable)
{
    int32_t a = brick(1), b = brick(2, 10);
    EXPECT_FALSE(script_part_is_clickable(e, a));
    ASSERT_NE(start("function Clicked(p) _G.clicks = (clicks or 0) + 1 end wait(1e9)", a), 0);
    // The part becomes clickable only once the script has run and defined Clicked.
    tick(0.1f);
    EXPECT_TRUE(script_part_is_clickable(e, a));
    int slot = script_part_events_create(e, b);
    // Having an event slot is not enough, because a part counts as clickable only while something
    // is connected. The disconnect at the end turns it off again.
    EXPECT_FALSE(script_part_is_clickable(e, b));
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_CLICKED]);
    lua_setglobal(L, "clicked");
    ASSERT_EQ(run("c = clicked:Connect(function() clicks = (clicks or 0) + 10 end)"), "");
    EXPECT_TRUE(script_part_is_clickable(e, b));
    script_fire_clicked(e, a);
    script_fire_clicked(e, b);
    script_fire_clicked(e, -1);
    // The script adds 1 and the connection adds 10, so 11 means that each ran exactly once and
    // that entity -1 was ignored.
    EXPECT_EQ(eval("clicks"), "11");
    ASSERT_EQ(run("c:Disconnect()"), "");
    EXPECT_FALSE(script_part_is_clickable(e, b));
}

TEST_F(TickTest, OverlapsRecordTheFirst32AndExplosionsHitOnce)
{
    int32_t centre = brick(1, 0, 0, 0, 4);
    // The bricks sit 0.05 apart, so the last is at 39 * 0.05 = 1.95 and all 40 overlap the centre
    // part, which reaches 2 from the origin.
    for (int i = 0; i < 40; i++) brick(100 + i, 0.05f * (float)i, 0, 0, 1);
    int32_t far = brick(500, 100, 0, 0, 1);
    int slot = script_part_events_create(e, centre);
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_PART_TOUCHED]);
    lua_setglobal(L, "pt");
    ASSERT_EQ(run("n = 0 pt:Connect(function() n = n + 1 end)"), "");
    tick(0.1f, 2);
    // Two ticks still give 32 and not 64: a recorded overlap does not fire again, and the eight
    // that found no room do not fire at all.
    EXPECT_EQ(eval("n"), "32");
    EXPECT_EQ(e->part_slots[slot].touching_count, 32);

    int hit_ref = script_event_ref_new(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, hit_ref);
    lua_setglobal(L, "hit");
    ASSERT_EQ(run("hits = 0 at = -1 hit:Connect(function(p, d) hits = hits + 1 if d == 5 then at = d end end)"), "");
    // The far part at 100 is 5 away from the explosion at 95, and the radius is inclusive. The
    // other bricks lie near the origin, over 90 away, so the single hit is the far part, and the
    // second tick must not repeat it.
    e->explosions[0] = {hit_ref, 95, 0, 0, 5};   // the far part is at exactly the radius
    e->explosion_count = 1;
    tick(0.1f);
    tick(0.1f);
    EXPECT_EQ(eval("hits"), "1");
    EXPECT_EQ(eval("at"), "5.0");
    (void)far;
}

TEST_F(TickTest, CharacterEventsOnEachChangeAfterTheFirst)
{
    CharacterController ch{};
    ch.health = 100;
    // The engine is given the address once and sees later changes to ch through it, so ch has to
    // stay alive while the ticks run.
    script_engine_set_player_state(e, &ch);
    ASSERT_EQ(run("log = '' player.CharacterAdded:Connect(function(c) log = log .. (c == Character and 'A' or '?') end)"
                  " player.CharacterRemoving:Connect(function() log = log .. 'R' end)"), "");
    tick(0.1f);
    ch.health = 0;
    tick(0.1f);
    tick(0.1f);
    ch.health = 100;
    tick(0.1f);
    ch.dead = 1;
    tick(0.1f);
    // The first tick only records that the character is alive. Health 0 logs R once over two
    // ticks, health 100 logs A, and dead logs R again although health is still 100.
    EXPECT_EQ(eval("log"), "RAR");
}

TEST_F(TickTest, ServerMessagesDecodeValuesOrTheLegacyRayLayout)
{
    ASSERT_EQ(run("got = {} MessageModule.MessageFromServer:Connect(function(n, v) got.n = n got.v = v end)"), "");
    // The floats 1 to 9 do not start with the bytes A7 01, so the data is read by length. From 24
    // bytes the direction is floats 1 to 3 and the origin 4 to 6, and from 36 bytes the hit point
    // is 7 to 9. One byte less leaves the group nil, while data_len is set in every case.
    struct Case { uint32_t len; const char *check; } cases[] = {
        {23, "got.v.data_len .. tostring(got.v.dir_x)"},
        {24, "got.v.data_len .. got.v.dir_x .. got.v.x .. got.v.origin_z .. tostring(got.v.hit_x)"},
        {35, "got.v.data_len .. tostring(got.v.hit_x)"},
        {36, "got.v.data_len .. got.v.hit_x .. got.v.hit_z"},
    };
    const char *want[] = {"23nil", "241.01.06.0nil", "35nil", "367.09.0"};
    float f[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t data[40] = {};
    std::memcpy(data, f, sizeof f);
    for (int i = 0; i < 4; i++) {
        script_fire_message_from_server(e, "ray", data, cases[i].len);
        EXPECT_EQ(eval(cases[i].check), want[i]) << cases[i].len;
    }
    // After A7 01 comes the integer tag 08 and then 7 in four bytes, lowest first, so the handler
    // gets a plain number instead of a table.
    const uint8_t value[] = {0xA7, 0x01, 0x08, 0x07, 0x00, 0x00, 0x00};
    script_fire_message_from_server(e, "val", value, sizeof value);
    EXPECT_EQ(eval("got.n .. got.v"), "val7");
    script_fire_message_from_server(e, "", value, sizeof value);
    script_fire_message_from_server(e, nullptr, value, sizeof value);
    // A message with an empty or null name fires nothing, so the name from the message before is
    // still there.
    EXPECT_EQ(eval("got.n"), "val");
    script_fire_purchase_finished(e, 77, true);
    ASSERT_EQ(run("MarketplaceModule.PromptPurchaseFinished:Connect(function(p, id, ok) bought = (p == player) and id .. tostring(ok) end)"), "");
    script_fire_purchase_finished(e, 78, false);
    EXPECT_EQ(eval("bought"), "78false");
    // All these calls come from outside Lua, so each must leave the stack as it found it.
    EXPECT_EQ(lua_gettop(L), 0);
}

// Whichever part slots are freed (once, or again), the touch ends of the parts
// left still fire, and so do those of a part whose slot is taken afterwards.
TEST_F(TickTest, TouchEndsOfThePartsLeftFireWhateverIsRemoved)
{
    // The bricks are made once and reused after every remake, while the event slots are watched
    // anew in each round.
    int32_t parts[3] = {brick(31), brick(32, 10), brick(33, 20)};   // a and b, then c
    const char *removals[] = {"", "a", "aa", "ab", "ba"};
    for (const char *removed : removals) {
        SCOPED_TRACE(std::string("removed '") + removed + "'");
        remake();
        // An ASSERT in here leaves only the lambda and not the test.
        auto watch = [&](int i) {
            int slot = script_part_events_find_or_create(e, parts[i]);
            ASSERT_GE(slot, 0);
            lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_TOUCH_ENDED]);
            lua_setglobal(L, "ended");
            ASSERT_EQ(run(std::string("ended:Connect(function() log = log .. '") + (char)('a' + i) + "' end)"), "");
        };
        watch(0);
        watch(1);
        std::string left = "ab";
        for (const char *r = removed; *r; r++) {
            script_part_removed(e, parts[*r - 'a']);
            left.erase(std::remove(left.begin(), left.end(), *r), left.end());
        }
        // The first of the two ticks takes in the contacts and the second, with nothing fired,
        // ends them. All three parts are touched each time, so a removed or unwatched part that
        // still logged would show up.
        auto ends = [&] {
            run("log = ''");
            for (int32_t part : parts) script_fire_touched(e, part);
            tick(0.1f, 2);
            std::string log = eval("log");
            std::sort(log.begin(), log.end());   // they fire in slot order, and c may take a freed slot
            return log;
        };
        EXPECT_EQ(ends(), left);
        watch(2);
        EXPECT_EQ(ends(), left + "c");
    }
}

TEST_F(TickTest, ARemovedBrickFreesItsSlotAndFlags)
{
    int32_t part = brick(9);
    int slot = script_part_events_create(e, part);
    lua_rawgeti(L, LUA_REGISTRYINDEX, e->part_slots[slot].events[PART_EV_CLICKED]);
    lua_setglobal(L, "clicked");
    ASSERT_EQ(run("clicked:Connect(function() stale = true end)"), "");
    script_set_part_flags(e, part, SCRIPT_PART_SIZED);
    script_set_part_flags(e, part, SCRIPT_PART_COLOURED);
    // The flags are bits that add up, 4 for sized and 8 for coloured, so clearing the first leaves
    // 8.
    EXPECT_EQ(script_get_part_flags(e, part), 12u);
    script_clear_part_flags(e, part, SCRIPT_PART_SIZED);
    EXPECT_EQ(script_get_part_flags(e, part), 8u);
    EXPECT_EQ(script_get_part_flags(e, -1), 0u);
    script_part_removed(e, part);
    EXPECT_EQ(script_part_events_find(e, part), -1);
    EXPECT_EQ(script_get_part_flags(e, part), 0u);
    EXPECT_FALSE(script_part_is_clickable(e, part)) << "a later brick at this entity inherits nothing";
    script_fire_clicked(e, part);
    EXPECT_EQ(eval("stale"), "nil");
    // The removed brick's slot must be free again, or this loop would run out one short. With all
    // slots taken, the next creation gives -1.
    for (int i = 0; i < SCRIPT_PART_SLOTS; i++) ASSERT_GE(script_part_events_create(e, 1000 + i), 0);
    EXPECT_EQ(script_part_events_create(e, 5000), -1);
}

}  // namespace
