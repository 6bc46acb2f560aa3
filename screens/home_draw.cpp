// Home screen drawing, layout and pointer input: everything is laid out on a
// 1091 x 711 canvas letterboxed into the window and recomputed every frame;
// the press, release, wheel and key handlers hit-test the same rectangles.
// Also the screen's GL pieces: its textures, the premultiplied logo and the
// driver's texture limit.
#include "screens/home.h"

#include "platform/files.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/utf8.h"
#include "render/shader.h"
#include "render/texture.h"
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/text.h"
#include "ui/textfield.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The four arrow codes are consecutive, 37 to 40, and home_key relies on it when it tests the
// range VK_LEFT to VK_DOWN to tell whether an arrow was pressed.
enum { VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40 };

// Width over height of the canvas, 1091 / 711. home_viewport compares the window's own ratio with
// it to decide which sides get the bars.
static const float kAspect = 1.5344585f;

// How the home screen was last drawn: its viewport and scale, its pictures and programs.
static struct {
    HomeViewport vp;               // of the last draw
    int fb_w, fb_h;
    // Taken from the viewport's width alone and used for both axes, which works because the
    // viewport keeps the canvas ratio to within a pixel.
    float scale;                   // canvas to pixels
    uint32_t logo;
    int32_t logo_w, logo_h;
    uint32_t checked, unchecked;
    // Set after the missing checkbox picture has been logged, so a form that is redrawn every
    // frame logs it once.
    bool checkbox_missing_told;
    // Stays false until batch2d_ready() succeeds. Until then the frame is only cleared and the
    // logout dialog is not drawn.
    bool programs_ok;
    float still_for;               // how long the last drawn picture holds by itself (0: it moves)
} g_home_draw;

// ---- GL pieces ----

int home_gl_max_texture()
{
    if (!platform_gl_current()) return 2048;
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    return max > 0 ? max : 2048;
}

// Zeroes the caller's handle in either case, so a second call does nothing. Without a current
// context the GL object itself is not deleted, only forgotten.
void home_texture_delete(uint32_t *texture)
{
    if (*texture && platform_gl_current()) glDeleteTextures(1, texture);
    *texture = 0;
}

// Cards draw a picture well below the size it is kept at (twice the details
// view's): mipmapped, so each pixel reads the level nearest its drawn size. The
// decoder builds the levels beside the frame and hands them over after the picture.
uint32_t home_thumb_upload(const unsigned char *rgba, int w, int h)
{
    // The buffer must hold the full-size picture, w * h * 4 bytes, with the smaller levels
    // directly after it. The cast to size_t comes first so that the product is not computed in
    // int.
    return texture_create_mipmapped_clamped(rgba, w, h, rgba + (size_t)w * h * 4);
}

// Returns RGBA pixels that the caller must release with std::free, or null with both sizes left at
// 0. Null covers a missing body, one that is too short or too long, a failed decode and a picture
// larger than the texture limit.
unsigned char *home_decode_image(const unsigned char *body, size_t len, size_t max_bytes, int *w, int *h)
{
    *w = *h = 0;
    if (!body || len < HOME_THUMB_MIN_BYTES || len > max_bytes) return nullptr;
    int iw = 0, ih = 0;
    unsigned char *rgba = picture_decode_rgba(body, len, &iw, &ih);
    if (!rgba) return nullptr;
    int gl_max = home_gl_max_texture();
    // A picture may be at most 2048 on a side, or less if the driver allows less: a limit of 1024
    // gives 1024, one of 16384 still gives 2048. A reported limit under 64 is taken as unusable
    // and replaced by 2048.
    int limit = gl_max < 64 ? 2048 : std::min(gl_max, 2048);
    if (iw < 1 || ih < 1 || iw > limit || ih > limit) {
        std::free(rgba);
        return nullptr;
    }
    *w = iw, *h = ih;
    return rgba;
}

// Decodes and uploads in one go, and keeps no pixels afterwards. The result is 0 with both sizes 0
// if the decode fails or no context is current, so a nonzero size implies a usable texture.
uint32_t home_texture_from_image(const unsigned char *body, size_t len, size_t max_bytes, int *w, int *h)
{
    unsigned char *rgba = home_decode_image(body, len, max_bytes, w, h);
    uint32_t t = rgba && platform_gl_current() ? texture_create_mipmapped_clamped(rgba, *w, *h, nullptr) : 0;
    // Reached on failure too: rgba may be null here, which std::free accepts.
    std::free(rgba);
    if (!t) *w = *h = 0;
    return t;
}

// Changes the caller's pixels in place and does not free them. The pixels are multiplied even when
// no context is current and nothing is uploaded, so the same buffer must not be passed in twice.
void home_logo_install(unsigned char *rgba, int w, int h)
{
    // Multiplies each colour by its alpha before the mip levels are built, so transparent pixels
    // add no colour to the edges when averaged. For example, a colour of 200 with alpha 128
    // becomes 200 * 128 / 255 = 100. draw_top_bar draws the result with the premultiplied image
    // call to match.
    for (size_t i = 0; i < (size_t)w * (size_t)h; i++) {
        unsigned a = rgba[i * 4 + 3];
        for (int c = 0; c < 3; c++) rgba[i * 4 + c] = (unsigned char)(rgba[i * 4 + c] * a / 255);
    }
    if (!platform_gl_current()) return;
    // A logo from an earlier call is deleted first; generating over the handle would leak it.
    home_texture_delete(&g_home_draw.logo);
    glGenTextures(1, &g_home_draw.logo);
    glBindTexture(GL_TEXTURE_2D, g_home_draw.logo);
    // Rows are tightly packed, so the alignment is set to 1 rather than left to whatever an
    // earlier upload chose.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    texture_upload_mip_chain(rgba, w, h, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_home_draw.logo_w = w, g_home_draw.logo_h = h;
}

// Returns 0 if the file cannot be read or decoded. The size is dropped because the checkbox
// pictures are drawn into a fixed 28 by 28 box.
static uint32_t load_local_image(const char *path)
{
    size_t len = 0;
    char *bytes = platform_read_file(path, &len);
    int w, h;
    uint32_t t = bytes ? home_texture_from_image((const unsigned char *)bytes, len, HOME_THUMB_MAX_BYTES, &w, &h) : 0;
    std::free(bytes);
    return t;
}

// ---- text helpers ----

void home_description_lines(const char *text, char line1[128], char line2[128])
{
    line1[0] = line2[0] = 0;
    size_t len = std::strlen(text);
    if (len < 91) {
        utf8_copy(line1, 120, text, -1);
        return;
    }
    size_t cut = 0;
    // Looks backwards from byte 89 to byte 61 for a space, so the first line breaks between words
    // but does not become very short. If there is none, cut stays 0 and the text is cut by length
    // instead.
    for (size_t i = 89; i >= 61; i--)
        if (text[i] == ' ') {
            cut = i;
            break;
        }
    if (cut) {
        std::memcpy(line1, text, cut);
        line1[cut] = 0;
    } else {
        // With no space to break at, up to 90 bytes are copied on whole characters. The cut is
        // then read back from the copy, since it can be shorter than 90 when a multi-byte
        // character straddles the limit.
        utf8_copy(line1, 91, text, -1);
        cut = std::strlen(line1);
    }
    const char *rest = text + cut;
    while (*rest == ' ') rest++;
    // Up to 95 bytes are shown whole. Longer text is cut to at most 92 bytes, and the three dots
    // bring it back to 95, well inside the 128 byte buffer.
    if (std::strlen(rest) > 95) {
        utf8_copy(line2, 93, rest, -1);
        std::strcat(line2, "...");
    } else {
        utf8_copy(line2, 120, rest, -1);
    }
}

// ---- geometry ----

