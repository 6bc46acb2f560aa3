// The badge award card: slides in at the bottom right for five seconds with
// the badge's image in a round frame and its name, drawn with the 2D toolkit
// in the theme's colours. Its image arrives later from the caller's fetch; an
// image for a card that was replaced meanwhile is dropped.
#include "ui/hud.h"

#include <GL/glew.h>

#include "ui/draw2d.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The badge toast on show.
static BadgeToast g_hud_badge;

BadgeToast *badge_toast() { return &g_hud_badge; }

// scheme://host of a URL, or 0 when it has none.
static int origin_length(const char *url)
{
    const char *p = std::strstr(url, "://");
    if (!p || p == url) return 0;
    // The length covers scheme, host and port, and ends before the path, query or fragment.
    p += 3;
    while (*p && *p != '/' && *p != '?' && *p != '#') p++;
    return (int)(p - url);
}

static bool is_web_url(const char *s) { return std::strncmp(s, "http://", 7) == 0 || std::strncmp(s, "https://", 8) == 0; }

// Builds the URL to fetch: a full web URL must share the base's origin, anything else is joined to
// the base as a path. On false, out may be untouched or hold a cut URL, so it must not be used.
bool badge_image_url(const char *image, const char *base_url, char *out, int size)
{
    if (!image || !image[0] || !out || size < 2 || !base_url || !is_web_url(base_url)) return false;
    int n;
    if (is_web_url(image)) {
        int a = origin_length(image), b = origin_length(base_url);
        // Equal lengths are needed as well as equal bytes, otherwise a longer host that begins
        // like the base's would pass. The comparison is case-sensitive.
        if (a != b || std::strncmp(image, base_url, (size_t)a) != 0) return false;   // only the service's own host
        n = std::snprintf(out, (size_t)size, "%s", image);
    } else {
        if (std::strstr(image, "://") || std::strstr(image, "..")) return false;
        size_t bl = std::strlen(base_url);
        bool slash = bl > 0 && base_url[bl - 1] == '/';
        // Exactly one slash ends up at the joint: the base's trailing one is dropped when the path
        // brings its own.
        if (image[0] == '/') n = std::snprintf(out, (size_t)size, "%.*s%s", (int)(slash ? bl - 1 : bl), base_url, image);
        else n = std::snprintf(out, (size_t)size, "%s%s%s", base_url, slash ? "" : "/", image);
    }
    // snprintf returns the length it wanted to write, so n >= size means the URL was cut.
    return n > 0 && n < size;
}

static void release_texture(BadgeToast *t)
{
    if (t->texture) {
        GLuint id = t->texture;
        glDeleteTextures(1, &id);
    }
    t->texture = 0;
}

static void clear_card(BadgeToast *t)
{
    release_texture(t);
    // The generation survives the wipe; restarting it could let a late image match a newer card.
    uint32_t gen = t->generation;
    *t = BadgeToast{};
    t->generation = gen;
}

// Replaces whatever card is up and starts the slide-in. The old record is wiped first, so name and
// image must not point into it.
void badge_toast_show(BadgeToast *t, const char *name, const char *image)
{
    if (!t) return;
    clear_card(t);
    t->generation++;
    if (name && name[0]) utf8_copy(t->name, sizeof t->name, name, (int)std::strlen(name));
    else std::snprintf(t->name, sizeof t->name, "Badge");
    if (image) utf8_copy(t->image, sizeof t->image, image, (int)std::strlen(image));
    t->time_left = 5, t->slide = 48, t->progress = 0, t->active = 1, t->leaving = 0;
}

// Takes ownership of the texture: it is either kept by the matching active card or deleted here,
// also when that card already has an image. Needs the GL context current.
void badge_toast_set_texture(BadgeToast *t, uint32_t generation, uint32_t texture)
{
    if (!texture) return;
    if (!t || !t->active || generation != t->generation || t->texture) {
        GLuint id = texture;
        glDeleteTextures(1, &id);
        return;
    }
    t->texture = texture;
}

void badge_toast_step(BadgeToast *t, float dt)
{
    if (!t || !t->active) return;
    // A long frame counts as at most 0.05 s, so a hitch cannot skip the animation; below 20 frames
    // a second the card therefore stays longer than five seconds.
    dt = std::clamp(dt, 0.0f, 0.05f);
    if (!t->leaving) {
        t->progress = std::min(1.0f, t->progress + dt / 0.18f);
        // Exponential approach to 0, independent of the frame rate: after 0.05 s, 48 has shrunk to
        // about 26.
        t->slide += (0 - t->slide) * (1 - std::exp(-12 * dt));
        t->time_left -= dt;
        if (t->time_left <= 0) t->leaving = 1;
    } else {
        t->progress -= dt / 0.22f;
        t->slide += 80 * dt;
        // The fade-out ends by clearing the card, which also deletes its texture.
        if (t->progress <= 0) clear_card(t);
    }
}

void badge_toast_draw(BadgeToast *t, int w, int h, float dt, float scale)
{
    if (!t || !t->active) return;
    // Drawing advances the animation itself, so a separate step in the same frame would run the
    // card at double speed.
    badge_toast_step(t, dt);
    // Checked again because the step may just have cleared the card.
    if (!t->active || t->progress < 0.01f) return;
    float k = scale > 0.1f ? scale : 1, a = t->progress;
    char second[192];
    char name[160];
    utf8_copy(name, sizeof name, t->name, (int)std::strlen(t->name));
    std::snprintf(second, sizeof second, "\"%s\" badge!", name);
    const char *first = "You have been awarded the";
    float tw = std::min(280 * k, std::max(text_measure_width(first, 15 * k), text_measure_width(second, 16 * k)));
    // The width adds 12 left padding, the 48 frame, a 10 gap and 12 right padding to the text, all
    // times k.
    float ch = std::max(64 * k, 2 * 12 * k + 48 * k), cw = tw + 10 * k + 72 * k;
    float x = w - cw - 18 * k + t->slide, y = h - ch - 18 * k - 56 * k;
    const UiPalette *pal = ui_theme_get();
    hud_begin_2d(w, h);
    ui_begin_frame(w, h, false, -1, -1);
    const float *c0 = pal->c[0], *c4 = pal->c[4], *c2 = pal->c[2], *c1 = pal->c[1];
    ui_draw_rounded_rect(x, y, cw, ch, 10 * k, c0[0], c0[1], c0[2], 0.94f * a);
    float fx = x + 12 * k, fy = y + (ch - 48 * k) / 2;
    ui_draw_rounded_rect(fx, fy, 48 * k, 48 * k, 24 * k, c4[0], c4[1], c4[2], a);
    if (t->texture) ui_draw_image(t->texture, fx + 3 * k, fy + 3 * k, 42 * k, 42 * k);
    // Centres the two text lines as one block of 15 + 4 + 16 = 35 k; the second line starts 19 k
    // below the first.
    float tx = fx + 48 * k + 10 * k, ty = y + (ch - (15 * k + 4 * k + 16 * k)) / 2;
    ui_draw_text(first, tx, ty, 15 * k, c2[0], c2[1], c2[2], a);
    ui_draw_text(second, tx, ty + 19 * k, 16 * k, c1[0], c1[1], c1[2], a);
    ui_end_frame();
    hud_end_2d();
}

void badge_toast_reset(BadgeToast *t)
{
    if (t) clear_card(t);
}

void badge_toast_release(BadgeToast *t)
{
    if (t) clear_card(t);
}
