// The real binary's command line: --help and --version print and exit 0, a
// refused option or value prints its line and the usage on standard error and
// exits 2, and none of them opens a window or writes the desktop entry.
#include "platform/app.h"
#include "platform/updater.h"

#include "tests/support/client_process.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

} // namespace
