// The catalog and the game pass prompt drawn: the grid's placeholders, then the
// list and its served thumbnails; the dialog's Buy button in the accent colour
// with the emblem that arrives after it; and the real client, joined to the
// test game server, buying the game pass the server asks for by a click.
#include "platform/retry.h"
#include "platform/worker.h"
#include "render/picture_cache.h"
#include "render/texture.h"
#include "screens/catalog.h"
#include "net/web/account_state.h"
#include "screens/gamepass.h"

#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/input.h"
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/x_capture.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 1091, H = 711;   // the process's one GL window

class CatalogDrawn : public ::testing::Test {
protected:
    WebPeer *peer = nullptr;
    std::string base;
    void SetUp() override
    {
        picture_cache_clear();   // pictures of an earlier test's peer
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        base = web_peer_base_url(peer);
        std::memset(&g_catalog, 0, sizeof g_catalog);
        std::memset(&g_gamepass, 0, sizeof g_gamepass);
        ui_theme_set_dark(false);
    }
    void TearDown() override
    {
        catalog_close(&g_catalog);
        gamepass_prompt_free(&g_gamepass);
        if (peer) web_peer_stop(peer);
        http_pump_completions();
        account_reset();   // the tests sign in: the next test starts as a guest again
    }
    // One frame: the replies and decoded pictures that came, then the drawing.
    void frame()
    {
        pumped += http_pump_completions();
        draw();
    }
    // The drawing alone: what has come but is not yet taken stays out.
    void draw()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        catalog_draw(&g_catalog, nullptr, W, H, 1.0f / 60);
        gamepass_prompt_draw(&g_gamepass, nullptr, W, H, 1.0f / 60);
        glFinish();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int pumped = 0;   // download replies and worker jobs finished by frame()
    // Frames until done holds: true once it does; only a failed run reaches the two minutes.
    bool frames_until(const std::function<bool()> &done)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done() && std::chrono::steady_clock::now() < give_up) frame();
        return done();
    }
    static void pixel(float x, float y, unsigned char out[4]) { glReadPixels((int)x, H - 1 - (int)y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }
    // Until a request queued now has reached the peer: one the client queued
    // before it would have come first. False after two minutes (a failed run).
    bool earlier_requests_arrived()
    {
        std::string path = "/probe/" + std::to_string(++probes);
        http_get_async((base + path).c_str(), [](const char *, const unsigned char *, size_t, void *) {}, nullptr);
        auto arrived = [&] {
            for (const WebPeerRequest &r : web_peer_requests(peer))
                if (r.path == path) return true;
            return false;
        };
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!arrived() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return arrived();
    }
    int probes = 0;
    size_t list_requests()
    {
        size_t n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer)) n += r.form.count("action") && r.form.at("action") == "list";
        return n;
    }
};

