// The in-game HUD: one record holding the chat ring and input line, the GL
// objects and icons of all HUD drawing, the name colour table and the
// per-frame state of the player list, name tags and hotbar. Everything runs on
// the main thread in immediate mode: layouts are recomputed by the call that
// draws or hit-tests. Lengths are window pixels times the HUD scale, y down.
#pragma once

#include <cstdint>

#include "ui/textfield.h"

struct EmojiEntry;

constexpr int HUD_CHAT_LINES = 20;        // lines in the chat ring
constexpr int HUD_LINE_BYTES = 160;       // a ring line with its NUL
constexpr int HUD_INPUT_BYTES = 128;      // the input line with its NUL
constexpr int HUD_NAME_BYTES = 32;        // a player name with its NUL
constexpr int HUD_NAME_COLORS = 32;       // name colour table entries
constexpr int HUD_LIST_ROWS = 48;         // player list rows
constexpr int HUD_TAGS = 48;              // name tag hit rectangles per frame
constexpr int HUD_POP_SLOTS = 10;         // hotbar slots with a pop animation
constexpr int HUD_SCROLL_MAX = 96;        // history display lines

enum HudIcon {
    HUD_ICON_BUBBLE, HUD_ICON_BUBBLE_TAIL, HUD_ICON_DARK, HUD_ICON_CHAT_CLOSED, HUD_ICON_CHAT_OPEN,
    HUD_ICON_CHAT_UNREAD, HUD_ICON_MENU, HUD_ICON_BADGE_CREATOR, HUD_ICON_BADGE_CONTENT_CREATOR,
    HUD_ICON_BADGE_VERIFIED, HUD_ICON_BADGE_SHIELD, HUD_ICON_BADGE_TESTER, HUD_ICON_BADGE_JUNIOR,
    HUD_ICON_BADGE_FRIEND, HUD_ICON_BADGE_FRIEND_REQUEST, HUD_ICON_COUNT
};

struct HudNameColor {
    char name[HUD_NAME_BYTES];
    float r, g, b;
    uint8_t used;
};

struct HudRect {
    float x, y, w, h;
};

struct Hud {
    // ---- chat ring: emptied by hud_reset_world ----
    char lines[HUD_CHAT_LINES][HUD_LINE_BYTES];
    int32_t sender[HUD_CHAT_LINES];   // player id of the sender, 0 unknown
    uint8_t system[HUD_CHAT_LINES];   // server notices
    float age[HUD_CHAT_LINES];        // seconds since added
    float grow[HUD_CHAT_LINES];       // grow-in 0..1
    int32_t count, head;              // lines held, ring index of the oldest
    // ---- input line: kept across world resets ----
    char input[HUD_INPUT_BYTES];
    int32_t input_len;
    TextFieldState input_state;
    float caret_time;                 // seconds since the last edit
    uint8_t chat_open, input_active, swallow_slash, opened_by_key;
    // ---- GL objects and icons: made by hud_create_gl_objects, loaded by game start-up ----
    uint32_t font_texture;            // 8x8 bitmap font atlas
    uint32_t quad_vao, quad_vbo;
    uint32_t quad_program;            // the HUD's 2-D image program (hud_program), not owned
    int32_t quad_u_projection, quad_u_tex, quad_u_alpha, quad_u_tint, quad_u_mask_tint;
    uint8_t ready;                    // every draw returns at once while 0
    uint32_t icons[HUD_ICON_COUNT];
    const void *friends_panel;        // consulted for friend badges
    uint32_t music_icon;
    uint32_t white_texture, disc_texture;
    float ui_scale;                   // written by start-up and every frame
    // ---- chat view ----
    uint8_t unread;
    int32_t scroll;                   // display lines back from the newest, 0..96
    char local_name[HUD_NAME_BYTES];
    HudNameColor name_colors[HUD_NAME_COLORS];
    float chat_anim;                  // window open animation 0..1
    // ---- player list of last frame ----
    float list_height, list_width;
    float row_fade[HUD_LIST_ROWS];
    char row_names[HUD_LIST_ROWS][HUD_NAME_BYTES];
    uint8_t row_is_team[HUD_LIST_ROWS];
    int32_t row_count;
    HudRect list_rect;
    float list_inset, list_header_h, list_row_h;
    int32_t list_rows;
    // ---- name tag hit rectangles of this frame ----
    char tag_names[HUD_TAGS][HUD_NAME_BYTES];
    float tag_x0[HUD_TAGS], tag_y0[HUD_TAGS], tag_x1[HUD_TAGS], tag_y1[HUD_TAGS];
    int32_t tag_count;
    // ---- chat layout of last frame ----
    int32_t completion_sel;
    float completion_x, completion_y, completion_w, completion_row_h;
    int32_t completion_rows;          // 0 = none shown
    HudRect input_rect;
    float input_pad, input_line_h, input_text_size, input_wrap_w;
    uint8_t input_layout_valid;
    HudRect window_rect;
    uint8_t window_rect_valid;
    // ---- hotbar ----
    float slot_pop[HUD_POP_SLOTS];    // pop-up animation of the first slots
    double hotbar_time;               // clock of the last hotbar draw, 0 none yet
    uint32_t more_icon;
    int32_t more_icon_w, more_icon_h;
    uint8_t more_open;
    float more_anim;                  // More panel animation 0..1
};

