// The fake clipboard owner: its own display connection, an unmapped window
// that owns CLIPBOARD, and a thread that answers SelectionRequest events.
#include "tests/support/clipboard_owner.h"

#include <poll.h>

#include <chrono>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Waits, for a patient owner, until the requestor's property holds nothing.
static void wait_property_empty(FakeClipboardOwner *o, Display *d, const XSelectionRequestEvent &req)
{
    // Selected before the property is read, so a deletion that falls between the read and the wait
    // still arrives as an event.
    XSelectInput(d, req.requestor, PropertyChangeMask);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // A zero-length read without deletion fetches only the type, which stays None when the
    // property does not exist; the reader's data is left in place.
    XGetWindowProperty(d, req.requestor, req.property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    bool held = type != None;
    while (held && !o->stopping) {
        while (held && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            held = !(ev.type == PropertyNotify && ev.xproperty.window == req.requestor &&
                     ev.xproperty.atom == req.property && ev.xproperty.state == PropertyDelete);
        }
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        if (held) poll(&p, 1, 20);
    }
    XSelectInput(d, req.requestor, NoEventMask);
}

// Runs on the owner's thread. Both waits come before the first property write, since
// PropModeReplace would overwrite an earlier answer the reader has not yet taken.
static void answer_request(FakeClipboardOwner *o, Display *d, const XSelectionRequestEvent &req)
{
    if (o->before_answer) o->before_answer();
    if (o->wait_for_property_read) wait_property_empty(o, d, req);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), incr = XInternAtom(d, "INCR", False);
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    // None tells the requestor it is refused. It stands unless a branch below matches both mode
    // and target, so a STRING request in UTF-8 mode is refused too.
    reply.xselection.property = None;
    const unsigned char *text = (const unsigned char *)o->bytes.data();
    int n = (int)o->bytes.size();
    if ((o->answer == CLIP_ANSWER_UTF8 || o->answer == CLIP_ANSWER_HELD) && req.target == utf8) {
        XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace, text, n);
        reply.xselection.property = req.property;
    } else if (o->answer == CLIP_ANSWER_STRING_ONLY && req.target == XA_STRING) {
        XChangeProperty(d, req.requestor, req.property, XA_STRING, 8, PropModeReplace, text, n);
        reply.xselection.property = req.property;
    } else if (o->answer == CLIP_ANSWER_INCR && req.target == utf8) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits, hence the
        // type and the count of 1.
        long size = n;
        XChangeProperty(d, req.requestor, req.property, incr, 32, PropModeReplace, (unsigned char *)&size, 1);
        reply.xselection.property = req.property;
    }
    // Sent after the property is written on the same connection, so the data is there when the
    // requestor sees the event.
    XSendEvent(d, req.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// The connection passes from this thread to the loop and returns to stop() after the join, so two
// threads never use it at once. The mode and text are set before the thread starts because they
// are not atomic.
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
        std::vector<XSelectionRequestEvent> held;
        while (!stopping) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != SelectionRequest) continue;
                // Counted before any answer, so a test can see that a held or ignored read has
                // arrived.
                requests++;
                if (answer == CLIP_ANSWER_HELD) held.push_back(ev.xselectionrequest);
                else if (answer != CLIP_ANSWER_NEVER) answer_request(this, d, ev.xselectionrequest);
            }
            // The exchange takes each wish once, after pending events are drained, so requests
            // already read join this batch. With nothing held, the release still counts.
            if (release_wanted.exchange(false)) {
                for (const XSelectionRequestEvent &req : held) answer_request(this, d, req);
                held.clear();
                XSync(d, False);   // the answers are on the server, ahead of anything sent after this
                released++;
            }
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 20);   // events, or a look at the stop flag
        }
    });
    return true;
}

bool FakeClipboardOwner::release()
{
    // Read before the flag is set; otherwise the thread could count first and the loop below would
    // wait for a change already past.
    int before = released;
    release_wanted = true;
    // Ends on the thread's answer; a minute only if the thread is stuck (a failed run).
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (released == before && !stopping && std::chrono::steady_clock::now() < give_up) {
        pollfd none = {-1, 0, 0};
        poll(&none, 0, 1);
    }
    return released != before;
}

void FakeClipboardOwner::stop()
{
    // The join must come before the connection closes, because the thread still uses it. A second
    // call, such as the destructor's, finds no joinable thread and a null display, and does
    // nothing more.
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