TEST_F(CatalogDrawn, PlaceholdersFirstThenTheGridWithServedThumbnails)
{
    web_peer_set_reply(peer, "catalog_client.php:list",
                       {200, "{\"ok\":true,\"bricks\":9,\"items\":[{\"id\":1,\"name\":\"Red\",\"image_path\":\"/uploads/red.png\"},"
                             "{\"id\":2,\"name\":\"Broken\",\"image_path\":\"uploads/bad.png\"},{\"id\":3,\"name\":\"Blue\","
                             "\"image_path\":\"" + base + "/uploads/blue.png\"}]}"});
    web_peer_set_file(peer, "/uploads/red.png", test_png_solid(32, 32, 230, 20, 20));
    web_peer_set_file(peer, "/uploads/bad.png", "not a picture at all, but long enough");
    web_peer_set_file(peer, "/uploads/blue.png", test_png_solid(32, 32, 20, 20, 230));
    account_sign_in("Cat", 4, "qgtok_cat");
    catalog_open(&g_catalog, base.c_str(), nullptr);
    frame();
    EXPECT_FALSE(g_catalog.first_frame);
    EXPECT_TRUE(g_catalog.loading);
    ASSERT_TRUE(earlier_requests_arrived());
    EXPECT_EQ(list_requests(), 0u) << "the first draw only shows the placeholders";
    frame();
    auto done = [] {
        return g_catalog.item_count == 3 && g_catalog.items[0].thumbnail_done && g_catalog.items[1].thumbnail_done &&
               g_catalog.items[2].thumbnail_done;
    };
    frames_until(done);
    ASSERT_TRUE(done());
    EXPECT_EQ(list_requests(), 1u);
    EXPECT_NE(g_catalog.items[0].thumbnail, 0u);
    EXPECT_EQ(g_catalog.items[1].thumbnail, 0u);
    frame();
    unsigned char px[4];
    float half = g_catalog.card_w / 2;
    pixel(g_catalog.grid[0] + half, g_catalog.grid[1] + half, px);
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[2], 60);
    float step = g_catalog.card_w + g_catalog.card_gap;
    pixel(g_catalog.grid[0] + 2 * step + half, g_catalog.grid[1] + half, px);
    EXPECT_GT(px[2], 200);
    EXPECT_LT(px[0], 60);
    pixel(g_catalog.grid[0] + step + half, g_catalog.grid[1] + half, px);
    EXPECT_NEAR(px[0], px[2], 20) << "the broken picture leaves the card's own colour";
}

// Thumbnails are kept at the size the cells draw them, their shape kept; one
// larger than the catalog takes a side is refused.
TEST_F(CatalogDrawn, ThumbnailsAreKeptAtTheCellsSize)
{
    web_peer_set_reply(peer, "catalog_client.php:list",
                       {200, "{\"ok\":true,\"items\":[{\"id\":1,\"name\":\"Wide\",\"image_path\":\"/uploads/wide.png\"},"
                             "{\"id\":2,\"name\":\"Huge\",\"image_path\":\"/uploads/huge.png\"},"
                             "{\"id\":3,\"name\":\"Small\",\"image_path\":\"/uploads/small.png\"}]}"});
    web_peer_set_file(peer, "/uploads/wide.png", test_png_solid(1024, 512, 230, 20, 20));
    web_peer_set_file(peer, "/uploads/huge.png", test_png_solid(CATALOG_THUMB_MAX_SIDE + 1, 16, 20, 230, 20));
    web_peer_set_file(peer, "/uploads/small.png", test_png_solid(40, 30, 20, 20, 230));
    account_sign_in("Cat", 4, "qgtok_cat");
    catalog_open(&g_catalog, base.c_str(), nullptr);
    auto done = [] {
        return g_catalog.item_count == 3 && g_catalog.items[0].thumbnail_done && g_catalog.items[1].thumbnail_done &&
               g_catalog.items[2].thumbnail_done;
    };
    frames_until(done);
    ASSERT_TRUE(done());
    struct Want { int w, h; } want[3] = {{CATALOG_THUMB_FIT, CATALOG_THUMB_FIT / 2}, {0, 0}, {40, 30}};
    for (int i = 0; i < 3; i++) {
        int32_t w = 0, h = 0;
        uint32_t t = g_catalog.items[i].thumbnail;
        EXPECT_EQ(t != 0, want[i].w != 0) << i;
        if (t) EXPECT_TRUE(texture_get_size((int32_t)t, &w, &h)) << i;
        EXPECT_EQ(w, want[i].w) << i;
        EXPECT_EQ(h, want[i].h) << i;
    }
}

