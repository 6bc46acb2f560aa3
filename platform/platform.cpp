// The window and its GL context over GLFW, the paced main loop, window-size
// tracking into the renderer, cursors, MSAA, clipboard and desktop services.
// Everything runs on the main thread; GLFW callbacks run inside the event poll.
#include "platform/platform.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/worker.h"

#include "platform/glx_context.h"
#include "platform/http.h"
#include "platform/input_routing.h"
#include "platform/log.h"
#include "platform/loop_rules.h"
#include "platform/screenshot.h"
#include "platform/studio_embed.h"
#include "platform/utf8.h"
#include "platform/x_selection.h"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#ifndef GL_MULTISAMPLE
#define GL_MULTISAMPLE 0x809D
#endif

extern char **environ;

struct SizeRecord { GLFWwindow *window; int w, h; };

// The window and its loop: cursors, size records, pacing, the clipboard copy
// and what the last poll saw.
static struct PlatformState {
    GLFWwindow *window;
    FrameCallback frame;
    void (*shutdown_hook)();
    GLFWcursor *hand_cursor, *resize_cursor;
    int cursor_shape, applied_cursor;
    bool hover;
    WindowSizeTracker size;
    int msaa;
    int loop_last_fs, loop_last_fps;
    bool wayland, shutdown_done;
    int saved_x, saved_y, saved_w, saved_h, saved_decorated;
    SizeRecord records[4];
    CpuSample cpu;
    void (*resize_handler)(int width, int height);   // registered by the game
    int (*fps_setting)();
    int (*fps_override)();
    char *clipboard_text;       // the clipboard repaired to valid UTF-8, when it was not
    size_t clipboard_capacity;
    char *clipboard_ours;       // X11: the text we last put on the clipboard
    unsigned long clipboard_owner; // X11: the window that held it then (the window library's)
    StillState still;           // still frames: when the last one holds until
    double frame_still_for;     // what the frame being run said of its picture (0: it moves)
    bool window_event;          // an input or window event came in the last poll
    int keys_held, buttons_held;
    bool icon_pending;          // the window's icon, set once the loop's first frame is shown
} g_platform = {nullptr, nullptr, nullptr, nullptr, nullptr, 0, -1, false, {}, 0, -1, -999, false, false,
            0, 0, 0, 0, 1, {}, {}, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, {}, 0, false, 0, 0, false};

static const char *const kNoGpuText =
    "Your GPU does not meet QuilGrove's requirements.\n\nQuilGrove Requires OpenGL 3.3 or higher to run!\n\n"
    "If you are in a windows VM, look for ways to fix it for your specific setup.\n"
    "You may need to use Mesa on a normal machine, but it will be slow.\nError: %s";

GLFWwindow *platform_window() { return g_platform.window; }

// ---- GL context ----

// The window's context, whichever path made it.
static void context_make_current(GLFWwindow *w)
{
    if (glx_context_active()) glx_context_make_current();
    else glfwMakeContextCurrent(w);
}

static void context_swap_interval(int interval)
{
    if (glx_context_active()) glx_context_swap_interval(interval);
    else glfwSwapInterval(interval);
}

static void context_swap(GLFWwindow *w)
{
    if (glx_context_active()) glx_context_swap();
    else glfwSwapBuffers(w);
}

bool platform_gl_current() { return glfwGetCurrentContext() != nullptr || glx_any_current(); }

void *platform_gl_proc(const char *name)
{
    if (glfwGetCurrentContext()) return (void *)glfwGetProcAddress(name);
    return glx_any_current() ? glx_proc_address(name) : nullptr;
}

// ---- sizes ----

static void platform_query_size(GLFWwindow *w, int *out_w, int *out_h)
{
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(w, &ww, &wh);
    glfwGetFramebufferSize(w, &fw, &fh);
    winsize_pick_query(ww, wh, fw, fh, out_w, out_h);
}

static SizeRecord *find_record(GLFWwindow *w, bool create)
{
    for (SizeRecord &r : g_platform.records)
        if (r.window == w) return &r;
    if (!create) return nullptr;
    for (SizeRecord &r : g_platform.records)
        if (!r.window) return &r;
    return nullptr;
}

