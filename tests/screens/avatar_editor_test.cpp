// Avatar editor against the test web API: the look on the second step and the
// inventory on the third, the full session token, failures and their lines,
// tabs, swatches and special cells, hat and gear slots, Cancel, Save and the
// saved look taken once, zoom, the right-button drag, closing, thumbnails; and
// the replay of the editor's reply corpus.
#include "render/picture_cache.h"
#include "screens/avatar_editor.h"

#include "avatar/avatar.h"
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/input.h"
#include "tests/fuzz/avatar_replies_feed.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/web_peer.h"
#include "tests/support/saved_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

AvatarEditor &E = g_avatar_editor;
const int W = 1091, H = 711;

EditorRect centre_of(EditorRect r) { return {r.x + r.w / 2, r.y + r.h / 2, 0, 0}; }
void click(EditorRect r) { avatar_editor_mouse_down(&E, INPUT_MOUSE_LEFT, r.x + r.w / 2, r.y + r.h / 2); }

// The rectangle of an item's visible cell on the current tab (-1 the special cell); w 0 when not shown.
EditorRect cell_of(int item)
{
    int items[EDITOR_INVENTORY_MAX + 1];
    EditorRect rects[EDITOR_INVENTORY_MAX + 1];
    int n = avatar_editor_cells(&E, items, rects, EDITOR_INVENTORY_MAX + 1);
    for (int i = 0; i < n; i++)
        if (items[i] == item) return rects[i];
    return {};
}

int item_index(int32_t id)
{
    for (int i = 0; i < E.inventory_count; i++)
        if (E.inventory[i].id == id) return i;
    return -2;
}

void click_item(int32_t id)
{
    EditorRect r = cell_of(item_index(id));
    ASSERT_GT(r.w, 0) << "no visible cell for item " << id;
    click(r);
}

std::vector<int> slots(const int32_t *s, int n) { return std::vector<int>(s, s + n); }

class EditorWeb : public ::testing::Test {
protected:
    // The sites the fixture points at this test's peer, as they were before it.
    SavedEnv sites[3] = {SavedEnv("QG_LOCAL_SITE"), SavedEnv("QG_LOCAL_TCP"), SavedEnv("QG_PRODUCTION_SITE")};
    WebPeer *peer = nullptr;
    std::string token = "tok_ann";
    void SetUp() override
    {
        picture_cache_clear();   // pictures of an earlier test's peer
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.connection.socket = -1;
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        std::string site = web_peer_base_url(peer);
        setenv("QG_LOCAL_SITE", site.c_str(), 1);
        setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
        setenv("QG_PRODUCTION_SITE", site.c_str(), 1);
        api_use_local_site();
        fetch_recorder_install();
        avatar_editor_close(&E);
        E = {};
        WebPeerAvatar look;
        look.skin = "#8d5524", look.shirt = 11, look.pants = 12, look.head = 13, look.body_package = 40;
        look.accessories = {21, 22}, look.gears = {31};
        web_peer_set_avatar(peer, token, look, items());
    }
    void TearDown() override
    {
        avatar_editor_close(&E);
        run([] { return !E.look_waiting && !E.inventory_waiting && !E.saving; });
        web_peer_stop(peer);
        http_pump_completions();
        while (!g_fetches.empty()) answer(g_fetches.front().url, "");
        fetch_recorder_remove();
        account_reset();
        E = {};
        api_set_base_url(nullptr);
    }
    static std::vector<WebPeerItem> items()
    {
        std::vector<WebPeerItem> v = {
            {11, "Red Shirt", "shirt", "/uploads/shirts/11.png", ""}, {14, "Blue Shirt", "shirt", "", "new"},
            {12, "Jeans", "pants", "", ""},  {13, "Smile", "head", "", ""},
            {40, "Tall", "package", "", ""}, {41, "Wide", "package", "", ""},
        };
        for (int i = 0; i < 12; i++) v.push_back({100 + i, "Hat " + std::to_string(i), "accessory", "", ""});
        for (int i = 0; i < 11; i++) v.push_back({200 + i, "Gear " + std::to_string(i), "gear", "", ""});
        return v;
    }
    // Answers the recorded download of url and forgets it.
    static void answer(const std::string &url, const std::string &body)
    {
        for (size_t i = 0; i < g_fetches.size(); i++)
            if (g_fetches[i].url == url) {
                RecordedFetch f = g_fetches[i];
                g_fetches.erase(g_fetches.begin() + (long)i);
                fetch_recorder_answer(f, body);
                return;
            }
    }
    void step() { avatar_editor_step(&E, W, H, 1.0f / 60); }
    bool run(const std::function<bool()> &done)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            http_pump_completions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    int calls(const std::string &action)
    {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == "/api/avatar.php" && r.form.count("action") && r.form.at("action") == action) n++;
        return n;
    }
    const WebPeerRequest last(const std::string &action)
    {
        WebPeerRequest out;
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == "/api/avatar.php" && r.form.count("action") && r.form.at("action") == action) out = r;
        return out;
    }
    void open(const char *tok = nullptr)
    {
        const int32_t acc[AVATAR_ACCESSORY_SLOTS] = {5};
        account_sign_in("Ann", 7, tok ? tok : token.c_str());   // "" signs out
        avatar_editor_open(&E, web_peer_base_url(peer).c_str(), "#112233", 1, 2, 3, acc, 7);
    }
    // Open and step until the look and the inventory are in.
    void open_loaded()
    {
        open();
        open_loaded_steps();
    }
    void open_loaded_steps()
    {
        for (int i = 0; i < 3; i++) {
            step();
            ASSERT_TRUE(run([] { return !E.look_waiting && !E.inventory_waiting; }));
        }
        ASSERT_FALSE(E.loading);
        step();
    }
};

