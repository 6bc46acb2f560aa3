// Brick meshes and decals end to end: the real frame function joins the test
// game server, which sends the bricks and the decal messages; appearances are
// given the way the server's messages give them, some before their brick arrives; the
// test web API serves an OBJ, a decal image, an HTML error page and the
// placeholders. The scene is read back where each brick is drawn.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/input.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/saved_env.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "world/brick_mesh.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::string solid_png(unsigned char r, unsigned char g, unsigned char b)
{
    const int n = 16;
    std::string px;
    for (int i = 0; i < n * n; i++) px += {(char)r, (char)g, (char)b, (char)255};
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((const char *)data, size); },
                           &out, n, n, 4, px.data(), n * 4);
    return out;
}

// A square pyramid standing on its base, apex up.
const char kPyramid[] = "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nv 0 2 0\n"
                        "f 1 2 3\nf 1 3 4\nf 1 5 2\nf 2 5 3\nf 3 5 4\nf 4 5 1\n";
const char kHtml[] = "\xEF\xBB\xBF\n\n<!DOCTYPE html><html><body>Not found</body></html>";

enum : int32_t { PLATE = 1, BOX = 2, PYRAMID = 3, DECAL_RIGHT = 4, DECAL_LEFT = 5, HTML = 6 };
enum : int32_t { PYRAMID_MESH = 11, HTML_MESH = 13, GREEN_DECAL = 21 };

// The lit red of the bricks and the decal's green; the sky is neither.
bool red(const unsigned char *p) { return p[0] > 40 && p[0] > 2 * p[1] + 20 && p[0] > 2 * p[2] + 20; }
bool green(const unsigned char *p) { return p[1] > 40 && p[1] > 2 * p[0] + 20 && p[1] > 2 * p[2] + 20; }

class BrickAppearance : public ::testing::Test {
protected:
    SavedEnv sites[2] = {SavedEnv("QG_PRODUCTION_SITE"), SavedEnv("QG_LOCAL_SITE")};   // as the test found them
    std::string old_cwd;
    GamePeer *peer = nullptr;
    WebPeer *web = nullptr;
    std::vector<unsigned char> screen;
    int width = 0, height = 0;

