// Web API client of the service: where the service and the game server live,
// how calls are formed (form fields with "action", the session token encoded),
// the JSON reply readers, sign-in and the session file, join tickets and
// links, the player's identity and the home screen's hand-off, and the
// addresses that asset downloads are built on. The join itself is net/join.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/web/account_state.h"
#include "platform/http.h"

enum {
    API_BASE_URL_MAX = 191,          // characters of the service base URL
    API_GAME_HOST_MAX = 127,         // characters of the game server host
    API_DEFAULT_GAME_PORT = 7777,
    API_TOKEN_MAX = 383,             // characters of a session token
    API_FORM_CAPACITY = 2048,        // request body: every call's longest fields, encoded
    API_URL_CAPACITY = 512,          // endpoint and asset addresses
    AUTH_TOKEN_PREFIX_LEN = 6,
};
#define NET_CLIENT_VERSION "26.4.13"   // the client's version: join tickets ask for it, the hello sends it

// Texts of the web client that callers and tests match on.
#define API_MESSAGES(X) \
    X(API_MSG_NETWORK, "Network error") \
    X(API_MSG_TOO_LONG, "[API] request to %s refused: its fields do not fit\n") \
    X(API_MSG_NOT_JSON, "[API] reply from %s is not JSON\n") \
    X(AUTH_MSG_LOGIN_FAILED, "[Auth] Login failed: %s\n") \
    X(AUTH_MSG_LOGIN_NO_REPLY, "Error: login request failed\n") \
    X(AUTH_MSG_2FA_FAILED, "[Auth] 2FA failed: %s\n") \
    X(AUTH_MSG_2FA_NO_REPLY, "Error: 2FA login request failed\n") \
    X(AUTH_MSG_TOKEN_INVALID, "Error: token invalid\n") \
    X(AUTH_MSG_VALIDATE_NO_REPLY, "Error: validate request\n") \
    X(AUTH_MSG_TOKEN_TOO_LONG, "The service sent a session token longer than 383 characters") \
    X(AUTH_MSG_SESSION_NOT_SAVED, "[Auth] Could not write the session file; the new sign-in is saved again later\n") \
    X(AUTH_MSG_SESSION_SAVED_LATE, "[Auth] Session file written\n") \
    X(AUTH_MSG_CHALLENGE_TOO_LONG, "The service sent a two-factor challenge longer than 64 characters") \
    X(JOIN_MSG_TICKET_NO_REPLY, "[Auth] Join ticket request failed\n") \
    X(JOIN_MSG_TICKET_FAILED, "[Auth] Failed to get join ticket: %s\n") \
    X(JOIN_MSG_PRESENCE_TICKET_FAILED, "Discord ticket failed\n") \
    X(JOIN_MSG_NO_TICKET, "Could not get join ticket.") \
    X(JOIN_MSG_UNREACHABLE, "Could not reach the game server.") \
    X(JOIN_MSG_INVALID_LINK, "Invalid join link.") \
    X(JOIN_MSG_LINK_SIGNIN_REFUSED, "The sign-in in this join link was not accepted.") \
    X(JOIN_MSG_LINK_OTHER_ACCOUNT, "[Join] the link carries a sign-in; staying signed in as the current player\n")

enum ApiMessage {
#define X(id, text) id,
    API_MESSAGES(X)
#undef X
};
const char *api_message(ApiMessage id);                 // the fixed text

// ---- service and game server addresses (process-wide, set at start-up) ----
const char *api_production_site();                      // QG_PRODUCTION_SITE, else the built-in site; "" = off
void api_set_base_url(const char *url);                 // trailing '/' cut, 191 characters; null/empty = built-in site
const char *api_base_url();                             // the service base URL
const char *api_game_host();                            // game server host
int api_game_port();                                    // game server port
bool api_is_production();                               // base URL is the built-in site
void api_use_local_site();                              // QG_LOCAL_SITE / QG_LOCAL_TCP, port 7777, local session file
void api_set_game_server(const char *host, int port);   // tests: a game server of their own (empty host 127.0.0.1)
const char *api_session_file_name();                    // "quilgrove_session.dat" or the local one
const char *asset_base_url();                           // base URL, or the built-in site for a local host
const char *local_site_url();                           // QG_LOCAL_SITE, a local base URL, or the built-in local site
bool api_endpoint_url(const char *endpoint, char *buf, size_t size); // "<base>/api/<endpoint>"; false when cut
bool api_url_on_base(const char *base, const char *path, char *out, size_t size); // http(s) (any case) as it is, else path on base; false when empty or cut

// ---- request forms ----
bool url_encode(const char *text, char *out, size_t capacity); // percent-encoding; false when the output was cut
struct ApiForm {
    char text[API_FORM_CAPACITY];
    size_t len;
    bool overflow;                  // a field did not fit: the call is refused
};
void api_form_init(ApiForm *f);
void api_form_add(ApiForm *f, const char *name, const char *value);   // name=value, the value percent-encoded
void api_form_add_int(ApiForm *f, const char *name, long value);      // name=decimal
char *api_post(const char *endpoint, ApiForm *f);       // blocking POST (start-up only); reply (caller frees) or null; wipes the form
void api_post_async(const char *endpoint, ApiForm *f, HttpCallback cb, void *user); // queued POST; cb once (no body: refused or failed); wipes the form