// An empty grid shows its sort's hint also when a message says why it is
// empty (a guest's "Log in to browse the catalog.").
TEST_F(CatalogDrawn, AnEmptyGridShowsItsSortsHintBesideTheMessage)
{
    account_sign_out();   // a guest
    struct Case { int sort; const char *hint; } cases[] = {
        {0, "No recommendations yet. Buy a few items or follow creators."},
        {1, "No items in this tab yet."},
    };
    for (const Case &c : cases) {
        catalog_open(&g_catalog, base.c_str(), nullptr);
        g_catalog.sort = c.sort;
        for (int i = 0; i < 5; i++) frame();   // past the frame that asks for the list
        EXPECT_STREQ(g_catalog.message, "Log in to browse the catalog.");
        EXPECT_EQ(g_catalog.item_count, 0);
        ASSERT_TRUE(earlier_requests_arrived());
        EXPECT_EQ(list_requests(), 0u);
        // The hint at the grid's top: its drawn extent is the hint's width.
        int x0 = (int)g_catalog.grid[0], y0 = (int)g_catalog.grid[1], bw = (int)g_catalog.grid[2];
        std::vector<unsigned char> band((size_t)bw * 40 * 4);
        glReadPixels(x0, H - (y0 + 40), bw, 40, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
        int right = -1;
        for (int i = 0; i < bw * 40; i++) {
            const unsigned char *p = &band[(size_t)i * 4];
            if (std::abs(p[0] - band[0]) + std::abs(p[1] - band[1]) + std::abs(p[2] - band[2]) > 30) right = std::max(right, i % bw);
        }
        EXPECT_NEAR(right, text_measure_width(c.hint, 14 * g_catalog.scale), 6) << c.sort;
        catalog_close(&g_catalog);
    }
}

// The catalog closed and opened again takes the pictures it holds from the
// cache; the broken one is not fetched again before the retry rule's wait.
TEST_F(CatalogDrawn, ReopeningTheListFetchesNoPictureAlreadyHeld)
{
    web_peer_set_reply(peer, "catalog_client.php:list",
                       {200, "{\"ok\":true,\"items\":[{\"id\":1,\"name\":\"Red\",\"image_path\":\"/uploads/red.png\"},"
                             "{\"id\":2,\"name\":\"Broken\",\"image_path\":\"/uploads/bad.png\"}]}"});
    web_peer_set_file(peer, "/uploads/red.png", test_png_solid(32, 32, 230, 20, 20));
    web_peer_set_file(peer, "/uploads/bad.png", "not a picture at all, but long enough");
    auto pictures = [this] {
        size_t n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer)) n += r.path.rfind("/uploads/", 0) == 0;
        return n;
    };
    auto done = [] { return g_catalog.item_count == 2 && g_catalog.items[0].thumbnail_done && g_catalog.items[1].thumbnail_done; };
    retry_set_clock([] { return 100.0; });   // the broken picture's wait never passes here
    account_sign_in("Cat", 4, "qgtok_cat");
    for (int round = 0; round < 4; round++) {
        catalog_open(&g_catalog, base.c_str(), nullptr);
        frames_until(done);
        ASSERT_TRUE(done()) << round;
        EXPECT_NE(g_catalog.items[0].thumbnail, 0u) << round;
        EXPECT_EQ(g_catalog.items[1].thumbnail, 0u) << round;
        catalog_close(&g_catalog);
    }
    EXPECT_EQ(list_requests(), 4u);
    EXPECT_EQ(pictures(), 2u) << "each picture fetched once in four openings";
    retry_set_clock(nullptr);
}

TEST_F(CatalogDrawn, DialogBuyButtonInTheAccentColourAndTheEmblemAfterIt)
{
    web_peer_set_reply(peer, "catalog_client.php:gamepass_get",
                       {200, "{\"ok\":true,\"id\":77,\"name\":\"VIP\",\"price\":25,\"emblem\":\"uploads/e.png\"}"});
    web_peer_set_file(peer, "/uploads/e.png", test_png_solid(16, 16, 230, 20, 20));
    account_sign_in("Cat", 4, "qgtok_cat");
    gamepass_prompt_reset(&g_gamepass, base.c_str());
    gamepass_prompt_open(&g_gamepass, 77);
    frames_until([] { return !g_gamepass.loading; });
    ASSERT_FALSE(g_gamepass.loading);
    // The emblem's reply written, but not yet taken by a frame: the dialog is
    // drawn whole without it.
    ASSERT_TRUE(web_peer_wait_sent(peer, "/uploads/e.png", 1));
    draw();
    const float *accent = ui_theme_get()->c[UI_COLOR_ACCENT];
    unsigned char px[4];
    const float *b = g_gamepass.buy;
    pixel(b[0] + 10, b[1] + b[3] / 2, px);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(px[c], accent[c] * 255, 6) << c;
    auto red_drawn = [&] {
        pixel(g_gamepass.emblem[0] + 48, g_gamepass.emblem[1] + 48, px);
        return px[0] > 200 && px[1] < 60;
    };
    EXPECT_FALSE(red_drawn()) << "the dialog shows before its emblem";
    // Then the frames take the reply and its decoded picture, and the emblem shows.
    EXPECT_TRUE(frames_until(red_drawn));

    g_gamepass.owned = 1;
    frame();
    pixel(b[0] + 10, b[1] + b[3] / 2, px);
    const float *line = ui_theme_get()->c[UI_COLOR_BORDER];
    for (int c = 0; c < 3; c++) EXPECT_NEAR(px[c], line[c] * 255, 6) << "owned: the outline colour";
}