    void SetUp() override
    {
        if (!test_gl_context_open(256, 256)) GTEST_SKIP() << "no display";
        old_cwd = test_enter_game_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(old_cwd.empty());
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        http_init();
    }
    void TearDown() override
    {
        if (g_game.game_initialized) on_shutdown();
        if (peer) {
            game_peer_open_gate(peer);
            game_peer_stop(peer);
        }
        if (web) web_peer_stop(web);
        api_set_base_url(nullptr);
        unsetenv("QG_LOCAL_SITE");
        input_reset_keys();
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    void frame()
    {
        http_pump_completions();
        game_frame(1.0 / 60.0);
        usleep(1000);
    }
    // Frames until done holds (two minutes: only a run that already failed gets there).
    template <class F> bool frames_until(F done)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done() && std::chrono::steady_clock::now() < give_up) frame();
        return done();
    }
    SceneEntity *brick_entity(int32_t id) { return entity_get(&g_game.pool, instance_entity_of_object(id)); }
    void read_screen()
    {
        const Renderer *r = &g_game.renderer;
        width = r->scaled_width, height = r->scaled_height;
        screen.assign((size_t)width * height * 4, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    // The pixel where a world point is drawn (null off screen).
    const unsigned char *at(double x, double y, double z)
    {
        const SessionView *v = session_view();
        const float *V = v->view.m, *P = v->projection.m;
        double p[4] = {x, y, z, 1}, e[4], c[4];
        for (int r = 0; r < 4; r++) e[r] = V[r] * p[0] + V[4 + r] * p[1] + V[8 + r] * p[2] + V[12 + r] * p[3];
        for (int r = 0; r < 4; r++) c[r] = P[r] * e[0] + P[4 + r] * e[1] + P[8 + r] * e[2] + P[12 + r] * e[3];
        if (c[3] <= 0) return nullptr;
        int px = (int)((c[0] / c[3] * 0.5 + 0.5) * width), py = (int)((c[1] / c[3] * 0.5 + 0.5) * height);
        if (px < 0 || py < 0 || px >= width || py >= height) return nullptr;
        return &screen[((size_t)py * width + px) * 4];
    }
};

TEST_F(BrickAppearance, MeshesDecalsAndPlaceholdersShowOnTheirBricks)
{
    web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string base = web_peer_base_url(web);
    setenv("QG_PRODUCTION_SITE", base.c_str(), 1);   // uploads from this web API
    setenv("QG_LOCAL_SITE", base.c_str(), 1);        // the local site is the same one: skipped
    api_set_base_url(base.c_str());
    web_peer_set_file(web, "/uploads/meshes/11.obj", kPyramid);
    web_peer_set_file(web, "/uploads/meshes/13.obj", kHtml);
    web_peer_set_file(web, "/uploads/accessories/13.obj", kHtml);
    web_peer_set_file(web, "/uploads/decals/21.png", solid_png(0, 230, 0));
    web_peer_set_file(web, "/assets/deleted.obj", test_read_file(std::string(QG_SOURCE_DIR) + "/assets/deleted.obj"));
    web_peer_set_file(web, "/assets/images/deleted.png", solid_png(200, 30, 40));

    std::vector<RecordSpec> records;
    RecordSpec plate;
    plate.id = PLATE, plate.pos[1] = -0.5f, plate.size[0] = plate.size[2] = 60, plate.size[1] = 1;
    records.push_back(plate);
    for (int32_t id : {BOX, PYRAMID, DECAL_RIGHT, DECAL_LEFT, HTML}) {
        RecordSpec r;
        r.id = (uint32_t)id, r.pos[0] = -20, r.pos[1] = 30, r.pos[2] = (float)(id * 6);   // moved into view below
        r.size[0] = r.size[1] = r.size[2] = 4;
        r.colour[0] = 1, r.colour[1] = 0, r.colour[2] = 0;
        records.push_back(r);
    }
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    // The plate comes first, the other bricks in a second chunk of the same snapshot.
    const int32_t total = (int32_t)records.size();
    const std::string first = peer_frame(0x01, bytes(snapshot_chunk(total, {records[0]})));
    const std::string rest = peer_frame(0x01, bytes(snapshot_chunk(total, {records.begin() + 1, records.end()})));
    const std::string spawn = peer_frame(0x22, peer_f32s({0, 3, 0}));
    // Decal records as the server sends them: mode at byte 8, face at byte 9 (mode 1
    // on face 4, so a swapped reading would put the decal on face 1).
    auto decal = [](int32_t brick, int32_t id, char mode, char face) {
        return peer_frame(0x26, peer_le32(1) + peer_le32((uint32_t)brick) + peer_le32((uint32_t)id) +
                                    std::string{mode, face} + peer_f32s({1, 1}) + peer_le32(0) + peer_le32(0));
    };
    const std::string early_decal = decal(DECAL_RIGHT, GREEN_DECAL, 1, 4);
    const std::string late_decal = decal(DECAL_LEFT, GREEN_DECAL, 0, 5);
    peer = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome + first + early_decal},
                            {PEER_GATE, 0, ""}, {PEER_SEND, 0, rest + spawn}, {PEER_GATE, 0, ""},
                            {PEER_SEND, 0, late_decal}, {PEER_GATE, 0, ""}});
    ASSERT_NE(peer, nullptr);
    g_game.joining = 1;
    ASSERT_TRUE(game_client_init());
    ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer)));
    g_game.session.online = 1;
    // Before their bricks: the pyramid's mesh and the right-hand decal (held until its brick comes).
    ASSERT_TRUE(frames_until([] { return instance_entity_of_object(PLATE) >= 0 && pending_decal_count() == 1; }))
        << game_peer_error(peer);
    appearance_assign(PYRAMID, PYRAMID_MESH, 0, 1, 0, 0, 0);
    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([] { return world_is_loaded(); })) << game_peer_error(peer);
    // After them: the HTML mesh and a decal on the far face.
    appearance_assign(HTML, HTML_MESH, 0, 0, 0, 0, 0);
    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([] { return decal_placement_find(DECAL_LEFT, 5) != nullptr; })) << game_peer_error(peer);
    ASSERT_TRUE(frames_until([] {
        const BrickMeshCacheEntry *p = brick_mesh_entry(PYRAMID_MESH), *h = brick_mesh_entry(HTML_MESH);
        const DecalCacheEntry *d = decal_entry(GREEN_DECAL);
        return p && p->loaded && h && (h->loaded || h->failed) && d && d->loaded;
    }));
    EXPECT_FALSE(brick_mesh_entry(HTML_MESH)->failed);   // the served placeholder
    EXPECT_EQ(brick_entity(PYRAMID)->mesh, &brick_mesh_entry(PYRAMID_MESH)->render);
    EXPECT_EQ(brick_entity(HTML)->mesh, &brick_mesh_entry(HTML_MESH)->render);
    EXPECT_EQ(brick_entity(DECAL_RIGHT)->decal_faces, 1 << 5);   // face 4 is slot 5
    EXPECT_EQ(brick_entity(DECAL_RIGHT)->decal_mode[5], 1);
    EXPECT_EQ(brick_entity(DECAL_LEFT)->decal_faces, 1 << 4);
    EXPECT_EQ(brick_entity(DECAL_LEFT)->decal_mode[4], 0);
    bool html_asked = false;
    for (const WebPeerRequest &r : web_peer_requests(web)) html_asked = html_asked || r.path == "/assets/deleted.obj";
    EXPECT_TRUE(html_asked);

    // Look along -x from above the plate, the local character out of the picture.
    OrbitCamera *cam = camera_main();
    float yaw = 0;
    double f[3] = {0, 0, 0};
    for (float y : {0.0f, 90.0f, 180.0f, 270.0f}) {
        cam->yaw = y, cam->pitch = 5;
        frame();
        const float *V = session_view()->view.m;
        if (-V[2] < -0.9f) { yaw = y; f[0] = -V[2], f[1] = -V[6], f[2] = -V[10]; break; }
    }
    ASSERT_LT(f[0], -0.9) << "no yaw looks along -x";
    const double *t = cam->target;
    // Bricks 10 units beyond the target, side by side across the view.
    const double cx = t[0] - 10, cy = 8;   // above the character's head
    const int32_t order[] = {BOX, PYRAMID, DECAL_RIGHT, DECAL_LEFT, HTML};
    double zs[5];
    for (int i = 0; i < 5; i++) {
        zs[i] = t[2] + (i - 2) * 5.0;
        SceneEntity *e = brick_entity(order[i]);
        ASSERT_NE(e, nullptr);
        e->position[0] = cx, e->position[1] = cy, e->position[2] = zs[i];
        entity_clear_batch_flags(e);
    }
    g_game.effects.forcefield_time_local = 0;   // the spawn's force field would cover the view
    for (int i = 0; i < 3; i++) {
        if (SceneEntity *c = entity_get(&g_game.pool, character_local()->entity)) c->opacity = 0;
        cam->yaw = yaw, cam->pitch = 5;
        frame();
    }
    read_screen();
    auto sample = [&](int i, double dy, double dz) { return at(cx + 2, cy + dy, zs[i] + dz); };
    // The box fills its corners; the pyramid and the placeholder leave them to the sky.
    for (int i : {0, 1, 4}) {
        const unsigned char *low = sample(i, -0.5, 0), *corner_a = sample(i, 1.6, 1.6), *corner_b = sample(i, 1.6, -1.6);
        ASSERT_TRUE(low && corner_a && corner_b) << i;
        EXPECT_TRUE(red(low)) << i << " " << (int)low[0] << "," << (int)low[1] << "," << (int)low[2];
        bool box = i == 0;
        EXPECT_EQ(red(corner_a), box) << i << " " << (int)corner_a[0] << "," << (int)corner_a[1] << "," << (int)corner_a[2];
        EXPECT_EQ(red(corner_b), box) << i;
    }
    // The decal on face 4 shows on the +x face, which faces the camera; the one on face 5 does not.
    const unsigned char *right = sample(2, 0, 0), *left = sample(3, 0, 0);
    ASSERT_TRUE(right && left);
    EXPECT_TRUE(green(right)) << (int)right[0] << "," << (int)right[1] << "," << (int)right[2];
    EXPECT_TRUE(red(left)) << (int)left[0] << "," << (int)left[1] << "," << (int)left[2];
    if (::testing::Test::HasFailure()) {
        std::string png = std::string(QG_BINARY_DIR) + "/brick_appearance_failure.png";
        stbi_flip_vertically_on_write(1);
        stbi_write_png(png.c_str(), width, height, 4, screen.data(), width * 4);
        stbi_flip_vertically_on_write(0);
        ADD_FAILURE() << "screen saved to " << png;
    }
}

