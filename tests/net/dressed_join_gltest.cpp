// The real client joining a place on this machine and showing two dressed
// avatars: its own guest body and another player, "Bob", each in the shirt
// the test web API serves for it, read back from the screen.
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/player_records.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/x_capture.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A square PNG of one colour.
std::string solid_png(unsigned char r, unsigned char g, unsigned char b)
{
    const int n = 64;
    std::string px;
    for (int i = 0; i < n * n; i++) px += {(char)r, (char)g, (char)b};
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((const char *)data, size); },
                           &out, n, n, 3, px.data(), n * 3);
    return out;
}

// Player record, layout 103, wearing no gears: head, 11 gears and 8 emotes
// all 0, then the name and the user id.
std::string plain_record(int32_t id, const PeerLook &look, const std::string &name, int32_t user_id)
{
    return peer_player_head(id, look) + std::string(19 * 4, '\0') + std::string(1, (char)name.size()) + name +
           peer_le32((uint32_t)user_id);
}

// The shirts: hues far from the sky's blue, the plate's green and the body grey.
bool magenta(int r, int g, int b) { return r > 80 && b > 80 && r > g + 50 && b > g + 50; }
bool orange(int r, int g, int b) { return r > 100 && g > b + 30 && r > g + 30 && r > b + 80; }

long pixels(const XCapture &pic, int x0, int y0, int x1, int y1, bool (*hue)(int, int, int))
{
    return (long)(x_capture_share(pic, x0, y0, x1, y1, hue) * (double)(x1 - x0) * (double)(y1 - y0) + 0.5);
}

// A listening socket that never answers, given to the client as the proxy for
// every host but this machine: each attempt to reach beyond 127.0.0.1 waits in
// its queue, and the test counts them.
struct ProxyTrap {
    int fd = -1, port = 0;
};

ProxyTrap proxy_trap_open()
{
    ProxyTrap t;
    t.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (t.fd < 0 || bind(t.fd, (sockaddr *)&a, sizeof a) != 0 || listen(t.fd, 64) != 0 ||
        getsockname(t.fd, (sockaddr *)&a, &n) != 0)
        return t;
    t.port = ntohs(a.sin_port);
    return t;
}

int proxy_trap_count(ProxyTrap *t)
{
    int count = 0;
    for (int c; (c = accept(t->fd, nullptr, nullptr)) >= 0; count++) close(c);
    return count;
}

const char *const kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

bool requested(WebPeer *web, const std::string &path)
{
    for (const WebPeerRequest &r : web_peer_requests(web))
        if (r.path == path) return true;
    return false;
}

