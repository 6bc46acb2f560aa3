// An offline place end to end under a real GL context: a place file of ours in
// the install's assets/places, chosen on the home screen and started through
// the offline Play path. The character stands at the respawn point and walks,
// the hinged flap swings, the welded cart moves as one body, and the frame
// shows the bricks' colours. The real binary given "--connect" alone reports
// the failed load and goes back to the menus.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "net/join.h"
#include "physics/physics.h"
#include "platform/input.h"
#include "tests/support/client_process.h"
#include "tests/support/game_fixture.h"
#include "tests/support/gl_context.h"
#include "tests/support/place_feed.h"
#include "tests/support/temp_files.h"
#include "world/place_file.h"
#include "world/shared_storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The home screen's Play on the offline card of a place; with wait, the frames
// that build the place are run too.
void play_offline_card(const char *title, const char *file, bool wait = true)
{
    MenuHandoff &h = *session_menu_handoff();
    h.join_game_id = -1;
    h.play_offline = 1;
    h.card_valid = 1;
    std::snprintf(h.card_title, sizeof h.card_title, "%s", title);
    std::snprintf(h.place_file, sizeof h.place_file, "%s", file);
    session_start_from_menu();
    if (wait) EXPECT_TRUE(place_load_wait([] { game_frame(1.0 / 60.0); }));   // the place builds over frames
}

class OfflinePlace : public GameRootTest {
protected:
    void prepare_root() override
    {
        EXPECT_TRUE(mkdir("assets/places", 0755) == 0 || errno == EEXIST);   // the shipped places may be there
        test_write_file("assets/places/test_yard.xml",
                        test_read_file(std::string(QG_SOURCE_DIR) + "/tests/fixtures/places/test_yard.xml"));
    }
    // The home screen's Play on the offline card of our place (or another).
    static void play_offline(const char *file = "assets/places/test_yard.xml", bool wait = true)
    {
        play_offline_card("Test Yard", file, wait);
    }
};

// Named entity of the place: the reader keeps no names, so by its position.
SceneEntity *entity_near(double x, double y, double z)
{
    for (int i = 0; i < ENTITY_MAX; i++) {
        SceneEntity *e = entity_get(&g_game.pool, i);
        if (e && std::fabs(e->position[0] - x) < 1e-6 && std::fabs(e->position[1] - y) < 1e-6 &&
            std::fabs(e->position[2] - z) < 1e-6)
            return e;
    }
    return nullptr;
}

