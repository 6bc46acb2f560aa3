// Home banner, logo and seasonal theme: the service's announcement strip (its
// message, tone, icon and link), the event theme's accents, images and labels
// handed to the UI theme, and the logo of the top bar (the product's, or the
// event's while one is active). Each is fetched once per process through the
// queue; only http and https addresses are followed.
#include "screens/home.h"

#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "render/picture_cache.h"
#include "render/texture.h"
#include "ui/theme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The banner's and logo's downloads.
static struct {
    // True while the installed logo is the event's. A later theme reply without a logo tests it to
    // decide whether the product's logo has to be loaded back.
    bool logo_from_theme;
    // Held from the moment the event's logo is asked for until its decode ends or its bytes are
    // refused, so each of those exits has to clear it.
    bool logo_in_flight;
    uint32_t icon_gen;              // advanced when the banner's icon is dropped
} g_banner;

// The match is case-sensitive and takes the scheme only, so an empty string or a relative path is
// refused.
static bool web_address(const char *url)
{
    return std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0;
}

bool home_banner_shown(const HomeScreen *home) { return home->banner_visible && home->banner_message[0]; }

// A key's truth value: booleans, numbers and strings alike.
static bool reply_truth(const ApiReply *r, const char *key, bool fallback)
{
    int t = api_reply_truth(r, key);
    // A negative answer means no usable value and gives the fallback. With the fallbacks used
    // below, a reply without "ok" counts as ok, while one without "enabled" or "active" counts as
    // off.
    return t < 0 ? fallback : t == 1;
}

// Gives the picture back and makes any download still out stale: its tag holds the old icon_gen,
// so its callback will no longer match. Clearing the in-flight flag lets a new icon be asked for
// at once.
static void delete_icon(HomeScreen *home)
{
    picture_cache_release(&home->banner_icon_texture);
    home->banner_icon_width = home->banner_icon_height = 0;
    home->banner_icon_loaded = home->banner_icon_in_flight = false;
    g_banner.icon_gen++;
}

static void take_icon(HomeScreen *home, const PictureResult *r)
{
    // The record holds one picture at a time, so the earlier one goes back before its handle is
    // overwritten.
    picture_cache_release(&home->banner_icon_texture);
    home->banner_icon_texture = r->texture;
    home->banner_icon_width = r->width, home->banner_icon_height = r->height;
    home->banner_icon_loaded = true;
}

static bool home_on_banner_icon_loaded(void *tag, const PictureResult *r)
{
    HomeScreen *home = &g_home;
    // A stale reply must leave even the in-flight flag alone, because that flag may by now belong
    // to a newer icon's request.
    if (!request_tag_is(tag, REQ_BANNER, 0, g_banner.icon_gen)) return false;
    home->banner_icon_in_flight = false;
    if (!r->texture) return false;   // the cache's retry rule decides when it is fetched again
    take_icon(home, r);
    return true;
}

// Asked for by every frame while the banner shows without its icon; the
// picture cache downloads it once, and after a failure only on the retry rule.
static void home_fetch_banner_icon(HomeScreen *home)
{
    if (!home->banner_icon_url[0] || home->banner_icon_in_flight) return;
    if (!web_address(home->banner_icon_url)) {
        // Blanking the address ends the asking: home_banner_step tests it every frame, and the
        // banner goes on showing without an icon.
        home->banner_icon_url[0] = 0;
        return;
    }
    PictureUse use;
    home_picture_use(HOME_ICON_FIT_W, HOME_ICON_FIT_H, &use);
    PictureResult held;
    PictureAsk ask = picture_cache_ask(home->banner_icon_url, asset_fetch, &use, home_on_banner_icon_loaded,
                                       request_tag_make(REQ_BANNER, 0, g_banner.icon_gen), &held);
    // A picture the cache already holds is taken here, in the same frame. Only a started download
    // sets the in-flight flag; after any other answer without a picture, the next frame asks
    // again.
    if (ask == PICTURE_HELD) take_icon(home, &held);
    home->banner_icon_in_flight = ask == PICTURE_STARTED;
}

