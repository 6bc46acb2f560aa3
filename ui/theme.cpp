// Colour theme: the light and dark palettes and the event theme record.
#include "ui/theme.h"

#include <cstdio>
#include <cstring>

namespace {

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

struct ThemeState {
    bool dark, custom, has_event, fetched;
    float accent_light[3], accent_dark[3], on_accent_light[3], on_accent_dark[3];
    char logo_url[512], splash_url[512];
    char event_name[81], tagline[161];
    UiPalette current;
};
ThemeState S;

void copy_text(char *dst, size_t size, const char *src)
{
    dst[0] = 0;
    if (!src || !*src) return;
    snprintf(dst, size, "%s", src);
    S.has_event = true;
}

} // namespace

void ui_theme_text_on(const float a[3], float out[3])
{
    float lum = 0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2];
    float v = lum > 0.55f ? 0.102f : 1.0f;
    out[0] = out[1] = out[2] = v;
}

void ui_theme_set_dark(bool on) { S.dark = on; }
bool ui_theme_is_dark() { return S.dark; }

const UiPalette *ui_theme_get()
{
    S.current = S.dark ? kDark : kLight;
    if (S.custom) {
        memcpy(S.current.c[UI_COLOR_ACCENT], S.dark ? S.accent_dark : S.accent_light, sizeof(float) * 3);
        memcpy(S.current.c[UI_COLOR_ON_ACCENT], S.dark ? S.on_accent_dark : S.on_accent_light, sizeof(float) * 3);
    }
    return &S.current;
}

void ui_theme_set_custom_accent(float lr, float lg, float lb, float dr, float dg, float db)
{
    const float l[3] = {lr, lg, lb}, d[3] = {dr, dg, db};
    memcpy(S.accent_light, l, sizeof l);
    memcpy(S.accent_dark, d, sizeof d);
    ui_theme_text_on(l, S.on_accent_light);
    ui_theme_text_on(d, S.on_accent_dark);
    S.custom = S.has_event = true;
}

void ui_theme_set_images(const char *logo_url, const char *splash_url)
{
    copy_text(S.logo_url, sizeof S.logo_url, logo_url);
    copy_text(S.splash_url, sizeof S.splash_url, splash_url);
}

void ui_theme_set_labels(const char *event_name, const char *tagline)
{
    copy_text(S.event_name, sizeof S.event_name, event_name);
    copy_text(S.tagline, sizeof S.tagline, tagline);
}

void ui_theme_clear_custom()
{
    S.custom = S.has_event = false;
    S.logo_url[0] = S.splash_url[0] = S.event_name[0] = S.tagline[0] = 0;
}

void ui_theme_set_fetched(bool on) { S.fetched = on; }
bool ui_theme_fetched() { return S.fetched; }
bool ui_theme_has_event() { return S.has_event; }
const char *ui_theme_logo_url() { return S.logo_url; }
const char *ui_theme_splash_url() { return S.splash_url; }
const char *ui_theme_tagline() { return S.tagline[0] ? S.tagline : S.event_name; }
