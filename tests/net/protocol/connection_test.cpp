// The real connection, handshake and network step against the scripted test
// game server on 127.0.0.1: handshake order, kick, silent close, split frames
// and the per-frame receive budget.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "screens/status.h"
#include "tests/support/game_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

std::string welcome(uint16_t highest, uint16_t lowest, int32_t id)
{
    return peer_frame(0x1B, peer_le16(highest) + peer_le16(lowest) + peer_le32((uint32_t)id));
}

// Network steps until done() holds, waiting on the socket between steps.
bool pump_until(const std::function<bool()> &done, int max_steps = 1000)
{
    for (int i = 0; i < max_steps; i++) {
        net_frame_step(game_net());
        if (done()) return true;
        pollfd pf = {g_game.connection.socket, POLLIN, 0};
        poll(&pf, 1, 10);
    }
    return false;
}

double g_fake_now;
double fake_clock() { return g_fake_now; }

struct ConnectionTest : ::testing::Test {
    GamePeer *peer = nullptr;
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.connection.socket = -1;
        g_game.session.online = 1;
        g_game.session.protocol_level = 1;
        g_game.session.last_ownership_flag = -1;
        g_game.session.place_id = 77;
        std::strcpy(g_game.session.player_name, "Builder");
        g_game.joining = 1;
        g_game.settings.gfx_quality = 3;
        // An idle machine: the loading budget's CPU-limit check takes no sample of the test machine's load.
        status_set_cpu_source([] { return 0.0; });
        cpu_limit_reset();
    }
    void TearDown() override
    {
        status_set_cpu_source(nullptr);
        cpu_limit_reset();
        if (peer) {
            EXPECT_EQ(game_peer_error(peer), "");
            game_peer_stop(peer);
        }
        net_close(&g_game.connection);
        net_set_clock(nullptr);   // a test that ran on its own clock, whatever path it ended by
    }
    void start(const std::vector<GamePeerStep> &timeline, bool ticket_hello = true)
    {
        peer = game_peer_start(timeline);
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer)));
        if (ticket_hello) {
            net_send_hello_ticket(&g_game.connection, 77, "TICKET");
            g_game.session.hello_sent = 1;
        }
    }
    // A server that holds its accept, and a connect to it that is out (its SYN
    // dropped), on the test's clock at 100 s.
    void connect_to_held_accept(const std::vector<GamePeerStep> &timeline)
    {
        peer = game_peer_start(timeline, true);
        ASSERT_NE(peer, nullptr);
        g_fake_now = 100.0;
        net_set_clock(fake_clock);
        GameConnection *c = &g_game.connection;
        ASSERT_TRUE(net_connect(c, "127.0.0.1", game_peer_port(peer)));
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (c->connecting == 1 && std::chrono::steady_clock::now() < give_up) {
            EXPECT_EQ(net_connect_poll(c), NET_CONNECT_PENDING);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(c->connecting, 2);   // resolved; the connect is out
    }
};

TEST_F(ConnectionTest, HandshakeInOrderCompletesTheJoin)
{
    struct Case { bool ticket; std::string hello; };
    const Case cases[] = {
        {true, peer_le32(77) + "\x01" "TICKET"},
        {false, peer_le32(77) + "Builder"},   // the network step's fallback
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ticket ? "ticket" : "name");
        SetUp();
        start({{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x80}, {PEER_SEND, 0, welcome(5, 1, 42)},
               {PEER_AWAIT, 0x85}, {PEER_SEND, 0, peer_frame(0x22, "")}, {PEER_GATE}},
              k.ticket);
        ASSERT_TRUE(pump_until([] { return world_is_loaded(); }));
        ASSERT_TRUE(game_peer_wait(peer, 5));
        EXPECT_EQ(game_peer_ident(peer), 0x51);
        std::vector<GamePeerFrame> f = game_peer_frames(peer);
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].type, 0x80);
        EXPECT_EQ(f[0].payload, k.hello);
        EXPECT_EQ(f[1].type, 0x85);
        EXPECT_EQ(f[1].payload, peer_le16(3) + "\x07" "26.4.13" + std::string(1, '\0'));
        EXPECT_EQ(g_game.session.local_player_id, 42);
        EXPECT_EQ(g_game.session.protocol_level, 3);
        EXPECT_EQ(g_game.joining, 0);
        game_peer_open_gate(peer);
        game_peer_stop(peer);
        peer = nullptr;
        net_close(&g_game.connection);
    }
}

