// Every way out of a world leaves nothing of it behind. The real frame
// function plays a place of the test game server with two other players, then
// leaves it (the menu's Leave, Leave on the loading screen, Leave after a kick
// or a lost connection) and plays the next one from the menus, or gets a new
// snapshot mid-game. In the next world no player of the old one is left (no
// record, avatar, tag or row), every brick has an entity of its own, and the
// new players' moves and departures touch only their own avatars. What a
// server told about the player (id, protocol level, ownership flag) goes with it.
#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "net/game_account.h"
#include "net/join.h"
#include "net/protocol/players.h"
#include "platform/retry.h"
#include "platform/worker.h"
#include "render/picture_cache.h"
#include "screens/friends.h"
#include "screens/menu.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_peer.h"
#include "tests/support/player_records.h"
#include "tests/support/test_png.h"
#include "tests/support/world_fixture.h"
#include "world/instance.h"
#include "world/world_lookups.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// A floor and n small bricks in a row, ids from first; the snapshot's chunk
// holds the first `sent` records of them (all by default).
std::string world(uint32_t first, int n, int sent = -1)
{
    std::vector<RecordSpec> recs(1);
    recs[0].id = first;
    recs[0].pos[1] = -0.5f;
    recs[0].size[0] = recs[0].size[2] = 200;
    for (int i = 1; i <= n; i++) {
        RecordSpec r;
        r.id = first + (uint32_t)i;
        r.pos[0] = -40.0f + 3.0f * (float)i, r.pos[1] = 1, r.pos[2] = -30;
        recs.push_back(r);
    }
    int total = (int)recs.size();
    if (sent >= 0) recs.resize((size_t)sent);
    return peer_frame(0x01, bytes(snapshot_chunk(total, recs)));
}

std::string joined(int32_t id, const char *name, int32_t user_id) { return peer_frame(0x10, peer_player_record(id, name, user_id)); }

// 0x11: where the server has the player's centre (its feet 2.625 below), facing, animation state 0.
std::string moved(int32_t id, float x, float z)
{
    return peer_frame(0x11, peer_le32((uint32_t)id) + peer_f32s({x, 2.625f, z, 0}) + std::string(1, '\0'));
}

const std::string kSpawn = peer_frame(0x22, peer_f32s({0, 3, 0}));
const std::string kWelcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(1));
// The old world: 12 bricks, Ann (7) and Bea (8). The next one: 30 bricks, so
// that they take the entities the old players held, and Ann again (7) with Cid (9).
const std::string kOldPlayers = joined(7, "Ann", 70) + joined(8, "Bea", 80) + moved(7, 10, 10) + moved(8, -10, 10);
const std::string kNextWorld = world(100, 30) + kSpawn + joined(7, "Ann2", 71) + joined(9, "Cid", 90) + moved(7, 5, 5) +
                               moved(9, -5, 5);
// Later in the next world: Ann walks, Cid leaves.
const std::string kNextTail = moved(7, 12, 5) + peer_frame(0x12, peer_le32(9));

enum Road { MENU_LEAVE_ROAD, LOADING_LEAVE, KICK_LEAVE, LOST_LEAVE, NEW_SNAPSHOT };

class SessionReset : public GameRootTest {
protected:
    std::vector<GamePeer *> peers;
    void SetUp() override
    {
        GameRootTest::SetUp();
        if (IsSkipped()) return;
        fetch_recorder_install();   // clothing and accessories are asked for, never fetched
        g_game.mode.in_menus = 1;
        ASSERT_TRUE(game_client_init());
        // The guest picture the local character shows until its body is drawn.
        const std::string png = test_png_2x2();
        avatar_picture_loaded("assets/guestavatar.png", (const unsigned char *)png.data(), png.size(), nullptr);
        worker_drain();
    }
    void TearDown() override
    {
        for (GamePeer *p : peers) {
            for (int i = 0; i < 4; i++) game_peer_open_gate(p);
            game_peer_stop(p);
        }
        GameRootTest::TearDown();
        fetch_recorder_remove();
    }
    GamePeer *serve(const std::vector<GamePeerStep> &steps)
    {
        GamePeer *p = game_peer_start(steps);
        if (p) peers.push_back(p);
        return p;
    }
    template <class F> static bool frames_until(F done, int limit = 0) { return test_frames_until(done, limit); }
    // Play on the home screen, into the given server.
    static void play(GamePeer *peer)
    {
        api_set_game_server("127.0.0.1", game_peer_port(peer));
        MenuHandoff &h = *session_menu_handoff();
        h = MenuHandoff{};
        h.join_game_id = 12;
        std::snprintf(h.ticket, sizeof h.ticket, "T1");
        session_start_from_menu();
    }
    // Leave on the Kicked or Disconnected screen (space presses its button).
    static void press_status_leave()
    {
        input_key_press(32);
        game_frame(1.0 / 60.0);
        input_key_release(32);
    }
};