// ---- the whole client ----

// Emblems are decoded on the worker and kept within 192 x 192; one above 1024 a
// side is refused from its header; one that arrives after its prompt closed is dropped.
TEST_F(CatalogDrawn, EmblemsWithinTheirLimitsAndNoneForAClosedPrompt)
{
    struct Case { const char *what; std::string png; int w, h; };
    const Case cases[] = {
        {"a large emblem, fitted", test_png_solid(800, 400, 230, 20, 20), 192, 96},
        {"a small one, as it is", test_png_solid(64, 64, 230, 20, 20), 64, 64},
        {"above 1024 a side", test_png_solid(1025, 16, 230, 20, 20), 0, 0},
    };
    account_sign_in("Cat", 4, "qgtok_cat");
    web_peer_set_reply(peer, "catalog_client.php:gamepass_get",
                       {200, "{\"ok\":true,\"id\":77,\"name\":\"VIP\",\"price\":25,\"emblem\":\"uploads/e.png\"}"});
    // Frames until the pass is read, then until n more jobs have finished:
    // the emblem's download and, for a prompt still open, its decoding (a
    // refused picture too ends as a finished job). Only a failed run reaches the bound.
    auto frames_until_finished = [this](int n) {
        frames_until([] { return !g_gamepass.loading; });
        int from = pumped;
        return frames_until([&] { return pumped - from >= n; });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        web_peer_set_file(peer, "/uploads/e.png", c.png);
        gamepass_prompt_reset(&g_gamepass, base.c_str());
        gamepass_prompt_open(&g_gamepass, 77);
        testing::internal::CaptureStderr();
        bool finished = frames_until_finished(2);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished);
        int32_t w = 0, h = 0;
        if (c.w) {
            ASSERT_NE(g_gamepass.emblem_texture, 0u);
            ASSERT_TRUE(texture_get_size((int32_t)g_gamepass.emblem_texture, &w, &h));
        }
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        gamepass_prompt_close(&g_gamepass);
    }
    // Closed while its emblem is out (its reply written, not yet taken): the
    // late picture makes no texture.
    web_peer_set_file(peer, "/uploads/e.png", test_png_solid(64, 64, 230, 20, 20));
    int emblems_sent = 0;
    for (const WebPeerRequest &r : web_peer_requests(peer)) emblems_sent += r.path == "/uploads/e.png";
    gamepass_prompt_reset(&g_gamepass, base.c_str());
    gamepass_prompt_open(&g_gamepass, 77);
    frames_until([] { return !g_gamepass.loading; });
    int from = pumped;
    ASSERT_TRUE(web_peer_wait_sent(peer, "/uploads/e.png", emblems_sent + 1));
    gamepass_prompt_close(&g_gamepass);
    ASSERT_TRUE(frames_until([&] { return pumped > from; }));   // the download's reply taken
    worker_drain();   // and whatever it gave the worker
    frame();
    EXPECT_EQ(g_gamepass.emblem_texture, 0u);
    account_sign_out();
}

