// Friends panel and private chat: the panel's session and timers, its web
// calls through the asynchronous queue (one of each kind in flight, replies
// for a changed token or another chat dropped), the reply readers, the status
// table, request toasts, the player card, avatar pictures, the chat input and
// the routing table's friends entries. Layout and drawing: friends_draw.cpp.
#include "screens/friends.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/request_tag.h"
#include "platform/http.h"
#include "platform/input_routing.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "render/picture_cache.h"
#include "ui/hud.h"
#include "ui/routing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The calls of the panel; at most one of each is under way.
enum FriendsCall { CALL_STATUS_LIST, CALL_PENDING, CALL_LIST, CALL_CHAT, CALL_SEND, CALL_COUNT };

// One record per call kind, filled just before the request goes out and read back when its reply
// comes. Because busy stays set until that reply, a record always describes the request still
// under way and is never overwritten by a newer one.
struct Flight {
    bool busy, again;               // again: asked for while busy, started when the reply comes
    // Copies of the counters in FriendsState taken at the start. A reply counts only while they
    // still match, and chat_gen matters only for the history and send calls.
    uint32_t token_gen, chat_gen;   // what the call was made for
    uint32_t account_gen;           // the signed-in account's generation then
    FriendsPanel *panel;
};

// An avatar picture under way: the slot it fills and the user it is for. The
// picture's tag names the request and its use, so a late answer to a request
// dropped by a reset finds a newer use and is ignored.
enum AvatarSlot { AVATAR_LIST, AVATAR_TOAST, AVATAR_CARD };
// With every slot busy, a picture is simply not asked for and its loaded flag stays 0.
constexpr int kAvatarRequests = 64;
struct AvatarRequest {
    bool busy;
    // Goes up each time the slot is taken and each time a reset drops it, so an old tag cannot
    // match. A request made at use 5 and dropped by a reset leaves the slot at 6, and the late
    // answer tagged 5 is refused.
    uint32_t use;
    FriendsPanel *panel;
    // Index is the position in the friend list or toast array. A card has just one place, so its
    // index is not looked at.
    int slot, index;
    int32_t user_id;
};

// Held once for the process. The route entries and the avatar callback reach the panel through it,
// while most functions take the panel as a parameter.
struct FriendsState {
    FriendsPanel panel;
    Flight flight[CALL_COUNT];
    // Raised to make replies under way stale: token_gen on a panel reset or account change,
    // chat_gen also whenever a chat opens or closes.
    uint32_t token_gen, chat_gen;
    AvatarRequest avatars[kAvatarRequests];
};
// The friends panel, its calls out and the avatar pictures it asked for.
FriendsState g_friends;

// Built from the FRIENDS_MESSAGES_TEXT list and indexed directly by FriendsMessage, so the order
// of that list must match the enum.
const char *const kMessageText[] = {
#define X(id, text) text,
    FRIENDS_MESSAGES_TEXT(X)
#undef X
};


// ---- avatar pictures ----

// The texture and flag a request fills, while what it was asked for still shows that user.
bool avatar_target(const AvatarRequest &a, uint32_t **tex, uint8_t **loaded)
{
    // The list may be reread, a toast replaced or the card reopened while a picture loads, so
    // position alone is not enough: the user id there must still be the one asked for.
    FriendsPanel *p = a.panel;
    *tex = nullptr, *loaded = nullptr;
    // The bound is friend_count, not the array size, as entries beyond it are left over from a
    // longer list.
    if (a.slot == AVATAR_LIST && a.index < p->friend_count && p->friends[a.index].user_id == a.user_id)
        *tex = &p->friends[a.index].avatar_texture, *loaded = &p->friends[a.index].avatar_loaded;
    else if (a.slot == AVATAR_TOAST && p->toasts[a.index].active && p->toasts[a.index].user_id == a.user_id)
        *tex = &p->toasts[a.index].avatar_texture, *loaded = &p->toasts[a.index].avatar_loaded;
    else if (a.slot == AVATAR_CARD && p->card.open && p->card.user_id == a.user_id)
        *tex = &p->card.avatar_texture, *loaded = &p->card.avatar_loaded;
    return *tex != nullptr;
}

// On true the panel owns the texture and must release it later. On false nothing was stored and
// ownership stays with the caller.
bool take_avatar(const AvatarRequest &a, uint32_t texture)
{
    uint32_t *tex;
    uint8_t *loaded;
    if (!texture || !avatar_target(a, &tex, &loaded)) return false;
    // The place may already hold a picture, so that one is released before its handle is
    // overwritten.
    friends_release_avatar(tex);
    *tex = texture, *loaded = 1;
    return true;
}

// Checks the kind, the slot range and then the use number before trusting the slot. Returns true
// only when the panel took the texture.
bool friends_on_avatar_loaded(void *user, const PictureResult *r)
{
    RequestTag tag = request_tag_read(user);
    if (tag.kind != REQ_FRIEND_AVATAR || tag.slot >= (uint32_t)kAvatarRequests) return false;
    AvatarRequest *a = &g_friends.avatars[tag.slot];
    if (!a->busy || a->use != tag.generation) return false;
    // The slot is freed whether or not the picture is wanted; otherwise failed loads would use up
    // the pool.
    a->busy = false;
    return take_avatar(*a, r->texture);
}

