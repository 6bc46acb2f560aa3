// The real window and main loop under Xvfb: a few paced frames, close through
// platform_request_close, the shutdown hook, sizes and pixels; and a smoke run
// of the quilgrove binary that is closed the way a window manager closes it.
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/client_process.h"
#include "tests/support/clipboard_owner.h"
#include "tests/support/temp_files.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LoopRecord {
    int frames;
    double max_dt, first_time, last_time;
    unsigned char pixel[4];
    int hook_runs;
} g_rec;

void count_frame(double dt)
{
    if (g_rec.frames == 0) g_rec.first_time = platform_time();
    g_rec.last_time = platform_time();
    if (dt > g_rec.max_dt) g_rec.max_dt = dt;
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, g_rec.pixel);
    if (++g_rec.frames == 6) platform_request_close();
}

void count_hook() { g_rec.hook_runs++; }

// The software GL driver keeps a block it never frees. Unloaded at shutdown, the
// block reads as a leak from an unknown module that no suppression can name;
// kept loaded, it stays reachable from the driver's own data.
int pin_gl_driver(dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name;
    size_t n = name ? std::strlen(name) : 0;
    if (n > 7 && std::strcmp(name + n - 7, "_dri.so") == 0) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
void keep_gl_driver_loaded() { dl_iterate_phdr(pin_gl_driver, nullptr); }

TEST(PlatformWindow, RunsPacedFramesUntilClosed)
{
    g_rec = {};
    ASSERT_TRUE(platform_init(320, 240, "Quilgrove test"));
    ASSERT_NE(platform_window(), nullptr);
    keep_gl_driver_loaded();
    // The context is current on the window whichever path made it, 3.3 or later,
    // and hands out entry points of its own.
    ASSERT_TRUE(platform_gl_current());
    EXPECT_NE(platform_gl_proc("glGenVertexArrays"), nullptr);
    GLint major = 0, minor = 0;
    glGetIntegerv(0x821B /* GL_MAJOR_VERSION */, &major);
    glGetIntegerv(0x821C /* GL_MINOR_VERSION */, &minor);
    EXPECT_GE(major * 10 + minor, 33);
    int w = 0, h = 0;
    platform_window_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    platform_applied_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_FALSE(platform_is_fullscreen());
    EXPECT_GT(platform_target_fps(), 0);
    platform_set_msaa(3);
    EXPECT_EQ(platform_get_msaa(), 4);
    platform_set_cursor_shape(2);   // resize-all falls back to the hand
    platform_set_hover_cursor(true);
    platform_set_cursor_shape(0);
    platform_clipboard_set("qg clip");
    EXPECT_STREQ(platform_clipboard_get(), "qg clip");
    platform_clipboard_set("a\xFF" "b\xE2\x82");
    EXPECT_STREQ(platform_clipboard_get(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD") << "malformed clipboard text is repaired";
    platform_pump();

    // Our own resize reaches the renderer at once and is not the user's.
    platform_set_window_size(400, 300);
    test_wait_for([&] {
        platform_pump();
        platform_applied_size(&w, &h);
        return w == 400 && h == 300;
    }, 60);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_FALSE(platform_window_user_resized());

    platform_set_shutdown_hook(count_hook);
    platform_run(count_frame);   // returns after platform_shutdown
    EXPECT_EQ(g_rec.frames, 6);
    EXPECT_LE(g_rec.max_dt, 0.1);
    EXPECT_EQ(g_rec.pixel[1], 255);
    EXPECT_EQ(g_rec.pixel[0], 0);
    EXPECT_EQ(g_rec.hook_runs, 1);
    EXPECT_EQ(platform_window(), nullptr);
    EXPECT_FALSE(platform_gl_current());
    // Five paced frames at the monitor's rate take some time; a loop that does
    // not wait at all finishes them within a millisecond.
    EXPECT_GT(g_rec.last_time - g_rec.first_time, 5.0 / 1000.0);
    platform_shutdown();   // a second call does nothing
    EXPECT_EQ(g_rec.hook_runs, 1);
    platform_window_size(&w, &h);
    EXPECT_EQ(w, 0);
}

// A paste reads another program's text, gives "" for one that never answers
// (after a short wait, not for ever: the window library's own read would not
// return), and reads our own text back while our window holds the clipboard,
// though the window library answers no one while the main thread waits.
TEST(PlatformWindow, PastesFromOtherProgramsAndOurOwnCopy)
{
    ASSERT_TRUE(platform_init(320, 240, "Quilgrove test"));
    keep_gl_driver_loaded();
    platform_clipboard_set("ours");
    EXPECT_STREQ(platform_clipboard_get(), "ours");
    {
        FakeClipboardOwner theirs;
        ASSERT_TRUE(theirs.start(CLIP_ANSWER_UTF8, "theirs"));
        platform_pump();
        EXPECT_STREQ(platform_clipboard_get(), "theirs");
    }
    FakeClipboardOwner hung;
    ASSERT_TRUE(hung.start(CLIP_ANSWER_NEVER, "never"));
    EXPECT_STREQ(platform_clipboard_get(), "");
    platform_clipboard_set("ours again");
    EXPECT_STREQ(platform_clipboard_get(), "ours again");
    platform_pump();
    EXPECT_STREQ(platform_clipboard_get(), "ours again");
    platform_shutdown();
}

// Starts the quilgrove binary with a private HOME and PATH, waits for its
// game to come up, closes its window and gives the exit status (-1: it hung).
int run_client(const std::string &home, const std::string &bin, const std::string &out, bool *closed)
{
    pid_t pid = test_client_start({"-v"}, home, bin, out);
    if (pid < 0) return -1;
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, out, "[Game]");
    *closed = rc != -2;
    return rc == -2 ? 0 : rc;
}

TEST(PlatformSmoke, BinaryStartsRegistersItselfOnceAndClosesWithItsWindow)
{
    std::string root = test_temp_dir("smoke");
    std::string home = root + "/home", bin = root + "/bin", log = root + "/tools.log";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *tool : {"xdg-mime", "update-desktop-database"})
        test_write_file(bin + "/" + tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + log + "'\n", 0755);
    std::string out = root + "/out.txt", entry = home + "/.local/share/applications/quilgrove.desktop";

    bool closed = false;
    EXPECT_EQ(run_client(home, bin, out, &closed), 0) << test_read_file(out + ".err");
    EXPECT_TRUE(closed) << test_read_file(out) << test_read_file(out + ".err");
    EXPECT_EQ(test_read_file(out).find("File not found: assets/guestavatar.png"), std::string::npos)
        << "the guest picture is shipped";
    std::string first_entry = test_read_file(entry);
    EXPECT_NE(first_entry.find("Exec=\"" + std::string(QG_BINARY_DIR) + "/quilgrove\" -- %u\n"), std::string::npos)
        << first_entry;
    EXPECT_NE(first_entry.find("Path=" + std::string(QG_BINARY_DIR) + "\n"), std::string::npos) << first_entry;
    std::string calls = test_read_file(log);
    EXPECT_NE(calls.find("xdg-mime default quilgrove.desktop x-scheme-handler/quilgrove\n"), std::string::npos);
    EXPECT_NE(calls.find("update-desktop-database " + home + "/.local/share/applications\n"), std::string::npos);

    // The second start finds its entry current: nothing is rewritten or registered.
    EXPECT_EQ(run_client(home, bin, out, &closed), 0) << test_read_file(out + ".err");
    EXPECT_TRUE(closed);
    EXPECT_EQ(test_read_file(entry), first_entry);
    EXPECT_EQ(test_read_file(log), calls);
    test_remove_tree(root);
}

// The window's icon comes once the first frame is up: the shipped 256 x 256
// picture, once, though the install root's candidates name its file twice.
TEST(PlatformSmoke, TheWindowGetsTheShippedIconOnce)
{
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("icon", &dirs));
    pid_t pid = test_client_start({"-v"}, dirs.home, dirs.bin, dirs.out);
    ASSERT_GT(pid, 0);
    std::vector<unsigned long> icon;
    EXPECT_TRUE(test_wait_for([&] { return test_client_window_cardinals(pid, "_NET_WM_ICON", &icon); }, 60))
        << test_read_file(dirs.out);
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon[0], 256u);
    EXPECT_EQ(icon[1], 256u);
    EXPECT_EQ(icon.size(), 2u + 256u * 256u) << "one picture";
    test_client_close_window(pid);
    EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr), 0);
    test_remove_tree(dirs.root);
}