static void platform_drawable_size(GLFWwindow *w, int *out_w, int *out_h)
{
    platform_query_size(w, out_w, out_h);
    bool maximised = glfwGetWindowAttrib(w, GLFW_MAXIMIZED) != 0;
    bool main_ok = w != g_platform.window ||
                   (!g_platform.size.dirty && !g_platform.size.fs_transition && !glfwGetWindowMonitor(w));
    SizeRecord *r = find_record(w, false);
    if (!maximised && main_ok && r && winsize_use_record(*out_w, *out_h, r->w, r->h)) {
        *out_w = r->w;
        *out_h = r->h;
    }
}

static void platform_record_window_size(GLFWwindow *w)
{
    if (!w) return;
    int qw, qh;
    platform_query_size(w, &qw, &qh);
    SizeRecord *existing = find_record(w, false);
    SizeRecord *r = existing ? existing : find_record(w, true);
    if (!r) return;
    bool maximised = glfwGetWindowAttrib(w, GLFW_MAXIMIZED) != 0;
    if (!winsize_record_allowed(existing != nullptr, maximised, r->w, r->h, qw, qh)) return;
    *r = {w, qw, qh};
}

void platform_update_window_state()
{
    GLFWwindow *w = g_platform.window;
    if (!w) return;
    bool maximised = glfwGetWindowAttrib(w, GLFW_MAXIMIZED) != 0;
    bool fullscreen = glfwGetWindowMonitor(w) != nullptr;
    // winsize_check compares the states itself; the drawable size must see
    // the dirty flag that a state change sets, so settle the flags first.
    int mx = maximised ? 1 : 0, fs = fullscreen ? 1 : 0;
    if ((g_platform.size.last_max != -1 && g_platform.size.last_max != mx) ||
        (g_platform.size.last_fs != -1 && g_platform.size.last_fs != fs)) {
        g_platform.size.dirty = 1;
        g_platform.size.pending = 0;
    }
    int dw, dh;
    platform_drawable_size(w, &dw, &dh);
    bool changed = false;
    winsize_check(&g_platform.size, dw, dh, maximised, fullscreen, glfwGetTime(), &changed);
    if (changed && g_platform.resize_handler) g_platform.resize_handler(g_platform.size.applied_w, g_platform.size.applied_h);
}

static void on_size_event(GLFWwindow *w, bool window_event, int width, int height)
{
    bool maximised = glfwGetWindowAttrib(w, GLFW_MAXIMIZED) != 0;
    bool on_monitor = glfwGetWindowMonitor(w) != nullptr;
    winsize_on_size_event(&g_platform.size, window_event, width, height, maximised, on_monitor, glfwGetTime());
}

static void platform_on_framebuffer_size(GLFWwindow *w, int width, int height)
{
    g_platform.window_event = true;
    on_size_event(w, false, width, height);
}
static void platform_on_window_size(GLFWwindow *w, int width, int height)
{
    g_platform.window_event = true;
    on_size_event(w, true, width, height);
}
static void platform_on_maximize(GLFWwindow *, int maximised)
{
    g_platform.window_event = true;
    winsize_on_maximize(&g_platform.size, maximised != 0);
}

// ---- events that end a still screen ----
// Every input and window event is seen here before it is routed, so that the
// loop draws again; held keys and buttons keep frames coming (the game's own
// key repeat and drags run on them).

static void count_held(int *held, int action)
{
    if (action == GLFW_PRESS) (*held)++;
    else if (action == GLFW_RELEASE && *held > 0) (*held)--;
}

static void seen_key(GLFWwindow *w, int key, int scancode, int action, int mods)
{
    g_platform.window_event = true;
    count_held(&g_platform.keys_held, action);
    platform_on_key(w, key, scancode, action, mods);
}

static void seen_char(GLFWwindow *w, unsigned int codepoint)
{
    g_platform.window_event = true;
    platform_on_char(w, codepoint);
}

