// The real client at protocol level 2 against the test game server: bricks
// handed over are reported falling until they are taken back, the interest
// list names the nearby brick, a weld sent during the build keeps its brick
// with the anchored floor, a teleport moves the character, a death is told
// once, a LocalScript waits for its brick, and midnight darkens the sky.
#include "net/protocol/wire.h"
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

// Drives a client process through a fixed list of server steps and judges it by the frames it
// sends back and by grabs of its window. The step list sends each batch only after the client's
// answers to the one before, and it stops at gates so that the test can measure the picture or
// count reports while nothing new is sent. The small helpers build the bricks to send, read the
// reported records and average the sky. The checks on reports run after the client has exited,
// over everything the server received.
std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

RecordSpec brick(uint32_t id, bool anchored, float x, float y, float z, float sx = 2, float sy = 2, float sz = 2)
{
    RecordSpec r;
    r.id = id;
    r.anchored = anchored;
    r.pos[0] = x, r.pos[1] = y, r.pos[2] = z;
    r.size[0] = sx, r.size[1] = sy, r.size[2] = sz;
    return r;
}

// Mean brightness of the top fifth of a picture, and a level only a drawn sky
// passes (the loading screen's is about 54, the sky at noon's about 166).
const double kDrawnSky = 110;
// Averages all three colour bytes of each pixel with equal weight. A picture 711 high gives 142
// rows; one under 5 high gives no rows and returns 0.
double sky_brightness(const std::vector<unsigned char> &rgb, int w, int h)
{
    double sum = 0;
    int rows = h / 5;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < w * 3; x++) sum += rgb[(size_t)y * w * 3 + x];
    return rows > 0 ? sum / (rows * w * 3.0) : 0;
}

// The payload is a 16-bit count followed by 52-byte records that each begin with their id. The
// size test keeps a count larger than the data from reading past the end: the first record needs
// 54 bytes.
bool records_name(const GamePeerFrame &f, int32_t id)
{
    const uint8_t *p = (const uint8_t *)f.payload.data();
    if (f.payload.size() < 2) return false;
    for (int i = 0; i < net_get_u16(p) && 2 + 52u * (i + 1) <= f.payload.size(); i++)
        if (net_get_i32(p + 2 + 52 * i) == id) return true;
    return false;
}

// Does not check the payload's size, so call it only once records_name has found the same id in
// the frame. The height is the float 8 bytes into the record.
float record_height(const GamePeerFrame &f, int32_t id)
{
    const uint8_t *p = (const uint8_t *)f.payload.data();
    for (int i = 0; i < net_get_u16(p); i++)
        if (net_get_i32(p + 2 + 52 * i) == id) return net_get_f32(p + 2 + 52 * i + 8);
    return NAN;
}