TEST_F(EditorWeb, OpensOnTheGivenLookThenFetchesTheLookOnTheSecondStepAndTheInventoryOnTheThird)
{
    // A token of the longest kind, with characters that must be encoded.
    token = "a&b+c=d%e" + std::string(374, 'x');
    ASSERT_EQ(token.size(), 383u);
    web_peer_set_avatar(peer, token, web_peer_avatar(peer, "tok_ann"), items());
    open();
    EXPECT_TRUE(avatar_editor_is_open(&E));
    EXPECT_TRUE(E.loading);
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#112233");
    EXPECT_EQ(avatar_editor_body_package(&E), 7);
    EXPECT_EQ(E.yaw, 200);
    EXPECT_EQ(E.pitch, 10);
    EXPECT_EQ(E.distance, 6);
    EXPECT_TRUE(E.spin);

    step();   // the first step only lays out
    EXPECT_EQ(calls("get") + calls("inventory"), 0);
    step();
    ASSERT_TRUE(run([] { return !E.look_waiting; }));
    EXPECT_EQ(calls("get"), 1);
    EXPECT_EQ(calls("inventory"), 0);
    EXPECT_EQ(last("get").form.at("session_token"), token);
    EXPECT_NE(last("get").body.find("a%26b%2Bc%3Dd%25e"), std::string::npos) << last("get").body;
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#8d5524");
    EXPECT_EQ(slots(E.look.accessories, 3), (std::vector<int>{21, 22, 0}));
    EXPECT_EQ(slots(E.look.gears, 2), (std::vector<int>{31, 0}));
    EXPECT_EQ(E.saved.shirt, 11);
    EXPECT_TRUE(E.loading);

    step();
    ASSERT_TRUE(run([] { return !E.inventory_waiting; }));
    EXPECT_EQ(calls("inventory"), 1);
    EXPECT_FALSE(E.loading);
    EXPECT_EQ(E.inventory_count, (int)items().size());
    EXPECT_STREQ(E.message, "");
    for (int i = 0; i < 5; i++) step();
    EXPECT_EQ(calls("get"), 1);   // each once per opening
    EXPECT_EQ(calls("inventory"), 1);
}