HomeViewport home_viewport(int w, int h)
{
    w = std::max(w, 1), h = std::max(h, 1);
    HomeViewport v = {0, 0, 0, w, h};
    if ((float)w / (float)h > kAspect) {
        v.w = std::min(w, std::max(1, (int)((float)h * kAspect)));
        v.x = (w - v.w) / 2;
    } else {
        v.h = std::min(h, std::max(1, (int)((float)w / kAspect)));
        v.y_bottom = (h - v.h) / 2;
        // The top bar takes what is left, so an odd spare pixel goes there. In a 1000 x 1000
        // window the height is 651, y_bottom 174 and y_top 175. GL calls use y_bottom, while
        // pointer positions use y_top.
        v.y_top = h - v.y_bottom - v.h;
    }
    return v;
}

// Must run before anything is drawn in canvas units: px(), clip() and text() all read what it
// stores. Pointer conversion also uses these values, so hits follow the last drawn layout.
void home_set_viewport(int fb_width, int fb_height)
{
    g_home_draw.fb_w = std::max(fb_width, 1), g_home_draw.fb_h = std::max(fb_height, 1);
    g_home_draw.vp = home_viewport(g_home_draw.fb_w, g_home_draw.fb_h);
    g_home_draw.scale = (float)g_home_draw.vp.w / HOME_CANVAS_W;
}

// Turns a window position into canvas units, cut towards zero to whole units. Points in the
// letterbox bars come out negative or beyond the canvas size and are not clamped, so they simply
// miss most rectangles.
void home_to_canvas(float wx, float wy, float *cx, float *cy)
{
    HomeViewport v = g_home_draw.vp;
    // Before the first draw the stored viewport is all zero and would cause a division by zero, so
    // one is worked out from the current window size instead.
    if (v.w <= 0 || v.h <= 0) {
        int w = 0, h = 0;
        platform_window_size(&w, &h);
        v = home_viewport(w, h);
    }
    *cx = std::trunc((wx - (float)v.x) * HOME_CANVAS_W / (float)v.w);
    *cy = std::trunc((wy - (float)v.y_top) * HOME_CANVAS_H / (float)v.h);
}

// Height the banner takes from the page, 0 when hidden. Page content adds this to its fixed
// positions, so everything below the top bar moves down together.
float home_banner_offset(const HomeScreen *home) { return home_banner_shown(home) ? 42.0f : 0.0f; }

// True from the moment a fetch is armed until its rows have arrived. Both optional rows count as
// shown meanwhile, because their placeholders need the room.
static bool rows_loading(const HomeScreen *home) { return home->rows_fetch_armed || !home->rows_loaded; }
static bool continue_shown(const HomeScreen *home) { return rows_loading(home) || home->continue_count > 0; }
static bool gotw_shown(const HomeScreen *home) { return rows_loading(home) || home->gotw_count > 0; }
static float page_top(const HomeScreen *home) { return 120 + home_banner_offset(home); }

// Top of the tab strip before scrolling. On the account page it depends on how many optional rows
// are shown, at 174 units a row: with no banner and both rows it is 234 + 348 + 28 = 610, with
// neither row 262.
static float tab_y(const HomeScreen *home)
{
    float b = home_banner_offset(home);
    if (!home_is_account(home)) return 120 + b;
    return 234 + b + 174.0f * ((continue_shown(home) ? 1 : 0) + (gotw_shown(home) ? 1 : 0)) + 28;
}

static float list_top(const HomeScreen *home) { return tab_y(home) + (home_is_account(home) ? 38 : 46); }
// Top of the part that scrolls. The account page scrolls as a whole, tabs included, while on the
// guest page the tabs stay put and only the cards below them move.
static float area_top(const HomeScreen *home) { return home_is_account(home) ? page_top(home) : list_top(home); }

// Room between the top of the scrolling area and y = 675. For an account that is 675 - 120 = 555,
// or 513 under a banner; the guest figure is 711 - 36 less the list top, which is 509 without a
// banner.
static float visible_height(const HomeScreen *home)
{
    if (!home_is_account(home)) return HOME_CANVAS_H - list_top(home) - 36;
    return home_banner_shown(home) ? 513 : 555;
}

// Greatest vertical scroll, 0 when the content fits. A guest with 16 games has 4 rows, 4 * 152.5 +
// 3 * 20 = 670 units high, and with 509 visible can scroll 161. The account page counts everything
// from the page top to the end of the 260 unit game strip.
float home_scroll_max_y(const HomeScreen *home)
{
    float content;
    if (!home_is_account(home)) {
        int rows = (home->game_count + 3) / 4;
        content = rows == 0 ? 0 : rows * 152.5f + (rows - 1) * 20.0f;
    } else {
        content = list_top(home) - page_top(home) + 260;
    }
    return std::max(0.0f, content - visible_height(home));
}

// Greatest sideways scroll of the account strip, which fills two cards per column and shows 1011
// units. With 12 games there are 6 columns, 6 * 160 + 5 * 14 = 1030 wide, so it can move 19.
float home_scroll_max_x(const HomeScreen *home)
{
    int cols = (home->game_count + 1) / 2;
    if (cols == 0) return 0;
    return std::max(0.0f, cols * 160.0f + (cols - 1) * 14.0f - 1011);
}

// Limits the targets as well as the eased positions, because the maximum shrinks when rows vanish,
// the banner closes or a shorter list arrives.
static void clamp_scroll(HomeScreen *home)
{
    float my = home_scroll_max_y(home), mx = home_scroll_max_x(home);
    home->scroll_y_target = std::clamp(home->scroll_y_target, 0.0f, my);
    home->scroll_y = std::clamp(home->scroll_y, 0.0f, my);
    home->scroll_x_target = std::clamp(home->scroll_x_target, 0.0f, mx);
    home->scroll_x = std::clamp(home->scroll_x, 0.0f, mx);
}

static bool in_strip_band(const HomeScreen *home, float x, float y)
{
    float top = list_top(home) - home->scroll_y;
    return x >= 40 && x <= 1051 && y >= top && y <= top + 260;
}

static bool in_list_area(const HomeScreen *home, float y) { return y >= area_top(home) && y <= 675; }

// Cards may be drawn or hit only when this holds. While it is false the lists show placeholders in
// their place.
static bool list_ready(const HomeScreen *home) { return home->list_loaded && !home->list_fetch_armed; }

// Returns the index of the card under a canvas point, or -1 for a gap, a list that is not ready or
// a point outside the list area. It repeats the positions used by draw_guest_lists and
// draw_account_lists, so a change to either layout has to be made here too.
int home_card_at(const HomeScreen *home, float x, float y)
{
    if (!list_ready(home) || home->game_count <= 0 || !in_list_area(home, y)) return -1;
    int n = std::min(home->game_count, (int)HOME_GAMES_MAX);
    if (!home_is_account(home)) {
        float lt = list_top(home);
        for (int i = 0; i < n; i++) {
            // Four cards to a row, 218 apart and 172.5 down. The hit box is 152.5 high and so
            // includes the title and counts under the picture. Card 5, for instance, starts at x =
            // 118.5 + 218 = 336.5 in the second row.
            float cx = 118.5f + 218.0f * (float)(i % 4), cy = lt + 172.5f * (float)(i / 4) - home->scroll_y;
            if (x >= cx && x <= cx + 200 && y >= cy && y <= cy + 152.5f) return i;
        }
        return -1;
    }
    if (!in_strip_band(home, x, y)) return -1;
    float top = list_top(home) - home->scroll_y;
    for (int i = 0; i < n; i++) {
        // The account strip fills downwards first: even cards are in the upper row, odd ones in
        // the lower, and every second card starts a new column. Only the 90 unit picture counts as
        // a hit, not the caption.
        float cx = 40 + 174.0f * (float)(i / 2) - home->scroll_x, cy = top + 136.0f * (float)(i % 2);
        if (x >= cx && x <= cx + 160 && y >= cy && y <= cy + 90) return i;
    }
    return -1;
}

static const float kTabWidthsGuest[5] = {128, 118, 88, 88, 88};
static const float kTabWidthsAccount[6] = {128, 118, 88, 88, 96, 88};