TEST(DressedJoin, BothAvatarsWearTheShirtsTheServiceServes)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string grey_pants = solid_png(60, 60, 60), light_head = solid_png(200, 200, 200);
    web_peer_set_file(web, "/uploads/shirts/guest.png", solid_png(230, 0, 230));   // the local guest: magenta
    web_peer_set_file(web, "/uploads/pants/guest.png", grey_pants);
    web_peer_set_file(web, "/uploads/heads/19.png", light_head);
    web_peer_set_file(web, "/uploads/shirts/7.png", solid_png(255, 140, 0));      // Bob: orange
    web_peer_set_file(web, "/uploads/pants/8.png", grey_pants);
    web_peer_set_file(web, "/uploads/heads/9.png", light_head);
    // A guest wears the guest clothes (ids 0) over a white body.
    WebPeerReply ticket;
    ticket.body = "{\"ok\":true,\"ticket\":\"T1\",\"username\":\"Guest1001\",\"user_id\":0,"
                  "\"avatar_color\":\"#ffffff\",\"skin_color\":\"#ffffff\","
                  "\"equipped_shirt\":0,\"equipped_pants\":0,\"equipped_head\":0}";
    web_peer_set_reply(web, "join_ticket.php:create", ticket);
    // The service's body templates: the ones shipped with the client.
    for (const char *obj : {"avatar.obj", "new.obj"})
        web_peer_set_file(web, std::string("/assets/wasm/") + obj,
                          test_read_file(std::string(QG_SOURCE_DIR) + "/assets/" + obj));

    // A green plate under the spawn, and Bob standing on it to the right of
    // the local player, a little farther from the camera that looks along -z.
    RecordSpec plate;
    plate.id = 1;
    plate.pos[1] = -0.5f;
    plate.size[0] = plate.size[2] = 80;
    plate.colour[0] = 0.25f, plate.colour[1] = 0.6f, plate.colour[2] = 0.25f;
    std::vector<uint8_t> chunk = snapshot_chunk(1, {plate});
    std::string world = peer_frame(0x01, std::string(chunk.begin(), chunk.end()));
    std::string spawn = peer_frame(0x22, peer_f32s({0, 3, 0}));
    PeerLook bob_look;
    bob_look.colour = "#ffffff";
    bob_look.shirt = 7, bob_look.pants = 8, bob_look.head = 9, bob_look.style_word = 0;
    std::string bob = peer_frame(0x10, plain_record(20, bob_look, "Bob", 4242));
    for (int i = 0; i < 3; i++) bob += peer_frame(0x11, peer_le32(20) + peer_f32s({6, 2.625f, -2, 90}) + std::string(1, '\0'));
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, world + spawn + bob}, {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);

    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("dressedjoin", &dirs));
    const std::string &root = dirs.root, &out = dirs.out;
    ProxyTrap trap = proxy_trap_open();
    ASSERT_GT(trap.port, 0);
    std::string proxy = "http://127.0.0.1:" + std::to_string(trap.port);
    for (const char *v : kProxyVars) setenv(v, proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    for (const char *v : kProxyVars) unsetenv(v);
    unsetenv("no_proxy");
    ASSERT_GT(pid, 0);

    // Polls of 100 ms for the downloads, then screen captures (each takes a
    // while on a loaded machine): generous for a sanitizer build on two cores;
    // a healthy run sees both shirts within seconds.
    bool sent = game_peer_wait(game, 5);
    bool fetched = false, seen = false;
    XCapture pic;
    long local_px = 0, bob_px = 0;
    for (int i = 0, grabs = 0; i < 600 && grabs < 150 && sent && !seen; i++) {
        usleep(100000);
        fetched = fetched || (requested(web, "/uploads/shirts/guest.png") && requested(web, "/uploads/shirts/7.png"));
        if (!fetched) continue;
        grabs++;
        if (!test_client_grab_window(pid, &pic.rgb, &pic.width, &pic.height) || pic.width < 200) continue;
        int w = pic.width, h = pic.height;
        local_px = pixels(pic, w * 3 / 8, h / 4, w * 5 / 8, h * 3 / 4, magenta);   // near the centre
        bob_px = pixels(pic, w / 2, h / 8, w, h * 7 / 8, orange);                   // to its right
        seen = local_px >= 300 && bob_px >= 300;
    }
    if (!seen && pic.width == 0) test_client_grab_window(pid, &pic.rgb, &pic.width, &pic.height);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, out, "[Net] welcome");
    std::string logs = test_read_file(out) + test_read_file(out + ".err");
    if (const char *dump = std::getenv("QG_TEST_DUMP")) x_capture_save_png(pic, dump);
    if (!seen && pic.width > 0) {
        std::string png = std::string(QG_BINARY_DIR) + "/dressed_join_failure.png";
        x_capture_save_png(pic, png);
        ADD_FAILURE() << "last screen saved to " << png;
    }
    EXPECT_TRUE(sent) << game_peer_error(game);
    EXPECT_TRUE(fetched) << logs;
    EXPECT_GE(local_px, 300) << "the local avatar's shirt near the centre\n" << logs;
    EXPECT_GE(bob_px, 300) << "Bob's shirt right of the local avatar\n" << logs;
    EXPECT_EQ(rc, 0) << logs;
    if (seen) {
        // Each shirt shows only where its wearer stands.
        int w = pic.width, h = pic.height;
        EXPECT_LT(pixels(pic, 0, 0, w * 3 / 8, h, orange), 50);
        EXPECT_LT(pixels(pic, w * 3 / 4, 0, w, h, magenta), 50);
    }

    // The shirts came from this web API, and nothing tried to leave the machine.
    EXPECT_TRUE(requested(web, "/uploads/shirts/guest.png"));
    EXPECT_TRUE(requested(web, "/uploads/shirts/7.png"));
    EXPECT_EQ(proxy_trap_count(&trap), 0);
    close(trap.fd);

    game_peer_open_gate(game);
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(root);
}

}  // namespace
