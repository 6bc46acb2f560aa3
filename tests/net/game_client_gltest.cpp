// Game start-up and the frame under a real GL context: the sign-in fields
// survive the clear, the default offline world comes up with its physics and
// the character, W walks the character forward; and the real binary started
// in the game view shows the baseplate, the cubes and the sky.
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/hud_frame.h"
#include "net/join.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/players.h"
#include "net/web/webapi.h"
#include "physics/physics.h"
#include "platform/input.h"
#include "screens/status.h"
#include "ui/overlay.h"
#include "ui/hud.h"
#include "script/engine.h"
#include "script/script.h"
#include "world/instance.h"
#include "tests/support/client_process.h"
#include "tests/support/game_fixture.h"
#include "tests/support/gl_context.h"
#include "tests/support/player_records.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class GameClient : public GameRootTest {
protected:
    void prepare_root() override
    {
        // The shipped body templates, as the install beside the binary has them.
        for (const char *obj : {"assets/avatar.obj", "assets/new.obj"})
            test_write_file(obj, test_read_file(std::string(QG_SOURCE_DIR) + "/" + obj));
    }
};

TEST_F(GameClient, KeepsTheSignInFieldsAndBuildsTheDefaultWorld)
{
    std::snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Alice");
    account_sign_in("Alice", 42, "tok-123");
    g_game.session.kicked = 1;          // not a sign-in field: cleared
    world_set_loaded(false);
    g_game.live_timer = 12.0f;
    ASSERT_TRUE(game_client_init());

    EXPECT_STREQ(g_game.session.player_name, "Alice");
    EXPECT_STREQ(account_token(), "tok-123");
    EXPECT_EQ(account_user_id(), 42);
    EXPECT_EQ(g_game.session.kicked, 0);
    EXPECT_EQ(g_game.live_timer, 0.0f);
    EXPECT_EQ(g_game.game_initialized, 1);
    EXPECT_EQ(g_game.session.allow_netown, 1);
    EXPECT_EQ(g_game.session.respawn_allowed, 1);
    EXPECT_EQ(g_game.session.last_ownership_flag, -1);
    AvatarDrawInfo drawn;
    avatar_local_draw_info(&drawn);
    EXPECT_NEAR(drawn.body_colour[0], 234 / 255.0, 1e-9);   // the guest's skin colour
    EXPECT_EQ(g_game.renderer.width, 1280);     // no window size known: the game view's default
    EXPECT_EQ(g_game.renderer.height, 720);
    ASSERT_NE(g_game.physics, nullptr);

    // Baseplate, four cubes, then the character.
    EXPECT_TRUE(world_is_loaded());
    const SceneEntity *plate = entity_get(&g_game.pool, 0);
    ASSERT_NE(plate, nullptr);
    EXPECT_DOUBLE_EQ(plate->position[1], -0.5);
    EXPECT_NE(plate->body, 0);
    EXPECT_FALSE(physics_is_dynamic(g_game.physics, plate->body));
    const double cubes[4][3] = {{3, 1.01, 2}, {-2, 1.01, -3}, {5, 1.01, -1}, {-4, 1.01, 4}};
    for (int i = 0; i < 4; i++) {
        const SceneEntity *e = entity_get(&g_game.pool, 1 + i);
        ASSERT_NE(e, nullptr);
        for (int a = 0; a < 3; a++) EXPECT_DOUBLE_EQ(e->position[a], cubes[i][a]);
        EXPECT_TRUE(physics_is_dynamic(g_game.physics, e->body));
        EXPECT_EQ(e->mesh, &g_game.cube_mesh);
    }
    EXPECT_EQ(character_local()->entity, 5);
    EXPECT_NE(character_local()->body, 0);
}