// Adds up the widths and 8 unit gaps of the tabs before j. The starting x centres the whole strip:
// guest tabs take 510 + 4 * 8 = 542, and 274.5 + 542 + 274.5 = 1091. Changing a width therefore
// means changing the start as well.
static float tab_x(const HomeScreen *home, int j, float *w)
{
    bool account = home_is_account(home);
    const float *widths = account ? kTabWidthsAccount : kTabWidthsGuest;
    float x = account ? 222.5f : 274.5f;
    for (int i = 0; i < j; i++) x += widths[i] + 8;
    *w = widths[j];
    return x;
}

static const char *tab_label(const HomeScreen *home, int j)
{
    static const char *const kLabels[4] = {"Recommended", "Top Playing", "Popular", "Newest"};
    if (j < 4) return kLabels[j];
    if (home_is_account(home)) return j == 4 ? "My Games" : "Offline";
    return "Offline";
}

enum TopItem { ITEM_GAMES, ITEM_CATALOG, ITEM_AVATAR, ITEM_THEME, ITEM_LOGOUT };
struct TopBarItem {
    int kind;
    const char *label;
    float x, w;
};

// Builds the buttons for the current user and theme and returns their number. Drawing and clicking
// both call it, so the rectangles agree even though they depend on measured text. Without an
// account only Games and the theme button remain.
static int top_bar_items(const HomeScreen *home, TopBarItem out[5])
{
    bool account = home_is_account(home);
    TopBarItem all[5] = {{ITEM_GAMES, "Games", 0, 0}, {ITEM_CATALOG, "Catalog", 0, 0}, {ITEM_AVATAR, "Avatar", 0, 0},
                         {ITEM_THEME, ui_theme_is_dark() ? "Light" : "Dark", 0, 0}, {ITEM_LOGOUT, "Logout", 0, 0}};
    int n = 0;
    for (const TopBarItem &it : all)
        if (account || it.kind == ITEM_GAMES || it.kind == ITEM_THEME) out[n++] = it;
    // Placed from the right edge leftwards, since the widths are known only once the labels are
    // measured: 14 units of padding on either side and 8 between buttons.
    float right = 1063;
    for (int i = n - 1; i >= 0; i--) {
        out[i].w = text_measure_width(out[i].label, 14) + 28;
        out[i].x = right - out[i].w;
        right = out[i].x - 8;
    }
    return n;
}

// ---- drawing primitives (canvas units) ----

static const float *pal(int entry) { return ui_theme_get()->c[entry]; }
static float px(float v) { return v * g_home_draw.scale; }

static void rect(float x, float y, float w, float h, const float *c, float a = 1)
{
    ui_draw_rect(px(x), px(y), px(w), px(h), c[0], c[1], c[2], a);
}

static void rrect(float x, float y, float w, float h, float r, const float *c)
{
    ui_draw_rounded_rect(px(x), px(y), px(w), px(h), px(r), c[0], c[1], c[2], 1);
}

// Fills the box with the picture and crops the excess evenly instead of stretching it. A 400 x 200
// picture in a square box has ratios 2 and 1, so u runs from 0.25 to 0.75. An unknown size draws
// the whole texture.
static void rimage(uint32_t tex, int iw, int ih, float x, float y, float w, float h, float r)
{
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (iw > 0 && ih > 0 && w > 0 && h > 0) {
        float a = (float)iw / (float)ih, b = w / h;
        if (a > b + 0.001f) u0 = (1 - b / a) / 2, u1 = 1 - u0;
        else if (a < b - 0.001f) v0 = (1 - a / b) / 2, v1 = 1 - v0;
    }
    ui_draw_rounded_texture(tex, px(x), px(y), px(w), px(h), px(r), u0, v0, u1, v1);
}

static float tw(const char *s, float size) { return text_measure_width(s, size); }

static void text(const char *s, float x, float y, float size, const float *c, float a = 1)
{
    if (s && s[0]) text_draw(s, g_home_draw.vp.w, g_home_draw.vp.h, px(x), px(y), px(size), c[0], c[1], c[2], a);
}

static void text_centred(const char *s, float y, float size, const float *c) { text(s, (HOME_CANVAS_W - tw(s, size)) / 2, y, size, c); }

// Converts a canvas rectangle to framebuffer pixels counted from the bottom, so it starts from the
// lower edge, y + h. At scale 1 in a 711 high window, y = 166 and h = 509 give 711 - 675 = 36.
// Negative sizes become 0, which hides everything.
static void clip(float x, float y, float w, float h)
{
    int sx = g_home_draw.vp.x + (int)px(x), sy = g_home_draw.fb_h - (g_home_draw.vp.y_top + (int)px(y + h));
    batch2d_clip(sx, sy, std::max(0, (int)px(w)), std::max(0, (int)px(h)));
}

static void unclip() { batch2d_unclip(); }

// Brightness factor between 0.76 and 1 for the placeholders. Calling it also sets still_for to 0,
// because a picture containing a pulsing part has to be drawn again straight away.
static float pulse(const HomeScreen *home)
{
    g_home_draw.still_for = 0;
    return 0.88f + 0.12f * std::sin(4 * home->anim_time);
}

static void placeholder_panel(const HomeScreen *home, float x, float y, float w, float h, float r)
{
    const float *p = pal(UI_COLOR_PANEL);
    float k = pulse(home), c[3] = {p[0] * k, p[1] * k, p[2] * k};
    rrect(x, y, w, h, r, c);
}

static void placeholder_bar(const HomeScreen *home, float x, float y, float w, float h)
{
    float g = 0.88f * pulse(home), c[3] = {g, g, g};
    rrect(x, y, w, h, 4, c);
}

// A panel of the same shape stands in until the picture has a texture, so the layout does not move
// when it arrives.
static void picture(const HomeThumb &t, float x, float y, float w, float h, float r)
{
    if (t.texture) rimage(t.texture, t.width, t.height, x, y, w, h, r);
    else rrect(x, y, w, h, r, pal(UI_COLOR_PANEL));
}

// ---- parts of the screen ----

static void draw_top_bar(const HomeScreen *home)
{
    rect(0, 0, HOME_CANVAS_W, 52, pal(UI_COLOR_BACKGROUND));
    rect(0, 51, HOME_CANVAS_W, 1, pal(UI_COLOR_BORDER));
    if (g_home_draw.logo) ui_draw_image_premultiplied(g_home_draw.logo, px(20), px(12), px(108), px(28));
    const char *tagline = ui_theme_tagline();
    if (tagline && tagline[0]) {
        float w = std::min(tw(tagline, 14) + 20, 220.0f);
        rrect(137.92053f, 15, w, 22, 11, pal(UI_COLOR_ACCENT));
        text(tagline, 147.92053f, 19, 14, pal(UI_COLOR_ON_ACCENT));
    }
    TopBarItem items[5];
    int n = top_bar_items(home, items);
    static const float kWhite[3] = {1, 1, 1};
    for (int i = 0; i < n; i++) {
        const TopBarItem &it = items[i];
        const float *fill = pal(UI_COLOR_PANEL), *label = pal(UI_COLOR_TEXT);
        if (it.kind == ITEM_GAMES) fill = pal(UI_COLOR_TEXT), label = pal(UI_COLOR_BACKGROUND_COPY);
        if (it.kind == ITEM_LOGOUT) fill = pal(UI_COLOR_WARNING), label = kWhite;
        rrect(it.x, 13, it.w, 26, 13, fill);
        text(it.label, it.x + 14, 19, 14, label);
    }
}

// The banner text fitted to the room, shortened on whole characters with "...".
static void fit_text(const char *msg, float room, char *out, size_t size)
{
    if (tw(msg, 14) <= room) {
        std::snprintf(out, size, "%s", msg);
        return;
    }
    size_t n = std::strlen(msg);
    char buf[300];
    while (n > 0) {
        // Steps back to the start of the previous character, so a multi-byte character is dropped
        // whole rather than split.
        n = (size_t)utf8_prev_boundary(msg, (int)n);
        std::snprintf(buf, sizeof buf, "%.*s...", (int)n, msg);
        if (tw(buf, 14) <= room) {
            std::snprintf(out, size, "%s", buf);
            return;
        }
    }
    std::snprintf(out, size, "...");
}

