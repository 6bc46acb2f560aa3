// Developer aids: function-key switches with tap detection for F3, the trail
// recorder, the overlay line and trail label as text, and the debug lines of
// the trail and the cell grid. They cost nothing while off.
#include "net/dev_aids.h"

#include "render/renderer.h"
#include "ui/hud.h"
#include "world/streaming.h"

#include <cmath>
#include <cstdio>

// The developer aids' switches, their keys as last held, and the recorded trail.
static DevAids g_dev_aids;

DevAids *dev_aids() { return &g_dev_aids; }

// The start position is stored as the first point, so the count begins at 1. Points of an older
// trail stay in the array but are no longer reached through the count.
static void trail_restart(DevAids *d, Vec3 p)
{
    d->trail[0] = p;
    d->trail_count = 1;
    d->trail_last = p;
}

void dev_aids_keys(DevAids *d, DevKeys held, Vec3 position)
{
    // While the keyboard is taken the keys only update their held state, so no
    // edge seen then acts later (an F3 released in a chat line toggles nothing).
    if (held.blocked) {
        d->f1_held_last = held.f1, d->f3_held_last = held.f3, d->c_held_last = held.c, d->t_held_last = held.t;
        // f3_combo marks the current hold of F3 as spent. Seeing F3 down here sets it, so a
        // release after the keyboard is free again toggles nothing; only a fresh press clears it.
        d->f3_combo = d->f3_combo || held.f3;
        return;
    }
    bool f1_pressed = held.f1 && !d->f1_held_last;
    bool f3_pressed = held.f3 && !d->f3_held_last;
    bool c_pressed = held.c && !d->c_held_last, t_pressed = held.t && !d->t_held_last;
    if (f1_pressed) d->hud_hidden = !d->hud_hidden;
    // Cleared before C and T are looked at, so a C pressed in the same frame as F3 still marks the
    // hold as a combination.
    if (f3_pressed) d->f3_combo = 0;
    if (held.f3) {
        if (c_pressed) {
            d->chunk_view = !d->chunk_view;
            d->f3_combo = 1;
        }
        if (t_pressed) {
            d->trail_recording = !d->trail_recording;
            d->f3_combo = 1;
            // Switching off keeps the points, so the finished trail is still drawn and labelled
            // until the next recording.
            if (d->trail_recording) trail_restart(d, position);
        }
    }
    // The overlay toggles on release, because only then is it known that neither C nor T was used
    // during the hold.
    if (!held.f3 && d->f3_held_last && !d->f3_combo) d->overlay = !d->overlay;
    d->f1_held_last = held.f1, d->f3_held_last = held.f3, d->c_held_last = held.c, d->t_held_last = held.t;
}

// Distance is measured from the last stored point, not the last frame, so slow movement adds up:
// 0.15 studs gives 0.0225 and is skipped, 0.3 gives 0.09 and is stored.
void dev_trail_record(DevAids *d, Vec3 p)
{
    if (!d->trail_recording) return;
    Vec3 dl = vec3_sub(p, d->trail_last);
    if (dl.x * dl.x + dl.y * dl.y + dl.z * dl.z < DEV_TRAIL_SPACING_SQ) return;
    // A full trail ends the recording and keeps its 2048 points; the new one is dropped.
    if (d->trail_count >= DEV_TRAIL_MAX) d->trail_recording = 0;
    else d->trail[d->trail_count++] = p;
    d->trail_last = p;
}

size_t dev_overlay_line(const DevAids *d, const DevOverlayValues *v, char *out, size_t size)
{
    if (!size) return 0;
    out[0] = 0;
    if (!d->overlay || d->hud_hidden) return 0;
    char lim[16];
    if (v->fps_limit < 1) std::snprintf(lim, sizeof lim, "auto");
    else std::snprintf(lim, sizeof lim, "%d", v->target_fps);
    double ms = v->fps >= 1 ? 1000.0 / v->fps : 0.0;
    const char *trail = d->trail_recording ? " TRAIL" : (d->trail_count > 0 ? " TRAIL*" : "");
    int n = std::snprintf(out, size, "FPS: %d (%.1fms) lim:%s rs:%.2f bodies:%u/%u chunk:%d,%d%s%s%s%s", v->fps, ms, lim,
                          v->render_scale, v->awake, v->bodies, (int)world_cell_of(v->x), (int)world_cell_of(v->z),
                          d->chunk_view ? " CHUNKS" : "", trail, v->cull_frozen ? " CULLFREEZE" : "",
                          v->spawn_hold ? " LOADCOL" : "");
    // snprintf returns the length it wanted, not what fitted: 90 characters into a buffer of 64
    // are reported as 63.
    return n < 0 ? 0 : ((size_t)n < size ? (size_t)n : size - 1);
}

size_t dev_trail_label(const DevAids *d, char *out, size_t size)
{
    if (!size) return 0;
    out[0] = 0;
    int n = 0;
    if (d->trail_recording) n = std::snprintf(out, size, "Trail REC (%d)", d->trail_count);
    else if (d->trail_count > 0) n = std::snprintf(out, size, "Trail (%d)  F3+T new", d->trail_count);
    return n < 0 ? 0 : ((size_t)n < size ? (size_t)n : size - 1);
}

void dev_trail_label_draw(const DevAids *d, Hud *hud, int w, int h)
{
    char text[48];
    if (d->hud_hidden || !hud->ready || !dev_trail_label(d, text, sizeof text)) return;
    float s = hud_ui_scale(hud);
    hud_draw_text_shadowed(hud, text, w, h, 10 * s, 36 * s, 1.4f * s);
}

void dev_overlay_draw(const DevAids *d, const DevOverlayValues *v, Hud *hud, int w, int h)
{
    char line[192];
    // A hidden HUD needs no test here, since the line's length is then 0.
    if (!hud->ready || !dev_overlay_line(d, v, line, sizeof line)) return;
    hud_draw_text_shadowed(hud, line, w, h, 10, 10, 1.5f * hud_ui_scale(hud));
}

void dev_trail_draw(const DevAids *d, Renderer *r, const float view[16], const float proj[16])
{
    static const double orange[3] = {1.0, 0.45, 0.1}, green[3] = {0.15, 1.0, 0.3};
    for (int32_t i = 0; i + 1 < d->trail_count; i++) {
        const Vec3 &a = d->trail[i], &b = d->trail[i + 1];
        const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
        // The absolute difference makes drops count like climbs: 0.2 up or down is orange, 0.1
        // green.
        render_debug_line(r, view, proj, pa, pb, std::fabs(a.y - b.y) > DEV_TRAIL_STEP_HEIGHT ? orange : green);
    }
}