TEST_F(EditorWeb, TheInventoryHoldsAtMost128Items)
{
    std::vector<WebPeerItem> many;
    for (int i = 1; i <= 130; i++) many.push_back({i, "Item", "shirt", "", ""});
    web_peer_set_avatar(peer, token, web_peer_avatar(peer, token), many);
    open_loaded();
    EXPECT_EQ(E.inventory_count, 128);
    EXPECT_EQ(E.inventory[127].id, 128);
}

TEST_F(EditorWeb, FailedRepliesKeepTheOpeningLookAndSayTheInventoryDidNotLoad)
{
    open("tok_unknown");   // the service refuses both calls
    open_loaded_steps();
    EXPECT_STREQ(E.message, EDITOR_MSG_INVENTORY);
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#112233");
    EXPECT_EQ(avatar_editor_shirt(&E), 1);
    EXPECT_EQ(E.inventory_count, 0);
    EXPECT_FALSE(E.loading);
    EXPECT_FALSE(avatar_editor_can_save(&E)) << "nothing read, nothing to save over";
}

// A look or an inventory reply that cannot be read (cut short, nested too deep)
// leaves nothing to store over: the editor says which did not load, Save stays
// off, and a click on it sends nothing, so the saved look is untouched.
TEST_F(EditorWeb, NothingIsSavedOverALookOrInventoryThatWasNotRead)
{
    const std::string deep = "{\"ok\":true,\"skin_color\":\"#000000\",\"items\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
    const std::string good_look = "{\"ok\":true,\"skin_color\":\"#8d5524\",\"equipped_shirt\":11}";
    struct Case {
        const char *what;
        std::string look, inventory;   // "" the peer's own
        const char *message;
    } cases[] = {
        {"look cut short", "{\"ok\":true,\"skin_col", "", EDITOR_MSG_LOOK},
        {"look too deep", deep, "", EDITOR_MSG_LOOK},
        {"inventory cut short", good_look, "{\"ok\":true,\"items\":[{\"id\":11,\"name\":\"Red", EDITOR_MSG_INVENTORY},
        {"inventory too deep", good_look, deep, EDITOR_MSG_INVENTORY},
        {"inventory not JSON", good_look, "<html>busy</html>", EDITOR_MSG_INVENTORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.look.empty()) web_peer_set_reply(peer, "avatar.php:get", {200, c.look});
        if (!c.inventory.empty()) web_peer_set_reply(peer, "avatar.php:inventory", {200, c.inventory});
        open();
        open_loaded_steps();
        EXPECT_STREQ(E.message, c.message);
        EXPECT_FALSE(avatar_editor_can_save(&E));
        click(avatar_editor_save_rect(&E));
        EXPECT_FALSE(E.saving);
        step();
        avatar_editor_close(&E);
    }
    http_pump_completions();
    EXPECT_EQ(calls("save"), 0);
    EXPECT_EQ(web_peer_avatar(peer, token).saves, 0);
    EXPECT_EQ(web_peer_avatar(peer, token).shirt, 11) << "the saved look is untouched";
}

TEST_F(EditorWeb, WithoutATokenOnlyTheSignInLineShowsAndOnlyClosingReacts)
{
    open("");
    for (int i = 0; i < 4; i++) step();
    EXPECT_STREQ(E.message, EDITOR_MSG_SIGN_IN);
    EXPECT_FALSE(E.loading);
    EXPECT_TRUE(web_peer_requests(peer).empty());
    click(avatar_editor_swatch_rect(&E, 3));
    click(avatar_editor_save_rect(&E));
    EXPECT_TRUE(avatar_editor_is_open(&E));
    EXPECT_EQ(calls("save"), 0);
    click(avatar_editor_close_rect(E.panel));
    EXPECT_FALSE(avatar_editor_is_open(&E));
}

