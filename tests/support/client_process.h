// Test helpers for runs of the real quilgrove binary under Xvfb: start it with
// a private HOME and PATH (and no fetches beyond this machine), or as a guest
// joining test peers in local mode, each run on an X server of its own; find,
// read and close its window, and wait for it to end (which stops its server).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Options every test run of the client starts with: no start-up benchmark, and
// no CPU-limit dialog (software GL saturates the CPU in a join).
#define QG_TEST_OPTIONS "skip_startup_benchmark=1\nstartup_benchmark_done=1\nalways_play_cpu_limit=1\n"

// A fresh private root for one run: an empty HOME, a PATH folder whose desktop
// database tools do nothing, and the path its output goes to.
struct ClientDirs {
    std::string root, home, bin, out;
};
bool test_client_dirs(const char *tag, ClientDirs *dirs);           // false when a folder cannot be made
// Starts the binary with args; stdout goes to out, stderr to out + ".err". -1 on failure.
// The install root's options file gets QG_TEST_OPTIONS; env entries ("NAME=value") override.
// exe: a private install's binary (test_client_private_install), else the build folder's.
pid_t test_client_start(const std::vector<std::string> &args, const std::string &home, const std::string &bin,
                        const std::string &out, const std::vector<std::string> &env = {}, const std::string &exe = "");
// An install root of the run's own for runs that write its options file: the binary and the music decoding
// program hard-linked (so that the binary's own path names the root) beside a link to the build's assets, and
// the test options. False when it cannot be made.
bool test_client_private_install(const ClientDirs &dirs, std::string *exe);
// Guest join of place 12 in local mode (by a private install's binary when given).
pid_t test_client_join(const std::string &site, int game_port, const ClientDirs &dirs, const std::string &private_exe = "");
const char *test_client_display(pid_t child); // the child's private X display name, null when it has none
bool test_client_close_window(pid_t child);   // asks the child's window to close, as a window manager does
bool test_client_window_cardinals(pid_t child, const char *property, std::vector<unsigned long> *values); // false: no window or no such property
bool test_client_type(pid_t child, const char *text); // keys through the X test extension into the child's window ('\n' is Enter)
bool test_client_click(pid_t child, int x, int y);    // a left click through the X test extension at a screen point
bool test_client_hold_key(pid_t child, unsigned long keysym, int milliseconds); // one key held down that long, then let go
bool test_client_hold_keys(pid_t child, const std::vector<unsigned long> &keysyms, int milliseconds); // all held together, then let go
bool test_client_grab_window(pid_t child, std::vector<unsigned char> *rgb, int *w, int *h); // window pixels, top row first
// Polls of 25 ms a test gives a started client: generous, because a sanitizer
// build on a loaded two-core machine starts slowly; a healthy run ends far sooner.
enum { QG_CLIENT_POLLS = 7200 };   // three minutes
bool test_wait_for(const std::function<bool()> &done, int seconds); // polls of 20 ms; false when it ran out
int test_client_wait(pid_t child, int polls, const std::string &out, const char *ready); // exit status; -1 hung (killed)
// A started client still running is killed and reaped with its X server (nothing when it was waited for).
// Every start is ended so when its test ends, pass or fail; an owner may end it sooner.
void test_client_end(pid_t child);
// Owns a started client: ends it when it goes, on every path out of a test.
struct TestClient {
    pid_t pid = -1;
    TestClient() = default;
    explicit TestClient(pid_t started) : pid(started) {}
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;
    ~TestClient() { test_client_end(pid); }
};