// ---- reply readers: the first key in document order at any depth ----
bool json_get_string(const char *reply, const char *key, char *buf, size_t capacity); // non-empty string value
bool json_get_bool(const char *reply, const char *key);                  // true, or the number 1
bool json_is_object(const char *reply);                                 // the reply is a JSON object (not an error page)
// An integer is a JSON integer (or an integral number) within 32 bits, or such a
// number written in quotes ("12"); anything else ("12abc", "0x10", 12.5, true)
// reads as missing: the fallback. A count is an integer that is not negative.
int json_get_int(const char *reply, const char *key, int fallback);     // number or quoted number
int json_get_count(const char *reply, const char *key, int fallback);   // a non-negative one
void json_get_int_array(const char *reply, const char *key, int *out, int count); // zeros, then numbers in order
void json_read_quoted(const char *at, char *buf, size_t capacity);      // the string literal at a position

// A reply parsed once for reading many keys (same rules as the readers above).
struct ApiReply;
ApiReply *api_reply_parse(const char *reply);           // never null; a reply that is not JSON reads as empty
void api_reply_free(ApiReply *r);
bool api_reply_string(const ApiReply *r, const char *key, char *buf, size_t capacity);
int api_reply_int(const ApiReply *r, const char *key, int fallback);
int api_reply_count(const ApiReply *r, const char *key, int fallback);  // counts, balances, ids: never negative
void api_reply_int_array(const ApiReply *r, const char *key, int *out, int count);
int api_reply_strings(const ApiReply *r, const char *key, char (*out)[32], int count); // string elements only
int api_reply_groups(const ApiReply *r, int32_t *ids, char (*ranks)[33], char (*tags)[17], int max); // id 0 skipped
// Each object element (in order, at most max) of the first array under key, as a reply of its own.
typedef void (*ApiItemFn)(const ApiReply *item, int index, void *user);
int api_reply_each_object(const ApiReply *r, const char *key, int max, ApiItemFn fn, void *user); // objects visited
bool api_reply_has(const ApiReply *r, const char *key); // the key is present (any value)
int api_reply_truth(const ApiReply *r, const char *key); // 1 true/"t..."/1, 0 false/"f..."/0/null, -1 absent or neither

// ---- sign-in and the session file ----
struct AuthResult {
    unsigned char ok, needs_2fa, expired;
    unsigned char refused;          // validate: the service itself answered and did not accept the token
    char username[32];
    char token[384];
    char challenge[65];
    char error[128];
    int32_t user_id;
};
extern const char AUTH_TOKEN_PREFIX[];                  // replacement tokens begin with it
AuthResult auth_login(const char *user, const char *password);  // "login"; may ask for a second factor
void auth_login_start(const char *user, const char *password, HttpCallback cb, void *user_data); // "login" through the queue
AuthResult auth_login_read(const char *reply);          // a login reply's outcome (null: none came)
AuthResult auth_login_2fa(const char *challenge, const char *code); // "login_2fa"
void auth_login_2fa_start(const char *challenge, const char *code, HttpCallback cb, void *user); // "login_2fa" through the queue
AuthResult auth_login_2fa_read(const char *reply);      // a second-factor reply's outcome (null: none came)
AuthResult auth_validate(const char *token);            // blocking "validate"; rotated token saved
void auth_validate_start(const char *token, HttpCallback cb, void *user); // "validate" through the queue
// A validate reply's outcome; reply null: none came; status: its HTTP status (0 unknown).
AuthResult auth_validate_read(const char *token, const char *reply, long status);
void auth_parse_reply(AuthResult *r, const char *reply);
bool session_store_token(const char *reply, char token[384]); // replacement token taken; saved, or saved again later
bool session_save(const char *token);                   // atomic write, mode 0600
// Writes a replacement token whose save failed, once the retry rule allows (any
// time: now, as at shutdown), trying on at the rule's longest wait until it is
// written or another save or a sign-out replaces it; true while one is still unsaved.
bool session_save_retry(bool any_time);
// The session file holds one token and a line end: a larger one, or no regular
// file, holds none.
enum { AUTH_SESSION_FILE_MAX_BYTES = 4096 };
bool session_load(char *buf, size_t size);              // first line of the session file; true when non-empty
void session_delete();                                  // removes the session file

// ---- join tickets and links (join_ticket.cpp) ----
enum { JOIN_GROUP_MAX = 32, JOIN_EMOTES = 8, JOIN_ACCESSORIES = 11 };
struct JoinTicket {
    unsigned char ok;
    char ticket[33];
    char username[32];
    char avatar_color[8];
    char skin_color[8];
    char error[96];
    int32_t shirt, pants, head, package, body_package;
    int32_t accessories[JOIN_ACCESSORIES];
    int32_t accessory;
    int32_t emotes[JOIN_EMOTES];
    int32_t emote_anims[JOIN_EMOTES];
    char emote_names[JOIN_EMOTES][32];
    int32_t user_id;
    char new_token[384];
    int32_t group_count;
    int32_t group_ids[JOIN_GROUP_MAX];
    char group_ranks[JOIN_GROUP_MAX][33];
    char group_tags[JOIN_GROUP_MAX][17];
};
void api_join_ticket(const char *token, int place_id, bool guest, int server_id, bool shadowed, bool preview,
                     HttpCallback cb, void *user);      // the ticket request through the queue
