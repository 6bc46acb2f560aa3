// Catalog and game pass prompt against the test web API: the item reader, price
// labels, list paging, both prompts' outcomes (decided once, taken once, an
// earlier prompt's first), the encoded requests on the service base URL, the
// thumbnail and emblem addresses, and the catalog screen's layout and pointer
// rules (compact below 760x500, scale, flip, zoom, drags, outside clicks).
#include "render/picture_cache.h"
#include "screens/catalog.h"
#include "platform/utf8.h"
#include "screens/gamepass.h"
#include "screens/purchase_outcome.h"

#include "net/web/account_state.h"
#include "net/game_routing.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/catalog_feed.h"
#include "tests/support/web_peer.h"
#include "ui/routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>


namespace {

// The token holds '&', '=' and '+', characters with a meaning of their own in a query or form
// body. Sent raw it would split into extra fields, so a request that skips the encoding fails the
// token checks below. Encoded it reads qgtok_a%26b%3Dc%2Bd.
const char kToken[] = "qgtok_a&b=c+d";

// The account the screens read, then the screen opened ("" signs out).
void sign_in_as(const char *token)
{
    // A null or empty token signs out, so one helper covers both the member and the guest cases.
    if (token && token[0]) account_sign_in("Cat", 4, token);
    else account_sign_out();
}
void catalog_open_as(const char *token, const char *base, const char *skin)
{
    // The account is set first because a change of account closes an open catalog or pass prompt;
    // signing in after the open could shut the screen the test is about to use.
    sign_in_as(token);
    catalog_open(&g_catalog, base, skin);
}
void gamepass_reset_as(const char *token, const char *base)
{
    sign_in_as(token);
    gamepass_prompt_reset(&g_gamepass, base);
}

// extra is spliced in just before the closing brace, so it must be empty or begin with a comma, as
// in ",\"offsale\":true". The price is 5 with no currency given.
std::string item_json(int id, const std::string &extra = "")
{
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"Item " + std::to_string(id) + "\",\"type\":\"shirt\",\"price\":5" +
           extra + "}";
}

// Ids run upwards from first: list_reply(41, 60, true) holds 41 to 100. The balances are fixed at
// 40 bricks and 3 duz, which lets a test tell a balance taken from the list from one set by a
// purchase.
std::string list_reply(int first, int count, bool more)
{
    std::string items;
    for (int i = 0; i < count; i++) items += (i ? "," : "") + item_json(first + i);
    return "{\"ok\":true,\"bricks\":40,\"duz\":3,\"has_more\":" + std::string(more ? "true" : "false") + ",\"items\":[" +
           items + "]}";
}

// Fixture for tests that talk to a local web peer. The screens under test are the program's
// globals, so state would leak from one test to the next without the zeroing in SetUp and the
// closing in TearDown.
class CatalogWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_cache_clear();   // pictures of an earlier test's peer
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        base = web_peer_base_url(peer);
        // Without these entries an account change would not reach the screens, and the tests that
        // switch accounts rely on it closing them.
        game_routing_install(routing_targets());   // the screens' entries, which listen for account changes
        account_reset();
        std::memset(&g_catalog, 0, sizeof g_catalog);
        std::memset(&g_gamepass, 0, sizeof g_gamepass);
    }
    void TearDown() override
    {
        // The order matters: the screens let go of their requests first, then the peer stops, and
        // the pump afterwards delivers completions still queued so that they do not turn up in the
        // next test.
        catalog_close(&g_catalog);
        gamepass_prompt_free(&g_gamepass);
        web_peer_stop(peer);
        http_pump_completions();
        account_reset();
    }
    // Replies delivered until done() or 10 s.
    bool run(const std::function<bool()> &done)
    {
        // steady_clock keeps the limit of 10 s true even if the system time is changed during the
        // wait. The 2 ms sleep leaves the processor to the threads doing the network work.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            http_pump_completions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // done() is asked once more, so a condition met by the last pump before the deadline still
        // counts as success. A timeout returns false and leaves the failure to the caller's
        // ASSERT.
        return done();
    }
    // The peer has written its reply to key and the client has delivered one
    // completion after that: what a check that nothing happened waits for.
    bool reply_delivered(const std::string &key, int count = 1)
    {
        // count is the number of replies to wait for under this key. The loop below ends at the
        // first pump that delivers something, whichever request it belongs to, so use this when
        // the awaited reply is the one still out.
        if (!web_peer_wait_sent(peer, key, count)) return false;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (http_pump_completions() == 0) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<WebPeerRequest> requests(const std::string &action)
    {
        // Picks the peer's logged requests by action, in the order logged. The log grows over the
        // whole test, so a later call also returns the earlier requests and sizes are totals.
        // Fields of a GET query appear in form too, already decoded.
        std::vector<WebPeerRequest> out;
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == "/api/catalog_client.php" && r.form.count("action") && r.form.at("action") == action) out.push_back(r);
        return out;
    }
    // Replies are keyed by script name and action. A new reply replaces the previous one for that
    // action, which is how a test changes the service's answer halfway through.
    void reply(const std::string &action, const std::string &body) { web_peer_set_reply(peer, "catalog_client.php:" + action, {200, body}); }
    // An open catalog whose list arrived.
    void open_listed(const std::string &list)
    {
        // The reply is put in place before the fetch, as the request may reach the peer at once.
        // An ASSERT that fails in here leaves this helper but not the calling test, which then
        // goes on to its own checks.
        reply("list", list);
        catalog_open_as(kToken, base.c_str(), "#112233");
        catalog_fetch_page(&g_catalog, false);
        ASSERT_TRUE(run([] { return !g_catalog.fetching; }));
    }
    void open_item(int id, const std::string &get_reply)
    {
        reply("get", get_reply);
        catalog_open_as(kToken, base.c_str(), nullptr);
        // Opening by item id starts a prompt, which owes an outcome to catalog_take_result. Tests
        // that set view and selected by hand show an item without owing one.
        catalog_open_item(&g_catalog, id);
        ASSERT_TRUE(run([] { return !g_catalog.item_fetching; }));
    }
    WebPeer *peer = nullptr;
    std::string base;
};

// ---- the item reader and price labels ----

TEST(CatalogItems, ReaderKeepsPositiveIdsUpToTheLimitAndReadsEachObjectByValue)
{
    static CatalogScreen s;
    std::memset(&s, 0, sizeof s);
    // Five objects, of which the first has id 0 and the second has no id; both are dropped,
    // leaving 4, 5 and 6. The braces, escapes and spaced colon in item 4 would trip a reader that
    // searches the text without regard for strings.
    catalog_parse_items(&s, "{\"items\":[{\"id\":0,\"name\":\"zero\"},{\"name\":\"no id\"},{\"id\":4,\"name\":\"a}b\\tc\","
                            "\"description\":\"x\\ty\\nz\",\"price_currency\" : \"duz\",\"price\":9,\"owned\":true},"
                            "{\"id\":5},{\"id\":6,\"price\":3,\"resale\":7,\"offsale\":true,\"mesh_style\":\"new\"}]}",
                        false);
    ASSERT_EQ(s.item_count, 3);
    EXPECT_EQ(s.items[0].id, 4);
    EXPECT_STREQ(s.items[0].name, "a}b c") << "a brace inside a value stays in the item; a tab is a blank";
    EXPECT_STREQ(s.items[0].description, "x y\nz");
    EXPECT_TRUE(s.items[0].price_in_duz) << "blanks around the colon";
    EXPECT_TRUE(s.items[0].owned);
    EXPECT_STREQ(s.items[0].mesh_style, "legacy");
    // Item 5 carries an id and nothing else, so this shows the defaults: a price that is absent
    // becomes -1, not 0, because 0 is the price of a free item.
    EXPECT_EQ(s.items[1].price, -1);
    EXPECT_TRUE(s.items[1].offsale) << "no price";
    EXPECT_EQ(s.items[2].resale, 7);
    EXPECT_STREQ(s.items[2].mesh_style, "new");

    // 120 items are offered from id 100 and reading stops at the limit. Slot 95 therefore holds
    // 100 + 95 = 195, which shows the first ones are kept and the rest left out.
    catalog_parse_items(&s, list_reply(100, 120, false).c_str(), false);
    EXPECT_EQ(s.item_count, CATALOG_ITEMS_MAX);
    EXPECT_EQ(s.items[95].id, 195);
    // The last argument chooses between appending (true) and replacing (false). Appending to a
    // full list must leave the count alone instead of writing past the array.
    catalog_parse_items(&s, list_reply(300, 3, false).c_str(), true);
    EXPECT_EQ(s.item_count, CATALOG_ITEMS_MAX) << "a full list takes no more";
    // Here "items" is an object and not an array. The replacing read still empties the list first,
    // so the old items are gone and none is added, not even id 3.
    catalog_parse_items(&s, "{\"items\":{\"id\":3}}", false);
    EXPECT_EQ(s.item_count, 0);
}