TEST_F(EditorWeb, TabsSwatchesAndSpecialCells)
{
    open_loaded();
    // Shirts: the worn shirt framed; a click wears another.
    EXPECT_TRUE(avatar_editor_cell_chosen(&E, item_index(11)));
    click_item(14);
    EXPECT_EQ(avatar_editor_shirt(&E), 14);
    EXPECT_EQ(avatar_editor_style_bits(&E), 1);   // the newer mesh
    EXPECT_EQ(cell_of(item_index(12)).w, 0.0f);    // pants are not on this tab

    click(avatar_editor_swatch_rect(&E, 8));
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#4da6cb");
    EXPECT_TRUE(avatar_editor_swatch_chosen(&E, 8));
    std::snprintf(E.look.skin, sizeof E.look.skin, "#4DA6CB");
    EXPECT_FALSE(avatar_editor_swatch_chosen(&E, 8));   // letter case counts

    // Packages: "Default" framed only at body package 0, and it sets 0.
    click(avatar_editor_tab_rect(&E, EDITOR_TAB_PACKAGES));
    EXPECT_EQ(E.tab, EDITOR_TAB_PACKAGES);
    EXPECT_FALSE(avatar_editor_cell_chosen(&E, -1));
    click_item(41);
    EXPECT_EQ(avatar_editor_body_package(&E), 41);
    click(cell_of(-1));
    EXPECT_EQ(avatar_editor_body_package(&E), 0);
    EXPECT_TRUE(avatar_editor_cell_chosen(&E, -1));

    // Gears: a worn gear comes off; "None" clears the gears and leaves the hats.
    click(avatar_editor_tab_rect(&E, EDITOR_TAB_GEARS));
    click_item(201);
    click_item(202);
    EXPECT_EQ(slots(E.look.gears, 4), (std::vector<int>{31, 201, 202, 0}));
    click_item(201);
    EXPECT_EQ(slots(E.look.gears, 3), (std::vector<int>{31, 202, 0}));
    click(cell_of(-1));
    EXPECT_EQ(avatar_editor_filled(E.look.gears, AVATAR_GEAR_SLOTS), 0);
    EXPECT_EQ(slots(E.look.accessories, 2), (std::vector<int>{21, 22}));

    // Hats: "None" clears every hat slot.
    click(avatar_editor_tab_rect(&E, EDITOR_TAB_HATS));
    EXPECT_FALSE(avatar_editor_cell_chosen(&E, -1));
    click(cell_of(-1));
    EXPECT_EQ(avatar_editor_filled(E.look.accessories, AVATAR_ACCESSORY_SLOTS), 0);
    EXPECT_TRUE(avatar_editor_cell_chosen(&E, -1));
}

TEST_F(EditorWeb, AnEleventhHatIsIgnoredAndTheThirdOfFiveComesOut)
{
    open_loaded();
    click(avatar_editor_tab_rect(&E, EDITOR_TAB_HATS));
    click(cell_of(-1));
    for (int i = 0; i < 5; i++) click_item(100 + i);
    click_item(102);
    EXPECT_EQ(slots(E.look.accessories, 6), (std::vector<int>{100, 101, 103, 104, 0, 0}));
    for (int i = 5; i < 11; i++) click_item(100 + i);   // 102 is out: nine more would make 13
    EXPECT_EQ(avatar_editor_filled(E.look.accessories, AVATAR_ACCESSORY_SLOTS), 10);
    EXPECT_EQ(E.look.accessories[10], 0);
    click_item(102);
    EXPECT_EQ(avatar_editor_filled(E.look.accessories, AVATAR_ACCESSORY_SLOTS), 10);
    EXPECT_FALSE(avatar_editor_cell_chosen(&E, item_index(102)));
}