struct ChatRecentItem {
    const char *text;                 // into the ring
    int32_t sender;
    float age, grow;
};

// What the caller fills for one hotbar slot.
struct HotbarSlot {
    const char *label;                // may be empty
    uint32_t icon;                    // 0 none
    int32_t icon_w, icon_h;           // for the aspect
    uint8_t selected;
    float cooldown;                   // 0..1, shown above 0.02
    float alpha;                      // 0 or less: 1
};

constexpr int HUD_LIST_COLUMNS = 8;
constexpr int HUD_TEAM_HEADER = -2;   // a player list row that is a team header

struct HudPlayerRow {
    const char *name;
    uint8_t badges;
    int32_t user_id;
    int32_t team;                     // HUD_TEAM_HEADER for a header row
    float values[HUD_LIST_COLUMNS];
    int32_t value_count;
    float r, g, b;
    uint8_t has_color;
};

// The badge award card (one global record).
struct BadgeToast {
    uint8_t active, leaving;
    char name[80];
    char image[384];
    uint32_t texture;
    float time_left, progress, slide;
    uint32_t generation;              // bumped per card: a late image of a replaced card is dropped
};

// The gamepad chat wheel (one global record).
struct RadialMenu {
    uint32_t background, highlight;   // textures
    uint8_t open;
    int32_t level;                    // 0 categories, 1 phrases
    int32_t chosen, highlighted;      // category, sector 0..7
};

// The two timed centre texts: the notification and the HUD text line.
constexpr int HUD_TEXT_BYTES = 201;   // 200 bytes and the NUL
struct HudMessageState {
    char notice[HUD_TEXT_BYTES];
    float notice_time, notice_alpha, notice_offset;   // time left (-1 until replaced), fade, y offset
    uint8_t notice_leaving;
    char line[HUD_TEXT_BYTES];
    float line_time, line_alpha;
    uint8_t line_leaving;
};

// The music widget: the shown and the next title, its fade and slide.
enum MusicWidgetStateId { MUSIC_NONE, MUSIC_FADING_IN, MUSIC_SHOWN, MUSIC_SWITCHING, MUSIC_HIDING };
struct MusicWidgetState {
    char title[96], artist[96];
    char next_title[96], next_artist[96];
    float alpha, offset;
    uint8_t slide;
    int32_t state;
    uint32_t last_changes;
};

// The HUD scale: ui_scale when above 0.1, else 1.
inline float hud_ui_scale(const Hud *hud) { return hud && hud->ui_scale > 0.1f ? hud->ui_scale : 1.0f; }

// The HUD's easing: slow at both ends; 0 at or below 0, 1 at or above 1.
inline float hud_ease(float p)
{
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    if (p < 0.5f) return 4 * p * p * p;
    float q = 2 - 2 * p;
    return 1 - q * q * q / 2;
}

// ---- record and chat (hud_chat.cpp) -------------------------------------------------------
Hud *hud_main();                                              // the game's one HUD
void hud_init(Hud *hud);                                      // zero, make the GL objects, input at 0
void hud_reset_world(Hud *hud);                               // ring, window, unread, colours and list memory emptied; input kept
void hud_set_local_name(Hud *hud, const char *name);          // at most 31 bytes; null clears
void chat_add(Hud *hud, const char *text, int32_t sender);    // a normal line
void hud_notice(Hud *hud, const char *text);                  // a client notice (sender 0)
void hud_add_system_line(Hud *hud, const char *text);         // a server notice
int chat_recent(const Hud *hud, ChatRecentItem *items, int max, float max_age); // oldest first
void chat_tick(Hud *hud, float dt);                           // ageing and animations; once a frame before input
bool chat_on_key(Hud *hud, int key, bool shift, bool ctrl);   // virtual-key codes; consumed
bool chat_on_char(Hud *hud, uint32_t cp);                     // consumed while typing
bool chat_copy(Hud *hud);
bool chat_cut(Hud *hud);
bool chat_paste(Hud *hud, const char *text);
bool chat_select_all(Hud *hud);
bool chat_on_mouse_down(Hud *hud, float x, float y, bool shift, double now); // consumed
void chat_on_mouse_drag(Hud *hud, float x, float y);
void chat_on_mouse_up(Hud *hud);
bool chat_scroll(Hud *hud, float x, float y, float delta);    // consumed
void chat_close_input(Hud *hud);
void chat_draw(Hud *hud, int w, int h);
void chat_draw_line(Hud *hud, const char *text, bool system, bool name_color, int w, int h, float x, float y, float f, float alpha);
int chat_completions(const Hud *hud, const EmojiEntry **out); // of the name being typed, at most 8
void hud_set_pending_line(const char *text);                  // at most 127 bytes, whole characters
const char *hud_pending_line();                               // null while none
void hud_clear_pending_line();
void hud_set_friends_panel(Hud *hud, const void *panel);
typedef int (*HudFriendStatusFn)(const void *panel, int32_t user_id); // 1 friend, 2 or 3 a request, else none
void hud_set_friend_status_reader(HudFriendStatusFn fn);     // the friends panel's table reader

