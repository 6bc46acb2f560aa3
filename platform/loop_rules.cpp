// Window-size settling, pacing, MSAA mapping and CPU usage: plain functions on
// plain records, with every clock and size passed in by the platform layer.
#include "platform/loop_rules.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Decides when a new window size goes to the renderer, how long a frame waits, how long a still
// picture may stand, and what the sample count and CPU percentage are. Size events only mark the
// tracker; winsize_check, called repeatedly, applies a size at once or after seeing it twice. For
// pacing, the target rate becomes a frame time, which pacing_wait then waits out. All state lives
// in the caller's records, so trackers have to be reset before their first use.
static int iabs(int v) { return v < 0 ? -v : v; }
static bool differs(int w, int h, int aw, int ah, int px) { return iabs(w - aw) > px || iabs(h - ah) > px; }

void winsize_reset(WindowSizeTracker *t)
{
    std::memset(t, 0, sizeof *t);
    // -1 means not seen yet, so the first winsize_check does not take the starting state for a
    // change.
    t->last_max = -1;
    t->last_fs = -1;
}

void winsize_on_size_event(WindowSizeTracker *t, bool window_event, int w, int h,
                           bool maximised, bool on_monitor, double now)
{
    // The window-size event of our own resize says nothing about the user.
    if (window_event && t->programmatic) return;
    // The window system may deliver our resize's events at a later poll;
    // events of exactly that size are ours too.
    bool ours = t->programmatic || (t->prog_w > 0 && w == t->prog_w && h == t->prog_h);
    // A size other than the one we asked for is the user's. Forgetting our size makes a later
    // event of that same size count as the user's too.
    if (!ours) {
        t->user_resized = 1;
        t->prog_w = t->prog_h = 0;
    }
    // A free window starts the settling delay. A maximised, fullscreen or changing one skips it
    // and is marked dirty only when more than 32 pixels off.
    if (!maximised && !on_monitor && !t->fs_transition) {
        t->pending = 1;
        t->last_event = now;
    } else {
        if (w > 0 && h > 0 && differs(w, h, t->applied_w, t->applied_h, 32)) t->dirty = 1;
        t->pending = 0;
    }
}

// Only winsize_reset clears the flag here, so the caller has to clear it once its resize is done.
void winsize_begin_programmatic(WindowSizeTracker *t, int w, int h)
{
    t->programmatic = 1;
    t->prog_w = w;
    t->prog_h = h;
}

void winsize_on_maximize(WindowSizeTracker *t, bool maximised)
{
    if (!t->programmatic) t->user_resized = 1;
    t->dirty = 1;
    t->pending = 0;
    t->max_state = maximised ? 1 : 0;
}

bool platform_apply_window_size(WindowSizeTracker *t, int w, int h)
{
    bool changed = false;
    // An applied size of 0, 0 means none yet. A difference of one pixel is not passed on: 801
    // after 800 changes nothing.
    if ((t->applied_w == 0 && t->applied_h == 0) || differs(w, h, t->applied_w, t->applied_h, 1)) {
        t->applied_w = w;
        t->applied_h = h;
        changed = true;
    }
    t->pending = 0;
    return changed;
}

// Returns true even when the renderer's size stayed the same; renderer_changed tells the two
// apart.
static bool apply_and_clear(WindowSizeTracker *t, int w, int h, bool *renderer_changed)
{
    bool changed = platform_apply_window_size(t, w, h);
    if (renderer_changed) *renderer_changed = changed;
    t->stable = 0;
    t->dirty = 0;
    t->fs_transition = 0;
    t->pending = 0;
    return true;
}

