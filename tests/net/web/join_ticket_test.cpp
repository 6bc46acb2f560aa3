// Join tickets and links as the web client reads them: a link's parts and
// cuts, a ticket reply's defaults (emotes, accessories, groups) and refusals.
#include "net/web/webapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds literal links to join_link_parse and literal replies to join_ticket_read, then compares
// the struct each one fills. No service runs and no state passes between the tests. A refusal
// shows as valid or ok being false, and a refused ticket also carries an error text for the
// player.
TEST(JoinLinks, Parse)
{
    struct Case { const char *link; bool valid; int place, server; bool shadowed; const char *token; };
    // Escapes are decoded before the link is split, so TOK%2Fplay%2F42%2F7 gives token TOK, place
    // 42 and server 7. A place too large for an int is held at 2147483647, while place 0 or a word
    // refuses the link. An unreadable server part only leaves server 0.
    const Case cases[] = {
        {"quilgrove://TOK/play/42/7/shadowed", true, 42, 7, true, "TOK"},
        {"quilgrove://play/42", false, 0, 0, false, ""},
        {"quilgrove:///play/42", true, 42, 0, false, ""},
        {"quilgrove:///play/42/shadowed?src=a", true, 42, 0, true, ""},
        {"quilgrove:///play/42/shadowedx", true, 42, 0, true, ""},
        {"quilgrove://TOK%2Fplay%2F42%2F7", true, 42, 7, false, "TOK"},
        {"\"quilgrove://x/play/42", false, 0, 0, false, ""},
        {"quilgrove:///play/0", false, 0, 0, false, ""},
        {"quilgrove:///play/abc", false, 0, 0, false, ""},
        {"quilgrove:///play/9/%zz", true, 9, 0, false, ""},
        {"quilgrove:///play/99999999999", true, 2147483647, 0, false, ""},
    };
    for (const Case &c : cases) {
        JoinLink l = join_link_parse(c.link);
        EXPECT_EQ(l.valid, c.valid) << c.link;
        if (!c.valid) continue;
        EXPECT_EQ(l.place_id, c.place) << c.link;
        EXPECT_EQ(l.server_id, c.server) << c.link;
        EXPECT_EQ(l.shadowed, c.shadowed) << c.link;
        EXPECT_STREQ(l.token, c.token) << c.link;
    }
    // The scheme takes 12 characters and the filler 2000, so "/play/" would start at offset 2012,
    // far behind the cut.
    std::string long_link = "quilgrove://" + std::string(2000, 'a') + "/play/5";
    EXPECT_FALSE(join_link_parse(long_link.c_str()).valid);   // cut at 767 characters, before "/play/"
}

TEST(JoinTickets, ReplyDefaultsEmotesAccessoriesAndGroups)
{
    JoinTicket t = {};
    join_ticket_read(&t, "{\"ticket\":\"T1\",\"username\":\"Ann\",\"equipped_accessories\":[0,0,0,4],"
                         "\"equipped_accessory\":77,\"user_id\":5,\"groups\":[{\"id\":3,\"rank\":\"Owner\",\"tag\":\"OW\"},"
                         "{\"id\":0,\"rank\":\"skip\"},{\"id\":\"9\",\"rank\":\"Member\"}]}");
    ASSERT_TRUE(t.ok);
    EXPECT_STREQ(t.avatar_color, "#4da6cb");
    EXPECT_STREQ(t.skin_color, "#eaeaea");
    EXPECT_EQ(t.shirt, 1);
    EXPECT_EQ(t.pants, 10);
    EXPECT_EQ(t.head, 19);
    EXPECT_EQ(t.accessory, 77);
    EXPECT_EQ(t.accessories[3], 4);
    EXPECT_EQ((std::vector<int>(t.emotes, t.emotes + 4)), (std::vector<int>{100, 101, 102, 0}));
    EXPECT_EQ((std::vector<int>(t.emote_anims, t.emote_anims + 4)), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_STREQ(t.emote_names[2], "Dance 3");
    EXPECT_STREQ(t.emote_names[3], "");
    EXPECT_EQ(t.user_id, 5);
    // Three groups are listed, but id 0 takes no slot, so the text id "9" is read as a number and
    // lands at index 1.
    ASSERT_EQ(t.group_count, 2);
    EXPECT_EQ(t.group_ids[0], 3);
    EXPECT_STREQ(t.group_ranks[0], "Owner");
    EXPECT_STREQ(t.group_tags[0], "OW");
    EXPECT_EQ(t.group_ids[1], 9);

    t = {};
    join_ticket_read(&t, "{\"ticket\":\"T\",\"username\":\"B\",\"equipped_emotes\":[250,101],\"emote_anims\":[0,0],"
                         "\"emote_names\":[5,\"Wave\"]}");
    EXPECT_EQ(t.emotes[0], 250);
    // An emote outside the default set keeps animation 0. Emote 101 was also sent with 0, yet gets
    // animation 2 and the name "Dance 2" below, because it is a default emote and no name is left
    // for its slot.
    EXPECT_EQ(t.emote_anims[0], 0);
    EXPECT_STREQ(t.emote_names[0], "Wave");   // the non-string took no place
    EXPECT_EQ(t.emote_anims[1], 2);
    EXPECT_STREQ(t.emote_names[1], "Dance 2");

    struct Refusal { const char *reply, *error; };
    // The service's own error text is passed on. A ticket without a username, or a reply that is
    // no JSON, gets the fixed text instead.
    const Refusal refusals[] = {
        {"{\"ok\":false,\"error\":\"Game is full\"}", "Game is full"},
        {"{\"ticket\":\"T\"}", "Could not get join ticket."},
        {"<html>500 Internal Server Error</html>", "Could not get join ticket."},
    };
    for (const Refusal &r : refusals) {
        t = {};
        join_ticket_read(&t, r.reply);
        EXPECT_FALSE(t.ok);
        EXPECT_STREQ(t.error, r.error);
    }
}

} // namespace