std::vector<std::string> player_names()
{
    std::vector<std::string> names;
    for (int i = 0; i < PLAYER_SLOTS; i++)
        if (const PlayerRecord *p = player_get(i); p->in_use) names.push_back(p->name);
    return names;
}

int alive_avatars()
{
    int n = 0;
    for (int i = 0; i < PLAYER_SLOTS; i++) n += avatar_remote(i)->alive + session_view()->players[i].in_use;
    return n;
}

bool has_player(const char *name)
{
    for (const std::string &n : player_names())
        if (n == name) return true;
    return false;
}

// Every brick holds an entity in use that no player and no other brick holds.
void expect_own_entities(const char *road)
{
    std::set<int32_t> seen = {character_local()->entity};
    for (int i = 0; i < PLAYER_SLOTS; i++)
        if (const PlayerRecord *p = player_get(i); p->in_use) {
            EXPECT_NE(entity_get(&g_game.pool, p->entity), nullptr) << road << ": " << p->name;
            EXPECT_TRUE(seen.insert(p->entity).second) << road << ": " << p->name << " shares entity " << p->entity;
        }
    for (int32_t i = 0; i < g_game.store.brick_count; i++) {
        const Brick &b = g_game.store.bricks[i];
        EXPECT_NE(entity_get(&g_game.pool, b.entity), nullptr) << road << ": brick " << b.object_id;
        EXPECT_TRUE(seen.insert(b.entity).second) << road << ": brick " << b.object_id << " shares entity " << b.entity;
    }
}

std::vector<double> brick_xs()
{
    std::vector<double> xs;
    for (int32_t i = 0; i < g_game.store.brick_count; i++)
        if (const SceneEntity *e = entity_get(&g_game.pool, g_game.store.bricks[i].entity)) xs.push_back(e->position[0]);
    return xs;
}

bool sent_any(GamePeer *peer, std::initializer_list<uint8_t> types)
{
    for (const GamePeerFrame &f : game_peer_frames(peer))
        for (uint8_t t : types)
            if (f.type == t) return true;
    return false;
}