// Ctrl+C and SIGTERM end the client as the window manager's close does (the// Ctrl+C and SIGTERM end the client as the window manager's close does (the
// smoke test above): the main loop ends, the game's shutdown runs, exit 0.
TEST(PlatformSmoke, CtrlCAndSigtermEndTheClientAsClosingItsWindowDoes)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ClientDirs dirs;
        ASSERT_TRUE(test_client_dirs("signal", &dirs));
        pid_t pid = test_client_start({"-v"}, dirs.home, dirs.bin, dirs.out);
        ASSERT_GT(pid, 0);
        // Into the main loop: the window's icon comes once the first frame is up.
        std::vector<unsigned long> icon;
        EXPECT_TRUE(test_wait_for([&] { return test_client_window_cardinals(pid, "_NET_WM_ICON", &icon); }, 120))
            << test_read_file(dirs.out);
        kill(pid, sig);
        // A client that ignores the signal runs on until the wait kills it (-1).
        EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
        test_remove_tree(dirs.root);
    }
}

// A FIFO, a directory or a 2 GB file as the options file and the session file:
// the client says so, starts with the defaults, reaches its main loop at once
// and ends on SIGTERM (a FIFO once held it before the window, or in open with
// the signal ignored; a 2 GB options file was read whole before the window).
TEST(PlatformSmoke, SpecialFilesAtStartUpGetALineAndTheDefaults)
{
    for (TestSpecialFile kind : {TEST_FIFO, TEST_DIRECTORY, TEST_OVERSIZED}) {
        SCOPED_TRACE(test_special_file_name(kind));
        ClientDirs dirs;
        ASSERT_TRUE(test_client_dirs("special_files", &dirs));
        std::string exe;
        ASSERT_TRUE(test_client_private_install(dirs, &exe));
        const std::string options = dirs.root + "/install/options.cfg";
        const std::string session = dirs.root + "/install/quilgrove_session.dat";
        ASSERT_TRUE(test_make_special_file(options, kind, QG_TEST_OPTIONS, 2LL << 30));
        ASSERT_TRUE(test_make_special_file(session, kind, "qgtok_x\n", 2LL << 30));
        pid_t pid = test_client_start({"-v"}, dirs.home, dirs.bin, dirs.out, {}, exe);
        ASSERT_GT(pid, 0);
        TestClient owner(pid);
        std::vector<unsigned long> icon;
        EXPECT_TRUE(test_wait_for([&] { return test_client_window_cardinals(pid, "_NET_WM_ICON", &icon); }, 120))
            << test_read_file(dirs.out);
        kill(pid, SIGTERM);
        EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
        std::string err = test_read_file(dirs.out + ".err");
        EXPECT_NE(err.find("[Files] " + options), std::string::npos) << err;
        EXPECT_NE(err.find("[Files] " + session), std::string::npos) << err;
        test_remove_tree(dirs.root);
    }
}

