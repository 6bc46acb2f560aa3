// Friends panel and private chat: the "Chat" bar with the friend list and
// unread counts, one private chat window, incoming request toasts, the player
// card, the friendship status table the HUD's badges read, and the actions a
// press reports to the input routing. Web calls ("friends.php", "chat.php")
// run through the asynchronous queue, at most one of each kind in flight; the
// frame function polls the timers and draws the panel (friends_draw.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/textfield.h"

struct RoutingTargets;
struct PictureUse;

enum {
    FRIENDS_MAX = 32,               // friend list entries
    FRIENDS_MESSAGES = 40,          // messages of the open chat
    FRIENDS_TOASTS = 4,             // request toasts
    FRIENDS_STATUSES = 256,         // status table entries
    FRIENDS_INPUT_BYTES = 200,      // chat input with its NUL
    FRIENDS_TEXT_BYTES = 220,       // a message with its NUL
    FRIENDS_NAME_BYTES = 32,
    FRIENDS_WRAP_LINES = 10,
    FRIENDS_AVATAR_MAX_SIDE = 2048, // an avatar picture larger a side is refused from its header
    FRIENDS_AVATAR_FIT = 128,       // avatar pictures are kept within 128 x 128 (drawn at most 48 units, 65 px)
};
// Avatar pictures, the panel's and the home screen's friends row alike (one download each).
extern const PictureUse friends_avatar_use;
void friends_release_avatar(uint32_t *texture);          // give an avatar picture back to the cache; zeroes it

enum FriendStatus { FRIEND_UNKNOWN = -1, FRIEND_NONE = 0, FRIEND_YES = 1, FRIEND_SENT = 2, FRIEND_RECEIVED = 3 };

// What a press reports (0 none); carried out by the input routing.
enum FriendActionCode {
    FRIEND_ACT_NONE, FRIEND_ACT_PROFILE, FRIEND_ACT_SEND, FRIEND_ACT_ACCEPT, FRIEND_ACT_DECLINE, FRIEND_ACT_UNFRIEND,
    FRIEND_ACT_CANCEL
};

// Texts shown by the panel.
#define FRIENDS_MESSAGES_TEXT(X) \
    X(FRIENDS_MSG_GUEST, "Guests can't be friended") \
    X(FRIENDS_MSG_SENDING, "Sending...") \
    X(FRIENDS_MSG_FAILED, "Request failed") \
    X(FRIENDS_MSG_NO_FRIENDS, "No friends yet") \
    X(FRIENDS_MSG_PLACEHOLDER, "Type a message...")
enum FriendsMessage {
#define X(id, text) id,
    FRIENDS_MESSAGES_TEXT(X)
#undef X
};
const char *friends_message(FriendsMessage id);

struct FriendEntry {
    int32_t user_id;
    char name[FRIENDS_NAME_BYTES];
    int32_t unread;
    uint32_t avatar_texture;
    uint8_t avatar_loaded;
};

struct ChatMessage {
    int32_t mine;                   // sent by the player
    char text[FRIENDS_TEXT_BYTES];
};

struct RequestToast {
    uint8_t active;
    int32_t user_id;
    char name[FRIENDS_NAME_BYTES];
    uint32_t avatar_texture;
    uint8_t avatar_loaded;
    float age;                      // seconds
};

struct PlayerCard {
    uint8_t open;
    int32_t player_slot;
    int32_t user_id;                // 0: a guest
    char name[FRIENDS_NAME_BYTES];
    uint32_t avatar_texture;
    uint8_t avatar_loaded;
    float x, y;                     // top-left, window pixels (written back once kept inside)
    uint8_t busy;                   // an action is pending
    int32_t status;                 // FriendStatus
    char message[96];
};

struct FriendsStatusEntry {
    int32_t user_id, status;
};

// The one panel record. Zeroed by friends_panel_init (client start-up, world
// resets); the GL handles are handed over again after each init.
struct FriendsPanel {
    PlayerCard card;
    RequestToast toasts[FRIENDS_TOASTS];
    uint32_t panel_texture;         // the dark nine-slice
    uint32_t program;               // "ui_quad"
    int32_t u_projection, u_tex, u_alpha, u_tint, u_mask_tint;
    uint32_t vao, vbo;
    float scale;                    // multiplied into the layout when above 0.1
    uint8_t list_open, chat_open;
    int32_t chat_friend_id;
    char chat_name[FRIENDS_NAME_BYTES];
    int32_t total_unread;
    FriendEntry friends[FRIENDS_MAX];
    int32_t friend_count;
    ChatMessage messages[FRIENDS_MESSAGES];
    int32_t message_count;
    char input[FRIENDS_INPUT_BYTES];
    int32_t input_len;
    TextFieldState input_state;
    float caret_time;
    uint8_t input_focused;
    float chat_timer, list_timer;
    uint8_t stick_to_bottom;
    uint8_t enabled;
    float chat_scroll, list_scroll;
    FriendsStatusEntry statuses[FRIENDS_STATUSES];
    int32_t status_count;
    float status_timer;
};

// ---- life and hand-over ----
FriendsPanel *friends_panel();                          // the game's one panel
void friends_panel_init(FriendsPanel *p);               // zeroed, scale 1; replies under way are dropped
void friends_set_mask_texture(FriendsPanel *p, uint32_t texture);
void friends_set_mask_program(FriendsPanel *p, uint32_t program, int32_t u_projection, int32_t u_tex, int32_t u_alpha,
                              int32_t u_tint, uint32_t vao, uint32_t vbo); // looks up "u_mask_tint"
