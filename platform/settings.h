// Settings: the user's options record (graphics, UI scale, volumes, theme,
// start-up benchmark flags) with the state of the in-game settings menu and
// benchmark, loaded from and saved to "options.cfg" in the user-data directory.
#pragma once

#include <cstdint>

struct GameSettings {
    uint8_t menu_open;                 // settings menu open
    int32_t menu_page;
    int32_t gfx_quality;               // 0..5, 7 manual (6 reads as 3)
    int32_t lighting_tech;             // 0 shadow map, 1 voxel lighting
    int32_t hover_row;                 // menu row under the pointer, -1 none
    float ui_scale;                    // 0.5..4
    int32_t fps_limit;                 // below 1: the monitor's rate; not saved
    uint8_t reset_allowed;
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
    // In-game menu and graphics benchmark state.
    int32_t hover_row2;                // second hover row, -1 none
    float menu_scroll;
    int32_t slider_drag;               // slider being dragged, -1 none
    uint8_t bench_running;
    double bench_elapsed;              // seconds
    int32_t bench_stage;
    int32_t bench_frames;
    char bench_status[128];
    int32_t bench_result;              // chosen quality
    uint8_t skip_startup_benchmark;
    uint8_t startup_benchmark_done;
    uint8_t always_play_cpu_limit;
    uint32_t menu_panel_tex;           // dark nine-slice texture (set by game start-up)
    uint32_t menu_button_tex;          // menu button image
    uint8_t playtest;                  // the client runs a play-test
};

// Where loading applies the options; defaults to the real window, theme and
// audio calls, tests record them instead.
struct SettingsAppliers {
    void (*set_fullscreen)(bool on);
    bool (*is_fullscreen)();
    void (*theme_set_dark)(bool on);
    void (*set_volumes)(float master, float music, float sfx);
    void (*set_msaa)(int samples);
};

void settings_init(GameSettings *s, float ui_scale);   // defaults; registers s as current
bool settings_load(GameSettings *s);                    // read options.cfg and apply; false without one
bool settings_save(const GameSettings *s);              // write options.cfg (whole or not at all)
void settings_set_dark_mode(bool on);                   // switch theme, store in current, save
int settings_effective_quality(const GameSettings *s);  // 3 while benchmarking or for 6, else gfx_quality
int settings_quality_budget(int level);                 // triangle budget, 0 no limit
SettingsAppliers *settings_appliers();                  // the live appliers
void settings_appliers_reset();                         // back to the platform's own calls (no theme switch)