// The real client asked to sit inside a parent window that does not exist:
// the X error does not end it; it says so, runs on in its own window, follows
// the editor's link there and closes with that window as usual.
TEST(PlatformSmoke, AnEmbedParentThatIsNoWindowLeavesTheClientRunning)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, (sockaddr *)&a, &len);
    int editor = -1;
    std::thread accepter([&] {
        pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, 120000) == 1) editor = accept(listener, nullptr, nullptr);   // a client that never comes fails below
        std::string m(32, 0);   // one layout: 640 x 400 at the screen's corner, visible
        std::memcpy(&m[0], "QGEM", 4);
        int32_t v[6] = {0, 0, 640, 400, 0, 0};
        std::memcpy(&m[4], v, sizeof v);
        m[28] = 1;
        if (editor >= 0) send(editor, m.data(), m.size(), MSG_NOSIGNAL);
    });
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("embed_parent", &dirs));
    // An id in a client range nobody on the fresh X server holds.
    pid_t pid = test_client_start({"-v", "--studio-embed", ":" + std::to_string(ntohs(a.sin_port)),
                                   "--studio-embed-parent", "123456789"},
                                  dirs.home, dirs.bin, dirs.out);
    ASSERT_GT(pid, 0);
    accepter.join();
    auto said = [&] { return test_read_file(dirs.out + ".err").find("running in its own window") != std::string::npos; };
    EXPECT_TRUE(test_wait_for(said, 120)) << test_read_file(dirs.out + ".err");
    // Into the main loop: the window's icon comes after the first frame, so the
    // server has taken the reparenting before it. Its error, had it been left to
    // the default handler, reaches the client ahead of the close asked for below,
    // which the run then ends on instead of exiting cleanly.
    std::vector<unsigned long> icon;
    EXPECT_TRUE(test_wait_for([&] { return test_client_window_cardinals(pid, "_NET_WM_ICON", &icon); }, 180))
        << test_read_file(dirs.out + ".err");
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running\n" << test_read_file(dirs.out + ".err");
    EXPECT_EQ(test_read_file(dirs.out + ".err").find("BadWindow"), std::string::npos);
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    EXPECT_TRUE(test_client_grab_window(pid, &rgb, &w, &h));
    EXPECT_EQ(w, 640) << "the editor's layout places its own window";
    EXPECT_EQ(h, 400);
    EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Game]"), 0) << test_read_file(dirs.out + ".err");
    if (editor >= 0) close(editor);
    close(listener);
    test_remove_tree(dirs.root);
}

