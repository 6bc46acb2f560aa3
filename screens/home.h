// Home screen: the client's main menu. One record holds the sign-in form, the
// game lists and a place's details, the friends row, the Continue and Game of
// the Week rows, the announcement banner and the seasonal theme's state. Every
// web call goes through the asynchronous queue: a fetch is armed one frame
// ahead (the screen draws its placeholders), started on the next and taken when
// its reply arrives. Play fills the session's MenuHandoff. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextFieldState;

enum HomeView { HOME_VIEW_SIGNIN = 0, HOME_VIEW_GAMES = 1, HOME_VIEW_DETAILS = 2 };
enum HomeTab { HOME_TAB_RECOMMENDED, HOME_TAB_PLAYING, HOME_TAB_POPULAR, HOME_TAB_NEWEST, HOME_TAB_FOUR, HOME_TAB_FIVE };
enum HomeThumbKind { HOME_THUMB_GAME, HOME_THUMB_CONTINUE, HOME_THUMB_GOTW, HOME_THUMB_FRIEND };
enum {
    HOME_GAMES_MAX = 100, HOME_ROW_MAX = 8, HOME_ROW_DRAWN = 5, HOME_FRIENDS_MAX = 16,
    HOME_FIELD_CAPACITY = 64, HOME_THUMBS_IN_FLIGHT = 4, HOME_OFFLINE_PLACES = 6,
    HOME_THUMB_MIN_BYTES = 32, HOME_THUMB_MAX_BYTES = 4 * 1024 * 1024, HOME_LOGO_MAX_BYTES = 8 * 1024 * 1024,
    HOME_URL_MAX = 319,
    HOME_THUMB_MAX_SIDE = 2048,                     // a picture larger a side is refused from its header
    HOME_THUMB_FIT_W = 720, HOME_THUMB_FIT_H = 405, // cards draw at most 360 x 202.5 canvas units: twice that
    HOME_ICON_FIT_W = 104, HOME_ICON_FIT_H = 56,    // the banner's icon draws at most 52 x 28: twice that
    HOME_LOGO_FIT_W = 216, HOME_LOGO_FIT_H = 56,    // the top bar's logo draws at 108 x 28: twice that
};
constexpr float HOME_CANVAS_W = 1091.0f, HOME_CANVAS_H = 711.0f;
constexpr float HOME_DETAILS_RETRY_SECONDS = 5.0f;   // a failed details page is asked again after this

// Texts of the home screen that tests match on.
#define HOME_MESSAGES(X) \
    X(HOME_MSG_NO_GAME, "No game selected...?") \
    X(HOME_MSG_JOIN_REJECTED, "Server rejected join: %s") \
    X(HOME_MSG_JOIN_NO_REASON, "Server rejected join without reason?") \
    X(HOME_MSG_EMPTY_LOGIN, "You can not log in with no username or password...") \
    X(HOME_MSG_EMPTY_CODE, "Enter your authenticator or backup code.") \
    X(HOME_MSG_BAD_CODE, "Invalid authenticator or backup code.") \
    X(HOME_MSG_LOGIN_FAILED, "Failed to log in! Check internet connection or the username/password...") \
    X(HOME_MSG_NETWORK, "Network error: %s") \
    X(HOME_MSG_NO_API, "Could not reach games API. Check network / TLS.") \
    X(HOME_MSG_NO_DETAILS, "Could not load game details.") \
    X(HOME_MSG_VOTE_FAILED, "Could not submit vote.") \
    X(HOME_MSG_VOTE_GUEST, "Log in to vote.") \
    X(HOME_MSG_NO_OFFLINE, "No offline places found in assets/places/.") \
    X(HOME_MSG_NO_LOGO, "Could not find the QuilGrove logo, this is very serious. If you do not restore the QuilGrove logo, the game will explode and everything will come crashing down!!!!!!!\n") \
    X(HOME_MSG_NO_CHECKBOX, "No checkbox image!\n")

enum HomeMessage {
#define X(id, text) id,
    HOME_MESSAGES(X)
#undef X
};
const char *home_message(HomeMessage id);

// A thumbnail slot of a card: texture, size and download state.
struct HomeThumb {
    uint32_t texture;
    int32_t width, height;
    bool done, requested;
};

struct HomeGameCard {
    int32_t id;                    // negative: an offline place
    char title[64];
    char creator[32];
    char thumbnail[256];           // URL, path or id text
    char description[512];
    char place_file[128];          // offline place file; "" online
    int32_t likes, dislikes, plays, playing_now;
    int32_t user_rating;           // -1, 0, 1: the account's own vote
    HomeThumb thumb;
};

struct HomeRowCard {
    int32_t id;
    char title[64];
    char creator[32];
    char thumbnail[256];
    int32_t plays, playing_now;
    HomeThumb thumb;
};

struct HomeFriendCard {
    int32_t id;
    char username[32];
    char status[16];               // "online", "playing", "developing", other
    char avatar_color[8];
    int32_t current_game_id;       // 0 or less: none
    char playing_title[64];
    int32_t unread;                // rewritten every menu frame from the friends panel
    HomeThumb thumb;
};