static void seen_mouse_button(GLFWwindow *w, int button, int action, int mods)
{
    g_platform.window_event = true;
    count_held(&g_platform.buttons_held, action);
    platform_on_mouse_button(w, button, action, mods);
}

static void seen_cursor_pos(GLFWwindow *w, double x, double y)
{
    g_platform.window_event = true;
    platform_on_cursor_pos(w, x, y);
}

static void seen_scroll(GLFWwindow *w, double xoff, double yoff)
{
    g_platform.window_event = true;
    platform_on_scroll(w, xoff, yoff);
}

static void seen_window_event(GLFWwindow *) { g_platform.window_event = true; }
static void seen_window_flag(GLFWwindow *, int) { g_platform.window_event = true; }

// Focus lost: what was held is released as far as still frames go.
static void seen_focus(GLFWwindow *, int focused)
{
    g_platform.window_event = true;
    if (!focused) g_platform.keys_held = g_platform.buttons_held = 0;
}

void platform_frame_still_for(double seconds) { g_platform.frame_still_for = seconds > 0 ? seconds : 0; }

// What keeps frames coming whatever the screen says: a held key or button, a
// gamepad (polled, it sends no events), the editor link.
static bool frames_held()
{
    if (g_platform.keys_held > 0 || g_platform.buttons_held > 0 || studio_embed_requested()) return true;
    for (int j = GLFW_JOYSTICK_1; j <= GLFW_JOYSTICK_LAST; j++)
        if (glfwJoystickPresent(j)) return true;
    return false;
}

void platform_window_size(int *w, int *h)
{
    if (!g_platform.window) {
        *w = 0;
        *h = 0;
        return;
    }
    platform_drawable_size(g_platform.window, w, h);
}

void platform_applied_size(int *w, int *h)
{
    *w = g_platform.size.applied_w;
    *h = g_platform.size.applied_h;
}

void platform_set_window_size(int w, int h)
{
    if (studio_embed_requested() || !g_platform.window) return;
    winsize_begin_programmatic(&g_platform.size, w, h);
    glfwSetWindowSize(g_platform.window, w, h);
    g_platform.size.dirty = 1;
    g_platform.size.applied_w = g_platform.size.applied_h = 0;
    g_platform.size.pending = 0;
    platform_update_window_state();
    g_platform.size.programmatic = 0;
}

bool platform_window_user_resized() { return g_platform.size.user_resized != 0; }
bool platform_is_fullscreen() { return g_platform.window && glfwGetWindowMonitor(g_platform.window); }

static void begin_fullscreen_switch()
{
    g_platform.size.fs_transition = 1;
    g_platform.size.dirty = 1;
    g_platform.size.pending = 0;
    g_platform.size.applied_w = g_platform.size.applied_h = 0;
}

void platform_set_fullscreen(bool on)
{
    GLFWwindow *w = g_platform.window;
    if (studio_embed_requested() || !w) return;
    if (on) {
        GLFWmonitor *mon = glfwGetPrimaryMonitor();
        const GLFWvidmode *mode = mon ? glfwGetVideoMode(mon) : nullptr;
        if (!mode) return;
        if (!glfwGetWindowMonitor(w)) {
            glfwGetWindowPos(w, &g_platform.saved_x, &g_platform.saved_y);
            glfwGetWindowSize(w, &g_platform.saved_w, &g_platform.saved_h);
            g_platform.saved_decorated = glfwGetWindowAttrib(w, GLFW_DECORATED);
        }
        begin_fullscreen_switch();
        glfwSetWindowMonitor(w, mon, 0, 0, mode->width, mode->height, 0);
    } else {
        begin_fullscreen_switch();
        if (glfwGetWindowMonitor(w))
            glfwSetWindowMonitor(w, nullptr, g_platform.saved_x, g_platform.saved_y, g_platform.saved_w, g_platform.saved_h, 0);
        glfwSetWindowAttrib(w, GLFW_DECORATED, g_platform.saved_decorated);
    }
    context_swap_interval(0);
}

// ---- frame rate ----

