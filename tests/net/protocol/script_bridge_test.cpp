// The script bridge against a bound world with physics: script messages out
// (name and size limits), in (laser shots, deaths, the server's messages), the
// purchase prompt, ownership questions against the test web API, the session's
// groups and worn items, part shapes, script rays, the screen projection and
// the HUD's script texts.
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "net/web/account_state.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/script_send.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "screens/catalog.h"
#include "screens/screens.h"
#include "script/engine.h"
#include "script/session_queries.h"
#include "tests/support/game_peer.h"
#include "tests/support/player_records.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "ui/hud.h"
#include "ui/routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Installed in SetUp as the avatar look's fetch function: it starts no request and never calls the
// callback, so an appearance fetch simply stays unanswered for the length of a test.
void no_fetch(const char *, HttpCallback, void *) {}

// Builds the 41 bytes of a laser shot: nine floats (two points, the second being the beam's end,
// then a colour), one byte for the kind of hit and a four-byte id. The tests use kind 2 with a
// brick's id, 1 with a player's id, and 0 where no target is wanted. The points are fixed, so
// shots are told apart by their red value.
std::string laser(float colour_r, uint8_t kind, int32_t id)
{
    return peer_f32s({0, 1, 2, 10, 11, 12, colour_r, 0.5f, 0.25f}) + std::string(1, (char)kind) + peer_le32((uint32_t)id);
}

// Incoming layout: a four-byte sender, a length byte, the name without a terminator, then data up
// to the payload's end. The sender decides the route: 0 is the server, whose messages go to the
// scripts, while the shots and deaths sent under a player's id are handled by the game itself. One
// length byte can describe at most 255 characters.
std::string script_message(int32_t sender, const std::string &name, const std::string &data)
{
    return peer_le32((uint32_t)sender) + std::string(1, (char)name.size()) + name + data;
}