static void draw_banner(const HomeScreen *home)
{
    if (!home_banner_shown(home)) return;
    float bg[3], fg[3];
    home_banner_tone_colours(home->banner_tone, ui_theme_is_dark(), bg, fg);
    rect(0, 52, HOME_CANVAS_W, 42, bg);
    rect(0, 93, HOME_CANVAS_W, 1, pal(UI_COLOR_BORDER));
    bool icon = home->banner_icon_loaded && home->banner_icon_texture;
    float iw, ih, gap, room;
    home_banner_icon_box(icon, home->banner_icon_width, home->banner_icon_height, &iw, &ih, &gap, &room);
    char shown[300];
    fit_text(home->banner_message, room, shown, sizeof shown);
    float w = tw(shown, 14);
    // Icon, gap and text are centred as one group, but start no further left than 16.
    float x = std::max(16.0f, (HOME_CANVAS_W - (w + iw + gap)) / 2);
    if (icon) ui_draw_image(home->banner_icon_texture, px(x), px(52 + (42 - ih) / 2), px(iw), px(ih));
    text(shown, x + iw + gap, 65, 14, fg);
}

// Draws one input box with its selection, caret and text. The string passed in is what is shown,
// which for a password is the mask, so offsets are measured against that and clamped to its
// length.
static void draw_field(const HomeScreen *home, int field, float y, const char *shown)
{
    bool focused = home->focus == field || (field == 1 && home->twofa_pending && home->focus == 0);
    rrect(385.5f, y, 320, 40, 8, pal(focused ? UI_COLOR_FIELD_TEXT : UI_COLOR_BORDER));
    rrect(387, y + 1.5f, 317, 37, 6.5f, pal(UI_COLOR_PANEL));
    float ty = y + 8;
    // The text stays inside the field: clipped to it, and moved left while the
    // caret would pass its right end, so the caret is always seen.
    const float left = 397.5f, room = 704 - 10 - left;
    float x = left;
    clip(387, y + 1.5f, 317, 37);
    if (focused) {
        const TextFieldState *s = home_form_field_state(field);
        int len = (int)std::strlen(shown);
        int c = std::clamp((int)s->cursor, 0, len);
        float caret = textfield_measure_range(shown, c, 18);
        // The field has 704 - 10 - 397.5 = 296.5 units of room. A caret at 350 moves the text left
        // by 53.5, which puts the caret exactly on the right end.
        if (caret > room) x = left - (caret - room);
        int a = std::clamp(textfield_selection_start(s), 0, len), b = std::clamp(textfield_selection_end(s), 0, len);
        if (a != b) {
            float x0 = x + textfield_measure_range(shown, a, 18), x1 = x + textfield_measure_range(shown, b, 18);
            rect(x0, ty, x1 - x0, 18, pal(UI_COLOR_ACCENT), 0.35f);
        }
        // The caret is visible in the first half of each second. At anim_time 3.2 the next change
        // is 0.3 away, so the picture holds no longer than that; taking the minimum keeps a 0 set
        // because something is moving.
        g_home_draw.still_for = std::min(g_home_draw.still_for, 0.5f - std::fmod(home->anim_time, 0.5f));   // the caret's next blink
        if (home->anim_time - std::floor(home->anim_time) < 0.5f) rect(x + caret, ty, 1.5f, 18, pal(UI_COLOR_ACCENT));
    }
    text(shown, x, ty, 18, pal(UI_COLOR_TEXT));
    unclip();
    // Hands the shift just used back to the form, as a distance of 0 or more, so it can relate
    // pointer positions to the text as drawn.
    home_form_set_scroll(field, left - x);
}

static void draw_form(const HomeScreen *home)
{
    float b = home_banner_offset(home);
    auto Y = [b](float y) { return y + b; };
    text_centred(home->twofa_pending ? "Two-factor" : "Login", Y(88), 18, pal(UI_COLOR_TEXT));
    text("Username", 385.5f, Y(136), 14, pal(UI_COLOR_TEXT));
    draw_field(home, 0, Y(160), home->user_name);
    text(home->twofa_pending ? "Authenticator or backup code" : "Password", 385.5f, Y(220), 14, pal(UI_COLOR_TEXT));
    char mask[HOME_FIELD_CAPACITY];
    int n = std::min((int)home->secret_len, HOME_FIELD_CAPACITY - 1);
    // One asterisk for each unit of secret_len, limited to leave room for the terminator, so a
    // caret offset in the secret falls at the same index in the mask.
    std::memset(mask, '*', (size_t)n);
    mask[n] = 0;
    draw_field(home, 1, Y(244), home->twofa_pending ? home->secret : mask);
    // The mask gives away the length of the secret, so it is wiped. A plain memset on a local
    // about to go out of scope could be optimised out.
    explicit_bzero(mask, sizeof mask);
    rrect(385.5f, Y(310), 320, 44, 8, pal(UI_COLOR_ACCENT));
    const char *login = home->twofa_pending ? "Verify" : "Login";
    text(login, 385.5f + (320 - tw(login, 18)) / 2, Y(320), 18, pal(UI_COLOR_ON_ACCENT));
    rrect(385.5f, Y(368), 320, 44, 8, pal(UI_COLOR_PANEL));
    text("Play as Guest", 385.5f + (320 - tw("Play as Guest", 18)) / 2, Y(378), 18, pal(UI_COLOR_TEXT));
    uint32_t box = home->skip_benchmark ? g_home_draw.checked : g_home_draw.unchecked;
    if (box) {
        // Without the picture a plain box is drawn in the same place, with an X as the tick, so
        // the option can still be read and used.
        ui_draw_image(box, px(385.5f), px(Y(426)), px(28), px(28));
    } else {
        if (!g_home_draw.checkbox_missing_told) log_error("%s", home_message(HOME_MSG_NO_CHECKBOX));
        g_home_draw.checkbox_missing_told = true;
        rrect(385.5f, Y(426), 28, 28, 4, pal(UI_COLOR_BORDER));
        rrect(387, Y(427.5f), 25, 25, 2.5f, pal(UI_COLOR_PANEL));
        if (home->skip_benchmark) text("X", 393.5f, Y(432), 14, pal(UI_COLOR_TEXT));
    }
    text("Don't run benchmark", 423.5f, Y(432), 14, pal(UI_COLOR_TEXT_SECONDARY));
    if (home->message[0]) text(home->message, std::max(20.0f, (HOME_CANVAS_W - tw(home->message, 18)) / 2), Y(470), 18, pal(UI_COLOR_WARNING));
}

static void draw_tabs(const HomeScreen *home, float y)
{
    for (int j = 0; j < home_tab_count(home); j++) {
        float w, x = tab_x(home, j, &w);
        bool current = j == home->tab;
        rrect(x, y, w, 30, 15, pal(current ? UI_COLOR_TEXT : UI_COLOR_PANEL));
        const char *label = tab_label(home, j);
        text(label, x + (w - tw(label, 14)) / 2, y + 8, 14, pal(current ? UI_COLOR_BACKGROUND_COPY : UI_COLOR_TEXT));
    }
}

// An offline place shows no numbers; otherwise current players take precedence and total plays
// appear only when nobody is playing.
static void caption_counts(const HomeGameCard &c, float x, float y)
{
    char line[48];
    if (c.place_file[0]) text("Offline", x, y, 13, pal(UI_COLOR_HIGHLIGHT));
    else if (c.playing_now > 0) std::snprintf(line, sizeof line, "%d playing", c.playing_now), text(line, x, y, 13, pal(UI_COLOR_HIGHLIGHT));
    else std::snprintf(line, sizeof line, "%d plays", c.plays), text(line, x, y, 13, pal(UI_COLOR_TEXT_SECONDARY));
}

