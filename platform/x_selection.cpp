// Clipboard reads on X11 with a deadline, over a connection and an unmapped
// window of our own: the selection is converted to UTF8_STRING (STRING, which
// is Latin-1, when the owner refuses that) into a property of our window, and
// the owner's SelectionNotify is awaited with poll() on the connection until
// the deadline. The window library's own read waits without a limit.
// Each request names a property of its own and carries a server timestamp, and
// only the answer with that property (or a refusal), target and time is taken:
// an owner that answers an earlier, abandoned request late (after another
// owner took the clipboard, say) never hands its text to a later paste.
#include "platform/x_selection.h"

#include "platform/files.h"
#include "platform/utf8.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros (None, Bool, Status) clash with other headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The connection, its window and atoms, the clock, and the last text read.
static struct {
    Display *display;
    Window window;
    Atom clipboard, utf8_string, incr, stamp;
    unsigned requests;              // names each request's property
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
    attrs.event_mask = PropertyChangeMask;   // the timestamp's PropertyNotify
    g_xsel.window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attrs);
    g_xsel.clipboard = XInternAtom(d, "CLIPBOARD", False);
    g_xsel.utf8_string = XInternAtom(d, "UTF8_STRING", False);
    g_xsel.incr = XInternAtom(d, "INCR", False);
    g_xsel.stamp = XInternAtom(d, "QG_SELECTION_TIME", False);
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

// An answer that is not the one awaited (a late one to an abandoned request)
// is dropped, and the text it may have written on our window with it.
static void drop_answer(const XSelectionEvent &ev)
{
    if (ev.requestor == g_xsel.window && ev.property != None) XDeleteProperty(g_xsel.display, g_xsel.window, ev.property);
}

// The next event that match() takes, until the deadline; false when none came.
// Answers to other requests are dropped on the way.
template <typename Match>
static bool wait_event(int64_t deadline, Match match, XEvent *out)
{
    Display *d = g_xsel.display;
    for (;;) {
        while (XPending(d) > 0) {
            XNextEvent(d, out);
            if (match(*out)) return true;
            if (out->type == SelectionNotify) drop_answer(out->xselection);
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        // A signal (SIGTERM) ends the poll early; the loop then waits out only what is left.
        if (poll(&p, 1, (int)(left < (int64_t)XSEL_WAIT_MS ? left : (int64_t)XSEL_WAIT_MS)) < 0 && errno != EINTR) return false;
    }
}

// A server timestamp for a request (a selection request at CurrentTime cannot
// be told from another): the time of an empty append to a property of ours.
static bool server_time(int64_t deadline, Time *out)
{
    Display *d = g_xsel.display;
    XChangeProperty(d, g_xsel.window, g_xsel.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent ev;
    auto stamped = [](const XEvent &e) {
        return e.type == PropertyNotify && e.xproperty.window == g_xsel.window && e.xproperty.atom == g_xsel.stamp &&
               e.xproperty.state == PropertyNewValue;
    };
    if (!wait_event(deadline, stamped, &ev)) return false;
    *out = ev.xproperty.time;
    return true;
}

// The owner's answer to the request for target into property at time.
static bool wait_notify(int64_t deadline, Atom target, Atom property, Time time, XSelectionEvent *out)
{
    XEvent ev;
    auto answers = [&](const XEvent &e) {
        const XSelectionEvent &s = e.xselection;
        return e.type == SelectionNotify && s.requestor == g_xsel.window && s.selection == g_xsel.clipboard &&
               s.target == target && s.time == time && (s.property == property || s.property == None);
    };
    if (!wait_event(deadline, answers, &ev)) return false;
    *out = ev.xselection;
    return true;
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

// One conversion of the clipboard to target at time, into a property named for
// this request alone, its answer read and the property deleted.
static Converted convert(Atom target, Time time, int64_t deadline)
{
    Display *d = g_xsel.display;
    char name[32];
    std::snprintf(name, sizeof name, "QG_SELECTION_%u", ++g_xsel.requests);
    Atom property = XInternAtom(d, name, False);
    XConvertSelection(d, g_xsel.clipboard, target, property, g_xsel.window, time);
    XFlush(d);
    XSelectionEvent ev;
    if (!wait_notify(deadline, target, property, time, &ev)) return CONVERT_FAILED;
    if (ev.property == None) return CONVERT_REFUSED;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    int rc = XGetWindowProperty(d, g_xsel.window, property, 0, XSEL_TEXT_MAX / 4, True, AnyPropertyType, &type,
                                &format, &count, &after, &data);
    Converted result = CONVERT_FAILED;
    // INCR (a text sent in pieces) is refused: its pieces would hold the wait.
    if (rc == Success && data && format == 8 && (type == g_xsel.utf8_string || type == XA_STRING))
        result = keep_text(data, count, type == XA_STRING, after > 0) ? CONVERT_TEXT : CONVERT_FAILED;
    else if (rc == Success && type != g_xsel.incr && type != None)
        result = CONVERT_REFUSED;
    if (data) XFree(data);
    if (after > 0 || type == g_xsel.incr) XDeleteProperty(d, g_xsel.window, property);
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
        if (ev.type == SelectionNotify) drop_answer(ev.xselection);
    }
    if (XGetSelectionOwner(g_xsel.display, g_xsel.clipboard) == None) return "";
    Time time = 0;
    if (!server_time(deadline, &time)) return "";
    Converted c = convert(g_xsel.utf8_string, time, deadline);
    if (c == CONVERT_REFUSED) c = convert(XA_STRING, time, deadline);
    return c == CONVERT_TEXT ? g_xsel.text : "";
}
