// Clicks on other players in a game, through the real overlay routing, the
// game's own look-up of the server's players by name and the real friends
// panel: a row of the player list or a name tag opens that player's card with
// their name and user id and asks the server for the friendship status (0x40
// op 4); the card's friend button then sends the request (op 1). The first
// row, the local player's own, opens nothing.
#include "avatar/avatar.h"
#include "net/web/account_state.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/game_routing.h"
#include "net/protocol/players.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "screens/friends.h"
#include "tests/support/game_peer.h"
#include "tests/support/overlay_recorder.h"
#include "tests/support/player_records.h"
#include "tests/support/world_fixture.h"
#include "ui/hud.h"
#include "ui/overlay.h"
#include "ui/routing.h"
#include "world/instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void no_fetch(const char *, HttpCallback, void *) {}

struct PlayerCardClicks : ::testing::Test {
    WorldFixture world;
    OverlayRecorder rec;
    FriendsPanel *panel = friends_panel();
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        g_game.connection.socket = -1;
        g_game.session.local_player_id = 1;
        avatar_look_set_fetch(no_fetch);
        asset_set_fetch(no_fetch);
        players_reset();
        overlay_recorder_install(&rec);              // the session: online, connected, sends recorded
        game_routing_install(routing_targets());     // the screens and the game's player look-up
        rec.online = rec.connected = true;
        world_set_loaded(true);
        account_sign_in("Me", 5, "qgtok_me");
        friends_panel_init(panel);
        server(0x10, peer_player_record(9, "Bob", 33));
        server(0x10, peer_player_record(10, "Nia", 0));   // a player without a user id
        server(0x10, peer_player_record(11, "Guest7", 0));
        // The player list: the local player's row first, then the others.
        Hud *h = hud_main();
        h->ready = 1;
        h->list_rect = {560, 10, 200, 80};
        h->list_inset = 8, h->list_header_h = 17, h->list_row_h = 15, h->list_rows = 3;
        const char *rows[] = {"Me", "Bob", "Nia"};
        for (int i = 0; i < 3; i++) std::snprintf(h->row_names[i], sizeof h->row_names[i], "%s", rows[i]), h->row_is_team[i] = 0;
        h->tag_count = 0;
    }
    void TearDown() override
    {
        Hud *h = hud_main();
        h->list_rows = 0, h->tag_count = 0;
        friends_panel_init(panel);
        overlay_recorder_remove();
        players_reset();
        account_reset();
        asset_set_fetch(nullptr);
        avatar_look_set_fetch(nullptr);
        world_set_loaded(false);
    }
    void server(uint8_t type, const std::string &p) { net_dispatch(game_net(), type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    static float row_y(int row) { return 10 + 8 + 17 + row * 15 + 7; }
    static void name_tag(const char *name)
    {
        Hud *h = hud_main();
        std::snprintf(h->tag_names[0], sizeof h->tag_names[0], "%s", name);
        h->tag_x0[0] = 250, h->tag_y0[0] = 380, h->tag_x1[0] = 350, h->tag_y1[0] = 420, h->tag_count = 1;
    }
    static std::vector<unsigned char> friend_op(uint8_t op, int32_t uid)
    {
        return {0x40, op, (unsigned char)uid, (unsigned char)(uid >> 8), (unsigned char)(uid >> 16), (unsigned char)(uid >> 24)};
    }
};

TEST_F(PlayerCardClicks, AListRowOpensThatPlayersCardAndTheFriendButtonSendsTheRequest)
{
    EXPECT_FALSE(input_click_in_game(660, row_y(0))) << "the local player's own row";
    EXPECT_FALSE(panel->card.open);
    EXPECT_TRUE(rec.sent.empty());

    EXPECT_TRUE(input_click_in_game(660, row_y(1)));
    ASSERT_TRUE(panel->card.open);
    EXPECT_STREQ(panel->card.name, "Bob");
    EXPECT_EQ(panel->card.user_id, 33);
    EXPECT_FLOAT_EQ(panel->card.x, 560 - 12 - 220) << "left of the list";
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0], friend_op(4, 33)) << "the status is asked for";

    // The server's answer (op 12: not friends) makes the button send a request.
    server(0x40, std::string("\x0C", 1) + peer_le32(33) + std::string("\x00", 1));
    FriendsLayout L = friends_layout(panel, 800, 600);
    EXPECT_TRUE(input_click_in_game(L.card_friend.x + 20, L.card_friend.y + 10));
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[1], friend_op(1, 33));
}

TEST_F(PlayerCardClicks, NameTagsOfPlayersWithoutAUserIdOpenACardWithoutOne)
{
    struct Case {
        const char *name;
        bool opens;
        int32_t user_id;
    } cases[] = {
        {"Bob", true, 33},
        {"Nia", true, 0},       // in the game, no user id
        {"Zed", true, 0},       // not among the players
        {"Guest7", false, 0},   // a guest: taken, nothing opens
    };
    for (const Case &c : cases) {
        friends_close_card(panel);
        rec.sent.clear();
        name_tag(c.name);
        EXPECT_TRUE(input_click_in_game(300, 400)) << c.name;
        EXPECT_EQ(panel->card.open != 0, c.opens) << c.name;
        if (!c.opens) continue;
        EXPECT_STREQ(panel->card.name, c.name);
        EXPECT_EQ(panel->card.user_id, c.user_id) << c.name;
        EXPECT_FLOAT_EQ(panel->card.x, 300 - 110) << c.name;
        EXPECT_EQ(rec.sent.size(), c.user_id ? 1u : 0u) << c.name;
    }
}

} // namespace
