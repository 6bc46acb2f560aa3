// The fake clipboard owner: its own display connection, an unmapped window
// that owns CLIPBOARD, and a thread that answers SelectionRequest events.
#include "tests/support/clipboard_owner.h"

#include <poll.h>

#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

static void answer_request(FakeClipboardOwner *o, Display *d, const XSelectionRequestEvent &req)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), incr = XInternAtom(d, "INCR", False);
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const unsigned char *text = (const unsigned char *)o->bytes.data();
    int n = (int)o->bytes.size();
    if (o->answer == CLIP_ANSWER_UTF8 && req.target == utf8) {
        XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace, text, n);
        reply.xselection.property = req.property;
    } else if (o->answer == CLIP_ANSWER_STRING_ONLY && req.target == XA_STRING) {
        XChangeProperty(d, req.requestor, req.property, XA_STRING, 8, PropModeReplace, text, n);
        reply.xselection.property = req.property;
    } else if (o->answer == CLIP_ANSWER_INCR && req.target == utf8) {
        long size = n;
        XChangeProperty(d, req.requestor, req.property, incr, 32, PropModeReplace, (unsigned char *)&size, 1);
        reply.xselection.property = req.property;
    }
    XSendEvent(d, req.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

bool FakeClipboardOwner::start(ClipboardAnswer how, const std::string &text)
{
    answer = how;
    bytes = text;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    display = d;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window, CurrentTime);
    XSync(d, False);   // owner on the server before this returns
    stopping = false;
    loop = std::thread([this, d] {
        while (!stopping) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != SelectionRequest) continue;
                requests++;
                if (answer != CLIP_ANSWER_NEVER) answer_request(this, d, ev.xselectionrequest);
            }
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 20);   // events, or a look at the stop flag
        }
    });
    return true;
}

void FakeClipboardOwner::stop()
{
    stopping = true;
    if (loop.joinable()) loop.join();
    if (display) {
        Display *d = (Display *)display;
        XDestroyWindow(d, window);
        XCloseDisplay(d);
    }
    display = nullptr;
    window = 0;
}