// Replaces the whole banner from one reply. A null or short body, a disabled banner or an empty
// message leaves it hidden, and the reply still counts as arrived, so it is not fetched again.
void home_on_banner_reply(HomeScreen *home, const char *body, size_t len)
{
    home->banner_reply_arrived = true;
    home->banner_requested = false;
    // The old address is saved before the fields are wiped, since it decides below whether the
    // loaded icon can stay.
    char old_icon[sizeof home->banner_icon_url];
    std::memcpy(old_icon, home->banner_icon_url, sizeof old_icon);
    home->banner_visible = false;
    home->banner_message[0] = home->banner_link[0] = home->banner_tone[0] = home->banner_icon_url[0] = 0;
    if (body && len >= 8) {
        // The body comes with a length, so the parser is given a terminated copy.
        char *text = strndup(body, len);
        ApiReply *r = api_reply_parse(text);
        bool ok = reply_truth(r, "ok", true), enabled = reply_truth(r, "enabled", false);
        char message[256] = "", link[512] = "", tone[16] = "", icon[512] = "";
        api_reply_string(r, "message", message, sizeof message);
        api_reply_string(r, "link_url", link, sizeof link);
        api_reply_string(r, "tone", tone, sizeof tone);
        api_reply_string(r, "icon", icon, sizeof icon);
        api_reply_free(r);
        std::free(text);
        if (ok && enabled && message[0]) {
            std::memcpy(home->banner_message, message, sizeof message);
            std::memcpy(home->banner_link, link, sizeof link);
            // Only the first letter counts: "success" or "s" gives success, "warning" gives warn,
            // and an empty or unknown tone gives info.
            std::snprintf(home->banner_tone, sizeof home->banner_tone, "%s",
                          tone[0] == 's' ? "success" : tone[0] == 'w' ? "warn" : "info");
            std::memcpy(home->banner_icon_url, icon, sizeof icon);
            home->banner_visible = true;
            if (icon[0]) {
                // The same address with its picture loaded keeps the texture. Otherwise the old
                // icon is dropped first, because home_fetch_banner_icon returns early while a
                // download is marked in flight.
                if (std::strcmp(icon, old_icon) == 0 && home->banner_icon_loaded) return;
                delete_icon(home);
                home_fetch_banner_icon(home);
                return;
            }
        }
    }
    // Reached when the banner is hidden or has no icon, so no texture outlives the banner it
    // belonged to.
    delete_icon(home);
}

static void on_banner(const char *, const unsigned char *body, size_t len, void *)
{
    // The callback carries no record, so the reply goes to g_home. A null body is passed on with
    // length 0.
    home_on_banner_reply(&g_home, (const char *)body, body ? len : 0);
}

// ---- the logo ----

static bool logo_from_bytes(const unsigned char *bytes, size_t len)
{
    int w = 0, h = 0;
    unsigned char *rgba = picture_decode_rgba(bytes, len, &w, &h);
    if (!rgba) return false;
    bool ok = w > 0 && h > 0;
    // Installing premultiplies the pixels in place, so the buffer is of no further use afterwards;
    // it is freed here whether or not it was installed.
    if (ok) home_logo_install(rgba, w, h);
    std::free(rgba);
    return ok;
}

void home_load_logo()
{
    static const char *const kLogos[] = {"assets/quilgrove_logo.png", "website/assets/images/quilgrove_hq.png",
                                         "website/assets/images/quilgrove_lq.png"};
    // The first file that can be read and decoded wins. A missing or damaged one only moves on to
    // the next, and the error is logged once all have failed.
    for (const char *path : kLogos) {
        size_t len = 0;
        char *bytes = platform_read_file(path, &len);
        if (!bytes) continue;
        bool ok = logo_from_bytes((const unsigned char *)bytes, len);
        std::free(bytes);
        if (ok) return;
    }
    log_error("%s", home_message(HOME_MSG_NO_LOGO));
}

// Back from the worker: the event's logo replaces the product's.
static void on_theme_logo_decoded(void *, unsigned char *rgba, int w, int h)
{
    // Cleared before the checks, so a failed decode also ends the download; the logo already
    // installed then stays.
    g_banner.logo_in_flight = false;
    if (!rgba || w < 1 || h < 1) return;
    home_logo_install(rgba, w, h);
    g_banner.logo_from_theme = true;
}

