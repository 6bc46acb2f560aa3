// Friends panel logic: the status table's rules, the list, pending and chat
// readers, the session and its timers, toasts, the player card and its
// labels, the chat keys, the layout and presses, the profile address; and
// against the test web API: the timers' calls, one of each kind in flight,
// replies for an old token or a closed chat dropped, a long send intact.
#include "screens/friends.h"

#include "net/game_routing.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/retry.h"
#include "platform/worker.h"
#include "render/picture_cache.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/friends_feed.h"
#include "tests/support/web_peer.h"
#include "tests/support/saved_env.h"
#include "ui/routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts picture downloads asked for. The stub below never answers by itself, so a download stays
// out until a test calls its callback.
int g_fetches;
// Keeps the callback and its user pointer so a test can end the download by hand. The address is
// copied into a string, since the caller's pointer is only good during the call.
struct Asked { std::string url; HttpCallback cb; void *user; };
std::vector<Asked> g_asked;
void count_fetch(const char *url, HttpCallback cb, void *user)
{
    g_fetches++;
    g_asked.push_back({url, cb, user});
}
// Seconds read by the retry rule in the one test that installs it. It is a global because that
// test passes a lambda without captures.
double g_clock = 50;

// Each test works on the one panel that friends_panel() returns, so both SetUp and TearDown
// initialise it. A field set by one test would otherwise show up in the next.
class Friends : public ::testing::Test {
protected:
    FriendsPanel *p = friends_panel();
    void SetUp() override
    {
        g_fetches = 0;
        g_asked.clear();
        picture_cache_clear();   // downloads an earlier test left out
        asset_set_fetch(count_fetch);
        // A call a test starts without a peer is refused at once, on this machine.
        api_set_base_url("http://127.0.0.1:1");
        game_routing_install(routing_targets());   // the screens' entries, which listen for account changes
        // The account is reset before the panel is initialised, because an account change itself
        // writes to the panel: it empties the tables and sets timers to 99.
        account_reset();
        friends_panel_init(p);
    }
    void TearDown() override
    {
        // The panel's calls are module state: none may outlive its test, or
        // its late reply lands in the next test's flights.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Replies are delivered on this thread by http_pump_completions, so sleeping alone would
        // never bring the count down. The deadline turns a call that never ends into a failure
        // instead of a hang.
        while (friends_requests_in_flight() > 0 && std::chrono::steady_clock::now() < give_up) {
            http_pump_completions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // EXPECT rather than ASSERT, so that the cleanup below still runs when a call is stuck.
        EXPECT_EQ(friends_requests_in_flight(), 0) << "a call still out after its test";
        friends_panel_init(p);
        api_set_base_url(nullptr);
        account_reset();
        asset_set_fetch(nullptr);
        picture_cache_clear();
    }
    // A panel signed in as user 5 with the list and a chat with user 9 open.
    void open_chat_with_9()
    {
        // Signing in comes first, since a change of account closes the chat. The fields are then
        // set by hand because friends_open_chat would also start a history request.
        account_sign_in("Five", 5, "t");
        p->chat_open = 1, p->chat_friend_id = 9;
        p->input_focused = 1;
    }
};

// Builds a history with senders 5 and 9 in turn, starting with 5, and texts m0, m1 and so on. A
// count of 2 gives m0 from user 5 and m1 from user 9; a count of 0 gives an empty array.
std::string messages_reply(int count)
{
    std::string s = "{\"messages\":[";
    for (int i = 0; i < count; i++)
        s += std::string(i ? "," : "") + "{\"sender_id\":" + (i % 2 ? "9" : "5") + ",\"message\":\"m" + std::to_string(i) + "\"}";
    return s + "]}";
}

TEST_F(Friends, StatusTableRules)
{
    // Two statuses are put for one user and the third number is what must remain. 1 wins whichever
    // side it comes from, -1 never overwrites a known status, and otherwise the later one replaces
    // the earlier: 2 then 3 gives 3, 3 then 0 gives 0.
    struct Case {
        int first, second, want;
    } cases[] = {
        {1, 3, 1}, {1, 2, 1}, {1, 0, 1}, {3, 1, 1}, {2, 3, 3}, {3, 0, 0}, {2, -1, 2},
    };
    for (const Case &k : cases) {
        // A fresh table for each case, or the 1 left by the first case would win over all the
        // later ones.
        friends_panel_init(p);
        friends_status_put(p, 42, k.first);
        friends_status_put(p, 42, k.second);
        EXPECT_EQ(friends_get_status(p, 42), k.want) << k.first << " then " << k.second;
    }
    friends_panel_init(p);
    account_sign_in("Five", 5, "t");
    // User id 0 and the own id must read as 0 even after a 1 was put for them. That differs from
    // -1, the answer for a user the table has never seen.
    friends_status_put(p, 0, 1);
    friends_status_put(p, 5, 1);
    EXPECT_EQ(friends_get_status(p, 0), 0);
    EXPECT_EQ(friends_get_status(p, 5), 0) << "the own id";
    EXPECT_EQ(friends_get_status(p, 77), -1);
    // Ids 1000 to 1299 are offered to a table that already holds one entry. The 255 ids up to 1254
    // fit, which makes 256 entries in all, and 1255 is the first one dropped. Entries already
    // there are not pushed out.
    for (int i = 0; i < 300; i++) friends_status_put(p, 1000 + i, 2);
    EXPECT_EQ(p->status_count, FRIENDS_STATUSES);
    EXPECT_EQ(friends_get_status(p, 1000 + 254), 2) << "the own id took one entry";
    EXPECT_EQ(friends_get_status(p, 1000 + 255), -1) << "a full table drops new users";
}

// Avatar pictures go through the picture cache: the list read again, or a card
// of the same user, joins the download out, and one that failed is not asked
// for again before the retry rule's wait.
TEST_F(Friends, AvatarPicturesAreFetchedOnceAndFailuresWaitForTheRetryRule)
{
    // The retry rule reads g_clock from here on, so the test can step over the wait without
    // sleeping. The last line puts the normal clock back for later tests.
    retry_set_clock([] { return g_clock; });
    const char *list = "{\"friends\":[{\"id\":3,\"username\":\"Ann\"},{\"id\":4,\"username\":\"Bo\"}]}";
    ASSERT_TRUE(friends_read_list(p, list));
    EXPECT_EQ(g_fetches, 2);
    EXPECT_EQ(g_asked[0].url, "http://127.0.0.1:1/uploads/avatars/3.png");
    ASSERT_TRUE(friends_read_list(p, list));
    // User 3 is already being fetched for the list, so the card must not raise the count.
    friends_open_player_card(p, "Ann", 1, 3, 100, 100);
    EXPECT_EQ(g_fetches, 2) << "joined the downloads out";
    // No data and a length of 0 is how a failed download is reported.
    for (const Asked &a : g_asked) a.cb(a.url.c_str(), nullptr, 0, a.user);   // both failed
    worker_drain();
    EXPECT_EQ(p->friends[0].avatar_texture, 0u);
    for (int poll = 0; poll < 10; poll++) ASSERT_TRUE(friends_read_list(p, list));
    EXPECT_EQ(g_fetches, 2) << "no new try before the wait";
    // The clock goes from 50 to 51.5, past the wait. The list then asks again for users 3 and 4,
    // and the card joins the new download for 3, so the count goes from 2 to 4 and not to 5.
    g_clock += 1.5;
    ASSERT_TRUE(friends_read_list(p, list));
    friends_open_player_card(p, "Ann", 1, 3, 100, 100);
    EXPECT_EQ(g_fetches, 4) << "one more try each after it";
    retry_set_clock(nullptr);
}

TEST_F(Friends, FriendAlsoIncomingStaysFriendInEitherOrder)
{
    // User 3 is in both replies, as a friend and as incoming. The entry with id 0 must leave no
    // trace, which the count of 4 at the end (users 3, 4, 7 and 8) confirms.
    const char *list = "{\"friends\":[{\"id\":3,\"username\":\"Ann\"},{\"id\":0},{\"id\":4}]}";
    const char *pending = "{\"outgoing\":[7],\"incoming\":[3,8]}";
    // The two replies can arrive in either order. With the list first, the 1 for user 3 must
    // withstand the later 3; with pending first, the 3 must be raised to 1.
    for (bool list_first : {true, false}) {
        friends_panel_init(p);
        if (list_first) friends_read_status_list(p, list), friends_read_pending(p, pending);
        else friends_read_pending(p, pending), friends_read_status_list(p, list);
        EXPECT_EQ(friends_get_status(p, 3), 1) << list_first;
        EXPECT_EQ(friends_get_status(p, 4), 1);
        EXPECT_EQ(friends_get_status(p, 7), 2);
        EXPECT_EQ(friends_get_status(p, 8), 3);
    }
    friends_read_pending(p, "not json");
    EXPECT_EQ(p->status_count, 4) << "a reply that is not JSON changes nothing";
}

TEST_F(Friends, ListReadCapsCountsAndCarriesPictures)
{
    // Set by hand so that Bo, user 4, counts as being read while the list arrives.
    p->chat_open = 1, p->chat_friend_id = 4;
    // The values are id, name, unread, avatar_texture and avatar_loaded. User 3 is in the new
    // reply and must keep texture 77; user 6 is not and must disappear.
    p->friends[0] = {3, "Old", 0, 77, 1};
    p->friends[1] = {6, "Gone", 0, 0, 0};
    p->friend_count = 2;
    std::string reply = "{\"friends\":[{\"id\":3,\"username\":\"Ann\",\"unread\":2},{\"id\":4,\"username\":\"Bo\",\"unread\":5}";
    // With Ann and Bo this makes 42 entries, more than the panel holds, to show that the surplus
    // is dropped.
    for (int i = 0; i < 40; i++) reply += ",{\"id\":" + std::to_string(100 + i) + ",\"unread\":1}";
    reply += "]}";
    ASSERT_TRUE(friends_read_list(p, reply.c_str()));
    EXPECT_EQ(p->friend_count, FRIENDS_MAX);
    EXPECT_STREQ(p->friends[0].name, "Ann");
    EXPECT_EQ(p->friends[0].avatar_texture, 77u) << "the picture is carried over";
    EXPECT_EQ(p->friends[0].avatar_loaded, 1);
    EXPECT_EQ(p->friends[1].unread, 0) << "the open chat's friend";
    // Ann brings 2, Bo brings 0 because his chat is open, and the 30 further entries that fit
    // bring 1 each. Counting the ten dropped entries as well would give 42.
    EXPECT_EQ(p->total_unread, 2 + 30);
    EXPECT_EQ(g_fetches, FRIENDS_MAX - 1) << "every entry without a picture asks for one";
    EXPECT_EQ(friends_get_status(p, 4), 1);
    // The result separates a reply without a list, which keeps the old rows, from an empty list,
    // which is a valid answer and clears them.
    EXPECT_FALSE(friends_read_list(p, "{\"error\":\"bad token\"}"));
    EXPECT_EQ(p->friend_count, FRIENDS_MAX) << "a reply without the list changes nothing";
    ASSERT_TRUE(friends_read_list(p, "{\"friends\":[]}"));
    EXPECT_EQ(p->friend_count, 0);
}

TEST_F(Friends, UnreadTotalSaturates)
{
    account_sign_in("Five", 5, "t");   // the account the chat below opens under
    ASSERT_TRUE(friends_read_list(p, "{\"friends\":[{\"id\":9,\"unread\":2147483647},{\"id\":4,\"unread\":2}]}"));
    // 2147483647 + 2 does not fit in 32 bits, so the total stops at the largest value instead of
    // turning negative.
    EXPECT_EQ(p->total_unread, INT32_MAX);
    open_chat_with_9();
    ASSERT_TRUE(friends_read_chat(p, messages_reply(1).c_str()));
    // The saturated total has lost the 2 that was added last. Taking 2147483647 away from it would
    // leave 0, so the right answer can only come from the rows' own counts.
    EXPECT_EQ(p->total_unread, 2) << "reading the big count's chat leaves the other friend's";
}

TEST_F(Friends, ChatReadKeepsFortyAndTheMineRule)
{
    open_chat_with_9();
    p->friends[0] = {9, "Nine", 3, 0, 0};
    p->friends[1] = {4, "Four", 2, 0, 0};
    p->friend_count = 2, p->total_unread = 5;
    // The panel keeps the first 40 messages of a reply: slot 39 holds m39, and m40 to m44 are
    // dropped.
    ASSERT_TRUE(friends_read_chat(p, messages_reply(45).c_str()));
    EXPECT_EQ(p->message_count, FRIENDS_MESSAGES);
    EXPECT_STREQ(p->messages[39].text, "m39");
    EXPECT_EQ(p->messages[0].mine, 1);
    EXPECT_EQ(p->messages[1].mine, 0);
    EXPECT_EQ(p->total_unread, 2) << "opening the chat of a friend with 3 unread lowers the total by 3";
    EXPECT_EQ(p->friends[0].unread, 0);

    // With a known own id, a message is mine when the sender equals it. With own id 0 the test
    // turns round: everything not sent by the chat's friend, user 9, is mine. A sender that is not
    // a number reads as 0, so "x" is mine for the unknown account, while null is not mine for user
    // 5.
    struct Case {
        int own, sender;
        const char *sender_json;
        int want;
    } cases[] = {
        {5, 5, "5", 1}, {5, 9, "9", 0}, {0, 9, "9", 0}, {0, 3, "3", 1}, {0, 0, "\"x\"", 1}, {5, 0, "null", 0},
    };
    for (const Case &k : cases) {
        account_sign_in("Own", k.own, ("t" + std::to_string(k.own)).c_str());   // 0: an account whose id is unknown
        p->chat_open = 1, p->chat_friend_id = 9;   // another account closed the chat
        std::string r = std::string("{\"messages\":[{\"sender_id\":") + k.sender_json + ",\"message\":\"a\"}]}";
        ASSERT_TRUE(friends_read_chat(p, r.c_str()));
        EXPECT_EQ(p->messages[0].mine, k.want) << k.own << " " << k.sender_json;
    }
    // A missing text is accepted and stored as an empty string, but a missing sender drops the
    // object, so one message of the two remains.
    ASSERT_TRUE(friends_read_chat(p, "{\"messages\":[{\"sender_id\":9},{\"message\":\"no sender\"}]}"));
    EXPECT_EQ(p->message_count, 1) << "an object without a sender is not a message";
    EXPECT_STREQ(p->messages[0].text, "");
    std::string accents;
    // Each of these characters takes two bytes, so the text is 300 bytes long. The 218 bytes kept
    // are 109 whole characters; a 219th byte would be half of the next one and leave invalid
    // UTF-8.
    for (int i = 0; i < 150; i++) accents += "\xC3\xA9";
    ASSERT_TRUE(friends_read_chat(p, ("{\"messages\":[{\"sender_id\":9,\"message\":\"" + accents + "\"}]}").c_str()));
    EXPECT_EQ(std::strlen(p->messages[0].text), 218u) << "cut on a whole character";
    EXPECT_FALSE(friends_read_chat(p, "{}"));
    EXPECT_EQ(p->message_count, 1);
}

TEST_F(Friends, AnotherAccountEmptiesThePanel)
{
    friends_status_put(p, 3, 1);
    account_sign_in("Ann", 5, "tok-a");
    EXPECT_EQ(p->status_count, 0) << "a new account empties the table";
    // A timer at 99 is past its period, so the next poll fetches at once instead of waiting a full
    // round with an empty panel.
    EXPECT_EQ(p->list_timer, 99.0f);
    EXPECT_EQ(p->status_timer, 99.0f);
    friends_status_put(p, 3, 1);
    // Same id and same token: this is not a change of account, so the table must survive it.
    account_sign_in("Ann", 5, "tok-a");
    EXPECT_EQ(p->status_count, 1) << "the same account keeps it";
    ASSERT_TRUE(friends_read_list(p, "{\"friends\":[{\"id\":9,\"username\":\"Nine\",\"unread\":3}]}"));
    // The chat, the open list and a toast are set up so that signing out has something of each
    // kind to clear.
    friends_open_chat(p, 9, "Nine");
    p->list_open = 1;
    friends_notify_request(p, 12, "Twelve");
    account_sign_out();
    EXPECT_EQ(p->status_count, 0);
    EXPECT_EQ(p->friend_count, 0) << "nothing of the last account is shown";
    EXPECT_EQ(p->total_unread, 0);
    EXPECT_FALSE(p->chat_open);
    EXPECT_FALSE(p->list_open);
    EXPECT_FALSE(p->toasts[0].active);
    EXPECT_FALSE(friends_chat_send(p)) << "nothing is sent without an account";
}

TEST_F(Friends, ToastsReplaceTheOldestAndExpire)
{
    // A request without a user id or without a name makes no toast, so slot 0 must still be free
    // afterwards.
    friends_notify_request(p, 0, "Nobody");
    friends_notify_request(p, 7, nullptr);
    EXPECT_FALSE(p->toasts[0].active);
    for (int i = 0; i < 4; i++) {
        friends_notify_request(p, 10 + i, "Pal");
        // Each round ages the toasts shown so far by 10, 9, 8 and 7 seconds. Slot 0 ends at 34,
        // slot 1 at 24, slot 2 at 15 and slot 3 at 7, which gives each a distinct age and makes
        // slot 0 the oldest.
        friends_poll(p, 10.0f - i);
    }
    friends_notify_request(p, 11, "Pal");   // already shown: its age restarts
    EXPECT_EQ(p->toasts[1].age, 0.0f);
    friends_notify_request(p, 20, "Fifth");
    EXPECT_EQ(p->toasts[0].user_id, 20) << "the oldest is replaced";
    EXPECT_STREQ(p->toasts[0].name, "Fifth");
    friends_poll(p, 100.0f);
    // Slot 2 is now 15 + 100 + 6 = 121 seconds old and is gone. Slot 0 was taken over by the fifth
    // request and is only 106 seconds old, so it stays.
    friends_poll(p, 6.0f);
    EXPECT_FALSE(p->toasts[2].active) << "older than 120 s";
    EXPECT_TRUE(p->toasts[0].active);
}

TEST_F(Friends, CardLabelsAndTheGuestRule)
{
    // The guest rule is applied first: id 0, or the name Guest with nothing or only digits after
    // it, whatever the status. Guestly is therefore an ordinary player. Busy comes next and hides
    // the status, and only then does the status choose the label. The offset gets smaller as the
    // label gets longer.
    struct Case {
        const char *name;
        int user_id, status;
        bool busy;
        const char *label;
        float offset;
    } cases[] = {
        {"Pal", 0, 0, false, "Guest", 78},          {"Guest", 9, 0, false, "Guest", 78},
        {"Guest12", 9, 1, false, "Guest", 78},      {"Guestly", 9, 0, false, "Send Friend Request", 20},
        {"Pal", 9, -1, false, "...", 92},           {"Pal", 9, 1, true, "...", 92},
        {"Pal", 9, 1, false, "Unfriend", 68},       {"Pal", 9, 2, false, "Pending Request", 36},
        {"Pal", 9, 3, false, "Accept Request", 40},
    };
    for (const Case &k : cases) {
        PlayerCard c{};
        std::snprintf(c.name, sizeof c.name, "%s", k.name);
        c.user_id = k.user_id, c.status = k.status, c.busy = k.busy;
        float offset = 0, rgb[3];
        EXPECT_STREQ(friends_card_label(&c, &offset, rgb), k.label) << k.name << " " << k.status;
        EXPECT_EQ(offset, k.offset) << k.label;
    }
}

TEST_F(Friends, UnfriendChangesTheCardButTheTableKeepsFriend)
{
    account_sign_in("Five", 5, "t");
    friends_status_put(p, 9, 1);
    friends_open_player_card(p, "Pal", 2, 9, 100, 100);
    EXPECT_EQ(p->card.status, 1);
    int32_t action = 0, uid = 0;
    char name[32];
    // The press lands 5 pixels inside the button. The same point serves for the guest card further
    // down, because that card is opened at the same position.
    FriendsLayout L = friends_layout(p, 1280, 720);
    float x = L.card_friend.x + 5, y = L.card_friend.y + 5;
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, x, y, sizeof name));
    EXPECT_EQ(action, FRIEND_ACT_UNFRIEND);
    EXPECT_EQ(uid, 9);
    EXPECT_TRUE(p->card.busy);
    // The press is still taken, so it does not fall through to the game, but the action is written
    // back as 0 instead of keeping the earlier value.
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, x, y, sizeof name));
    EXPECT_EQ(action, 0) << "busy: no second action";
    // This updates the open card and ends its busy state. The table also ignores the 0 here, since
    // a friend entry is not lowered by a later status.
    friends_set_status(p, 9, 0);   // the server's answer
    EXPECT_EQ(p->card.status, 0);
    EXPECT_FALSE(p->card.busy);
    EXPECT_EQ(friends_get_status(p, 9), 1) << "until the token changes";

    friends_open_player_card(p, "Guest3", 2, 0, 100, 100);
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, x, y, sizeof name));
    EXPECT_EQ(action, 0);
    EXPECT_STREQ(p->card.message, "Guests can't be friended");
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, 5, 5, sizeof name));
    EXPECT_FALSE(p->card.open) << "a press outside closes the card";
}

