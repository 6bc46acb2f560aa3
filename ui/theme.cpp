// Colour theme: the light and dark palettes and the event theme record.
#include "ui/theme.h"

#include "platform/utf8.h"

#include <cstring>

namespace {

// Entries follow the order of the UI_COLOR_ roles, four to a line. In both palettes entry 9
// repeats entry 0, so a new background has to be written twice.
const UiPalette kLight = {{
    {1, 1, 1}, {0.102f, 0.102f, 0.102f}, {0.533f, 0.533f, 0.533f}, {0.953f, 0.953f, 0.953f},
    {0.902f, 0.902f, 0.902f}, {0.561f, 0.808f, 0}, {0.102f, 0.102f, 0.102f}, {0.204f, 0.596f, 0.859f},
    {0.753f, 0.224f, 0.169f}, {1, 1, 1}, {0.102f, 0.102f, 0.102f}, {0.910f, 0.910f, 0.910f},
}};
const UiPalette kDark = {{
    {0.082f, 0.094f, 0.071f}, {0.910f, 0.910f, 0.918f}, {0.604f, 0.604f, 0.639f}, {0.153f, 0.165f, 0.118f},
    {0.200f, 0.239f, 0.180f}, {0.604f, 0.851f, 0.078f}, {0.910f, 0.910f, 0.918f}, {0.204f, 0.596f, 0.859f},
    {1.0f, 0.420f, 0.353f}, {0.082f, 0.094f, 0.071f}, {0.082f, 0.094f, 0.071f}, {0.165f, 0.196f, 0.141f},
}};

// Static storage starts as zeros: light, with no event. custom alone decides whether the accents
// are used; has_event is also set by any non-empty image or label.
struct ThemeState {
    bool dark, custom, has_event, fetched;
    float accent_light[3], accent_dark[3], on_accent_light[3], on_accent_dark[3];
    char logo_url[512], splash_url[512];
    char event_name[81], tagline[161];
    UiPalette current;
};
// The theme in force: light or dark, the event's accents and pictures, and the palette.
ThemeState g_theme;

// A null or empty source empties the field and leaves has_event as it was.
void copy_text(char *dst, size_t size, const char *src)
{
    dst[0] = 0;
    if (!src || !*src) return;
    utf8_copy_cut(dst, size, src, size - 1);
    g_theme.has_event = true;
}

} // namespace

void ui_theme_text_on(const float a[3], float out[3])
{
    // Rec. 709 luma weights. The light palette's accent gives 0.2126 * 0.561 + 0.7152 * 0.808 =
    // 0.697, above 0.55, so its text is dark.
    float lum = 0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2];
    float v = lum > 0.55f ? 0.102f : 1.0f;
    out[0] = out[1] = out[2] = v;
}

void ui_theme_set_dark(bool on) { g_theme.dark = on; }
bool ui_theme_is_dark() { return g_theme.dark; }

const UiPalette *ui_theme_get()
{
    // Rebuilding from the constants on each call lets a dark switch or a cleared event take effect
    // at once, with nothing left of the old accent. Earlier pointers see the new colours too.
    g_theme.current = g_theme.dark ? kDark : kLight;
    if (g_theme.custom) {
        memcpy(g_theme.current.c[UI_COLOR_ACCENT], g_theme.dark ? g_theme.accent_dark : g_theme.accent_light, sizeof(float) * 3);
        memcpy(g_theme.current.c[UI_COLOR_ON_ACCENT], g_theme.dark ? g_theme.on_accent_dark : g_theme.on_accent_light, sizeof(float) * 3);
    }
    return &g_theme.current;
}

void ui_theme_set_custom_accent(float lr, float lg, float lb, float dr, float dg, float db)
{
    const float l[3] = {lr, lg, lb}, d[3] = {dr, dg, db};
    memcpy(g_theme.accent_light, l, sizeof l);
    memcpy(g_theme.accent_dark, d, sizeof d);
    // The text colours are worked out once here, one for each variant, so ui_theme_get only has to
    // copy them.
    ui_theme_text_on(l, g_theme.on_accent_light);
    ui_theme_text_on(d, g_theme.on_accent_dark);
    g_theme.custom = g_theme.has_event = true;
}

void ui_theme_set_images(const char *logo_url, const char *splash_url)
{
    copy_text(g_theme.logo_url, sizeof g_theme.logo_url, logo_url);
    copy_text(g_theme.splash_url, sizeof g_theme.splash_url, splash_url);
}

void ui_theme_set_labels(const char *event_name, const char *tagline)
{
    copy_text(g_theme.event_name, sizeof g_theme.event_name, event_name);
    copy_text(g_theme.tagline, sizeof g_theme.tagline, tagline);
}

void ui_theme_clear_custom()
{
    // The accent arrays keep their old numbers; with custom false they are not read.
    g_theme.custom = g_theme.has_event = false;
    g_theme.logo_url[0] = g_theme.splash_url[0] = g_theme.event_name[0] = g_theme.tagline[0] = 0;
}

void ui_theme_set_fetched(bool on) { g_theme.fetched = on; }
bool ui_theme_fetched() { return g_theme.fetched; }
bool ui_theme_has_event() { return g_theme.has_event; }
const char *ui_theme_logo_url() { return g_theme.logo_url; }
const char *ui_theme_splash_url() { return g_theme.splash_url; }
const char *ui_theme_tagline() { return g_theme.tagline[0] ? g_theme.tagline : g_theme.event_name; }