TEST_F(SessionReset, EveryWayOutLeavesNothingOfTheOldWorld)
{
    // early: the old server also sent values for bricks it never sent (a material
    // and a name and parent for brick 105, which the next world holds) and weld
    // pairs; none of them may reach the next world.
    struct Case { const char *name; Road road; bool early; } roads[] = {
        {"menu Leave", MENU_LEAVE_ROAD, false}, {"loading screen Leave", LOADING_LEAVE, false},
        {"Leave after a kick", KICK_LEAVE, false}, {"Leave after a lost connection", LOST_LEAVE, false},
        {"new snapshot", NEW_SNAPSHOT, false},
        {"loading screen Leave with values held for later bricks", LOADING_LEAVE, true},
        {"new snapshot with values held for later bricks", NEW_SNAPSHOT, true},
    };
    const std::string name_105 = std::string("\x01", 1) + peer_le32(1) + peer_le32(105) + peer_le32(7) + "\x04" "Door";
    const std::string pairs = peer_le32(2) + peer_le16(2) + peer_le16(3) + peer_le16(3) + peer_le16(4);
    const std::string early_values =
        peer_frame(0x1A, peer_le32(1) + peer_le32(105) + "\x06") + peer_frame(0x29, name_105) + peer_frame(0x05, pairs);
    for (const Case &c : roads) {
        SCOPED_TRACE(c.name);
        // The old world; the loading road's snapshot never completes.
        bool loading = c.road == LOADING_LEAVE;
        std::string old_world = loading ? kWelcome + world(1, 12, 5) + kOldPlayers
                                        : kWelcome + world(1, 12) + kOldPlayers + kSpawn;
        if (c.early) old_world += early_values;
        std::vector<GamePeerStep> steps = {{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, old_world},
                                           {PEER_GATE, 0, ""}};
        if (c.road == KICK_LEAVE) steps.push_back({PEER_SEND, 0, peer_frame(0x13, "bye")});
        if (c.road == LOST_LEAVE) steps.push_back({PEER_CLOSE, 0, ""});
        if (c.road == NEW_SNAPSHOT) {
            steps.push_back({PEER_SEND, 0, kNextWorld});
            steps.push_back({PEER_GATE, 0, ""});
            steps.push_back({PEER_SEND, 0, kNextTail});
        }
        steps.push_back({PEER_GATE, 0, ""});
        GamePeer *old_server = serve(steps);
        ASSERT_NE(old_server, nullptr);
        play(old_server);
        ASSERT_TRUE(frames_until([&] {
            bool pairs_read = !c.early || c.road != NEW_SNAPSHOT || net_link_list()->count == 2;
            return player_count() == 2 && (loading || world_is_loaded()) && pairs_read;
        })) << game_peer_error(old_server);
        ASSERT_EQ(alive_avatars(), 4);
        if (!loading) EXPECT_EQ(g_game.session.protocol_level, 3);

        GamePeer *next = old_server;
        switch (c.road) {
        case MENU_LEAVE_ROAD: menu_action(MENU_LEAVE); break;
        case LOADING_LEAVE: game_leave_load(&g_game); break;
        case KICK_LEAVE:
        case LOST_LEAVE:
            game_peer_open_gate(old_server);
            ASSERT_TRUE(frames_until([] { return g_game.session.kicked || g_game.session.disconnected; }));
            press_status_leave();
            break;
        case NEW_SNAPSHOT:
            game_peer_open_gate(old_server);
            ASSERT_TRUE(frames_until([] { return world_is_loaded() && has_player("Cid") && has_player("Ann2"); }))
                << game_peer_error(old_server);
            break;
        }
        if (c.road != NEW_SNAPSHOT) {
            // Back in the menus: nothing of the server is left.
            ASSERT_EQ(g_game.mode.in_menus, 1);
            EXPECT_EQ(player_count(), 0);
            EXPECT_TRUE(player_names().empty());
            EXPECT_EQ(alive_avatars(), 0);
            EXPECT_EQ(g_game.session.local_player_id, 0);
            EXPECT_EQ(g_game.session.protocol_level, 1);
            EXPECT_EQ(g_game.session.last_ownership_flag, -1);
            // The next server answers the hello with a welcome too short to read:
            // the client stays at level 1 and tells it nothing of level 2.
            const std::string short_welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1));
            next = serve({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, short_welcome + kNextWorld},
                          {PEER_GATE, 0, ""}, {PEER_SEND, 0, kNextTail}, {PEER_GATE, 0, ""}});
            ASSERT_NE(next, nullptr);
            play(next);
            ASSERT_TRUE(frames_until([] { return world_is_loaded() && player_count() == 2; })) << game_peer_error(next);
            EXPECT_EQ(g_game.session.protocol_level, 1);
            EXPECT_EQ(g_game.session.local_player_id, 0);
        }
        // The new character wears the guest picture of the look.
        const SceneEntity *me = entity_get(&g_game.pool, character_local()->entity);
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(me->texture_mode, 1);
        EXPECT_NE(me->texture, 0);
        // The next world holds only its own players and bricks.
        EXPECT_EQ(player_names(), (std::vector<std::string>{"Ann2", "Cid"}));
        EXPECT_EQ(alive_avatars(), 4);
        EXPECT_EQ(g_game.store.brick_count, 31);
        expect_own_entities(c.name);
        // Brick 105 is as its record says: nothing the old server held for it.
        const Brick *b105 = brick_get(brick_index_of(105));
        ASSERT_NE(b105, nullptr);
        EXPECT_EQ(entity_get(&g_game.pool, b105->entity)->material, 0);
        EXPECT_STREQ(b105->name, "");
        EXPECT_EQ(b105->parent, CONTAINER_ROOT);
        EXPECT_EQ(net_link_list()->count, 0) << "the next server sent no weld pairs";
        const PlayerRecord *ann = player_get(player_find(7));
        ASSERT_NE(ann, nullptr);
        const SceneEntity *ann_entity = entity_get(&g_game.pool, ann->entity);
        ASSERT_NE(ann_entity, nullptr);
        EXPECT_NEAR(ann_entity->position[0], 5.0, 1e-3);

        // Ann walks and Cid leaves: no brick moves or loses its entity.
        std::vector<double> xs = brick_xs();
        ASSERT_EQ(xs.size(), 31u);
        int cid_entity = player_get(player_find(9))->entity;
        game_peer_open_gate(next);
        ASSERT_TRUE(frames_until([&] { return player_find(9) < 0 && std::fabs(ann_entity->position[0] - 12.0) < 1e-3; }))
            << game_peer_error(next);
        EXPECT_EQ(brick_xs(), xs);
        expect_own_entities(c.name);
        EXPECT_EQ(entity_get(&g_game.pool, cid_entity), nullptr) << "Cid's avatar is gone with him";
        EXPECT_EQ(player_names(), (std::vector<std::string>{"Ann2"}));
        if (c.road != NEW_SNAPSHOT) EXPECT_FALSE(sent_any(next, {0x85, 0x86, 0x87, 0x89})) << game_peer_frame_types(next);

        // Out of this world for the next case.
        menu_action(MENU_LEAVE);
        ASSERT_EQ(g_game.mode.in_menus, 1);
    }
}