void friends_install_routes(RoutingTargets *t);         // the routing table's friends entries, on the one panel
int friends_status_of(const void *panel, int32_t user_id); // the HUD's badge reader (a FriendsPanel)

// ---- per frame ----
void friends_account_changed(FriendsPanel *p);          // another account or none: the table emptied, chat and list closed
void friends_set_enabled(FriendsPanel *p, bool on);     // off: list and chat closed, focus dropped
void friends_poll(FriendsPanel *p, float seconds);      // timers: status 30 s, list 5 s, chat 3 s, toasts 120 s

// ---- web calls (through the queue; one of each kind in flight) ----
void friends_refresh_status(FriendsPanel *p);           // "list" then "pending" into the table
void friends_fetch_list(FriendsPanel *p);
void friends_chat_fetch(FriendsPanel *p);
bool friends_chat_send(FriendsPanel *p);                // false: nothing to send, a send under way, or refused
int friends_requests_in_flight();                       // calls not answered yet (tests, the benchmark)

// ---- reply readers (one object at a time; a reply without its array changes nothing) ----
void friends_read_status_list(FriendsPanel *p, const char *reply);
void friends_read_pending(FriendsPanel *p, const char *reply);
bool friends_read_list(FriendsPanel *p, const char *reply);
bool friends_read_chat(FriendsPanel *p, const char *reply);

// ---- status table, toasts, card ----
void friends_status_put(FriendsPanel *p, int32_t user_id, int status); // a friend entry only yields to 1
int friends_get_status(const FriendsPanel *p, int32_t user_id);       // 0 for 0 and the own id, -1 absent
void friends_set_status(FriendsPanel *p, int32_t user_id, int status);
void friends_action_result(FriendsPanel *p, bool success, const char *message); // null message: none given
void friends_notify_request(FriendsPanel *p, int32_t user_id, const char *name);
void friends_open_player_card(FriendsPanel *p, const char *name, int32_t player_slot, int32_t user_id, float x, float y);
void friends_close_card(FriendsPanel *p);
bool friends_profile_url(int32_t user_id, char *out, size_t size); // https://<production host>/profile/<id>/
void friends_open_profile(int32_t user_id, const char *name);      // the page for an id; nothing without one

// ---- chat window and input ----
void friends_open_chat(FriendsPanel *p, int32_t user_id, const char *name); // focused, emptied, history fetched
void friends_close_chat(FriendsPanel *p);
bool friends_chat_is_typing(const FriendsPanel *p);
bool friends_chat_key(FriendsPanel *p, int key, bool shift, bool ctrl);
bool friends_chat_insert(FriendsPanel *p, uint32_t cp);
bool friends_chat_copy(FriendsPanel *p);
bool friends_chat_paste(FriendsPanel *p, const char *text);
bool friends_chat_cut(FriendsPanel *p);
bool friends_chat_select_all(FriendsPanel *p);

// ---- layout, drawing and pointer (friends_draw.cpp) ----
struct FriendsRect {
    float x, y, w, h;
};
struct FriendsLayout {
    float u;                        // the layout unit
    bool bar_shown;
    FriendsRect bar, list, chat, messages, card, card_profile, card_friend;
    FriendsRect toasts[FRIENDS_TOASTS], accept[FRIENDS_TOASTS], decline[FRIENDS_TOASTS]; // w 0: inactive
};
float friends_unit(const FriendsPanel *p, int h);       // h/1080 in 0.55..1.35, times the scale above 0.1
FriendsLayout friends_layout(FriendsPanel *p, int w, int h); // keeps the card inside and writes its position back
void friends_panel_draw(FriendsPanel *p, int w, int h);
bool friends_panel_mouse_down(FriendsPanel *p, int w, int h, int32_t *action, int32_t *user_id, char *name, float x,
                              float y, int name_capacity);
bool friends_panel_scroll(FriendsPanel *p, int w, int h, float x, float y, float steps);
bool friends_panel_covers(FriendsPanel *p, int w, int h, float x, float y); // a drawn piece lies under the point
const char *friends_card_label(const PlayerCard *c, float *offset, float rgb[3]); // the friend button's label
int friends_wrap_text(const char *text, char lines[][FRIENDS_TEXT_BYTES], float size, float width); // 1..10 lines
float friends_chat_height(const FriendsPanel *p, float u, float bubble_w, float line_h, float margin, float gap);
float friends_chat_scroll_limit(const FriendsPanel *p, float u);
void friends_draw_rect(int w, int h, float x, float y, float rw, float rh, const float rgba[4]);
void friends_draw_texture(const FriendsPanel *p, uint32_t texture, int w, int h, float x, float y, float rw, float rh); // the panel's image program
void friends_draw_panel(const FriendsPanel *p, int w, int h, float x, float y, float rw, float rh, float corner);
void friends_draw_badge(int count, int w, int h, float x, float y, float bw, float bh, float u);
int32_t friends_mask_tint_location(uint32_t program);  // "u_mask_tint", -1 when absent
void friends_set_scissor(int w, int h, float x, float y, float rw, float rh);
void friends_badge_text(int count, char out[8]);        // "99+" from 100
