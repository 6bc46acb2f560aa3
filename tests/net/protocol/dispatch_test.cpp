// Message table and framing: every handled type one byte short of its
// minimum changes nothing, types without a handler are consumed and counted,
// partial frames wait, and a partly accepted send never splits the stream.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/wire.h"
#include "avatar/character.h"
#include "tests/support/game_peer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket of -1 leaves the state without a peer, so tests fill the receive buffer or call
// net_dispatch directly. last_ownership_flag starts at -1, distinct from the flags 0 and 1 that
// client information reports.
std::unique_ptr<GameState> fresh_state()
{
    std::unique_ptr<GameState> g(new GameState());
    g->connection.socket = -1;
    g->session.online = 1;
    g->session.protocol_level = 1;
    g->session.last_ownership_flag = -1;
    return g;
}

// Appends at fill without checking the room left in recv, so the caller keeps the total within the
// buffer.
void buffer_bytes(GameConnection *c, const std::string &bytes)
{
    std::memcpy(c->recv + c->fill, bytes.data(), bytes.size());
    c->fill += bytes.size();
}

TEST(Dispatch, EveryHandledTypeOneByteShortChangesNothing)
{
    auto g = fresh_state();
    NetContext net = game_net_of(g.get());
    auto before = fresh_state();
    // A nonzero filler makes a handler that stores some of it show in the comparison, where zeros
    // could match fields that are already zero.
    std::vector<uint8_t> payload(NET_MESSAGE_CAPACITY, 0xA5);
    int checked = 0;
    for (int t = 0; t < 256; t++) {
        const NetMessageInfo *m = net_message_info((uint8_t)t);
        // With a minimum of 0 there is no shorter length to try.
        if (!m->handler || m->min_len == 0) continue;
        SCOPED_TRACE(m->name);
        // The snapshot is renewed for each type because the accepted call that ends a round may
        // change the state.
        std::memcpy(before.get(), g.get(), sizeof(GameState));
        EXPECT_FALSE(net_dispatch(&net, (uint8_t)t, payload.data(), m->min_len - 1));
        EXPECT_EQ(std::memcmp(before.get(), g.get(), sizeof(GameState)), 0);
        EXPECT_TRUE(net_dispatch(&net, (uint8_t)t, payload.data(), m->min_len));
        checked++;
    }
    // Without this the test would also pass on a table that has no handlers.
    EXPECT_GT(checked, 0);
}

TEST(Dispatch, TypesWithoutHandlerAreConsumedAndCounted)
{
    // A known message behind the unknown one shows that the reader stayed aligned: the id turns
    // from 0 to 5 if exactly 3 header and 5 payload bytes were skipped.
    const std::string welcome = peer_frame(0x1B, peer_le16(2) + peer_le16(1) + peer_le32(5));
    for (int t = 1; t < 256; t++) {
        if (net_message_info((uint8_t)t)->handler) continue;
        SCOPED_TRACE(t);
        auto g = fresh_state();
        NetContext net = game_net_of(g.get());
        buffer_bytes(&g->connection, peer_frame((uint8_t)t, "abcde") + welcome);
        // The direct call reports false, yet the buffered call counts the frame; its limit of 1
        // stops before the welcome, so the id is still 0.
        EXPECT_FALSE(net_dispatch(&net, (uint8_t)t, (const uint8_t *)"abcde", 5));
        EXPECT_EQ(net_dispatch_buffered(&net, 1), 1);
        EXPECT_EQ(g->session.local_player_id, 0);
        EXPECT_EQ(net_dispatch_buffered(&net, 1), 1);
        EXPECT_EQ(g->session.local_player_id, 5);
    }
    // The catalogue's gaps: 0x00, 0x2C..0x2F, 0x31..0x3F, 0x41..0x81, 0x83..0x88, 0x8A on.
    const int unhandled[] = {0x00, 0x2C, 0x2F, 0x31, 0x3F, 0x41, 0x81, 0x83, 0x88, 0x8A, 0xFF};
    for (int t : unhandled) EXPECT_EQ(net_message_info((uint8_t)t)->handler, nullptr) << t;
}