// A place larger than the brick table loads as one snapshot: 20,000 records in
// chunks of 900 (as many as a frame's 16-bit length holds, rounded down), then
// the spawn. No chunk after the first resets the world (the bricks only ever
// grow), the world holds 8,191 bricks (the character has the last entity), the
// player spawns on the floor and walks.
TEST_F(SessionReset, ASnapshotLargerThanTheBrickTableLoadsAndThePlayerWalks)
{
    const int total = 20000, per_chunk = 900;
    std::string snapshot;
    for (int first = 0; first < total; first += per_chunk) {
        std::vector<RecordSpec> recs;
        for (int i = first; i < std::min(total, first + per_chunk); i++) {
            RecordSpec r;
            r.id = (uint32_t)i + 1;
            if (i == 0) {
                r.pos[1] = -0.5f;   // the floor
                r.size[0] = r.size[2] = 200;
            } else {
                r.pos[0] = 300.0f + 5.0f * (float)(i % 100), r.pos[1] = 1, r.pos[2] = -300.0f + 3.0f * (float)(i / 100);
            }
            recs.push_back(r);
        }
        snapshot += peer_frame(0x01, bytes(snapshot_chunk(total, recs)));
    }
    GamePeer *server = serve(
        {{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, kWelcome + snapshot + kSpawn}, {PEER_GATE, 0, ""}});
    ASSERT_NE(server, nullptr);
    play(server);
    int32_t most_bricks = 0, most_done = 0;
    bool shrank = false;
    ASSERT_TRUE(frames_until([&] {
        shrank = shrank || g_game.store.brick_count < most_bricks || g_game.stream.records_done < most_done;
        most_bricks = std::max(most_bricks, g_game.store.brick_count);
        most_done = std::max(most_done, g_game.stream.records_done);
        return world_is_loaded() || shrank;
    }, 6000)) << game_peer_error(server) << " records " << g_game.stream.records_done << " bricks "
              << g_game.store.brick_count;
    EXPECT_FALSE(shrank) << "the world was reset after " << most_bricks << " bricks";
    EXPECT_EQ(g_game.store.brick_count, 8191);
    EXPECT_EQ(g_game.stream.records_done, total);
    EXPECT_EQ(g_game.stream.built, 1);
    EXPECT_EQ(brick_index_of(8191), 8190);
    EXPECT_EQ(brick_index_of(8192), -1);

    CharacterController *c = character_local();
    ASSERT_TRUE(frames_until([&] { return c->grounded; }, 600));
    EXPECT_NEAR(c->position[0], 0.1, 0.5);
    EXPECT_NEAR(c->position[2], 0.1, 0.5);
    double x0 = c->position[0], z0 = c->position[2];
    input_key_press('W');
    for (int i = 0; i < 60; i++) game_frame(1.0 / 60.0);
    input_key_release('W');
    EXPECT_GT(std::hypot(c->position[0] - x0, c->position[2] - z0), 5.0) << "a second of walking";
    EXPECT_EQ(g_game.store.brick_count, 8191);
    menu_action(MENU_LEAVE);
}