TEST(OwnedWorldBinary, OwnedBricksWorldMessagesAndTheSkyAtLevelTwo)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    // The 9 is the id that the hand-over below names as the bricks' new owner.
    const std::string welcome = peer_frame(0x1B, peer_le16(2) + peer_le16(1) + peer_le32(9));
    // floor 1 anchored; 4 loose beside the spawn, first of the loose bricks; 2, 3 and 5 in the air
    std::vector<RecordSpec> world = {brick(1, true, 0, -0.5f, 0, 400, 1, 400), brick(4, false, 4, 1, 0),
                                     brick(2, false, 20, 30, 0), brick(3, false, 26, 40, 0), brick(5, false, 32, 30, 0)};
    std::string build = peer_frame(0x01, bytes(snapshot_chunk(5, world))) +
                        peer_frame(0x05, bytes(links_payload(1, {{5, 1}}))) + peer_frame(0x22, peer_f32s({0, 4, 0})) +
                        peer_frame(0x0E, peer_f32s({12}));
    // Pairs of brick and owner. Brick 5 is handed over too, so its absence from the reports can
    // only come from its weld to floor 1.
    std::string hand_over = peer_frame(0x1C, peer_le16(3) + peer_le32(2) + peer_le32(9) + peer_le32(3) + peer_le32(9) +
                                                 peer_le32(5) + peer_le32(9));
    // Takes back 2 and 3 but not 5. The script names brick 6, which does not exist until the next
    // batch brings it.
    std::string take_back = peer_frame(0x07, peer_le16(2) + peer_le32(2) + peer_f32s({0, 0, 0}) + peer_le32(3) +
                                                 peer_f32s({0, 0, 0})) +
                            peer_frame(0x0E, peer_f32s({0})) + peer_frame(0x0A, peer_f32s({40, 4, 40})) +
                            peer_frame(0x20, peer_le32(6) + "print('six')");
    std::vector<uint8_t> six;
    put_record(six, brick(6, true, -10, 1, -10));
    // Health falls to 10, then to 0 twice; the second 0 must not bring a second death message.
    std::string later = peer_frame(0x02, bytes(six)) + peer_frame(0x21, peer_le32(10)) + peer_frame(0x21, peer_le32(0)) +
                        peer_frame(0x21, peer_le32(0));
    // The numbers given to game_peer_wait are indexes into this list, with gates at 10, 16 and 21,
    // so adding or removing a step means renumbering them.
    std::vector<GamePeerStep> steps = {
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, build},      {PEER_AWAIT, 0x81, ""}, {PEER_SEND, 0, hand_over},
        {PEER_AWAIT, 0x86, ""},     {PEER_AWAIT, 0x86, ""}, {PEER_AWAIT, 0x87, ""},
        {PEER_GATE, 0, ""},                                                        // 10: the sky at noon
        {PEER_SEND, 0, take_back},  {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x87, ""}, {PEER_AWAIT, 0x87, ""},
        {PEER_AWAIT, 0x87, ""},     {PEER_GATE, 0, ""},                            // 16: midnight, reports counted
        {PEER_SEND, 0, later},      {PEER_AWAIT, 0x82, ""}, {PEER_AWAIT, 0x87, ""}, {PEER_AWAIT, 0x87, ""},
        {PEER_GATE, 0, ""},
    };
    GamePeer *game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("ownedworld", &dirs));
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    ASSERT_GT(pid, 0);

    bool noon = game_peer_wait(game, 10);
    EXPECT_TRUE(noon) << game_peer_error(game) << game_peer_frame_types(game) << test_read_file(dirs.out + ".err");
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    // The sky at noon once it is drawn (the join's screens before it are far
    // darker), then the sky polled until midnight has darkened it.
    double bright_noon = -1;
    EXPECT_TRUE(noon && test_wait_for([&] {
        bright_noon = test_client_grab_window(pid, &rgb, &w, &h) ? sky_brightness(rgb, w, h) : -1;
        return bright_noon > kDrawnSky;
    }, 180)) << "the sky at noon: " << bright_noon;
    // Opened only after the noon sky is measured, since the next batch sets the clock to midnight.
    game_peer_open_gate(game);
    bool midnight = noon && game_peer_wait(game, 16);
    EXPECT_TRUE(midnight) << game_peer_error(game);
    double bright_night = -1;
    test_wait_for([&] {
        bright_night = test_client_grab_window(pid, &rgb, &w, &h) ? sky_brightness(rgb, w, h) : -1;
        return bright_night >= 0 && bright_night < bright_noon * 0.8;
    }, 60);
    // A frame naming both bricks counts once.
    auto count_reports = [&]() {
        int n = 0;
        for (const GamePeerFrame &f : game_peer_frames(game))
            if (f.type == 0x86 && (records_name(f, 2) || records_name(f, 3))) n++;
        return n;
    };
    // Counted before the gate opens, as the baseline for the later count.
    int reports_after_release = count_reports();
    game_peer_open_gate(game);
    bool done = midnight && game_peer_wait(game, 21);
    EXPECT_TRUE(done) << game_peer_error(game);
    // By now the client has sent a death message and two more interest lists, time in which a
    // brick still owned would have been reported again.
    int reports_later = count_reports();
    game_peer_open_gate(game);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Net]");
    EXPECT_EQ(rc, 0) << test_read_file(dirs.out + ".err");

    std::vector<GamePeerFrame> frames = game_peer_frames(game);
    std::vector<float> heights;
    bool weld_reported = false, interest_near = false;
    int died = 0;
    float last_x = 0, last_z = 0;
    for (const GamePeerFrame &f : frames) {
        const uint8_t *p = (const uint8_t *)f.payload.data();
        // Kept in order of arrival, so front and back are the first and last heights reported.
        if (f.type == 0x86 && records_name(f, 2)) heights.push_back(record_height(f, 2));
        if (f.type == 0x86 && records_name(f, 5)) weld_reported = true;
        // Only the first id in the list is looked at, and one such frame is enough, because the
        // character is later moved away from brick 4.
        if (f.type == 0x87 && f.payload.size() >= 6 && net_get_i32(p + 2) == 4) interest_near = true;
        if (f.type == 0x82) {
            died++;
            // The leading byte is the name's length, 10, and no value follows the name.
            EXPECT_EQ(f.payload, std::string("\x0APlayerDied"));
        }
        // Each position overwrites the one before, leaving where the character ended up.
        if (f.type == 0x81 && f.payload.size() >= 12) last_x = net_get_f32(p), last_z = net_get_f32(p + 8);
    }
    // Stops here if there are too few heights, as front and back need a filled vector.
    ASSERT_GE(heights.size(), 2u);
    EXPECT_LT(heights.back(), heights.front()) << "the owned brick falls";
    EXPECT_EQ(reports_later, reports_after_release) << "the release ends the reports";
    EXPECT_FALSE(weld_reported) << "welded to the anchored floor during the build";
    EXPECT_TRUE(interest_near) << "the brick beside the character leads the interest list";
    EXPECT_EQ(died, 1);
    EXPECT_NEAR(last_x, 40.1, 1.0) << "the teleport moved the character";
    EXPECT_NEAR(last_z, 40.1, 1.0);
    std::string out = test_read_file(dirs.out);
    EXPECT_NE(out.find("[Net] LocalScript started"), std::string::npos) << out;
    EXPECT_GT(bright_noon, 0);
    EXPECT_LT(bright_night, bright_noon * 0.8) << "midnight darkens the sky";

    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

}  // namespace
