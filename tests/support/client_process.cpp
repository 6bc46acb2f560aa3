// Runs of the real quilgrove binary for smoke and screenshot tests.
#include "tests/support/client_process.h"

#include "tests/support/temp_files.h"
#include "tests/support/x_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char **environ;

bool test_client_dirs(const char *tag, ClientDirs *d)
{
    d->root = test_temp_dir(tag);
    d->home = d->root + "/home", d->bin = d->root + "/bin", d->out = d->root + "/out.txt";
    if (mkdir(d->home.c_str(), 0755) != 0 || mkdir(d->bin.c_str(), 0755) != 0) return false;
    bool ok = true;
    for (const char *tool : {"xdg-mime", "update-desktop-database"})
        ok = test_write_file(d->bin + "/" + tool, "#!/bin/sh\nexit 0\n", 0755) && ok;
    return ok;
}

pid_t test_client_start(const std::vector<std::string> &args, const std::string &home, const std::string &bin,
                        const std::string &out)
{
    std::string exe = std::string(QG_BINARY_DIR) + "/quilgrove";
    std::vector<std::string> env_store = {"HOME=" + home,
                                          "PATH=" + bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""),
                                          "QG_PRODUCTION_SITE=off"};   // no fetches beyond this machine
    // The whole client's exit leak scan stops the GL driver's worker threads
    // while they wind down, which now and then crashes the scanner itself; the
    // client's memory is still checked for errors, and its modules for leaks
    // by their own tests.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env_store.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && asan[0] ? ":" : "") + "detect_leaks=0");
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "PATH=", 5) && std::strncmp(*e, "QG_PRODUCTION_SITE=", 19) &&
            std::strncmp(*e, "ASAN_OPTIONS=", 13))
            env_store.push_back(*e);
    std::vector<char *> envp;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = {exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

pid_t test_client_join(const std::string &site, int game_port, const ClientDirs &dirs)
{
    setenv("QG_LOCAL_SITE", site.c_str(), 1);
    setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
    pid_t pid = test_client_start({"--local", "--connect", "12", "127.0.0.1", std::to_string(game_port), "--guest", "-v"},
                                  dirs.home, dirs.bin, dirs.out);
    unsetenv("QG_LOCAL_SITE");
    unsetenv("QG_LOCAL_TCP");
    return pid;
}

static long window_pid(Display *d, Window w)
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

// The top-level window of class "quilgrove" that the child owns (other tests
// may have windows of that class open); 0 when there is none yet.
static Window client_window(Display *d, pid_t child)
{
    Window root_ret, parent_ret, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        XClassHint hint;
        if (!XGetClassHint(d, children[i], &hint)) continue;
        bool ours = hint.res_class && std::strcmp(hint.res_class, "quilgrove") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (ours && window_pid(d, children[i]) == (long)child) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

bool test_client_close_window(pid_t child)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window w = client_window(d, child);
    if (w) {
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &ev);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

bool test_client_grab_window(pid_t child, std::vector<unsigned char> *rgb, int *w, int *h)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window win = client_window(d, child);
    XCloseDisplay(d);
    XCapture pic;
    if (!win || !x_capture_window(win, &pic)) return false;
    *rgb = std::move(pic.rgb);
    *w = pic.width, *h = pic.height;
    return true;
}

int test_client_wait(pid_t child, int polls, const std::string &out, const char *ready)
{
    bool closed = ready == nullptr;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < polls && !done; i++) {
        if (!closed && test_read_file(out).find(ready) != std::string::npos) closed = test_client_close_window(child);
        usleep(25000);
        done = waitpid(child, &status, WNOHANG);
    }
    if (!done) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    if (!closed) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
