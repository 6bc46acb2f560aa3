// The real client in a game on the test game server, signed in through a play
// link: W walks and I zooms, but with the catalog open W, O and the arrow keys
// held move neither the character nor the camera;
// and a click on another player's row of the player list opens that player's
// card, asks the server for the friendship status and, through the card's
// friend button, sends the friend request.
#include "platform/settings.h"
#include "screens/menu.h"
#include "tests/support/client_process.h"
#include "tests/support/client_state.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/player_records.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/x_capture.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kToken[] = "qgtok_overlays";

// A signed-in player ("Pat", user 11) joining place 12 on the game server as its player 9.
struct SignedInRun {
    WebPeer *web = nullptr;
    GamePeer *game = nullptr;
    ClientDirs dirs;
    pid_t child = -1;
    bool start(const char *tag, const std::vector<GamePeerStep> &steps)
    {
        web = web_peer_start();
        if (!web) return false;
        web_peer_add_account(web, {"pat", "pw", "Pat", 11, kToken, "", "", ""});
        game = game_peer_start(steps);
        if (!game || !test_client_dirs(tag, &dirs)) return false;
        child = test_client_start({"--local", std::string("quilgrove://") + kToken + "/play/12"}, dirs.home, dirs.bin, dirs.out,
                                  {"QG_LOCAL_SITE=" + web_peer_base_url(web),
                                   "QG_LOCAL_TCP=127.0.0.1:" + std::to_string(game_peer_port(game))});
        return child > 0;
    }
    std::string why() { return game_peer_error(game) + " " + game_peer_frame_types(game) + test_read_file(dirs.out + ".err"); }
    void save(const std::vector<unsigned char> &rgb, int w, int h, const char *file)
    {
        if (rgb.empty()) return;
        XCapture pic;
        pic.width = w, pic.height = h, pic.rgb = rgb;
        x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/" + file);
    }
    ~SignedInRun()
    {
        if (child > 0) {
            for (int i = 0; i < 4; i++) game_peer_open_gate(game);
            test_client_close_window(child);
            EXPECT_EQ(test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
        }
        if (game) game_peer_stop(game);
        if (web) web_peer_stop(web);
        if (!dirs.root.empty()) test_remove_tree(dirs.root);
    }
};

std::vector<GamePeerStep> join_steps(const std::string &extra_world)
{
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    return {{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
            {PEER_SEND, 0, peer_floor_world() + extra_world}, {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x87, ""}};
}

// On the server's "Report" the place's LocalScript sends the camera: its eye, yaw and pitch.
const char kCameraReporter[] =
    "MessageModule.MessageFromServer:Connect(function(name)\n"
    "  if name ~= 'Report' then return end\n"
    "  local p = CameraModule.Position\n"
    "  FireServer('Cam', string.format('cam:%.3f %.3f %.3f %.2f %.2f;', p.x, p.y, p.z, CameraModule.Yaw, CameraModule.Pitch))\n"
    "end)\n";

struct Sample {
    bool ok = false;
    double eye[3] = {0, 0, 0}, yaw = 0, pitch = 0;
    double pos[3] = {0, 0, 0};   // the character, from the last state message before the report
};

float f32_at(const std::string &s, size_t at)
{
    float v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The camera reports in order, each with the character's position sent just before it.
std::vector<Sample> samples(GamePeer *game)
{
    std::vector<Sample> out;
    Sample cur;
    bool have_pos = false;
    for (const GamePeerFrame &f : game_peer_frames(game)) {
        if (f.type == 0x81 && f.payload.size() >= 12) {
            for (int k = 0; k < 3; k++) cur.pos[k] = f32_at(f.payload, 4 * (size_t)k);
            have_pos = true;
        }
        size_t at = f.type == 0x82 ? f.payload.find("cam:") : std::string::npos;
        if (at == std::string::npos) continue;
        Sample s = cur;
        s.ok = have_pos && std::sscanf(f.payload.c_str() + at, "cam:%lf %lf %lf %lf %lf;", &s.eye[0], &s.eye[1], &s.eye[2],
                                       &s.yaw, &s.pitch) == 5;
        out.push_back(s);
    }
    return out;
}

double distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(SessionOverlaysBinary, WithTheCatalogOpenHeldKeysMoveNeitherTheCharacterNorTheCamera)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    // Report cycles: each a report the test asks for (the server reads the
    // client's state messages meanwhile); the character's rests take as many as
    // they need, and the rest (a run's first view, up to four holds without the
    // catalog, then one with it open and one after its hold) one each.
    const int kCycles = 400;
    const std::string report = peer_frame(0x82, peer_le32(0) + "\x06Report");
    std::vector<GamePeerStep> steps = join_steps(peer_frame(0x20, peer_le32(1) + kCameraReporter));
    for (int i = 0; i < kCycles; i++) steps.insert(steps.end(), {{PEER_GATE, 0, ""}, {PEER_SEND, 0, report}, {PEER_AWAIT, 0x82, "cam:"}});
    SignedInRun run;
    ASSERT_TRUE(run.start("overlays_keys", steps));
    ASSERT_TRUE(game_peer_wait(run.game, 7)) << run.why();
    size_t done = 7;
    int used = 0;
    auto sample = [&] {
        game_peer_open_gate(run.game);
        done += 3, used++;
        std::vector<Sample> all = game_peer_wait(run.game, done) ? samples(run.game) : std::vector<Sample>();
        return all.size() == (size_t)used ? all.back() : Sample();
    };
    // Reports until the character stands still (the state messages read with them say so).
    auto rest = [&] {
        Sample s = sample();
        while (s.ok && !test_client_rested(run.game) && used < kCycles) s = sample();
        EXPECT_TRUE(test_client_rested(run.game)) << "the character never came to rest";
        return s;
    };
    const Sample first = rest();   // down onto the floor
    ASSERT_TRUE(first.ok) << run.why();
    // Without the catalog, W walks and I zooms in. A loaded machine draws few
    // frames a second, so the keys are held until they have moved the
    // character, and the hold under the catalog is twice as long as that.
    Sample walked = first;
    int held_ms = 0;
    for (int hold = 1000, holds = 0; holds < 4 && distance(first.pos, walked.pos) <= 1.0; hold *= 2, holds++) {
        EXPECT_TRUE(test_client_hold_keys(run.child, {XK_w, XK_i}, hold));
        held_ms += hold;
        walked = rest();
        ASSERT_TRUE(walked.ok) << run.why();
    }
    EXPECT_GT(distance(first.pos, walked.pos), 1.0) << "without the catalog the held W walks";
    EXPECT_LT(distance(walked.eye, walked.pos), distance(first.eye, first.pos) - 1.0) << "and the held I zooms in";

    // Escape, then a click on the menu's Catalog row: the catalog asks the service for its list.
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(test_client_grab_window(run.child, &rgb, &w, &h));
    static GameSettings menu;
    settings_init(&menu, 1.0f);
    MenuRow rows[MENU_ROWS_MAX];
    int n = settings_menu_rows(&menu, w, h, rows, settings_menu_scale(&menu)), catalog_row = -1;
    for (int i = 0; i < n; i++)
        if (std::strcmp(rows[i].label, "Catalog") == 0) catalog_row = i;
    ASSERT_GE(catalog_row, 0);
    const MenuRow &row = rows[catalog_row];
    auto catalog_asked = [&] {
        for (const WebPeerRequest &r : web_peer_requests(run.web))
            if (r.path.find("catalog_client.php") != std::string::npos) return true;
        return false;
    };
    // The window's mean green: the open menu dims the world under it.
    auto lit = [&] {
        std::vector<unsigned char> shown;
        int sw = 0, sh = 0;
        if (!test_client_grab_window(run.child, &shown, &sw, &sh) || shown.empty()) return -1.0;
        double sum = 0;
        for (size_t i = 1; i < shown.size(); i += 3) sum += shown[i];
        return sum / (double)(shown.size() / 3);
    };
    for (int attempt = 0; attempt < 3 && !catalog_asked(); attempt++) {
        const double world = lit();
        test_client_hold_key(run.child, XK_Escape, 60);
        test_wait_for([&] { double now = lit(); return now >= 0 && now < 0.8 * world; }, 30);   // the menu is up
        test_client_click(run.child, (int)(row.x + row.w / 2), (int)(row.y + row.h / 2));
        test_wait_for(catalog_asked, 30);
    }
    ASSERT_TRUE(catalog_asked()) << run.why();
    const Sample before = rest();
    ASSERT_TRUE(before.ok) << run.why();
    EXPECT_TRUE(test_client_hold_keys(run.child, {XK_w, XK_o, XK_Left, XK_Up}, std::min(2 * held_ms, 10000)));
    const Sample after = rest();   // whatever the held keys did has ended
    ASSERT_TRUE(after.ok) << run.why();
    EXPECT_LT(distance(before.pos, after.pos), 0.3) << "the character stood while the catalog was open";
    EXPECT_LT(distance(before.eye, after.eye), 0.05) << "the camera neither zoomed nor turned";
    EXPECT_NEAR(after.yaw, before.yaw, 0.01);
    EXPECT_NEAR(after.pitch, before.pitch, 0.01);
}

TEST(SessionOverlaysBinary, AClickOnAnotherPlayersRowOpensTheirCardAndItsFriendButtonAsks)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    const std::string bob = peer_frame(0x10, peer_player_record(7, "Bob", 33));
    const std::string not_friends = peer_frame(0x40, std::string("\x0C", 1) + peer_le32(33) + std::string("\x00", 1));
    std::vector<GamePeerStep> steps = join_steps("");
    steps.insert(steps.end(), {
                                  {PEER_SEND, 0, bob},  {PEER_GATE, 0, ""},           // 9: Bob is in the list
                                  {PEER_AWAIT, 0x40, ""}, {PEER_SEND, 0, not_friends}, // 11: asked, answered
                                  {PEER_GATE, 0, ""},                                  // 12: the card is up
                                  {PEER_AWAIT, 0x40, ""}, {PEER_GATE, 0, ""},          // 14: the request
                              });
    SignedInRun run;
    ASSERT_TRUE(run.start("overlays_card", steps));
    ASSERT_TRUE(game_peer_wait(run.game, 8)) << run.why();
    std::vector<unsigned char> before, after;
    int w = 0, h = 0;
    // The list at the top right: the header, then the local player's row, then
    // Bob's. Past the gate the server reads the client's state messages: the
    // picture before the card is taken once they say the character stands on
    // the floor (the game view drawn for a while by then).
    game_peer_open_gate(run.game);
    ASSERT_TRUE(test_client_at_rest(run.game)) << "down onto the floor " << run.why();
    ASSERT_TRUE(test_client_grab_window(run.child, &before, &w, &h));
    ASSERT_GT(w, 600);
    auto friend_ops = [&] {
        std::vector<std::string> ops;
        for (const GamePeerFrame &f : game_peer_frames(run.game))
            if (f.type == 0x40) ops.push_back(f.payload);
        return ops;
    };
    const int row_x = w - 16, row_y = 10 + 8 + 17 + 15 + 7;
    for (int attempt = 0; attempt < 3 && friend_ops().empty(); attempt++) {
        test_client_click(run.child, row_x, row_y);
        test_wait_for([&] { return !friend_ops().empty(); }, 8);
    }
    std::vector<std::string> ops = friend_ops();
    if (ops.empty() && test_client_grab_window(run.child, &after, &w, &h)) run.save(after, w, h, "overlays_list_capture.png");
    ASSERT_FALSE(ops.empty()) << run.why();
    EXPECT_EQ(ops[0], std::string("\x04", 1) + peer_le32(33)) << "the status of Bob, user 33";
    ASSERT_TRUE(game_peer_wait(run.game, 11)) << run.why();
    // The card opens left of the list; its friend button lies below its picture and name.
    const float u = std::clamp(h / 1080.0f, 0.55f, 1.35f);
    const int card_y = 10 + 8 + 17 + 15, probe_y = card_y + (int)(60 * u);
    int card_x = -1;
    test_wait_for([&] {   // until the card shows (a run that failed: three minutes)
        if (!test_client_grab_window(run.child, &after, &w, &h)) return false;
        for (int x = w / 2 + 120; x < w - 8 && card_x < 0; x++) {
            const unsigned char *a = &after[((size_t)probe_y * w + x) * 3], *b = &before[((size_t)probe_y * w + x) * 3];
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 60) card_x = x;
        }
        return card_x >= 0;
    }, 180);
    if (card_x < 0) run.save(after, w, h, "overlays_card_capture.png");
    ASSERT_GE(card_x, 0) << "no card drawn";
    game_peer_open_gate(run.game);
    const int button_x = card_x + (int)(40 * u), button_y = card_y + (int)((74 + 38 + 15) * u);
    const std::string request = std::string("\x01", 1) + peer_le32(33);
    auto requested = [&] {
        std::vector<std::string> all = friend_ops();
        return std::find(all.begin(), all.end(), request) != all.end();
    };
    for (int attempt = 0; attempt < 3 && !requested(); attempt++) {
        test_client_click(run.child, button_x, button_y);
        test_wait_for(requested, 8);
    }
    if (!requested()) run.save(after, w, h, "overlays_card_capture.png");
    EXPECT_TRUE(requested()) << "the friend request to Bob, user 33: " << run.why();
    for (const std::string &op : friend_ops())
        EXPECT_TRUE(op == request || op == ops[0]) << "only the status query and the request";
}

} // namespace