TEST_F(Friends, EscapeClosesChatThenListThenPassesOn)
{
    open_chat_with_9();
    p->list_open = 1;
    p->enabled = 1;
    // The same id and token as in open_chat_with_9, so the chat opened above stays open.
    account_sign_in("Five", 5, "t");
    EXPECT_TRUE(friends_chat_is_typing(p));
    // One character is typed so that closing the chat has a text to clear. The key codes here and
    // below are the usual virtual keys: 27 Escape, 37 Left, 8 Backspace, 13 Enter, 36 Home, 46
    // Delete.
    friends_chat_insert(p, 'h');
    EXPECT_TRUE(friends_chat_key(p, 27, false, false));
    EXPECT_FALSE(p->chat_open);
    EXPECT_EQ(p->input_len, 0);
    EXPECT_TRUE(p->list_open);
    EXPECT_TRUE(friends_chat_key(p, 27, false, false)) << "only the list open: it closes";
    EXPECT_FALSE(p->list_open);
    // A false result means the panel did not use the key, and the caller may pass it on.
    EXPECT_FALSE(friends_chat_key(p, 27, false, false)) << "the second Escape goes to the game";
    EXPECT_FALSE(friends_chat_key(p, 37, false, false)) << "no chat: keys are not taken";
}

TEST_F(Friends, InputHolds199BytesAndEditsLikeAField)
{
    open_chat_with_9();
    // The field stops taking characters at 199 bytes; the remaining 51 are ignored and nothing
    // already typed is lost.
    for (int i = 0; i < 250; i++) friends_chat_insert(p, '&');
    EXPECT_EQ(p->input_len, 199);
    EXPECT_TRUE(friends_chat_key(p, 8, false, false));
    EXPECT_EQ(p->input_len, 198);
    EXPECT_TRUE(friends_chat_select_all(p));
    // Everything is selected, so the paste replaces the 198 bytes instead of being added to them.
    EXPECT_TRUE(friends_chat_paste(p, "h\xC3\xA9llo"));
    EXPECT_STREQ(p->input, "h\xC3\xA9llo");
    EXPECT_TRUE(friends_chat_key(p, 36, true, false));
    EXPECT_TRUE(friends_chat_key(p, 46, false, false));
    EXPECT_STREQ(p->input, "") << "Shift+Home selected all, Delete removed it";
    // A letter's key press is not taken by the key handler; text enters the field through
    // friends_chat_insert.
    EXPECT_FALSE(friends_chat_key(p, 'Q', false, false));
}