// A pacing source the game registered, 0 without one.
static int pacing_value(int (*source)()) { return source ? source() : 0; }

int platform_target_fps()
{
    int rate = 0;
    if (g_platform.window) {
        GLFWmonitor *mon = glfwGetWindowMonitor(g_platform.window);
        if (!mon) mon = glfwGetPrimaryMonitor();
        const GLFWvidmode *mode = mon ? glfwGetVideoMode(mon) : nullptr;
        if (mode) rate = mode->refreshRate;
    }
    return pacing_target_fps(pacing_value(g_platform.fps_override), pacing_value(g_platform.fps_setting), rate);
}

// ---- MSAA and cursors ----

void platform_set_msaa(int samples)
{
    g_platform.msaa = msaa_samples_for(samples);
    if (g_platform.window) {
        if (samples >= 1) glEnable(GL_MULTISAMPLE);
        else glDisable(GL_MULTISAMPLE);
    }
}

int platform_get_msaa() { return g_platform.msaa; }

static void platform_apply_cursor()
{
    if (!g_platform.window) return;
    int want = 0;
    if (g_platform.cursor_shape == 2) want = 2;
    else if (g_platform.cursor_shape == 1 || g_platform.hover) want = 1;
    if (want == g_platform.applied_cursor) return;
    GLFWcursor *c = nullptr;
    if (want == 2) c = g_platform.resize_cursor ? g_platform.resize_cursor : g_platform.hand_cursor;
    else if (want == 1) c = g_platform.hand_cursor;
    glfwSetCursor(g_platform.window, c);
    g_platform.applied_cursor = want;
}

static void cursor_changed()
{
    if (g_platform.window && glfwGetInputMode(g_platform.window, GLFW_CURSOR) == GLFW_CURSOR_NORMAL) platform_apply_cursor();
    else g_platform.applied_cursor = -1;
}

void platform_set_hover_cursor(bool on)
{
    g_platform.hover = on;
    cursor_changed();
}

bool platform_hover_cursor() { return g_platform.hover; }

void platform_set_cursor_shape(int shape)
{
    g_platform.cursor_shape = shape < 0 ? 0 : shape > 2 ? 2 : shape;
    cursor_changed();
}

// ---- clipboard, child processes, CPU ----

static bool glfw_build_has_wayland();

// On X11 the clipboard is read through our own layer with a deadline
// (platform/x_selection.h); only a window library running on Wayland itself
// is asked to read it.
static bool clipboard_on_x11() { return !(g_platform.wayland && glfw_build_has_wayland()); }

void platform_clipboard_set(const char *text)
{
    GLFWwindow *w = g_platform.window ? g_platform.window : glfwGetCurrentContext();
    if (!w) return;
    glfwSetClipboardString(w, text ? text : "");
    if (!clipboard_on_x11()) return;
    // The window library answers other programs' reads only while its events
    // are processed, never while the main thread itself waits in a paste: our
    // own text is kept here, for as long as its window holds the clipboard.
    char *copy = strdup(text ? text : "");
    std::free(g_platform.clipboard_ours);
    g_platform.clipboard_ours = copy;
    g_platform.clipboard_owner = copy ? xsel_clipboard_owner() : 0;
}

// The text as valid UTF-8: itself when it is, else a repaired copy (U+FFFD for
// each bad sequence), so another program's malformed text enters clean.
static const char *clipboard_valid(const char *t)
{
    if (!t) return "";
    size_t len = std::strlen(t);
    if (len > (size_t)INT32_MAX / 3 - 1) len = (size_t)INT32_MAX / 3 - 1;
    if (utf8_valid(t, (int)len) && !t[len]) return t;
    size_t need = len * 3 + 1;
    if (need > g_platform.clipboard_capacity) {
        char *grown = (char *)std::realloc(g_platform.clipboard_text, need);
        if (!grown) return "";
        g_platform.clipboard_text = grown, g_platform.clipboard_capacity = need;
    }
    utf8_repair(g_platform.clipboard_text, (int)need, t, (int)len);
    return g_platform.clipboard_text;
}