// The tests work on global game state, so SetUp rebuilds it for each of them. A test starts
// offline as player 1, with a Lua engine whose listener gathers the server's messages in the
// global table got. Only a test that examines outgoing bytes needs connect(); incoming messages
// are handed over through server() without a socket.
struct BridgeTest : ::testing::Test {
    WorldFixture world{true};
    ScriptEngine *engine = nullptr;
    // The test's own end of the socket pair. It stays -1 unless connect() ran, which is how
    // TearDown knows whether there is anything to close.
    int fd = -1;
    // A fatal assertion returns only from the function it stands in, so a failing chunk ends this
    // helper and marks the test as failed, but the calling test runs on.
    void lua(const char *chunk)
    {
        lua_State *L = engine->state;
        ASSERT_EQ(luaL_dostring(L, chunk), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    }
    // The expression is wrapped in tostring, so results are compared as text: a float 2 reads
    // "2.0" and a missing field "nil". An error comes back as a string as well, so a failed
    // comparison prints Lua's own message.
    std::string eval(const char *expr)
    {
        lua_State *L = engine->state;
        std::string chunk = std::string("return tostring(") + expr + ")";
        if (luaL_dostring(L, chunk.c_str()) != LUA_OK) return std::string("error: ") + lua_tostring(L, -1);
        // The copy has to be made before the stack is cleared, because the characters belong to
        // the Lua value that lua_settop releases.
        std::string out = lua_tostring(L, -1);
        lua_settop(L, 0);
        return out;
    }
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        // Zeroing g_game leaves the socket at 0, which is a valid descriptor; -1 marks it as not
        // connected, and has to come after the memset.
        g_game.connection.socket = -1;
        g_game.session.local_player_id = 1;
        world_set_loaded(true);
        avatar_look_set_fetch(no_fetch);
        players_reset();
        script_bridge_reset();
        engine = script_engine_create(world.pool);
        world_ctx()->scripts = engine;
        // Each entry of got is a pair in order of arrival: got[n][1] is the message name and
        // got[n][2] the decoded value. The count #got therefore also shows when a message did not
        // reach the scripts.
        lua("got = {}\nMessageModule.MessageFromServer:Connect(function(name, v) got[#got + 1] = {name, v} end)");
        std::memset(&g_catalog, 0, sizeof g_catalog);
        *character_local() = CharacterController{};
        test_clock_set(50.0);
    }
    void TearDown() override
    {
        players_reset();
        avatar_look_set_fetch(nullptr);
        script_bridge_reset();
        // The context lets go of the engine before it is destroyed, so nothing can reach a freed
        // engine through the world.
        world_ctx()->scripts = nullptr;
        script_engine_destroy(engine);
        net_close(&g_game.connection);
        if (fd >= 0) close(fd);
    }
    // Gives the game one end of a socket pair and keeps the other in fd, where the test reads the
    // frames the game sends. The online flag is set only once the pair exists.
    void connect()
    {
        fd = game_peer_pair(&g_game.connection);
        ASSERT_GE(fd, 0);
        g_game.session.online = 1;
    }
    // Hands the payload straight to the dispatcher under its message type, so the handler has
    // finished by the time this returns and its effects can be checked on the next line.
    void server(uint8_t type, const std::string &p) { net_dispatch(game_net(), type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    // A brick with a body, its centre at (x, y, z).
    int32_t brick(int32_t id, double x, double y, double z, float opacity = 1, float sx = 4, float sy = 4, float sz = 4)
    {
        int32_t i = world.add_brick(id, "", CONTAINER_ROOT, true, sx, sy, sz);
        SceneEntity *e = entity_get(world.pool, world.store->bricks[i].entity);
        e->position[0] = x, e->position[1] = y, e->position[2] = z;
        e->opacity = opacity;
        // The body is created last, once the entity has its position, so that it starts where the
        // brick stands and not at the place add_brick gave it.
        brick_body_create(i);
        // This is the index into the brick store, neither the brick's id nor its entity; callers
        // go through bricks[i].entity to reach the entity.
        return i;
    }
};

TEST_F(BridgeTest, OutgoingMessagesCutTheNameAndDropWhatExceeds640Bytes)
{
    net_send_script_message(game_net(), "Ping", (const uint8_t *)"x", 1);   // offline: nothing
    connect();
    std::string long_name(70, 'n'), name63(63, 'm');
    // With a 63-character name the payload is 1 + 63 + 576 = 640 bytes, exactly the limit; one
    // more data byte makes 641 and the message is dropped whole, not shortened.
    std::string data576(576, 'd'), data577(577, 'd');
    net_send_script_message(game_net(), long_name.c_str(), (const uint8_t *)"ab", 2);
    net_send_script_message(game_net(), "", (const uint8_t *)"ab", 2);
    net_send_script_message(game_net(), name63.c_str(), (const uint8_t *)data577.data(), 577);
    net_send_script_message(game_net(), name63.c_str(), (const uint8_t *)data576.data(), 576);
    net_send_script_message(game_net(), "Solo", nullptr, 0);
    // Three frames are expected from the sends above: the cut name, the 640-byte message and Solo.
    // A dropped message that slipped through would shift the frames and fail the checks on their
    // contents.
    std::vector<GamePeerFrame> frames = game_peer_read_frames(fd, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, std::string(1, 63) + std::string(63, 'n') + "ab");
    EXPECT_EQ(frames[1].payload.size(), 640u);
    EXPECT_EQ(frames[1].payload.substr(0, 64), std::string(1, 63) + name63);
    EXPECT_EQ(frames[2].payload, std::string("\x04Solo"));
    for (const GamePeerFrame &f : frames) EXPECT_EQ(f.type, 0x82);
}

TEST_F(BridgeTest, LaserShotsDrawBeamsOfOthersAndApplyEveryHit)
{
    int32_t i = brick(77, 0, 0, 0);
    // Starts loose so that the change to anchored can be seen: the message one byte short must
    // leave it 0, the complete one must set it to 1.
    world.store->bricks[i].anchored = 0;
    server(0x82, script_message(5, "LaserShot", laser(1, 2, 77).substr(0, 40)));   // 40 bytes: nothing
    EXPECT_FALSE(laser_beams()[0].active);
    EXPECT_EQ(world.store->bricks[i].anchored, 0);

    int32_t body = entity_get(world.pool, world.store->bricks[i].entity)->body;
    ASSERT_NE(body, 0);
    // Clearing the anchored field alone does not make the body move, so the body is made dynamic
    // here; the hit then has to change both the stored flag and the physics state.
    physics_make_dynamic(world.physics, body, 0.0f);   // a loose brick falling
    server(0x82, script_message(5, "LaserShot", laser(0.75f, 2, 77)));
    EXPECT_FALSE(physics_is_dynamic(world.physics, body)) << "a hit loose brick stops where it is";
    const LaserBeam &b = laser_beams()[0];
    ASSERT_TRUE(b.active);
    EXPECT_EQ(b.end[2], 12.0);
    // 0.75 is exact in binary, so it survives the trip through a four-byte float and can be
    // compared without a tolerance.
    EXPECT_EQ(b.colour[0], 0.75);
    EXPECT_FLOAT_EQ(b.remaining, LASER_BEAM_SECONDS);
    const SceneEntity *e = entity_get(world.pool, world.store->bricks[i].entity);
    EXPECT_EQ(world.store->bricks[i].anchored, 1);
    // The brick gets a fixed hit colour: its green becomes 0.08 although the message carried 0.5,
    // which colours the beam only.
    EXPECT_EQ(e->colour[1], 0.08);
    EXPECT_EQ(e->glow, 1.0f);

    // The local player's own shot draws nothing, but its hit on the local player holds it.
    character_local()->position[0] = 3;
    character_local()->velocity[1] = -9;
    // Sender 1 is the local player's id from SetUp, and the target is player 1 too. The beam is
    // left out because of the sender, while the hit is still applied because of the target.
    server(0x82, script_message(1, "LaserShot", laser(1, 1, 1)));
    EXPECT_FALSE(laser_beams()[1].active);
    EXPECT_FLOAT_EQ(g_game.effects.teleport_timer, LASER_HOLD_SECONDS);
    EXPECT_FLOAT_EQ(g_game.effects.forcefield_time_local, LASER_FORCEFIELD_SECONDS);
    // The hold remembers where the player stood when hit (x = 3) and clears the velocity, so the
    // fall at -9 does not carry on.
    EXPECT_EQ(g_game.effects.teleport_position[0], 3.0);
    EXPECT_EQ(character_local()->velocity[1], 0.0);

    // All 16 busy: the beam closest to its end gives way; beams end after 0.2 s.
    for (int n = 1; n < LASER_BEAM_SLOTS; n++) {
        // The small step gives every beam a different age. Slot 0 still holds the first beam,
        // which after 15 steps has 0.2 - 0.015 = 0.185 s left, less than any other, so the next
        // shot must replace that one.
        script_bridge_step(0.001f);
        server(0x82, script_message(5, "LaserShot", laser((float)n, 0, 0)));
    }
    server(0x82, script_message(5, "LaserShot", laser(99, 0, 0)));
    EXPECT_EQ(laser_beams()[0].colour[0], 99.0);
    script_bridge_step(0.1f);
    EXPECT_TRUE(laser_beams()[0].active);
    // The steps add up to 0.21 s, just past the 0.2 s a beam lasts, so even the newest beam in
    // slot 0 has ended.
    script_bridge_step(0.11f);
    for (int n = 0; n < LASER_BEAM_SLOTS; n++) EXPECT_FALSE(laser_beams()[n].active) << n;
    EXPECT_EQ(eval("#got"), "0") << "players' messages stay away from the scripts";
}

// A hit on another player holds its move and shows its force field; the frame's
// count-down ends both, and the force field fades out instead of staying.
TEST_F(BridgeTest, ALaserHitOnARemotePlayerHoldsAndShieldsItUntilBothTimersRunOut)
{
    server(0x10, peer_player_record(9, "Bob", 900));
    // The handlers speak of player ids, the arrays of slots. One slot leads to two records: the
    // PlayerRecord holds the stopped move, the AvatarRemote the force field that is drawn.
    int slot = player_find(9);
    ASSERT_GE(slot, 0);
    server(0x82, script_message(5, "LaserShot", laser(1, 1, 9)));
    PlayerRecord *bob = player_get(slot);
    AvatarRemote *shown = avatar_remote(slot);
    EXPECT_FLOAT_EQ(bob->laser_hit, LASER_HOLD_SECONDS);
    EXPECT_FLOAT_EQ(shown->forcefield_time, LASER_FORCEFIELD_SECONDS);
    remote_players_count_down(1.0f);
    EXPECT_NEAR(bob->laser_hit, LASER_HOLD_SECONDS - 1.0f, 1e-6);
    EXPECT_NEAR(shown->forcefield_time, LASER_FORCEFIELD_SECONDS - 1.0f, 1e-6);
    // Now 1.5 s have passed in all. That uses up the hold, which must stop at exactly 0, while the
    // longer force field still has time left and counts on by itself.
    remote_players_count_down(0.5f);
    EXPECT_EQ(bob->laser_hit, 0.0f) << "never below 0";
    EXPECT_NEAR(shown->forcefield_time, LASER_FORCEFIELD_SECONDS - 1.5f, 1e-6);
    remote_players_count_down(1.0f);
    EXPECT_EQ(shown->forcefield_time, 0.0f);
}

TEST_F(BridgeTest, DeathsOfPlayersAndServerMessagesReachTheirTargets)
{
    server(0x10, peer_player_record(9, "Bob", 900));
    int slot = player_find(9);
    ASSERT_GE(slot, 0);
    // Sent under Bob's id, this marks his record as dead and stays away from the scripts. The same
    // name sent by sender 0 further down is an ordinary script message and changes no player.
    server(0x82, script_message(9, "PlayerDied", ""));
    EXPECT_EQ(player_get(slot)->dead, 1);
    EXPECT_EQ(player_get(slot)->anim_state, 6);
    EXPECT_EQ(eval("#got"), "0");

    server(0x82, script_message(0, "PlayerDied", "xy"));
    // The name is sent with its full count of 70 but reaches Lua with 63 characters. The reader
    // must still skip all 70 to find the data behind it.
    server(0x82, script_message(0, std::string(70, 'q'), "\xA7\x01\x01\x01"));
    // Eight floats arrive as a table with named fields: the second is dir_y (2) and the sixth
    // origin_z (6). There are too few of them for a hit point, so hit_x stays nil.
    server(0x82, script_message(0, "Ray", peer_f32s({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(eval("#got"), "3");
    // Data that does not decode to a value still arrives, as an object that gives its length: two
    // bytes here.
    EXPECT_EQ(eval("got[1][1] .. ' ' .. got[1][2].data_len"), "PlayerDied 2");
    EXPECT_EQ(eval("got[2][1]"), std::string(63, 'q'));
    EXPECT_EQ(eval("got[2][2]"), "true");
    EXPECT_EQ(eval("got[3][2].dir_y .. ' ' .. got[3][2].origin_z .. ' ' .. tostring(got[3][2].hit_x)"), "2.0 6.0 nil");
    server(0x82, peer_le32(0) + "\x09" + "Pong");   // the name runs past the end: dropped
    EXPECT_EQ(eval("#got"), "3");
    ragdoll_destroy(ragdoll_remote(slot));
}

TEST_F(BridgeTest, PurchasePromptsOpenTheCatalogOrTheGamePass)
{
    // These are static because the routing targets are plain function pointers: a lambda can only
    // become one without captures, so it must write to static storage. They are zeroed by hand
    // since they outlive a single run.
    static int32_t pass_opened;
    static int catalog_opens;
    pass_opened = 0, catalog_opens = 0;
    RoutingTargets saved = *routing_targets();
    routing_targets()->gamepass_reset = [](const char *) {};
    routing_targets()->gamepass_open = [](int32_t id) { pass_opened = id; };
    routing_targets()->catalog_open = [](const char *, const OverlayLook *) { catalog_opens++; };
    // The payload is a four-byte id with an optional byte behind it: a trailing 1 makes the id a
    // game pass (14), a bare id is a catalog item (12). Ids of 0 and below open nothing.
    struct Case { std::string payload; int32_t item, pass; } cases[] = {
        {peer_le32(0) + "\x01", 0, 0},
        {peer_le32(12), 12, 0},
        {peer_le32(13) + "\x00", 13, 0},
        {peer_le32(14) + "\x01", 0, 14},
        {peer_le32((uint32_t)-3), 0, 0},
    };
    for (const Case &c : cases) {
        std::memset(&g_catalog, 0, sizeof g_catalog);
        pass_opened = 0;
        server(0x27, c.payload);
        EXPECT_EQ(g_catalog.outcome.id, c.item);
        EXPECT_EQ(pass_opened, c.pass);
    }
    // Items 12 and 13 opened the catalog; the pass and the two refused ids did not.
    EXPECT_EQ(catalog_opens, 2);
    script_prompt_purchase(0);
    script_prompt_gamepass(-1);
    EXPECT_EQ(catalog_opens, 2);
    EXPECT_EQ(pass_opened, 0);
    *routing_targets() = saved;
}

// Completion callbacks are plain function pointers without a context argument, so the answer is
// recorded in static members. The ticket shows which question was answered, and calls keeps
// counting through the whole test.
struct Answers {
    static inline int calls;
    static inline uint32_t ticket;
    static inline bool result;
    static void done(uint32_t t, bool r) { calls++, ticket = t, result = r; }
};

// Completions pumped until one is delivered (20 s at most).
bool one_delivered()
{
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // deadline.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (http_pump_completions() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The argument is the running total of answers since calls was zeroed, not a number of further
// ones. It gives up silently after 20 s, so the caller has to check the result itself.
void pump_until(int calls)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Answers::calls < calls && std::chrono::steady_clock::now() < give_up) {
        http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(BridgeTest, OwnershipQuestionsNeverBlockAndCacheEachAnswer)
{
    WebPeer *peer = web_peer_start();
    ASSERT_NE(peer, nullptr);
    api_set_base_url(web_peer_base_url(peer).c_str());
    Answers::calls = 0;
    EXPECT_EQ(script_player_owns_asset(5, Answers::done, 1, false), MARKET_FALSE) << "no token";
    account_sign_in("Ann", 3, "home&tok=+");
    EXPECT_EQ(script_player_owns_asset(0, Answers::done, 1, false), MARKET_FALSE);

    // The note field holds the text "result":true inside a quoted string, ahead of the real field.
    // A plain search for the text would answer true; the reader must find the actual value, false.
    web_peer_set_reply(peer, "script_market.php:owns", {200, "{\"note\":\"\\\"result\\\":true\",\"result\":false}"});
    EXPECT_EQ(script_player_owns_asset(5, Answers::done, 7, false), MARKET_PENDING);
    pump_until(1);
    EXPECT_EQ(Answers::calls, 1);
    EXPECT_EQ(Answers::ticket, 7u);
    EXPECT_FALSE(Answers::result) << "the value decides, not a quoted text";
    // A cached answer is returned directly, so ticket 8 never gets a callback and no second
    // request goes out; the request log below confirms it.
    EXPECT_EQ(script_player_owns_asset(5, Answers::done, 8, false), MARKET_FALSE) << "cached";

    web_peer_set_reply(peer, "script_market.php:created", {200, "{\"result\": true}"});
    // The kind is reduced to its letters in lower case: "Game-Pass 2 x" goes out as "gamepassx".
    // The next question, spelled that way, therefore finds the same cache entry.
    EXPECT_EQ(script_player_created("Game-Pass 2 x", 6, Answers::done, 9, false), MARKET_PENDING);
    pump_until(2);
    EXPECT_TRUE(Answers::result);
    EXPECT_EQ(script_player_created("gamepassx", 6, Answers::done, 10, false), MARKET_TRUE);

    web_peer_set_reply(peer, "script_market.php:owns", {500, ""});
    // A 500 reply still completes the question, with false, so the caller is not left waiting. It
    // is not cached, and the repeated question costs another request.
    EXPECT_EQ(script_player_owns_badge(4, Answers::done, 11, false), MARKET_PENDING);
    pump_until(3);
    EXPECT_FALSE(Answers::result);
    EXPECT_EQ(script_player_owns_badge(4, Answers::done, 12, false), MARKET_PENDING) << "a failure is asked again";
    pump_until(4);
    EXPECT_EQ(Answers::calls, 4);

    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    // Four requests for all the questions above: one asset, one creator and the badge twice. The
    // questions without a token, with id 0 or with a cached answer sent none.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].form["action"], "owns");
    EXPECT_EQ(log[0].form["id"], "5");
    EXPECT_EQ(log[0].form.count("kind"), 0u);
    // The characters &, = and + have a meaning of their own in form data, so this passes only if
    // the token was encoded on the way out.
    EXPECT_EQ(log[0].form["session_token"], "home&tok=+");
    EXPECT_EQ(log[1].form["kind"], "gamepassx");
    EXPECT_EQ(log[2].form["kind"], "badge");

    // A reset drops the answer of a question still in flight.
    web_peer_delay(peer, "script_market.php:owns", 100);
    int asked = 0;
    // Counts the owns requests sent so far (one asset, two badges: 3), so that the wait below is
    // for the fourth, which belongs to the dropped question.
    for (WebPeerRequest &r : log) asked += r.form["action"] == "owns";
    EXPECT_EQ(script_player_owns_gamepass(3, Answers::done, 13, false), MARKET_PENDING);
    script_bridge_reset();
    ASSERT_TRUE(web_peer_wait_sent(peer, "script_market.php:owns", asked + 1));
    // The late completion must really be delivered here. Without this check an unchanged count of
    // 4 could just mean that the reply had not come yet.
    ASSERT_TRUE(one_delivered());
    EXPECT_EQ(Answers::calls, 4);
    web_peer_stop(peer);
    api_set_base_url(nullptr);
    // The sign-in is global state, so it is undone here; a token left behind would change the "no
    // token" answer of a later run.
    account_reset();
}

TEST_F(BridgeTest, GroupsRanksAndWornItems)
{
    JoinTicket t = {};
    t.group_count = 2;
    t.group_ids[0] = 10, t.group_ids[1] = 20;
    std::strcpy(t.group_ranks[0], "Admin");
    std::strcpy(t.group_tags[1], "VIP");
    std::strcpy(t.group_ranks[1], "Member");
    session_set_groups(&t);
    // A rank question matches either the group's rank or its tag, without regard to case: group 20
    // answers to both "vip" and "MEMBER". A fitting rank does not help when the player is not in
    // the group, as with id 30.
    struct Case { int32_t id; const char *rank; bool in, ranked; } cases[] = {
        {10, "admin", true, true}, {20, "vip", true, true}, {20, "MEMBER", true, true},
        {10, "", true, false},     {30, "Admin", false, false}, {0, "Admin", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(player_in_group(c.id), c.in) << c.id;
        EXPECT_EQ(player_in_group_rank(c.id, c.rank), c.ranked) << c.id << " " << c.rank;
    }
    EXPECT_FALSE(player_in_group_rank(10, nullptr));
    session_set_groups(&(t = JoinTicket{}));

    LocalLook saved = *avatar_local_look();
    LocalLook *l = avatar_local_look();
    // The ids are spread over different kinds of slot, so each has to be searched. The unset pants
    // hold 0, which is why asking for id 0 must be refused and not found there.
    l->shirt = 4, l->package = 8, l->accessories[10] = 9, l->emotes[7] = 12, l->pants = 0;
    for (int32_t id : {4, 8, 9, 12}) EXPECT_TRUE(player_is_wearing(id)) << id;
    for (int32_t id : {0, -1, 5}) EXPECT_FALSE(player_is_wearing(id)) << id;
    *l = saved;
}

TEST_F(BridgeTest, ShapesOfScriptPartsAndBricks)
{
    int32_t i = world.add_brick(3);
    world.store->bricks[i].shape = 2;
    world.store->bricks[i].physical = 0;
    int32_t brick_entity = world.store->bricks[i].entity;
    int32_t part = instance_part_create();
    ASSERT_GE(part, 0);
    instance_part_set_shape(part, 3);
    bool physical = false;
    // Script parts and bricks are both looked up by entity index. The physical flag of the brick
    // comes from its stored field, 0 here, while the script part reports true.
    EXPECT_STREQ(part_shape_name(part, &physical), "Wedge");
    EXPECT_TRUE(physical);
    EXPECT_STREQ(part_shape_name(brick_entity, &physical), "Cylinder");
    EXPECT_FALSE(physical);
    EXPECT_EQ(part_shape_name(4000, nullptr), nullptr);
    // A shape number without a name of its own falls back to Box, unlike an entity that does not
    // exist, which gives null.
    world.store->bricks[i].shape = 9;
    EXPECT_STREQ(part_shape_name(brick_entity, nullptr), "Box");
}

TEST_F(BridgeTest, ScriptRaysTakeTheNearestHitAndSkipSeeThroughOnes)
{
    // Bricks are 4 units deep, so the near faces lie 2 in front of the centres: this one is hit at
    // 18, the glass at -10 is hit at 8.
    brick(1, 0, 0, -20);
    int32_t glass = brick(2, 0, 0, -10, 0.5f);
    int32_t glass_entity = world.store->bricks[glass].entity;
    Vec3 o = {0, 0, 0}, down_z = {0, 0, -1};
    ScriptRayHit h = script_raycast(o, down_z, 100, false);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.entity, glass_entity);
    EXPECT_NEAR(h.distance, 8.0f, 0.05f);
    EXPECT_NEAR(h.normal[2], 1.0, 1e-3);
    EXPECT_EQ(h.kind, SCRIPT_HIT_PART);

    h = script_raycast(o, down_z, 100, true);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.entity, world.store->bricks[brick_index_of(1)].entity);
    EXPECT_NEAR(h.distance, 18.0f, 0.05f);
    h = script_raycast(o, down_z, 100, false);
    EXPECT_EQ(h.entity, glass_entity) << "bodies skipped once are back in collision";

    // The nearest face is 8 away. From 5,000 up the length is ignored and the direction's own
    // length counts: 1 falls short, 30 reaches the glass.
    struct Case { Vec3 dir; float length; bool hit; } cases[] = {
        {{0, 0, -1}, 5, false},              // shorter than the distance
        {{0, 0, -1}, 0, false},
        {{0, 0, 0}, 100, false},
        {{0, 0, -1}, 5000, false},           // 5,000 and more: the direction's own length (1)
        {{0, 0, -30}, 5000, true},
        {{0, 0, -1}, NAN, false},
    };
    for (const Case &c : cases) EXPECT_EQ(script_raycast(o, c.dir, c.length, false).hit, c.hit) << c.length;

    // A turned brick is hit by its own box.
    int32_t turned = brick(3, 30, 0, 0, 1, 10, 1, 1);
    SceneEntity *e = entity_get(world.pool, world.store->bricks[turned].entity);
    // Set after the body was made, so the ray has to take the new angle into account. Turned, the
    // 10-unit side runs along z and its end is at z = 5, 5 from the origin at z = 10; unturned,
    // the face at 0.5 would give 9.5.
    e->rotation[1] = 90;
    h = script_raycast({30, 0, 10}, {0, 0, -1}, 100, false);
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.distance, 5.0f, 0.05f);
}

TEST_F(BridgeTest, ScreenProjectionRoundTripsThroughTheCamera)
{
    SessionView *sv = session_view();
    SessionView saved = *sv;
    sv->published = 0;
    sv->fb_width = 800, sv->fb_height = 600;
    OrbitCamera *cam = camera_main();
    OrbitCamera cam_saved = *cam;
    camera_defaults(cam);
    cam->target[0] = 0, cam->target[1] = 0, cam->target[2] = 0;
    cam->distance = 10;
    float x = -1, y = -1;
    EXPECT_TRUE(world_to_screen({0, 0, 0}, &x, &y));
    EXPECT_NEAR(x, 400, 1);
    EXPECT_NEAR(y, 300, 1);
    Vec3 eye = camera_orbit_eye(cam);
    // This is the eye moved on by the same distance away from the target, so it lies straight
    // behind the camera. The outputs are then set to 0 instead of keeping the 400 and 300 from
    // before.
    Vec3 behind = vec3_add(eye, vec3_sub(eye, {0, 0, 0}));
    EXPECT_FALSE(world_to_screen(behind, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    Vec3 origin, dir;
    // A length of 0 selects the default of 800; a positive length, such as 25 below, is used as
    // given. The middle pixel must give a ray that points at the camera's target.
    screen_to_world_ray(400, 300, 0, &origin, &dir);
    EXPECT_NEAR(vec3_length(dir), 800, 0.01);
    Vec3 to_target = vec3_normalize(vec3_sub({0, 0, 0}, origin));
    EXPECT_NEAR(vec3_dot(vec3_normalize(dir), to_target), 1.0, 1e-3);
    screen_to_world_ray(400, 300, 25, &origin, &dir);
    EXPECT_NEAR(vec3_length(dir), 25, 0.01);
    *cam = cam_saved;
    *sv = saved;
}

TEST_F(BridgeTest, HudTextsKeepTheirLimitsAndDefaults)
{
    std::string long_text(300, 't');
    hud_notify(nullptr, 5);
    EXPECT_STREQ(hud_messages()->notice, "");
    // line -1: kept until replaced
    struct Case { float in, notice, line; } cases[] = {{0, 3, -1}, {-2, 3, 8}, {4.5f, 4.5f, 4.5f}, {NAN, 3, 8}};
    for (const Case &c : cases) {
        hud_notify(long_text.c_str(), c.in);
        // The same time means different things to the two texts: 0 gives a notice its default of 3
        // s but keeps a line for good. A negative or NaN time falls back to 3 s and 8 s.
        hud_set_text("line", c.in);
        EXPECT_EQ(std::strlen(hud_messages()->notice), (size_t)HUD_SCRIPT_TEXT_MAX);
        EXPECT_EQ(hud_messages()->notice_time, c.notice) << c.in;
        EXPECT_EQ(hud_messages()->line_time, c.line) << c.in;
    }
    hud_messages_clear(hud_messages());
    hud_set_text("shown", 2);
    EXPECT_FLOAT_EQ(hud_messages()->line_alpha, 1) << "a script's line shows at once";
    hud_set_text(nullptr, 1);
    EXPECT_STREQ(hud_messages()->line, "");
}

} // namespace