JoinTicket join_ticket_from_reply(const char *reply);   // the ticket of a reply (null: none came); failures printed
void join_ticket_read(JoinTicket *t, const char *reply); // fills a ticket from a reply
void emote_complete(int32_t id, int32_t *anim, char name[32]); // the emote default rule

struct JoinLink {
    bool valid;                     // "/play/" and a place id above 0
    int32_t place_id, server_id;
    bool shadowed;
    char token[384];                // text between the scheme and "/play/", "" none
};
bool join_link_is_link(const char *text);               // begins with "quilgrove://"
JoinLink join_link_parse(const char *text);             // percent-decoded and read; valid false when not joinable

// The player's identity and look from the last ticket (groups, colours,
// emotes): written by the game's join (net/join.h), read by the scripts'
// group questions.
struct SessionIdentity {
    char avatar_color[8], skin_color[8];
    int32_t shirt, pants, head, package, body_package;
    int32_t accessories[JOIN_ACCESSORIES];
    int32_t emotes[JOIN_EMOTES], emote_anims[JOIN_EMOTES];
    char emote_names[JOIN_EMOTES][32];
    int32_t group_count;
    int32_t group_ids[JOIN_GROUP_MAX];
    char group_ranks[JOIN_GROUP_MAX][33];
    char group_tags[JOIN_GROUP_MAX][17];
};
SessionIdentity *session_identity();                    // the one identity record
void session_set_groups(const JoinTicket *t);           // at most 32 groups (rank 32, tag 16 bytes) into the identity
void session_clear_groups();                            // no groups: the player left the place or logged out

// What the home screen hands over when its Play step accepts a place; the
// home screen fills it, session_start_from_menu reads it.
struct MenuHandoff {
    int32_t join_game_id;           // the place; 6 when nothing else was chosen (negative: offline)
    char ticket[64];                // join ticket; "" for an offline place
    char player_name[32];           // name to play under, "" none
    char skin_color[8];             // "#rrggbb", "" none
    int32_t shirt, pants, head, package, body_package;
    int32_t accessories[JOIN_ACCESSORIES];
    int32_t accessory;              // the further item id
    int32_t emotes[JOIN_EMOTES], emote_anims[JOIN_EMOTES];
    char emote_names[JOIN_EMOTES][32];
    int32_t user_id;                // 0 none
    int32_t group_count;            // the ticket's groups, as in SessionIdentity
    int32_t group_ids[JOIN_GROUP_MAX];
    char group_ranks[JOIN_GROUP_MAX][33];
    char group_tags[JOIN_GROUP_MAX][17];
    unsigned char play_offline;     // an offline place: its file is place_file
    unsigned char card_valid;       // the selected card lies within the list
    char card_title[64];            // the selected card's title
    char place_file[128];           // the selected card's offline place file, "" online
};
MenuHandoff *session_menu_handoff();                    // the one hand-off record
void menu_handoff_take_groups(MenuHandoff *h, const JoinTicket *t); // the ticket's groups (at most 32) into the hand-off
void session_set_groups_from_menu(const MenuHandoff *h); // the hand-off's groups into the identity

// ---- asset addresses and downloads ----
bool asset_mesh_texture_url(int asset_id, int kind, char *buf, size_t size); // 0/1 meshes/accessories on the upload base, 2/3 on the site
bool asset_decal_url(int decal_id, char *buf, size_t size);          // on the base URL (the site when empty)
bool asset_accessory_retry_url(uint32_t accessory_id, char *buf, size_t size); // on the built-in site
bool tool_name_loadable(const char *name);              // not empty, no path separator, no ".."

// Every asset download of the game client goes through asset_fetch; tests put
// their own fetch in its place so that nothing reaches the network.
typedef void (*AssetFetchFn)(const char *url, HttpCallback cb, void *user);
void asset_set_fetch(AssetFetchFn fetch);               // null: the HTTP client's queue
void asset_fetch(const char *url, HttpCallback cb, void *user); // queue one download (or read a local file)

const char *asset_service_site();                       // the base URL, or the built-in site when it is empty
void asset_request_mesh_texture(int32_t mesh_id, int attempt); // queue attempt 0..3 of a cached mesh's texture (the world decides when)

// Target of a UI image download: the texture id, width and height are written
// through its pointers. It and what it points to must outlive the download.
struct UiTextureTarget {
    uint32_t *texture;
    int32_t *width, *height;        // may be null
    uint8_t flip;                   // decode bottom row first
};
void on_ui_texture_loaded(const char *url, const unsigned char *body, size_t len, void *target); // UiTextureTarget
void on_explosion_texture_loaded(const char *url, const unsigned char *body, size_t len, void *user);
uint32_t explosion_texture();                           // the explosion sprite sheet, 0 until loaded
