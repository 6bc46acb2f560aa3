// The real binary's command line: --help and --version print and exit 0, a
// refused option or value prints its line and the usage on standard error and
// exits 2, and none of them opens a window or writes the desktop entry. An
// output whose reader has gone (a closed pipe) ends neither them nor a run.
#include "platform/app.h"
#include "platform/updater.h"

#include "tests/support/client_process.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ClientRun { int status; std::string out, err; bool entry_written; };

ClientRun run_client(const std::vector<std::string> &args)
{
    ClientDirs dirs;
    ClientRun r = {-1, "", "", false};
    if (!test_client_dirs("cli", &dirs)) return r;
    pid_t pid = test_client_start(args, dirs.home, dirs.bin, dirs.out);
    if (pid <= 0) return r;
    // A client that opened its window instead is killed when the polls run out (-1).
    r.status = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr);
    r.out = test_read_file(dirs.out);
    r.err = test_read_file(dirs.out + ".err");
    struct stat st;
    r.entry_written = stat((dirs.home + "/.local/share/applications/quilgrove.desktop").c_str(), &st) == 0;
    test_remove_tree(dirs.root);
    return r;
}

TEST(CommandLine, HelpAndVersionPrintAndExitZero)
{
    ClientRun help = run_client({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, app_usage());
    EXPECT_EQ(help.err, "");
    EXPECT_FALSE(help.entry_written);

    ClientRun version = run_client({"-v", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "QuilGrove " UPDATER_VERSION "\n");
    EXPECT_FALSE(version.entry_written);
}

TEST(CommandLine, RefusalsExitTwoWithTheirLineAndTheUsage)
{
    struct Case { std::vector<std::string> args; const char *line; } cases[] = {
        {{"--bogus"}, "quilgrove: unknown option '--bogus'\n"},
        {{"--connect", "12", "127.0.0.1", "70000"}, "quilgrove: port outside 1-65535: '70000'\n"},
        {{"quilgrove://qgtok_secret/nowhere"}, "quilgrove: malformed join link\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ClientRun r = run_client(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.line) + app_usage());
        EXPECT_EQ(r.err.find("qgtok_secret"), std::string::npos) << "a link's sign-in is never printed";
        EXPECT_FALSE(r.entry_written);
    }
}

// Standard output or error is a pipe whose reader is already gone, as in
// "quilgrove -v | head -c 0": each line written there fails, and the client goes
// on by its normal road (a run closed through its window exits 0).
TEST(CommandLine, AClosedOutputPipeEndsNothing)
{
    struct Case { const char *what; std::vector<std::string> args; int stream, status; bool runs; } cases[] = {
        {"usage on a closed output", {"--help"}, 1, 0, false},
        {"refusal on a closed error output", {"--bogus"}, 2, 2, false},
        {"verbose run on a closed output", {"-v"}, 1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClientDirs dirs;
        ASSERT_TRUE(test_client_dirs("pipe", &dirs));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        close(fds[0]);
        // The child opens the stream's path before its program starts: a link to
        // the pipe's write end, which it holds then (its "self" is the child). The
        // link stays until the run ends, since the child may open it later.
        std::string path = c.stream == 1 ? dirs.out : dirs.out + ".err";
        std::string kept = c.stream == 1 ? dirs.out + ".err" : dirs.out;
        ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), path.c_str()), 0);
        pid_t pid = test_client_start(c.args, dirs.home, dirs.bin, dirs.out);
        close(fds[1]);
        ASSERT_GT(pid, 0);
        if (c.runs) {
            // Into the main loop (the window's icon comes with the first frame),
            // past the start-up's progress lines.
            std::vector<unsigned long> icon;
            EXPECT_TRUE(test_wait_for([&] { return test_client_window_cardinals(pid, "_NET_WM_ICON", &icon); }, 120))
                << test_read_file(kept);
            test_client_close_window(pid);
        }
        // A client that SIGPIPE ended reads as -1 here (not an exit).
        EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, kept, nullptr), c.status) << test_read_file(kept);
        test_remove_tree(dirs.root);
    }
}

} // namespace
