// The editor-embed link. Connecting and the wait for the first layout share
// one 2 s deadline, so a silent editor delays start-up by at most that; later
// messages are read without blocking once per main-loop pass and applied
// only when the layout changed.
#include "platform/studio_embed.h"

#include "platform/files.h"
#include "platform/log.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The editor's embedding link: its socket, the message being read and the
// window placement it last asked for.
static struct {
    char endpoint[64];
    unsigned long long parent;
    bool requested;
    int sock;
    bool reparented;
    uint8_t buf[EMBED_MESSAGE_LEN];
    // Bytes of buf received so far, kept between calls so that a message split across TCP segments
    // is completed by a later read.
    uint32_t fill;
    // The last applied layout, with w and h already raised to EMBED_MIN_SIZE, so a new message
    // must be clamped before it is compared.
    int32_t x, y, w, h;
    uint8_t visible;
    // False from each connect or reset until a layout is applied; while it is false the placement
    // fields above are stale and are not trusted by layout_changed.
    bool applied;
    int reparent_error;             // the X error code the reparenting met, 0 none
} g_studio_embed = {{}, 0, false, -1, false, {}, 0, 0, 0, 0, 0, 0, false, 0};

void studio_embed_configure(const char *endpoint, unsigned long long parent)
{
    std::snprintf(g_studio_embed.endpoint, sizeof g_studio_embed.endpoint, "%.63s", endpoint ? endpoint : "");
    g_studio_embed.parent = parent;
    g_studio_embed.requested = g_studio_embed.endpoint[0] != 0;
}

bool studio_embed_requested() { return g_studio_embed.requested; }
bool studio_embed_connected() { return g_studio_embed.sock >= 0; }
bool studio_embed_reparented() { return g_studio_embed.reparented; }

static void link_close()
{
    if (g_studio_embed.sock >= 0) close(g_studio_embed.sock);
    g_studio_embed.sock = -1;
    // Drops a half-read message; otherwise its bytes would be joined to the start of the next
    // connection's stream and the messages there would be cut at the wrong places.
    g_studio_embed.fill = 0;
}

void studio_embed_reset()
{
    link_close();
    g_studio_embed.endpoint[0] = 0;
    g_studio_embed.parent = 0;
    g_studio_embed.requested = false;
    g_studio_embed.reparented = false;
    g_studio_embed.applied = false;
}

bool studio_embed_parse_endpoint(const char *endpoint, uint32_t *ipv4_be, int *port)
{
    if (!endpoint) return false;
    const char *colon = std::strrchr(endpoint, ':');
    // At most five digits keep p at 99999 or less, so the sum below cannot overflow before the
    // port range is checked.
    if (!colon || !colon[1] || std::strlen(colon + 1) > 5) return false;
    long p = 0;
    for (const char *c = colon + 1; *c; c++) {
        if (*c < '0' || *c > '9') return false;
        p = p * 10 + (*c - '0');
    }
    if (p < 1 || p > 65535) return false;
    char host[64];
    size_t n = (size_t)(colon - endpoint);
    if (n >= sizeof host) return false;
    std::memcpy(host, endpoint, n);
    host[n] = 0;
    in_addr a;
    if (inet_pton(AF_INET, n ? host : "127.0.0.1", &a) != 1) return false;   // no name lookup
    *ipv4_be = a.s_addr;
    *port = (int)p;
    return true;
}

// ---- messages ----

static int32_t get_i32(const uint8_t *p) { return (int32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }

// Collects bytes in the shared buffer until 32 are there, then decodes them. On 0 the partial
// message is kept, so callers simply call again later; since the buffer is global, only one socket
// can be read this way at a time.
int studio_embed_read_message(int sock, EmbedMessage *out)
{
    while (g_studio_embed.fill < EMBED_MESSAGE_LEN) {
        ssize_t n = recv(sock, g_studio_embed.buf + g_studio_embed.fill, EMBED_MESSAGE_LEN - g_studio_embed.fill, MSG_DONTWAIT);
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ? 0 : -1;
        }
        g_studio_embed.fill += (uint32_t)n;
    }
    // Emptied before the magic check, so the next call starts a new message; the bytes themselves
    // stay in buf for the decoding below.
    g_studio_embed.fill = 0;
    const uint8_t *b = g_studio_embed.buf;
    if (std::memcmp(b, "QGEM", 4) != 0) return -1;
    out->x = get_i32(b + 4);
    out->y = get_i32(b + 8);
    out->width = get_i32(b + 12);
    out->height = get_i32(b + 16);
    out->screen_x = get_i32(b + 20);
    out->screen_y = get_i32(b + 24);
    out->visible = b[28];
    out->close = b[29];
    return 1;
}

static Display *x11_display() { return glfwGetX11Display(); }

// Inside the parent, the message's x and y place the window through X directly; otherwise GLFW
// shows it and uses the screen position. Either way the layout is recorded at the end for
// layout_changed.
void studio_embed_apply(GLFWwindow *window, const EmbedMessage *m)
{
    int w = m->width < EMBED_MIN_SIZE ? EMBED_MIN_SIZE : m->width;
    int h = m->height < EMBED_MIN_SIZE ? EMBED_MIN_SIZE : m->height;
    Display *dpy = g_studio_embed.reparented ? x11_display() : nullptr;
    if (dpy) {
        Window win = glfwGetX11Window(window);
        if (m->visible) {
            XMoveResizeWindow(dpy, win, m->x, m->y, (unsigned)w, (unsigned)h);
            XMapWindow(dpy, win);
        } else {
            XUnmapWindow(dpy, win);
        }
        XFlush(dpy);
    } else if (m->visible) {
        glfwShowWindow(window);
        glfwSetWindowSize(window, w, h);
        // Both coordinates zero leave the window where it is; (0, 5) still moves it.
        if (m->screen_x || m->screen_y) glfwSetWindowPos(window, m->screen_x, m->screen_y);
    } else {
        glfwHideWindow(window);
    }
    g_studio_embed.x = m->x;
    g_studio_embed.y = m->y;
    g_studio_embed.w = w;
    g_studio_embed.h = h;
    g_studio_embed.visible = m->visible ? 1 : 0;
    g_studio_embed.applied = true;
}