const char *platform_clipboard_get()
{
    GLFWwindow *w = g_platform.window ? g_platform.window : glfwGetCurrentContext();
    if (!w) return "";
    if (!clipboard_on_x11()) return clipboard_valid(glfwGetClipboardString(w));
    unsigned long owner = xsel_clipboard_owner();
    if (owner && owner == g_platform.clipboard_owner) return clipboard_valid(g_platform.clipboard_ours);
    return xsel_clipboard_text();
}

int platform_spawn(const char *const *argv, bool wait)
{
    if (!argv || !argv[0]) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The child gets SIGPIPE's default back: an ignored signal would pass down through exec.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, (char *const *)argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    if (!wait) {
        // Reap the child in the background so it leaves no zombie.
        std::thread([pid] { int st; while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {} }).detach();
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only web addresses reach the desktop's opener: the text may come from the
// service, and xdg-open would as readily open a local file or another scheme's
// handler. Control characters and blanks are refused as well.
static bool url_is_web_address(const char *text)
{
    size_t skip = ascii_ncasecmp(text, "http://", 7) == 0 ? 7 : ascii_ncasecmp(text, "https://", 8) == 0 ? 8 : 0;
    if (!skip || !text[skip] || text[skip] == '/') return false;
    for (const unsigned char *c = (const unsigned char *)text; *c; c++)
        if (*c <= ' ' || *c == 0x7f) return false;
    return true;
}

bool platform_open_url(const char *text)
{
    if (!text || !text[0] || !url_is_web_address(text)) return false;
    const char *argv[] = {"xdg-open", text, nullptr};
    return platform_spawn(argv, false) == 0;
}

double platform_cpu_usage()
{
    char line[512];
    FILE *f = std::fopen("/proc/stat", "r");
    if (!f) return -1;
    char *got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (!got) return -1;
    return cpu_usage_step(&g_platform.cpu, platform_time(), line);
}

// ---- constant hooks ----

int platform_is_mobile() { return 0; }
int platform_screen_inset() { return 0; }
int platform_has_screen_inset() { return 0; }
bool platform_input_captured() { return false; }
void platform_noop() {}

// ---- initialisation ----

static bool env_set_not_zero(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Debian's GLFW is an X11 build: only a build with Wayland support may be
// asked for an EGL context on a Wayland session.
static bool glfw_build_has_wayland() { return std::strstr(glfwGetVersionString(), "Wayland") != nullptr; }

struct ContextAttempt { const char *name; int major, minor, profile, stencil; };

static const ContextAttempt kAttempts[5] = {
    {"3.3 core+stencil", 3, 3, GLFW_OPENGL_CORE_PROFILE, 8},
    {"3.3 core", 3, 3, GLFW_OPENGL_CORE_PROFILE, 0},
    {"3.3 compat+stencil", 3, 3, GLFW_OPENGL_COMPAT_PROFILE, 8},
    {"3.3 compat", 3, 3, GLFW_OPENGL_COMPAT_PROFILE, 0},
    {"3.2 core", 3, 2, GLFW_OPENGL_CORE_PROFILE, 0},
};

// Hints both window paths share: hidden for the shader warm-up, the editor
// embed's undecorated hidden window, and the X11 class.
static void window_hints()
{
    if (env_set_not_zero("QG_SHADER_WARMUP")) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    if (studio_embed_requested()) {
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    }
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "quilgrove");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quilgrove");
}

// On X11 the window is made and mapped without a client API and our GLX
// context goes onto it afterwards, so the window shows before the driver's
// slow context set-up. Null when no attempt gets a context there.
static GLFWwindow *create_window_mapped_first(int width, int height, const char *title)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window_hints();
    GLFWwindow *w = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!w) return nullptr;
    for (int i = 0; i < 5; i++) {
        const ContextAttempt &a = kAttempts[i];
        GlxContextAsk ask = {a.major, a.minor, a.profile == GLFW_OPENGL_CORE_PROFILE, a.stencil};
        if (glx_context_create(w, &ask)) {
            if (i > 0) log_info("OpenGL context: %s (fallback)\n", a.name);
            return w;
        }
    }
    log_info("[Platform] No GLX context on the window; GLFW makes window and context together\n");
    glfwDestroyWindow(w);
    return nullptr;
}