TEST_F(Friends, LayoutUnitCardAndToastsAboveTheList)
{
    // The unit follows the window height, with 1080 giving 1, and is held between 0.55 and 1.35:
    // 2160 would give 2 and is cut to 1.35. The user's scale is applied after that limit, which is
    // why 1.5 passes it. A height of 0 and a scale as small as 0.05 both count as 1.
    struct Case {
        int h;
        float scale, want;
    } cases[] = {{2160, 1, 1.35f}, {540, 1, 0.55f}, {1080, 1, 1.0f}, {0, 1, 1.0f}, {1080, 1.5f, 1.5f}, {1080, 0.05f, 1.0f}};
    for (const Case &k : cases) {
        p->scale = k.scale;
        EXPECT_FLOAT_EQ(friends_unit(p, k.h), k.want) << k.h << " " << k.scale;
    }
    p->scale = 1;
    // Opened at the very corner of the window, so the card has to be moved back until 8 pixels
    // remain on the right and below. This margin is not multiplied by the unit.
    friends_open_player_card(p, "Pal", 0, 9, 1280, 720);
    FriendsLayout L = friends_layout(p, 1280, 720);
    EXPECT_FLOAT_EQ(L.card.x + L.card.w, 1280 - 8);
    EXPECT_FLOAT_EQ(L.card.y + L.card.h, 720 - 8);
    EXPECT_FLOAT_EQ(p->card.x, L.card.x) << "the position is written back";

    // An open card takes presses outside itself in order to close, so it would swallow the toast
    // presses below.
    friends_close_card(p);
    p->enabled = 1;
    account_sign_in("Five", 5, "t");
    p->list_open = 1;
    friends_notify_request(p, 31, "Ann");
    friends_notify_request(p, 32, "Bo");
    L = friends_layout(p, 1280, 720);
    // The 0.01 allows for rounding in the float sums.
    EXPECT_LE(L.toasts[1].y + L.toasts[1].h, L.list.y - 8 * L.u + 0.01f) << "the highest slot lowest, above the list";
    EXPECT_LT(L.toasts[0].y, L.toasts[1].y);
    int32_t action = 0, uid = 0;
    char name[32];
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, L.accept[0].x + 2, L.accept[0].y + 2, sizeof name));
    EXPECT_EQ(action, FRIEND_ACT_ACCEPT);
    EXPECT_EQ(uid, 31);
    EXPECT_STREQ(name, "Ann");
    EXPECT_FALSE(p->toasts[0].active);
    // The layout taken before the first press still holds, because slot 1 sits lowest and does not
    // move when slot 0 above it disappears.
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, name, L.decline[1].x + 2, L.decline[1].y + 2, sizeof name));
    EXPECT_EQ(action, FRIEND_ACT_DECLINE);
    EXPECT_EQ(uid, 32);
}