// The logo draws at 108 x 28 canvas units: decoded beside the frame and kept within twice that.
static void home_on_theme_logo_loaded(const char *, const unsigned char *body, size_t len, void *)
{
    const PictureLimits limits = {0, HOME_LOGO_FIT_W, HOME_LOGO_FIT_H, false};
    // When the decode starts, the flag stays set for on_theme_logo_decoded to clear. A body that
    // is missing, out of bounds or refused by the decoder clears it below.
    if (body && len >= HOME_THUMB_MIN_BYTES && len <= HOME_LOGO_MAX_BYTES &&
        picture_decode_async(body, len, &limits, on_theme_logo_decoded, nullptr))
        return;
    g_banner.logo_in_flight = false;
}

// ---- the theme ----

bool home_colour_hex(const char *text, float rgb[3])
{
    if (!text) return false;
    if (text[0] == '#') text++;
    // Exactly six digits must remain after the optional '#', so the three-digit short form is
    // refused. The output is written only on success.
    if (std::strlen(text) != 6) return false;
    unsigned v = 0;
    for (int i = 0; i < 6; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        // Each digit shifts the value up four bits, leaving red in the top byte: "#1a73e8" gives
        // 26, 115, 232.
        v = v << 4 | (unsigned)d;
    }
    rgb[0] = (float)(v >> 16 & 255), rgb[1] = (float)(v >> 8 & 255), rgb[2] = (float)(v & 255);
    return true;
}

void home_theme_accents(bool accent_ok, const float accent[3], bool dark_ok, const float dark[3], float light_out[3],
                        float dark_out[3])
{
    for (int c = 0; c < 3; c++) {
        if (accent_ok && dark_ok) {
            light_out[c] = accent[c];
            dark_out[c] = dark[c];
        } else if (accent_ok) {
            float k = accent[c] / 255.0f;
            light_out[c] = accent[c];
            // With only the light accent given, the dark one moves 12% of the way to white: 100
            // becomes about 118.6.
            dark_out[c] = (k + (1.0f - k) * 0.12f) * 255.0f;
        } else if (dark_ok) {
            // With only the dark accent given, the light one is 92% of it: 200 becomes 184.
            light_out[c] = dark[c] * 0.92f;
            dark_out[c] = dark[c];
        }
    }
}

// The output is cleared first, so a refused body leaves an inactive theme with empty texts. True
// means only that the body was long enough to read; the caller must still test active.
bool home_theme_read(const char *body, size_t len, HomeThemeReply *out)
{
    *out = {};
    if (!body || len < 8) return false;
    char *text = strndup(body, len);
    ApiReply *r = api_reply_parse(text);
    out->active = reply_truth(r, "ok", true) && reply_truth(r, "active", false);
    char accent[16] = "", accent_dark[16] = "";
    api_reply_string(r, "accent", accent, sizeof accent);
    api_reply_string(r, "accent_dark", accent_dark, sizeof accent_dark);
    // The second key is read only when the first gives no string.
    if (!api_reply_string(r, "logo_hq", out->logo, sizeof out->logo)) api_reply_string(r, "logo_lq", out->logo, sizeof out->logo);
    api_reply_string(r, "splash", out->splash, sizeof out->splash);
    api_reply_string(r, "name", out->name, sizeof out->name);
    api_reply_string(r, "tagline", out->tagline, sizeof out->tagline);
    api_reply_free(r);
    std::free(text);
    float a[3], d[3];
    bool aok = home_colour_hex(accent, a), dok = home_colour_hex(accent_dark, d);
    // One readable colour is enough, as home_theme_accents derives the other.
    if (aok || dok) {
        home_theme_accents(aok, a, dok, d, out->light, out->dark);
        out->accents = true;
    }
    // Other addresses are blanked here, so later code need only test for an empty string.
    if (!web_address(out->logo)) out->logo[0] = 0;
    if (!web_address(out->splash)) out->splash[0] = 0;
    return true;
}

