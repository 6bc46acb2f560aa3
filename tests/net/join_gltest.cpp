// The real client joining from the command line in local mode: the service is
// the test web API, the game server the test game server, both on this machine.
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Starts both servers before the client process, because the launch takes their address and port.
// Once the scripted handshake has run and the client has ended, it checks the service's request
// log, the frames the game server received and the client's output.
TEST(JoinBinary, LocalConnectGetsATicketAndCompletesTheHandshake)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    // The last field is the player id the client takes as its own, here 9.
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, peer_frame(0x22, "")}, {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("joinbin", &dirs));
    const std::string &root = dirs.root, &out = dirs.out;
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    ASSERT_GT(pid, 0);
    // Five of the six steps, up to the sent 0x22; the sixth is a gate that stays shut until the
    // end of the test.
    bool handshake = game_peer_wait(game, 5);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, out, "[Net] welcome");
    EXPECT_EQ(rc, 0) << test_read_file(out + ".err");
    EXPECT_TRUE(handshake) << game_peer_error(game) << test_read_file(out + ".err");

    std::vector<WebPeerRequest> log = web_peer_requests(web);
    const WebPeerRequest *ticket = nullptr;
    // No break, so a later ticket request would replace an earlier one; the pointer is into log,
    // which must stay unchanged while it is used.
    for (const WebPeerRequest &r : log)
        if (r.path == "/api/join_ticket.php") ticket = &r;
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(ticket->body, "shadowed=0&preview=0&action=create&game_id=12&guest=1&ver=26.4.13");
    std::vector<GamePeerFrame> frames = game_peer_frames(game);
    ASSERT_GE(frames.size(), 2u);
    // Place 12 as four little-endian bytes (0C 00 00 00), then 01, then the ticket T1; the ident
    // before it is not counted as a frame.
    EXPECT_EQ(frames[0].payload, peer_le32(12) + "\x01" "T1");
    EXPECT_EQ(frames[1].type, 0x85);
    EXPECT_NE(test_read_file(out).find("[Join] place 12"), std::string::npos) << test_read_file(out);

    game_peer_open_gate(game);
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(root);
}

}  // namespace
