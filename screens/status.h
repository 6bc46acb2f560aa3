// Status, loading and CPU-limit screens: the full-window screens that stand in
// for the game while there is nothing to play (Kicked, Disconnected,
// Benchmarking, the loading screen), the CPU-limit test and dialog that
// interrupt a load on a saturated machine, and the theme's splash and logo
// pictures they draw. Main thread only.
#pragma once

#include <cstdint>

struct StatusPictures {
    uint32_t splash;               // the background, "assets/load_bg.png" or the theme's
    int32_t splash_w, splash_h;
    uint32_t logo;                 // "assets/quilgrove.png" or the theme's
    int32_t logo_w, logo_h;
    bool logo_fetched, splash_fetched;
};

extern int32_t benchmark_fps_override;  // -1 while the benchmark runs (no cap), else 0

struct GameSettings;
struct Renderer;
// The game's settings (the "Always Play" choice, the play-test flag) and renderer
// (its size stands in when the window gives none), read by every screen here.
// Registered by the game layer at start-up (game_client_init); the HUD scale and
// whether a join is under way are asked through the routing table.
void status_install(const GameSettings *settings, const Renderer *renderer);

StatusPictures *status_pictures();
bool status_screen_draw(const char *title, const char *text, bool with_button, bool clear, float seconds); // button or Space
void loading_screen_show(const char *title);            // at most 30 draws a second, presented without running handlers
void status_images_fetch();                             // the theme's logo and splash, once each, asynchronously

// The CPU-limit test: two samples in a row at or above 95 percent.
bool cpu_limit_due();
bool cpu_limit_prompt_showing();                        // the dialog replaces the loading screen
void cpu_limit_prompt_raise();                          // show it (its check box cleared when it was hidden)
int cpu_limit_dialog_draw(bool interactive, float seconds); // 0 nothing, 1 leave, 2 play anyway
bool cpu_limit_always_ticked();
void cpu_limit_reset();                                 // sampler, count, Play Anyway and the dialog
void cpu_limit_play_anyway();                           // the player chose to go on with this load

// Inner operations (tests)
struct CpuLimitSampler {
    bool primed;
    int32_t high_count;
};
bool cpu_limit_sample(CpuLimitSampler *s, double percent); // the rule on one sampler result (negative: none)
void status_set_clock(double (*now)());                 // tests: the loading screen's clock (null: the platform's)
void status_set_cpu_source(double (*sample)());         // tests: the CPU sampler (null: the platform's)
int status_loading_draws();                             // loading frames drawn so far
const char *status_last_title();                        // the title the last status screen drew ("" for none)