// The Disconnected and Kicked screens and the CPU-limit dialog have buttons:
// while one is up the gamepad drives the pointer, as over any dialog.
TEST_F(GameClient, TheStatusScreensTakeTheGamepadPointer)
{
    ASSERT_TRUE(game_client_init());
    g_game.settings.always_play_cpu_limit = 0;   // the test options' choice: the dialog may show here
    ASSERT_FALSE(ui_any_modal_open()) << "in play";
    struct Case { const char *what; void (*raise)(); } cases[] = {
        {"Disconnected", [] { g_game.session.disconnected = 1; }},
        {"Kicked", [] { g_game.session.kicked = 1; }},
        {"CPU limit", [] { cpu_limit_prompt_raise(); }},
    };
    for (const Case &c : cases) {
        c.raise();
        EXPECT_TRUE(ui_any_modal_open()) << c.what;
        g_game.session.disconnected = g_game.session.kicked = 0;
        cpu_limit_reset();
        EXPECT_FALSE(ui_any_modal_open()) << c.what;
    }
}

// A connected game's name tags show over the world, not over the graphics
// benchmark's scene, and none of the last frame's is left to be clicked.
TEST_F(GameClient, NoNameTagsOverTheGraphicsBenchmark)
{
    ASSERT_TRUE(game_client_init());
    frames(3);   // the view is published
    g_game.session.local_player_id = 1;
    std::string bob = peer_player_record(7, "Bob", 4007);
    ASSERT_TRUE(net_dispatch(game_net(), 0x10, (const uint8_t *)bob.data(), (uint32_t)bob.size()));
    const PlayerRecord *p = player_get(player_find(7));
    ASSERT_NE(p, nullptr);
    SceneEntity *e = entity_get(&g_game.pool, p->entity);
    ASSERT_NE(e, nullptr);
    const CharacterController *c = character_local();
    for (int k = 0; k < 3; k++) e->position[k] = c->position[k];
    int fd = open("/dev/null", O_WRONLY);   // a connection the tail only asks about
    ASSERT_GE(fd, 0);
    g_game.connection.socket = fd, g_game.connection.state = NET_STATE_CONNECTED;
    Hud *hud = hud_main();
    for (bool bench : {false, true, false}) {
        g_game.settings.bench_running = bench;
        game_hud_tail(&g_game);
        EXPECT_EQ(hud->tag_count, bench ? 0 : 1) << bench;
    }
    g_game.settings.bench_running = 0;
    g_game.connection.socket = -1, g_game.connection.state = 0;
    close(fd);
    players_reset();
}

TEST_F(GameClient, MenusAndJoinsStartWithoutTheDefaultWorld)
{
    struct Case {
        unsigned char in_menus, joining;
        int w, h;
    } cases[] = {{1, 0, 1091, 711}, {0, 1, 1280, 720}};
    for (const Case &c : cases) {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        g_game.mode.in_menus = c.in_menus;
        g_game.joining = c.joining;
        ASSERT_TRUE(game_client_init());
        EXPECT_EQ(g_game.mode.in_menus, c.in_menus);
        EXPECT_EQ(g_game.joining, c.joining);
        EXPECT_FALSE(world_is_loaded());
        EXPECT_EQ(g_game.cube_mesh.vao, 0u);
        EXPECT_EQ(g_game.renderer.width, c.w);
        EXPECT_EQ(g_game.renderer.height, c.h);
        EXPECT_EQ(character_local()->entity, 0);   // the character is the only entity
        frames(3);   // menu and loading frames run without a world
        on_shutdown();
    }
}

// A start at the home screen makes the physics world (and the character's body
// in it) only for the first world, before anything of that world runs: Play on
// the home screen, or a join handed over while the menus show.
TEST_F(GameClient, AHomeStartMakesItsPhysicsWorldOnlyForAWorld)
{
    for (bool from_play : {true, false}) {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        g_game.mode.in_menus = 1;
        ASSERT_TRUE(game_client_init());
        frames(5);
        EXPECT_EQ(g_game.physics, nullptr) << "the home screen steps no body";
        EXPECT_EQ(character_local()->body, 0);
        if (from_play) {
            // An offline card without a place: Play goes back to the menus at once.
            *session_menu_handoff() = MenuHandoff{};
            session_menu_handoff()->play_offline = 1;
            session_start_from_menu();
        } else {
            g_game.mode.in_menus = 0;
            g_game.joining = 1;
            frames(1);
        }
        EXPECT_NE(g_game.physics, nullptr) << (from_play ? "Play" : "a join");
        EXPECT_NE(character_local()->body, 0);
        EXPECT_EQ(g_game.late_init_pending, 0);
        frames(2);
        on_shutdown();
    }
}