// Through the picture cache: an avatar held already is taken at once, one that
// failed is asked for again only on the retry rule.
void friends_fetch_avatar(FriendsPanel *p, int slot, int index, int32_t user_id, uint8_t *loaded)
{
    if (user_id <= 0) return;
    *loaded = 0;
    char url[API_URL_CAPACITY];
    int n = std::snprintf(url, sizeof url, "%s/uploads/avatars/%u.png", api_base_url(), (unsigned)user_id);
    // A cut-off address would name another picture, so nothing is asked for when it does not fit.
    if (n <= 0 || (size_t)n >= sizeof url) return;
    for (int k = 0; k < kAvatarRequests; k++) {
        AvatarRequest &a = g_friends.avatars[k];
        if (a.busy) continue;
        // The new use number is worked out from the old record before the assignment replaces it,
        // and it goes into the tag below.
        a = {true, a.use + 1, p, slot, index, user_id};
        PictureResult held;
        PictureAsk ask = picture_cache_ask(url, asset_fetch, &friends_avatar_use, friends_on_avatar_loaded,
                                           request_tag_make(REQ_FRIEND_AVATAR, (uint32_t)k, a.use), &held);
        // Only a started download keeps the slot busy, until friends_on_avatar_loaded frees it.
        // Any other answer is final, so the slot is given back at once.
        if (ask == PICTURE_STARTED) return;
        a.busy = false;
        // A held picture comes with a reference for this caller. If no place takes it, it is
        // released here so that it does not leak.
        if (ask == PICTURE_HELD && !take_avatar(a, held.texture)) picture_cache_release(&held.texture);
        return;
    }
}

} // namespace

const PictureUse friends_avatar_use = {32, 4 * 1024 * 1024, {FRIENDS_AVATAR_MAX_SIDE, FRIENDS_AVATAR_FIT, FRIENDS_AVATAR_FIT, false},
                                       nullptr, true};

void friends_release_avatar(uint32_t *texture) { picture_cache_release(texture); }

namespace {

// ---- calls ----

void start_call(FriendsPanel *p, int kind);

// Common end of all five calls. The tag gives the kind, the kind gives the Flight record, and the
// reply reaches a reader only if that record is still current.
void on_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    RequestTag tag = request_tag_read(user);
    if (tag.kind != REQ_FRIENDS || tag.slot >= CALL_COUNT) return;
    int kind = (int)tag.slot;
    Flight &f = g_friends.flight[kind];
    // Cleared before the freshness test, since a stale or failed reply also ends the call. Left
    // set, it would block this kind of call for good.
    f.busy = false;
    FriendsPanel *p = f.panel;
    bool chat_call = kind == CALL_CHAT || kind == CALL_SEND;
    // Status and list replies survive a change of chat. History and send replies do not, because
    // they belong to the friend whose chat was open then.
    bool fresh = p && f.token_gen == g_friends.token_gen && account_current(f.account_gen) &&
                 (!chat_call || f.chat_gen == g_friends.chat_gen);
    if (fresh && body) {
        // The body comes with a length, while the readers take a terminated string, so it is
        // copied into one.
        std::string reply((const char *)body, len);
        switch (kind) {
        case CALL_STATUS_LIST: friends_read_status_list(p, reply.c_str()); break;
        case CALL_PENDING: friends_read_pending(p, reply.c_str()); break;
        case CALL_LIST: friends_read_list(p, reply.c_str()); break;
        case CALL_CHAT: friends_read_chat(p, reply.c_str()); break;
        default: break;
        }
    }
    // The history follows the send, so it holds the message just sent.
    if (fresh && kind == CALL_SEND) friends_chat_fetch(p);
    // Runs for stale replies too. After an account change the new account's request may have found
    // the old call busy, and this is where it finally starts.
    if (f.again && p) {
        f.again = false;
        start_call(p, kind);
    }
}

// "<base>/api/<endpoint>?<form>"; false (refusal printed) when it does not fit.
bool query_url(const char *endpoint, const ApiForm *f, char *url, size_t size)
{
    // The bare endpoint address is built first and the form text added as its query. A form that
    // overflowed is refused before anything is built.
    char base[API_URL_CAPACITY];
    bool ok = !f->overflow && api_endpoint_url(endpoint, base, sizeof base);
    if (ok) {
        int n = std::snprintf(url, size, "%s?%s", base, f->text);
        ok = n > 0 && (size_t)n < size;
    }
    // Logs the endpoint only, because the form text holds the session token.
    if (!ok) log_error(api_message(API_MSG_TOO_LONG), endpoint);
    return ok;
}

