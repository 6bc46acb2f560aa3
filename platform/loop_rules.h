// Pure rules of the platform layer, kept apart from GLFW so they can be driven
// with made-up sizes and an injected clock: window-size settling, drawable-size
// picks, the frame-rate target and pacing, MSAA sample mapping and CPU usage.
#pragma once

#include <cstdint>

// Size bookkeeping between the window's events and the renderer.
struct WindowSizeTracker {
    int applied_w, applied_h;       // drawable size last handed to the renderer (0 none)
    unsigned char pending;          // a windowed size event awaits settling
    unsigned char dirty;            // next differing size is applied without settling
    unsigned char fs_transition;    // a fullscreen switch is in progress
    unsigned char programmatic;     // our own resize is in progress
    unsigned char user_resized;     // the user resized or maximised the window
    int prog_w, prog_h;             // size of our own last resize, whose events may come later
    double last_event;              // time of the last size event
    int cand_w, cand_h, stable;     // settling candidate and how often it was seen
    int last_max, last_fs;          // -1 before the first check
    int max_state;                  // as the maximise callback last reported it
};

void winsize_reset(WindowSizeTracker *t);                        // all clear, last states -1
void winsize_on_size_event(WindowSizeTracker *t, bool window_event, int w, int h,
                           bool maximised, bool on_monitor, double now); // size callbacks
void winsize_begin_programmatic(WindowSizeTracker *t, int w, int h); // our own resize starts
void winsize_on_maximize(WindowSizeTracker *t, bool maximised);   // maximise callback
bool platform_apply_window_size(WindowSizeTracker *t, int w, int h);          // true when the renderer must hear of it
bool winsize_check(WindowSizeTracker *t, int w, int h, bool maximised, bool fullscreen,
                   double now, bool *renderer_changed);          // true when the size was applied
void winsize_pick_query(int win_w, int win_h, int fb_w, int fb_h, int *w, int *h); // window vs framebuffer
bool winsize_use_record(int w, int h, int rec_w, int rec_h);     // the record's size beats the queried one
bool winsize_record_allowed(bool has_record, bool maximised, int rec_w, int rec_h, int w, int h);

// Frame pacing.
int pacing_target_fps(int benchmark_override, int fps_setting, int monitor_rate); // 0 = unlimited
double pacing_frame_target(bool iconified, int target_fps);      // seconds, 0 = no wait
typedef double (*PacingClock)(void *ctx);
typedef void (*PacingSleep)(void *ctx, double seconds);
void pacing_wait(double frame_start, double target, PacingClock clock, PacingSleep sleep, void *ctx);
double pacing_frame_dt(double now, double previous);             // seconds since the last frame, at most 0.1

// Still frames: a frame that says its picture stays as it is for a while is
// not drawn again until that time, an input or window event, or a finished
// download comes; frames go on at the paced rate for a short while after any
// of them (hover fades, easing), and while a key or button is held.
constexpr double PACING_STILL_LINGER = 0.5;   // seconds of paced frames after an event or a finished download
constexpr double PACING_STILL_MAX = 1.0;      // the longest a still screen goes without a frame
constexpr double PACING_STILL_POLL = 0.05;    // how often a still wait looks for finished downloads
struct StillState {
    double still_until;     // the last frame's picture holds until then (0: paced frames)
    double last_activity;   // time of the last event or finished download
    double last_frame;      // time of the last drawn frame
};
void pacing_still_reset(StillState *s);
void pacing_still_activity(StillState *s, double now);           // an event or a finished download
// After a drawn frame that asked to stay still for `seconds` (0: not still).
void pacing_still_drawn(StillState *s, double now, double seconds);
bool pacing_still_due(const StillState *s, double now, bool held); // a frame is drawn this pass
double pacing_still_wait(const StillState *s, double now);       // seconds to wait for events before the next pass
double pacing_still_dt(const StillState *s, double now);         // the dt of a due frame: the time since the last
                                                                 // one, at most 0.1, or PACING_STILL_MAX after a still wait

// MSAA and the options file read before the settings exist.
int msaa_samples_for(int request);                               // 0, 2, 4 or 8
int msaa_from_options(const char *text, int current);            // last "antialias=%d" line wins

// Whole-system CPU usage from "/proc/stat" samples.
struct CpuSample { double time; uint64_t idle, total; bool valid; };
double cpu_usage_step(CpuSample *s, double now, const char *stat_text); // percent, or -1