static GLFWwindow *create_window(int width, int height, const char *title)
{
    if (!g_platform.wayland) {
        if (GLFWwindow *w = create_window_mapped_first(width, height, title)) return w;
    }
    const char *last_error = nullptr;
    for (int i = 0; i < 5; i++) {
        const ContextAttempt &a = kAttempts[i];
        glfwDefaultWindowHints();
        if (g_platform.wayland && glfw_build_has_wayland()) glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, a.major);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, a.minor);
        glfwWindowHint(GLFW_OPENGL_PROFILE, a.profile);
        glfwWindowHint(GLFW_SAMPLES, 0);
        glfwWindowHint(GLFW_STENCIL_BITS, a.stencil);
        window_hints();
        GLFWwindow *w = glfwCreateWindow(width, height, title, nullptr, nullptr);
        if (w) {
            if (i > 0) log_info("OpenGL context: %s (fallback)\n", a.name);
            return w;
        }
        const char *desc = nullptr;
        glfwGetError(&desc);
        last_error = desc;
        log_info("Window create failed (%s): %s\n", a.name, desc ? desc : "unknown");
    }
    log_error("Failed to create window (need OpenGL 3.3+)\n");
    if (last_error) log_error("GLFW: %s\n", last_error);
    char text[1024];
    std::snprintf(text, sizeof text, kNoGpuText, last_error ? last_error : "Unknown Error");
    log_error("[Uh Oh! - QuilGrove!] %s\n", text);
    return nullptr;
}

static void set_window_icon(GLFWwindow *w)
{
    char candidates[4][1200];
    int n = 0;
    std::snprintf(candidates[n++], sizeof candidates[0], "assets/quilgrove.png");
    std::snprintf(candidates[n++], sizeof candidates[0], "assets/quilgrove_32.png");
    char exe[1024];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len > 0) {
        exe[len] = 0;
        char *slash = std::strrchr(exe, '/');
        if (slash) *slash = 0;
        std::snprintf(candidates[n++], sizeof candidates[0], "%s/../assets/quilgrove.png", exe);
        std::snprintf(candidates[n++], sizeof candidates[0], "%s/assets/quilgrove.png", exe);
    }
    GLFWimage images[2];
    int count = 0;
    for (int i = 0; i < n && count < 2; i++) {
        size_t size = 0;
        char *bytes = platform_read_file(candidates[i], &size);
        if (bytes && size >= 1 && size <= 8u * 1024 * 1024) {
            int iw = 0, ih = 0, ch = 0;
            unsigned char *px = stbi_load_from_memory((const unsigned char *)bytes, (int)size, &iw, &ih, &ch, 4);
            // The candidates may name one file twice (the root is the exe's folder): one image a size.
            bool seen = count == 1 && images[0].width == iw && images[0].height == ih;
            if (px && iw > 0 && ih > 0 && !seen) images[count++] = {iw, ih, px};
            else if (px) stbi_image_free(px);
        }
        std::free(bytes);
    }
    if (count) glfwSetWindowIcon(w, count, images);
    for (int i = 0; i < count; i++) stbi_image_free(images[i].pixels);
}

// Only the install root's options file: the window is made before the settings
// are loaded, and nothing outside the root may choose its samples.
static void read_msaa_option()
{
    char path[1200];
    if (!platform_data_path("options.cfg", path, sizeof path)) return;
    char *text = platform_read_file_within(path, PLATFORM_OPTIONS_MAX_BYTES, nullptr);
    if (!text) return;
    g_platform.msaa = msaa_from_options(text, g_platform.msaa);
    std::free(text);
}