// A started client ends with its owner, and its X server with it; one whose
// test program dies without ending it is killed by the system all the same
// (a stand-in program here, which would otherwise run for ten minutes).
TEST(TestClientEnds, WithItsOwnerAndWithItsTestProgram)
{
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("owned", &dirs));
    pid_t pid = -1;
    {
        TestClient owned(test_client_start({"600"}, dirs.home, dirs.bin, dirs.out, {}, "/bin/sleep"));
        pid = owned.pid;
        ASSERT_GT(pid, 0);
        ASSERT_NE(test_client_display(pid), nullptr);
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "ended and reaped";
    EXPECT_EQ(test_client_display(pid), nullptr) << "its X server stopped";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t program = fork();
    if (program == 0) {
        close(fds[0]);
        pid_t left[2] = {test_client_start({"600"}, dirs.home, dirs.bin, dirs.out + "2", {}, "/bin/sleep"), -1};
        if (left[0] > 0 && test_client_display(left[0])) left[1] = (pid_t)std::atoi(test_client_display(left[0]) + 1);
        (void)!write(fds[1], left, sizeof left);
        _exit(0);   // neither ended nor waited for
    }
    close(fds[1]);
    pid_t left[2] = {-1, -1};
    EXPECT_EQ(read(fds[0], left, sizeof left), (ssize_t)sizeof left);
    close(fds[0]);
    waitpid(program, nullptr, 0);
    ASSERT_GT(left[0], 0);
    // Gone, or a zombie its new parent has not reaped yet.
    auto gone = [](pid_t p) {
        std::string stat = test_read_file("/proc/" + std::to_string(p) + "/stat");
        size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
    };
    EXPECT_TRUE(test_wait_for([&] { return gone(left[0]); }, 60)) << "the client outlived its test program";
    if (!gone(left[0])) kill(left[0], SIGKILL);
    // Its X server's lock file names the server, and goes with it.
    if (left[1] >= 0) {
        std::string lock = "/tmp/.X" + std::to_string(left[1]) + "-lock";
        EXPECT_TRUE(test_wait_for([&] { return !test_path_exists(lock); }, 60)) << "its X server outlived it";
        std::string server = test_read_file(lock);
        if (!server.empty()) kill((pid_t)std::atoi(server.c_str()), SIGKILL);
    }
}

} // namespace
