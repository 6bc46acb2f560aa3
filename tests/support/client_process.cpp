// Runs of the real quilgrove binary for smoke and screenshot tests.
#include "tests/support/client_process.h"

#include "tests/support/temp_files.h"
#include "tests/support/x_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern char **environ;

// Each run of the binary gets an X server of its own: windows of tests running
// beside it would otherwise cover its window, and an X server keeps no pixels
// of a covered window, so a screen capture would show theirs.
struct PrivateDisplay {
    pid_t child, server;
    char name[16];
};
static PrivateDisplay g_displays[16];

// Starts path with argv (envp: null keeps this environment; the path is then
// looked up in PATH), its output to out and its errors to err ("" /dev/null),
// closing close_fd. The child asks for death_signal when this thread ends, so
// that neither a client nor its X server outlives a test program that died or
// failed before it could end them. -1 when it cannot fork.
static pid_t spawn_bound(const char *path, char *const argv[], char *const envp[], const char *out, const char *err,
                         int death_signal, int close_fd = -1)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    prctl(PR_SET_PDEATHSIG, death_signal);
    if (getppid() != parent) _exit(127);   // the parent already gone
    if (close_fd >= 0) close(close_fd);
    int o = open(out[0] ? out : "/dev/null", out[0] ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, 0644);
    int e = open(err[0] ? err : "/dev/null", err[0] ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    if (o > 2) close(o);
    if (e > 2) close(e);
    if (envp) execve(path, argv, envp);
    else execvp(path, argv);
    _exit(127);
}