TEST(Dispatch, FramingAtTheBufferEdges)
{
    auto g = fresh_state();
    NetContext net = game_net_of(g.get());
    GameConnection *c = &g->connection;
    uint32_t len = 99;
    // Header without its whole payload: nothing is taken.
    buffer_bytes(c, std::string("\x23\x02\x00\x01", 4));
    // The header announces two payload bytes, low byte first, and one has arrived, so the 4 bytes
    // stay buffered for the next try.
    EXPECT_EQ(net_pop_message(c, g_net_message, &len), 0);
    EXPECT_EQ(net_buffered(c), 4u);
    buffer_bytes(c, std::string("\x00", 1));
    EXPECT_EQ(net_pop_message(c, g_net_message, &len), 0x23);
    EXPECT_EQ(len, 2u);
    // A zero-length spawn is dispatched; a type-0 frame is consumed and ends the loop.
    buffer_bytes(c, peer_frame(0x22, "") + peer_frame(0x00, "xy") + peer_frame(0x23, "\x01"));
    // Cleared so that the 5 checked below has to come from the spawn.
    character_local()->position[1] = 0;
    // The type-0 frame counts toward the 2 and stops the loop well short of 100, which leaves the
    // 0x23 frame for the next call.
    EXPECT_EQ(net_dispatch_buffered(&net, 100), 2);
    EXPECT_EQ(character_local()->position[1], 5);       // an empty spawn is (0, 5, 0)
    EXPECT_EQ(g->session.debug_camera_allowed, 0);
    EXPECT_EQ(net_dispatch_buffered(&net, 100), 1);
    EXPECT_EQ(g->session.debug_camera_allowed, 1);
}

TEST(Dispatch, ReadOffsetAdvancesAndCompactionHappensOnce)
{
    auto g = fresh_state();
    NetContext net = game_net_of(g.get());
    GameConnection *c = &g->connection;
    std::string bytes = peer_frame(0x2C, "one") + peer_frame(0x2C, "two") + std::string("\x2C\x05\x00th", 5);
    buffer_bytes(c, bytes);
    // The third frame announces 5 bytes and holds 2, so two frames of 3 + 3 bytes are taken and
    // the read offset becomes 12.
    EXPECT_EQ(net_dispatch_buffered(&net, 10), 2);
    EXPECT_EQ(c->read, 12u);                                   // nothing moved yet
    EXPECT_EQ(std::memcmp(c->recv, bytes.data(), bytes.size()), 0);
    // Compaction moves the 17 - 12 = 5 unread bytes to the front, where the unfinished frame can
    // go on growing.
    net_compact(c);
    EXPECT_EQ(c->read, 0u);
    EXPECT_EQ(c->fill, 5u);
    EXPECT_EQ(std::memcmp(c->recv, "\x2C\x05\x00th", 5), 0);
}