// ---- primitives, layout and name colours (hud_draw.cpp) ------------------------------------
void hud_create_gl_objects(Hud *hud);                         // buffer, programs, font atlas, white and disc; sets ready
void hud_release_gl_objects(Hud *hud);
void hud_clamp_icons(Hud *hud);                               // clamped edges on every icon loaded since the last call
void hud_draw_quad(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float r, float g, float b, float a, float mask);
void hud_draw_image(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, const float uv[4], float r, float g, float b, float a);
void hud_draw_nine_slice(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float corner, float a, float border);
void hud_draw_nine_slice_tinted(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float corner, const float tint[3], float a, float border);
void hud_draw_pill(Hud *hud, int w, int h, float x, float y, float qw, float qh, float r, float g, float b, float a);
void hud_draw_icon_shadowed(Hud *hud, uint32_t tex, int w, int h, float x, float y, float size, float r, float g, float b, float mask);
void hud_draw_badge_icon(Hud *hud, uint32_t tex, int w, int h, float x, float y, float size);
int hud_badge_icons(const Hud *hud, int32_t user_id, uint8_t flags, uint32_t out[7]); // textures in drawing order
void hud_draw_wedge(Hud *hud, uint32_t tex, int w, int h, float cx, float cy, float radius, float a0, float a1, float r, float g, float b, float a);
void hud_draw_text_shadowed(Hud *hud, const char *text, int w, int h, float x, float y, float f);
void hud_text(const char *text, int w, int h, float x, float y, float size, float r, float g, float b, float a, float shadow_a); // shadow at (+1, +1) first when shadow_a > 0
int hud_wrap_text(const char *text, char lines[][HUD_LINE_BYTES], int max_lines, float width, float size); // at least one line
int chat_input_wrap(const char *text, int length, int *starts, float width, float size); // at most 8 lines
int chat_input_hit_test(const Hud *hud, float x, float y);    // byte under a point
float hud_text_draw(const char *text, int w, int h, float x, float y, float size, float r, float g, float b, float a); // text_draw, counted
void hud_begin_2d(int w, int h);                              // depth test and culling off, blending on; nests
void hud_end_2d();                                            // the state before the outermost begin
void name_hash_color(const char *name, float *r, float *g, float *b);
void hud_name_color(const Hud *hud, const char *name, float *r, float *g, float *b);
void hud_set_name_color(Hud *hud, const char *name, bool set, float r, float g, float b);
void hud_clear_name_colors(Hud *hud);

// Inner operations (tests and the benchmark): what the HUD drew since the last reset.
struct HudStats {
    int64_t draws, vertices, glyphs;
};
HudStats hud_stats();
void hud_stats_reset();

// ---- hotbar, health, centre messages, music widget (hud_hotbar.cpp) -------------------------
void hud_draw_hotbar(Hud *hud, const HotbarSlot *slots, int count, int w, int h, float reserve, double clock);
void hud_draw_slot(Hud *hud, const HotbarSlot *slot, int w, int h, float x, float y, float size, float icon, float corner, float label_f, float emphasis);
void hud_set_more_open(Hud *hud, bool open);
bool hud_more_open(const Hud *hud);
void hud_draw_slots(Hud *hud, const HotbarSlot *slots, int count, int visible, int w, int h, float reserve);
void hud_draw_dragged_slot(Hud *hud, const HotbarSlot *slot, int visible, int w, int h, float x, float y, float reserve);
void hud_draw_cooldown(Hud *hud, int count, int w, int h, float fraction, float reserve);
float hud_cooldown_width(const Hud *hud, int count);          // the cooldown bar's width
int hud_health_color(float value);                            // 0 red, 1 amber, 2 green
void hud_draw_health(Hud *hud, float value, float maximum, int w, int h, float anchor_x, float anchor_y);
void hud_draw_crosshair(Hud *hud, int w, int h);     // four white bars around the window centre (a gamepad aims there)
void hud_draw_center_message(Hud *hud, const char *text, int w, int h, float cx, float cy, float f, float alpha, float offset);
void hud_draw_music_widget(Hud *hud, const char *title, const char *artist, const float *levels, int count, int w, float alpha, float offset, float f, int h);