// A price or id of the wrong type, or a negative one, is a missing one: no
// "12 Bricks" from "12abc", no item "0x10".
TEST(CatalogItems, APriceOrIdOfTheWrongTypeIsMissing)
{
    static CatalogScreen s;
    std::memset(&s, 0, sizeof s);
    // Digits in quotes are accepted when the whole text is a number, so "7" and "15" pass while
    // "0x10" and "12abc" do not. A missing price is -1 and a missing resale is 0, so -4 becomes 0
    // and the lowest 32-bit value becomes -1.
    catalog_parse_items(&s, "{\"items\":[{\"id\":\"0x10\"},{\"id\":\"7\",\"price\":\"12abc\",\"resale\":-4},"
                            "{\"id\":8,\"price\":-2147483648},{\"id\":9,\"price\":\"15\"}]}",
                        false);
    ASSERT_EQ(s.item_count, 3) << "the item without a readable id is dropped";
    EXPECT_EQ(s.items[0].id, 7);
    EXPECT_EQ(s.items[0].price, -1);
    EXPECT_EQ(s.items[0].resale, 0);
    EXPECT_EQ(s.items[1].price, -1);
    EXPECT_EQ(s.items[2].price, 15);
}

TEST(CatalogItems, NamesAndTextsAreCutOnWholeCharacters)
{
    static CatalogScreen s;
    std::memset(&s, 0, sizeof s);
    // 46 letters leave one free byte of the 47, and the next character needs two. Copying by bytes
    // would keep half of it and leave invalid UTF-8, so the name must end at 46.
    std::string name(46, 'a');
    name += "\xC3\xA9\xC3\xA9";   // two 2-byte characters pass the 47 bytes of the name
    catalog_parse_items(&s, ("{\"items\":[{\"id\":1,\"name\":\"" + name + "\"}]}").c_str(), false);
    ASSERT_EQ(s.item_count, 1);
    EXPECT_EQ(std::string(s.items[0].name), std::string(46, 'a'));
    // Each case gives the character limit, the byte limit and the bytes kept. Two 3-byte
    // characters under a limit of 4 bytes keep 3, as the second would end at 6. The third literal
    // is split because "\xACa" would read the 'a' as one more hex digit.
    struct Case { const char *text; size_t chars, bytes, want; } cases[] = {
        {"abc", 2, 10, 2}, {"\xE2\x82\xAC\xE2\x82\xAC", 5, 4, 3}, {"\xE2\x82\xAC" "a", 1, 10, 3}, {"", 3, 3, 0},
    };
    for (const Case &c : cases) EXPECT_EQ((size_t)utf8_prefix(c.text, (int)c.chars, (int)c.bytes), c.want) << c.text;
}

TEST(CatalogItems, PriceLabels)
{
    // The rows fix which rule wins: donate goes before a price of 5, offsale also hides a price of
    // 5, and a resale price beats offsale, giving "From 12". With none of these set, 0 reads
    // "Free" and other prices take the name of their currency.
    struct Case { int price; bool duz; int resale; bool offsale, donate; const char *want; } cases[] = {
        {5, false, 0, false, true, "Donate"},  {5, false, 0, true, false, "Offsale"}, {-1, false, 12, true, false, "From 12"},
        {0, true, 0, false, false, "Free"},    {7, true, 0, false, false, "7 Duz"},   {9, false, 0, false, false, "9 Bricks"},
    };
    for (const Case &c : cases) {
        char out[32];
        catalog_price_label(c.price, c.duz, c.resale, c.offsale, c.donate, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(CatalogItems, ThumbnailAndEmblemAddresses)
{
    static CatalogScreen s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.base_url, sizeof s.base_url, "http://site");
    static GamepassPrompt p;
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.base_url, sizeof p.base_url, "http://site");
    struct Case { const char *path, *want; } cases[] = {
        {"https://cdn/x.png", "https://cdn/x.png"}, {"http://cdn/x.png", "http://cdn/x.png"},
        {"/uploads/x.png", "http://site/uploads/x.png"}, {"uploads/x.png", "http://site/uploads/x.png"},
        {"hats/x.png", "http://site/hats/x.png"}, {"httpx.png", "http://site/httpx.png"},
    };
    for (const Case &c : cases) {
        char url[256];
        ASSERT_TRUE(catalog_thumbnail_url(&s, c.path, url, sizeof url));
        EXPECT_STREQ(url, c.want);
        std::snprintf(p.emblem_url, sizeof p.emblem_url, "%s", c.path);
        ASSERT_TRUE(gamepass_emblem_address(&p, url, sizeof url));
        EXPECT_STREQ(url, c.want);
    }
    char url[256];
    // An empty path is refused; joined to the base it would give the address of the site itself.
    EXPECT_FALSE(catalog_thumbnail_url(&s, "", url, sizeof url));
}

// ---- list requests ----

TEST_F(CatalogWeb, ListRequestIsEncodedOnTheBaseUrlAndFillsTheGrid)
{
    open_listed(list_reply(1, 3, true));
    std::vector<WebPeerRequest> got = requests("list");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].form["session_token"], kToken);
    // form holds decoded values and would look right even if the server were lenient, so the raw
    // query is searched as well for the exact encoded token.
    EXPECT_NE(got[0].query.find("session_token=qgtok_a%26b%3Dc%2Bd"), std::string::npos) << got[0].query;
    EXPECT_EQ(got[0].form["type"], "all");
    EXPECT_EQ(got[0].form["sort"], "recommended");
    EXPECT_EQ(got[0].form["page"], "1");
    // count() is used since operator[] on the map would insert an empty "by" and hide whether the
    // field was sent. The zeroed screen has list_filter 0, for which the field is left out.
    EXPECT_EQ(got[0].form.count("by"), 0u);
    EXPECT_EQ(g_catalog.item_count, 3);
    EXPECT_EQ(g_catalog.bricks, 40);
    EXPECT_EQ(g_catalog.duz, 3);
    EXPECT_TRUE(g_catalog.has_more);
    EXPECT_FALSE(g_catalog.loading);

    reply("list", "{\"ok\":false,\"error\":\"Slow down\"}");
    // The numbers are positions in the screen's choices: category 4 is sent as "accessory", sort 2
    // as "popular" and list_filter 2 as "moderators". Reordering those choices changes what is
    // requested, and the three checks below catch it.
    g_catalog.category = 4, g_catalog.sort = 2, g_catalog.list_filter = 2;
    catalog_fetch_page(&g_catalog, false);
    ASSERT_TRUE(run([] { return !g_catalog.fetching; }));
    got = requests("list");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].form["type"], "accessory");
    EXPECT_EQ(got[1].form["sort"], "popular");
    EXPECT_EQ(got[1].form["by"], "moderators");
    EXPECT_STREQ(g_catalog.message, "Slow down");
    EXPECT_EQ(g_catalog.item_count, 3) << "the previous list survives";

    // Without a token the fetch ends inside the call: it sets the message and clears loading with
    // no pump needed. The total stays at the two requests made while signed in.
    catalog_open_as("", base.c_str(), nullptr);
    catalog_fetch_page(&g_catalog, false);
    EXPECT_STREQ(g_catalog.message, "Log in to browse the catalog.");
    EXPECT_FALSE(g_catalog.loading);
    EXPECT_EQ(requests("list").size(), 2u);
}