bool winsize_check(WindowSizeTracker *t, int w, int h, bool maximised, bool fullscreen,
                   double now, bool *renderer_changed)
{
    if (renderer_changed) *renderer_changed = false;
    int mx = maximised ? 1 : 0, fs = fullscreen ? 1 : 0;
    // Entering or leaving maximised or fullscreen makes the next usable size apply without
    // settling.
    if ((t->last_max != -1 && t->last_max != mx) || (t->last_fs != -1 && t->last_fs != fs)) {
        t->dirty = 1;
        t->pending = 0;
    }
    t->last_max = mx;
    t->last_fs = fs;
    // Comes after the mode is stored, so a mode change seen while the window has no size stays
    // marked in dirty.
    if (w < 1 || h < 1) return false;
    if (t->applied_w == 0 && t->applied_h == 0) return apply_and_clear(t, w, h, renderer_changed);
    if (!differs(w, h, t->applied_w, t->applied_h, 2)) {
        t->stable = 0;
        t->dirty = 0;
        t->fs_transition = 0;
        t->pending = 0;
        return false;
    }
    if (maximised || fullscreen) {
        // A momentary report much smaller than the applied size is ignored.
        if (t->applied_w - w > 32 || t->applied_h - h > 32) return false;
        return apply_and_clear(t, w, h, renderer_changed);
    }
    // A known cause, or growth of more than 8 pixels, applies at once.
    if (t->dirty || t->fs_transition || w - t->applied_w > 8 || h - t->applied_h > 8)
        return apply_and_clear(t, w, h, renderer_changed);
    // A shrink or a small growth: wait until the same size is seen twice.
    if (t->pending && now - t->last_event < 0.05) return false;
    // With 800x600 applied, a first look at 700x600 stores it as the candidate and a second within
    // 2 pixels applies it. Any other size starts the count again.
    if (differs(w, h, t->cand_w, t->cand_h, 2)) {
        t->cand_w = w;
        t->cand_h = h;
        t->stable = 1;
        return false;
    }
    t->stable++;
    if (t->stable > 1) return apply_and_clear(t, w, h, renderer_changed);
    return false;
}

void winsize_pick_query(int win_w, int win_h, int fb_w, int fb_h, int *w, int *h)
{
    int rw, rh;
    // A framebuffer over 2 pixels larger than the window gives way to the window's size: 1600x1200
    // over 800x600 gives 800x600.
    if (win_w > 0 && win_h > 0 && (fb_w - win_w > 2 || fb_h - win_h > 2)) {
        rw = win_w;
        rh = win_h;
    } else {
        rw = fb_w > 0 ? fb_w : win_w;
        rh = fb_h > 0 ? fb_h : win_h;
    }
    *w = rw < 1 ? 1 : rw;
    *h = rh < 1 ? 1 : rh;
}

bool winsize_use_record(int w, int h, int rec_w, int rec_h)
{
    // The record replaces the measured size only when that is over 8 pixels larger in either
    // direction.
    return rec_w > 0 && rec_h > 0 && (w - rec_w > 8 || h - rec_h > 8);
}

bool winsize_record_allowed(bool has_record, bool maximised, int rec_w, int rec_h, int w, int h)
{
    // While maximised, a size more than 32 pixels below the record may not replace it.
    return !(has_record && maximised && (rec_w - w > 32 || rec_h - h > 32));
}

int pacing_target_fps(int benchmark_override, int fps_setting, int monitor_rate)
{
    // A positive override is the rate itself; a negative one gives 0, which pacing_frame_target
    // turns into no wait at all.
    if (benchmark_override > 0) return benchmark_override;
    if (benchmark_override < 0) return 0;
    if (fps_setting >= 1) return fps_setting;
    return monitor_rate > 0 ? monitor_rate : 60;
}

double pacing_frame_target(bool iconified, int target_fps)
{
    // An iconified window runs at five frames a second, whatever the target.
    if (iconified) return 0.2;
    return target_fps > 0 ? 1.0 / target_fps : 0.0;
}

void pacing_wait(double frame_start, double target, PacingClock clock, PacingSleep sleep, void *ctx)
{
    if (target <= 0) return;
    for (;;) {
        double elapsed = clock(ctx) - frame_start;
        if (elapsed >= target) return;
        double remaining = target - elapsed;
        // Sleeping may overrun, so it aims one millisecond early and the loop below spins out the
        // rest. With 12 ms left it sleeps 11.
        if (remaining > 0.002) {
            sleep(ctx, remaining - 0.001);
            continue;
        }
        while (clock(ctx) - frame_start < target) {}
        return;
    }
}