HudMessageState *hud_messages();
void hud_message_notify(HudMessageState *m, const char *text, float seconds); // 0 s: 3 s
void hud_message_set_line(HudMessageState *m, const char *text, float seconds); // 0 s: until replaced
void hud_message_hide(HudMessageState *m);                    // both texts start leaving
void hud_messages_step(HudMessageState *m, float dt);         // fades and timers
void hud_messages_clear(HudMessageState *m);
// The same two texts as scripts and the game set them on the one HUD, at
// most HUD_SCRIPT_TEXT_MAX bytes each:
constexpr int HUD_SCRIPT_TEXT_MAX = 200;
void hud_notify(const char *text, float seconds);            // null ignored; 0 or less: 3 s
void hud_notify_at_once(const char *text, float seconds);    // the same, fully shown from the start
void hud_set_text(const char *text, float seconds);          // null empty; negative 8 s; 0 stays
MusicWidgetState *music_widget();
void music_widget_step(MusicWidgetState *m, const char *title, const char *artist, uint32_t changes, float dt, float s);
void music_widget_clear(MusicWidgetState *m);

// ---- name tags and bubbles (hud_nametags.cpp) -----------------------------------------------
bool hud_project(const float view[16], const float proj[16], float x, float y, float z, int w, int h, float limit, float *sx, float *sy, float *depth);
float hud_tag_unit(const Hud *hud, float depth);              // k of a name tag at a depth
void hud_draw_name_tag(Hud *hud, const char *name, uint8_t badges, int32_t user_id, const float view[16], const float proj[16], float x, float y, float z, int w, int h);
void hud_draw_name_tag_projected(Hud *hud, const char *name, uint8_t badges, int32_t user_id, const float view[16], const float proj[16], float x, float y, float z, int w, int h, float r, float g, float b);
void hud_reset_hover(Hud *hud);
int hud_name_tag_at(const Hud *hud, float x, float y, char *name, int size); // last registered wins; -1 none
float hud_draw_bubble(Hud *hud, const char *text, const float view[16], const float proj[16], int w, int h, float x, float y, float z, float stack, float grow, float age, bool newest);

// ---- player list (player_list.cpp) ----------------------------------------------------------
float hud_player_list_draw(Hud *hud, const char *const *names, const uint8_t *badges, const int32_t *user_ids, int count, int w, int h);
float hud_player_list(Hud *hud, const HudPlayerRow *rows, int count, const char *const *columns, int column_count, int w, int h);
float hud_player_list_render(Hud *hud, const HudPlayerRow *rows, int count, const char *const *columns, int column_count, int w, int h);
int hud_player_list_row_at(const Hud *hud, float *out_x, float *out_y, float x, float y);
void hud_format_value(float v, char out[32]);                 // "%d" near whole numbers, else "%.1f"

// ---- badge card (hud_badge.cpp) --------------------------------------------------------------
BadgeToast *badge_toast();
bool badge_image_url(const char *image, const char *base_url, char *out, int size); // false: nothing to fetch (empty, or another host)
void badge_toast_show(BadgeToast *t, const char *name, const char *image); // a new card; its image is fetched by the caller
void badge_toast_set_texture(BadgeToast *t, uint32_t generation, uint32_t texture); // a fetched image; a replaced card's is deleted
void badge_toast_step(BadgeToast *t, float dt);               // the animation
void badge_toast_draw(BadgeToast *t, int w, int h, float dt, float scale);
void badge_toast_reset(BadgeToast *t);
void badge_toast_release(BadgeToast *t);

// ---- chat wheel (chat_wheel.cpp) -------------------------------------------------------------
RadialMenu *radial_menu();
void radial_menu_init(RadialMenu *m);
void radial_menu_set_textures(RadialMenu *m, uint32_t background, uint32_t highlight);
bool radial_menu_is_open(const RadialMenu *m);
bool radial_menu_update(RadialMenu *m, bool open, bool confirm, bool cancel, bool force_close, int w, float px, float py, int h, const char **phrase);
const char *radial_menu_label(const RadialMenu *m, int sector); // category or phrase shown in a sector
void chat_wheel_draw(RadialMenu *m, Hud *hud, int w, int h);
int text_wrap_lines(const char *text, char lines[][96], float width, float size); // at most 4, "..." when cut
void text_draw_shadowed(const char *text, int w, int h, float x, float y, float size, float blue, float alpha);
void text_draw_box(const char *text, bool highlighted, int w, int h, float cx, float cy, float max_w, float max_h, float size);