TEST_F(CatalogWeb, NextPageNearTheEndAndAFailedPageEndsThePaging)
{
    open_listed(list_reply(1, 40, true));
    // With scale 1 the next page is due within 80 px of the end. 500 - 419 = 81 is just too far,
    // and 500 - 420 = 80 below is just near enough.
    g_catalog.scale = 1, g_catalog.max_scroll = 500, g_catalog.scroll = 419;
    catalog_next_page_rule(&g_catalog);
    EXPECT_EQ(requests("list").size(), 1u) << "81 px from the end";
    g_catalog.scroll = 420;
    reply("list", list_reply(41, 60, true));
    catalog_next_page_rule(&g_catalog);
    catalog_next_page_rule(&g_catalog);   // one at a time
    ASSERT_TRUE(run([] { return !g_catalog.loading_more; }));
    EXPECT_EQ(requests("list").size(), 2u);
    EXPECT_EQ(requests("list")[1].form["page"], "2");
    // 40 listed plus 60 more would make 100, so the second page is cut at the limit. Although that
    // reply says has_more, a full list ends the paging.
    EXPECT_EQ(g_catalog.item_count, CATALOG_ITEMS_MAX);
    catalog_next_page_rule(&g_catalog);
    EXPECT_FALSE(g_catalog.loading_more) << "96 listed: no further page";

    open_listed(list_reply(1, 40, true));
    g_catalog.scale = 1, g_catalog.max_scroll = 500, g_catalog.scroll = 500;
    reply("list", "{\"ok\":false}");
    catalog_next_page_rule(&g_catalog);
    ASSERT_TRUE(run([] { return !g_catalog.loading_more; }));
    EXPECT_STREQ(g_catalog.message, "Could not load catalog.");
    // The rule runs again and again while the user stays at the bottom. Clearing has_more on
    // failure is what stops a failing page from being requested over and over.
    EXPECT_FALSE(g_catalog.has_more);
    size_t n = requests("list").size();
    for (int i = 0; i < 3; i++) catalog_next_page_rule(&g_catalog);
    EXPECT_EQ(requests("list").size(), n) << "no page is asked again until the list is replaced";
}

TEST_F(CatalogWeb, AListReplyAfterCloseOrReplacementChangesNothing)
{
    // The 150 ms delay keeps the reply out until the first screen has closed and the second has
    // opened in the same global object, so the object's address alone cannot tell the two apart.
    web_peer_delay(peer, "catalog_client.php:list", 150);
    reply("list", list_reply(1, 3, false));
    catalog_open_as(kToken, base.c_str(), nullptr);
    catalog_fetch_page(&g_catalog, false);
    catalog_close(&g_catalog);
    catalog_open_as(kToken, base.c_str(), nullptr);
    // Waiting for the delivery gives the checks below their worth; made any sooner, they would
    // pass simply because the reply had not arrived.
    ASSERT_TRUE(reply_delivered("catalog_client.php:list"));
    EXPECT_EQ(g_catalog.item_count, 0);
    // The second screen was opened but has asked for nothing, so loading is still as opening left
    // it. Had the stale reply been accepted, it would have been cleared and the count would be 3.
    EXPECT_TRUE(g_catalog.loading);
}

TEST_F(CatalogWeb, ThumbnailsFourInFlightAndShortRepliesLeaveNoImage)
{
    std::string items;
    for (int i = 1; i <= 6; i++) items += (i > 1 ? "," : "") + item_json(i, ",\"image_path\":\"/uploads/t" + std::to_string(i) + ".png\"");
    items += "," + item_json(7);   // no picture: done at once
    // The first picture is held back, so it occupies one of the four slots for the whole test. The
    // other five arrive with 15 bytes each and have to pass through the three slots left.
    web_peer_hold(peer, "/uploads/t1.png");
    for (int i = 2; i <= 6; i++) web_peer_set_file(peer, "/uploads/t" + std::to_string(i) + ".png", std::string(15, 'p'));
    open_listed("{\"ok\":true,\"items\":[" + items + "]}");
    ASSERT_EQ(g_catalog.item_count, 7);
    catalog_request_thumbnails(&g_catalog);
    EXPECT_EQ(catalog_thumbs_in_flight(), 4);
    EXPECT_TRUE(g_catalog.thumbnails_pending);
    catalog_request_thumbnails(&g_catalog);
    EXPECT_EQ(catalog_thumbs_in_flight(), 4) << "the fifth waits for a free slot";
    ASSERT_TRUE(run([] { return g_catalog.items[1].thumbnail_done && g_catalog.items[3].thumbnail_done; }));
    // A freed slot is not refilled by itself: each pass requests again, as a drawn frame would,
    // and waits until a slot is free. The limit of 20 passes keeps a fault from looping for ever.
    for (int i = 0; i < 20 && g_catalog.thumbnails_pending; i++) {
        catalog_request_thumbnails(&g_catalog);
        run([] { return catalog_thumbs_in_flight() < 4; });
    }
    ASSERT_TRUE(run([] { return g_catalog.items[5].thumbnail_done; }));
    // Pending means a picture has yet to be requested, not that one is still on its way; it is
    // cleared here while the first request is out.
    EXPECT_FALSE(g_catalog.thumbnails_pending);
    for (int i = 1; i < 7; i++) EXPECT_EQ(g_catalog.items[i].thumbnail, 0u) << "15 bytes are no picture";
    EXPECT_TRUE(g_catalog.items[6].thumbnail_done);
    EXPECT_FALSE(g_catalog.items[0].thumbnail_done) << "still out";
    catalog_close(&g_catalog);
    // Closing must give back the slot of the held request as well. A slot that leaked would leave
    // later catalogs with fewer than four.
    EXPECT_EQ(catalog_thumbs_in_flight(), 0);
}

// ---- the item prompt ----

TEST_F(CatalogWeb, ItemPromptIsDecidedOnceAndTakenOnce)
{
    open_item(12, "{\"ok\":true,\"items\":[" + item_json(12) + "]}");
    // The outputs start at values that differ from the expected result, so a take that returns
    // true without writing them is noticed.
    int32_t id = -1;
    bool bought = true;
    EXPECT_FALSE(catalog_take_result(&g_catalog, &id, &bought)) << "undecided";
    EXPECT_EQ(g_catalog.view, 1);
    EXPECT_EQ(g_catalog.selected.id, 12);
    EXPECT_EQ(requests("get")[0].form["item_id"], "12");

    reply("purchase", "{\"ok\":true,\"bricks\":35}");
    catalog_buy(&g_catalog);
    catalog_buy(&g_catalog);   // while buying: nothing
    ASSERT_TRUE(run([] { return !g_catalog.buying; }));
    std::vector<WebPeerRequest> got = requests("purchase");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].form["item_id"], "12");
    // For a purchase the token travels in the POST body, while the list and item requests carry it
    // in the query, so the encoding is checked here separately.
    EXPECT_NE(got[0].body.find("session_token=qgtok_a%26b%3Dc%2Bd"), std::string::npos) << got[0].body;
    EXPECT_STREQ(g_catalog.status, "Added to your inventory.");
    EXPECT_TRUE(g_catalog.selected.owned);
    EXPECT_EQ(g_catalog.bricks, 35);
    // Buying decides the prompt but does not close it. The outcome can be taken while the screen
    // is still showing the item.
    EXPECT_TRUE(catalog_is_open(&g_catalog));
    ASSERT_TRUE(catalog_take_result(&g_catalog, &id, &bought));
    EXPECT_EQ(id, 12);
    EXPECT_TRUE(bought);
    EXPECT_FALSE(catalog_take_result(&g_catalog, &id, &bought)) << "taken once";
    catalog_buy(&g_catalog);
    EXPECT_FALSE(g_catalog.buying) << "an owned item ignores the button";
}