static bool private_display_start(PrivateDisplay *out)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server would otherwise reset whenever its last client leaves (a
    // screen capture, say), refusing a client that connects meanwhile ("Failed to init GLFW").
    const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    // SIGTERM: the server removes its lock file and socket as it goes.
    pid_t pid = spawn_bound("Xvfb", (char *const *)argv, nullptr, "", "", SIGTERM, fds[0]);
    int rc = pid > 0 ? 0 : -1;
    close(fds[1]);
    char buf[16] = {};
    size_t got = 0;
    // The server writes its display number once it takes connections.
    struct pollfd p = {fds[0], POLLIN, 0};
    while (rc == 0 && got < sizeof buf - 1 && !std::memchr(buf, '\n', got) && poll(&p, 1, 20000) > 0) {
        ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fds[0]);
    int number = got && std::memchr(buf, '\n', got) ? std::atoi(buf) : -1;
    if (rc == 0 && number < 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (rc != 0 || number < 0) return false;
    out->server = pid;
    std::snprintf(out->name, sizeof out->name, ":%d", number);
    return true;
}

static PrivateDisplay *display_of(pid_t child)
{
    for (PrivateDisplay &d : g_displays)
        if (d.child == child && d.server > 0) return &d;
    return nullptr;
}

static const char *display_name(pid_t child)
{
    PrivateDisplay *d = display_of(child);
    return d ? d->name : nullptr;
}

const char *test_client_display(pid_t child) { return display_name(child); }

static void private_display_stop(pid_t child)
{
    PrivateDisplay *d = display_of(child);
    if (!d) return;
    kill(d->server, SIGTERM);
    waitpid(d->server, nullptr, 0);
    *d = {};
}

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

// The install root's options file holds the test options (written whole through a rename).
static void seed_options()
{
    std::string path = std::string(QG_BINARY_DIR) + "/options.cfg";
    std::string text = test_read_file(path);
    if (text.find("always_play_cpu_limit=1") != std::string::npos) return;
    std::string tmp = path + "." + std::to_string(getpid());
    if (test_write_file(tmp, text + (text.empty() || text.back() == '\n' ? "" : "\n") + QG_TEST_OPTIONS))
        (void)!rename(tmp.c_str(), path.c_str());
}

bool test_client_private_install(const ClientDirs &dirs, std::string *exe)
{
    std::string root = dirs.root + "/install";
    *exe = root + "/quilgrove";
    // An install holds the music decoding program beside the client.
    return mkdir(root.c_str(), 0755) == 0 && link((std::string(QG_BINARY_DIR) + "/quilgrove").c_str(), exe->c_str()) == 0 &&
           link((std::string(QG_BINARY_DIR) + "/quilgrove-decoder").c_str(), (root + "/quilgrove-decoder").c_str()) == 0 &&
           symlink((std::string(QG_BINARY_DIR) + "/assets").c_str(), (root + "/assets").c_str()) == 0 &&
           test_write_file(root + "/options.cfg", QG_TEST_OPTIONS);
}

pid_t test_client_start(const std::vector<std::string> &args, const std::string &home, const std::string &bin,
                        const std::string &out, const std::vector<std::string> &env, const std::string &private_exe)
{
    if (private_exe.empty()) seed_options();
    std::string exe = private_exe.empty() ? std::string(QG_BINARY_DIR) + "/quilgrove" : private_exe;
    std::vector<std::string> env_store = {"HOME=" + home,
                                          "PATH=" + bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""),
                                          "QG_PRODUCTION_SITE=off"};   // no fetches beyond this machine
    for (const std::string &e : env) {
        std::string name = e.substr(0, e.find('=') + 1);
        for (size_t i = 0; i < env_store.size(); i++)
            if (env_store[i].rfind(name, 0) == 0) env_store.erase(env_store.begin() + (long)i--);
        env_store.push_back(e);
    }
    // The whole client's exit leak scan stops the GL driver's worker threads
    // while they wind down, which now and then crashes the scanner itself; the
    // client's memory is still checked for errors, and its modules for leaks
    // by their own tests.
    // A caller that names ASAN_OPTIONS itself (a run under the leak check) keeps its own.
    const char *asan = std::getenv("ASAN_OPTIONS");
    bool own_asan = false;
    for (const std::string &e : env) own_asan = own_asan || e.rfind("ASAN_OPTIONS=", 0) == 0;
    if (!own_asan)
        env_store.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && asan[0] ? ":" : "") + "detect_leaks=0");
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "PATH=", 5) && std::strncmp(*e, "QG_PRODUCTION_SITE=", 19) &&
            std::strncmp(*e, "ASAN_OPTIONS=", 13)) {
            bool overridden = false;
            for (const std::string &o : env) overridden = overridden || std::strncmp(*e, o.c_str(), o.find('=') + 1) == 0;
            if (!overridden) env_store.push_back(*e);
        }
    PrivateDisplay *slot = nullptr;
    for (PrivateDisplay &d : g_displays)
        if (!slot && d.server == 0) slot = &d;
    PrivateDisplay display = {};
    if (!slot || !private_display_start(&display)) return -1;
    for (size_t i = 0; i < env_store.size(); i++)
        if (env_store[i].rfind("DISPLAY=", 0) == 0) env_store.erase(env_store.begin() + (long)i--);
    env_store.push_back(std::string("DISPLAY=") + display.name);
    std::vector<char *> envp;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = {exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::string err = out + ".err";
    pid_t pid = spawn_bound(exe.c_str(), argv.data(), envp.data(), out.c_str(), err.c_str(), SIGKILL);
    if (pid < 0) {
        kill(display.server, SIGTERM);
        waitpid(display.server, nullptr, 0);
        return -1;
    }
    display.child = pid;
    *slot = display;
    // Ended and reaped with its X server when the test ends, whatever path it took.
    test_on_scope_end((void *)(intptr_t)pid, [](void *key) { test_client_end((pid_t)(intptr_t)key); });
    return pid;
}

void test_client_end(pid_t child)
{
    if (child <= 0) return;
    test_scope_forget((void *)(intptr_t)child);
    if (!display_of(child)) return;   // already waited for
    int status = 0;
    // Not reaped yet (else a pid that may be another process's by now is left alone): killed, then waited for.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    private_display_stop(child);
}

pid_t test_client_join(const std::string &site, int game_port, const ClientDirs &dirs, const std::string &private_exe)
{
    setenv("QG_LOCAL_SITE", site.c_str(), 1);
    setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
    pid_t pid = test_client_start({"--local", "--connect", "12", "127.0.0.1", std::to_string(game_port), "--guest", "-v"},
                                  dirs.home, dirs.bin, dirs.out, {}, private_exe);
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

bool test_client_window_cardinals(pid_t child, const char *property, std::vector<unsigned long> *values)
{
    values->clear();
    Display *d = XOpenDisplay(display_name(child));
    if (!d) return false;
    Window w = client_window(d, child);
    Atom type;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = w && XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1 << 20, False, XA_CARDINAL, &type,
                                      &format, &count, &after, &data) == Success &&
              data && format == 32;
    if (ok) values->assign((unsigned long *)data, (unsigned long *)data + count);
    if (data) XFree(data);
    XCloseDisplay(d);
    return ok;
}