// Starts every call except the send. It does nothing when signed out or when a chat call has no
// open chat, and a call already under way is marked for one repeat, however often it is asked for
// meanwhile.
void start_call(FriendsPanel *p, int kind)
{
    Flight &f = g_friends.flight[kind];
    if (!account_signed_in()) return;
    bool chat_call = kind == CALL_CHAT || kind == CALL_SEND;
    if (chat_call && (!p->chat_open || p->chat_friend_id <= 0)) return;
    if (f.busy) {
        f.again = true;
        return;
    }
    ApiForm form;
    api_form_init(&form);
    const char *endpoint = "friends.php";
    switch (kind) {
    case CALL_STATUS_LIST:
    case CALL_LIST: api_form_add(&form, "action", "list"); break;
    case CALL_PENDING: api_form_add(&form, "action", "pending"); break;
    case CALL_CHAT:
        endpoint = "chat.php";
        api_form_add(&form, "action", "get");
        api_form_add_int(&form, "friend_id", (long)(uint32_t)p->chat_friend_id);
        break;
    // CALL_SEND ends here: it needs the typed message and a post, so friends_chat_send starts it.
    // That function never sets again, so on_reply does not try to restart a send.
    default: return;
    }
    api_form_add(&form, "session_token", account_token());
    static char url[API_URL_CAPACITY + API_FORM_CAPACITY];
    if (query_url(endpoint, &form, url, sizeof url)) {
        // Filled before the request is handed over, so the record is ready whenever the reply
        // comes. Setting again to false also uses up the repeat that may have led here.
        f = {true, false, g_friends.token_gen, g_friends.chat_gen, account_generation(), p};
        http_get_async(url, on_reply, request_tag_make(REQ_FRIENDS, (uint32_t)kind, g_friends.token_gen));
    }
    // Both buffers hold the session token. The address buffer is static and would keep it after
    // the call, so both are wiped even when the address did not fit. explicit_bzero is used
    // because an ordinary memset may be optimised away.
    explicit_bzero(url, sizeof url);
    explicit_bzero(form.text, sizeof form.text);
}

// ---- status table ----

int status_index(const FriendsPanel *p, int32_t user_id)
{
    // Searches only the status_count entries in use; friends_status_put keeps one entry per user.
    for (int i = 0; i < p->status_count; i++)
        if (p->statuses[i].user_id == user_id) return i;
    return -1;
}

// Changes the card only if it is open on this very user. A new status also ends the card's waiting
// state and clears its old message.
void card_status(FriendsPanel *p, int32_t user_id, int status)
{
    if (!p->card.open || p->card.user_id != user_id || user_id == 0) return;
    p->card.status = status;
    p->card.busy = 0;
    p->card.message[0] = 0;
}

// ---- reading one object at a time ----

struct ListWalk {
    // State passed through the object callback while the list is rebuilt: the previous entries and
    // a note of which of their pictures have moved to the new list.
    FriendsPanel *p;
    const FriendEntry *old;
    int old_count;
    // True once a new entry has taken over this old entry's texture. The rest are released when
    // the walk ends.
    bool carried[FRIENDS_MAX];
};

void read_status_friend(const ApiReply *item, int, void *user)
{
    int32_t id = api_reply_count(item, "id", 0);
    if (id > 0) friends_status_put((FriendsPanel *)user, id, FRIEND_YES);
}

// Unread counts come from the service: their sum saturates instead of overflowing.
static int32_t unread_add(int32_t total, int32_t more)
{
    // A negative count adds nothing. The sum is made in 64 bits and then cut: 2147483640 plus 10
    // gives 2147483650, which is returned as 2147483647.
    int64_t sum = (int64_t)total + (more > 0 ? more : 0);
    return sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
}

void read_list_friend(const ApiReply *item, int, void *user)
{
    ListWalk *w = (ListWalk *)user;
    FriendsPanel *p = w->p;
    // Entries beyond FRIENDS_MAX and objects without an id are skipped, so friend_count counts
    // stored entries, not those in the reply.
    if (p->friend_count >= FRIENDS_MAX || !api_reply_has(item, "id")) return;
    int i = p->friend_count++;
    FriendEntry &e = p->friends[i];
    e = {};
    e.user_id = api_reply_count(item, "id", 0);
    api_reply_string(item, "username", e.name, sizeof e.name);
    e.unread = api_reply_count(item, "unread", 0);
    // The open chat is being read, so its messages do not count as unread even if the service has
    // not caught up.
    if (p->chat_open && e.user_id == p->chat_friend_id) e.unread = 0;
    p->total_unread = unread_add(p->total_unread, e.unread);
    // Moves the picture from the old entry for the same user, wherever it stood in the list.
    // Skipping carried entries keeps one texture from ending up with two owners when an id comes
    // twice.
    for (int j = 0; j < w->old_count; j++) {
        if (w->carried[j] || w->old[j].user_id != e.user_id || !w->old[j].avatar_texture) continue;
        e.avatar_texture = w->old[j].avatar_texture, e.avatar_loaded = w->old[j].avatar_loaded;
        w->carried[j] = true;
        break;
    }
    // Asked for with the new position i. A picture still loading for another position is refused
    // by avatar_target if that place now shows someone else.
    if (!e.avatar_loaded && e.user_id != 0) friends_fetch_avatar(p, AVATAR_LIST, i, e.user_id, &e.avatar_loaded);
    if (e.user_id > 0) {
        friends_status_put(p, e.user_id, FRIEND_YES);
        card_status(p, e.user_id, FRIEND_YES);
    }
}

