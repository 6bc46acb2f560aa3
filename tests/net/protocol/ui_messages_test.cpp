// The interface messages and the frame's chat side: the leaderboard reader
// (version, team cap, short rows), chat lines and their senders, badge awards
// with long titles, HUD texts, the music source guard, friend ops, the chat
// commands offline and online, and the leaderboard view's team headers.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/hud_frame.h"
#include "net/protocol/players.h"
#include "net/protocol/ui_messages.h"
#include "net/web/webapi.h"
#include "platform/utf8.h"
#include "screens/friends.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Keeps the low eight bits, so counts and colours up to 255 pass unchanged.
std::string u8(int v) { return std::string(1, (char)v); }
// Copies the bytes in the machine's own order, so the payload is little-endian when the test runs
// on a little-endian machine.
std::string i32(int32_t v)
{
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}
// A counted text: one length byte, then the characters without a terminator, at most 255 of them.
std::string text(const std::string &t) { return u8((int)t.size()) + t; }

// Calls the handler directly, past the dispatcher, so no message type is involved. The payload is
// usually a temporary that dies after the call, so the checks that follow see only what the
// handler copied.
void feed(NetHandler handler, const std::string &p)
{
    handler(game_net(), (const uint8_t *)p.data(), (uint32_t)p.size());
}

struct UiMessages : ::testing::Test {
    static inline int fetches = 0;
    // Counts the request and drops it: the callback never runs, so tests can see that a fetch was
    // started without any network.
    static void count_fetch(const char *, HttpCallback, void *) { fetches++; }
    void SetUp() override
    {
        asset_set_fetch(count_fetch);
        fetches = 0;
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        *hud_main() = Hud{};
        leaderboard_clear();
        hud_messages_clear(hud_messages());
        for (int i = 0; i < PLAYER_SLOTS; i++) *player_get(i) = PlayerRecord{};
    }
    void TearDown() override
    {
        // Running SetUp again wipes what the test left in the global state. It also installs
        // count_fetch again, so the fetch function has to be removed after it, not before.
        SetUp();
        asset_set_fetch(nullptr);
    }
};

TEST_F(UiMessages, LeaderboardReadsWhatFits)
{
    std::string teams;
    // A team is a counted name and three colour bytes. The blue byte 51 is read as 51 / 255 = 0.2.
    for (int i = 0; i < 20; i++) teams += text("T" + std::to_string(i)) + u8(255) + u8(0) + u8(51);
    // The payload ends right after the teams, without columns or rows, and the board is still
    // valid.
    feed(net_on_leaderboard, u8(1) + u8(20) + teams);
    const Leaderboard *lb = leaderboard();
    ASSERT_TRUE(lb->valid);
    EXPECT_EQ(lb->team_count, 16) << "twenty teams keep sixteen";
    EXPECT_STREQ(lb->teams[15].name, "T15");
    EXPECT_FLOAT_EQ(lb->teams[0].b, 51 / 255.0f);

    // Version 2 is ignored and the old board stays.
    feed(net_on_leaderboard, u8(2) + u8(0) + u8(0) + u8(0));
    EXPECT_EQ(leaderboard()->team_count, 16);

    feed(net_on_leaderboard, u8(1) + u8(3) + text("Red") + u8(255) + u8(0) + u8(0));
    EXPECT_EQ(lb->team_count, 1) << "teams asked for but not sent are not counted";
    // One team, two columns and two rows. The first row is complete: player 7, team 1, values 5
    // and 6. The second has player 8 and team 0, then two bytes, too few for a four-byte value.
    std::string q = u8(1) + u8(1) + text("Red") + u8(255) + u8(0) + u8(0) + u8(2) + text("Kills") + text(std::string(30, 'c')) + u8(2) +
                    i32(7) + u8(1) + i32(5) + i32(6) + i32(8) + u8(0) + "\x01\x02";
    feed(net_on_leaderboard, q);
    EXPECT_EQ(lb->column_count, 2);
    // The 30-character title is cut to 23, yet the rows behind it are read correctly, so the
    // reader skips the full length that was sent.
    EXPECT_EQ(std::strlen(lb->columns[1]), 23u);
    ASSERT_EQ(lb->row_count, 2);
    EXPECT_EQ(lb->rows[0].values[1], 6);
    EXPECT_EQ(lb->rows[1].player_id, 8);
    EXPECT_EQ(lb->rows[1].values[0], 0) << "a row that ends after its team byte has zeros";
}