TEST_F(CatalogWeb, EscapeCloseAndBackReportAPendingPromptAsNotBought)
{
    const std::string get = "{\"ok\":true,\"items\":[" + item_json(8) + "]}";
    for (int how = 0; how < 3; how++) {
        open_item(8, get);
        // The close and back rectangles are filled in by the layout and are zero before it, so the
        // layout has to run before their corners are used as click positions.
        catalog_layout(&g_catalog, 1280, 800);
        if (how == 0) {
            EXPECT_TRUE(catalog_key(&g_catalog, 27));
        } else {
            // Back leaves the whole screen here because the item was opened as a prompt and there
            // is no grid behind it. An item reached from the grid returns to the grid instead.
            const float *r = how == 1 ? g_catalog.close : g_catalog.back;
            catalog_mouse_down(&g_catalog, r[0] + 2, r[1] + 2);
            catalog_mouse_up(&g_catalog, r[0] + 2, r[1] + 2);
        }
        EXPECT_FALSE(catalog_is_open(&g_catalog)) << how;
        int32_t id = 0;
        bool bought = true;
        ASSERT_TRUE(catalog_take_result(&g_catalog, &id, &bought)) << how;
        EXPECT_EQ(id, 8);
        EXPECT_FALSE(bought);
    }
}

TEST_F(CatalogWeb, ItemFailuresDecideThePromptAndKeepTheCatalogOpen)
{
    // The first case succeeds but holds no usable item, since id 0 is dropped by the reader. An
    // error text from the service is shown as it is, and the fixed message stands in when there is
    // none.
    struct Case { std::string reply; const char *message; } cases[] = {
        {"{\"ok\":true,\"items\":[{\"id\":0}]}", "Item not found."},
        {"{\"ok\":false,\"error\":\"Gone\"}", "Gone"},
        {"{\"ok\":false}", "Item not found."},
    };
    for (const Case &c : cases) {
        open_item(9, c.reply);
        EXPECT_STREQ(g_catalog.message, c.message);
        EXPECT_TRUE(catalog_is_open(&g_catalog));
        int32_t id = 0;
        bool bought = true;
        ASSERT_TRUE(catalog_take_result(&g_catalog, &id, &bought));
        EXPECT_EQ(id, 9);
        EXPECT_FALSE(bought);
    }
    // A failed connection gets a message of its own, different from an answer that has no item. It
    // decides the prompt all the same, so the game that asked is not left waiting.
    catalog_open_as(kToken, "http://127.0.0.1:1", nullptr);   // nothing listens there
    catalog_open_item(&g_catalog, 9);
    ASSERT_TRUE(run([] { return !g_catalog.item_fetching; }));
    EXPECT_STREQ(g_catalog.message, "Could not load item.");
    // Both output pointers may be null when a caller just wants to take the outcome.
    EXPECT_TRUE(catalog_take_result(&g_catalog, nullptr, nullptr));
}

TEST_F(CatalogWeb, BuyingRulesAndEscapeWithoutAPrompt)
{
    open_listed("{\"ok\":true,\"items\":[" + item_json(1, ",\"offsale\":true") + "," +
                item_json(2, ",\"offsale\":true,\"resale\":4") + "]}");
    reply("purchase", "{\"ok\":false}");
    // The item view is set by hand, as a click on a card would leave it. No prompt is begun, which
    // is why even a failed purchase leaves no outcome at the end of the test.
    g_catalog.view = 1, g_catalog.selected = g_catalog.items[0];
    catalog_buy(&g_catalog);
    EXPECT_FALSE(g_catalog.buying) << "offsale without resale";
    g_catalog.selected = g_catalog.items[1];
    catalog_buy(&g_catalog);
    EXPECT_TRUE(g_catalog.buying) << "offsale with a resale price";
    ASSERT_TRUE(run([] { return !g_catalog.buying; }));
    EXPECT_STREQ(g_catalog.message, "Purchase failed.");
    EXPECT_FALSE(g_catalog.items[1].owned);

    EXPECT_TRUE(catalog_key(&g_catalog, 27));
    EXPECT_EQ(g_catalog.view, 0) << "the item view goes back to the grid";
    EXPECT_TRUE(catalog_is_open(&g_catalog));
    EXPECT_TRUE(catalog_key(&g_catalog, 27));
    EXPECT_FALSE(catalog_is_open(&g_catalog));
    // A closed catalog leaves the key unhandled, so it is free for others. Returning true here
    // would swallow Escape while nothing is showing.
    EXPECT_FALSE(catalog_key(&g_catalog, 27));
    EXPECT_FALSE(catalog_take_result(&g_catalog, nullptr, nullptr)) << "no prompt, no outcome";
}

// ---- the game pass prompt ----

TEST_F(CatalogWeb, GamePassPromptFetchesBuysAndReportsOnce)
{
    reply("gamepass_get", "{\"ok\":true,\"id\":77,\"name\":\"VIP\",\"description\":\"Fast\",\"price\":25,\"duz\":30,"
                          "\"emblem\":\"/uploads/e.png\"}");
    web_peer_set_file(peer, "/uploads/e.png", std::string(15, 'x'));
    gamepass_reset_as(kToken, base.c_str());
    gamepass_prompt_open(&g_gamepass, 77);
    ASSERT_TRUE(run([] { return !g_gamepass.loading; }));
    EXPECT_STREQ(g_gamepass.name, "VIP");
    EXPECT_EQ(g_gamepass.price, 25);
    EXPECT_EQ(g_gamepass.duz, 30);
    EXPECT_FALSE(gamepass_take_result(&g_gamepass, nullptr, nullptr)) << "undecided";
    std::vector<WebPeerRequest> got = requests("gamepass_get");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].form["pass_id"], "77");
    EXPECT_NE(got[0].query.find("session_token=qgtok_a%26b%3Dc%2Bd"), std::string::npos);

    // The buy rectangle exists once the layout has run. The window size is passed in, so no window
    // is needed to test the pointer.
    gamepass_layout(&g_gamepass, 800, 600);
    const float *b = g_gamepass.buy;
    gamepass_prompt_mouse_up(&g_gamepass, b[0] + 4, b[1] + 4);
    EXPECT_FALSE(g_gamepass.buying) << "a release without a press";
    reply("gamepass_purchase", "{\"ok\":true,\"new_balance\":5}");
    EXPECT_TRUE(gamepass_prompt_mouse_down(&g_gamepass, b[0] + 4, b[1] + 4));
    // The purchase starts on release and needs a press on the button before it, which the release
    // tested above lacked. One press and release must give one request.
    gamepass_prompt_mouse_up(&g_gamepass, b[0] + 4, b[1] + 4);
    ASSERT_TRUE(run([] { return !g_gamepass.buying; }));
    got = requests("gamepass_purchase");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].form["pass_id"], "77");
    EXPECT_NE(got[0].body.find("session_token=qgtok_a%26b%3Dc%2Bd"), std::string::npos);
    EXPECT_STREQ(g_gamepass.info, "You own this gamepass.");
    // new_balance from the purchase replaces the 30 that came with the pass, so duz is the
    // account's balance here and not a second price.
    EXPECT_EQ(g_gamepass.duz, 5);
    EXPECT_TRUE(g_gamepass.owned);
    EXPECT_EQ(g_gamepass.emblem_texture, 0u) << "a 15-byte emblem is dropped";
    int32_t id = 0;
    bool bought = false;
    ASSERT_TRUE(gamepass_take_result(&g_gamepass, &id, &bought));
    EXPECT_EQ(id, 77);
    EXPECT_TRUE(bought);
    EXPECT_FALSE(gamepass_take_result(&g_gamepass, &id, &bought));
    gamepass_purchase(&g_gamepass);
    EXPECT_FALSE(g_gamepass.buying) << "owned";
}