// Compares sizes after the same clamp as studio_embed_apply: a width of 10 is stored as 16, so
// repeating that message is no change, whereas the raw 10 would differ every time.
static bool layout_changed(const EmbedMessage *m)
{
    int w = m->width < EMBED_MIN_SIZE ? EMBED_MIN_SIZE : m->width;
    int h = m->height < EMBED_MIN_SIZE ? EMBED_MIN_SIZE : m->height;
    return !g_studio_embed.applied || m->x != g_studio_embed.x || m->y != g_studio_embed.y || w != g_studio_embed.w || h != g_studio_embed.h ||
           (m->visible ? 1 : 0) != g_studio_embed.visible;
}

// ---- connecting ----

static bool wait_fd(int fd, short events, int64_t deadline)
{
    for (;;) {
        // Recomputed on each turn, so a wait interrupted by a signal resumes with only the time
        // that remains.
        int left = (int)(deadline - platform_monotonic_ms());
        if (left <= 0) return false;
        pollfd p = {fd, events, 0};
        int r = poll(&p, 1, left);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

static int connect_by(uint32_t ip, int port, int64_t deadline)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = ip;
    int r = connect(fd, (sockaddr *)&a, sizeof a);
    // A non-blocking connect normally reports EINPROGRESS; if the wait runs out, r keeps its
    // failure value and the socket is closed below.
    if (r != 0 && errno == EINPROGRESS && wait_fd(fd, POLLOUT, deadline)) {
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also ends the wait for writability, so SO_ERROR decides whether the
        // connect succeeded.
        r = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// X errors of the reparenting, caught instead of Xlib's default handler,
// which would end the process (a parent id that names no live window).
static int note_reparent_error(Display *, XErrorEvent *e)
{
    g_studio_embed.reparent_error = e->error_code;
    return 0;
}

static bool reparent(GLFWwindow *window)
{
    Display *dpy = g_studio_embed.parent ? x11_display() : nullptr;
    if (!dpy) return false;
    Window win = glfwGetX11Window(window);
    if (!win) return false;
    XSync(dpy, False);   // errors of earlier requests are not this one's
    g_studio_embed.reparent_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_reparent_error);
    XReparentWindow(dpy, win, (Window)g_studio_embed.parent, 0, 0);
    // Xlib queues requests and their errors come back later; this round trip delivers them while
    // note_reparent_error is still installed, before the previous handler is restored.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (g_studio_embed.reparent_error) {
        log_error("[playtest] embed parent window %llu not usable (X error %d); running in its own window\n",
                  g_studio_embed.parent, g_studio_embed.reparent_error);
        return false;
    }
    XMapWindow(dpy, win);
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom skip = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
    XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace, (unsigned char *)&skip, 1);
    XFlush(dpy);
    return true;
}

void studio_embed_connect(GLFWwindow *window)
{
    if (!g_studio_embed.requested || !window) return;
    link_close();
    // If the wait below ends without a layout, this makes the first one a poll reads count as
    // changed, even when it equals the last of an earlier link.
    g_studio_embed.applied = false;
    int64_t deadline = platform_monotonic_ms() + EMBED_FIRST_WAIT_MS;
    uint32_t ip;
    int port;
    int fd = studio_embed_parse_endpoint(g_studio_embed.endpoint, &ip, &port) ? connect_by(ip, port, deadline) : -1;
    if (fd < 0) {
        log_error("[playtest] embed connect failed (%s)\n", g_studio_embed.endpoint);
        glfwShowWindow(window);
        return;
    }
    g_studio_embed.sock = fd;
    g_studio_embed.reparented = reparent(window);
    if (!g_studio_embed.reparented) glfwShowWindow(window);

    // The first layout, within what is left of the deadline.
    for (;;) {
        EmbedMessage m;
        int r = studio_embed_read_message(g_studio_embed.sock, &m);
        if (r < 0) {
            // A link lost before the first layout only falls back to a visible window; once
            // polling has begun, the same loss closes the window.
            link_close();
            glfwShowWindow(window);
            return;
        }
        if (r > 0) {
            if (m.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
            else studio_embed_apply(window, &m);
            return;
        }
        if (!wait_fd(g_studio_embed.sock, POLLIN, deadline)) return;   // no layout yet: the polls take it
    }
}

void studio_embed_poll(GLFWwindow *window)
{
    if (g_studio_embed.sock < 0 || !window) return;
    // Drains all complete messages that have arrived, so a burst of layouts does not lag behind by
    // one message per pass.
    for (;;) {
        EmbedMessage m;
        int r = studio_embed_read_message(g_studio_embed.sock, &m);
        if (r == 0) return;
        if (r < 0 || m.close) {
            link_close();
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            return;
        }
        if (layout_changed(&m)) studio_embed_apply(window, &m);
    }
}
