// Fake desktop chat client for the presence tests: listens on a socket of a
// temporary XDG_RUNTIME_DIR, accepts one link and reads and writes its frames.
// Every wait runs a tick (presence_run_callbacks unless the test gives its
// own, such as whole game frames).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Plays the server side on the test's own thread: pump_until alternates the client's tick with
// non-blocking accepts and reads, and the other waits are built on it. There is no destructor, so
// the test must call stop() to close the sockets and remove the path.
struct FakeIpc {
    using Json = nlohmann::json;
    std::function<void()> tick;
    std::string path;
    int listen_fd = -1, fd = -1;
    // Received bytes not yet taken by read(); may hold part of a frame or several.
    std::string in;
    bool deaf = false;   // reads nothing the client sends, as a peer that never reads

    bool listen_at(const std::string &p)
    {
        path = p;
        // A socket file left at the path would make bind fail.
        unlink(p.c_str());
        listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        return bind(listen_fd, (sockaddr *)&a, sizeof a) == 0 && listen(listen_fd, 4) == 0;
    }
    void stop()
    {
        drop();
        if (listen_fd >= 0) close(listen_fd);
        listen_fd = -1;
        unlink(path.c_str());
    }
    void drop()
    {
        if (fd >= 0) close(fd);
        fd = -1;
        // Half a frame from the old link would otherwise be read as the start of the next one.
        in.clear();
    }
    template <class Done> bool pump_until(Done done, int ms = 60000)   // a minute ends only a run that already failed
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (tick) tick();
            else presence_run_callbacks();
            // One link at a time: a failed accept leaves -1, so the next turn tries again.
            if (fd < 0 && listen_fd >= 0) fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd >= 0 && !deaf) {
                char buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                // Zero (client closed) and -1 (nothing waiting) both add nothing, and fd stays set
                // until drop().
                if (n > 0) in.append(buf, (size_t)n);
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool accept_link() { return pump_until([&] { return fd >= 0; }); }
    // The next frame from the client.
    bool read(uint32_t *op, Json *j)
    {
        auto whole = [&] {
            if (in.size() < 8) return false;
            // The header is two little-endian 32-bit numbers, opcode then length. Length bytes 2c
            // 01 00 00 mean 300, so the frame is whole at 308 bytes.
            uint32_t n = (uint8_t)in[4] | (uint8_t)in[5] << 8 | (uint8_t)in[6] << 16 | (uint32_t)(uint8_t)in[7] << 24;
            return in.size() >= 8 + n;
        };
        if (!pump_until(whole)) return false;
        *op = (uint8_t)in[0];
        uint32_t n = (uint8_t)in[4] | (uint8_t)in[5] << 8 | (uint8_t)in[6] << 16 | (uint32_t)(uint8_t)in[7] << 24;
        *j = Json::parse(in.substr(8, n), nullptr, false);
        // Bytes past this frame stay for the next read. Unparsable JSON is consumed too, and
        // reported by the false below.
        in.erase(0, 8 + n);
        return !j->is_discarded();
    }
    Json command()
    {
        uint32_t op = 99;
        Json j;
        EXPECT_TRUE(read(&op, &j));
        EXPECT_EQ(op, (uint32_t)PRESENCE_OP_FRAME);
        return j;
    }
    // MSG_NOSIGNAL makes a closed link a failed assertion instead of a SIGPIPE that kills the test
    // run.
    void send_raw(const std::string &bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
    void send(uint32_t op, const std::string &json)
    {
        std::string b(8, 0);
        uint32_t n = (uint32_t)json.size();
        for (int i = 0; i < 4; i++) {
            b[i] = (char)(op >> (8 * i));
            b[4 + i] = (char)(n >> (8 * i));
        }
        send_raw(b + json);
    }
    void dispatch(const char *evt, const Json &data)
    {
        Json j = {{"cmd", "DISPATCH"}, {"evt", evt}, {"data", data}};
        send(PRESENCE_OP_FRAME, j.dump());
    }
    // Handshake, READY, the two subscriptions.
    void greet()
    {
        ASSERT_TRUE(accept_link());
        uint32_t op = 99;
        Json hello;
        ASSERT_TRUE(read(&op, &hello));
        EXPECT_EQ(op, (uint32_t)PRESENCE_OP_HANDSHAKE);
        EXPECT_EQ(hello["v"], 1);
        EXPECT_EQ(hello["client_id"], "123456");
        dispatch("READY", {{"v", 1}});
        // The two reads run left to right, so a is the earlier frame.
        Json a = command(), b = command();
        EXPECT_EQ(a["cmd"], "SUBSCRIBE");
        EXPECT_EQ(a["evt"], "ACTIVITY_JOIN");
        EXPECT_EQ(b["evt"], "ACTIVITY_JOIN_REQUEST");
        ASSERT_TRUE(pump_until([] { return presence_connected(); }));
    }
};