TEST(GamepassEndToEnd, TheServersPromptIsBoughtByAClickAndReported)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    const char token[] = "qgtok_pass+7/=";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"pat", "pw", "Pat", 11, token, "", "", ""});
    web_peer_set_reply(web, "catalog_client.php:gamepass_get",
                       {200, "{\"ok\":true,\"id\":77,\"name\":\"VIP\",\"price\":25,\"duz\":40,\"emblem\":\"/uploads/e.png\"}"});
    web_peer_set_file(web, "/uploads/e.png", test_png_solid(16, 16, 230, 20, 20));
    web_peer_set_reply(web, "catalog_client.php:gamepass_purchase", {200, "{\"ok\":true,\"new_balance\":15}"});
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    std::string build = peer_floor_world();
    GamePeer *game = game_peer_start({
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, build},      {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x87, ""},
        {PEER_SEND, 0, peer_frame(0x27, peer_le32(77) + "\x01")}, {PEER_AWAIT, 0x8A, ""}, {PEER_GATE, 0, ""},
    });
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("gamepass_e2e", &dirs));
    std::string site = web_peer_base_url(web);
    pid_t child = test_client_start({"--local", "-v", std::string("quilgrove://") + "qgtok_pass%2B7%2F%3D/play/12"}, dirs.home,
                                    dirs.bin, dirs.out,
                                    {"QG_LOCAL_SITE=" + site, "QG_LOCAL_TCP=127.0.0.1:" + std::to_string(game_peer_port(game))});
    ASSERT_GT(child, 0);
    // The dialog is up once its Buy button shows the accent and its emblem the served red.
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    float x0 = 0, y0 = 0;
    auto at = [&](float x, float y) { return &rgb[((size_t)y * w + (size_t)x) * 3]; };
    auto dialog = [&] {
        if (!test_client_grab_window(child, &rgb, &w, &h) || w < 460 || h < 380) return false;
        x0 = (w - 420) / 2.0f, y0 = (h - 340) / 2.0f;
        const unsigned char *buy = at(x0 + 216, y0 + 290), *emblem = at(x0 + 68, y0 + 96);
        return std::abs(buy[0] - buy[2]) > 40 && emblem[0] > 200 && emblem[1] < 60;
    };
    bool shown = test_wait_for(dialog, 120);
    if (!shown && !rgb.empty()) {
        XCapture pic;
        pic.width = w, pic.height = h, pic.rgb = rgb;
        x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/gamepass_e2e_capture.png");
    }
    EXPECT_TRUE(shown) << game_peer_error(game) << game_peer_frame_types(game) << test_read_file(dirs.out + ".err");
    auto purchases = [&] {
        std::vector<WebPeerRequest> out;
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.form.count("action") && r.form.at("action") == "gamepass_purchase") out.push_back(r);
        return out;
    };
    // A loaded machine may drop the very first events of a new window: the click is given again then.
    for (int attempt = 0; shown && attempt < 3 && purchases().empty(); attempt++) {
        test_client_click(child, (int)(x0 + 266), (int)(y0 + 300));
        test_wait_for([&] { return !purchases().empty(); }, 10);
    }
    std::vector<WebPeerRequest> bought = purchases();
    ASSERT_EQ(bought.size(), 1u) << test_read_file(dirs.out + ".err");
    EXPECT_EQ(bought[0].form["pass_id"], "77");
    EXPECT_EQ(bought[0].form["session_token"], token);
    EXPECT_NE(bought[0].body.find("session_token=qgtok_pass%2B7%2F%3D"), std::string::npos) << bought[0].body;
    ASSERT_TRUE(game_peer_wait(game, 9)) << game_peer_error(game) << game_peer_frame_types(game);
    std::string result;
    for (const GamePeerFrame &f : game_peer_frames(game))
        if (f.type == 0x8A) result = f.payload;
    EXPECT_EQ(result, peer_le32(77) + std::string("\x01\x01", 2));
    game_peer_open_gate(game);
    test_client_close_window(child);
    EXPECT_EQ(test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

} // namespace