void read_message(const ApiReply *item, int, void *user)
{
    FriendsPanel *p = (FriendsPanel *)user;
    // Messages are kept in reply order. Once FRIENDS_MESSAGES are stored, the later ones are
    // dropped.
    if (p->message_count >= FRIENDS_MESSAGES || !api_reply_has(item, "sender_id")) return;
    ChatMessage &m = p->messages[p->message_count++];
    m = {};
    int32_t sender = api_reply_count(item, "sender_id", 0);
    int32_t own = account_user_id();
    // With the account's own id known, the sender is compared with it. While that id is 0,
    // anything not sent by the chat's friend counts as the user's own.
    m.mine = own != 0 ? sender == own : sender != p->chat_friend_id;
    api_reply_string(item, "message", m.text, sizeof m.text);
}

bool is_typing_target(const FriendsPanel *p) { return p->input_focused && p->chat_open && p->chat_friend_id > 0; }

// Text, length and caret state are reset together, since a caret beyond the new length would point
// outside the text.
void clear_input(FriendsPanel *p)
{
    p->input[0] = 0;
    p->input_len = 0;
    textfield_init(&p->input_state, 0);
    p->caret_time = 0;
}

} // namespace

const char *friends_message(FriendsMessage id) { return kMessageText[id]; }

FriendsPanel *friends_panel() { return &g_friends.panel; }

void friends_panel_init(FriendsPanel *p)
{
    // Texture handles are zeroed without being released, so the panel must not own any when this
    // is called.
    std::memset(p, 0, sizeof *p);
    p->scale = 1.0f;
    p->card.status = FRIEND_UNKNOWN;
    textfield_init(&p->input_state, 0);
    // Calls and pictures still under way will answer later, and the raised counters make those
    // answers stale. Flight.busy is left alone because the replies still come, whereas avatar
    // slots can be freed at once as their use number protects them.
    g_friends.token_gen++, g_friends.chat_gen++;
    for (Flight &f : g_friends.flight) f.again = false;
    for (AvatarRequest &a : g_friends.avatars) a.busy = false, a.use++;
}

void friends_set_mask_texture(FriendsPanel *p, uint32_t texture) { p->panel_texture = texture; }

void friends_set_mask_program(FriendsPanel *p, uint32_t program, int32_t u_projection, int32_t u_tex, int32_t u_alpha,
                              int32_t u_tint, uint32_t vao, uint32_t vbo)
{
    p->program = program;
    p->u_projection = u_projection, p->u_tex = u_tex, p->u_alpha = u_alpha, p->u_tint = u_tint;
    p->vao = vao, p->vbo = vbo;
    p->u_mask_tint = friends_mask_tint_location(program);
}

// Takes an untyped pointer so that it can serve as the HUD's status reader. Without a panel each
// user is unknown.
int friends_status_of(const void *panel, int32_t user_id)
{
    return panel ? friends_get_status((const FriendsPanel *)panel, user_id) : FRIEND_UNKNOWN;
}

// ---- session, timers ----

// Nothing of the last account stays: its friends, statuses, requests, card and
// chat go, replies to its calls are dropped, and the next account's list and
// statuses are asked for at the next poll.
void friends_account_changed(FriendsPanel *p)
{
    // Raised first, so replies to the old account's calls are already stale while its data is
    // cleared.
    g_friends.token_gen++, g_friends.chat_gen++;
    for (Flight &f : g_friends.flight) f.again = false;
    friends_close_chat(p);
    p->list_open = 0;
    p->input_focused = 0;
    // Textures are released before friend_count drops to 0, because after that nothing would find
    // their handles.
    for (int i = 0; i < p->friend_count && i < FRIENDS_MAX; i++) friends_release_avatar(&p->friends[i].avatar_texture);
    p->friend_count = 0;
    p->total_unread = 0;
    p->status_count = 0;
    p->message_count = 0;
    for (RequestToast &t : p->toasts) {
        friends_release_avatar(&t.avatar_texture);
        t = {};
    }
    friends_release_avatar(&p->card.avatar_texture);
    p->card = {};
    p->card.status = FRIEND_UNKNOWN;
    for (AvatarRequest &a : g_friends.avatars) a.busy = false, a.use++;
    // Both values lie beyond the 30 and 5 second limits in friends_poll, so the first poll that
    // may fetch does so without waiting.
    p->list_timer = p->status_timer = 99.0f;
    p->list_scroll = p->chat_scroll = 0;
}

// Turning the panel off closes the list and chat but keeps friends, statuses and toasts. Turning
// it on opens nothing.
void friends_set_enabled(FriendsPanel *p, bool on)
{
    p->enabled = on;
    if (on) return;
    p->list_open = 0;
    friends_close_chat(p);
}

