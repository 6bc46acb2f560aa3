// Account calls against the test web API (bodies as sent, replies read by
// value), the inventory reader and the reply helpers.
#include "net/web/account.h"

#include "net/web/account_state.h"
#include "net/game.h"
#include "platform/http.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// What on_reply leaves behind for a test to check. has_body tells a null body from an empty one,
// which the string alone could not.
struct Reply { int calls = 0; std::string body; bool has_body = false; };

// user is the Reply handed to the start call, so it must outlive the request. The body is copied
// by its length, so the test can parse it after the callback has returned.
void on_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    Reply *r = (Reply *)user;
    r->calls++;
    r->has_body = body != nullptr;
    if (body) r->body.assign((const char *)body, len);
}

// Pumps completions until r has an answer or 20 seconds pass. The count must then be exactly 1, so
// both a missing reply and a doubled one fail. The ASSERT returns from this helper only; the
// calling test runs on.
void wait_reply(const Reply &r)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.calls == 0 && std::chrono::steady_clock::now() < give_up) {
        http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(r.calls, 1);
}

class AccountCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        // The memset leaves 0 here, which is a valid descriptor number; -1 means no socket.
        g_game.connection.socket = -1;
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        // The address comes from the running peer, so the peer has to be started first.
        api_set_base_url(web_peer_base_url(peer).c_str());
    }
    void TearDown() override
    {
        web_peer_stop(peer);
        api_set_base_url(nullptr);
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
    }
    WebPeer *peer = nullptr;
};

TEST_F(AccountCalls, RatingSendsAnEncodedTokenAndCountsOnlyOkTrue)
{
    // Refused at the start call: ratings 0 and 2, game id 0, an empty token. on_reply would write
    // through the null user given here, so a refusal must not call back either.
    EXPECT_FALSE(api_rate_game_start("tok", 5, 0, on_reply, nullptr));
    EXPECT_FALSE(api_rate_game_start("tok", 5, 2, on_reply, nullptr));
    EXPECT_FALSE(api_rate_game_start("tok", 0, 1, on_reply, nullptr));
    EXPECT_FALSE(api_rate_game_start("", 5, 1, on_reply, nullptr));
    EXPECT_TRUE(web_peer_requests(peer).empty());

    web_peer_set_reply(peer, "games.php:rate", {200, "{\"ok\":true,\"likes\":10,\"dislikes\":2,\"user_rating\":-1}"});
    // Sent raw, the & would begin a new field named x and the + would decode to a space. The form
    // value matches all 604 characters only if both were escaped.
    std::string token = std::string(600, 'k') + "&x=+";   // long and with form characters: sent whole, encoded
    Reply r;
    ASSERT_TRUE(api_rate_game_start(token.c_str(), 5, -1, on_reply, &r));
    wait_reply(r);
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // The token travels in the POST body, not in the URL.
    EXPECT_EQ(log[0].query, "");
    EXPECT_EQ(log[0].form["session_token"], token);
    EXPECT_EQ(log[0].form["game_id"], "5");
    EXPECT_EQ(log[0].form["rating"], "-1");
    int likes = 0, dislikes = 0, own = 0;
    EXPECT_TRUE(api_rate_game_read(r.body.c_str(), &likes, &dislikes, &own));
    EXPECT_EQ(likes, 10);
    EXPECT_EQ(dislikes, 2);
    EXPECT_EQ(own, -1);
    // This reply carries likes 3, yet likes must still be 10 at the end: a refused reply writes no
    // counts.
    EXPECT_FALSE(api_rate_game_read("{\"ok\":false,\"likes\":3}", &likes, nullptr, nullptr));
    // Here ok is only text inside the note string, not a member of the reply.
    EXPECT_FALSE(api_rate_game_read("{\"note\":\"\\\"ok\\\":true\"}", nullptr, nullptr, nullptr));
    EXPECT_FALSE(api_rate_game_read(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(likes, 10);
}

TEST_F(AccountCalls, SaveSendsTheListsAndAnEncodedColour)
{
    web_peer_set_reply(peer, "avatar.php:save", {200, "{\"ok\":true,\"equipped_package\":4}"});
    // The remaining slots are zero. Zeros are left out of the lists wherever they stand, so these
    // go out as "5,9" and "3".
    int acc[11] = {0, 5, 0, 9}, gears[10] = {3};
    Reply r;
    ASSERT_TRUE(api_avatar_save_start("qg tok", "#ff8800&x", 1, 2, 3, acc, 8, gears, on_reply, &r));
    wait_reply(r);
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].form["accessories"], "5,9");
    EXPECT_EQ(log[0].form["gears"], "3");
    EXPECT_EQ(log[0].form["color"], "#ff8800&x");
    EXPECT_EQ(log[0].form["session_token"], "qg tok");
    EXPECT_EQ(log[0].form["package"], "8");
    // The form map holds decoded values, so the escaping of # and & is checked in the raw body.
    EXPECT_NE(log[0].body.find("color=%23ff8800%26x"), std::string::npos);
    int package = 0, body_package = 0;
    EXPECT_TRUE(api_avatar_save_read(r.body.c_str(), 8, &package, &body_package));
    EXPECT_EQ(package, 4);
    EXPECT_EQ(body_package, 8);   // the reply named none: the one sent
    EXPECT_FALSE(api_avatar_save_start("tok", nullptr, 1, 2, 3, acc, 8, gears, on_reply, &r));

    char list[300];
    int many[11];
    // Ten digits each: eleven ids and ten commas make 120 characters, which must arrive uncut.
    for (int &v : many) v = 2000000000;
    EXPECT_TRUE(avatar_id_list(nullptr, 11, list, sizeof list));
    EXPECT_STREQ(list, "");
    EXPECT_TRUE(avatar_id_list(many, 11, list, sizeof list));
    EXPECT_EQ(std::strlen(list), 11 * 10 + 10u);
}