TEST_F(Friends, BarListAndRowPresses)
{
    p->enabled = 1;
    account_sign_in("Five", 5, "t");
    // A row without a user id is placed first, to show that it can be pressed without opening a
    // chat and that the row after it still answers.
    p->friends[0] = {0, "Nobody", 0, 0, 0};
    p->friends[1] = {9, "Nine", 0, 0, 0};
    p->friend_count = 2;
    int32_t action = 0, uid = 0;
    FriendsLayout L = friends_layout(p, 1280, 720);
    // No name buffer is passed, with size 0. These presses ask for no friend action, so there is
    // no name to hand back.
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, nullptr, L.bar.x + 5, L.bar.y + 5, 0));
    EXPECT_TRUE(p->list_open);
    EXPECT_EQ(p->list_timer, 99.0f) << "the list is fetched on the next poll";
    // The layout is taken again because the list is open only now.
    L = friends_layout(p, 1280, 720);
    // The rows start 4 units below the top of the list and are 36 units high. With a unit of 2/3
    // at height 720, the second row is 24 pixels below the first.
    float row0 = L.list.y + 4 * L.u + 10, row1 = row0 + 36 * L.u;
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, nullptr, L.list.x + 50, row0, 0));
    EXPECT_FALSE(p->chat_open) << "a row without a user id does nothing";
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, nullptr, L.list.x + 50, row1, 0));
    EXPECT_TRUE(p->chat_open);
    EXPECT_EQ(p->chat_friend_id, 9);
    EXPECT_STREQ(p->chat_name, "Nine");
    EXPECT_TRUE(p->input_focused && p->stick_to_bottom);
    EXPECT_FALSE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, nullptr, 5, 5, 0)) << "nothing there";
    ASSERT_TRUE(friends_panel_mouse_down(p, 1280, 720, &action, &uid, nullptr, L.bar.x + 5, L.bar.y + 5, 0));
    EXPECT_FALSE(p->list_open || p->chat_open || p->input_focused) << "closing the list closes the chat";
    EXPECT_EQ(action, 0);
}