bool platform_init(int width, int height, const char *title)
{
    input_routes_set_window_sizes(platform_window_size, platform_applied_size);
    http_init();
    if (!glfwInit()) {
        log_error("Failed to init GLFW\n");
        return false;
    }
    g_platform.shutdown_done = false;
    read_msaa_option();
    const char *session = std::getenv("XDG_SESSION_TYPE");
    const char *wl = std::getenv("WAYLAND_DISPLAY");
    g_platform.wayland = (session && std::strcmp(session, "wayland") == 0) || wl;
    if (g_platform.wayland) log_info("Wayland!!!!\n");

    GLFWwindow *w = create_window(width, height, title);
    if (!w) {
        glfwTerminate();
        return false;
    }
    g_platform.window = w;
    // Decoding and sending the icon would hold up the first frame: the loop sets it after that frame.
    g_platform.icon_pending = true;
    context_make_current(w);
    context_swap_interval(0);
    dynlib_keep_loaded("_dri.so");   // the GL driver the context loaded stays until exit

    glfwSetKeyCallback(w, seen_key);
    glfwSetCharCallback(w, seen_char);
    glfwSetMouseButtonCallback(w, seen_mouse_button);
    glfwSetCursorPosCallback(w, seen_cursor_pos);
    glfwSetScrollCallback(w, seen_scroll);
    glfwSetFramebufferSizeCallback(w, platform_on_framebuffer_size);
    glfwSetWindowSizeCallback(w, platform_on_window_size);
    glfwSetWindowMaximizeCallback(w, platform_on_maximize);
    glfwSetWindowRefreshCallback(w, seen_window_event);
    glfwSetWindowFocusCallback(w, seen_focus);
    glfwSetWindowIconifyCallback(w, seen_window_flag);
    glfwSetCursorEnterCallback(w, seen_window_flag);
    glfwSetWindowPosCallback(w, [](GLFWwindow *, int, int) { g_platform.window_event = true; });
    if (glfwRawMouseMotionSupported()) glfwSetInputMode(w, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    // GLFW 3.3 has no resize-all cursor: shape 2 then shows the hand.
    g_platform.hand_cursor = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    g_platform.resize_cursor = nullptr;
    g_platform.applied_cursor = -1;
    g_platform.hover = false;
    g_platform.cursor_shape = 0;

    platform_restart_clock();
    winsize_reset(&g_platform.size);
    int dw, dh;
    platform_drawable_size(w, &dw, &dh);
    g_platform.size.applied_w = dw;
    g_platform.size.applied_h = dh;
    platform_record_window_size(w);
    if (studio_embed_requested()) studio_embed_connect(w);
    return true;
}

// ---- Ctrl+C and SIGTERM ----

// Set by the handler, read by the loop: the signal closes the window, and the
// client ends as a window close ends it.
static volatile sig_atomic_t g_close_signal;

static void on_close_signal(int) { g_close_signal = 1; }

void platform_catch_close_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_close_signal;
    sigemptyset(&sa.sa_mask);
    // One-shot: a second signal while the client winds down ends it at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// A closed pipe on standard output or error ("quilgrove -v | head") or any
// socket makes its write fail with EPIPE, which the writer handles, instead of
// ending the client. Child processes start with the default again (platform_spawn).
void platform_ignore_broken_pipes()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

static void close_on_signal()
{
    if (g_close_signal && g_platform.window) glfwSetWindowShouldClose(g_platform.window, GLFW_TRUE);
}

// ---- loop ----

static double glfw_clock(void *) { return glfwGetTime(); }

static void nano_sleep(void *, double seconds)
{
    timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - (double)ts.tv_sec) * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// The paced loop. A frame that said its picture holds (platform_frame_still_for)
// is followed by waits on the window's events instead of frames, which look
// for finished downloads every PACING_STILL_POLL; frames come back at the
// paced rate with the first event, download or the end of the hold.
void platform_run(FrameCallback frame)
{
    g_platform.frame = frame;
    g_platform.loop_last_fps = -999;
    pacing_still_reset(&g_platform.still);
    g_platform.still.last_frame = g_platform.still.last_activity = glfwGetTime();
    close_on_signal();
    while (g_platform.window && !glfwWindowShouldClose(g_platform.window)) {
        if (int fps = pacing_value(g_platform.fps_setting); fps != g_platform.loop_last_fps) {
            g_platform.loop_last_fps = fps;
            context_swap_interval(0);
        }
        double now = glfwGetTime();
        glfwPollEvents();
        int finished = http_pump_completions();
        if (studio_embed_requested()) studio_embed_poll(g_platform.window);
        platform_update_window_state();
        int fs = glfwGetWindowMonitor(g_platform.window) ? 1 : 0;
        if (fs != g_platform.loop_last_fs) {
            context_swap_interval(0);
            g_platform.loop_last_fs = fs;
            g_platform.window_event = true;
        }
        if (g_platform.window_event || finished > 0) pacing_still_activity(&g_platform.still, now);
        g_platform.window_event = false;
        if (!pacing_still_due(&g_platform.still, now, frames_held())) {
            glfwWaitEventsTimeout(pacing_still_wait(&g_platform.still, now));
            close_on_signal();
            continue;   // the events are taken by the next pass's poll
        }
        g_platform.frame_still_for = 0;
        if (g_platform.frame) g_platform.frame(pacing_still_dt(&g_platform.still, now));
        screenshot_capture_pending(g_platform.window);   // the back buffer is undefined after the swap
        context_swap(g_platform.window);
        platform_record_window_size(g_platform.window);
        if (g_platform.icon_pending) {
            g_platform.icon_pending = false;
            set_window_icon(g_platform.window);
        }
        pacing_still_drawn(&g_platform.still, now, g_platform.frame_still_for);
        bool iconified = glfwGetWindowAttrib(g_platform.window, GLFW_ICONIFIED) != 0;
        pacing_wait(now, pacing_frame_target(iconified, platform_target_fps()), glfw_clock, nano_sleep, nullptr);
        close_on_signal();
    }
    platform_shutdown();
}

void platform_present()
{
    if (g_platform.window) context_swap(g_platform.window);
}

void platform_pump()
{
    http_pump_completions();
    if (!g_platform.window) return;
    if (studio_embed_requested()) studio_embed_poll(g_platform.window);
    platform_update_window_state();
    screenshot_capture_pending(g_platform.window);
    context_swap(g_platform.window);
    platform_record_window_size(g_platform.window);
    glfwPollEvents();
    close_on_signal();
}

void platform_set_shutdown_hook(void (*hook)()) { g_platform.shutdown_hook = hook; }
void platform_set_resize_handler(void (*handler)(int width, int height)) { g_platform.resize_handler = handler; }

void platform_set_pacing_sources(int (*fps_setting)(), int (*fps_override)())
{
    g_platform.fps_setting = fps_setting;
    g_platform.fps_override = fps_override;
}

void platform_request_close()
{
    if (g_platform.window) glfwSetWindowShouldClose(g_platform.window, GLFW_TRUE);
}

void platform_shutdown()
{
    if (g_platform.shutdown_done) return;
    g_platform.shutdown_done = true;
    void (*hook)() = g_platform.shutdown_hook;
    g_platform.shutdown_hook = nullptr;
    if (hook) hook();
    if (g_platform.window) {
        glfwSetCursor(g_platform.window, nullptr);
        glx_context_destroy();
        glfwDestroyWindow(g_platform.window);
        g_platform.window = nullptr;
    }
    if (g_platform.hand_cursor) glfwDestroyCursor(g_platform.hand_cursor);
    if (g_platform.resize_cursor) glfwDestroyCursor(g_platform.resize_cursor);
    g_platform.hand_cursor = g_platform.resize_cursor = nullptr;
    g_platform.applied_cursor = -1;
    g_platform.hover = false;
    g_platform.cursor_shape = 0;
    for (SizeRecord &r : g_platform.records) r = {};
    xsel_close();
    std::free(g_platform.clipboard_ours);
    g_platform.clipboard_ours = nullptr;
    g_platform.clipboard_owner = 0;
    glfwTerminate();
    http_shutdown();
    worker_shutdown();
}
