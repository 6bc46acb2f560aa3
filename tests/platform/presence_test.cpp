// Presence over the chat client's local socket, against a fake client
// listening in a temporary XDG_RUNTIME_DIR: handshake, subscriptions, the
// published activity, joins and join requests, a restarted peer, a broken frame.
#include "platform/presence.h"

#include "tests/support/ipc_peer.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;

// Each test runs against its own temporary runtime folder, with the fake peer already listening
// there when presence_init is called. The environment variable belongs to the whole process, so
// the old value is kept and put back afterwards.
class Presence : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_temp_dir("ipc");
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        // An unset variable and an empty one are both kept as "", and TearDown unsets the variable
        // for either.
        saved = old ? old : "";
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        // A failure here leaves SetUp before presence_init. The test body is then skipped, but
        // TearDown still runs.
        ASSERT_TRUE(peer.listen_at(dir + "/discord-ipc-0"));
        presence_init("123456");
        presence_set_image_site("https://site.test");
    }
    void TearDown() override
    {
        presence_shutdown();
        peer.stop();
        if (saved.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        test_remove_tree(dir);
    }
    std::string dir, saved;
    FakeIpc peer;
};

TEST_F(Presence, PublishesTheActivityWithTheTitleEscaped)
{
    peer.greet();
    // The quotes, the backslash, the newline and the byte 0x01 may not stand raw in a JSON string.
    // The check below compares the parsed value, so it holds only if each one was escaped and came
    // back unchanged.
    const char *title = "Playing \"Obby\" \\ 2\n\x01";
    presence_update(title, "In-game", 3, 10, "42", 7, true);
    Json set = peer.command();
    EXPECT_EQ(set["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(set["args"]["pid"], (int)getpid());
    const Json &act = set["args"]["activity"];
    EXPECT_EQ(act["details"], title);
    EXPECT_EQ(act["state"], "In-game");
    EXPECT_EQ(act["assets"]["large_image"], "logo");
    EXPECT_EQ(act["assets"]["large_text"], "QuilGrove!");
    EXPECT_EQ(act["assets"]["small_image"], "https://site.test/uploads/epic.php?id=7");
    EXPECT_EQ(act["party"]["id"], "quilgrove");
    EXPECT_EQ(act["party"]["size"], Json::array({3, 10}));
    EXPECT_EQ(act["secrets"]["join"], "42");
    EXPECT_TRUE(act["timestamps"]["start"].is_number());

    presence_update("Browsing menus", "Not In-game...", 0, 0, "42", 0, false);   // no party: no secret either
    Json menus = peer.command()["args"]["activity"];
    EXPECT_FALSE(menus.contains("party"));
    EXPECT_FALSE(menus.contains("secrets"));
    EXPECT_FALSE(menus["assets"].contains("small_image"));
}

TEST_F(Presence, JoinsAndJoinRequests)
{
    peer.greet();
    // Digits with a letter among them must be refused as a whole, not read as 4.
    peer.dispatch("ACTIVITY_JOIN", {{"secret", "4x2"}});
    peer.dispatch("ACTIVITY_JOIN", {{"secret", 42}});   // not a string
    // The client's answer to a join request says it has read the frames before it.
    peer.dispatch("ACTIVITY_JOIN_REQUEST", {{"user", {{"id", "9001"}, {"username", "friend"}}}});
    Json yes = peer.command();
    EXPECT_EQ(yes["cmd"], "SEND_ACTIVITY_JOIN_INVITE");
    EXPECT_EQ(yes["args"]["user_id"], "9001");
    // Both bad joins have been read by now, so 0 means they were refused, not that they are still
    // on their way.
    EXPECT_EQ(presence_take_join(), 0);
    peer.dispatch("ACTIVITY_JOIN", {{"secret", "42"}});
    int got = 0;
    // Taking a join clears it, so the value is kept inside the condition; a second call after the
    // wait would give 0.
    ASSERT_TRUE(peer.pump_until([&] { return (got = presence_take_join()) != 0; }));
    EXPECT_EQ(got, 42);
    EXPECT_EQ(presence_take_join(), 0);   // taken once

    // One more than the largest 32-bit int. 0 stands for "no join", so refused text and an empty
    // queue look the same to the caller.
    EXPECT_EQ(presence_join_secret_value("2147483648"), 0);
    EXPECT_EQ(presence_join_secret_value("-4"), 0);
    EXPECT_EQ(presence_join_secret_value(""), 0);
}

TEST_F(Presence, RestartedPeerGetsTheLastPresence)
{
    peer.greet();
    presence_update("Playing game 5", "In-game", 1, 64, "5", 5, true);
    EXPECT_EQ(peer.command()["cmd"], "SET_ACTIVITY");
    peer.stop();   // the chat client quits
    // The client must notice the lost link before the same path listens again, so that the next
    // greeting belongs to a new connection.
    ASSERT_TRUE(peer.pump_until([] { return !presence_connected(); }));
    ASSERT_TRUE(peer.listen_at(dir + "/discord-ipc-0"));
    peer.greet();
    // Nothing has called presence_update since the restart, so this command can only come from
    // what the client remembered.
    Json again = peer.command();
    EXPECT_EQ(again["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(again["args"]["activity"]["details"], "Playing game 5");
}

// The client closed its end of the link.
bool hung_up(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    // With a zero timeout poll only looks and does not wait. Unread answers alone also make it
    // return 1, hence the separate test for POLLHUP, which is reported without being asked for.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// Builds a frame: opcode and payload length as little-endian 32-bit numbers, then the payload.
// Opcode 7 with "{}" gives 07 00 00 00 02 00 00 00 and the two characters, the same bytes as the
// unknown opcode case below.
std::string frame_bytes(uint32_t op, const std::string &payload)
{
    std::string b(8, 0);
    for (int i = 0; i < 4; i++) {
        b[i] = (char)(op >> (8 * i));
        b[4 + i] = (char)(payload.size() >> (8 * i));
    }
    return b + payload;
}

TEST_F(Presence, BrokenFramesCloseOnlyTheLink)
{
    // again: the bytes are sent over and over while the socket takes them, and
    // the peer reads nothing (the answers to its PINGs pile up on the client).
    const std::string big_ping = frame_bytes(PRESENCE_OP_PING, "{\"p\":\"" + std::string(PRESENCE_FRAME_MAX - 8, 'p') + "\"}");
    // The explicit sizes keep the zero bytes, which would otherwise end the string. The first case
    // is a header alone: its length bytes 01 00 01 00 mean 65537, one past 64 KiB, so it must be
    // refused without waiting for a payload.
    struct Bad { const char *what; std::string bytes; bool again; } bads[] = {
        {"over 64 KiB", std::string("\x01\x00\x00\x00\x01\x00\x01\x00", 8), false},
        {"not JSON", std::string("\x01\x00\x00\x00\x05\x00\x00\x00{\"cmd", 13), false},
        {"unknown opcode", std::string("\x07\x00\x00\x00\x02\x00\x00\x00{}", 10), false},
        {"64 KiB PINGs whose answers are never read", big_ping, true},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.what);
        peer.greet();
        peer.deaf = b.again;
        std::string pending = b.bytes;
        size_t most_queued = 0;
        // Runs the client and feeds the socket in turn on one thread. A partial send keeps its
        // remainder, and the frame is refilled only once it has gone out whole, so repeated PINGs
        // stay aligned on frame boundaries.
        peer.tick = [&] {
            presence_run_callbacks();
            most_queued = std::max(most_queued, presence_queued());
            while (!pending.empty()) {
                ssize_t n = ::send(peer.fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) break;
                pending.erase(0, (size_t)n);
                if (pending.empty() && b.again) pending = b.bytes;
            }
        };
        ASSERT_TRUE(peer.pump_until([&] { return hung_up(peer.fd); }));
        EXPECT_FALSE(presence_connected());
        EXPECT_LE(most_queued, (size_t)PRESENCE_OUT_MAX);
        // The callback holds references to this round's locals, so it must be gone before they
        // are.
        peer.tick = nullptr;
        peer.deaf = false;
        peer.drop();
    }
    peer.greet();   // and it comes back
}

// One call reads what one largest frame takes and leaves the rest in the
// socket for the next: the answers to six 16 KiB PINGs come over several calls.
TEST_F(Presence, ACallReadsAtMostItsBound)
{
    peer.greet();
    // The JSON around the filler takes 8 characters, so the payload is exactly 16384 bytes and the
    // frame 16392 with its header.
    const std::string ping = frame_bytes(PRESENCE_OP_PING, "{\"p\":\"" + std::string(16 * 1024 - 8, 'p') + "\"}");
    const int count = 6;
    for (int i = 0; i < count; i++) peer.send_raw(ping);   // within the socket's buffer: all queued at once
    presence_run_callbacks();
    std::string answers;
    char buf[4096];
    // Reads until the socket is empty; no further callbacks run meanwhile, so these are the
    // answers of the single call above.
    for (ssize_t n; (n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) answers.append(buf, (size_t)n);
    EXPECT_GT(answers.size(), 0u);
    EXPECT_LE(answers.size(), (size_t)PRESENCE_READ_MAX) << "each answer mirrors a PING read in that call";
    // Hands the bytes taken directly from the socket back to the peer, since they may end in the
    // middle of a frame that a later call completes.
    peer.in = answers;
    for (int i = 0; i < count; i++) {
        uint32_t op = 99;
        Json pong;
        ASSERT_TRUE(peer.read(&op, &pong)) << i;
        EXPECT_EQ(op, (uint32_t)PRESENCE_OP_PONG);
        EXPECT_EQ(pong["p"].get<std::string>().size(), 16u * 1024 - 8);
    }
    EXPECT_TRUE(presence_connected());
}

TEST_F(Presence, OnlyTheUsersSocketInsideTheRuntimeFolder)
{
    // Ends the session SetUp began, so that the next one starts without the variable. The peer
    // goes on listening in the temporary folder, and its fd would show a connection.
    presence_shutdown();
    unsetenv("XDG_RUNTIME_DIR");   // no fallback elsewhere
    presence_init("123456");
    EXPECT_FALSE(peer.pump_until([&] { return peer.fd >= 0; }, 1500));
    // A relative path must not be followed either.
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_FALSE(peer.pump_until([&] { return peer.fd >= 0; }, 1500));
    presence_shutdown();
    presence_shutdown();   // twice: nothing happens
}

TEST(PresenceFrames, HeaderAndLengthCap)
{
    PresenceFrame f;
    size_t used = 0;
    const uint8_t whole[] = {1, 0, 0, 0, 2, 0, 0, 0, '{', '}', 9};
    // One whole frame is 8 header bytes and 2 of payload, so 10 are used and the trailing 9 is
    // left for the next read.
    EXPECT_EQ(presence_frame_read(whole, sizeof whole, &f, &used), 1);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(f.opcode, 1u);
    EXPECT_EQ(f.length, 2u);
    // 0 asks for more bytes: first the payload lacks its last byte, then the header itself is one
    // short.
    EXPECT_EQ(presence_frame_read(whole, 9, &f, &used), 0);
    EXPECT_EQ(presence_frame_read(whole, 7, &f, &used), 0);
    // The length is 1 + 65536 = 65537. The answer is -1 rather than 0, although no payload byte is
    // there yet.
    const uint8_t too_long[] = {1, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(presence_frame_read(too_long, sizeof too_long, &f, &used), -1);
}

}  // namespace