// Every frame of a loaded world shows each mesh brick as its ids say: a server
// colour update on a textured mesh brick is white again (its texture shows
// untinted) from the next frame on, while a plain brick keeps the colour it was given.
class MeshBrickLook : public BrickAppearance {};   // a suite of its own: one join per process

TEST_F(MeshBrickLook, EachFrameShowsTheMeshBricksTheirOwnLook)
{
    web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string base = web_peer_base_url(web);
    setenv("QG_PRODUCTION_SITE", base.c_str(), 1);
    setenv("QG_LOCAL_SITE", base.c_str(), 1);
    api_set_base_url(base.c_str());
    web_peer_set_file(web, "/uploads/meshes/11.obj", kPyramid);
    web_peer_set_file(web, "/uploads/meshes/11.png", solid_png(0, 0, 230));

    std::vector<RecordSpec> records(3);
    records[0].id = PLATE, records[0].pos[1] = -0.5f, records[0].size[0] = records[0].size[2] = 60;
    records[1].id = BOX, records[1].pos[0] = 6, records[1].pos[1] = 2;
    records[2].id = PYRAMID, records[2].pos[0] = -6, records[2].pos[1] = 2;
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    const std::string world = peer_frame(0x01, bytes(snapshot_chunk(3, records))) + peer_frame(0x22, peer_f32s({0, 3, 0}));
    // 0x25: one textured assignment of mesh 11 to the pyramid brick (flags 0, textured 1, no texture ids).
    const std::string assign = peer_frame(0x25, peer_le32(1) + peer_le32(PYRAMID) + peer_le32(PYRAMID_MESH) +
                                                    std::string{'\0', '\1'} + std::string(12, '\0'));
    // 0x28: both bricks coloured red (flags bit 2).
    auto red_update = [](int32_t id) { return peer_le32((uint32_t)id) + std::string(1, '\x04') + peer_f32s({1, 0, 0}); };
    const std::string recolour = peer_frame(0x28, peer_le16(2) + red_update(BOX) + red_update(PYRAMID));
    peer = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome + world + assign},
                            {PEER_GATE, 0, ""}, {PEER_SEND, 0, recolour}, {PEER_GATE, 0, ""}});
    ASSERT_NE(peer, nullptr);
    g_game.joining = 1;
    ASSERT_TRUE(game_client_init());
    ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer)));
    g_game.session.online = 1;
    ASSERT_TRUE(frames_until([] {
        const BrickMeshCacheEntry *m = brick_mesh_entry(PYRAMID_MESH);
        return world_is_loaded() && m && m->loaded && m->texture_ready;
    })) << game_peer_error(peer);
    frame();
    SceneEntity *pyramid = brick_entity(PYRAMID), *box = brick_entity(BOX);
    ASSERT_TRUE(pyramid && box);
    EXPECT_EQ(pyramid->texture, (int32_t)brick_mesh_entry(PYRAMID_MESH)->texture);
    EXPECT_EQ(pyramid->colour[1], 1.0);

    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([&] { return box->colour[1] == 0.0; })) << "the update reached the plain brick";
    frame();
    EXPECT_EQ(pyramid->texture, (int32_t)brick_mesh_entry(PYRAMID_MESH)->texture);
    for (int k = 0; k < 3; k++) EXPECT_EQ(pyramid->colour[k], 1.0) << k;
    EXPECT_EQ(box->colour[0], 1.0);
    EXPECT_EQ(box->colour[1], 0.0);
    EXPECT_EQ(box->colour[2], 0.0);
}

}  // namespace