TEST_F(CatalogWeb, GamePassFailuresAndClosersReportNotBought)
{
    // The last case is a reply with status 200 and an empty body. It counts as no answer and gets
    // its own text, apart from a refusal with no reason given.
    struct Case { std::string reply; int status; const char *error; } cases[] = {
        {"{\"ok\":false,\"error\":\"Nope\"}", 200, "Nope"},
        {"{\"ok\":false}", 200, "Gamepass not found."},
        {"", 200, "No response from site (check login)."},
    };
    for (const Case &c : cases) {
        web_peer_set_reply(peer, "catalog_client.php:gamepass_get", {c.status, c.reply});
        gamepass_reset_as(kToken, base.c_str());
        gamepass_prompt_open(&g_gamepass, 5);
        ASSERT_TRUE(run([] { return !g_gamepass.loading; }));
        EXPECT_STREQ(g_gamepass.error, c.error);
        EXPECT_TRUE(gamepass_prompt_is_open(&g_gamepass));
        bool bought = true;
        ASSERT_TRUE(gamepass_take_result(&g_gamepass, nullptr, &bought));
        EXPECT_FALSE(bought);
    }
    // For a guest the prompt is decided inside the open call, so the error and the outcome are
    // there without pumping any reply.
    gamepass_reset_as("", base.c_str());
    gamepass_prompt_open(&g_gamepass, 5);
    EXPECT_STREQ(g_gamepass.error, "Log in to buy gamepasses.");
    EXPECT_TRUE(gamepass_take_result(&g_gamepass, nullptr, nullptr));

    reply("gamepass_get", "{\"ok\":true,\"price\":0}");
    // Both key codes close the prompt, and they do so while the pass is still being fetched. The
    // second press finds it closed and is not handled.
    for (int key : {27, 256}) {
        gamepass_reset_as(kToken, base.c_str());
        gamepass_prompt_open(&g_gamepass, 6);
        EXPECT_TRUE(gamepass_prompt_key(&g_gamepass, key));
        EXPECT_FALSE(gamepass_prompt_is_open(&g_gamepass));
        int32_t id = 0;
        bool bought = true;
        ASSERT_TRUE(gamepass_take_result(&g_gamepass, &id, &bought)) << key;
        EXPECT_EQ(id, 6);
        EXPECT_FALSE(bought);
        EXPECT_FALSE(gamepass_prompt_key(&g_gamepass, key));
    }
    http_pump_completions();
}

TEST_F(CatalogWeb, ANewPromptReportsTheEarlierOutcomeFirst)
{
    // With the fetch held, neither prompt can be decided by a reply. What is reported comes from
    // opening the second prompt over the first and from closing the second.
    web_peer_hold(peer, "catalog_client.php:gamepass_get");
    gamepass_reset_as(kToken, base.c_str());
    gamepass_prompt_open(&g_gamepass, 1);
    // The reset prepares the screen for another prompt but must keep the outcomes still owed. If
    // it cleared them, the caller waiting on pass 1 would never hear.
    gamepass_reset_as(kToken, base.c_str());
    gamepass_prompt_open(&g_gamepass, 2);
    gamepass_prompt_close(&g_gamepass);
    int32_t id = 0;
    bool bought = true;
    ASSERT_TRUE(gamepass_take_result(&g_gamepass, &id, &bought));
    EXPECT_EQ(id, 1) << "undecided: reported as not bought";
    EXPECT_FALSE(bought);
    ASSERT_TRUE(gamepass_take_result(&g_gamepass, &id, &bought));
    EXPECT_EQ(id, 2);
    EXPECT_FALSE(gamepass_take_result(&g_gamepass, &id, &bought));

    // The catalog keeps its own outcomes, so the same order is checked there: 3 is replaced by 4
    // before its answer and still comes out first.
    catalog_open_as(kToken, base.c_str(), nullptr);
    catalog_open_item(&g_catalog, 3);
    catalog_open_as(kToken, base.c_str(), nullptr);
    catalog_open_item(&g_catalog, 4);
    catalog_close(&g_catalog);
    ASSERT_TRUE(catalog_take_result(&g_catalog, &id, &bought));
    EXPECT_EQ(id, 3);
    ASSERT_TRUE(catalog_take_result(&g_catalog, &id, &bought));
    EXPECT_EQ(id, 4);
}

// Three prompts: the first closed while its purchase is out, the second and
// third decided. The decided ones wait behind the first until its answer comes.
TEST(PurchaseOutcomes, ADecidedPromptNeverOvertakesAnEarlierOneStillWaiting)
{
    // The bookkeeping is tried alone here, without screens or network. Outcomes leave in the order
    // the prompts began, not the order in which they were decided.
    PurchaseOutcomes o = {};
    purchase_outcome_begin(&o, 1);
    // The true says a purchase is still out, so closing leaves the prompt waiting instead of
    // deciding it as not bought.
    purchase_outcome_close(&o, true);
    purchase_outcome_begin(&o, 2);
    purchase_outcome_decide(&o, false);
    purchase_outcome_begin(&o, 3);
    purchase_outcome_decide(&o, true);
    int32_t id = 0;
    bool bought = false;
    EXPECT_FALSE(purchase_outcome_take(&o, &id, &bought)) << "the first still waits";
    // The answer names its prompt by id, since by now the newest prompt is 3. It settles 1 and
    // thereby releases 2 and 3 behind it.
    purchase_outcome_answer(&o, 1, true);
    std::vector<std::pair<int32_t, bool>> taken;
    while (purchase_outcome_take(&o, &id, &bought)) taken.push_back({id, bought});
    EXPECT_EQ(taken, (std::vector<std::pair<int32_t, bool>>{{1, true}, {2, false}, {3, true}}));
}

TEST_F(CatalogWeb, TokensOfAllTheirLengthAreHeld)
{
    // A token of the greatest length, with one character that grows from one byte to three when
    // encoded. A buffer sized for the plain token would cut the end off, and the comparison of the
    // whole token would fail.
    std::string token(ACCOUNT_TOKEN_MAX, 't');
    token[200] = '&';
    catalog_open_as(token.c_str(), base.c_str(), nullptr);
    reply("list", list_reply(1, 1, false));
    catalog_fetch_page(&g_catalog, false);
    ASSERT_TRUE(run([] { return !g_catalog.fetching; }));
    EXPECT_EQ(requests("list").at(0).form["session_token"], token);
}

// ---- purchases still out when their prompt closes ----

// What the frame reports of each decided prompt: message 0x8A to the game
// server and the scripts' event, through the real routers over the real screens.
struct Reported {
    std::vector<std::vector<unsigned char>> sent;
    std::vector<std::pair<int32_t, bool>> finished;
};
// The routing stubs below capture nothing, so they write to this global. It is emptied in SetUp
// and again between the rounds of a loop.
Reported g_reported;