TEST_F(ConnectionTest, KickThenCloseEndsKickedWithoutLostConnection)
{
    // The permissions message after the kick is still dispatched from the buffer.
    start({{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x80},
           {PEER_SEND, 0, peer_frame(0x13, "Bye now") + peer_frame(0x23, "\x02")}, {PEER_CLOSE}});
    ASSERT_TRUE(pump_until([] { return g_game.session.kicked && net_buffered(&g_game.connection) == 0; }));
    for (int i = 0; i < 5; i++) net_frame_step(game_net());
    EXPECT_STREQ(g_game.session.kick_reason, "Bye now");
    EXPECT_EQ(g_game.session.online, 0);
    EXPECT_EQ(g_game.session.respawn_allowed, 0);
    EXPECT_FALSE(net_connected(&g_game.connection));
    EXPECT_EQ(g_game.session.disconnected, 0);
}

TEST_F(ConnectionTest, SilentCloseEndsInLostConnection)
{
    // Whatever came before the close, whole or cut inside a frame, is used up first.
    const std::string before[] = {"", welcome(2, 0, 9), welcome(2, 0, 9) + "\x23\x01"};
    for (const std::string &bytes : before) {
        SCOPED_TRACE(bytes.size());
        SetUp();
        std::vector<GamePeerStep> t = {{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x80}};
        if (!bytes.empty()) t.push_back({PEER_SEND, 0, bytes});
        t.push_back({PEER_CLOSE});
        start(t);
        ASSERT_TRUE(pump_until([] { return g_game.session.disconnected != 0; }));
        EXPECT_STREQ(g_game.session.disconnect_reason, "Lost connection to the server.");
        EXPECT_EQ(g_game.session.kicked, 0);
        EXPECT_EQ(g_game.session.online, 0);
        EXPECT_EQ(g_game.session.protocol_level, 1);
        EXPECT_EQ(net_buffered(&g_game.connection), 0u);
        EXPECT_EQ(game_peer_error(peer), "");
        game_peer_stop(peer);
        peer = nullptr;
    }
}

TEST_F(ConnectionTest, HeaderAndPayloadInSeparateWrites)
{
    std::string w = welcome(2, 1, 31);
    start({{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x80}, {PEER_SEND, 0, w.substr(0, 3)}, {PEER_GATE},
           {PEER_SEND, 0, w.substr(3)}, {PEER_GATE}});
    ASSERT_TRUE(pump_until([] { return net_buffered(&g_game.connection) == 3; }));
    for (int i = 0; i < 3; i++) net_frame_step(game_net());
    EXPECT_EQ(net_buffered(&g_game.connection), 3u);
    EXPECT_EQ(g_game.session.local_player_id, 0);
    game_peer_open_gate(peer);
    ASSERT_TRUE(pump_until([] { return g_game.session.local_player_id == 31; }));
    EXPECT_EQ(g_game.session.protocol_level, 2);
    EXPECT_EQ(net_buffered(&g_game.connection), 0u);
    game_peer_open_gate(peer);
}