TEST(FriendsProfile, OnlyHttpsToTheProductionHost)
{
    SavedEnv site("QG_PRODUCTION_SITE");
    // The result is https whatever the setting says: http is replaced and a missing scheme is
    // added. A port is kept and a slash at the end is not doubled. An id of 0 or a host with a
    // space in it is refused.
    struct Case {
        const char *site;
        int32_t id;
        const char *want;   // null: refused
    } cases[] = {
        {"https://quilgrove.test", 42, "https://quilgrove.test/profile/42/"},
        {"http://quilgrove.test:8080/", 7, "https://quilgrove.test:8080/profile/7/"},
        {"quilgrove.test", 7, "https://quilgrove.test/profile/7/"},
        {"https://quilgrove.test", 0, nullptr},
        {"https://bad host", 7, nullptr},
    };
    for (const Case &k : cases) {
        setenv("QG_PRODUCTION_SITE", k.site, 1);
        char url[256] = "";
        bool ok = friends_profile_url(k.id, url, sizeof url);
        EXPECT_EQ(ok, k.want != nullptr) << k.site;
        if (k.want && ok) EXPECT_STREQ(url, k.want);
    }
    setenv("QG_PRODUCTION_SITE", "off", 1);
    char url[256];
    EXPECT_FALSE(friends_profile_url(7, url, sizeof url)) << "no production site";
}