TEST_F(GameClient, HoldingWForOneSecondWalksTheCharacterForward)
{
    ASSERT_TRUE(game_client_init());
    frames(30);   // settle on the baseplate
    CharacterController *c = character_local();
    EXPECT_TRUE(c->grounded);
    EXPECT_NEAR(c->position[1] - CHARACTER_HALF_HEIGHT, 0.0, 0.1);   // feet on the plate's top
    double start[3] = {c->position[0], c->position[1], c->position[2]};
    Vec3 fwd = camera_ground_forward(camera_main());
    input_key_press('W');
    frames(60);
    input_key_release('W');
    frames(10);
    double along = (c->position[0] - start[0]) * fwd.x + (c->position[2] - start[2]) * fwd.z;
    double across = (c->position[0] - start[0]) * fwd.z - (c->position[2] - start[2]) * fwd.x;
    EXPECT_GT(along, 10.0);               // about one second at walking speed
    EXPECT_LT(std::fabs(across), 0.5);
    EXPECT_NEAR(c->position[1], start[1], 0.1);
    // The cubes rest on the plate meanwhile.
    const SceneEntity *cube = entity_get(&g_game.pool, 1);
    ASSERT_NE(cube, nullptr);
    EXPECT_NEAR(cube->position[1], 0.5, 0.05);
}

// The wheel over the open chat window scrolls the chat; elsewhere it zooms.
TEST_F(GameClient, TheWheelScrollsTheChatUnderThePointerElseZooms)
{
    ASSERT_TRUE(game_client_init());
    Hud *hud = hud_main();
    for (int i = 0; i < 12; i++) chat_add(hud, "line", 0);
    hud->chat_open = 1;
    frames(2);
    float s = hud_ui_scale(hud);
    input_set_cursor(40 * s, 100 * s);   // inside the chat window
    float zoom = camera_main()->wanted_distance;
    input_add_scroll(-1);
    frames(1);
    EXPECT_GT(hud->scroll, 0);
    EXPECT_EQ(camera_main()->wanted_distance, zoom);
    EXPECT_EQ(input_get_state()->scroll, 0.0f);
    int scrolled = hud->scroll;
    input_set_cursor(600, 400);
    input_add_scroll(-1);
    frames(1);
    EXPECT_EQ(hud->scroll, scrolled);
    EXPECT_NE(camera_main()->wanted_distance, zoom);
}

// Pixels in a square around (cx, cy) whose colour differs between two frames.
static double changed_share(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int w, int h,
                            int cx, int cy, int half)
{
    long hit = 0, all = 0;
    for (int y = std::max(0, cy - half); y < std::min(h, cy + half); y++)
        for (int x = std::max(0, cx - half); x < std::min(w, cx + half); x++, all++) {
            size_t i = ((size_t)y * w + x) * 4;
            int d = std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
            if (d > 30) hit++;
        }
    return all ? (double)hit / (double)all : 0.0;
}