// The slot rules as a table: hats have 11 slots, gears 10; at most 10 of either are added.
TEST(EditorSlots, ToggleTable)
{
    struct Case {
        std::vector<int> before;
        int n, id;
        bool changed;
        std::vector<int> after;
    } cases[] = {
        {{0, 0, 0}, 3, 7, true, {7, 0, 0}},
        {{1, 2, 3, 4, 5, 0}, 6, 3, true, {1, 2, 4, 5, 0, 0}},                    // third of five out
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}, 11, 11, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}}, // eleventh hat
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 10, 10, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},          // tenth gear
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 11, 11, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},  // a full fetched set
        {{0, 5, 0}, 3, 6, true, {6, 5, 0}},                                        // the first empty slot
        {{1, 0}, 2, 0, false, {1, 0}},
        {{1, 0}, 2, -4, false, {1, 0}},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> s(c.before.begin(), c.before.end());
        EXPECT_EQ(avatar_editor_toggle_slot(s.data(), c.n, c.id), c.changed) << c.id;
        EXPECT_EQ(std::vector<int>(s.begin(), s.end()), c.after) << c.id;
    }
}

TEST_F(EditorWeb, CancelRestoresTheFetchedLookAndClosesWithoutASave)
{
    open_loaded();
    click(avatar_editor_swatch_rect(&E, 1));
    click_item(14);
    click(avatar_editor_tab_rect(&E, EDITOR_TAB_HATS));
    click(cell_of(-1));
    click(avatar_editor_cancel_rect(&E));
    EXPECT_FALSE(avatar_editor_is_open(&E));
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#8d5524");
    EXPECT_EQ(avatar_editor_shirt(&E), 11);
    EXPECT_EQ(slots(E.look.accessories, 3), (std::vector<int>{21, 22, 0}));
    EXPECT_FALSE(avatar_editor_take_saved(&E));
    EXPECT_EQ(calls("save"), 0);
    EXPECT_EQ(E.inventory_count, 0);
}

// Cancel closes at once while the look loads and while a save is under way;
// a save that still succeeds gives the game the look the service now holds.
TEST_F(EditorWeb, CancelClosesWhileLoadingAndSaving)
{
    open_loaded();
    click(avatar_editor_swatch_rect(&E, 2));
    click(avatar_editor_save_rect(&E));
    ASSERT_TRUE(E.saving);
    click(avatar_editor_cancel_rect(&E));
    EXPECT_FALSE(avatar_editor_is_open(&E));
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#8d5524") << "the fetched look is back";
    ASSERT_TRUE(run([] { return std::strcmp(E.status, EDITOR_STATUS_SAVED) == 0; }));
    EXPECT_TRUE(avatar_editor_take_saved(&E)) << "the save still reaches the game";
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#e0ac69") << "the look the service took";

    E.loading = 1;   // reopened and still loading
    E.open = 1;
    click(avatar_editor_cancel_rect(&E));
    EXPECT_FALSE(avatar_editor_is_open(&E));
}

// A save outlives the opening it was sent from: saved, Cancel and opened again
// before the answer, the look the service stored still reaches the game, and
// the panel open now keeps its own state. A newer save supersedes an older
// one still on its way; a success not yet taken survives the reopening.
TEST_F(EditorWeb, ASaveAnsweredAfterTheEditorWasOpenedAgainIsStillDelivered)
{
    web_peer_delay(peer, "avatar.php:save", 400);
    open_loaded();
    click(avatar_editor_swatch_rect(&E, 2));
    click(avatar_editor_save_rect(&E));
    ASSERT_TRUE(E.saving);
    click(avatar_editor_cancel_rect(&E));
    open();                  // within the answer's 400 ms
    EXPECT_FALSE(E.saving);  // the new panel has no save of its own yet
    ASSERT_TRUE(run([] { return std::strcmp(E.status, EDITOR_STATUS_SAVED) == 0; }));
    EXPECT_EQ(web_peer_avatar(peer, token).skin, "#e0ac69");
    EXPECT_TRUE(avatar_editor_is_open(&E));
    EXPECT_STREQ(E.message, "");
    EditorLook got;
    ASSERT_TRUE(avatar_editor_take_saved_look(&E, &got)) << "the stored look reaches the game";
    EXPECT_STREQ(got.colour, "#e0ac69");
    EXPECT_EQ(got.shirt, 11);
    EXPECT_FALSE(avatar_editor_take_saved_look(&E, &got));

    // Saved again, Cancel, opened again and a newer look saved while the older
    // save is still on its way: only the newer answer counts.
    open_loaded_steps();
    click(avatar_editor_swatch_rect(&E, 2));
    click(avatar_editor_save_rect(&E));
    click(avatar_editor_cancel_rect(&E));
    open();
    open_loaded_steps();
    click(avatar_editor_swatch_rect(&E, 5));
    click(avatar_editor_save_rect(&E));
    ASSERT_TRUE(run([] { return !E.saving; }));
    ASSERT_TRUE(run([this] { return web_peer_avatar(peer, token).saves >= 3; }));
    http_pump_completions();
    ASSERT_TRUE(avatar_editor_take_saved_look(&E, &got));
    EXPECT_STREQ(got.colour, avatar_editor_palette[5]);
    EXPECT_FALSE(avatar_editor_take_saved_look(&E, &got)) << "the superseded answer changes nothing";

    // A success the game has not taken yet survives opening the editor again.
    click(avatar_editor_save_rect(&E));
    ASSERT_TRUE(run([] { return !E.saving; }));
    open();
    EXPECT_TRUE(avatar_editor_take_saved(&E));
}