// The count must be above 0, so a corpus that replays nothing fails the test instead of passing it
// unnoticed.
TEST(FriendsReplies, FuzzCorpusReplays) { EXPECT_GT(corpus_replay("friends_replies", fuzz_feed_friends_replies), 0); }

// ---- against the test web API ----

class FriendsWeb : public Friends {
protected:
    WebPeer *peer = nullptr;
    void SetUp() override
    {
        // The base goes first, since it points the API at the refusing address and resets the
        // account; both are replaced below.
        Friends::SetUp();
        ASSERT_EQ(friends_requests_in_flight(), 0) << "a call left over from an earlier test";
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        api_set_base_url(web_peer_base_url(peer).c_str());
        // The replies are in place before the sign-in, so no call can reach the peer without an
        // answer waiting. User 9 is both a friend and incoming, on purpose.
        web_peer_set_reply(peer, "friends.php:list", {200, "{\"friends\":[{\"id\":9,\"username\":\"Nine\",\"unread\":3}]}"});
        web_peer_set_reply(peer, "friends.php:pending", {200, "{\"outgoing\":[],\"incoming\":[9,12]}"});
        web_peer_set_reply(peer, "chat.php:get", {200, messages_reply(2)});
        web_peer_set_reply(peer, "chat.php:send", {200, "{\"success\":true}"});
        // The token contains & and =, which would break up a form body if they were sent without
        // encoding.
        account_sign_in("Five", 5, "tok&=1");
        friends_set_enabled(p, true);
    }
    void TearDown() override
    {
        web_peer_stop(peer);   // held requests are answered first
        // The outcome is not checked here; the base TearDown waits again and reports any call
        // still out.
        settle();
        http_pump_completions();
        api_set_base_url(nullptr);
        Friends::TearDown();
    }
    // Pumps replies until the condition holds or the time is up. The condition is evaluated once
    // more at the end, so one that became true in the last round still counts.
    bool run(const std::function<bool()> &done, int seconds = 120)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            http_pump_completions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    void settle() { run([] { return friends_requests_in_flight() == 0; }); }
    int requests(const std::string &path, const std::string &action)
    {
        int n = 0;
        // The action is looked for before at() is used, because at() throws on a missing key and a
        // plain request such as the probe carries no action.
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == path && r.form.count("action") && r.form.at("action") == action) n++;
        return n;
    }
};