class LatePurchase : public CatalogWeb {
protected:
    void SetUp() override
    {
        CatalogWeb::SetUp();
        // The copy is taken after the base SetUp has installed the screens' entries, so restoring
        // it keeps those and removes just the stubs set here.
        saved = *routing_targets();
        g_reported = {};
        RoutingTargets *t = routing_targets();
        saved_base = api_base_url();
        api_set_base_url(base.c_str());   // the test web API, as the routers' base URL
        t->online = [] { return true; };
        t->connected = [] { return true; };
        // Type and payload are joined into one byte row, so a test compares the whole message at
        // once, its length included.
        t->send = [](uint8_t type, const void *p, uint32_t n) {
            std::vector<unsigned char> m(1, type);
            m.insert(m.end(), (const unsigned char *)p, (const unsigned char *)p + n);
            g_reported.sent.push_back(m);
        };
        t->script_purchase_finished = [](int32_t id, bool bought) { g_reported.finished.push_back({id, bought}); };
    }
    void TearDown() override
    {
        *routing_targets() = saved;
        // The routers' base URL is global too and is put back while the saved copy is at hand;
        // otherwise later tests would address a peer that has stopped.
        api_set_base_url(saved_base.c_str());
        CatalogWeb::TearDown();
    }
    // Replies delivered and outcomes polled as the frame does, until done() or 10 s.
    bool frames(const std::function<bool()> &done)
    {
        // Polling inside the condition puts one poll before each pump. An outcome decided by a
        // reply is therefore picked up on the next round, as it would be on the next frame.
        return run([&] {
            overlay_poll_purchase_result();
            return done();
        });
    }
    static std::vector<unsigned char> message_8a(int32_t id, bool bought, bool pass)
    {
        // The type byte, the id as four bytes with the lowest first, then the bought and pass
        // flags: seven in all. Just the low byte of the id is filled in, so this suits ids up to
        // 255.
        return {0x8A, (unsigned char)id, 0, 0, 0, (unsigned char)bought, (unsigned char)pass};
    }
    RoutingTargets saved;
    std::string saved_base;
};

// The ways to leave a prompt. Each test loops over those its screen has: back belongs to the
// catalog, cancel and outside to the pass prompt.
enum Closer { CLOSE_ESCAPE, CLOSE_BUTTON, CLOSE_BACK, CLOSE_OUTSIDE, CLOSE_CANCEL };

TEST_F(LatePurchase, CatalogPromptClosedWhileBuyingReportsTheLateAnswer)
{
    const std::string get = "{\"ok\":true,\"items\":[" + item_json(8) + "]}";
    reply("purchase", "{\"ok\":true,\"bricks\":35}");
    // 300 ms leaves time to close the prompt and poll once before the answer comes. Without the
    // delay the answer could arrive first and the late path would go untested.
    web_peer_delay(peer, "catalog_client.php:purchase", 300);
    for (Closer how : {CLOSE_ESCAPE, CLOSE_BUTTON, CLOSE_BACK}) {
        SCOPED_TRACE(how);
        g_reported = {};
        open_item(8, get);
        catalog_layout(&g_catalog, 1280, 800);
        catalog_buy(&g_catalog);
        ASSERT_TRUE(g_catalog.buying);
        if (how == CLOSE_ESCAPE) {
            EXPECT_TRUE(catalog_key(&g_catalog, 27));
        } else {
            const float *r = how == CLOSE_BUTTON ? g_catalog.close : g_catalog.back;
            catalog_mouse_down(&g_catalog, r[0] + 2, r[1] + 2);
            catalog_mouse_up(&g_catalog, r[0] + 2, r[1] + 2);
        }
        ASSERT_FALSE(catalog_is_open(&g_catalog));
        overlay_poll_purchase_result();
        EXPECT_TRUE(g_reported.finished.empty()) << "closing decides nothing while the purchase is out";
        ASSERT_TRUE(frames([] { return !g_reported.finished.empty(); }));
        EXPECT_EQ(g_reported.finished[0], (std::pair<int32_t, bool>{8, true}));
        ASSERT_EQ(g_reported.sent.size(), 1u);
        EXPECT_EQ(g_reported.sent[0], message_8a(8, true, false));
        EXPECT_EQ(g_catalog.bricks, 35) << "the balance the service gave";
        EXPECT_TRUE(g_catalog.selected.owned);
        // The owned flag is kept in two places, the selected copy and the listed item, and the
        // late answer has to reach both even though the screen is closed.
        EXPECT_TRUE(g_catalog.items[0].owned);
        EXPECT_FALSE(catalog_take_result(&g_catalog, nullptr, nullptr)) << "reported once";
    }
    // One request for each way of closing: leaving neither cancels the purchase nor sends it
    // again.
    EXPECT_EQ(requests("purchase").size(), 3u);
}

// The grid closes on a click outside it; a purchase made before going back
// to the grid still lands on the balance and the owned flags.
TEST_F(LatePurchase, CatalogClosedByAClickOutsideKeepsTheLateBalanceAndOwnedFlag)
{
    open_listed(list_reply(1, 3, false));
    reply("purchase", "{\"ok\":true,\"bricks\":12}");
    web_peer_delay(peer, "catalog_client.php:purchase", 300);
    g_catalog.view = 1, g_catalog.selected = g_catalog.items[1];
    catalog_buy(&g_catalog);
    ASSERT_TRUE(g_catalog.buying);
    EXPECT_TRUE(catalog_key(&g_catalog, 27));   // back to the grid
    EXPECT_EQ(g_catalog.view, 0);
    // At this size the panel leaves a margin around it, so (4, 4) lies outside. In compact mode
    // the panel fills the window and the same click would not close it.
    catalog_layout(&g_catalog, 1100, 700);
    catalog_mouse_down(&g_catalog, 4, 4);
    catalog_mouse_up(&g_catalog, 4, 4);
    ASSERT_FALSE(catalog_is_open(&g_catalog));
    // There is no outcome to wait for, so the wait is on the owned flag. Item 1 was found although
    // the view had gone back to the grid before the answer came.
    ASSERT_TRUE(run([] { return g_catalog.items[1].owned != 0; }));
    EXPECT_EQ(g_catalog.bricks, 12);
    EXPECT_FALSE(g_catalog.items[0].owned);
    overlay_poll_purchase_result();
    EXPECT_TRUE(g_reported.finished.empty()) << "nothing to report: no prompt was asked for";
}

TEST_F(LatePurchase, GamePassPromptClosedWhileBuyingReportsTheLateAnswer)
{
    reply("gamepass_get", "{\"ok\":true,\"id\":77,\"name\":\"VIP\",\"price\":25,\"duz\":30}");
    reply("gamepass_purchase", "{\"ok\":true,\"new_balance\":5}");
    web_peer_delay(peer, "catalog_client.php:gamepass_purchase", 300);
    for (Closer how : {CLOSE_ESCAPE, CLOSE_BUTTON, CLOSE_CANCEL, CLOSE_OUTSIDE}) {
        SCOPED_TRACE(how);
        g_reported = {};
        // The router opens the prompt for whichever account is signed in and takes no token
        // itself, so the sign-in has to come before it.
        sign_in_as(kToken);
        overlay_prompt_gamepass(77);
        ASSERT_TRUE(run([] { return !g_gamepass.loading; }));
        gamepass_layout(&g_gamepass, 800, 600);
        gamepass_purchase(&g_gamepass);
        ASSERT_TRUE(g_gamepass.buying);
        // For Escape and the outside click r is set but not used; those branches have their own
        // key or position.
        const float *r = how == CLOSE_BUTTON ? g_gamepass.close : g_gamepass.cancel;
        if (how == CLOSE_ESCAPE) {
            EXPECT_TRUE(gamepass_prompt_key(&g_gamepass, 27));
        } else if (how == CLOSE_OUTSIDE) {
            gamepass_prompt_mouse_down(&g_gamepass, 2, 2);
            gamepass_prompt_mouse_up(&g_gamepass, 2, 2);
        } else {
            gamepass_prompt_mouse_down(&g_gamepass, r[0] + 2, r[1] + 2);
            gamepass_prompt_mouse_up(&g_gamepass, r[0] + 2, r[1] + 2);
        }
        ASSERT_FALSE(gamepass_prompt_is_open(&g_gamepass));
        overlay_poll_purchase_result();
        EXPECT_TRUE(g_reported.finished.empty()) << "closing decides nothing while the purchase is out";
        ASSERT_TRUE(frames([] { return !g_reported.finished.empty(); }));
        EXPECT_EQ(g_reported.finished[0], (std::pair<int32_t, bool>{77, true}));
        ASSERT_EQ(g_reported.sent.size(), 1u);
        EXPECT_EQ(g_reported.sent[0], message_8a(77, true, true));
        EXPECT_EQ(g_gamepass.duz, 5) << "the balance the service gave";
        EXPECT_TRUE(g_gamepass.owned);
    }
    // Four prompts for the same pass give four purchases. The owned flag of one round does not
    // carry over and block the next.
    EXPECT_EQ(requests("gamepass_purchase").size(), 4u);
}