TEST_F(EditorWeb, SaveSendsTheLookAndIsTakenOnce)
{
    WebPeerAvatar served = web_peer_avatar(peer, token);
    served.package_reply = 5;
    web_peer_set_avatar(peer, token, served, items());
    open_loaded();
    click_item(14);
    click(avatar_editor_swatch_rect(&E, 2));
    click(avatar_editor_save_rect(&E));
    EXPECT_TRUE(E.saving);
    click(avatar_editor_swatch_rect(&E, 5));   // no change while the save is under way
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#e0ac69");
    EXPECT_FALSE(avatar_editor_take_saved(&E));
    ASSERT_TRUE(run([] { return !E.saving; }));
    WebPeerRequest r = last("save");
    EXPECT_EQ(r.form.at("session_token"), token);
    EXPECT_EQ(r.form.at("color"), "#e0ac69");
    EXPECT_EQ(r.form.at("shirt"), "14");
    EXPECT_EQ(r.form.at("package"), "40");   // the body package goes as the package
    EXPECT_EQ(r.form.at("accessories"), "21,22");
    EXPECT_EQ(r.form.at("gears"), "31");
    EXPECT_TRUE(avatar_editor_is_open(&E));
    EXPECT_STREQ(E.status, EDITOR_STATUS_SAVED);
    EXPECT_EQ(avatar_editor_package(&E), 5);
    EXPECT_EQ(avatar_editor_body_package(&E), 40);
    EXPECT_EQ(E.saved.shirt, 14);
    EXPECT_TRUE(avatar_editor_take_saved(&E));
    EXPECT_FALSE(avatar_editor_take_saved(&E));
    EXPECT_FALSE(avatar_editor_take_saved(nullptr));
    // Cancel now restores the saved look.
    click(avatar_editor_swatch_rect(&E, 0));
    click(avatar_editor_cancel_rect(&E));
    EXPECT_STREQ(avatar_editor_skin_color(&E), "#e0ac69");
}

TEST_F(EditorWeb, AFailedSaveSaysSoAndKeepsTheEditedLook)
{
    open_loaded();
    click_item(14);
    web_peer_set_reply(peer, "avatar.php:save", {200, "{\"ok\":false,\"error\":\"nope\"}"});
    click(avatar_editor_save_rect(&E));
    ASSERT_TRUE(run([] { return !E.saving; }));
    EXPECT_STREQ(E.message, EDITOR_MSG_SAVE);
    EXPECT_EQ(avatar_editor_shirt(&E), 14);
    EXPECT_EQ(E.saved.shirt, 11);
    EXPECT_FALSE(avatar_editor_take_saved(&E));
}