bool test_client_close_window(pid_t child)
{
    Display *d = XOpenDisplay(display_name(child));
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

// The X test extension's key call (its header is not needed for this one
// function; the library is linked by the test build).
extern "C" int XTestFakeKeyEvent(Display *d, unsigned int keycode, Bool is_press, unsigned long delay);
extern "C" int XTestFakeButtonEvent(Display *d, unsigned int button, Bool is_press, unsigned long delay);
extern "C" int XTestFakeMotionEvent(Display *d, int screen, int x, int y, unsigned long delay);

bool test_client_click(pid_t child, int x, int y)
{
    Display *d = XOpenDisplay(display_name(child));
    if (!d) return false;
    Window win = client_window(d, child);
    if (win) {
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
        usleep(150000);   // the pointer's position reaches the client before the press
        XTestFakeButtonEvent(d, 1, True, 0);
        XSync(d, False);
        usleep(150000);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return win != 0;
}

bool test_client_hold_keys(pid_t child, const std::vector<unsigned long> &keysyms, int milliseconds)
{
    Display *d = XOpenDisplay(display_name(child));
    if (!d) return false;
    Window win = client_window(d, child);
    std::vector<KeyCode> codes;
    for (unsigned long ks : keysyms)
        if (KeyCode kc = XKeysymToKeycode(d, (KeySym)ks)) codes.push_back(kc);
    bool ok = win && !codes.empty() && codes.size() == keysyms.size();
    if (ok) {
        XRaiseWindow(d, win);
        XSetInputFocus(d, win, RevertToParent, CurrentTime);
        XSync(d, False);
        usleep(100000);
        for (KeyCode kc : codes) XTestFakeKeyEvent(d, kc, True, 0);
        XSync(d, False);
        usleep((useconds_t)milliseconds * 1000);
        for (KeyCode kc : codes) XTestFakeKeyEvent(d, kc, False, 0);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return ok;
}

bool test_client_hold_key(pid_t child, unsigned long keysym, int milliseconds)
{
    return test_client_hold_keys(child, {keysym}, milliseconds);
}

bool test_client_type(pid_t child, const char *text)
{
    Display *d = XOpenDisplay(display_name(child));
    if (!d) return false;
    Window win = client_window(d, child);
    if (win) {
        XRaiseWindow(d, win);
        XSetInputFocus(d, win, RevertToParent, CurrentTime);
        XSync(d, False);
        usleep(100000);
    }
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (const char *p = text; win && *p; p++) {
        KeySym ks = *p == '\n' ? XK_Return : (KeySym)(unsigned char)*p;
        KeyCode kc = XKeysymToKeycode(d, ks);
        if (!kc) continue;
        KeySym *map;
        int per = 0;
        map = XGetKeyboardMapping(d, kc, 1, &per);
        bool shifted = map && per > 1 && map[0] != ks && map[1] == ks;
        if (map) XFree(map);
        if (shifted) XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeKeyEvent(d, kc, True, 0);
        XTestFakeKeyEvent(d, kc, False, 0);
        if (shifted) XTestFakeKeyEvent(d, shift, False, 0);
        XSync(d, False);
        usleep(40000);   // a frame or two between keys
    }
    XCloseDisplay(d);
    return win != 0;
}

bool test_client_grab_window(pid_t child, std::vector<unsigned char> *rgb, int *w, int *h)
{
    Display *d = XOpenDisplay(display_name(child));
    if (!d) return false;
    Window win = client_window(d, child);
    XCloseDisplay(d);
    XCapture pic;
    if (!win || !x_capture_window(win, &pic, display_name(child))) return false;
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
    }
    private_display_stop(child);
    test_scope_forget((void *)(intptr_t)child);
    if (!done) return -1;
    if (!closed) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool test_wait_for(const std::function<bool()> &done, int seconds)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