// A card's picture, its title cut to whole characters, and its counts below.
static void game_card(const HomeGameCard &c, float x, float y, float w, float h, size_t title_bytes)
{
    picture(c.thumb, x, y, w, h, 8);
    char title[64];
    // One more than title_bytes for the terminator, and no more than the local buffer. Guest cards
    // allow 27 bytes, the narrower account cards 22.
    utf8_copy(title, (int)std::min(sizeof title, title_bytes + 1), c.title, -1);
    text(title, x, y + h + 8, 14, pal(UI_COLOR_TEXT));
    caption_counts(c, x, y + h + (w > 160 ? 24 : 22));
}

static void draw_guest_lists(const HomeScreen *home)
{
    float b = home_banner_offset(home), ty = tab_y(home), lt = list_top(home);
    text_centred("Games", 80 + b, 26, pal(UI_COLOR_TEXT));
    draw_tabs(home, ty);
    clip(0, lt, HOME_CANVAS_W, 675 - lt);
    if (!list_ready(home)) {
        for (int i = 0; i < 8; i++) {
            float x = 118.5f + 218.0f * (float)(i % 4), y = lt + 172.5f * (float)(i / 4) - home->scroll_y;
            // Rows entirely above or below the list are skipped. Those partly outside are drawn
            // and cut by the clip set above.
            if (y > 675 || y + 152.5f < lt) continue;
            placeholder_panel(home, x, y, 200, 112.5f, 8);
            placeholder_bar(home, x, y + 122.5f, 144, 12);
            placeholder_bar(home, x, y + 140.5f, 84, 10);
        }
    } else if (home->game_count == 0) {
        // A message set on the screen wins over the standard texts, which depend on whether the
        // tab is the offline one, the recommendations or another list.
        const char *m = home->message[0] ? home->message
                        : home_offline_tab(home, home->tab) ? "No offline places found."
                        : home->tab == 0 ? "Play a few games to get recommendations."
                                         : "No games found. Try the Offline tab.";
        text_centred(m, lt + 40 - home->scroll_y, 18, pal(UI_COLOR_TEXT_SECONDARY));
    } else {
        for (int i = 0; i < home->game_count; i++) {
            float x = 118.5f + 218.0f * (float)(i % 4), y = lt + 172.5f * (float)(i / 4) - home->scroll_y;
            if (y > 675 || y + 152.5f < lt) continue;
            if (i == home->selected) rrect(x - 3, y - 3, 206, 118.5f, 10, pal(UI_COLOR_ACCENT));
            game_card(home->games[i], x, y, 200, 112.5f, 27);
        }
    }
    unclip();
}

static void draw_friends_row(const HomeScreen *home)
{
    float t = page_top(home) - home->scroll_y, w = t + 28;
    text("Friends", 40, t, 18, pal(UI_COLOR_TEXT));
    if (rows_loading(home)) {
        for (int k = 0; k < 6; k++) {
            placeholder_panel(home, 66 + 92.0f * (float)k, w, 40, 40, 20);
            placeholder_bar(home, 52 + 92.0f * (float)k, w + 46, 68, 10);
        }
        return;
    }
    if (home->friend_count == 0) {
        text("No friends yet.", 40, w + 4, 14, pal(UI_COLOR_TEXT_SECONDARY));
        return;
    }
    static const float kWhite[3] = {1, 1, 1}, kBadge[3] = {0.9f, 0.22f, 0.2f};
    for (int k = 0; k < std::min(home->friend_count, (int)HOME_FRIENDS_MAX); k++) {
        const HomeFriendCard &f = home->friends[k];
        // A cell is 92 wide with the 40 unit avatar in its middle, 26 in from either side.
        // lists_press uses the same cell width for clicks.
        float cell = 40 + 92.0f * (float)k, cx = 66 + 92.0f * (float)k;
        float rgb[3] = {0.6f, 0.6f, 0.6f};
        // The parsed parts are divided by 255 because the drawing calls take 0 to 1. If parsing
        // fails the grey is set again, so nothing half parsed is used.
        if (f.avatar_color[0] == '#' && home_colour_hex(f.avatar_color, rgb)) rgb[0] /= 255, rgb[1] /= 255, rgb[2] /= 255;
        else rgb[0] = rgb[1] = rgb[2] = 0.6f;
        rrect(cx, w, 40, 40, 20, rgb);
        if (f.thumb.texture) {
            rimage(f.thumb.texture, f.thumb.width, f.thumb.height, cx, w, 40, 40, 20);
        } else {
            // Four bytes and a terminator, enough for any single UTF-8 character. An empty name
            // keeps the question mark.
            char first[5] = "?";
            if (f.username[0]) {
                int32_t cp;
                const char *next = utf8_next(f.username, &cp);
                std::snprintf(first, sizeof first, "%.*s", (int)(next - f.username), f.username);
            }
            text(first, cx + (40 - tw(first, 14)) / 2, w + 13, 14, kWhite);
        }
        float dot[3] = {0.741f, 0.741f, 0.741f};
        if (!std::strcmp(f.status, "online")) dot[0] = 0.18f, dot[1] = 0.8f, dot[2] = 0.443f;
        else if (!std::strcmp(f.status, "playing")) std::memcpy(dot, pal(UI_COLOR_HIGHLIGHT), sizeof dot);
        else if (!std::strcmp(f.status, "developing")) dot[0] = 0.945f, dot[1] = 0.769f, dot[2] = 0.059f;
        rrect(cx + 31.6f, w + 31.6f, 12, 12, 6, dot);
        char name[32];
        utf8_copy(name, 13, f.username, -1);
        float nw = tw(name, 14);
        if (f.unread < 1) {
            text(name, std::max(cell, cell + (92 - nw) / 2), w + 44, 14, pal(UI_COLOR_TEXT));
            continue;
        }
        char badge[8];
        home_badge_text(f.unread, badge);
        // The badge grows with its number but is at least 16 wide. Name, 4 unit gap and badge are
        // centred together, and a group wider than the cell starts at the cell's left edge.
        float bw = std::max(16.0f, tw(badge, 14) + 8), x = std::max(cell, cell + (92 - (nw + 4 + bw)) / 2);
        text(name, x, w + 44, 14, pal(UI_COLOR_TEXT));
        ui_draw_rounded_rect(px(x + nw + 4), px(w + 43), px(bw), px(14), px(7), kBadge[0], kBadge[1], kBadge[2], 1);
        text(badge, x + nw + 4 + (bw - tw(badge, 14)) / 2, w + 43, 14, kWhite);
    }
}

static void draw_row(const HomeScreen *home, const char *title, float y, const HomeRowCard *cards, int count, float bar)
{
    text(title, 40, y, 18, pal(UI_COLOR_TEXT));
    float cy = y + 28;
    if (rows_loading(home)) {
        for (int j = 0; j < 4; j++) {
            placeholder_panel(home, 40 + 174.0f * (float)j, cy, 160, 90, 8);
            placeholder_bar(home, 40 + 174.0f * (float)j, cy + 98, bar, 10);
        }
        return;
    }
    // At most HOME_ROW_DRAWN cards are shown whatever the count; lists_press stops at the same
    // number, so undrawn cards cannot be clicked.
    for (int j = 0; j < std::min(count, (int)HOME_ROW_DRAWN); j++) {
        float x = 40 + 174.0f * (float)j;
        picture(cards[j].thumb, x, cy, 160, 90, 8);
        char t[64];
        utf8_copy(t, 23, cards[j].title, -1);
        text(t, x, cy + 98, 14, pal(UI_COLOR_TEXT));
    }
}