// Called with the seconds passed since the last call. Statuses and toasts are kept up even while
// the panel is disabled; the list and chat are polled only when it is enabled.
void friends_poll(FriendsPanel *p, float seconds)
{
    // Waits for the user id as well as the sign-in.
    if (account_signed_in() && account_user_id()) {
        p->status_timer += seconds;
        if (p->status_timer >= 30.0f) {
            p->status_timer = 0;
            friends_refresh_status(p);
        }
    }
    for (RequestToast &t : p->toasts) {
        if (!t.active) continue;
        t.age += seconds;
        // A toast lasts 120 seconds from the last request by that user, as a repeat sets its age
        // back to 0. Its picture is released before the entry is cleared.
        if (t.age > 120.0f) {
            friends_release_avatar(&t.avatar_texture);
            t = {};
        }
    }
    if (!p->enabled || !account_signed_in()) return;
    p->list_timer += seconds;
    if (p->list_timer >= 5.0f) {
        p->list_timer = 0;
        friends_fetch_list(p);
    }
    if (p->chat_open && p->chat_friend_id > 0) {
        p->chat_timer += seconds;
        // The open chat is fetched every 3 seconds, on top of the fetches made on opening it and
        // after a send.
        if (p->chat_timer >= 3.0f) {
            p->chat_timer = 0;
            friends_chat_fetch(p);
        }
        if (p->input_focused) p->caret_time += seconds;
    }
}

// ---- calls ----

void friends_refresh_status(FriendsPanel *p)
{
    start_call(p, CALL_STATUS_LIST);
    start_call(p, CALL_PENDING);
}

void friends_fetch_list(FriendsPanel *p) { start_call(p, CALL_LIST); }
void friends_chat_fetch(FriendsPanel *p) { start_call(p, CALL_CHAT); }

// True means the message was handed to the queue, not that it arrived. On false the typed text is
// left in place.
bool friends_chat_send(FriendsPanel *p)
{
    if (!account_signed_in() || !p->chat_open || p->chat_friend_id <= 0 || p->input_len <= 0) return false;
    Flight &f = g_friends.flight[CALL_SEND];
    if (f.busy) return false;   // the input stays for another Enter
    ApiForm form;
    api_form_init(&form);
    api_form_add(&form, "action", "send");
    api_form_add_int(&form, "friend_id", (long)(uint32_t)p->chat_friend_id);
    api_form_add(&form, "session_token", account_token());
    api_form_add(&form, "message", p->input);
    // A form that overflowed is incomplete and must not be sent. It already holds the session
    // token, so it is wiped before leaving.
    if (form.overflow) {
        explicit_bzero(form.text, sizeof form.text);
        log_error(api_message(API_MSG_TOO_LONG), "chat.php");
        return false;
    }
    f = {true, false, g_friends.token_gen, g_friends.chat_gen, account_generation(), p};
    api_post_async("chat.php", &form, on_reply, request_tag_make(REQ_FRIENDS, CALL_SEND, g_friends.token_gen));
    // Comes after the form is built, which reads p->input. The history fetch that follows the send
    // brings the text back as a message.
    clear_input(p);
    return true;
}

int friends_requests_in_flight()
{
    int n = 0;
    for (const Flight &f : g_friends.flight) n += f.busy ? 1 : 0;
    return n;
}

// ---- readers ----

void friends_read_status_list(FriendsPanel *p, const char *reply)
{
    ApiReply *r = api_reply_parse(reply);
    // This only adds or raises statuses: a user missing from the reply keeps the entry already in
    // the table.
    api_reply_each_object(r, "friends", 1 << 20, read_status_friend, p);
    api_reply_free(r);
}

void friends_read_pending(FriendsPanel *p, const char *reply)
{
    ApiReply *r = api_reply_parse(reply);
    static const struct {
        const char *key;
        int status;
    } kLists[] = {{"outgoing", FRIEND_SENT}, {"incoming", FRIEND_RECEIVED}};
    for (const auto &l : kLists) {
        // The loop below walks the whole array, not a count, so it relies on the unused entries
        // being filled with zero or less.
        int ids[FRIENDS_STATUSES];
        api_reply_int_array(r, l.key, ids, FRIENDS_STATUSES);
        for (int id : ids)
            if (id > 0) friends_status_put(p, id, l.status);
    }
    api_reply_free(r);
}

// Rebuilds the list from the reply while keeping pictures already loaded. A reply without
// "friends", such as an error, leaves the present list untouched and returns false.
bool friends_read_list(FriendsPanel *p, const char *reply)
{
    ApiReply *r = api_reply_parse(reply);
    if (!api_reply_has(r, "friends")) {
        api_reply_free(r);
        return false;
    }
    ListWalk w{p, nullptr, 0, {}};
    FriendEntry old[FRIENDS_MAX];
    w.old_count = std::clamp(p->friend_count, 0, (int32_t)FRIENDS_MAX);
    // The old entries must be copied before the walk, which writes the new ones over the same
    // array. From here the copy holds the only good handles to the old textures.
    std::memcpy(old, p->friends, sizeof(FriendEntry) * (size_t)w.old_count);
    w.old = old;
    p->friend_count = 0;
    p->total_unread = 0;
    api_reply_each_object(r, "friends", 1 << 20, read_list_friend, &w);
    api_reply_free(r);
    // What no new entry took over belongs to friends now gone or cut off, so this is the last
    // chance to release those textures.
    for (int j = 0; j < w.old_count; j++)
        if (!w.carried[j]) friends_release_avatar(&old[j].avatar_texture);
    return true;
}