TEST_F(UiMessages, ChatLinesAndTheirSenders)
{
    Hud *hud = hud_main();
    std::snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Me");
    g_game.session.local_player_id = 3;
    PlayerRecord *bob = player_get(0);
    bob->in_use = 1, bob->player_id = 9;
    std::strcpy(bob->name, "Bob");
    // The message carries a name but no id, so the sender is looked up by name: Bob gives 9 from
    // his player record, Me gives the local id 3, and a name nobody has gives 0.
    struct Case {
        const char *what, *name, *line;
        int32_t sender;
        uint8_t system;
    } cases[] = {
        {"a remote player", "Bob", "Bob: hi", 9, 0},
        {"the local player", "Me", "Me: hi", 3, 0},
        {"a player who left", "Gone", "Gone: hi", 0, 0},
        {"a player named Server is a player", "Server", "Server: hi", 0, 0},
        {"an empty sender is a notice", "", "hi", 0, 1},
    };
    for (const Case &k : cases) {
        feed(net_on_chat_line, text(k.name) + "hi");
        // The chat is a ring: head is the oldest line, so the newest is count - 1 places further
        // on, wrapped at HUD_CHAT_LINES. With head 0 and one line that is index 0.
        int last = (hud->head + hud->count - 1) % HUD_CHAT_LINES;
        EXPECT_STREQ(hud->lines[last], k.line) << k.what;
        EXPECT_EQ(hud->sender[last], k.sender) << k.what;
        EXPECT_EQ(hud->system[last], k.system) << k.what;
    }
    int before = hud->count;
    feed(net_on_chat_line, u8(32) + std::string(32, 'n') + "x");
    feed(net_on_chat_line, u8(5) + "ab");
    EXPECT_EQ(hud->count, before) << "a long name or a short payload is ignored";
}

TEST_F(UiMessages, BadgeTitleIsCutButTheTextIsFound)
{
    api_set_base_url("http://127.0.0.1:9");   // the service the image address is joined to
    std::string title(100, 't');
    // The byte count of the image path "b/x.png", sent as two bytes. It stands behind the title,
    // so it is found only if all 100 title bytes are skipped, although 79 of them are kept.
    uint16_t m = 7;
    std::string p = i32(1) + u8(100) + title + std::string((const char *)&m, 2) + "b/x.png";
    feed(net_on_badge_awarded, p);
    BadgeToast *t = badge_toast();
    EXPECT_TRUE(t->active);
    EXPECT_EQ(std::string(t->name), std::string(79, 't'));
    EXPECT_STREQ(t->image, "b/x.png");
    EXPECT_EQ(fetches, 1) << "the image is fetched in the background";
    // With no title in the message the toast uses "Badge". The string needs its explicit length of
    // 2, since a plain literal would end at the first zero byte.
    feed(net_on_badge_awarded, i32(1) + u8(0) + std::string("\0\0", 2));
    EXPECT_STREQ(t->name, "Badge");
    badge_toast_reset(t);
    api_set_base_url(nullptr);
}

TEST_F(UiMessages, HudTexts)
{
    HudMessageState *m = hud_messages();
    // The first byte selects the notice (0) or the line (1), followed by a two-byte time and a
    // counted text. A time of 0 means the default, 3 s for a notice.
    feed(net_on_hud_text, u8(0) + std::string("\0\0", 2) + text("note"));
    EXPECT_STREQ(m->notice, "note");
    EXPECT_FLOAT_EQ(m->notice_time, 3);
    // The time is in hundredths of a second, low byte first: 0x01F4 is 500, which gives 5 s.
    feed(net_on_hud_text, u8(1) + std::string("\xF4\x01", 2) + text("line"));
    EXPECT_STREQ(m->line, "line");
    EXPECT_FLOAT_EQ(m->line_time, 5);
    feed(net_on_hud_text, u8(1) + std::string("\0\0", 2) + u8(10) + "short");
    EXPECT_STREQ(m->line, "line") << "a text shorter than its count is ignored";
    // The last character takes bytes 200 and 201, so a cut at 200 would split it; the whole
    // character goes and 199 bytes remain.
    std::string long_text = std::string(199, 'x') + "\xC3\xA9";
    feed(net_on_hud_text, u8(0) + std::string("\0\0", 2) + u8(201) + long_text);
    EXPECT_EQ(std::strlen(m->notice), 199u) << "cut at 200 bytes on a whole character";
    // Kind 2 does not erase the texts at once but sets both to leaving.
    feed(net_on_hud_text, u8(2) + std::string("\0\0", 2) + u8(0));
    EXPECT_TRUE(m->notice_leaving && m->line_leaving);
}