TEST_F(ConnectionTest, SixHundredMessagesInOneWriteFollowTheBudget)
{
    struct Case { bool loaded; size_t payload; std::vector<int> per_frame; };
    const Case cases[] = {
        {true, 0, {512, 88, 0}},
        {false, 0, {64, 64, 64}},
        {true, 400, {600, 0}},    // more than 200,000 bytes waiting
        {false, 400, {600, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.loaded << " " << k.payload);
        SetUp();
        std::string burst;
        for (int i = 0; i < 600; i++) burst += peer_frame(0x2C, std::string(k.payload, 'q'));   // no handler
        start({{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x80}, {PEER_SEND, 0, burst}, {PEER_GATE}});
        world_set_loaded(k.loaded);
        for (int i = 0; i < 1000 && net_buffered(&g_game.connection) < burst.size(); i++) {
            pollfd pf = {g_game.connection.socket, POLLIN, 0};
            poll(&pf, 1, 10);
            net_receive(&g_game.connection);
        }
        ASSERT_EQ(net_buffered(&g_game.connection), burst.size());
        for (int expect : k.per_frame) EXPECT_EQ(net_frame_step(game_net()), expect);
        game_peer_open_gate(peer);
        game_peer_stop(peer);
        peer = nullptr;
        net_close(&g_game.connection);
    }
}

TEST_F(ConnectionTest, ConnectTriesEveryAddressAndFailsClosed)
{
    // "localhost" may name ::1 before 127.0.0.1; the peer listens on the latter only.
    peer = game_peer_start({{PEER_EXPECT_IDENT}, {PEER_GATE}});
    ASSERT_NE(peer, nullptr);
    int port = game_peer_port(peer);
    ASSERT_TRUE(game_peer_connect(&g_game.connection, "localhost", port));
    EXPECT_TRUE(game_peer_wait(peer, 1));
    EXPECT_EQ(game_peer_ident(peer), 0x51);
    game_peer_open_gate(peer);
    game_peer_stop(peer);
    peer = nullptr;
    // Nobody listens any more: refused on every address, the record stays closed and empty.
    g_game.connection.fill = 7;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(game_peer_connect(&g_game.connection, "localhost", port));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("connect timed out or failed"), std::string::npos);
    EXPECT_EQ(g_game.connection.state, 0u);
    EXPECT_EQ(g_game.connection.socket, -1);
    EXPECT_EQ(g_game.connection.fill, 0u);
    net_close(&g_game.connection);   // closing a closed connection changes nothing
    EXPECT_EQ(g_game.connection.socket, -1);
}

