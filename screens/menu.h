// In-game menu: the Escape menu of a running game (Resume, Reset, Avatar
// Editor, Catalog, Settings, Leave) with its Settings, Graphics and Audio
// pages, and the graphics benchmark that times frames to pick a quality tier.
// All its state lives in GameSettings; the layout is rebuilt from the window
// size and UI scale on every call. Every setting changed here is saved at once.
#pragma once

#include <cstdint>

struct GameSettings;
struct Hud;
struct Renderer;
struct RoutingTargets;

enum { MENU_ROWS_MAX = 25, MENU_LABEL_BYTES = 64 };

// Slider types (a row's id when it is a slider).
enum MenuSlider {
    SLIDER_QUALITY = 0, SLIDER_RENDER_SCALE = 4, SLIDER_ANTIALIAS = 6, SLIDER_UI_SCALE = 7, SLIDER_FPS = 8,
    SLIDER_VOL_MASTER = 19, SLIDER_VOL_MUSIC = 20, SLIDER_VOL_SFX = 21,
};

// Button ids of the settings pages.
enum MenuButton {
    BUTTON_BENCHMARK = 1, BUTTON_LIGHTING = 2, BUTTON_FOG = 3, BUTTON_GLOW_LEAK = 5, BUTTON_FULLSCREEN = 9,
    BUTTON_TOUCH = 10, BUTTON_BACK = 11, BUTTON_GRAPHICS = 12, BUTTON_AUDIO = 13, BUTTON_DARK_MODE = 17,
    BUTTON_ALWAYS_PLAY = 18, BUTTON_CLOUD_SAVE = 22,
};

enum MenuPage { MENU_PAGE_MAIN, MENU_PAGE_SETTINGS, MENU_PAGE_GRAPHICS, MENU_PAGE_AUDIO };

// What a press on the main page asks of the game (the game layer's menu_action carries it out).
enum MenuAction { MENU_NONE, MENU_RESUME, MENU_RESET, MENU_LEAVE, MENU_AVATAR_EDITOR, MENU_CATALOG, MENU_BENCHMARK };

struct MenuRow {
    float x, y, w, h;              // window pixels, y already scrolled
    char label[MENU_LABEL_BYTES];
    int32_t id;                    // button id, slider type, -1 on the main page
    uint8_t is_slider;
    int32_t steps;
};

// Start-up
void settings_menu_set_gl(Hud *hud);                   // the HUD's quad program, white and disc textures, panel image

// Open and close
void settings_menu_toggle(GameSettings *s);            // opens on the main page, or closes
void settings_menu_close(GameSettings *s);             // Resume, Reset, Leave and the overlays it opens
bool settings_menu_is_open(const GameSettings *s);

// Layout (s_ui: the UI scale factor)
int settings_menu_rows(GameSettings *s, int w, int h, MenuRow rows[MENU_ROWS_MAX], float s_ui); // the page's rows; updates scroll_max
void settings_menu_panel_bounds(int page, int h, float s_ui, float *top, float *bottom); // visible row area
float settings_menu_scale(const GameSettings *s);      // ui_scale above 0.1, else 1

// Sliders
float settings_slider_value(const GameSettings *s, int type);                 // position 0..1
bool settings_slider_set(GameSettings *s, int type, float position, bool shift); // true when the setting changed
bool settings_slider_drag(GameSettings *s, int type, int w, int h, float mouse_x); // from the pointer on its track

// Input (handlers return a MenuAction, 0 none)
void settings_menu_mouse_move(GameSettings *s, int w, int h, float x, float y);
void settings_menu_mouse_down(GameSettings *s, int w, int h, float x, float y);
int settings_menu_mouse_up(GameSettings *s, int w, int h, float x, float y);
int settings_menu_click(GameSettings *s, int w, int h, float x, float y);
int settings_menu_key(GameSettings *s, int key, int w, int h);
void settings_menu_scroll(GameSettings *s, float delta); // wheel notches
bool settings_menu_take_wheel(GameSettings *s);        // frame: the pending wheel while open; true when taken

// Per frame
void settings_menu_update(GameSettings *s, float dt);  // drags (from the input state) and benchmark timing
void settings_menu_draw(GameSettings *s, int w, int h);
// r: the game's renderer (its size stands in when the window gives none)
void settings_menu_frame(GameSettings *s, Renderer *r, float dt); // in-game frame: update, then "Benchmarking" or the menu
bool settings_benchmark_menu_frame(GameSettings *s, Renderer *r, bool signed_in, float dt, bool first); // menu mode: true when the benchmark took the frame
void settings_benchmark_scene(Renderer *r, float seconds); // the benchmark's scene over the window

// Graphics benchmark
void settings_start_benchmark(GameSettings *s, bool startup); // unless one runs
void settings_start_startup_benchmark(GameSettings *s);  // once: unless requested or running
bool settings_needs_startup_benchmark(const GameSettings *s); // neither skipped nor done
bool settings_benchmark_requested(const GameSettings *s);
int settings_benchmark_tier(float fps);                // 0 Potato .. 5 Full Quality
const char *settings_tier_name(int quality);           // "Potato" .. "Full Quality", "Manual"

// Routing
void menu_install_routes(RoutingTargets *t, GameSettings *settings); // the menu's entries of the overlay routing table, over the game's settings

// Inner operations (tests)
Hud *settings_menu_hud();                              // what settings_menu_set_gl stored
void settings_menu_set_shift_source(bool (*held)());   // null: the Shift key of the input state