bool friends_read_chat(FriendsPanel *p, const char *reply)
{
    ApiReply *r = api_reply_parse(reply);
    // As with the list, a reply without the key keeps the messages shown; an empty "messages" list
    // clears them.
    if (!api_reply_has(r, "messages")) {
        api_reply_free(r);
        return false;
    }
    p->message_count = 0;
    api_reply_each_object(r, "messages", 1 << 20, read_message, p);
    api_reply_free(r);
    for (int i = 0; i < p->friend_count; i++) {
        FriendEntry &e = p->friends[i];
        if (e.user_id != p->chat_friend_id || p->chat_friend_id == 0) continue;
        // Having the history on screen counts as reading it, so the badge goes down before the
        // next list reply.
        e.unread = 0;
    }
    // Recounted rather than lowered: a total that saturated cannot be taken apart.
    p->total_unread = 0;
    for (int i = 0; i < p->friend_count; i++) p->total_unread = unread_add(p->total_unread, p->friends[i].unread);
    return true;
}

// ---- status table, toasts, card ----

void friends_status_put(FriendsPanel *p, int32_t user_id, int status)
{
    // FRIEND_UNKNOWN is what a missing entry means, so it is never stored.
    if (user_id == 0 || status == FRIEND_UNKNOWN) return;
    int i = status_index(p, user_id);
    if (i >= 0) {
        // A confirmed friend is not lowered by a later pending entry: FRIEND_YES followed by
        // FRIEND_SENT stays FRIEND_YES, while FRIEND_SENT followed by FRIEND_YES becomes
        // FRIEND_YES. This keeps the order of the list and pending replies from mattering.
        if (p->statuses[i].status != FRIEND_YES || status == FRIEND_YES) p->statuses[i].status = status;
        return;
    }
    // When the table is full, new users are left out and read as FRIEND_UNKNOWN; known ones can
    // still change.
    if (p->status_count >= FRIENDS_STATUSES) return;
    p->statuses[p->status_count++] = {user_id, status};
}

int friends_get_status(const FriendsPanel *p, int32_t user_id)
{
    // The user's own id answers FRIEND_NONE, not unknown.
    if (user_id == 0 || user_id == account_user_id()) return FRIEND_NONE;
    int i = status_index(p, user_id);
    return i >= 0 ? p->statuses[i].status : FRIEND_UNKNOWN;
}

void friends_set_status(FriendsPanel *p, int32_t user_id, int status)
{
    // FRIEND_UNKNOWN skips the table but still reaches the card, where it also ends the waiting
    // state.
    if (status != FRIEND_UNKNOWN) friends_status_put(p, user_id, status);
    card_status(p, user_id, status);
}

// Ends the card's wait. A failure shows the given text, or the general failure message when that
// is null or empty.
void friends_action_result(FriendsPanel *p, bool success, const char *message)
{
    p->card.busy = 0;
    if (success) p->card.message[0] = 0;
    else utf8_copy_cut(p->card.message, sizeof p->card.message, message && message[0] ? message : friends_message(FRIENDS_MSG_FAILED), sizeof p->card.message - 1);
}

void friends_notify_request(FriendsPanel *p, int32_t user_id, const char *name)
{
    if (user_id == 0 || !name) return;
    if (p->card.open && p->card.user_id == user_id) {
        friends_status_put(p, user_id, FRIEND_RECEIVED);
        card_status(p, user_id, FRIEND_RECEIVED);
    }
    for (RequestToast &t : p->toasts)
        if (t.active && t.user_id == user_id) {
            // A repeated request restarts the time of the toast already shown, so one user never
            // fills two places.
            t.age = 0;
            return;
        }
    int slot = -1;
    for (int i = 0; i < FRIENDS_TOASTS && slot < 0; i++)
        if (!p->toasts[i].active) slot = i;
    if (slot < 0) {
        // With no free place the oldest toast gives way. For ages 10, 40 and 25 slot moves from 0
        // to 1 and stays there; equal ages keep the lower index.
        slot = 0;
        for (int i = 1; i < FRIENDS_TOASTS; i++)
            if (p->toasts[i].age > p->toasts[slot].age) slot = i;
    }
    RequestToast &t = p->toasts[slot];
    friends_release_avatar(&t.avatar_texture);
    t = {};
    t.active = 1;
    t.user_id = user_id;
    utf8_copy_cut(t.name, sizeof t.name, name, sizeof t.name - 1);
    // Must follow setting active and user_id: a picture already held is delivered inside this
    // call, and avatar_target would refuse it for a toast not yet filled in.
    friends_fetch_avatar(p, AVATAR_TOAST, slot, user_id, &t.avatar_loaded);
}