TEST_F(GameClient, TheLocalPlayerIsDrawnAsItsAvatarWhereTheCharacterStands)
{
    ASSERT_TRUE(game_client_init());
    // The offline world's shipped bodies are read on the worker; the main loop's
    // pump before each frame takes them in.
    EXPECT_FALSE(avatar_template_loaded(0) && avatar_template_loaded(1)) << "read beside the frame";
    EXPECT_TRUE(test_frames_until_bodies());
    for (int i = 0; i < AVATAR_PARTS; i++) EXPECT_TRUE(avatar_local_model()->parts[i].present) << i;
    frames(20);   // settle on the baseplate
    const Renderer *r = &g_game.renderer;
    int w = r->scaled_width, h = r->scaled_height;
    std::vector<unsigned char> dressed = test_read_scene(r);

    // The same view without the body: only the pixels where it stood change.
    AvatarModel keep = *avatar_local_model();
    avatar_model_clear(avatar_local_model());
    frames(1);
    std::vector<unsigned char> bare = test_read_scene(r);
    *avatar_local_model() = keep;

    const CharacterController *c = character_local();
    double feet = c->position[1] - CHARACTER_HALF_HEIGHT;
    Vec4d p = mat4_mul_vec4(mat4_multiply(session_view()->projection, session_view()->view), c->position[0], feet + 3.0, c->position[2], 1.0);
    ASSERT_GT(p.w, 0.0);
    int x = (int)((p.x / p.w * 0.5 + 0.5) * w), y = (int)((p.y / p.w * 0.5 + 0.5) * h);
    EXPECT_GT(changed_share(dressed, bare, w, h, x, y, h / 40), 0.5);     // the torso
    EXPECT_LT(changed_share(dressed, bare, w, h, w / 8, h / 8, h / 20), 0.02);   // far from it
}

// The steps are counted on a body falling high above the world: each 1/60 s
// step adds gravity's share to its speed.
TEST_F(GameClient, PhysicsRunsAtMostFourFixedStepsPerFrame)
{
    ASSERT_TRUE(game_client_init());
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_DYNAMIC;
    d.shape_kind = PHYS_BOX;
    d.position[1] = 400;
    d.half_extents[0] = d.half_extents[1] = d.half_extents[2] = 1;
    d.mass = 1;
    int body = physics_body_create(g_game.physics, &d);
    ASSERT_NE(body, 0);
    physics_set_drag_exempt(g_game.physics, body, 1);
    physics_keep_awake(g_game.physics, body);
    const double per_step = g_game.physics->gravity[1] / 60.0;
    ASSERT_LT(per_step, 0.0);
    auto steps_of = [&](double dt) {
        double before = physics_get_linear_velocity(g_game.physics, body).y;
        game_frame(dt);
        return (physics_get_linear_velocity(g_game.physics, body).y - before) / per_step;
    };
    g_game.physics_carry = 0.0f;
    EXPECT_NEAR(steps_of(0.1), 4.0, 0.05) << "six steps' worth: four run, the rest dropped";
    EXPECT_NEAR(g_game.physics_carry, 0.0f, 1e-5);
    EXPECT_NEAR(steps_of(0.01), 0.0, 0.05);
    EXPECT_NEAR(g_game.physics_carry, 0.01f, 1e-5);
    EXPECT_NEAR(steps_of(0.01), 1.0, 0.05) << "the carried time makes up a step";
    EXPECT_GE(game_frame_timings()->total, game_frame_timings()->render);
}

// Fraction of pixels in a region whose colour the test accepts.
template <typename F>
double share(const std::vector<unsigned char> &px, int w, int x0, int y0, int x1, int y1, F ok)
{
    long hit = 0, all = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, all++) {
            const unsigned char *p = &px[((size_t)y * w + x) * 3];
            if (ok(p[0], p[1], p[2])) hit++;
        }
    return all ? (double)hit / (double)all : 0.0;
}

