// The real window and main loop under Xvfb: a few paced frames, close through
// platform_request_close, the shutdown hook, sizes and pixels; and a smoke run
// of the quilgrove binary that is closed the way a window manager closes it.
#include "platform/platform.h"
#include "tests/support/temp_files.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Xlib last: its macros (None, Bool) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char **environ;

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

TEST(PlatformWindow, RunsPacedFramesUntilClosed)
{
    g_rec = {};
    ASSERT_TRUE(platform_init(320, 240, "Quilgrove test"));
    ASSERT_NE(platform_window(), nullptr);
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
    platform_pump();

    // Our own resize reaches the renderer at once and is not the user's.
    platform_set_window_size(400, 300);
    for (int i = 0; i < 20; i++) {
        platform_pump();
        platform_applied_size(&w, &h);
        if (w == 400 && h == 300) break;
        usleep(10000);
    }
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
    // Five paced frames at the monitor's rate take some time; a loop that does
    // not wait at all finishes them within a millisecond.
    EXPECT_GT(g_rec.last_time - g_rec.first_time, 5.0 / 1000.0);
    platform_shutdown();   // a second call does nothing
    EXPECT_EQ(g_rec.hook_runs, 1);
    platform_window_size(&w, &h);
    EXPECT_EQ(w, 0);
}

long window_pid(Display *d, Window w)
{
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success && data && count == 1)
        pid = (long)*(unsigned long *)data;
    if (data) XFree(data);
    return pid;
}

// Finds the top-level window of class "quilgrove" that the child process owns
// (other tests may have windows of that class open) and asks it to close.
bool close_client_window(Display *d, pid_t child)
{
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root_ret, parent_ret, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) return false;
    bool sent = false;
    for (unsigned int i = 0; i < n && !sent; i++) {
        XClassHint hint;
        if (!XGetClassHint(d, children[i], &hint)) continue;
        bool ours = hint.res_class && std::strcmp(hint.res_class, "quilgrove") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (!ours || window_pid(d, children[i]) != (long)child) continue;
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = children[i];
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)del;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, children[i], False, NoEventMask, &ev);
        XFlush(d);
        sent = true;
    }
    if (children) XFree(children);
    return sent;
}

// Starts the quilgrove binary with a private HOME and PATH, waits for its
// game to come up, closes its window and gives the exit status (-1: it hung).
int run_client(const std::string &home, const std::string &bin, const std::string &out, bool *closed)
{
    std::string exe = std::string(QG_BINARY_DIR) + "/quilgrove";
    std::vector<std::string> env_store = {"HOME=" + home,
                                          "PATH=" + bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""),
                                          "QG_PRODUCTION_SITE=off"};   // no fetches beyond this machine
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "PATH=", 5) && std::strncmp(*e, "QG_PRODUCTION_SITE=", 19))
            env_store.push_back(*e);
    std::vector<char *> envp;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char *argv[] = {exe.c_str(), "-v", nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, (char *const *)argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;

    Display *d = XOpenDisplay(nullptr);
    // Poll until the window exists and the close request was delivered; the
    // loop is bounded so a broken start fails instead of hanging.
    *closed = false;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 400 && !done; i++) {
        if (d && !*closed && test_read_file(out).find("[Game]") != std::string::npos)
            *closed = close_client_window(d, pid);
        usleep(25000);
        done = waitpid(pid, &status, WNOHANG);
    }
    if (d) XCloseDisplay(d);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

} // namespace
