// First frames of the start-up benchmarks: windows of a process and the
// pixels that tell which screen a frame shows.
#include "bench/support/bench_first_frame.h"

#include "screens/home.h"
#include "ui/theme.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr uint32_t kEmptyGrey = 0x808080;    // empty_window.cpp's clear colour
constexpr uint32_t kPeerListBox = 0x1e1e1e;  // the peer menu's world list, drawn opaque

uint32_t rgb_of(const float c[3])
{
    uint32_t v = 0;
    for (int i = 0; i < 3; i++) {
        float f = c[i] < 0 ? 0 : c[i] > 1 ? 1 : c[i];
        v = v << 8 | (uint32_t)(f * 255 + 0.5f);
    }
    return v;
}

bool near_colour(uint32_t a, uint32_t b)
{
    for (int s = 0; s < 24; s += 8) {
        int d = (int)(a >> s & 255) - (int)(b >> s & 255);
        if (d < -3 || d > 3) return false;
    }
    return true;
}

// The accent and panel colours of the light and dark palettes, the theme left as it was.
void button_colours(uint32_t accent[2], uint32_t panel[2])
{
    bool dark = ui_theme_is_dark();
    for (int i = 0; i < 2; i++) {
        ui_theme_set_dark(i == 1);
        const UiPalette *p = ui_theme_get();
        accent[i] = rgb_of(p->c[UI_COLOR_ACCENT]);
        panel[i] = rgb_of(p->c[UI_COLOR_PANEL]);
    }
    ui_theme_set_dark(dark);
}

// The sign-in form's Login button (accent, 44 canvas units tall) with the
// guest button (panel, as tall) 14 units below it, down the canvas column 20
// units inside their left edge (clear of their centred labels). Runs must
// cover three quarters of a button's height at the window's scale.
bool signin_form_shown(const uint32_t *rgb, int width, int height)
{
    static uint32_t accent[2], panel[2];
    static bool known = false;
    if (!known) button_colours(accent, panel), known = true;
    HomeViewport vp = home_viewport(width, height);
    float scale = (float)vp.w / HOME_CANVAS_W;
    int x = vp.x + (int)((385.5f + 20) * scale);
    int need = (int)(44 * 0.75f * scale), gap = (int)(24 * scale) + 2;
    if (x < 0 || x >= width || need < 4) return false;
    for (int theme = 0; theme < 2; theme++) {
        int run = 0;
        for (int y = vp.y_top; y < vp.y_top + vp.h && y < height; y++) {
            if (near_colour(rgb[(size_t)y * width + x], accent[theme])) {
                run++;
                continue;
            }
            if (run >= need) {
                // the guest button below: a run of panel within the gap
                int y2 = y, panel_run = 0;
                while (y2 < height && y2 < y + gap && !near_colour(rgb[(size_t)y2 * width + x], panel[theme])) y2++;
                while (y2 < height && near_colour(rgb[(size_t)y2 * width + x], panel[theme])) y2++, panel_run++;
                if (panel_run >= need) return true;
            }
            run = 0;
        }
    }
    return false;
}

// The peer's main menu: its world list box, a rectangle of one dark grey at
// least 200 x 80 pixels.
bool peer_menu_shown(const uint32_t *rgb, int width, int height)
{
    const int min_w = 200, min_h = 80;
    for (int y = 0; y + min_h < height; y += 4) {
        int run = 0;
        for (int x = 0; x < width; x++) {
            run = rgb[(size_t)y * width + x] == kPeerListBox ? run + 1 : 0;
            if (run < min_w) continue;
            int x0 = x - min_w + 1;
            bool box = true;
            for (int dy = 0; dy <= min_h && box; dy += 8)
                for (int dx = 0; dx < min_w && box; dx += 8) box = rgb[(size_t)(y + dy) * width + x0 + dx] == kPeerListBox;
            if (box) return true;
        }
    }
    return false;
}

} // namespace

bool bench_pixels_show(const uint32_t *rgb, int width, int height, BenchScreen screen)
{
    if (!rgb || width < 8 || height < 8) return false;
    switch (screen) {
    case BENCH_SCREEN_SIGNIN_FORM: return signin_form_shown(rgb, width, height);
    case BENCH_SCREEN_PEER_MENU: return peer_menu_shown(rgb, width, height);
    case BENCH_SCREEN_EMPTY_GREY: return rgb[(size_t)(height / 2) * width + width / 2] == kEmptyGrey;
    }
    return false;
}

unsigned long bench_window_of(Display *d, pid_t pid)
{
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
    Atom atom = XInternAtom(d, "_NET_WM_PID", False);
    for (unsigned i = 0; i < n && !found; i++) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, kids[i], atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success && data && count == 1 && *(unsigned long *)data == (unsigned long)pid) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
        }
        if (data) XFree(data);
    }
    if (kids) XFree(kids);
    return found;
}

bool bench_window_shows(Display *d, unsigned long window, BenchScreen screen)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || a.width < 8 || a.height < 8) return false;
    XImage *img = XGetImage(d, window, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::vector<uint32_t> rgb((size_t)a.width * a.height);
    // 32-bit pixels with red on top (a 24-bit display) read as they lie; others one by one.
    bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->blue_mask == 0xff &&
                  img->byte_order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst);
    for (int y = 0; y < a.height; y++) {
        const char *row = img->data + (size_t)y * img->bytes_per_line;
        for (int x = 0; x < a.width; x++) {
            uint32_t v;
            if (direct) std::memcpy(&v, row + (size_t)x * 4, 4);
            else v = (uint32_t)XGetPixel(img, x, y);
            rgb[(size_t)y * a.width + x] = v & 0xffffff;
        }
    }
    XDestroyImage(img);
    return bench_pixels_show(rgb.data(), a.width, a.height, screen);
}

bool bench_write_peer_config(const std::string &root)
{
    static const char text[] = "serverlist_url = 127.0.0.1:1\n"
                               "contentdb_url = http://127.0.0.1:1\n"
                               "update_information_url = http://127.0.0.1:1/release_info.json\n";
    int fd = open((root + "/peer.conf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text, sizeof text - 1) == (ssize_t)(sizeof text - 1);
    return close(fd) == 0 && ok;
}

std::string bench_peer_client()
{
    if (const char *asked = getenv("QG_BENCH_PEER")) return access(asked, X_OK) == 0 ? asked : "";
    std::vector<std::string> dirs = {"/usr/games", "/usr/bin"};
    const char *path = getenv("PATH");
    for (std::string rest = path ? path : ""; !rest.empty();) {
        size_t colon = rest.find(':');
        dirs.push_back(rest.substr(0, colon));
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    for (const std::string &d : dirs) {
        std::string p = d + "/minetest";
        if (!d.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

void bench_peer_missing(benchmark::State &state, const char *benchmark, const std::vector<std::string> &keys)
{
    std::string rows;
    for (const std::string &k : keys) {
        state.counters[k + "_not_measured"] = 1;
        rows += (rows.empty() ? "" : ", ") + k;
    }
    fprintf(stderr,
            "[Bench] %s: the peer client (Debian's minetest, scripts/install-deps.sh --bench) is missing: "
            "%s not measured\n",
            benchmark, rows.c_str());
}