TEST_F(EditorWeb, WheelZoomsOverThePanelWithin2p5To12)
{
    open_loaded();
    EditorRect in = centre_of(E.panel);
    struct {
        float start, wheel, after;
    } cases[] = {{6, 1, 6.55f}, {6, -2, 4.9f}, {3, -10, 2.5f}, {11.5f, 5, 12}, {0.2f, 1, 6.55f}};
    for (const auto &c : cases) {
        E.distance = c.start;
        EXPECT_TRUE(avatar_editor_scroll(&E, in.x, in.y, c.wheel));
        EXPECT_NEAR(E.distance, c.after, 1e-4) << c.start << " " << c.wheel;
    }
    E.distance = 6;
    EXPECT_FALSE(avatar_editor_scroll(&E, 2, 2, 3));   // outside the panel: not taken
    EXPECT_EQ(E.distance, 6);
    avatar_editor_close(&E);
    EXPECT_FALSE(avatar_editor_scroll(&E, in.x, in.y, 3));
}

TEST_F(EditorWeb, ARightDragOnThePreviewStopsTheSpinAndTheReleaseEndsIt)
{
    open_loaded();
    EditorRect p = centre_of(E.preview);
    avatar_editor_mouse_down(&E, INPUT_MOUSE_RIGHT, E.panel.x + E.panel.w - 40, p.y);   // outside the preview
    EXPECT_TRUE(E.spin);
    EXPECT_FALSE(E.dragging);
    avatar_editor_mouse_down(&E, INPUT_MOUSE_RIGHT, p.x, p.y);
    EXPECT_FALSE(E.spin);
    EXPECT_TRUE(E.dragging);
    EXPECT_EQ(E.last_x, p.x);
    avatar_editor_mouse_up(&E, INPUT_MOUSE_LEFT);
    EXPECT_TRUE(E.dragging);
    avatar_editor_mouse_up(&E, INPUT_MOUSE_RIGHT);
    EXPECT_FALSE(E.dragging);
    click(avatar_editor_spin_rect(&E));
    EXPECT_TRUE(E.spin);
    EXPECT_TRUE(avatar_editor_is_open(&E));   // a right press never closes, not even outside
    avatar_editor_mouse_down(&E, INPUT_MOUSE_RIGHT, 1, 1);
    EXPECT_TRUE(avatar_editor_is_open(&E));
}

TEST_F(EditorWeb, ClosingByEscapeCloseButtonAndOutsidePress)
{
    open();
    EXPECT_TRUE(avatar_editor_mouse_down(&E, INPUT_MOUSE_LEFT, 1, 1));   // before the first step: nothing
    EXPECT_TRUE(avatar_editor_is_open(&E));
    open_loaded_steps();
    EXPECT_TRUE(avatar_editor_key(&E, 'a'));
    EXPECT_TRUE(avatar_editor_key(&E, 27));
    EXPECT_FALSE(avatar_editor_is_open(&E));
    EXPECT_FALSE(avatar_editor_key(&E, 27));
    EXPECT_EQ(E.inventory_count, 0);
    open_loaded();
    click(avatar_editor_close_rect(E.panel));
    EXPECT_FALSE(avatar_editor_is_open(&E));
    open_loaded();
    EXPECT_TRUE(avatar_editor_mouse_down(&E, INPUT_MOUSE_LEFT, 2, 2));
    EXPECT_FALSE(avatar_editor_is_open(&E));
    EXPECT_FALSE(avatar_editor_mouse_down(&E, INPUT_MOUSE_LEFT, 2, 2));
    EXPECT_FALSE(avatar_editor_is_open(nullptr));
    EXPECT_EQ(avatar_editor_accessories(nullptr), nullptr);
    EXPECT_EQ(avatar_editor_body_package(nullptr), 0);
}