void friends_open_player_card(FriendsPanel *p, const char *name, int32_t player_slot, int32_t user_id, float x, float y)
{
    if (!name || !name[0]) return;
    PlayerCard &c = p->card;
    friends_release_avatar(&c.avatar_texture);
    c = {};
    c.player_slot = player_slot;
    // Zero stands for a player without an account. Such a card gets no picture and FRIEND_NONE.
    c.user_id = user_id > 0 ? user_id : 0;
    c.x = x, c.y = y;
    // Set before the picture is asked for, since avatar_target accepts only an open card.
    c.open = 1;
    utf8_copy_cut(c.name, sizeof c.name, name, sizeof c.name - 1);
    if (c.user_id) {
        c.status = c.user_id == account_user_id() ? FRIEND_NONE : friends_get_status(p, c.user_id);
        friends_fetch_avatar(p, AVATAR_CARD, 0, c.user_id, &c.avatar_loaded);
    } else {
        c.status = FRIEND_NONE;
    }
}

void friends_close_card(FriendsPanel *p)
{
    PlayerCard &c = p->card;
    friends_release_avatar(&c.avatar_texture);
    c = {};
    c.status = FRIEND_UNKNOWN;
}

// Builds the address from the host part of the configured site, always with https. Returns false
// for a bad id, an unusable host or a buffer too small; in the last case out may hold a cut-off
// address.
bool friends_profile_url(int32_t user_id, char *out, size_t size)
{
    if (user_id <= 0 || !out || size == 0) return false;
    const char *site = api_production_site();
    for (const char *scheme : {"https://", "http://"})
        if (std::strncmp(site, scheme, std::strlen(scheme)) == 0) site += std::strlen(scheme);
    size_t n = 0;
    // Stops at the first slash, so a path after the host is dropped. Letters, digits, dot, hyphen
    // and the colon before a port are accepted; anything else refuses the whole address.
    while (site[n] && site[n] != '/') {
        char c = site[n];
        bool host_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':';
        if (!host_char) return false;
        n++;
    }
    if (n == 0) return false;
    int w = std::snprintf(out, size, "https://%.*s/profile/%u/", (int)n, site, (unsigned)user_id);
    return w > 0 && (size_t)w < size;
}

void friends_open_profile(int32_t user_id, const char *)
{
    char url[API_URL_CAPACITY];
    if (friends_profile_url(user_id, url, sizeof url)) platform_open_url(url);
}

// ---- chat window and input ----

void friends_open_chat(FriendsPanel *p, int32_t user_id, const char *name)
{
    // Makes replies for the previous chat stale, so its history cannot appear under the new name.
    g_friends.chat_gen++;
    p->chat_open = 1;
    p->chat_friend_id = user_id;
    utf8_copy_cut(p->chat_name, sizeof p->chat_name, name, sizeof p->chat_name - 1);
    p->message_count = 0;
    p->input_focused = 1;
    clear_input(p);
    p->chat_scroll = 0;
    p->stick_to_bottom = 1;
    p->chat_timer = 0;
    // Comes last because start_call refuses a chat call until chat_open and chat_friend_id are
    // set. The timer was just set to 0, so the next fetch follows 3 seconds later.
    friends_chat_fetch(p);
}

void friends_close_chat(FriendsPanel *p)
{
    // Closing a chat that is already closed leaves the generation as it is.
    if (p->chat_open || p->chat_friend_id) g_friends.chat_gen++;
    p->chat_open = 0;
    p->chat_friend_id = 0;
    p->input_focused = 0;
    clear_input(p);
}

bool friends_chat_is_typing(const FriendsPanel *p) { return p->enabled && account_signed_in() && is_typing_target(p); }

// Returns true when the key was used up. Key 27 works even without input focus and closes one
// layer at a time, the chat first and then the list.
bool friends_chat_key(FriendsPanel *p, int key, bool shift, bool ctrl)
{
    if (key == 27) {
        if (p->chat_open) {
            friends_close_chat(p);
            return true;
        }
        if (p->list_open) {
            p->list_open = 0;
            p->input_focused = 0;
            return true;
        }
        return false;
    }
    if (!is_typing_target(p)) return false;
    // Brings the caret and selection within the present length before any edit uses them as
    // offsets.
    textfield_clamp_selection(&p->input_state, p->input_len);
    if (ctrl) {
        switch (key) {
        case 'A': return friends_chat_select_all(p);
        case 'C': return friends_chat_copy(p), true;
        case 'V': return friends_chat_paste(p, platform_clipboard_get()), true;
        case 'X': return friends_chat_cut(p), true;
        // Other keys held with ctrl go on to the switch below, where ctrl is passed to the text
        // field's own handling.
        default: break;
        }
    }
    TextFieldState *s = &p->input_state;
    switch (key) {
    case 8: textfield_backspace(p->input, &p->input_len, s, ctrl); return true;
    case 10:
    case 13:
        friends_chat_send(p);
        // Puts the caret at the end of what is left: position 0 after a send, or behind the kept
        // text when the send was refused. The key counts as used either way.
        textfield_init(s, p->input_len);
        p->stick_to_bottom = 1;
        return true;
    case 35: textfield_end(s, p->input, p->input_len, shift, ctrl); return true;
    case 36: textfield_home(s, p->input, p->input_len, shift, ctrl); return true;
    case 37: textfield_move_left(s, p->input, p->input_len, shift, ctrl); return true;
    case 39: textfield_move_right(s, p->input, p->input_len, shift, ctrl); return true;
    case 46: textfield_delete(p->input, &p->input_len, s, ctrl); return true;
    default: return false;
    }
}