struct OfflinePlace {
    int32_t id;
    const char *name, *description, *place_file;
};
extern const OfflinePlace kOfflinePlaces[HOME_OFFLINE_PLACES];

// The one home screen record; zero at program start. The hand-off of Play is
// the session's MenuHandoff (net/web/webapi.h).
struct HomeScreen {
    // ---- sign-in: written by the form, by start-up with a saved session and by the way back from a game ----
    char user_name[64];            // the typed name; after a sign-in the account's
    char secret[64];               // the password or the two-factor code; wiped once a sign-in succeeds
    int32_t username_len, secret_len;
    int32_t focus;                 // -1 none, 0 user name, 1 password or code
    bool login_requested, guest_requested;
    bool signed_in, twofa_pending;
    bool signin_in_flight;         // a sign-in call is under way
    char twofa_challenge[65];
    char message[128];             // the one status line ("" none)
    // ---- views and lists: wiped at log-out ----
    int32_t view;                  // HomeView
    HomeGameCard games[HOME_GAMES_MAX];
    int32_t game_count, selected, tab;
    bool list_loaded, list_fetch_armed, list_in_flight;
    bool details_loaded, details_fetch_armed, details_in_flight;
    float details_retry_at;        // anim_time from which a failed details page is asked again
    bool rows_loaded, rows_fetch_armed;
    int32_t rows_pending;          // row replies still to come
    bool play_requested, join_in_flight, ticket_ready, vote_in_flight;
    bool open_avatar_editor, open_catalog;
    bool logout_confirm_open;
    float anim_time;
    float frame_dt;                // this frame's dt, clamped
    float scroll_y, scroll_y_target, scroll_x, scroll_x_target;
    bool press_active, dragged;
    float press_x, press_y, last_x, last_y;
    int32_t drag_axis;             // 1 horizontal (game strip), 0 vertical
    bool ignore_held_button;
    HomeFriendCard friends[HOME_FRIENDS_MAX];
    int32_t friend_count;
    HomeRowCard continue_row[HOME_ROW_MAX], gotw_row[HOME_ROW_MAX];
    int32_t continue_count, gotw_count;
    bool skip_benchmark, skip_benchmark_changed;
    // ---- banner and theme: fetched once per process ----
    bool banner_visible, banner_reply_arrived, banner_requested;
    char banner_message[256];
    char banner_link[512];
    char banner_tone[16];          // "success", "warn", "info"
    char banner_icon_url[512];
    uint32_t banner_icon_texture;
    int32_t banner_icon_width, banner_icon_height;
    bool banner_icon_loaded, banner_icon_in_flight;
    bool theme_reply_arrived, theme_requested;
};

extern HomeScreen g_home;

// ---- lifecycle and per frame (home_state.cpp) ----
void home_init(HomeScreen *home);                       // once; safe every frame
bool home_update(HomeScreen *home, float dt);           // one frame of logic; true: start the handed-off place now
void home_draw_frame(HomeScreen *home, int fb_width, int fb_height); // the whole screen (home_draw.cpp), its dialog apart
void home_draw_dialog(HomeScreen *home, int fb_width, int fb_height); // the "Log out?" dialog, over the other overlays
float home_drawn_still_for();                           // seconds the last drawn screen holds without input (0: it moves)
void home_logout(HomeScreen *home);                     // session file gone, the account's fields cleared
bool home_is_account(const HomeScreen *home);           // past the sign-in view with an account (not a guest)
int home_tab_count(const HomeScreen *home);             // 6 for an account, 5 for a guest
bool home_offline_tab(const HomeScreen *home, int tab);
void home_install_routing(bool (*shown)());             // the overlay routers reach the home screen; shown: menus up
void home_reset_process_state();                        // tests: forget the initialised flag, requests and textures

// ---- sign-in form (home_signin.cpp) ----
bool home_text_input_char(HomeScreen *home, uint32_t cp);
bool home_paste(HomeScreen *home);
bool home_copy(HomeScreen *home);
bool home_cut(HomeScreen *home);
bool home_text_select_all(HomeScreen *home);
void home_form_key(HomeScreen *home, int key, bool shift, bool ctrl);
void home_form_mouse_down(HomeScreen *home, float x, float y);   // canvas point
void home_form_drag_step(HomeScreen *home);             // selection by dragging, once per frame
void home_signin_step(HomeScreen *home);                // the sign-in call when asked; its reply when it came
void home_form_fields_init();                           // both fields' states at 0
bool home_form_field_dragging();
const TextFieldState *home_form_field_state(int field); // 0 user name, 1 password or code
void home_form_set_scroll(int field, float scroll);     // the drawn text moved left by scroll (presses follow it)