static void draw_account_lists(const HomeScreen *home)
{
    float b = home_banner_offset(home), pt = page_top(home), sy = home->scroll_y;
    text_centred("Home", 80 + b, 26, pal(UI_COLOR_TEXT));
    clip(0, pt, HOME_CANVAS_W, 675 - pt);
    draw_friends_row(home);
    // The optional rows stack, so Game of the Week moves up by 174 when Continue is not shown.
    // tab_y counts the same rows, which keeps the tabs below them.
    float y = 234 + b - sy;
    if (continue_shown(home)) {
        draw_row(home, "Continue", y, home->continue_row, home->continue_count, 112);
        y += 174;
    }
    if (gotw_shown(home)) draw_row(home, "Game of the Week", y, home->gotw_row, home->gotw_count, 104);
    float ty = tab_y(home) - sy, lt = list_top(home) - sy;
    text("Games", 40, ty - 28, 18, pal(UI_COLOR_TEXT));
    draw_tabs(home, ty);
    // The strip's clip is cut to the page area by hand, as the page may have scrolled part of the
    // strip past either end. If none of it is left the height goes negative and clip() turns it
    // into 0.
    clip(40, std::max(lt, pt), 1011, std::min(lt + 260, 675.0f) - std::max(lt, pt));
    if (!list_ready(home)) {
        for (int i = 0; i < 10; i++) {
            float x = 40 + 174.0f * (float)(i / 2), cy = lt + 136.0f * (float)(i % 2);
            placeholder_panel(home, x, cy, 160, 90, 8);
            placeholder_bar(home, x, cy + 98, 115.2f, 10);
            placeholder_bar(home, x, cy + 112, 64, 8);
        }
    } else if (home->game_count == 0) {
        text(home->message[0] ? home->message : "No games found.", 40, lt + 20, 14, pal(UI_COLOR_TEXT_SECONDARY));
    } else {
        for (int i = 0; i < home->game_count; i++) {
            float x = 40 + 174.0f * (float)(i / 2) - home->scroll_x, cy = lt + 136.0f * (float)(i % 2);
            // The margin of 4 beyond the strip's edges, 40 and 1051, leaves a little more than the
            // 3 unit selection frame.
            if (x + 160 < 36 || x > 1055) continue;
            if (i == home->selected && x + 160 >= 40 && x <= 1051) rrect(x - 3, cy - 3, 166, 96, 10, pal(UI_COLOR_ACCENT));
            game_card(home->games[i], x, cy, 160, 90, 22);
        }
    }
    unclip();
}

static void draw_details(const HomeScreen *home)
{
    float b = home_banner_offset(home), m = 100 + b;
    text("Go Back", 40, 68 + b, 14, pal(UI_COLOR_TEXT_SECONDARY));
    // Checked after Go Back is drawn, so the way out stays visible when the selection does not
    // point into the list.
    if (home->selected < 0 || home->selected >= home->game_count) return;
    const HomeGameCard &c = home->games[home->selected];
    // Placeholders sit where the real parts will appear. details_press ignores Play and the votes
    // under the same condition.
    if (home->details_fetch_armed || !home->details_loaded) {
        placeholder_panel(home, 40, m, 360, 202.5f, 10);
        placeholder_bar(home, 428, m + 4, 436.1f, 28);
        placeholder_bar(home, 428, m + 42, 249.2f, 14);
        placeholder_bar(home, 428, m + 66, 342.65f, 14);
        placeholder_panel(home, 428, m + 92, 160, 42, 8);
        placeholder_bar(home, 40, m + 226.5f, 80, 18);
        placeholder_bar(home, 40, m + 254.5f, 560, 14);
        placeholder_bar(home, 40, m + 276.5f, 480, 14);
        return;
    }
    picture(c.thumb, 40, m, 360, 202.5f, 10);
    text(c.title, 428, m, 26, pal(UI_COLOR_TEXT));
    char line[160];
    std::snprintf(line, sizeof line, "by %s", c.creator);
    text(line, 428, m + 34, 14, pal(UI_COLOR_TEXT_SECONDARY));
    if (c.place_file[0]) std::snprintf(line, sizeof line, "Offline place");
    else if (c.playing_now > 0) std::snprintf(line, sizeof line, "%d plays,  %d playing now", c.plays, c.playing_now);
    else std::snprintf(line, sizeof line, "%d plays", c.plays);
    text(line, 428, m + 56, 14, pal(UI_COLOR_TEXT_SECONDARY));
    // Play and the vote buttons start at 192 plus the banner offset and are 42 high; details_press
    // tests those same numbers.
    rrect(428, m + 92, 160, 42, 8, pal(UI_COLOR_ACCENT));
    const char *play = c.place_file[0] ? "Play Offline" : "Play";
    text(play, 428 + (160 - tw(play, 18)) / 2, m + 103, 18, pal(UI_COLOR_ON_ACCENT));
    // Votes are left out for an offline place, and details_press refuses them there too.
    if (!c.place_file[0]) {
        std::snprintf(line, sizeof line, "+ %d", c.likes);
        bool up = c.user_rating == 1, down = c.user_rating == -1;
        rrect(602, m + 92, 72, 42, 8, pal(up ? UI_COLOR_ACCENT : UI_COLOR_PANEL));
        text(line, 602 + (72 - tw(line, 14)) / 2, m + 105, 14, pal(up ? UI_COLOR_ON_ACCENT : UI_COLOR_TEXT));
        static const float kDown[3] = {0.85f, 0.35f, 0.35f};
        rrect(682, m + 92, 72, 42, 8, down ? kDown : pal(UI_COLOR_PANEL));
        std::snprintf(line, sizeof line, "- %d", c.dislikes);
        text(line, 682 + (72 - tw(line, 14)) / 2, m + 105, 14, pal(UI_COLOR_TEXT));
    }
    text("About", 40, m + 226.5f, 18, pal(UI_COLOR_TEXT));
    if (!c.description[0]) {
        text("No description.", 40, m + 254.5f, 14, pal(UI_COLOR_TEXT_SECONDARY));
        return;
    }
    char l1[128], l2[128];
    home_description_lines(c.description, l1, l2);
    text(l1, 40, m + 254.5f, 14, pal(UI_COLOR_TEXT_SECONDARY));
    text(l2, 40, m + 274.5f, 14, pal(UI_COLOR_TEXT_SECONDARY));
}

static void draw_logout_dialog()
{
    static const float kVeil[3] = {0.12f, 0.16f, 0.04f}, kWhite[3] = {1, 1, 1};
    // A translucent veil over the whole canvas dims the page. The panel is centred on it: 2 *
    // 355.5 + 380 = 1091 and 2 * 271.5 + 168 = 711.
    rect(0, 0, HOME_CANVAS_W, HOME_CANVAS_H, kVeil, 0.42f);
    rrect(355.5f, 271.5f, 380, 168, 12, pal(UI_COLOR_ACCENT));
    rrect(357.5f, 273.5f, 376, 164, 10, pal(UI_COLOR_BACKGROUND));
    rect(355.5f, 281.5f, 4, 148, pal(UI_COLOR_ACCENT));
    text("Log out?", 355.5f + (380 - tw("Log out?", 18)) / 2, 301.5f, 18, pal(UI_COLOR_TEXT));
    const char *sub = "You will need to sign in again.";
    text(sub, 355.5f + (380 - tw(sub, 14)) / 2, 333.5f, 14, pal(UI_COLOR_TEXT_SECONDARY));
    rrect(407.5f, 381.5f, 130, 40, 8, pal(UI_COLOR_PANEL));
    text("Cancel", 407.5f + (130 - tw("Cancel", 18)) / 2, 391.5f, 18, pal(UI_COLOR_TEXT));
    rrect(553.5f, 381.5f, 130, 40, 8, pal(UI_COLOR_WARNING));
    text("Log out", 553.5f + (130 - tw("Log out", 18)) / 2, 391.5f, 18, kWhite);
}

// Loads only what is still 0, so it can be called repeatedly. A picture that failed, or was asked
// for without a current context, is tried again on the next call.
void home_draw_load_images()
{
    if (!g_home_draw.checked) g_home_draw.checked = load_local_image("assets/checked.png");
    if (!g_home_draw.unchecked) g_home_draw.unchecked = load_local_image("assets/unchecked.png");
}