// A refusal that comes late reads as not bought; a prompt opened meanwhile
// keeps its place behind the one that waits.
TEST_F(LatePurchase, ALateRefusalIsNotBoughtAndLaterPromptsWaitTheirTurn)
{
    // The reply has no id, so the 5 and 6 reported below come from the numbers the prompts were
    // opened with.
    reply("gamepass_get", "{\"ok\":true,\"price\":3}");
    reply("gamepass_purchase", "{\"ok\":false,\"error\":\"Not enough Duz\"}");
    web_peer_delay(peer, "catalog_client.php:gamepass_purchase", 300);
    sign_in_as(kToken);
    overlay_prompt_gamepass(5);
    ASSERT_TRUE(run([] { return !g_gamepass.loading; }));
    gamepass_purchase(&g_gamepass);
    gamepass_prompt_close(&g_gamepass);
    overlay_prompt_gamepass(6);   // a second prompt while the first one's answer is out
    // Nothing was being bought in the second prompt, so closing it decides it at once as not
    // bought. It still cannot be reported until the first has its answer.
    gamepass_prompt_close(&g_gamepass);
    overlay_poll_purchase_result();
    EXPECT_TRUE(g_reported.finished.empty()) << "the second waits behind the first";
    ASSERT_TRUE(frames([] { return g_reported.finished.size() == 2; }));
    EXPECT_EQ(g_reported.finished[0], (std::pair<int32_t, bool>{5, false}));
    EXPECT_EQ(g_reported.finished[1], (std::pair<int32_t, bool>{6, false}));
    EXPECT_EQ(g_reported.sent[0], message_8a(5, false, true));
}

// Signing out while a purchase is out: the prompt reads as not bought at
// once, and the old account's answer changes nothing when it comes.
TEST_F(LatePurchase, AnotherAccountDropsTheAnswerOfTheLastOne)
{
    const std::string get = "{\"ok\":true,\"items\":[" + item_json(8) + "]}";
    reply("purchase", "{\"ok\":true,\"bricks\":35}");
    web_peer_delay(peer, "catalog_client.php:purchase", 300);
    open_item(8, get);
    catalog_buy(&g_catalog);
    catalog_key(&g_catalog, 27);
    // The change of account settles the waiting prompt as not bought. The delayed reply would have
    // said bought, so the false below shows which of the two decided it.
    account_sign_in("Other", 9, "qgtok_other");
    ASSERT_TRUE(frames([] { return !g_reported.finished.empty(); }));
    EXPECT_EQ(g_reported.finished[0], (std::pair<int32_t, bool>{8, false}));
    // The old answer is let in on purpose after the outcome was reported. It must add no second
    // report and leave the new account's balance and the owned flag alone.
    ASSERT_TRUE(reply_delivered("catalog_client.php:purchase"));
    overlay_poll_purchase_result();
    EXPECT_EQ(g_reported.finished.size(), 1u);
    EXPECT_NE(g_catalog.bricks, 35) << "the last account's balance is not shown";
    EXPECT_FALSE(g_catalog.selected.owned);
}

// Another account closes the catalog, the prompt and the editor at once.
TEST_F(CatalogWeb, AnotherAccountClosesWhatShowedTheLastOne)
{
    open_listed(list_reply(1, 2, false));
    gamepass_reset_as(kToken, base.c_str());
    ASSERT_TRUE(catalog_is_open(&g_catalog));
    ASSERT_TRUE(gamepass_prompt_is_open(&g_gamepass));
    account_sign_out();
    EXPECT_FALSE(catalog_is_open(&g_catalog));
    EXPECT_FALSE(gamepass_prompt_is_open(&g_gamepass));
    // Opened directly and not through catalog_open_as, so the guest state left by the sign-out
    // above is what the screen reads.
    catalog_open(&g_catalog, base.c_str(), nullptr);
    catalog_fetch_page(&g_catalog, false);
    EXPECT_STREQ(g_catalog.message, "Log in to browse the catalog.") << "a guest is never shown the last account's";
    EXPECT_EQ(requests("list").size(), 1u);
}

// ---- the screen's layout and pointer ----

TEST(CatalogScreenLayout, ScaleCompactModeAndColumns)
{
    EXPECT_NEAR(catalog_scale(2000, 1000), 1.43f, 0.005f);
    // Twice the window of the line above would give about 2.86, but the scale stops at 2.25. The
    // small window on the next line shows the lower end, where it stays at 1.
    EXPECT_FLOAT_EQ(catalog_scale(4000, 2000), 2.25f);
    EXPECT_FLOAT_EQ(catalog_scale(800, 500), 1.0f);
    static CatalogScreen s;
    // 760x500 is the smallest normal window. One pixel less in either direction is enough for
    // compact mode, where the panel takes the full width.
    struct Case { int w, h; bool compact; } cases[] = {{759, 600, true}, {760, 500, false}, {760, 499, true}, {1920, 1080, false}};
    for (const Case &c : cases) {
        std::memset(&s, 0, sizeof s);
        catalog_layout(&s, c.w, c.h);
        EXPECT_EQ((bool)s.compact, c.compact) << c.w << "x" << c.h;
        if (c.compact) EXPECT_EQ(s.panel[2], (float)c.w);
    }
    std::memset(&s, 0, sizeof s);
    catalog_layout(&s, 200, 400);
    EXPECT_EQ(s.columns, 2) << "a grid narrower than two cards";
    std::memset(&s, 0, sizeof s);
    catalog_layout(&s, 1000, 700);   // grid 880 - 48 - 32 wide: (800 + 10) / 96
    // 810 / 96 is 8.4, rounded down to 8. The 10 is added because the last card in a row needs no
    // gap after it; without it a row that fits exactly would lose a card.
    EXPECT_EQ(s.columns, 8);
    s.item_count = 40;
    catalog_layout(&s, 1000, 700);
    EXPECT_GT(s.max_scroll, 0);
    // A position far past the end, as can remain when the window grows or the list shrinks. The
    // layout has to pull it back to the last valid one.
    s.scroll = 1e6f;
    catalog_layout(&s, 1000, 700);
    EXPECT_EQ(s.scroll, s.max_scroll);
}

