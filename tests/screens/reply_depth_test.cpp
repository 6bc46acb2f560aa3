// Web replies nested far deeper than any real one: every reply reader refuses
// them whole without running out of stack, and replies of real depth still read.
#include "net/web/account.h"
#include "net/web/webapi.h"
#include "tests/fuzz/avatar_replies_feed.h"
#include "tests/support/catalog_feed.h"
#include "tests/support/friends_feed.h"
#include "tests/support/fuzz_feeds.h"
#include "tests/support/home_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// {"ok":true,"username":"Ann","user_id":7,"x":[[[...1...]]]} with levels of nesting under "x".
std::string nested_reply(int levels)
{
    // The keys the tests ask for stand before the deep "x", so a reader that stopped at its key
    // would find them and succeed. A refusal therefore shows that the whole text was checked.
    std::string s = "{\"ok\":true,\"success\":true,\"username\":\"Ann\",\"user_id\":7,\"x\":";
    s.append((size_t)levels, '[');
    s += "1";
    s.append((size_t)levels, ']');
    return s + "}";
}

TEST(ReplyDepth, DeepRepliesAreRefusedByEveryReader)
{
    // Both pointers below point into this string, which must outlive them. 150000 levels mean as
    // many opening and closing brackets, about 300 KB.
    const std::string deep = nested_reply(150000);
    const char *text = deep.c_str();
    const uint8_t *bytes = (const uint8_t *)deep.data();

    EXPECT_FALSE(json_get_bool(text, "ok"));
    char name[32] = "";
    EXPECT_FALSE(json_get_string(text, "username", name, sizeof name));
    EXPECT_EQ(json_get_int(text, "user_id", -1), -1);
    // Starting from 9 shows that the refusing reader still wrote zeros over the four entries.
    int ids[4] = {9, 9, 9, 9};
    json_get_int_array(text, "x", ids, 4);
    for (int id : ids) EXPECT_EQ(id, 0);
    ApiReply *r = api_reply_parse(text);
    EXPECT_FALSE(api_reply_has(r, "ok"));
    // -1 is the answer for a missing key, distinct from the 1 that a true value gives in the next
    // test.
    EXPECT_EQ(api_reply_truth(r, "ok"), -1);
    api_reply_free(r);

    AuthResult a{};
    auth_parse_reply(&a, text);
    EXPECT_FALSE(a.ok);
    AuthResult v = auth_validate_read("tok", text, 200);
    EXPECT_FALSE(v.ok);
    JoinTicket t{};
    join_ticket_read(&t, text);
    EXPECT_FALSE(t.ok);
    int likes = -1, dislikes = -1, own = -1;
    EXPECT_FALSE(api_rate_game_read(text, &likes, &dislikes, &own));
    int package = 0, body = 0;
    EXPECT_FALSE(api_avatar_save_read(text, 1, &package, &body));
    InventoryItem items[4];
    // -1 is no count the reader could give, so the 0 below must have been written by it.
    int count = -1;
    api_avatar_inventory_read(text, items, 4, &count);
    EXPECT_EQ(count, 0);

    // The screens' readers, through the feeds their fuzz targets use.
    struct Feed { const char *name; void (*feed)(const uint8_t *, size_t); };
    // The feeds return nothing to compare, so the check is that each call comes back.
    for (Feed f : {Feed{"catalog", fuzz_feed_catalog_replies}, Feed{"avatar", fuzz_feed_avatar_replies},
                   Feed{"friends", fuzz_feed_friends_replies}, Feed{"home", fuzz_feed_home_replies},
                   Feed{"inventory", fuzz_feed_inventory}, Feed{"ipc", fuzz_feed_ipc_frames}}) {
        SCOPED_TRACE(f.name);
        f.feed(bytes, deep.size());
    }
}

TEST(ReplyDepth, RepliesOfRealDepthStillRead)
{
    const std::string shallow = nested_reply(20);
    EXPECT_TRUE(json_get_bool(shallow.c_str(), "ok"));
    EXPECT_EQ(json_get_int(shallow.c_str(), "user_id", -1), 7);
    int ids[3] = {9, 9, 9};
    // One level makes "x" the array [1], and the two entries past its end are filled with 0.
    json_get_int_array(nested_reply(1).c_str(), "x", ids, 3);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{1, 0, 0}));
    ApiReply *r = api_reply_parse(shallow.c_str());
    EXPECT_EQ(api_reply_truth(r, "ok"), 1);
    api_reply_free(r);
    // The outer object counts too: 64 levels make 65 containers and are refused, 62 make 63 and
    // are read.
    EXPECT_FALSE(json_get_bool(nested_reply(64).c_str(), "ok")) << "64 containers inside the reply's own: past the limit";
    EXPECT_TRUE(json_get_bool(nested_reply(62).c_str(), "ok"));
}

}   // namespace