TEST_F(FriendsWeb, TimersCallThroughTheQueue)
{
    // One short frame is enough, as the sign-in left the timers at 99.
    friends_poll(p, 0.016f);
    EXPECT_EQ(friends_requests_in_flight(), 3) << "status list, pending and list at once; nothing waits";
    settle();
    EXPECT_EQ(friends_get_status(p, 9), 1) << "a friend also incoming stays friend";
    EXPECT_EQ(friends_get_status(p, 12), 3);
    EXPECT_EQ(p->friend_count, 1);
    EXPECT_EQ(p->total_unread, 3);
    for (const WebPeerRequest &r : web_peer_requests(peer)) EXPECT_EQ(r.form.at("session_token"), "tok&=1");
    // 4.9 seconds is just short of the list's period. The next 0.2 brings it to 5.1, and then only
    // the list is due.
    friends_poll(p, 4.9f);
    EXPECT_EQ(friends_requests_in_flight(), 0);
    friends_poll(p, 0.2f);
    EXPECT_EQ(friends_requests_in_flight(), 1) << "the list every 5 s";
    settle();
    friends_open_chat(p, 9, "Nine");
    settle();
    EXPECT_EQ(requests("/api/chat.php", "get"), 1) << "the history at once";
    EXPECT_EQ(p->message_count, 2);
    // The friend's 3 unread messages count as read once the history has arrived.
    EXPECT_EQ(p->total_unread, 0);
    friends_poll(p, 3.0f);
    settle();
    EXPECT_EQ(requests("/api/chat.php", "get"), 2) << "then every 3 s";
}

