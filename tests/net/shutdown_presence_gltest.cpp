// The game's shutdown ends the chat client's presence: the link to a fake chat
// client closes and is not opened again by later presence calls.
#include "net/game.h"
#include "platform/presence.h"

#include "tests/support/client_process.h"
#include "tests/support/game_fixture.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace {

class ShutdownPresence : public GameRootTest {
protected:
    std::string ipc_dir, saved_runtime;
    bool had_runtime = false;
    FakeIpc peer;
    void prepare_root() override
    {
        for (const char *obj : {"assets/avatar.obj", "assets/new.obj"})
            test_write_file(obj, test_read_file(std::string(QG_SOURCE_DIR) + "/" + obj));
        ipc_dir = test_temp_dir("ipc");
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_runtime = old != nullptr;
        saved_runtime = old ? old : "";
        setenv("XDG_RUNTIME_DIR", ipc_dir.c_str(), 1);
        ASSERT_TRUE(peer.listen_at(ipc_dir + "/discord-ipc-0"));
    }
    void TearDown() override
    {
        GameRootTest::TearDown();
        presence_shutdown();
        peer.stop();
        if (had_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        test_remove_tree(ipc_dir);
    }
};

TEST_F(ShutdownPresence, ShutdownClosesTheChatClientLink)
{
    presence_init("123456");
    peer.greet();
    ASSERT_TRUE(game_client_init());
    presence_update("Browsing menus", "Not In-game...", 0, 0, nullptr, 0, false);
    EXPECT_EQ(peer.command()["cmd"], "SET_ACTIVITY");

    on_shutdown();
    EXPECT_FALSE(presence_connected());
    // The chat client sees the link end (end of stream, not just silence).
    bool ended = test_wait_for([&] {
        char byte;
        return recv(peer.fd, &byte, 1, MSG_DONTWAIT) == 0;
    }, 10);
    EXPECT_TRUE(ended);
    peer.drop();
    // Nothing opens it again afterwards.
    presence_update("Playing", "In-game", 1, 64, "5", 5, true);
    EXPECT_FALSE(peer.pump_until([&] { return peer.fd >= 0; }, 1500)) << "no new link after shutdown";
}

} // namespace