TEST(GameView, BinaryStartedInTheGameViewShowsTheDefaultWorld)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("gameview", &dirs));
    const std::string &root = dirs.root, &home = dirs.home, &bin = dirs.bin, &out = dirs.out;
    // A service address on this machine without "--local": the client opens
    // straight into the offline world.
    pid_t pid = test_client_start({"--host", "http://127.0.0.1:9", "-v"}, home, bin, out);
    ASSERT_GT(pid, 0);
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    bool grabbed = false;
    auto green = [](int r, int g, int b) { return g > r + 20 && g > b + 20; };
    // Polled until the first frames have reached the window (three minutes: a run that failed).
    test_wait_for([&] {
        if (test_read_file(out).find("[Game] initialised in the default world") == std::string::npos) return false;
        return grabbed = test_client_grab_window(pid, &px, &w, &h) && w > 100 && h > 100 &&
                         share(px, w, 0, h / 2, w, h, green) > 0.5;
    }, 180);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, out, "[Game]");
    EXPECT_EQ(rc, 0) << test_read_file(out + ".err");
    ASSERT_TRUE(grabbed) << test_read_file(out) << test_read_file(out + ".err");
    if (const char *dump = std::getenv("QG_TEST_DUMP")) {
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        ppm.append((const char *)px.data(), px.size());
        test_write_file(dump, ppm);
    }
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);

    // Sky above the far edge of the plate: blue dominant.
    EXPECT_GT(share(px, w, 0, 0, w, h / 30, [](int r, int g, int b) { return b > 90 && b > g + 20 && b > r + 20; }), 0.8);
    // Baseplate in the lower middle: green dominant.
    EXPECT_GT(share(px, w, w / 4, h * 3 / 4, w * 3 / 4, h, green), 0.5);
    // The four cubes: each colour shows somewhere in the picture.
    auto anywhere = [&](auto ok) { return share(px, w, 0, 0, w, h, ok); };
    EXPECT_GT(anywhere([](int r, int g, int b) { return r > 90 && r > 2 * g && r > 2 * b; }), 0.0005);      // red
    EXPECT_GT(anywhere([](int r, int g, int b) { return b > 90 && b > 1.5 * r && b > 1.3 * g && g < 150; }), 0.0005); // blue
    EXPECT_GT(anywhere([](int r, int g, int b) { return r > 90 && g > 70 && b < 0.5 * g && r > 1.5 * b; }), 0.0005); // yellow
    EXPECT_GT(anywhere([](int r, int g, int b) { return r > 70 && b > 70 && g < 0.7 * r && g < 0.7 * b; }), 0.0005); // purple
    test_remove_tree(root);
}

} // namespace

namespace {

TEST_F(GameClient, QualityTiersSetTheRendererEveryFrame)
{
    ASSERT_TRUE(game_client_init());
    Renderer *r = &g_game.renderer;
    struct Case {
        int q, lighting, manual_fog;
        float manual_scale;
        int sun, fog, fast_lit, ssao, ssao_full, lod, lamps, shadow_mode;
        float shadow_range, scale;
        int budget;
    } cases[] = {
        {0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 40, 0.38f, 1500},
        {1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 40, 0.55f, 3000},
        {2, 0, 1, 1, 0, 1, 0, 1, 0, 2, 8, 0, 50, 1.0f, 6000},
        {3, 0, 1, 1, 1, 1, 0, 1, 0, 3, 12, 1, 64, 1.0f, 12000},
        {5, 0, 1, 1, 1, 1, 0, 1, 0, 4, 32, 2, 160, 1.0f, 0},
        {5, 1, 1, 1, 0, 1, 0, 1, 0, 4, 32, 2, 160, 1.0f, 0},       // voxel lighting: no sun shadows
        {7, 0, 0, 0.1f, 1, 0, 0, 1, 1, 4, 32, 1, 50, 0.28f, 0},    // manual tier
        {0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 40, 0.38f, 1500},     // back down
    };
    for (const Case &c : cases) {
        g_game.settings.lighting_tech = c.lighting;
        g_game.settings.manual_fog = (uint8_t)c.manual_fog;
        g_game.settings.manual_render_scale = c.manual_scale;
        game_apply_quality(&g_game, c.q);
        SCOPED_TRACE(c.q);
        EXPECT_EQ(r->sun_shadows_enabled != 0, c.sun != 0 && r->shadow_main.fbo != 0);
        EXPECT_EQ(r->voxel_enabled, c.lighting);
        EXPECT_EQ(r->fog_on, c.fog);
        EXPECT_EQ(r->fast_lit, c.fast_lit);
        EXPECT_EQ(r->ssao_enabled, c.ssao);
        EXPECT_EQ(r->ssao_full_res, c.ssao_full);
        EXPECT_EQ(r->ssao_samples, 12);
        EXPECT_EQ(r->shape_lod_quality, c.lod);
        EXPECT_EQ(r->max_glow_lamps, c.lamps);
        EXPECT_EQ(r->shadow_mode, c.shadow_mode);
        EXPECT_FLOAT_EQ(r->shadow_range, c.shadow_range);
        EXPECT_FLOAT_EQ(r->render_scale, c.scale);
        EXPECT_EQ(render_mesh_budget(), c.budget);
    }
}

// A play-test run stays one through game initialisation, which resets and
// reloads the options: the world's script engine is told so too.
TEST_F(GameClient, PlaytestFlagSurvivesInitialisationAndReachesTheScripts)
{
    test_write_file("options.cfg", "ui_scale=1.5\n");
    g_game.settings.playtest = 1;
    ASSERT_TRUE(game_client_init());
    EXPECT_EQ(g_game.settings.playtest, 1);
    EXPECT_FLOAT_EQ(g_game.settings.ui_scale, 1.5f);   // the saved options were loaded over it
    ASSERT_NE(world_ctx()->scripts, nullptr);
    EXPECT_EQ(world_ctx()->scripts->is_playtest, 1);
}

TEST_F(GameClient, OrbitEyeStopsInFrontOfAWallBehindTheCharacter)
{
    ASSERT_TRUE(game_client_init());
    frames(20);
    CharacterController *c = character_local();
    OrbitCamera *cam = camera_main();
    cam->pitch = 0.0f;
    cam->yaw = 0.0f;
    cam->distance = cam->wanted_distance = 10.0f;
    // A wall across the orbit direction, its near face 3 studs behind the camera target.
    double tz = c->position[2];
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_BOX;
    d.position[0] = c->position[0], d.position[1] = c->position[1] + 2.0, d.position[2] = tz + 3.5;
    d.half_extents[0] = 10, d.half_extents[1] = 10, d.half_extents[2] = 0.5;
    ASSERT_NE(physics_body_create(g_game.physics, &d), 0);
    game_frame(1.0 / 60.0);
    double target_z = c->position[2];
    EXPECT_NEAR(session_view()->eye[2] - target_z, 3.0 - 0.55, 0.05);
    EXPECT_EQ(g_game.first_person, 0);
}

} // namespace