TEST(EditorThumbnails, Addresses)
{
    struct {
        const char *path, *url;
    } cases[] = {
        {"https://cdn.test/a.png", "https://cdn.test/a.png"},
        {"http://cdn.test/a.png", "http://cdn.test/a.png"},
        {"/uploads/a.png", "http://site.test/uploads/a.png"},
        {"uploads/a.png", "http://site.test/uploads/a.png"},
        {"hats/a.png", "http://site.test/hats/a.png"},   // a path starting with "h" is still a path
    };
    for (const auto &c : cases) {
        char url[256];
        ASSERT_TRUE(avatar_editor_thumbnail_url("http://site.test", c.path, url, sizeof url)) << c.path;
        EXPECT_STREQ(url, c.url);
    }
    char url[8];
    EXPECT_FALSE(avatar_editor_thumbnail_url("http://site.test", "", url, sizeof url));
    EXPECT_FALSE(avatar_editor_thumbnail_url("http://site.test", "/long/path.png", url, sizeof url));
}

TEST_F(EditorWeb, ThumbnailsGoFourAtATimeAndLateRepliesAreDropped)
{
    std::vector<WebPeerItem> v;
    for (int i = 1; i <= 7; i++) v.push_back({i, "Shirt", "shirt", i == 3 ? "" : "/t/" + std::to_string(i) + ".png", ""});
    web_peer_set_avatar(peer, token, web_peer_avatar(peer, token), v);
    open_loaded();
    auto thumbs = [] {
        std::vector<RecordedFetch> out;
        for (const RecordedFetch &f : g_fetches)
            if (f.url.find("/t/") != std::string::npos) out.push_back(f);
        return out;
    };
    EXPECT_EQ(thumbs().size(), 4u);
    EXPECT_EQ(avatar_editor_thumbs_in_flight(), 4);
    EXPECT_TRUE(E.thumbs[2].done);   // no image path
    EXPECT_EQ(thumbs()[0].url, web_peer_base_url(peer) + "/t/1.png");
    step();
    EXPECT_EQ(thumbs().size(), 4u);   // none free yet
    answer(thumbs()[0].url, "short");
    EXPECT_TRUE(E.thumbs[0].done);
    EXPECT_EQ(E.thumbs[0].texture, 0u);   // under 16 bytes: no image
    answer(thumbs()[0].url, std::string(64, 'x'));   // not an image
    EXPECT_EQ(E.thumbs[1].texture, 0u);
    step();
    EXPECT_EQ(thumbs().size(), 4u);   // two answered, two more asked for
    EXPECT_EQ(thumbs()[3].url, web_peer_base_url(peer) + "/t/7.png");
    EXPECT_FALSE(E.thumbnails_pending);
    avatar_editor_close(&E);
    EXPECT_EQ(avatar_editor_thumbs_in_flight(), 0);
    while (!thumbs().empty()) answer(thumbs()[0].url, std::string(64, 'x'));
    EXPECT_EQ(avatar_editor_thumbs_in_flight(), 0);   // never below 0
    EXPECT_FALSE(E.thumbs[3].done);
}

TEST_F(EditorWeb, ItemNamesAreCutOnWholeCharacters)
{
    auto repeat = [](const std::string &piece, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += piece;
        return s;
    };
    struct {
        std::string name;
        size_t kept;
    } cases[] = {
        {std::string(47, 'a'), 47},
        {std::string(48, 'a'), 47},
        {"ab" + repeat("\xc3\xa9", 30), 46},   // two-byte characters: the one across the end goes
        {repeat("\xe2\x82\xac", 20), 45},     // three-byte characters
        {"a" + repeat("\xc3\xa9", 30), 47},    // the end falls between two characters
    };
    for (const auto &c : cases) {
        std::string reply = "{\"ok\":true,\"items\":[{\"id\":1,\"type\":\"shirt\",\"name\":\"" + c.name + "\"}]}";
        E.open = 1;
        avatar_editor_on_inventory(&E, reply.c_str());
        ASSERT_EQ(E.inventory_count, 1);
        EXPECT_EQ(std::strlen(E.inventory[0].name), c.kept);
        EXPECT_EQ(c.name.compare(0, c.kept, E.inventory[0].name), 0);
    }
}

TEST(EditorReplies, FuzzCorpusReplays) { EXPECT_GT(corpus_replay("catalog_replies", fuzz_feed_avatar_replies), 0); }

} // namespace
