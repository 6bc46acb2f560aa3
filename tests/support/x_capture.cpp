// Screen pictures through Xlib: the X server's own copy of what a window or
// the root shows, so a test sees the client's frames as a player would.
#include "tests/support/x_capture.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Bits to shift a masked pixel right by so that its top 8 bits remain.
static int mask_shift(unsigned long mask)
{
    int top = -1;
    for (int b = 0; b < (int)(8 * sizeof mask); b++)
        if (mask & (1UL << b)) top = b;
    return top - 7;
}

static unsigned char channel(unsigned long pixel, unsigned long mask)
{
    int s = mask_shift(mask);
    unsigned long v = pixel & mask;
    return (unsigned char)(s >= 0 ? v >> s : v << -s);
}

// A window that is being mapped, moved or closed cannot be read for a moment
// (the server answers BadMatch): that read fails and the caller polls again,
// instead of Xlib's default handler ending the test.
static int g_x_errors;
static int note_x_error(Display *, XErrorEvent *)
{
    g_x_errors++;
    return 0;
}

static bool grab(Display *d, Window w, XCapture *out)
{
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, w, &at) || at.width <= 0 || at.height <= 0 || at.map_state != IsViewable) return false;
    XSync(d, False);
    int errors = g_x_errors;
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(note_x_error);
    XImage *img = XGetImage(d, w, 0, 0, (unsigned)at.width, (unsigned)at.height, AllPlanes, ZPixmap);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (img && g_x_errors != errors) XDestroyImage(img), img = nullptr;
    if (!img) return false;
    out->width = at.width;
    out->height = at.height;
    out->rgb.resize((size_t)at.width * at.height * 3);
    // 32-bit pixels in this machine's byte order are read straight from the
    // image (XGetPixel per pixel is slow in a sanitizer build).
    bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (int y = 0; y < at.height; y++)
        for (int x = 0; x < at.width; x++) {
            uint32_t word = 0;
            if (direct) std::memcpy(&word, img->data + (size_t)y * img->bytes_per_line + (size_t)x * 4, 4);
            unsigned long p = direct ? word : XGetPixel(img, x, y);
            unsigned char *o = &out->rgb[((size_t)y * at.width + x) * 3];
            o[0] = channel(p, img->red_mask);
            o[1] = channel(p, img->green_mask);
            o[2] = channel(p, img->blue_mask);
        }
    XDestroyImage(img);
    return true;
}

bool x_capture_root(XCapture *out, const char *display)
{
    Display *d = XOpenDisplay(display);
    if (!d) return false;
    bool ok = grab(d, DefaultRootWindow(d), out);
    XCloseDisplay(d);
    return ok;
}

bool x_capture_window(unsigned long window, XCapture *out, const char *display)
{
    Display *d = XOpenDisplay(display);
    if (!d) return false;
    // Without a compositor a window's pixels are the screen's where it lies:
    // raised, no other test's window covers it.
    XRaiseWindow(d, (Window)window);
    XSync(d, False);
    bool ok = grab(d, (Window)window, out);
    XCloseDisplay(d);
    return ok;
}

double x_capture_share(const XCapture &pic, int x0, int y0, int x1, int y1,
                       const std::function<bool(int r, int g, int b)> &ok)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, pic.width), y1 = std::min(y1, pic.height);
    long hit = 0, all = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, all++) {
            const unsigned char *p = &pic.rgb[((size_t)y * pic.width + x) * 3];
            if (ok(p[0], p[1], p[2])) hit++;
        }
    return all ? (double)hit / (double)all : 0.0;
}

bool x_capture_save_png(const XCapture &pic, const std::string &path)
{
    if (pic.width <= 0 || pic.height <= 0 || pic.rgb.size() < (size_t)pic.width * pic.height * 3) return false;
    return stbi_write_png(path.c_str(), pic.width, pic.height, 3, pic.rgb.data(), pic.width * 3) != 0;
}