TEST_F(UiMessages, MalformedTextsAreRepairedWhereTheyArrive)
{
    HudMessageState *m = hud_messages();
    static char lines[6][HUD_LINE_BYTES];
    // Each bad byte grows to the three bytes of U+FFFD, so 170 bytes would become 510. The text
    // must still be cut to its buffer between characters, which the validity check shows.
    feed(net_on_hud_text, u8(0) + std::string("\0\0", 2) + u8(170) + std::string(170, '\x80'));
    EXPECT_TRUE(utf8_valid(m->notice, (int)std::strlen(m->notice)));
    EXPECT_STREQ(std::string(m->notice, 3).c_str(), "\xEF\xBF\xBD") << "each bad byte shows as U+FFFD";
    EXPECT_GE(hud_wrap_text(m->notice, lines, 6, 100, 16), 1);
    feed(net_on_hud_text, u8(1) + std::string("\0\0", 2) + u8(200) + "A" + std::string(199, '\xBF'));
    EXPECT_EQ(m->line[0], 'A');
    EXPECT_TRUE(utf8_valid(m->line, (int)std::strlen(m->line)));
    EXPECT_GE(hud_wrap_text(m->line, lines, 6, 100, 16), 1);
    Hud *hud = hud_main();
    // Two kinds of damage: E2 82 is the start of a character that breaks off and becomes one
    // U+FFFD, while ED A0 80 encodes a surrogate, which UTF-8 forbids, and becomes three.
    feed(net_on_chat_line, text("B\xFF") + "\xE2\x82 hi \xED\xA0\x80");
    int last = (hud->head + hud->count - 1) % HUD_CHAT_LINES;
    EXPECT_STREQ(hud->lines[last], "B\xEF\xBF\xBD: \xEF\xBF\xBD hi \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MusicSource, OnlyWebAddressesAndAssets)
{
    // A source needs a web address or the assets/ prefix, and the prefix alone is not enough: a
    // path with ".." in it is refused at the end as well as in the middle.
    struct Case {
        const char *source;
        bool ok;
    } cases[] = {
        {"https://site.test/a.ogg", true}, {"http://site.test/a.ogg", true}, {"assets/music/a.ogg", true},
        {"assets/../secret.ogg", false},   {"/etc/passwd", false},          {"music/a.ogg", false},
        {"file:///etc/passwd", false},     {"assets/a/..", false},          {"", false},
    };
    for (const Case &k : cases) EXPECT_EQ(music_source_allowed(k.source), k.ok) << k.source;
}

TEST_F(UiMessages, FriendOps)
{
    FriendsPanel *f = friends_panel();
    friends_panel_init(f);
    // Operation 10 carries a count, then an id and a name for each entry. Ann comes second in the
    // message but takes toast 0, because the skipped entry uses up no place.
    feed(net_on_friends, u8(10) + u8(2) + i32(0) + text("Nobody") + i32(42) + text("Ann"));
    EXPECT_FALSE(f->toasts[1].active) << "user id 0 is skipped";
    EXPECT_EQ(f->toasts[0].user_id, 42);
    EXPECT_STREQ(f->toasts[0].name, "Ann");
    friends_open_player_card(f, "Ann", 0, 42, 10, 10);
    // Set by hand as if a request were running, so that the reply below can be seen to release the
    // card.
    f->card.busy = 1;
    feed(net_on_friends, u8(11) + u8(0));
    EXPECT_STREQ(f->card.message, "Request failed");
    EXPECT_EQ(f->card.busy, 0);
    feed(net_on_friends, u8(11) + u8(0) + text("Too many"));
    EXPECT_STREQ(f->card.message, "Too many");
    feed(net_on_friends, u8(11) + u8(1));
    EXPECT_STREQ(f->card.message, "");
    // Operation 12 updates the stored status of a user and also the open card, because the card
    // shows the same user id, 42.
    feed(net_on_friends, u8(12) + i32(42) + u8(2));
    EXPECT_EQ(friends_get_status(f, 42), 2);
    EXPECT_EQ(f->card.status, 2);
    feed(net_on_friends, u8(12) + i32(42) + u8(7));
    EXPECT_EQ(friends_get_status(f, 42), 0) << "an unknown status is none";
    // The operation byte and the id make five bytes; without the status byte nothing is stored,
    // and the user stays at -1, not known.
    feed(net_on_friends, u8(12) + i32(43));
    EXPECT_EQ(friends_get_status(f, 43), -1) << "a status needs six bytes";
    friends_panel_init(f);
}

TEST(ChatCommands, OfflineAndOnline)
{
    // Dances 1 to 3 work with or without a connection. The camera commands need debug and no
    // connection; when connected they go out as chat. Freezing the culling needs only debug.
    // Whatever is left is sent when connected and dropped when not.
    struct Case {
        const char *line;
        bool connected, debug;
        ChatCommand want;
    } cases[] = {
        {"/dance", false, false, CHAT_DANCE},      {"/dance2", true, false, CHAT_DANCE},
        {"/freecam", false, true, CHAT_FREECAM},   {"/freecam", true, true, CHAT_SENT},
        {"/freefly", false, true, CHAT_FREEFLY},   {"/freecam", false, false, CHAT_DROPPED},
        {"/freezecull", true, true, CHAT_FREEZE_CULLING}, {"/freezeculling", false, true, CHAT_FREEZE_CULLING},
        {"/freezecull", true, false, CHAT_SENT},   {"hello", true, false, CHAT_SENT},
        {"hello", false, true, CHAT_DROPPED},      {"/dance4", true, false, CHAT_SENT},
    };
    for (const Case &k : cases) EXPECT_EQ(chat_command_kind(k.line, k.connected, k.debug), k.want) << k.line << " " << k.connected;
}

TEST_F(UiMessages, DanceNumbersAndOfflineLinesDrop)
{
    // The dance number is shifted by 2, so /dance3 gives 5. Without a number the choice may be any
    // of 3 to 5, hence the range check below.
    EXPECT_EQ(game_run_chat_line(&g_game, "/dance3"), CHAT_DANCE);
    EXPECT_EQ(game_local_dance(), 5);
    game_run_chat_line(&g_game, "/dance");
    EXPECT_GE(game_local_dance(), 3);
    EXPECT_LE(game_local_dance(), 5);
    game_clear_local_dance();
    EXPECT_EQ(game_run_chat_line(&g_game, "hello"), CHAT_DROPPED);
}

TEST(LeaderboardView, TeamsThenNoTeam)
{
    Leaderboard lb{};
    lb.valid = 1;
    lb.team_count = 2;
    std::strcpy(lb.teams[0].name, "Red");
    std::strcpy(lb.teams[1].name, "Blue");
    lb.column_count = 1;
    lb.row_count = 3;
    // A row is a player id, a team index and the values: Bob (11) is in team 1, Blue, with 4, and
    // Ann (10) in team 0, Red, with 7. Team 5 does not exist, so that row ends up under No Team.
    lb.rows[0] = {11, 1, {4}};
    lb.rows[1] = {10, 0, {7}};
    lb.rows[2] = {99, 5, {1}};   // a player nobody lists: taken by the player without an id
    LeaderboardPlayer players[4] = {
        {10, 0, "Ann", 0, 0, 0, 0, 0}, {11, 0, "Bob", 0, 0, 0, 0, 0}, {12, 0, "Cid", 0, 0, 0, 0, 0}, {0, 0, "Dee", 0, 0, 0, 0, 0}};
    HudPlayerRow rows[HUD_LIST_ROWS];
    int n = leaderboard_view(&lb, players, 4, rows, HUD_LIST_ROWS);
    const char *want[] = {"Red", "Ann", "Blue", "Bob", "No Team", "Cid", "Dee"};
    // Three headers and four players. The check is fatal because the loop below would read past
    // the end of want if there were more rows.
    ASSERT_EQ(n, 7);
    for (int i = 0; i < n; i++) EXPECT_STREQ(rows[i].name, want[i]) << i;
    EXPECT_EQ(rows[0].team, HUD_TEAM_HEADER);
    EXPECT_FLOAT_EQ(rows[1].values[0], 7);
    EXPECT_FLOAT_EQ(rows[5].values[0], 0) << "no row: zeros";
    EXPECT_FLOAT_EQ(rows[6].values[0], 1) << "the id-less player took the unlisted row";
    EXPECT_FLOAT_EQ(rows[4].b, 0.78f);
    lb.team_count = 0;
    EXPECT_EQ(leaderboard_view(&lb, players, 4, rows, HUD_LIST_ROWS), 4) << "without teams one row per player";
}

} // namespace