double share(const std::vector<unsigned char> &px, bool (*ok)(int r, int g, int b))
{
    size_t hit = 0, n = px.size() / 4;
    for (size_t i = 0; i < n; i++) hit += ok(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
    return n ? (double)hit / (double)n : 0.0;
}

TEST_F(OfflinePlace, PlaysFromTheMenus)
{
    g_game.mode.in_menus = 1;
    ASSERT_TRUE(game_client_init());
    frames(3);
    play_offline();
    ASSERT_TRUE(world_is_loaded());
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_EQ(g_game.mode.in_menus, 0);
    EXPECT_EQ(g_game.session.online, 0);
    CharacterController *c = character_local();
    EXPECT_EQ(c->position[0], 0.0);
    EXPECT_EQ(c->position[1], 4.0);
    EXPECT_EQ(c->position[2], 10.0);

    // what the place holds besides its bricks
    ASSERT_EQ(shared_storage_model_count(), 1);
    EXPECT_STREQ(shared_storage_get_model(0)->name, "Crate");
    ASSERT_EQ(shared_storage_part_count(), 1);
    EXPECT_EQ(shared_storage_get_part(0)->parent, 0);
    const PlaceExtras *x = place_xml_extras();
    ASSERT_EQ(x->tool_count, 1);
    EXPECT_STREQ(x->tools[0].name, "Builder");
    EXPECT_EQ(x->tools[0].mesh_id, 502);
    EXPECT_EQ(x->joints_made, 5);

    SceneEntity *flap = entity_near(33, 8, 0), *base = entity_near(-30, 1.5, 0), *wheel = entity_near(-31.5, 0.6, -1);
    ASSERT_TRUE(flap && base && wheel);
    ASSERT_TRUE(flap->body && base->body && wheel->body);
    EXPECT_TRUE(physics_same_assembly(g_game.physics, base->body, wheel->body)) << "the cart is one body";

    frames(40);   // down onto the baseplate
    EXPECT_TRUE(c->grounded);
    EXPECT_NEAR(c->position[0], 0.0, 0.3);
    EXPECT_NEAR(c->position[2], 10.0, 0.3);
    EXPECT_NEAR(c->position[1] - CHARACTER_HALF_HEIGHT, 0.0, 0.15);

    // the flap hangs from its hinge: it turned, and its near end stayed at the post
    Vec3 turned;
    physics_get_rotation(g_game.physics, flap->body, &turned);
    EXPECT_GT(std::fabs(turned.z), 20.0);
    Vec3 fp = physics_get_position(g_game.physics, flap->body);
    double reach = std::hypot(fp.x - 30.5, fp.y - 8.0);
    EXPECT_NEAR(reach, 2.5, 0.3);

    // the cart, pushed, keeps its shape while it moves
    Vec3 b0 = physics_get_position(g_game.physics, base->body), w0 = physics_get_position(g_game.physics, wheel->body);
    physics_set_linear_velocity(g_game.physics, base->body, {16, 0, 0});
    physics_wake(g_game.physics, base->body);
    Vec3 fwd = camera_ground_forward(camera_main());
    double start[3] = {c->position[0], c->position[1], c->position[2]};
    input_key_press('W');
    frames(60);
    input_key_release('W');
    frames(10);
    double along = (c->position[0] - start[0]) * fwd.x + (c->position[2] - start[2]) * fwd.z;
    EXPECT_GT(along, 10.0) << "about one second at walking speed";
    Vec3 b1 = physics_get_position(g_game.physics, base->body), w1 = physics_get_position(g_game.physics, wheel->body);
    EXPECT_GT(b1.x - b0.x, 1.5) << "the whole cart slides on";
    EXPECT_NEAR((w1.x - b1.x) - (w0.x - b0.x), 0.0, 0.1);
    EXPECT_NEAR((w1.y - b1.y) - (w0.y - b0.y), 0.0, 0.1);
    EXPECT_NEAR((w1.z - b1.z) - (w0.z - b0.z), 0.0, 0.1);

    // the picture: the green baseplate, the red kerb ahead, the blue bricks behind it
    std::vector<unsigned char> px = test_read_scene(&g_game.renderer);
    EXPECT_GT(share(px, [](int r, int g, int b) { return g > r + 40 && g > b + 40; }), 0.05) << "baseplate";
    EXPECT_GT(share(px, [](int r, int g, int b) { return r > g + 60 && r > b + 60; }), 0.01) << "kerb";
    EXPECT_GT(share(px, [](int r, int g, int b) { return b > r + 60 && b > g + 40; }), 0.002) << "blue bricks";
}

// A place file of 200,000 bricks (21 MB, written here): the game's frames go on
// drawing the loading screen while the worker looks at it, and it is refused
// with a message saying why; the player is back in the menus.
TEST_F(OfflinePlace, AHugePlaceKeepsTheFramesComingAndIsRefusedClearly)
{
    std::string text = "<place>\n";
    text.reserve(22u << 20);
    char buf[256];
    for (int i = 0; i < 200000; i++) {
        std::snprintf(buf, sizeof buf,
                      "<object type=\"brick\"><position><x>%d</x><y>1</y><z>%d</z></position>"
                      "<size><w>4</w><h>1</h><l>2</l></size><anchored>true</anchored></object>\n",
                      i % 400 * 5, i / 400 * 3);
        text += buf;
    }
    text += "</place>\n";
    ASSERT_GT(text.size(), 20u << 20);
    test_write_file("assets/places/huge.xml", text);
    text.clear();
    text.shrink_to_fit();

    g_game.mode.in_menus = 1;
    ASSERT_TRUE(game_client_init());
    frames(3);
    testing::internal::CaptureStderr();
    play_offline("assets/places/huge.xml", false);
    int during = 0;
    EXPECT_TRUE(place_load_wait([] { game_frame(1.0 / 60.0); }, &during));
    frames(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(during, 1) << "frames were drawn while the place was looked at";
    EXPECT_NE(err.find("Place file has too many elements (more than 524288)\n"), std::string::npos) << err;
    EXPECT_FALSE(world_is_loaded());
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_EQ(g_game.mode.in_menus, 1);
    EXPECT_EQ(g_game.pool.count, 1) << "nothing of the place was built";
}

// The shipped Park: its tree crowns are green spheres high in the sun. Lit from
// above, their side toward the sun shows a clear green, and the side away from
// it (all that ambient light reaches) stays green, not near black.
class ParkPlace : public GameRootTest {
protected:
    void prepare_root() override
    {
        EXPECT_TRUE(mkdir("assets/places", 0755) == 0 || errno == EEXIST);
        test_write_file("assets/places/park_test.xml", test_read_file(std::string(QG_SOURCE_DIR) + "/assets/places/park.xml"));
    }
};

TEST_F(ParkPlace, TreeCrownsShowTheirGreenOnBothSides)
{
    g_game.mode.in_menus = 1;
    ASSERT_TRUE(game_client_init());
    frames(3);
    play_offline_card("Park", "assets/places/park_test.xml");
    ASSERT_TRUE(world_is_loaded());
    g_game.settings.gfx_quality = 3;   // sun shadows on
    ASSERT_NE(entity_near(-30, 10, -40), nullptr) << "the first crown";
    frames(2);
    const double *ld = g_game.renderer.light_dir;
    double sx = -ld[0], sz = -ld[2], sl = std::hypot(sx, sz);
    ASSERT_GT(sl, 0.1) << "the sun is not straight overhead";
    sx /= sl, sz /= sl;
    // The brightest pixel round the crown's centre, seen from 20 studs away on the
    // sun's side (side +1) or the other (side -1), the camera behind the character.
    auto crown_pixel = [&](double side, int out[3]) {
        CharacterController *c = character_local();
        const double at[3] = {-30 + side * 20 * sx, 3, -40 + side * 20 * sz};
        for (int k = 0; k < 3; k++) c->position[k] = at[k];
        physics_set_position(g_game.physics, c->body, {at[0], at[1], at[2]});
        frames(3);
        OrbitCamera *cam = camera_main();
        cam->yaw = (float)(std::atan2(side * sx, side * sz) * 180.0 / M_PI), cam->pitch = -5;
        cam->distance = cam->wanted_distance = 6;
        if (SceneEntity *ce = entity_get(&g_game.pool, c->entity)) ce->opacity = 0;
        frames(3);
        std::vector<unsigned char> px = test_read_scene(&g_game.renderer);
        const int w = g_game.renderer.scaled_width, hgt = g_game.renderer.scaled_height;
        const float *V = session_view()->view.m, *P = session_view()->projection.m;
        double p4[4] = {-30, 10, -40, 1}, e[4], q[4];
        for (int r = 0; r < 4; r++) e[r] = V[r] * p4[0] + V[4 + r] * p4[1] + V[8 + r] * p4[2] + V[12 + r] * p4[3];
        for (int r = 0; r < 4; r++) q[r] = P[r] * e[0] + P[4 + r] * e[1] + P[8 + r] * e[2] + P[12 + r] * e[3];
        ASSERT_GT(q[3], 0) << "the crown is in front of the camera";
        const int cx = (int)((q[0] / q[3] * 0.5 + 0.5) * w), cy = (int)((q[1] / q[3] * 0.5 + 0.5) * hgt);
        ASSERT_TRUE(cx >= 4 && cy >= 4 && cx < w - 4 && cy < hgt - 4) << cx << "," << cy;
        out[0] = out[1] = out[2] = 0;
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++) {
                const unsigned char *p = &px[((size_t)(cy + dy) * w + cx + dx) * 4];
                if (p[1] > out[1]) out[0] = p[0], out[1] = p[1], out[2] = p[2];
            }
    };
    int lit[3], shade[3];
    crown_pixel(1, lit);
    crown_pixel(-1, shade);
    EXPECT_GT(lit[1], 70) << "sunlit side " << lit[0] << "," << lit[1] << "," << lit[2];
    EXPECT_GT(lit[1], lit[0] + 25);
    EXPECT_GT(shade[1], 28) << "side away from the sun " << shade[0] << "," << shade[1] << "," << shade[2];
    EXPECT_GT(shade[1], shade[0] + 10);
}

TEST(OfflinePlaceBinary, ConnectAloneFailsTheLoadAndReturnsToTheMenus)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("connectalone", &dirs));
    pid_t pid = test_client_start({"--host", "http://127.0.0.1:9", "-v", "--connect"}, dirs.home, dirs.bin, dirs.out);
    ASSERT_GT(pid, 0);
    // The menus take the home screen's window size again.
    bool failed = false, menus = false;
    for (int i = 0; i < QG_CLIENT_POLLS && !menus; i++) {
        usleep(25000);
        failed = test_read_file(dirs.out + ".err").find("World load failed\n") != std::string::npos;
        std::vector<unsigned char> rgb;
        int w = 0, h = 0;
        menus = failed && test_client_grab_window(pid, &rgb, &w, &h) && w == 1091 && h == 711;
    }
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Game]");
    std::string err = test_read_file(dirs.out + ".err");
    EXPECT_TRUE(failed) << err;
    EXPECT_TRUE(menus) << err;
    EXPECT_EQ(rc, 0) << err;
    test_remove_tree(dirs.root);
}

}  // namespace