TEST_F(FriendsWeb, OneOfEachKindInFlightAndStaleRepliesDropped)
{
    // The peer holds its answer, so the first call is certain to be still out when the next two
    // are asked for.
    web_peer_hold(peer, "friends.php:list");
    friends_fetch_list(p);
    friends_fetch_list(p);
    friends_fetch_list(p);
    EXPECT_EQ(friends_requests_in_flight(), 1);
    // A request queued after the three reaches the peer: a second list queued
    // before it would have come first.
    http_get_async((web_peer_base_url(peer) + "/probe").c_str(), [](const char *, const unsigned char *, size_t, void *) {}, nullptr);
    ASSERT_TRUE(run([&] { return requests("/api/friends.php", "list") >= 1 && web_peer_wait_sent(peer, "/probe", 1); }, 120));
    EXPECT_EQ(requests("/api/friends.php", "list"), 1);

    // The delay makes the reply arrive after the chat has been closed, whatever the speed of the
    // machine.
    web_peer_delay(peer, "chat.php:get", 150);
    friends_open_chat(p, 9, "Nine");
    friends_close_chat(p);
    web_peer_delay(peer, "friends.php:pending", 150);
    friends_refresh_status(p);   // its list call is held too
    // Only the token differs. The pending reply asked for under the old one is still on its way
    // and must not reach the new account's table.
    account_sign_in("Five", 5, "tok-b");
    // The two held list calls, for the list and for the status table, stay out throughout. A count
    // down to 2 therefore means that the chat and pending replies have come back and been handled,
    // so the checks below do not pass merely because they ran too early.
    ASSERT_TRUE(run([&] { return requests("/api/chat.php", "get") == 1 && friends_requests_in_flight() <= 2; }));
    EXPECT_EQ(p->message_count, 0) << "a reply for a closed chat is dropped";
    EXPECT_EQ(friends_get_status(p, 12), -1) << "a reply for the last account is dropped";
}

TEST_F(FriendsWeb, LongSendArrivesIntactThenTheHistory)
{
    friends_open_chat(p, 9, "Nine");
    settle();
    for (int i = 0; i < 250; i++) friends_chat_insert(p, '&');
    EXPECT_TRUE(friends_chat_key(p, 13, false, false));
    // The field is emptied as soon as the message is sent, before the reply arrives.
    EXPECT_EQ(p->input_len, 0);
    settle();
    std::string body;
    for (const WebPeerRequest &r : web_peer_requests(peer))
        if (r.path == "/api/chat.php" && r.method == "POST") {
            EXPECT_EQ(r.form.at("message"), std::string(199, '&'));
            EXPECT_EQ(r.form.at("friend_id"), "9");
            EXPECT_EQ(r.form.at("session_token"), "tok&=1");
            body = r.body;
        }
    // If no POST arrived, the body is empty and the search fails here.
    size_t at = body.find("message=");
    ASSERT_NE(at, std::string::npos);
    // The 8 is the length of "message=". Each & is sent as %26, so 199 of them take 597 bytes. The
    // sum also relies on the message being the last field of the body.
    EXPECT_EQ(body.size() - at - 8, 597u) << "199 '&' encoded";
    EXPECT_EQ(requests("/api/chat.php", "get"), 2) << "the history follows the send";
    EXPECT_FALSE(friends_chat_send(p)) << "nothing to send";
}

} // namespace