// ---- lists, rows, details and thumbnails (home_games.cpp) ----
void home_list_step(HomeScreen *home);                  // view 1: list, rows, thumbnails
void home_details_step(HomeScreen *home);               // view 2: details fetch and retry
bool home_list_read(HomeScreen *home, const char *reply);   // "games" array into the list; false: no reply
int home_row_read(HomeRowCard *cards, int max, const char *reply);
struct ApiReply;
typedef void (*HomeCardFn)(const ApiReply *item, int index, void *cards); // one object into cards[index]
int home_cards_read(const char *reply, const char *key, int max, HomeCardFn read, void *cards); // cards read (at most max)
bool home_details_read(HomeGameCard *card, const char *reply);
void home_vote(HomeScreen *home, int rating);
bool home_thumbnail_url(const char *thumbnail, int32_t id, char *url, size_t size);
int home_thumbnail_resolution();
bool home_fetch_thumbnail(HomeScreen *home, int kind, int index, const char *url); // through the picture cache
void home_release_thumb(HomeThumb *t);                  // its picture given back (never the shared placeholder)
void home_drop_join(HomeScreen *home);                  // a ticket still out is dropped (another card was opened)
void home_replace_card_thumb(HomeScreen *home, int kind, int index); // released; a picture still out for the old card is stale
void home_release_game_thumbs(HomeScreen *home);
void home_release_row_thumbs(HomeScreen *home);
void home_open_game_details(HomeScreen *home, int32_t id, const char *title, const char *creator, const char *thumbnail);
void home_open_selected(HomeScreen *home);              // view 2 of the selected card
int home_thumbs_in_flight();
bool home_url_token(const char *base, const char *query_before, const char *token, char *out, size_t size); // token percent-encoded

// ---- banner, theme and logo (home_banner.cpp) ----
void home_banner_step(HomeScreen *home);                // the banner, its icon and the theme, once each
void home_fetch_theme(HomeScreen *home);
void home_on_banner_reply(HomeScreen *home, const char *body, size_t len);
struct HomeThemeReply {
    bool active;                   // ok and active
    bool accents;                  // light and dark accents (0..255) were derived
    float light[3], dark[3];
    char logo[512], splash[512];   // http(s) addresses only, "" none
    char name[81], tagline[161];
};
bool home_theme_read(const char *body, size_t len, HomeThemeReply *out); // false: no usable reply
void home_on_theme_reply(HomeScreen *home, const char *body, size_t len);
void home_load_logo();
bool home_banner_shown(const HomeScreen *home);
void home_banner_click(const HomeScreen *home);
bool home_colour_hex(const char *text, float rgb[3]);   // "#rrggbb" or "rrggbb"
void home_theme_accents(bool accent_ok, const float accent[3], bool dark_ok, const float dark[3], float light_out[3],
                        float dark_out[3]);             // false both: outs untouched
void home_banner_tone_colours(const char *tone, bool dark, float bg[3], float text[3]);
void home_banner_icon_box(bool has_icon, int img_w, int img_h, float *w, float *h, float *gap, float *room);

// ---- friends row and offline places (home_friends.cpp) ----
int home_friends_read(HomeFriendCard *cards, int max, const char *reply);
int home_offline_list(HomeScreen *home);                // cards made; the message when none
bool home_friend_click(HomeScreen *home, int k);        // a playing friend's game opens
void home_badge_text(int unread, char out[8]);          // "%d", "99+" from 100

// ---- layout, drawing and input (home_draw.cpp) ----
struct HomeViewport { int x, y_top, y_bottom, w, h; };
HomeViewport home_viewport(int fb_width, int fb_height);   // the canvas rectangle in the window
void home_set_viewport(int fb_width, int fb_height);     // the canvas that input maps onto (each draw sets it)
void home_mouse_down(HomeScreen *home, float wx, float wy); // window point
void home_mouse_up(HomeScreen *home);
bool home_scroll(HomeScreen *home, float delta);        // positive scrolls down
void home_key(HomeScreen *home, int key, bool shift, bool ctrl);
void home_to_canvas(float wx, float wy, float *cx, float *cy);
void home_drag_step(HomeScreen *home);                  // view 1: dragging, limits and smoothing
float home_banner_offset(const HomeScreen *home);       // 42 with the banner shown
float home_scroll_max_y(const HomeScreen *home);
float home_scroll_max_x(const HomeScreen *home);
int home_card_at(const HomeScreen *home, float x, float y); // -1 none
void home_draw_load_images();                           // the check box pictures, once
void home_logo_install(unsigned char *rgba, int w, int h);  // premultiplied in place, mipmapped
unsigned char *home_decode_image(const unsigned char *body, size_t len, size_t max_bytes, int *w, int *h); // RGBA (caller frees) within the limits, or null
uint32_t home_thumb_upload(const unsigned char *rgba, int w, int h); // a decoded picture followed by its mip chain: its texture, 0 failed
uint32_t home_texture_from_image(const unsigned char *body, size_t len, size_t max_bytes, int *w, int *h); // 0 refused
void home_texture_delete(uint32_t *texture);
int home_gl_max_texture();                              // the driver's side limit, 2048 when it gives nothing
struct PictureUse;
void home_picture_use(int fit_w, int fit_h, PictureUse *out); // the home's pictures kept within fit (and the driver's limit)
void home_description_lines(const char *text, char line1[128], char line2[128]);