double pacing_frame_dt(double now, double previous)
{
    double dt = now - previous;
    // Caps the step at a tenth of a second, so a long stall does not become one huge step.
    return dt < 0.1 ? dt : 0.1;
}

void pacing_still_reset(StillState *s) { *s = {0, 0, 0}; }

void pacing_still_activity(StillState *s, double now) { s->last_activity = now; }

void pacing_still_drawn(StillState *s, double now, double seconds)
{
    s->last_frame = now;
    double hold = seconds < PACING_STILL_MAX ? seconds : PACING_STILL_MAX;
    // A still_until of 0 means no hold, so the next frame is due at once.
    s->still_until = hold > 0 ? now + hold : 0;
}

static bool still_held(const StillState *s, double now, bool held)
{
    // The picture stands only while nothing is held, the last activity is at least the linger time
    // old, and the deadline is ahead.
    return s->still_until > 0 && !held && now - s->last_activity >= PACING_STILL_LINGER && now < s->still_until;
}

bool pacing_still_due(const StillState *s, double now, bool held) { return !still_held(s, now, held); }

double pacing_still_wait(const StillState *s, double now)
{
    if (s->still_until <= 0) return 0;
    double left = s->still_until - now;
    double linger = s->last_activity + PACING_STILL_LINGER - now;
    // Wakes at the end of the linger time when that comes before the deadline; the poll limit
    // below then shortens the wait further.
    if (linger > 0 && linger < left) left = linger;
    if (left <= 0) return 0;
    return left < PACING_STILL_POLL ? left : PACING_STILL_POLL;
}

double pacing_still_dt(const StillState *s, double now)
{
    double dt = now - s->last_frame;
    if (dt < 0) return 0;
    // During a hold, frames are skipped on purpose, so a longer gap counts as real time.
    double cap = s->still_until > 0 ? PACING_STILL_MAX : 0.1;
    return dt < cap ? dt : cap;
}

int msaa_samples_for(int request)
{
    // Requests round up to the next count: 3 gives 4, and anything above 4 gives 8.
    if (request < 1) return 0;
    if (request <= 2) return 2;
    if (request <= 4) return 4;
    return 8;
}

int msaa_from_options(const char *text, int current)
{
    if (!text) return current;
    const char *p = text;
    while (*p) {
        const char *end = std::strpbrk(p, "\r\n");
        size_t len = end ? (size_t)(end - p) : std::strlen(p);
        char line[128];
        // Only the first 127 bytes of a line are examined, but p advances by its full length, so
        // the tail is not read as a new line. The last matching line wins.
        size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
        std::memcpy(line, p, n);
        line[n] = 0;
        int v;
        if (std::sscanf(line, "antialias=%d", &v) == 1) current = msaa_samples_for(v);
        p += len;
        while (*p == '\r' || *p == '\n') p++;
    }
    return current;
}

double cpu_usage_step(CpuSample *s, double now, const char *stat_text)
{
    if (!stat_text) return -1;
    unsigned long long v[10] = {};
    int n = std::sscanf(stat_text, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                        &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    // The fourth number is the idle time, so fewer cannot be used. The fifth, waiting for I/O,
    // counts as idle when present.
    if (n < 4) return -1;
    uint64_t total = 0;
    for (int i = 0; i < n; i++) total += v[i];
    uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
    if (!s->valid) {
        *s = {now, idle, total, true};
        return -1;
    }
    // The old sample stays, so the interval keeps growing until it is long enough to measure.
    if (now - s->time < 0.2) return -1;
    // Counters that went backwards would wrap the unsigned subtraction, so measuring starts again
    // from here.
    if (total < s->total || idle < s->idle) {
        *s = {now, idle, total, true};
        return -1;
    }
    if (total == s->total) return -1;
    uint64_t dt = total - s->total, di = idle - s->idle;
    *s = {now, idle, total, true};
    // This is the idle share, capped at 1: 50 idle ticks of 200 give 0.25, and the result is 75
    // percent.
    double busy = (double)(di < dt ? di : dt) / (double)dt;
    return (1.0 - busy) * 100.0;
}