// Fixture for pointer rules without a peer: the guest catalog is given its list by the parser, so
// no request is needed and nothing arrives between the steps.
class CatalogPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&g_catalog, 0, sizeof g_catalog);
        catalog_open_as("", "http://127.0.0.1:1", nullptr);
        // Opening leaves the screen as if a list were on its way. Clearing these flags puts it in
        // the state it has once the list is there.
        g_catalog.loading = g_catalog.first_frame = 0;
        catalog_parse_items(&g_catalog, list_reply(1, 30, false).c_str(), false);
        catalog_layout(&g_catalog, 1100, 700);   // scale 1
    }
    void TearDown() override { catalog_close(&g_catalog); }
    // A press, an optional move and a release. The move goes through catalog_pointer_step, since
    // that is where a drag is recognised; a release elsewhere without it would not show the same
    // path.
    void click(float x, float y, float move_y = 0)
    {
        catalog_mouse_down(&g_catalog, x, y);
        if (move_y != 0) catalog_pointer_step(&g_catalog, x, y + move_y);
        catalog_mouse_up(&g_catalog, x, y + move_y);
    }
    float card_x() { return g_catalog.grid[0] + 20; }
    float card_y() { return g_catalog.grid[1] + 20; }
};

TEST_F(CatalogPointer, ACardClickOpensTheItemAndADragScrollsInstead)
{
    g_catalog.scroll = 0;
    // The pointer moves up 11 px and the content follows it, so scroll grows by the same 11. The
    // press starts 40 px lower, leaving room to move within the grid.
    click(card_x(), card_y() + 40, -11);
    EXPECT_EQ(g_catalog.view, 0) << "moved 11 px: a drag";
    EXPECT_FLOAT_EQ(g_catalog.scroll, 11);
    click(card_x(), card_y(), -9);
    EXPECT_EQ(g_catalog.view, 1) << "moved 9 px: a click";
    EXPECT_GT(g_catalog.selected.id, 0);
    // The distance is the length of an offset with parts 3, 0.5 and 4: the root of 25.25, about
    // 5.02. It shows that the item's type chose the preview's camera.
    EXPECT_FLOAT_EQ(g_catalog.front[2], std::sqrt(9.0f + 0.25f + 16.0f)) << "the shirt preset";
}

TEST_F(CatalogPointer, OutsideClicksCloseOnlyTheNormalGrid)
{
    click(4, 4);
    EXPECT_FALSE(catalog_is_open(&g_catalog));

    // SetUp is called again to get a fresh open screen, as the click before it closed the last
    // one.
    SetUp();
    g_catalog.view = 1;
    click(4, 4);
    EXPECT_TRUE(catalog_is_open(&g_catalog)) << "item view";

    SetUp();
    catalog_layout(&g_catalog, 700, 480);
    // The last pixel of the window, still within the panel because compact mode leaves no margin
    // to click on.
    catalog_mouse_down(&g_catalog, 699, 479);
    catalog_mouse_up(&g_catalog, 699, 479);
    EXPECT_TRUE(catalog_is_open(&g_catalog)) << "compact";
    catalog_mouse_up(&g_catalog, 4, 4);
    EXPECT_TRUE(catalog_is_open(&g_catalog)) << "a release without a press";
}

TEST_F(CatalogPointer, FlipsTurnTheNegativeWayAndNotTwiceWithinTheirTime)
{
    catalog_preview_preset(&g_catalog, "shirt");
    float front = g_catalog.yaw;
    catalog_flip(&g_catalog, 10.0);
    ASSERT_TRUE(g_catalog.flipping);
    catalog_flip_step(&g_catalog, 0.05f);
    EXPECT_LT(g_catalog.yaw, front) << "turning the negative way";
    // Twenty steps of 0.05 s make one second, longer than the turn takes. The surplus steps must
    // not carry yaw past its target.
    for (int i = 0; i < 20; i++) catalog_flip_step(&g_catalog, 0.05f);
    EXPECT_FALSE(g_catalog.flipping);
    EXPECT_NEAR(g_catalog.yaw, front - 180, 0.01f);
    EXPECT_EQ(g_catalog.front_shown, 0);
    // The second argument is the time in seconds. A flip at 10.0 blocks one at 10.3 but not one at
    // 10.6, even though the turn itself was already finished by the steps above.
    catalog_flip(&g_catalog, 10.3);
    EXPECT_FALSE(g_catalog.flipping) << "0.3 s after the last flip";
    catalog_flip(&g_catalog, 10.6);
    EXPECT_TRUE(g_catalog.flipping);
    for (int i = 0; i < 20; i++) catalog_flip_step(&g_catalog, 0.05f);
    // yaw is not wrapped at a full turn. Reset to its first value it would spin back the other
    // way, so it runs on from front - 180 to front - 360.
    EXPECT_NEAR(g_catalog.yaw, front - 360, 0.01f) << "back to the front, still turning the same way";
    EXPECT_EQ(g_catalog.front_shown, 1);
}

TEST_F(CatalogPointer, AnOrbitDragPast6PixelsStopsAFlipAndAStillClickFlips)
{
    g_catalog.view = 1;
    catalog_preview_preset(&g_catalog, "pants");
    float x = g_catalog.preview[0] + 30, y = g_catalog.preview[1] + 30;
    catalog_mouse_down(&g_catalog, x, y);
    // Moves of 3 and 4 make a distance of 5, below the limit, so the press still counts as a
    // click. The move of 6 further down is already a drag.
    catalog_pointer_step(&g_catalog, x + 3, y + 4);   // 5 px
    EXPECT_FALSE(g_catalog.orbit_moved);
    catalog_mouse_up(&g_catalog, x + 3, y + 4);
    EXPECT_TRUE(g_catalog.flipping) << "a still click on the preview flips";
    catalog_mouse_down(&g_catalog, x, y);
    EXPECT_FALSE(g_catalog.flipping) << "a press on the preview stops the flip";
    // The press has just stopped the flip, so it is switched on again by hand to see that the drag
    // stops one by itself.
    g_catalog.flipping = 1;
    catalog_pointer_step(&g_catalog, x + 6, y);
    EXPECT_TRUE(g_catalog.orbit_moved);
    EXPECT_FALSE(g_catalog.flipping);
    // flipping alone could not show whether the release began a new flip that was then stopped; an
    // unchanged last_flip time can.
    double last = g_catalog.last_flip;
    catalog_mouse_up(&g_catalog, x + 6, y);
    EXPECT_EQ(g_catalog.last_flip, last) << "a drag does not flip";
    EXPECT_EQ(g_catalog.view, 1);
}

TEST_F(CatalogPointer, WheelZoomStaysWithinItsRangeAndScrollsTheGrid)
{
    g_catalog.view = 1;
    float px = g_catalog.preview[0] + 5, py = g_catalog.preview[1] + 5;
    // One wheel step is 0.55, so 4 becomes 4.55. From 6, twenty steps would reach 17 or -5 and are
    // held at 12 and 2.5. A distance as small as 0.2 counts as unset and starts from 6, giving
    // 6.55.
    struct Case { float start, wheel, want; } cases[] = {{6, 20, 12}, {6, -20, 2.5f}, {0.2f, 1, 6.55f}, {4, 1, 4.55f}};
    for (const Case &c : cases) {
        g_catalog.distance = c.start;
        EXPECT_TRUE(catalog_scroll(&g_catalog, px, py, c.wheel));
        EXPECT_NEAR(g_catalog.distance, c.want, 1e-4f);
    }
    g_catalog.view = 0;
    g_catalog.scroll = 0;
    catalog_scroll(&g_catalog, 0, 0, 2);
    // Two wheel steps scroll 28 px each at this scale. The smaller of that and max_scroll is
    // expected, so the check holds even if the list is short.
    EXPECT_FLOAT_EQ(g_catalog.scroll, std::min(56.0f, g_catalog.max_scroll));
    catalog_scroll(&g_catalog, 0, 0, -100);
    EXPECT_FLOAT_EQ(g_catalog.scroll, 0);
}

// Asking for more than zero replays makes the test fail when the corpus is empty or not found,
// where it would otherwise pass with nothing tried.
TEST(CatalogReplies, FuzzCorpusReplays) { EXPECT_GT(corpus_replay("catalog_replies", fuzz_feed_catalog_replies), 0); }

} // namespace