TEST(Dispatch, PartlyAcceptedSendKeepsEveryFrameWhole)
{
    GameConnection *c = new GameConnection();
    int other = game_peer_pair(c);
    ASSERT_GE(other, 0);
    int small = 4096;
    setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(other, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string payload(40000, 0);
    int sent = 0;
    bool partial = false;
    for (; sent < 200 && !partial; sent++) {
        // Each payload is filled with its own frame number, so a lost, repeated or split frame
        // shows when the stream is walked below.
        payload.assign(payload.size(), (char)sent);
        net_send(c, 0x81, payload.data(), (uint32_t)payload.size());
        partial = c->out_len > 0;
    }
    ASSERT_TRUE(partial);
    // If one of these got in behind the queued rest, the frame count at the end would exceed sent.
    for (int i = 0; i < 5; i++) net_send(c, 0x81, payload.data(), (uint32_t)payload.size());   // dropped whole
    // Drain the far end while the queued rest goes out, then send one last frame.
    std::string stream;
    // Collects what has arrived and returns after 20 ms without data or when the far end closes.
    auto drain = [&] {
        char buf[65536];
        for (;;) {
            pollfd pf = {other, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0) return;
            ssize_t r = recv(other, buf, sizeof buf, 0);
            if (r <= 0) return;
            stream.append(buf, (size_t)r);
        }
    };
    // Flushing and draining alternate because the sender can go on only as the far end makes room;
    // 1000 rounds bound the wait.
    for (int i = 0; i < 1000 && !net_flush(c); i++) drain();
    ASSERT_EQ(c->out_len, 0u);
    drain();
    net_send(c, 0x8C, nullptr, 0);
    drain();
    size_t at = 0;
    int frames = 0;
    while (at + 3 <= stream.size() && (uint8_t)stream[at] == 0x81) {
        // 40000 is 0x9C40, sent as 40 9C; the uint8_t casts keep 0x9C from being sign-extended.
        size_t n = (uint8_t)stream[at + 1] | (size_t)(uint8_t)stream[at + 2] << 8;
        ASSERT_EQ(n, payload.size());
        ASSERT_LE(at + 3 + n, stream.size());
        EXPECT_EQ(stream.substr(at + 3, n), std::string(n, (char)frames));
        at += 3 + n;
        frames++;
    }
    EXPECT_EQ(frames, sent);
    EXPECT_EQ(stream.substr(at), std::string("\x8C\x00\x00", 3));
    net_close(c);
    close(other);
    delete c;
}

// Numbers narrowed to float32 for the wire pass one checked conversion; positions
// and velocities read from the wire keep their default when not finite and are held
// like bodies'.
TEST(Wire, FloatsAreNarrowedAndPositionsReadChecked)
{
    // Finite values beyond the float range are held at FLT_MAX with their sign, while NaN and both
    // infinities become 0.
    struct { double in; float out; } puts[] = {
        {1.5, 1.5f}, {1e300, FLT_MAX}, {-1e300, -FLT_MAX}, {NAN, 0.0f}, {INFINITY, 0.0f}, {-INFINITY, 0.0f},
    };
    for (const auto &c : puts) {
        uint8_t b[4];
        net_put_f32(b, c.in);
        EXPECT_EQ(net_get_f32(b), c.out) << c.in;
    }
    // Coordinates are held to 1e6 and speeds to PHYS_MAX_SPEED, either sign. The fallbacks 5 and 7
    // differ from 0 to show that a non-finite value returns the caller's default.
    struct { double (*read)(const uint8_t *, double); float in; double fallback, out; } coords[] = {
        {net_get_coord, 2.5f, 0, 2.5}, {net_get_coord, 3e38f, 0, 1e6}, {net_get_coord, -3e38f, 0, -1e6},
        {net_get_coord, NAN, 5, 5}, {net_get_coord, INFINITY, 7, 7}, {net_get_coord, -INFINITY, 0, 0},
        {net_get_speed, 2.5f, 0, 2.5}, {net_get_speed, 3e38f, 0, PHYS_MAX_SPEED}, {net_get_speed, -3e38f, 0, -PHYS_MAX_SPEED},
        {net_get_speed, NAN, 5, 5}, {net_get_speed, -INFINITY, 7, 7},
    };
    for (const auto &c : coords) {
        uint8_t b[4];
        std::memcpy(b, &c.in, 4);   // the raw bits, as a peer may send them
        EXPECT_EQ(c.read(b, c.fallback), c.out) << c.in << (c.read == net_get_speed ? " (a speed)" : "");
    }
}

TEST(Wire, CountsAreBoundedAndNegativeCountsRejected)
{
    uint8_t bytes[64] = {};
    struct Case { int64_t announced; uint32_t size, cap, skip, want; bool bad; };
    // The result is the least of the announced count, the cap and the whole records left: after
    // skipping 4 of 64 bytes, 60 / 5 = 12. No record of 68 bytes fits, which gives 0 without
    // marking the reader bad; a negative count does mark it.
    const Case cases[] = {
        {3, 5, 100, 0, 3, false},
        {1000, 5, 100, 4, 12, false},            // what the payload holds
        {1000, 1, 10, 0, 10, false},             // the receiver's cap
        {0x7FFFFFFF, 68, 8192, 4, 0, false},     // would overflow a 32-bit offset
        {-1, 5, 100, 0, 0, true},
        {-2147483648LL, 1, 100, 0, 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.announced);
        NetReader r = net_reader(bytes, sizeof bytes);
        net_read_span(&r, k.skip);
        EXPECT_EQ(net_read_count(&r, k.announced, k.size, k.cap), k.want);
        EXPECT_EQ(r.bad, k.bad);
    }
    NetReader r = net_reader(bytes, 3);
    EXPECT_EQ(net_read_u16(&r), 0);
    EXPECT_EQ(net_read_i32(&r), 0);   // past the end: zero and bad, cursor unmoved
    EXPECT_TRUE(r.bad);
    EXPECT_EQ(r.at, 2u);
}

}  // namespace
