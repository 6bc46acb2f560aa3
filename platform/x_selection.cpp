// Clipboard reads on X11 with a deadline, over a connection and an unmapped
// window of our own: the selection is converted to UTF8_STRING (STRING, which
// is Latin-1, when the owner refuses that) into a property of our window, and
// the owner's SelectionNotify is awaited with poll() on the connection until
// the deadline. The window library's own read waits without a limit.
#include "platform/x_selection.h"

#include "platform/files.h"
#include "platform/utf8.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros (None, Bool, Status) clash with other headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The connection, its window and atoms, the clock, and the last text read.
static struct {
    Display *display;
    Window window;
    Atom clipboard, utf8_string, incr, property;
    XselClockFn clock;
    char *text;                     // the last read's text, valid UTF-8
    size_t capacity;
} g_xsel;

void xsel_set_clock(XselClockFn clock) { g_xsel.clock = clock; }

static int64_t now_ms() { return g_xsel.clock ? g_xsel.clock() : platform_monotonic_ms(); }

static bool xsel_open()
{
    if (g_xsel.display) return true;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    XSetWindowAttributes attrs = {};
    g_xsel.window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &attrs);
    g_xsel.clipboard = XInternAtom(d, "CLIPBOARD", False);
    g_xsel.utf8_string = XInternAtom(d, "UTF8_STRING", False);
    g_xsel.incr = XInternAtom(d, "INCR", False);
    g_xsel.property = XInternAtom(d, "QG_SELECTION", False);
    g_xsel.display = d;
    return true;
}

void xsel_close()
{
    if (g_xsel.display) {
        XDestroyWindow(g_xsel.display, g_xsel.window);
        XCloseDisplay(g_xsel.display);
    }
    g_xsel.display = nullptr;
    g_xsel.window = 0;
    std::free(g_xsel.text);
    g_xsel.text = nullptr;
    g_xsel.capacity = 0;
}

unsigned long xsel_clipboard_owner()
{
    if (!xsel_open()) return 0;
    return XGetSelectionOwner(g_xsel.display, g_xsel.clipboard);
}

// The owner's answer to our request, until the deadline; false when none came.
static bool wait_notify(int64_t deadline, XSelectionEvent *out)
{
    Display *d = g_xsel.display;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == SelectionNotify && ev.xselection.requestor == g_xsel.window &&
                ev.xselection.selection == g_xsel.clipboard) {
                *out = ev.xselection;
                return true;
            }
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        // A signal (SIGTERM) ends the poll early; the loop then waits out only what is left.
        if (poll(&p, 1, (int)(left < (int64_t)XSEL_WAIT_MS ? left : (int64_t)XSEL_WAIT_MS)) < 0 && errno != EINTR) return false;
    }
}

static bool text_room(size_t need)
{
    if (need <= g_xsel.capacity) return true;
    char *grown = (char *)std::realloc(g_xsel.text, need);
    if (!grown) return false;
    g_xsel.text = grown;
    g_xsel.capacity = need;
    return true;
}

// The property's bytes as the read's text: UTF-8 repaired, Latin-1 converted;
// a cut at the cap ends on a whole character.
static bool keep_text(const unsigned char *bytes, size_t count, bool latin1, bool cut)
{
    size_t len = strnlen((const char *)bytes, count);   // text ends at a NUL, as a C string does
    if (latin1) {
        if (!text_room(len * 2 + 1)) return false;
        size_t n = 0;
        for (size_t i = 0; i < len; i++) n += (size_t)utf8_from_codepoint(bytes[i], g_xsel.text + n);
        g_xsel.text[n] = 0;
        n = (size_t)utf8_cut(g_xsel.text, XSEL_TEXT_MAX);
        g_xsel.text[n] = 0;
        return true;
    }
    if (cut && len == count) len = (size_t)utf8_whole_prefix((const char *)bytes, (int)len);
    if (!text_room(len * 3 + 1)) return false;
    utf8_repair(g_xsel.text, (int)(len * 3 + 1), (const char *)bytes, (int)len);
    g_xsel.text[utf8_cut(g_xsel.text, XSEL_TEXT_MAX)] = 0;
    return true;
}

enum Converted { CONVERT_TEXT, CONVERT_REFUSED, CONVERT_FAILED };

// One conversion of the clipboard to target, its answer read and its property deleted.
static Converted convert(Atom target, int64_t deadline)
{
    Display *d = g_xsel.display;
    XDeleteProperty(d, g_xsel.window, g_xsel.property);
    XConvertSelection(d, g_xsel.clipboard, target, g_xsel.property, g_xsel.window, CurrentTime);
    XFlush(d);
    XSelectionEvent ev;
    if (!wait_notify(deadline, &ev)) return CONVERT_FAILED;
    if (ev.property == None) return CONVERT_REFUSED;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    int rc = XGetWindowProperty(d, g_xsel.window, g_xsel.property, 0, XSEL_TEXT_MAX / 4, True, AnyPropertyType, &type,
                                &format, &count, &after, &data);
    Converted result = CONVERT_FAILED;
    // INCR (a text sent in pieces) is refused: its pieces would hold the wait.
    if (rc == Success && data && format == 8 && (type == g_xsel.utf8_string || type == XA_STRING))
        result = keep_text(data, count, type == XA_STRING, after > 0) ? CONVERT_TEXT : CONVERT_FAILED;
    else if (rc == Success && type != g_xsel.incr && type != None)
        result = CONVERT_REFUSED;
    if (data) XFree(data);
    if (after > 0 || type == g_xsel.incr) XDeleteProperty(d, g_xsel.window, g_xsel.property);
    return result;
}

const char *xsel_clipboard_text()
{
    if (!xsel_open()) return "";
    int64_t deadline = now_ms() + XSEL_WAIT_MS;
    // Answers to earlier reads that came after their deadline are dropped.
    while (XPending(g_xsel.display) > 0) {
        XEvent ev;
        XNextEvent(g_xsel.display, &ev);
    }
    if (XGetSelectionOwner(g_xsel.display, g_xsel.clipboard) == None) return "";
    Converted c = convert(g_xsel.utf8_string, deadline);
    if (c == CONVERT_REFUSED) c = convert(XA_STRING, deadline);
    return c == CONVERT_TEXT ? g_xsel.text : "";
}