// A world reset gives back the pictures of the friends, the request toast and the
// card it empties: once the picture cache is full, they are the first to make room.
struct PictureFetch { std::string url; HttpCallback cb; void *user; };
std::vector<PictureFetch> g_picture_fetches;
double g_picture_clock = 0;

void record_picture_fetch(const char *url, HttpCallback cb, void *user) { g_picture_fetches.push_back({url, cb, user}); }
bool keep_picture(void *tag, const PictureResult *r) { return *(uint32_t *)tag = r->texture, true; }

// The picture of url, asked at the clock's time, downloaded, decoded and uploaded at once.
uint32_t held_picture(const std::string &url)
{
    static const PictureUse use = {0, 0, {0, 0, 0, false}, nullptr, true};
    static const std::string png = test_png_2x2();
    uint32_t texture = 0;
    PictureResult held{};
    g_picture_fetches.clear();
    EXPECT_EQ(picture_cache_ask(url.c_str(), record_picture_fetch, &use, keep_picture, &texture, &held), PICTURE_STARTED);
    for (const PictureFetch &f : g_picture_fetches) f.cb(f.url.c_str(), (const unsigned char *)png.data(), png.size(), f.user);
    worker_drain();
    return texture;
}

TEST_F(SessionReset, AResetGivesBackTheFriendsPictures)
{
    picture_cache_clear();   // no picture of an earlier test or run holds a place
    retry_set_clock([] { return g_picture_clock; });
    const char *urls[3] = {"http://s/friend.png", "http://s/toast.png", "http://s/card.png"};
    g_picture_clock = 1;   // asked before every other picture
    FriendsPanel *p = friends_panel();
    p->friend_count = 1;
    p->friends[0].avatar_texture = held_picture(urls[0]);
    p->toasts[0].avatar_texture = held_picture(urls[1]);
    p->card.avatar_texture = held_picture(urls[2]);
    for (const char *url : urls) ASSERT_TRUE(picture_cache_holds(url));
    menu_action(MENU_LEAVE);
    for (int i = 0; i < PICTURE_CACHE_ENTRIES; i++) {
        g_picture_clock = 10 + i;
        uint32_t other = held_picture("http://s/other" + std::to_string(i) + ".png");
        picture_cache_release(&other);
    }
    for (const char *url : urls) EXPECT_FALSE(picture_cache_holds(url)) << url << " is still held";
    retry_set_clock(nullptr);
    picture_cache_clear();
}

// Closing the window while a world still streams in frees what the stream holds.
// (A suite of its own: a second game in one process does not get its connect through.)
class StreamAtShutdown : public SessionReset {};

TEST_F(StreamAtShutdown, ClosingWhileAWorldStreamsInFreesTheStream)
{
    GamePeer *server = serve({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, kWelcome + world(1, 12, 5)},
                              {PEER_GATE, 0, ""}});
    ASSERT_NE(server, nullptr);
    play(server);
    ASSERT_TRUE(frames_until([] { return g_game.stream.records_done == 5; })) << game_peer_error(server);
    ASSERT_NE(g_game.stream.buffer, nullptr);
    on_shutdown();
    EXPECT_EQ(g_game.stream.buffer, nullptr);
    EXPECT_EQ(g_game.stream.size, 0u);
}

// A world reset empties the friends panel but keeps its picture and program,
// and asks for the friend list and statuses at once rather than after the timers.
TEST_F(SessionReset, FriendsPanelAsksAgainAtOnceAfterAReset)
{
    FriendsPanel *p = friends_panel();
    p->panel_texture = 5;
    p->friend_count = 3;
    p->status_count = 2;
    p->status_timer = p->list_timer = 4.0f;
    uint32_t program = p->program;
    menu_action(MENU_LEAVE);
    EXPECT_EQ(p->friend_count, 0);
    EXPECT_EQ(p->status_count, 0);
    EXPECT_EQ(p->panel_texture, 5u);
    EXPECT_EQ(p->program, program);
    EXPECT_FLOAT_EQ(p->status_timer, 99.0f);
    EXPECT_FLOAT_EQ(p->list_timer, 99.0f);
}

}  // namespace