TEST_F(AccountCalls, AvatarGetNeedsASkinColourValue)
{
    // The accessory list is all zeros while the single equipped_accessory is 12. The reader then
    // puts 12 in the first slot of acc as well as in first.
    web_peer_set_reply(peer, "avatar.php:get", {200, "{\"skin_color\":\"#aabbcc\",\"equipped_shirt\":7,"
                                                      "\"equipped_accessories\":[0,0,0],\"equipped_accessory\":12,"
                                                      "\"equipped_gears\":[4,5]}"});
    Reply r;
    ASSERT_TRUE(api_avatar_get_start("tok", on_reply, &r));
    wait_reply(r);
    EXPECT_EQ(web_peer_requests(peer)[0].form["action"], "get");
    // Eight bytes hold "#aabbcc" and its terminator exactly.
    char skin[8] = "keep";
    int shirt = -1, first = -1, acc[11], gears[10];
    ASSERT_TRUE(api_avatar_get_read(r.body.c_str(), skin, sizeof skin, &shirt, nullptr, nullptr, &first, acc, nullptr, gears));
    EXPECT_STREQ(skin, "#aabbcc");
    EXPECT_EQ(shirt, 7);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(acc[0], 12);
    EXPECT_EQ(gears[1], 5);
    shirt = -1;
    // skin_color appears only inside the error text, so the read fails and shirt keeps its -1
    // despite the 3 in the reply.
    EXPECT_FALSE(api_avatar_get_read("{\"error\":\"no skin_color here\",\"equipped_shirt\":3}", skin, sizeof skin, &shirt,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(shirt, -1);
    EXPECT_FALSE(api_avatar_get_start("", on_reply, &r));
}

TEST(AccountInventory, ItemsAreReadFromTheirOwnObjects)
{
    // The first path has JSON-escaped slashes and no mesh_style, which reads back as "legacy". The
    // second item has no path, and the third name has 57 characters, cut to 47.
    const char *reply = "{\"items\":[{\"id\":1,\"name\":\"Hat\",\"type\":\"hat\",\"image_path\":\"\\/img\\/1.png\"},"
                        "{\"id\":2,\"name\":\"Cape\",\"mesh_style\":\"modern\"},"
                        "{\"id\":3,\"name\":\"Very long name that goes past forty-seven characters here\","
                        "\"image_path\":\"/img/3.png\"}]}";
    InventoryItem items[4];
    int count = -1;
    ASSERT_TRUE(api_avatar_inventory_read(reply, items, 4, &count));
    ASSERT_EQ(count, 3);
    EXPECT_EQ(items[0].id, 1);
    EXPECT_STREQ(items[0].image_path, "/img/1.png");
    EXPECT_STREQ(items[0].mesh_style, "legacy");
    EXPECT_STREQ(items[1].image_path, "");   // not the third item's path
    EXPECT_STREQ(items[1].mesh_style, "modern");
    EXPECT_EQ(std::strlen(items[2].name), 47u);
    // Room for two of the three items: the read still succeeds and count is what was stored.
    ASSERT_TRUE(api_avatar_inventory_read(reply, items, 2, &count));
    EXPECT_EQ(count, 2);
    // count is 2 from the read before, so the 0 below shows that a failed read clears it.
    EXPECT_FALSE(api_avatar_inventory_read(nullptr, items, 2, &count));
    EXPECT_EQ(count, 0);
    // an unreadable reply is no inventory, not an empty one
    EXPECT_FALSE(api_avatar_inventory_read("<html>oops</html>", items, 2, &count));
    EXPECT_EQ(count, 0);
    // Cut off inside the first item: the id already read does not count as an item.
    EXPECT_FALSE(api_avatar_inventory_read("{\"items\":[{\"id\":1,", items, 2, &count));
    EXPECT_EQ(count, 0);
}

}  // namespace
