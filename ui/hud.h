// The in-game HUD: one record holding the chat ring and input line, the GL
// objects and icons of all HUD drawing, the name colour table and the
// per-frame state of the player list, name tags and hotbar. Everything runs on
// the main thread in immediate mode: layouts are recomputed by the call that
// draws or hit-tests. Lengths are window pixels times the HUD scale, y down.
#pragma once

#include <cstdint>

#include "ui/textfield.h"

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
    uint32_t text_program;
    int32_t text_u_projection, text_u_tex, text_u_color;
    uint32_t quad_program;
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
