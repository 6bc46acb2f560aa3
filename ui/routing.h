// Overlay input routing, the frame's side: what the routers of ui/overlay.h
// offer events to (the modal prompts, the friends panel and its chat, the chat
// wheel, the in-game menu, the HUD chat, toolbar and player clicks, the home
// screen) and the session facts, sends and local look they need, as one table.
// Its entries default to stand-ins: every prompt, screen and menu closed, the
// home screen absent, no local look and an offline session. The game layer
// installs the real entries at start-up (game_register_calls in
// net/game_client.cpp: the session; net/game_routing.h: the screens' own and
// the local look; screens/home.h: the home screen), tests install recorders. Also the
// frame's polls and the overlay openers. The routers read what lies below them
// from its own module: who is signed in (net/account_state), the service's
// base URL (net/webapi), whether a world is loaded (world/instance), the
// pointer (the input state), the window's drawable size
// (input_routes()->window_size), and the HUD's chat input and drag, name tags,
// toolbar and its expansion, music widget, player list and chat wheel (ui/hud,
// ui/hotbar).
#pragma once

#include <cstdint>

enum ClipCommand { CLIP_COPY, CLIP_PASTE, CLIP_CUT, CLIP_SELECT_ALL };

struct FriendPanelAction {
    int32_t action;            // 1 profile, 2 send request, 3 accept, 4 decline, 5 unfriend, 6 cancel request
    int32_t user_id;           // 0 none (a guest)
    char name[32];
};

constexpr int OVERLAY_ACCESSORIES = 11;   // accessory ids of a look

struct OverlayLook {
    const char *skin;          // "#rrggbb"
    int32_t shirt, pants, head;
    const int32_t *accessories; // OVERLAY_ACCESSORIES ids
    int32_t package, body_package;
};

struct RoutingTargets {
    // modal prompts: game pass prompt, catalog, avatar editor
    bool (*gamepass_is_open)();
    bool (*gamepass_key)(int key, bool shift, bool ctrl);            // was open: the key was its
    void (*gamepass_mouse)(float x, float y, int button, bool pressed);
    void (*gamepass_reset)(const char *base_url);
    void (*gamepass_open)(int32_t pass_id);
    bool (*gamepass_take_result)(int32_t *id, bool *purchased);
    bool (*catalog_is_open)();
    bool (*catalog_key)(int key, bool shift, bool ctrl);
    void (*catalog_mouse)(float x, float y, int button, bool pressed);
    bool (*catalog_wheel)(float x, float y, float delta);
    void (*catalog_open)(const char *base_url, const OverlayLook *look);
    bool (*catalog_take_result)(int32_t *id, bool *purchased);
    bool (*editor_is_open)();
    bool (*editor_key)(int key, bool shift, bool ctrl);
    void (*editor_mouse)(float x, float y, int button, bool pressed);
    bool (*editor_wheel)(float delta);
    void (*editor_release)();
    void (*editor_open)(const char *base_url, const OverlayLook *look);
    void (*apply_from_editor)();
    // friends panel and its private chat
    bool (*friends_chat_key)(int key, bool shift, bool ctrl);
    bool (*friends_chat_typing)();
    void (*friends_chat_insert)(uint32_t cp);                        // capacity 200 bytes
    bool (*friends_chat_clip)(ClipCommand cmd);
    bool (*friends_mouse_down)(int w, int h, float x, float y, FriendPanelAction *action);
    bool (*friends_wheel)(float x, float y, float delta);
    bool (*friends_covers)(float x, float y);                        // a drawn piece (bar, list, chat, toast, card) lies there
    void (*friends_open_profile)(int32_t user_id, const char *name);
    void (*friends_set_status)(int32_t user_id, int status);         // 1 friend
    void (*friends_card_message)(const char *text);
    void (*friends_open_player_card)(float x, float y, int32_t user_id, const char *name);
    void (*friends_set_enabled)(bool on);                            // off: chat unfocused, list and chat closed
    bool (*friends_enabled)();
    // in-game menu; the remote players, installed by the game
    bool (*menu_is_open)();
    bool (*menu_toggle)();                                           // returns whether it is open now
    int (*menu_key)(int key);                                        // a menu action, 0 none
    void (*menu_mouse_down)(int w, int h, float x, float y);
    int (*menu_mouse_up)(float x, float y);
    void (*menu_mouse_move)(int w, int h, float x, float y);
    void (*menu_set_reset_allowed)(bool on);
    void (*menu_action)(int action);
    void (*hud_set_friends_panel)();
    bool (*remote_player_user_id)(const char *name, int32_t *user_id); // an active remote player by name
    // home screen
    bool (*home_shown)();
    bool (*home_key)(int key, bool shift, bool ctrl);
    bool (*home_char)(uint32_t cp);
    void (*home_mouse_down)(float x, float y);
    bool (*home_release)();
    void (*home_scroll)(float delta);
    bool (*home_take_open_request)(bool *catalog, bool *editor);
    bool (*home_field_focused)();                                    // sign-in view, a field focused, no confirm or update screen
    bool (*home_dialog_open)();                                      // the "Log out?" dialog is up
    bool (*home_clip)(ClipCommand cmd);
    const OverlayLook *(*home_ticket_look)();                        // null without a ticket
    // the local avatar's look, what of it is set (an empty skin, ids 0 where not)
    void (*local_look)(OverlayLook *out, int32_t accessories[OVERLAY_ACCESSORIES]);
    // the session
    bool (*online)();
    bool (*joining)();
    bool (*connected)();
    bool (*respawn_allowed)();
    bool (*status_screen_up)();                                      // the Disconnected or Kicked screen is due, or the CPU-limit dialog is open
    void (*send)(uint8_t type, const void *payload, uint32_t len);
    void (*script_purchase_finished)(int32_t id, bool purchased);
    bool (*mobile_layout)();                                         // touch controls forced on or a mobile device
};