void home_on_theme_reply(HomeScreen *home, const char *body, size_t len)
{
    // Set whatever the reply holds, so a failed fetch is not repeated by home_fetch_theme.
    home->theme_reply_arrived = true;
    home->theme_requested = false;
    ui_theme_set_fetched(true);
    HomeThemeReply t;
    if (home_theme_read(body, len, &t) && t.active) {
        if (t.accents)
            ui_theme_set_custom_accent(t.light[0] / 255, t.light[1] / 255, t.light[2] / 255, t.dark[0] / 255,
                                       t.dark[1] / 255, t.dark[2] / 255);
        ui_theme_set_images(t.logo, t.splash);
        ui_theme_set_labels(t.name, t.tagline);
        if (t.logo[0] && !g_banner.logo_in_flight) {
            g_banner.logo_in_flight = true;
            asset_fetch(t.logo, home_on_theme_logo_loaded, nullptr);
            // Returning here skips the restore below: the current logo stays up until the event's
            // has been decoded.
            return;
        }
    } else {
        ui_theme_clear_custom();
    }
    // An ended event, or an active one without a logo, puts the product's logo back, but only if
    // an event's had replaced it.
    if (g_banner.logo_from_theme) {
        home_load_logo();
        g_banner.logo_from_theme = false;
    }
}

static void on_theme(const char *, const unsigned char *body, size_t len, void *)
{
    home_on_theme_reply(&g_home, (const char *)body, body ? len : 0);
}

void home_fetch_theme(HomeScreen *home)
{
    if (home->theme_requested || home->theme_reply_arrived) return;
    // Marked before the request goes out, since home_banner_step calls this every frame.
    home->theme_requested = true;
    char url[API_URL_CAPACITY];
    std::snprintf(url, sizeof url, "%s/api/event.php", api_base_url());
    http_get_async(url, on_theme, nullptr);
}

void home_banner_step(HomeScreen *home)
{
    if (!home->banner_reply_arrived && !home->banner_requested) {
        home->banner_requested = true;
        char url[API_URL_CAPACITY];
        std::snprintf(url, sizeof url, "%s/api/banner.php", api_production_site());
        // Without a site address the empty reply is handled at once, which hides the banner and
        // stops further asking.
        if (api_production_site()[0]) http_get_async(url, on_banner, nullptr);
        else home_on_banner_reply(home, nullptr, 0);
    }
    if (home_banner_shown(home) && home->banner_icon_url[0] && !home->banner_icon_loaded && !home->banner_icon_in_flight)
        home_fetch_banner_icon(home);
    home_fetch_theme(home);
}

void home_banner_click(const HomeScreen *home)
{
    if (home->banner_link[0]) platform_open_url(home->banner_link);   // http and https only, no shell
}

void home_banner_tone_colours(const char *tone, bool dark, float bg[3], float text[3])
{
    // Each row holds dark background, dark text, light background and light text, in 0..255. The
    // row order must match the choice of t below, where any unknown tone takes the last row.
    static const float kTones[3][4][3] = {
        {{26, 46, 32}, {129, 201, 149}, {230, 244, 234}, {19, 115, 51}},
        {{46, 40, 20}, {253, 214, 99}, {254, 247, 224}, {138, 109, 0}},
        {{26, 39, 64}, {138, 180, 248}, {232, 240, 254}, {23, 78, 166}},
    };
    int t = std::strcmp(tone, "success") == 0 ? 0 : std::strcmp(tone, "warn") == 0 ? 1 : 2;
    const float(*row)[3] = kTones[t];
    for (int c = 0; c < 3; c++) {
        bg[c] = row[dark ? 0 : 2][c] / 255.0f;
        text[c] = row[dark ? 1 : 3][c] / 255.0f;
    }
}

// Fits the icon into 52 x 28 and gives the text the rest of 1051 units after an 8 unit gap. A 50 x
// 40 picture becomes 35 x 28 and leaves 1008.
void home_banner_icon_box(bool has_icon, int img_w, int img_h, float *w, float *h, float *gap, float *room)
{
    if (!has_icon) {
        *w = *h = *gap = 0, *room = 1051;
        return;
    }
    // Without a usable size a 28 unit square is reserved, leaving 1051 - 28 - 8 = 1015; this also
    // keeps the divisions below from dividing by zero.
    if (img_w < 1 || img_h < 1) {
        *w = *h = 28, *gap = 8, *room = 1015;
        return;
    }
    *gap = 8;
    *h = 28;
    *w = 28.0f * (float)img_w / (float)img_h;
    // A wide picture is limited by width instead: 200 x 50 would be 112 wide, so it becomes 52 x
    // 13 and leaves 991.
    if (*w > 52) {
        *w = 52;
        *h = 52.0f * (float)img_h / (float)img_w;
        *room = 991;
    } else {
        *room = 1051 - *w - 8;
        if (*room < 80) *room = 80;
    }
}