// A record that never connected (all zeros, as the game's own is at start)
// holds no socket: closing it, or connecting over it, leaves fd 0 open.
TEST_F(ConnectionTest, ARecordThatNeverConnectedClosesNoDescriptor)
{
    int saved = dup(0), pipe_fds[2];
    ASSERT_GE(saved, 0);
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(dup2(pipe_fds[0], 0), 0);
    peer = game_peer_start({{PEER_EXPECT_IDENT}, {PEER_GATE}});
    ASSERT_NE(peer, nullptr);
    GameConnection c;
    std::memset(&c, 0, sizeof c);
    net_close(&c);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    std::memset(&c, 0, sizeof c);
    EXPECT_TRUE(game_peer_connect(&c, "127.0.0.1", game_peer_port(peer)));
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    net_close(&c);
    game_peer_open_gate(peer);
    dup2(saved, 0);
    close(saved);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A server whose listen queue is full never answers the connect: it stays
// pending, without blocking, for 5 s of the connection's clock, then fails.
TEST_F(ConnectionTest, UnansweredConnectStaysPendingForFiveSecondsThenFails)
{
    connect_to_held_accept({});   // the accept is never released
    if (HasFatalFailure()) return;
    GameConnection *c = &g_game.connection;
    for (int tenth = 0; tenth < 50; tenth++) {
        g_fake_now = 100.0 + tenth / 10.0;
        ASSERT_EQ(net_connect_poll(c), NET_CONNECT_PENDING) << tenth;
        EXPECT_FALSE(net_connected(c));
    }
    g_fake_now = 105.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(net_connect_poll(c), NET_CONNECT_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("connect timed out or failed"), std::string::npos);
    EXPECT_EQ(c->connecting, 0);
    EXPECT_EQ(c->socket, -1);
    net_set_clock(nullptr);
}

// The test server's held accept: the connect stays unanswered until the test
// releases it, then completes once the kernel sends its SYN again; the clock
// stands still meanwhile, so the client's own wait never runs out.
TEST_F(ConnectionTest, HeldAcceptAnswersTheConnectOnceReleased)
{
    connect_to_held_accept({{PEER_EXPECT_IDENT, 0, ""}});
    if (HasFatalFailure()) return;
    GameConnection *c = &g_game.connection;
    EXPECT_EQ(net_connect_poll(c), NET_CONNECT_PENDING);
    EXPECT_EQ(game_peer_ident(peer), -1);
    game_peer_release_accept(peer);
    // A minute only ends a run that already failed.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    NetConnectStatus st;
    while ((st = net_connect_poll(c)) == NET_CONNECT_PENDING && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(st, NET_CONNECT_DONE);
    EXPECT_TRUE(game_peer_wait(peer, 1)) << "the ident reaches the server";
    EXPECT_EQ(game_peer_ident(peer), 0x51);
    net_set_clock(nullptr);
}

// A reliable frame that the socket cannot take waits in the send queue behind
// the rest of a partly sent frame, and goes out whole once the peer reads; one
// that makes no progress for 10 s of the clock ends the connection.
TEST_F(ConnectionTest, ReliableFrameWaitsInTheQueueAndFailsOnlyWhenStuck)
{
    g_fake_now = 50.0;
    net_set_clock(fake_clock);
    GameConnection *c = &g_game.connection;
    int other = game_peer_pair(c);
    ASSERT_GE(other, 0);
    int small = 4096;
    setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(other, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto fill = [&] {
        std::string payload(40000, 'p');
        for (int i = 0; i < 200 && c->out_len == 0; i++) net_send(c, 0x81, payload.data(), (uint32_t)payload.size());
        return c->out_len > 0;
    };
    ASSERT_TRUE(fill());
    net_send_hello_name(c, 3, "Queued");
    EXPECT_TRUE(net_connected(c));
    EXPECT_TRUE(c->out_reliable);

    std::string stream;
    for (int i = 0; i < 2000 && !net_flush(c); i++) {
        char buf[65536];
        pollfd pf = {other, POLLIN, 0};
        if (poll(&pf, 1, 5) <= 0) continue;
        ssize_t r = recv(other, buf, sizeof buf, 0);
        if (r > 0) stream.append(buf, (size_t)r);
    }
    ASSERT_TRUE(net_flush(c));
    for (;;) {
        char buf[65536];
        pollfd pf = {other, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0) break;
        ssize_t r = recv(other, buf, sizeof buf, 0);
        if (r <= 0) break;
        stream.append(buf, (size_t)r);
    }
    const std::string &tail = stream;
    // Whatever arrived parses into whole frames that end with the hello.
    size_t at = 0, frames = 0;
    uint8_t last = 0;
    while (at + 3 <= tail.size()) {
        size_t n = (uint8_t)tail[at + 1] | (size_t)(uint8_t)tail[at + 2] << 8;
        ASSERT_LE(at + 3 + n, tail.size());
        last = (uint8_t)tail[at];
        at += 3 + n;
        frames++;
    }
    EXPECT_EQ(at, tail.size());
    EXPECT_GE(frames, 1u);
    EXPECT_EQ(last, 0x80);

    // Stuck: nobody reads, the clock passes 10 s.
    ASSERT_TRUE(fill());
    net_send_hello_name(c, 3, "Stuck");
    g_fake_now += 9.9;
    EXPECT_FALSE(net_flush(c));
    EXPECT_TRUE(net_connected(c));
    g_fake_now += 0.2;
    testing::internal::CaptureStderr();
    net_flush(c);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Reliable send failed. disconnecting"), std::string::npos);
    EXPECT_FALSE(net_connected(c));
    close(other);
    net_set_clock(nullptr);
}

}  // namespace