bool friends_chat_insert(FriendsPanel *p, uint32_t cp)
{
    if (!is_typing_target(p)) return false;
    textfield_clamp_selection(&p->input_state, p->input_len);
    return textfield_insert_codepoint(p->input, &p->input_len, FRIENDS_INPUT_BYTES, &p->input_state, cp);
}

bool friends_chat_copy(FriendsPanel *p)
{
    if (!is_typing_target(p)) return false;
    return textfield_copy_selection(p->input, &p->input_state, p->input_len, false);
}

bool friends_chat_paste(FriendsPanel *p, const char *text)
{
    if (!is_typing_target(p)) return false;
    textfield_clamp_selection(&p->input_state, p->input_len);
    // The text field refuses nothing here for a null clipboard, as null is turned into empty text
    // first.
    return textfield_paste(p->input, &p->input_len, FRIENDS_INPUT_BYTES, &p->input_state, text ? text : "", false);
}

bool friends_chat_cut(FriendsPanel *p)
{
    if (!is_typing_target(p)) return false;
    textfield_clamp_selection(&p->input_state, p->input_len);
    return textfield_cut(p->input, &p->input_len, &p->input_state, false);
}

bool friends_chat_select_all(FriendsPanel *p)
{
    if (!is_typing_target(p)) return false;
    textfield_select_from_start(&p->input_state, p->input_len);
    return true;
}

// ---- the routing table's entries ----

static bool clip_command(ClipCommand cmd)
{
    // Uses the one global panel, because the routing entry passes only the command.
    FriendsPanel *p = &g_friends.panel;
    switch (cmd) {
    case CLIP_COPY: return friends_chat_copy(p);
    case CLIP_PASTE: return friends_chat_paste(p, platform_clipboard_get());
    case CLIP_CUT: return friends_chat_cut(p);
    case CLIP_SELECT_ALL: return friends_chat_select_all(p);
    }
    return false;
}

void friends_install_routes(RoutingTargets *t)
{
    // The lambdas capture nothing and reach the panel through g_friends, so the routes hold no
    // pointer to it.
    t->friends_chat_key = [](int key, bool shift, bool ctrl) { return friends_chat_key(&g_friends.panel, key, shift, ctrl); };
    t->friends_chat_typing = [] { return friends_chat_is_typing(&g_friends.panel); };
    t->friends_chat_insert = [](uint32_t cp) { friends_chat_insert(&g_friends.panel, cp); };
    t->friends_chat_clip = clip_command;
    t->friends_mouse_down = [](int w, int h, float x, float y, FriendPanelAction *a) {
        *a = {};
        return friends_panel_mouse_down(&g_friends.panel, w, h, &a->action, &a->user_id, a->name, x, y, (int)sizeof a->name);
    };
    t->friends_wheel = [](float x, float y, float delta) {
        int w = 0, h = 0;
        // The window size is asked for at each event, so the hit test follows a resized window.
        input_routes()->window_size(&w, &h);
        return friends_panel_scroll(&g_friends.panel, w, h, x, y, delta);
    };
    t->friends_covers = [](float x, float y) {
        int w = 0, h = 0;
        input_routes()->window_size(&w, &h);
        return friends_panel_covers(&g_friends.panel, w, h, x, y);
    };
    t->friends_open_profile = friends_open_profile;
    t->friends_set_status = [](int32_t user_id, int status) { friends_set_status(&g_friends.panel, user_id, status); };
    t->friends_card_message = [](const char *text) { utf8_copy_cut(g_friends.panel.card.message, sizeof g_friends.panel.card.message, text, sizeof g_friends.panel.card.message - 1); };
    t->friends_open_player_card = [](float x, float y, int32_t user_id, const char *name) {
        // The slot is passed as -1 because this route supplies only a user id and name.
        friends_open_player_card(&g_friends.panel, name, -1, user_id, x, y);
    };
    t->friends_set_enabled = [](bool on) { friends_set_enabled(&g_friends.panel, on); };
    t->friends_enabled = [] { return g_friends.panel.enabled != 0; };
    t->hud_set_friends_panel = [] { hud_set_friends_panel(hud_main(), &g_friends.panel); };
    hud_set_friend_status_reader(friends_status_of);
    // This connects sign-in changes to the reset, without which the last account's friends and
    // chat would stay on screen.
    account_listen([] { friends_account_changed(&g_friends.panel); });
}
