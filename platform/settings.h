// Settings: the user's options record (graphics, UI scale, volumes, theme,
// start-up benchmark flags) with the state of the in-game settings menu and
// benchmark, loaded from and saved to "options.cfg" in the user-data directory.
#pragma once

#include <cstdint>

struct GameSettings {
    uint8_t open;                      // the in-game menu is open
    int32_t page;                      // 0 main, 1 Settings, 2 Graphics, 3 Audio
    int32_t gfx_quality;               // 0..5, 7 manual (6 reads as 3)
    int32_t lighting_tech;             // 0 shadow map, 1 voxel lighting
    int32_t selected_row;              // menu row under the pointer or chosen by key, -1 none
    float ui_scale;                    // 0.5..4
    int32_t fps_limit;                 // below 1: the monitor's rate; not saved
    uint8_t reset_allowed;             // copied from the session's respawn flag before use
    uint8_t fullscreen;
    uint8_t manual_fog;
    float manual_render_scale;         // 0.4..1
    int32_t manual_glow_leak;          // 0 or 1
    uint8_t force_mobile_controls;
    int32_t vr_turn;                   // 0..2
    int32_t vr_vignette;               // 0..3
    int32_t antialias;                 // MSAA samples 0, 2, 4, 8
    uint8_t dark_mode;
    uint8_t cloud_save_screenshots;
    float vol_master, vol_music, vol_sfx;   // 0..1
    int32_t script_budget_ms;          // scripts' share of each frame, 1..80 ms (8)
    // In-game menu: scrolling, drags and hover (reset on every toggle).
    float scroll, scroll_max;          // the row column's scroll and its limit
    uint8_t drag_scroll, drag_moved;   // a press scrolls by drag; it moved beyond 6 pixels
    float drag_last_y, drag_start_x, drag_start_y;
    int32_t slider_drag;               // slider type being dragged, -1 none
    float last_mouse_x, last_mouse_y;  // where the last hover test was made
    uint8_t has_last_mouse;
    // Graphics benchmark.
    uint8_t bench_running;
    float bench_elapsed;               // seconds since the start
    int32_t bench_frames;              // frames counted after the warm-up
    float bench_timed;                 // seconds counted after the warm-up
    char status[48];                   // "Benchmarking..." or the result line
    uint8_t bench_startup;             // the running benchmark is the start-up one
    uint8_t skip_startup_benchmark;
    uint8_t startup_benchmark_done;
    uint8_t always_play_cpu_limit;
    uint8_t bench_requested;           // a start-up benchmark is requested or running
    uint32_t panel_texture;            // dark nine-slice texture (set by game start-up)
    uint32_t menu_button_tex;          // menu button image
    uint8_t playtest;                  // the client runs a play-test
};

// Where loading applies the options. The theme switch is the UI's, above the
// platform: the game layer registers it at start-up (game_register_calls,
// net/game_client.cpp); null, no switch. The full-screen pair defaults to the
// window's own calls and stays an entry so that tests, which have no window to
// go full screen in, can record it. Volumes and MSAA go to the sound and the
// window directly (audio_set_volumes, platform_set_msaa).
struct SettingsAppliers {
    void (*set_fullscreen)(bool on);
    bool (*is_fullscreen)();
    void (*theme_set_dark)(bool on);
};

void settings_init(GameSettings *s, float ui_scale);   // defaults; registers s as current
bool settings_load(GameSettings *s);                    // read options.cfg and apply; false without one
bool settings_save(const GameSettings *s);              // write options.cfg (whole or not at all)
void settings_set_dark_mode(bool on);                   // switch theme, store in current, save
int settings_effective_quality(const GameSettings *s);  // 3 while benchmarking or for 6, else gfx_quality
bool settings_touch_layout(const GameSettings *s);      // touch controls forced on or a mobile device
int settings_quality_budget(int level);                 // triangle budget, 0 no limit
SettingsAppliers *settings_appliers();                  // the live appliers
void settings_appliers_reset();                         // back to the platform's own calls (no theme switch)