namespace {

TEST_F(GameClient, FlyingModesMoveAlongTheViewWithoutGravity)
{
    ASSERT_TRUE(game_client_init());
    frames(20);
    CharacterController *c = character_local();
    OrbitCamera *cam = camera_main();
    cam->yaw = 90.0f;    // looking along -x
    cam->pitch = 0.0f;
    double x0 = c->position[0], y0 = c->position[1];
    g_game.session.freecam_mode = 2;   // flying character
    input_key_press('W');
    frames(30);
    input_key_release('W');
    EXPECT_NEAR(c->position[0] - x0, -15.0, 0.6);   // 30 studs per second for half a second
    EXPECT_NEAR(c->position[1], y0, 0.01);          // no gravity
    EXPECT_NEAR(c->facing_yaw, 0.0f, 0.01);         // camera yaw + 270, wrapped

    // The free camera flies on its own and leaves the character standing.
    camera_freecam_start();
    g_game.session.freecam_mode = 1;
    FreeCamera *fc = &session_view()->freecam;
    fc->yaw = 0.0f, fc->pitch = 0.0f;
    double fz = fc->position[2], cx = c->position[0];
    input_key_press('W');
    frames(30);
    input_key_release('W');
    EXPECT_NEAR(fc->position[2] - fz, -15.0, 0.6);
    EXPECT_NEAR(c->position[0], cx, 0.01);
    EXPECT_NEAR(session_view()->eye[2], fc->position[2], 1e-6);
}

// The free camera of mode 1: C hands the controls to the player and back, G keeps
// the camera's offset to the character, F turns it to look at the character, and
// a script's camera does not take the view from it.
TEST_F(GameClient, FreeCameraPlayerControlsFollowAndLookAtTheCharacter)
{
    ASSERT_TRUE(game_client_init());
    frames(20);
    CharacterController *c = character_local();
    camera_freecam_start();
    g_game.session.freecam_mode = 1;
    FreeCamera *fc = &session_view()->freecam;
    auto tap = [](int key) {
        input_key_press(key);
        game_frame(1.0 / 60.0);
        input_key_release(key);
        game_frame(1.0 / 60.0);
    };
    tap('F');
    EXPECT_EQ(fc->look_at, 0) << "F acts only with player controls";
    tap('C');
    ASSERT_EQ(fc->player_controls, 1);
    tap('G');
    ASSERT_EQ(fc->follow, 1);
    frames(2);
    auto target = [&] { return Vec3{c->position[0], c->position[1] + 2.0 + c->step_offset, c->position[2]}; };
    Vec3 t0 = target();
    double off[3] = {fc->position[0] - t0.x, fc->position[1] - t0.y, fc->position[2] - t0.z};
    // The character walks; the camera keeps its offset.
    input_key_press('W');
    frames(30);
    input_key_release('W');
    frames(2);
    Vec3 t1 = target();
    EXPECT_GT(std::hypot(t1.x - t0.x, t1.z - t0.z), 3.0) << "the player controls the character";
    EXPECT_NEAR(fc->position[0] - t1.x, off[0], 1e-6);
    EXPECT_NEAR(fc->position[1] - t1.y, off[1], 1e-6);
    EXPECT_NEAR(fc->position[2] - t1.z, off[2], 1e-6);
    // Look-at: the view runs from the free camera to the character.
    tap('F');
    ASSERT_EQ(fc->look_at, 1);
    frames(1);
    Vec3 t2 = target();
    double v[3] = {t2.x - fc->position[0], t2.y - fc->position[1], t2.z - fc->position[2]};
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float *V = session_view()->view.m;   // the view's forward is minus its third row
    EXPECT_NEAR(-V[2], v[0] / len, 1e-3);
    EXPECT_NEAR(-V[6], v[1] / len, 1e-3);
    EXPECT_NEAR(-V[10], v[2] / len, 1e-3);
    EXPECT_NEAR(session_view()->eye[0], fc->position[0], 1e-6);
    // A script's camera does not take the view while the free camera is on.
    ASSERT_NE(script_engine_start_local_script(world_ctx()->scripts, -1, -1,
                                               "CameraModule.Override = true CameraModule.Position = Vector3.new(0, 50, 0)"),
              0);
    frames(3);
    EXPECT_NEAR(session_view()->eye[0], fc->position[0], 1e-6);
    EXPECT_NEAR(session_view()->eye[1], fc->position[1], 1e-6);
    // Back to the flying camera: look-at and follow go off.
    tap('C');
    EXPECT_EQ(fc->player_controls + fc->look_at + fc->follow, 0);
    // The scripts are told the free camera's angles, not the orbit camera's.
    fc->yaw = camera_main()->yaw + 40, fc->pitch = camera_main()->pitch - 12;
    frames(1);
    const ScriptEngine *se = world_ctx()->scripts;
    ASSERT_NE(se, nullptr);
    EXPECT_NEAR(se->camera_yaw, fc->yaw, 1e-4);
    EXPECT_NEAR(se->camera_pitch, fc->pitch, 1e-4);
    g_game.session.freecam_mode = 0;
    frames(2);
    EXPECT_NEAR(session_view()->eye[1], 50, 1e-3) << "without the free camera the script's camera holds";
}

// Shift+Z starts the first dance and ends it again; Z alone does nothing.
TEST_F(GameClient, ShiftZTogglesTheDance)
{
    ASSERT_TRUE(game_client_init());
    frames(30);   // standing on the baseplate
    auto press = [](bool shift) {
        if (shift) input_key_press(16);
        input_key_press('Z');
        game_frame(1.0 / 60.0);
        input_key_release('Z');
        if (shift) input_key_release(16);
        game_frame(1.0 / 60.0);
    };
    press(false);
    EXPECT_EQ(avatar_local_model()->state, AVATAR_IDLE);
    press(true);
    EXPECT_EQ(avatar_local_model()->state, AVATAR_DANCE1);
    frames(5);
    EXPECT_EQ(avatar_local_model()->state, AVATAR_DANCE1) << "the dance goes on";
    press(true);
    EXPECT_EQ(avatar_local_model()->state, AVATAR_IDLE);
}

// The orbit eye passes a wall nothing collides with (see-through) and stops at a solid one.
TEST_F(GameClient, OrbitEyePassesASeeThroughWall)
{
    ASSERT_TRUE(game_client_init());
    frames(20);
    CharacterController *c = character_local();
    OrbitCamera *cam = camera_main();
    cam->pitch = 0.0f, cam->yaw = 0.0f;
    cam->distance = cam->wanted_distance = 10.0f;
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_BOX;
    d.position[0] = c->position[0], d.position[1] = c->position[1] + 2.0, d.position[2] = c->position[2] + 3.5;
    d.half_extents[0] = 10, d.half_extents[1] = 10, d.half_extents[2] = 0.5;
    int body = physics_body_create(g_game.physics, &d);
    ASSERT_NE(body, 0);
    int32_t id = entity_alloc(&g_game.pool);
    SceneEntity *glass = entity_get(&g_game.pool, id);
    ASSERT_NE(glass, nullptr);
    glass->body = body;
    glass->opacity = 0.5f;
    for (int a = 0; a < 3; a++) glass->position[a] = d.position[a];
    game_frame(1.0 / 60.0);
    EXPECT_NEAR(session_view()->eye[2] - c->position[2], 10.0, 0.05) << "see-through: the eye stays out";
    glass->opacity = 1.0f;
    game_frame(1.0 / 60.0);
    EXPECT_NEAR(session_view()->eye[2] - c->position[2], 3.0 - 0.55, 0.05) << "solid: the eye comes in front of it";
}

// The free camera's hide amount: at 1 the local avatar is not drawn; at 0 it is again.
TEST_F(GameClient, HideAmountTakesTheLocalAvatarOutOfThePicture)
{
    ASSERT_TRUE(game_client_init());
    ASSERT_TRUE(test_frames_until_bodies());
    frames(30);
    ASSERT_NE(avatar_local_model()->parts[0].present, 0) << "the body templates are installed";
    CharacterController *c = character_local();
    OrbitCamera *cam = camera_main();
    cam->pitch = 10.0f, cam->yaw = 0.0f;
    cam->distance = cam->wanted_distance = 8.0f;
    FreeCamera *fc = &session_view()->freecam;
    // The pixel where the avatar's chest is drawn.
    auto chest = [&] {
        frames(2);
        std::vector<unsigned char> px = test_read_scene(&g_game.renderer);
        const int w = g_game.renderer.scaled_width, h = g_game.renderer.scaled_height;
        const float *V = session_view()->view.m, *P = session_view()->projection.m;
        double p4[4] = {c->position[0], c->position[1] + 0.5, c->position[2], 1}, e[4], q[4];
        for (int r = 0; r < 4; r++) e[r] = V[r] * p4[0] + V[4 + r] * p4[1] + V[8 + r] * p4[2] + V[12 + r] * p4[3];
        for (int r = 0; r < 4; r++) q[r] = P[r] * e[0] + P[4 + r] * e[1] + P[8 + r] * e[2] + P[12 + r] * e[3];
        int x = (int)((q[0] / q[3] * 0.5 + 0.5) * w), y = (int)((q[1] / q[3] * 0.5 + 0.5) * h);
        const unsigned char *p = &px[((size_t)std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    fc->hide = 0.0f;
    std::vector<int> shown = chest();
    fc->hide = 1.0f;
    std::vector<int> hidden = chest();
    int diff = std::abs(shown[0] - hidden[0]) + std::abs(shown[1] - hidden[1]) + std::abs(shown[2] - hidden[2]);
    EXPECT_GT(diff, 30) << "shown " << shown[0] << "," << shown[1] << "," << shown[2] << " hidden " << hidden[0] << ","
                        << hidden[1] << "," << hidden[2];
    fc->hide = 0.0f;
    EXPECT_EQ(chest(), shown);
}

} // namespace