// The window's framebuffer without scissor, depth test or culling, for the
// screen's 2D drawing.
static void begin_2d()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

// The state the rest of the frame expects back: no blending, the whole
// framebuffer, the depth test on.
static void end_2d()
{
    glDisable(GL_BLEND);
    glViewport(0, 0, g_home_draw.fb_w, g_home_draw.fb_h);
    glEnable(GL_DEPTH_TEST);
}

// The UI frame over the screen's viewport, the pointer in its coordinates.
static void begin_ui_over_viewport()
{
    const InputState *in = input_get_state();
    ui_begin_frame(g_home_draw.vp.w, g_home_draw.vp.h, false, in->cursor[0] - (float)g_home_draw.vp.x, in->cursor[1] - (float)g_home_draw.vp.y_top);
}

// Draws the whole page: viewport first, then GL state, clear, the fixed bars and finally the
// current view. The logout dialog is separate, in home_draw_dialog, and goes over the result.
void home_draw_frame(HomeScreen *home, int fb_width, int fb_height)
{
    home_set_viewport(fb_width, fb_height);
    fb_width = g_home_draw.fb_w, fb_height = g_home_draw.fb_h;
    begin_2d();
    // A clear obeys the colour mask, and the scissor that begin_2d turns off, so both have to be
    // reset before glClear for the bars beside the canvas to be cleared too.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_BLEND);
    // Cube maps left on units 5 and 6 are unbound before the 2D drawing. Unit 0 is made active
    // last, so the following texture call acts on it.
    for (int unit : {5, 6}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, fb_width, fb_height);
    const float *bg = pal(UI_COLOR_BACKGROUND);
    glClearColor(bg[0], bg[1], bg[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(g_home_draw.vp.x, g_home_draw.vp.y_bottom, g_home_draw.vp.w, g_home_draw.vp.h);
    bool settled = !home->press_active && std::fabs(home->scroll_y - home->scroll_y_target) < 0.01f &&
                   std::fabs(home->scroll_x - home->scroll_x_target) < 0.01f;
    // Starts as practically forever when nothing is pressed or scrolling, otherwise 0. Drawing
    // then only lowers it: a placeholder to 0, the caret to its next blink.
    g_home_draw.still_for = settled ? 1e9f : 0;
    // Asked again every frame until it succeeds, and not afterwards.
    if (!g_home_draw.programs_ok) g_home_draw.programs_ok = batch2d_ready();
    if (g_home_draw.programs_ok) {
        begin_ui_over_viewport();
        draw_top_bar(home);
        draw_banner(home);
        if (home->view == HOME_VIEW_SIGNIN) draw_form(home);
        else if (home->view == HOME_VIEW_DETAILS) draw_details(home);
        else if (home_is_account(home)) draw_account_lists(home);
        else draw_guest_lists(home);
        // The message line, also under an empty list that shows the message in its place.
        if (home->view != HOME_VIEW_SIGNIN && home->message[0]) text(home->message, 30, 683, 18, pal(UI_COLOR_WARNING));
        ui_end_frame();
    }
    end_2d();
}

// Adds the dialog on top of what is already in the framebuffer, without clearing. programs_ok is
// set only by home_draw_frame, so nothing appears until a frame has found the programs ready.
void home_draw_dialog(HomeScreen *home, int fb_width, int fb_height)
{
    if (!home->logout_confirm_open || !g_home_draw.programs_ok) return;
    home_set_viewport(fb_width, fb_height);
    begin_2d();
    glViewport(g_home_draw.vp.x, g_home_draw.vp.y_bottom, g_home_draw.vp.w, g_home_draw.vp.h);
    begin_ui_over_viewport();
    draw_logout_dialog();
    ui_end_frame();
    end_2d();
}

// Returns 0 while the programs are not ready, so the cleared frame drawn meanwhile is not taken
// for a lasting picture.
float home_drawn_still_for() { return g_home_draw.programs_ok ? g_home_draw.still_for : 0; }

// ---- pointer and keys ----

static void back_to_lists(HomeScreen *home)
{
    home->view = HOME_VIEW_GAMES;
    home->details_loaded = home->details_fetch_armed = home->details_in_flight = false;
    home->message[0] = 0;
}

// Only marks the list as not loaded, which makes list_ready false and brings up the placeholders;
// no fetch is started here.
static void change_tab(HomeScreen *home, int tab)
{
    home->tab = tab;
    home->list_loaded = home->list_fetch_armed = false;
}

// Tries friends, row cards and tabs first, and these act on the press itself. Anywhere else in the
// list area merely starts a press, which becomes either a card click on release or a drag.
static void lists_press(HomeScreen *home, float x, float y)
{
    bool account = home_is_account(home);
    if (account && home->rows_loaded && !home->rows_fetch_armed) {
        float w = page_top(home) - home->scroll_y + 28;
        for (int k = 0; k < std::min(home->friend_count, (int)HOME_FRIENDS_MAX); k++)
            if (x >= 40 + 92.0f * (float)k && x <= 40 + 92.0f * (float)(k + 1) && y >= w - 4 && y <= w + 60) {
                home_friend_click(home, k);
                return;
            }
        float b = home_banner_offset(home), top = 234 + b + 28 - home->scroll_y;
        for (int row = 0; row < 2; row++) {
            const HomeRowCard *cards = row == 0 ? home->continue_row : home->gotw_row;
            int count = row == 0 ? home->continue_count : home->gotw_count;
            float ry = top + (row == 1 && home->continue_count > 0 ? 174 : 0);
            for (int j = 0; j < std::min(count, (int)HOME_ROW_DRAWN); j++) {
                float cx = 40 + 174.0f * (float)j;
                if (x >= cx && x <= cx + 160 && y >= ry && y <= ry + 90) {
                    const HomeRowCard &c = cards[j];
                    home_open_game_details(home, c.id, c.title, c.creator, c.thumbnail);
                    return;
                }
            }
        }
    }
    float ty = tab_y(home) - (account ? home->scroll_y : 0);
    if (y >= ty && y <= ty + 30)
        for (int j = 0; j < home_tab_count(home); j++) {
            float w, tx = tab_x(home, j, &w);
            if (x < tx || x > tx + w) continue;
            // Pressing the current tab once its list has loaded does nothing, but the press still
            // ends here and does not start a drag.
            if (j != home->tab || !home->list_loaded) change_tab(home, j);
            return;
        }
    if ((!home->list_fetch_armed || account) && in_list_area(home, y)) {
        home->press_active = true;
        home->dragged = false;
        home->press_x = home->last_x = x;
        home->press_y = home->last_y = y;
        // Axis 1 moves the account strip sideways and 0 scrolls the page vertically. Starting
        // inside the strip picks sideways at once.
        home->drag_axis = account && in_strip_band(home, x, y) ? 1 : 0;
    }
}

static void details_press(HomeScreen *home, float x, float y)
{
    float b = home_banner_offset(home), q = 192 + b;
    if (x >= 40 && x <= 120 && y >= 62 + b && y <= 88 + b) {
        back_to_lists(home);
        return;
    }
    // Play and both vote buttons share one band of height, so a single test rules them all out
    // before x is looked at.
    if (!home->details_loaded || home->details_fetch_armed || y < q || y > q + 42) return;
    if (x >= 428 && x <= 588) home->play_requested = true;
    bool online = home->selected >= 0 && home->selected < home->game_count && !home->games[home->selected].place_file[0];
    if (online && x >= 602 && x <= 674) home_vote(home, 1);
    if (online && x >= 682 && x <= 754) home_vote(home, -1);
}

// Offers the press to the layers from the top down: logout dialog, top bar, banner, then the
// current view. The first to claim it returns, so nothing underneath reacts.
void home_mouse_down(HomeScreen *home, float wx, float wy)
{
    home->ignore_held_button = false;
    float x, y;
    home_to_canvas(wx, wy, &x, &y);
    // While the dialog is open it takes every press. One outside the panel closes it, and one on
    // the panel but off its buttons leaves it open.
    if (home->logout_confirm_open) {
        if (x >= 553.5f && x <= 683.5f && y >= 383.5f && y <= 423.5f) home_logout(home);
        else if ((x >= 407.5f && x <= 537.5f && y >= 383.5f && y <= 423.5f) || x < 355.5f || x > 735.5f || y < 271.5f ||
                 y > 439.5f)
            home->logout_confirm_open = false;
        return;
    }
    if (y <= 52 && y >= 13 && y <= 39) {
        TopBarItem items[5];
        int n = top_bar_items(home, items);
        for (int i = 0; i < n; i++) {
            if (x < items[i].x || x > items[i].x + items[i].w) continue;
            switch (items[i].kind) {
            case ITEM_CATALOG: home->open_catalog = true; break;
            case ITEM_AVATAR: home->open_avatar_editor = true; break;
            case ITEM_THEME: settings_set_dark_mode(!ui_theme_is_dark()); break;
            case ITEM_LOGOUT: home->logout_confirm_open = true; break;
            // Games has no action here, yet the press is still used up by the return below.
            default: break;
            }
            return;
        }
    }
    if (home_banner_shown(home) && y >= 52 && y < 94) {
        home_banner_click(home);
        return;
    }
    if (home->view == HOME_VIEW_SIGNIN) home_form_mouse_down(home, x, y);
    else if (home->view == HOME_VIEW_DETAILS) details_press(home, x, y);
    else lists_press(home, x, y);
}

static void release_press(HomeScreen *home, float x, float y)
{
    if (home->view == HOME_VIEW_GAMES && !home->dragged) {
        // Tests the point where the press began. Without a drag the pointer was not seen more than
        // 6 units away on either axis, so a slight slip off the card's edge still opens it.
        int card = home_card_at(home, home->press_x, home->press_y);
        (void)x, (void)y;
        if (card >= 0) {
            home->selected = card;
            home_open_selected(home);
        }
    }
    home->press_active = home->dragged = false;
    home->drag_axis = 0;
}

void home_mouse_up(HomeScreen *home)
{
    home->ignore_held_button = false;
    // The release may already have been handled by home_drag_step, which clears press_active; this
    // check keeps a card from being opened twice.
    if (!home->press_active) return;
    const InputState *in = input_get_state();
    float x, y;
    home_to_canvas(in->cursor[0], in->cursor[1], &x, &y);
    release_press(home, x, y);
}

// Meant to run every frame: it follows a held press, then eases both scroll positions towards
// their targets. home_scroll and home_key only move the targets and depend on this step for the
// motion.
void home_drag_step(HomeScreen *home)
{
    if (home->ignore_held_button) {
        home->press_active = home->dragged = false;
        home->drag_axis = 0;
    } else if (home->press_active) {
        const InputState *in = input_get_state();
        float x, y;
        home_to_canvas(in->cursor[0], in->cursor[1], &x, &y);
        // Ends the press if the button is found up without home_mouse_up having run, so a lost
        // release does not leave the list stuck to the pointer.
        if (!input_left_held()) {
            release_press(home, x, y);
        } else {
            // Up to 6 canvas units of movement on either axis still count as a click. Once beyond
            // that the press stays a drag, even if the pointer comes back.
            if (!home->dragged && (std::fabs(x - home->press_x) > 6 || std::fabs(y - home->press_y) > 6)) {
                home->dragged = true;
                if (home->drag_axis != 1)
                    home->drag_axis = home_is_account(home) && in_strip_band(home, home->press_x, home->press_y) &&
                                              std::fabs(x - home->press_x) >= std::fabs(y - home->press_y)
                                          ? 1
                                          : 0;
            }
            if (home->dragged) {
                if (home->drag_axis == 1) {
                    home->scroll_x_target -= x - home->last_x;
                    clamp_scroll(home);
                    // During a drag the position is set straight to the clamped target, so the
                    // strip follows the pointer without lag and stops at its ends.
                    home->scroll_x = home->scroll_x_target;
                } else if (std::fabs(y - home->last_y) > 0.01f) {
                    home->scroll_y_target += home->last_y - y;
                    clamp_scroll(home);
                    home->scroll_y = home->scroll_y_target;
                }
            }
            home->last_x = x, home->last_y = y;
        }
    }
    // Done on every step, pressed or not, since the limits can change between frames with the
    // rows, banner or game list.
    clamp_scroll(home);
    // Exponential easing, so the speed hardly depends on the frame rate. At 1/60 second k is about
    // 0.21; the step is capped at 0.05 seconds, where k is about 0.50, so a long pause does not
    // make the list jump.
    float k = 1 - std::exp(-14 * std::clamp(home->frame_dt, 0.0f, 0.05f));
    bool drag_x = home->press_active && home->dragged && home->drag_axis == 1;
    bool drag_y = home->press_active && home->dragged && home->drag_axis == 0;
    if (!drag_y) home->scroll_y += (home->scroll_y_target - home->scroll_y) * k;
    if (!drag_x) home->scroll_x += (home->scroll_x_target - home->scroll_x) * k;
}

// Returns whether the wheel was used. One unit of delta is 56 canvas units, sideways if the
// pointer is over the loaded account strip and otherwise down the page.
bool home_scroll(HomeScreen *home, float delta)
{
    if (home->view != HOME_VIEW_GAMES || home->list_fetch_armed) return false;
    float amount = delta * 56, x, y;
    const InputState *in = input_get_state();
    home_to_canvas(in->cursor[0], in->cursor[1], &x, &y);
    if (home_is_account(home) && home->list_loaded && in_strip_band(home, x, y)) home->scroll_x_target += amount;
    else home->scroll_y_target += amount;
    clamp_scroll(home);
    return true;
}

// An open logout dialog takes all keys, then details, then the sign-in form. Only the lists reach
// the tab and arrow handling below.
void home_key(HomeScreen *home, int key, bool shift, bool ctrl)
{
    if (home->logout_confirm_open) {
        if (key == VK_ESCAPE) home->logout_confirm_open = false;
        else if (key == VK_RETURN) home_logout(home);
        return;
    }
    if (home->view == HOME_VIEW_DETAILS) {
        if (key == VK_BACK || key == VK_ESCAPE) back_to_lists(home);
        else if (key == VK_RETURN && home->details_loaded && !home->details_fetch_armed) home->play_requested = true;
        return;
    }
    if (home->view == HOME_VIEW_SIGNIN) {
        home_form_key(home, key, shift, ctrl);
        return;
    }
    if (key == VK_TAB) {
        // Steps through the tabs and wraps from the last to the first; the count differs between
        // guests and accounts.
        change_tab(home, (home->tab + 1) % home_tab_count(home));
        return;
    }
    if (key == VK_RETURN) {
        if (home->game_count > 0) home_open_selected(home);
        return;
    }
    int before = home->selected;
    // Moves that would leave the list are ignored rather than wrapped: Up needs a selection above
    // 3 and Down a game four places further on.
    if (key == VK_LEFT && home->selected > 0) home->selected--;
    else if (key == VK_RIGHT && home->selected < home->game_count - 1) home->selected++;
    else if (key == VK_UP && home->selected > 3) home->selected -= 4;
    else if (key == VK_DOWN && home->selected + 4 < home->game_count) home->selected += 4;
    // Any other key, or an arrow that could not move, leaves the scroll as the user set it.
    if (key < VK_LEFT || key > VK_DOWN || before == home->selected) return;
    float s = (float)(home->selected / 4) * 172.5f + (home_is_account(home) ? list_top(home) - page_top(home) : 0);
    float v = visible_height(home);
    // Scrolls just enough to show the selected row. For a guest without a banner, card 12 is in
    // row 3 at 517.5; its end at 670 is past the 509 visible units, so the target becomes 161.
    if (home->scroll_y_target > s) home->scroll_y_target = s;
    if (s + 152.5f > home->scroll_y_target + v) home->scroll_y_target = s + 152.5f - v;
    clamp_scroll(home);
}