RoutingTargets *routing_targets();              // the live table
void routing_targets_reset();                   // the stand-ins again

// The overlays over the home screen or the game, bottom to top. The frame
// draws them in this order and the routers give a pointer event to the
// topmost one under the point (the prompts and the home screen's dialog cover
// the whole window, the friends panel only its drawn pieces) and the keyboard
// to the topmost that holds it (the dialog, the friends chat while it is
// typing, the topmost open prompt), so a click or a key acts on what is seen
// on top and never on what lies under it.
enum OverlayLayer {
    OVERLAY_NONE = -1,
    OVERLAY_EDITOR,
    OVERLAY_CATALOG,
    OVERLAY_GAMEPASS,
    OVERLAY_FRIENDS,
    OVERLAY_HOME_DIALOG,
    OVERLAY_LAYERS
};
int overlay_layer_at(float x, float y);         // the topmost overlay under a point of the window
int overlay_keyboard_layer();                   // the overlay that holds the keyboard

// The frame's side
void overlay_poll_purchase_result();            // one outcome a frame: 0x8A and the scripts' event
void overlay_sync_friends_session();            // the HUD's panel, enabled only on home or menu
void overlay_open_avatar_editor();
void overlay_open_catalog();
void overlay_prompt_gamepass(int32_t pass_id);
bool overlay_is_guest_name(const char *name);  // "Guest" followed by a digit or nothing
bool overlay_captures_input();                  // a text box has the keyboard (key repeat)
// A modal (the in-game menu, catalog, game pass prompt, avatar editor) or a
// text field (HUD chat, friends chat, home field) has the keyboard: the game's
// own keys do nothing meanwhile (script key events, IsKeyDown, Jump, the
// developer keys). Every such consumer reads this one answer.
bool overlay_keyboard_taken();
bool routing_take_click_consumed();             // read and clear: an overlay used this frame's left press
void input_repeat_key(int key, bool shift, bool ctrl, void *user); // key repeat sinks
void input_repeat_char(uint32_t cp, void *user);

// Inner state (tests)
struct RoutingView {
    bool click_consumed, dragging;
    int32_t drag_slot, drop_slot;
};
RoutingView routing_view();
void routing_reset();                           // forget a slot press and the click flag
