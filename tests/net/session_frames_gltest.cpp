// The real frame function against the test game server: the world arrives, a
// brick the server moves by 10 studs glides over the following frames, and the
// free-camera message starts the free camera at the character's eye.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "physics/physics.h"
#include "platform/input.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

const std::string kWelcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));

// The snapshot of a 64 x 64 plate and a crate (object id 2) standing at (0, 4, -10).
std::string plate_and_crate()
{
    RecordSpec plate;
    plate.id = 1, plate.size[0] = 64, plate.size[1] = 1, plate.size[2] = 64;
    RecordSpec crate;
    crate.id = 2, crate.pos[0] = 0, crate.pos[1] = 4, crate.pos[2] = -10;
    return peer_frame(0x01, bytes(snapshot_chunk(2, {plate, crate})));
}

class SessionFrames : public ::testing::Test {
protected:
    std::string old_cwd;
    GamePeer *peer = nullptr;
    void SetUp() override
    {
        if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
        old_cwd = test_enter_game_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(old_cwd.empty());
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
    }
    void TearDown() override
    {
        if (g_game.game_initialized) on_shutdown();
        if (peer) {
            game_peer_open_gate(peer);
            game_peer_open_gate(peer);
            game_peer_stop(peer);
        }
        input_reset_keys();
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    template <class F> static bool frames_until(F done, int limit = 0) { return test_frames_until(done, limit); }
    bool join()
    {
        g_game.joining = 1;
        if (!game_client_init()) return false;
        if (!game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer))) return false;
        g_game.session.online = 1;
        return frames_until([] { return world_is_loaded(); });
    }
};

TEST_F(SessionFrames, AMovedBrickGlidesAndTheFreeCameraStartsAtTheEye)
{
    const std::string welcome = kWelcome;
    const std::string world = plate_and_crate();
    const std::string spawn = peer_frame(0x22, peer_f32s({0, 5, 0}));
    // Single brick state 0x03: id, position, rotation: 10 studs along x.
    const std::string move = peer_frame(0x03, peer_le32(2) + peer_f32s({10, 4, -10, 0, 0, 0}));
    const std::string freecam = peer_frame(0x24, std::string(1, '\x01'));
    peer = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome + world + spawn},
                            {PEER_GATE, 0, ""}, {PEER_SEND, 0, move}, {PEER_GATE, 0, ""}, {PEER_SEND, 0, freecam}});
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(join()) << game_peer_error(peer);
    int32_t entity = instance_entity_of_object(2);
    const SceneEntity *e = entity_get(&g_game.pool, entity);
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 10; i++) game_frame(1.0 / 60.0);
    EXPECT_DOUBLE_EQ(e->position[0], 0.0);

    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([&] { return e->position[0] != 0.0 || g_game.store.bricks[brick_index_of(2)].smooth.moving; }));
    // From the frame the update arrives in, each frame's step moves the brick part way.
    std::vector<double> xs;
    for (int i = 0; i < 30 && (xs.empty() || xs.back() != 10.0); i++) {
        game_frame(1.0 / 60.0);
        xs.push_back(e->position[0]);
    }
    ASSERT_FALSE(xs.empty());
    EXPECT_DOUBLE_EQ(xs.back(), 10.0);
    int between = 0;
    for (size_t i = 0; i + 1 < xs.size(); i++) {
        EXPECT_GT(xs[i], 0.0) << i;
        EXPECT_LT(xs[i], 10.0) << i;
        if (i) EXPECT_GT(xs[i], xs[i - 1]) << i;
        between++;
    }
    EXPECT_GE(between, 2);   // a glide, not a snap
    EXPECT_DOUBLE_EQ(e->position[1], 4.0);
    EXPECT_DOUBLE_EQ(e->position[2], -10.0);
    // The body follows the entity, so the brick also collides where it is drawn.
    Vec3 body = physics_get_position(g_game.physics, e->body);
    EXPECT_NEAR(body.x, 10.0, 1e-4);

    game_peer_open_gate(peer);
    // The message lands in the network step, after that frame's camera: the
    // free camera takes the eye the frame was drawn from.
    ASSERT_TRUE(frames_until([] { return g_game.session.freecam_mode == 1; }));
    const FreeCamera &fc = session_view()->freecam;
    EXPECT_EQ(g_game.session.freecam_active, 1);
    const double *c = character_local()->position;
    for (int a = 0; a < 3; a++) EXPECT_NEAR(fc.position[a], session_view()->eye[a], 1e-3) << a;
    double d2 = 0;
    for (int a = 0; a < 3; a++) d2 += (fc.position[a] - c[a]) * (fc.position[a] - c[a]);
    EXPECT_GT(d2, 4.0);   // behind the character, where the orbit camera was
}

// A suite of its own: the fixture's joins each need a process of their own.
class ScriptMarks : public SessionFrames {};

// A LocalScript moves a brick; the server's later moves win over that change:
// its 5-stud move glides there, and a compact update after it (which says
// nothing of the simulation) is taken too, since the script's mark is gone.
TEST_F(ScriptMarks, TheServersMovesWinOverAScriptsMove)
{
    const std::string welcome = kWelcome;
    const std::string world = plate_and_crate() + peer_frame(0x22, peer_f32s({0, 5, 0}));
    const std::string script = peer_frame(0x20, peer_le32(2) + "script.Parent.Position = Vector3.new(0, 6, -10)\n");
    const std::string move = peer_frame(0x03, peer_le32(2) + peer_f32s({5, 4, -10, 0, 0, 0}));
    // Compact 0x28: count 1; id 2, flags 1 (position only), x, y, z.
    const std::string compact = peer_frame(0x28, peer_le16(1) + peer_le32(2) + std::string(1, '\x01') + peer_f32s({5, 4, -8}));
    peer = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome + world + script},
                            {PEER_GATE, 0, ""}, {PEER_SEND, 0, move}, {PEER_GATE, 0, ""}, {PEER_SEND, 0, compact}});
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(join()) << game_peer_error(peer);
    const SceneEntity *e = entity_get(&g_game.pool, instance_entity_of_object(2));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(frames_until([&] { return e->position[1] == 6.0; })) << "the script moved the brick up";

    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([&] { return e->position[0] == 5.0 && e->position[1] == 4.0; }))
        << "the server's move, at " << e->position[0] << " " << e->position[1];
    EXPECT_DOUBLE_EQ(e->position[2], -10.0);

    game_peer_open_gate(peer);
    ASSERT_TRUE(frames_until([&] { return e->position[2] == -8.0; })) << "the compact update, at " << e->position[2];
    EXPECT_DOUBLE_EQ(e->position[0], 5.0);
    EXPECT_DOUBLE_EQ(e->position[1], 4.0);
}

} // namespace
