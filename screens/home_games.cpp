// Game lists of the home screen: the tab's list, the Continue and Game of the
// Week rows with the friends list, a place's details and the player's vote,
// each one request through the queue whose reply is read with the web API's
// JSON readers (every card from its own object) and dropped when it was made
// for an account no longer signed in; and the thumbnails of all
// cards, at most four downloads at a time through the picture cache, each
// tagged with its card slot's generation, which advances whenever the card is
// replaced or its list dropped.
#include "screens/home.h"

#include "net/web/account.h"
#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "platform/request_tag.h"
#include "render/picture_cache.h"
#include "screens/friends.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Drives the home screen's requests from home_list_step and home_details_step, which are called
// repeatedly and move one stage per call: arm, send, wait, done. A list, row, details or vote
// callback fills cards on g_home only while its tag's generation, the pending state and the
// account still match, so a late reply cannot overwrite newer content. home_list_step loads the
// list first, then the rows, and only then schedules thumbnails. Code that replaces a card must
// release its thumbnail before clearing the card, because the texture handle is kept there.
enum HomeRow { ROW_FRIENDS, ROW_CONTINUE, ROW_GOTW };   // the slot of a REQ_HOME_ROWS request
enum HomeCall { CALL_LIST, CALL_ROWS, CALL_DETAILS, CALL_VOTE, HOME_CALLS };

// The game lists' calls out and their generations, the thumbnails and the placeholder.
static struct {
    // Each counter is copied into the tags of its requests; advancing it makes the replies still
    // out fail the comparison in their callback.
    uint32_t list_gen, rows_gen, details_gen, vote_gen;
    uint32_t call_account[HOME_CALLS]; // the account's generation when the latest call of each kind went out
    uint32_t thumb_gen[4][HOME_GAMES_MAX]; // per card slot (kind, index): advanced when the card is replaced
    int in_flight;                 // thumbnail downloads out
    int resolution;                // thumbnail resolution asked for; 0 not computed yet
    uint32_t placeholder;          // shared texture of cards without a picture
    int32_t placeholder_w, placeholder_h;
    bool placeholder_tried;
    int32_t details_id;            // card whose details are being fetched
    // Game the latest vote was cast for; on_vote_reply finds the card by this id, since the
    // selection may have moved in the meantime.
    int32_t vote_id;
} g_home_games;


int home_thumbs_in_flight() { return g_home_games.in_flight; }

// ---- addresses ----

bool home_url_token(const char *base, const char *query, const char *token, char *out, size_t size)
{
    // Percent-encoding can turn one byte into three, hence three times the token's limit plus the
    // terminator.
    char encoded[API_TOKEN_MAX * 3 + 1];
    if (!url_encode(token ? token : "", encoded, sizeof encoded)) return false;
    int n = std::snprintf(out, size, "%s%s%s", base, query, encoded);
    // The encoded copy of the session token is wiped so that it does not linger on the stack.
    explicit_bzero(encoded, sizeof encoded);
    // snprintf returns the length it wanted to write, so a result of size or more means the
    // address was cut short and counts as failure.
    return n > 0 && (size_t)n < size;
}

// Builds a games.php address from a query such as "action=continue". A null token leaves the
// session_token parameter out altogether, while an empty one would still send it with no value.
static bool games_url(const char *query, const char *token, char *out, size_t size)
{
    char base[API_URL_CAPACITY];
    std::snprintf(base, sizeof base, "%s/api/games.php?", api_base_url());
    if (!token) {
        int n = std::snprintf(out, size, "%s%s", base, query);
        return n > 0 && (size_t)n < size;
    }
    char q[128];
    std::snprintf(q, sizeof q, "%s&session_token=", query);
    return home_url_token(base, q, token, out, size);
}

int home_thumbnail_resolution()
{
    // The result is never below 64, so 0 can stand for "not computed yet" and the texture limit is
    // asked for only until the first answer.
    if (g_home_games.resolution) return g_home_games.resolution;
    int max = home_gl_max_texture();
    // A limit of 512 is used as it is, 2048 gives 720, 32 is raised to 64, and 0 or less falls
    // back to 720.
    g_home_games.resolution = max >= 64 && max <= 719 ? max : (max >= 1 && max < 64 ? 64 : 720);
    return g_home_games.resolution;
}

// A positive decimal number at p; 0 when none.
static int32_t number_at(const char *p)
{
    long v = 0;
    int digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9' && digits < 10) v = v * 10 + (p[digits++] - '0');
    // No digits, or a value above INT32_MAX such as 2147483648, gives 0, which callers read as "no
    // id".
    return digits && v <= INT32_MAX ? (int32_t)v : 0;
}

// Chooses the address in order: a positive id, an id found inside the text, a full http address,
// then a bare file name. On false the url is empty (when size is not 0) and callers show the
// placeholder instead.
bool home_thumbnail_url(const char *thumbnail, int32_t id, char *url, size_t size)
{
    if (size == 0) return false;
    url[0] = 0;
    size_t cap = size < HOME_URL_MAX + 1 ? size : HOME_URL_MAX + 1;
    const char *t = thumbnail ? thumbnail : "";
    // These two names mean that the game has no picture, and they win even over a valid id.
    if (std::strcmp(t, "placeholder.png") == 0 || std::strcmp(t, "null") == 0) return false;
    if (id < 1) {
        if (!t[0]) return false;
        const char *p;
        // The offsets skip the matched text: "/thumbnails/" is 12 characters, so
        // "/thumbnails/42.png" gives 42, and "id=" is 3. When no pattern yields a number, id stays
        // below 1 and the text itself is used further down.
        if ((p = std::strstr(t, "/thumbnails/")) && number_at(p + 12) >= 1) id = number_at(p + 12);
        else if ((p = std::strstr(t, "thumbnail.php?")) && (p = std::strstr(p, "id=")) && number_at(p + 3) >= 1)
            id = number_at(p + 3);
        else if (t[0] >= '1' && t[0] <= '9') id = number_at(t);
    }
    int n;
    if (id >= 1) {
        n = std::snprintf(url, cap, "%s/api/thumbnail.php?id=%d&res=%dp", api_production_site(), id,
                          home_thumbnail_resolution());
    } else if (std::strncmp(t, "http://", 7) == 0 || std::strncmp(t, "https://", 8) == 0) {
        const char *port = std::strstr(t, ":21212");
        // Joins the part before the port with the part after its 6 characters, so the address goes
        // to the scheme's default port.
        if (port) n = std::snprintf(url, cap, "%.*s%s", (int)(port - t), t, port + 6);
        else n = std::snprintf(url, cap, "%s", t);
    } else {
        // A bare file name: no scheme, host or path of its own may come with it.
        if (std::strstr(t, "..") || std::strchr(t, '?') || std::strchr(t, '#') || std::strstr(t, "//")) return false;
        n = std::snprintf(url, cap, "%s/uploads/thumbnails/%s", api_production_site(), t);
    }
    // A truncated address would name some other resource, so it is emptied and reported as a
    // failure.
    if (n <= 0 || (size_t)n >= cap) {
        url[0] = 0;
        return false;
    }
    return true;
}

// ---- thumbnails ----

static void on_placeholder(const char *, const unsigned char *body, size_t len, void *)
{
    // Keeps the first texture made; a second answer would otherwise replace a handle that cards
    // already share.
    if (g_home_games.placeholder || !body) return;
    g_home_games.placeholder = home_texture_from_image(body, len, HOME_THUMB_MAX_BYTES, &g_home_games.placeholder_w, &g_home_games.placeholder_h);
}

// Marks the thumbnail finished even when no placeholder could be loaded, in which case its texture
// is 0. The scheduler then leaves the card alone.
static void give_placeholder(HomeThumb *t)
{
    if (!g_home_games.placeholder_tried) {
        // Set before the fetches, so a missing placeholder is not looked for again with each card
        // that needs one.
        g_home_games.placeholder_tried = true;
        asset_fetch("assets/placeholder.png", on_placeholder, nullptr);
        // The second path is asked for only if the first has produced no texture by the time
        // asset_fetch returns.
        if (!g_home_games.placeholder) asset_fetch("website/assets/images/placeholder.png", on_placeholder, nullptr);
    }
    t->texture = g_home_games.placeholder;
    t->width = g_home_games.placeholder_w, t->height = g_home_games.placeholder_h;
    t->done = true;
}

void home_release_thumb(HomeThumb *t)
{
    // The placeholder is shared by many cards and does not belong to any of them, so releasing it
    // here would take it away from the others.
    if (t->texture && t->texture != g_home_games.placeholder) picture_cache_release(&t->texture);
    *t = {};
}

// Advances every slot of all four kinds, so a download still out for any card fails the generation
// check in home_on_thumbnail_loaded. The count restarts at zero because those downloads no longer
// take up places.
static void new_thumb_generation()
{
    for (auto &row : g_home_games.thumb_gen)
        for (uint32_t &gen : row) gen++;
    g_home_games.in_flight = 0;
}

void home_release_game_thumbs(HomeScreen *home)
{
    for (HomeGameCard &c : home->games) home_release_thumb(&c.thumb);
    new_thumb_generation();
}

void home_release_row_thumbs(HomeScreen *home)
{
    for (HomeFriendCard &c : home->friends) home_release_thumb(&c.thumb);
    for (HomeRowCard &c : home->continue_row) home_release_thumb(&c.thumb);
    for (HomeRowCard &c : home->gotw_row) home_release_thumb(&c.thumb);
    new_thumb_generation();
}

// Finds the thumbnail for a kind and index, or null when the kind is unknown or the index is
// outside its array. Whether the index is below the current count is reported apart in in_list,
// because home_replace_card_thumb also works on slots not yet counted, such as card 0 of an empty
// list.
static HomeThumb *thumb_of(HomeScreen *home, int kind, int index, bool *in_list)
{
    HomeThumb *t = nullptr;
    int count = 0;
    *in_list = false;
    if (index < 0) return nullptr;
    if (kind == HOME_THUMB_GAME && index < HOME_GAMES_MAX) t = &home->games[index].thumb, count = home->game_count;
    if (kind == HOME_THUMB_CONTINUE && index < HOME_ROW_MAX) t = &home->continue_row[index].thumb, count = home->continue_count;
    if (kind == HOME_THUMB_GOTW && index < HOME_ROW_MAX) t = &home->gotw_row[index].thumb, count = home->gotw_count;
    if (kind == HOME_THUMB_FRIEND && index < HOME_FRIENDS_MAX) t = &home->friends[index].thumb, count = home->friend_count;
    *in_list = t && index < count;
    return t;
}

void home_replace_card_thumb(HomeScreen *home, int kind, int index)
{
    bool in_list;
    HomeThumb *t = thumb_of(home, kind, index, &in_list);
    if (!t) return;
    home_release_thumb(t);
    // Only this slot advances, so downloads for the other cards stay valid while one for the
    // replaced card is dropped.
    g_home_games.thumb_gen[kind][index]++;
}

void home_picture_use(int fit_w, int fit_h, PictureUse *out)
{
    int gl_max = home_gl_max_texture();
    // A reported limit below 64 is not used for clamping, and the requested box is then kept.
    if (gl_max >= 64 && fit_w > gl_max) fit_w = gl_max;
    if (gl_max >= 64 && fit_h > gl_max) fit_h = gl_max;
    *out = {HOME_THUMB_MIN_BYTES, HOME_THUMB_MAX_BYTES, {HOME_THUMB_MAX_SIDE, fit_w, fit_h, false, true}, home_thumb_upload, true};
}

static void thumb_failed(HomeThumb *t, int kind)
{
    // Friend cards get no placeholder: they are marked done with no texture, while the other kinds
    // share the common picture.
    if (kind != HOME_THUMB_FRIEND) give_placeholder(t);
    else t->done = true;
}

static bool home_on_thumbnail_loaded(void *tag, const PictureResult *r)
{
    // Counted down before any check, since a dropped reply ends a download too. The guard keeps
    // the count from going negative when replies arrive after new_thumb_generation has reset it.
    if (g_home_games.in_flight > 0) g_home_games.in_flight--;
    RequestTag rt = request_tag_read(tag);
    // Undoes the packing of home_fetch_thumbnail: slot 0x205 is kind 2, index 5.
    int kind = (int)(rt.slot >> 8), index = (int)(rt.slot & 0xFF);
    // The range tests must come before the generation test, because kind and index are used as
    // subscripts of thumb_gen there.
    if (rt.kind != REQ_HOME_THUMB || kind > HOME_THUMB_FRIEND || index >= HOME_GAMES_MAX ||
        rt.generation != g_home_games.thumb_gen[kind][index])
        return false;
    bool in_list;
    HomeThumb *t = thumb_of(&g_home, kind, index, &in_list);
    if (!t || !in_list) return false;
    if (!r->texture) {
        thumb_failed(t, kind);
        return false;
    }
    // Releasing also clears done and requested, so both are set again below; otherwise the
    // scheduler would ask for the picture once more.
    home_release_thumb(t);
    t->texture = r->texture, t->width = r->width, t->height = r->height;
    t->done = t->requested = true;
    return true;
}

// Returns false without touching the card when there is no address, no such slot or no free
// download place, so a later pass can try again. True means the request was dealt with, be it
// started, answered from the cache or failed.
bool home_fetch_thumbnail(HomeScreen *home, int kind, int index, const char *url)
{
    bool in_list;
    HomeThumb *t = thumb_of(home, kind, index, &in_list);
    if (!url || !url[0] || !t || g_home_games.in_flight >= HOME_THUMBS_IN_FLIGHT) return false;
    t->requested = true;
    // The generation is taken at this moment; replacing the card afterwards makes the tag stale.
    // The index has the low 8 bits of the slot, so it must stay below 256.
    void *tag = request_tag_make(REQ_HOME_THUMB, (uint32_t)(kind << 8 | index), g_home_games.thumb_gen[kind][index]);
    PictureUse cards;
    home_picture_use(HOME_THUMB_FIT_W, HOME_THUMB_FIT_H, &cards);
    const PictureUse *use = kind == HOME_THUMB_FRIEND ? &friends_avatar_use : &cards;
    PictureResult held;
    PictureAsk ask = picture_cache_ask(url, asset_fetch, use, home_on_thumbnail_loaded, tag, &held);
    if (ask == PICTURE_STARTED) {
        // Only a real download takes a place; held and failed pictures are settled at once and
        // count nothing.
        g_home_games.in_flight++;
    } else if (ask == PICTURE_HELD) {
        home_release_thumb(t);
        t->texture = held.texture, t->width = held.width, t->height = held.height;
        t->done = t->requested = true;
    } else {
        thumb_failed(t, kind);   // failed before and not due again: no download now
    }
    return true;
}

// One card's turn; true ends this frame's scheduling.
static bool schedule_one(HomeScreen *home, int kind, int index, HomeThumb *t, const char *text, int32_t id, bool row)
{
    if (t->done || t->requested) return false;
    char url[HOME_URL_MAX + 1];
    if (!home_thumbnail_url(text, id, url, sizeof url)) {
        give_placeholder(t);
        // A row card without a usable address ends this pass, whereas a game card lets the
        // scheduler go on to the next one.
        return row;
    }
    // Stops only when this request filled the last place, so pictures already held can be given to
    // many cards in one pass.
    return home_fetch_thumbnail(home, kind, index, url) && g_home_games.in_flight >= HOME_THUMBS_IN_FLIGHT;
}

// Serves game cards first, then Continue, Game of the Week and friends. As it returns once the
// places are full, later rows wait until downloads for earlier cards finish.
static void schedule_thumbnails(HomeScreen *home)
{
    if (g_home_games.in_flight >= HOME_THUMBS_IN_FLIGHT) return;
    for (int i = 0; i < home->game_count; i++) {
        HomeGameCard &c = home->games[i];
        if (c.place_file[0] && !c.thumb.done) {   // offline places have no picture of their own
            give_placeholder(&c.thumb);
            continue;
        }
        if (schedule_one(home, HOME_THUMB_GAME, i, &c.thumb, c.thumbnail, c.id, false)) return;
    }
    for (int i = 0; i < home->continue_count; i++) {
        HomeRowCard &c = home->continue_row[i];
        if (schedule_one(home, HOME_THUMB_CONTINUE, i, &c.thumb, c.thumbnail, c.id, true)) return;
    }
    for (int i = 0; i < home->gotw_count; i++) {
        HomeRowCard &c = home->gotw_row[i];
        if (schedule_one(home, HOME_THUMB_GOTW, i, &c.thumb, c.thumbnail, c.id, true)) return;
    }
    for (int i = 0; i < home->friend_count; i++) {
        HomeFriendCard &f = home->friends[i];
        if (f.id < 1 || f.thumb.done || f.thumb.requested) continue;
        char url[HOME_URL_MAX + 1];
        // Friends have no thumbnail text; their picture's address is built from the id alone,
        // which is why ids below 1 are skipped.
        std::snprintf(url, sizeof url, "%s/uploads/avatars/%d.png", api_base_url(), f.id);
        if (home_fetch_thumbnail(home, HOME_THUMB_FRIEND, i, url) && g_home_games.in_flight >= HOME_THUMBS_IN_FLIGHT) return;
    }
}

// ---- replies ----

// The service's card lists: objects in order, the first one without an id ends
// the list.
struct CardWalk {
    HomeCardFn read;
    void *cards;
    int max, count;
    bool stopped;
};

static void walk_card(const ApiReply *item, int, void *user)
{
    CardWalk *w = (CardWalk *)user;
    // The callback has no return value to end the walk with, so once stopped or full it ignores
    // the remaining objects.
    if (w->stopped || w->count >= w->max) return;
    if (!api_reply_has(item, "id")) {
        w->stopped = true;
        return;
    }
    // The index handed on is the number of cards read so far, so cards fill the array from 0
    // without gaps.
    w->read(item, w->count++, w->cards);
}

// Returns how many cards were written, 0 for a missing or empty reply. The read callback gets the
// untyped array and must cast it to the card type its caller passed.
int home_cards_read(const char *reply, const char *key, int max, HomeCardFn read, void *cards)
{
    if (!reply || !reply[0]) return 0;
    ApiReply *r = api_reply_parse(reply);
    CardWalk w = {read, cards, max, 0, false};
    api_reply_each_object(r, key, max * 2, walk_card, &w);
    api_reply_free(r);
    return w.count;
}

static void read_game(const ApiReply *item, int index, void *cards)
{
    HomeGameCard &c = ((HomeGameCard *)cards)[index];
    // Clears the thumbnail along with the rest, which is why home_list_read releases all game
    // textures before reading.
    c = {};
    c.id = api_reply_count(item, "id", 0);
    api_reply_string(item, "title", c.title, sizeof c.title);
    api_reply_string(item, "creator", c.creator, sizeof c.creator);
    // The older text is replaced only if the reply has a "thumbnail_url"; otherwise "thumbnail" is
    // tried.
    if (!api_reply_string(item, "thumbnail_url", c.thumbnail, sizeof c.thumbnail))
        api_reply_string(item, "thumbnail", c.thumbnail, sizeof c.thumbnail);
    c.plays = api_reply_count(item, "plays", 0);
    c.playing_now = api_reply_count(item, "playing_now", 0);
    c.likes = api_reply_count(item, "likes", 0);
    c.dislikes = api_reply_count(item, "dislikes", 0);
}

// False means there was no reply text at all; a reply that lists no games still returns true, with
// game_count 0. Either way the former cards are dropped.
bool home_list_read(HomeScreen *home, const char *reply)
{
    home_release_game_thumbs(home);
    home->game_count = home->selected = 0;
    if (!reply || !reply[0]) return false;
    home->game_count = home_cards_read(reply, "games", HOME_GAMES_MAX, read_game, home->games);
    new_thumb_generation();
    return true;
}

static void read_row_card(const ApiReply *item, int index, void *cards)
{
    HomeRowCard &c = ((HomeRowCard *)cards)[index];
    c = {};
    c.id = api_reply_count(item, "id", 0);
    api_reply_string(item, "title", c.title, sizeof c.title);
    api_reply_string(item, "creator", c.creator, sizeof c.creator);
    api_reply_string(item, "thumbnail_url", c.thumbnail, sizeof c.thumbnail);
    c.plays = api_reply_count(item, "plays", 0);
    c.playing_now = api_reply_count(item, "playing_now", 0);
}

int home_row_read(HomeRowCard *cards, int max, const char *reply)
{
    return home_cards_read(reply, "games", max, read_row_card, cards);
}

bool home_details_read(HomeGameCard *card, const char *reply)
{
    if (!reply || !reply[0]) return false;
    ApiReply *r = api_reply_parse(reply);
    api_reply_string(r, "description", card->description, sizeof card->description);
    // The present value is passed as the default, so a count absent from the reply keeps what the
    // list had shown.
    card->likes = api_reply_count(r, "likes", card->likes);
    card->dislikes = api_reply_count(r, "dislikes", card->dislikes);
    card->plays = api_reply_count(r, "plays", card->plays);
    card->playing_now = api_reply_count(r, "playing_now", card->playing_now);
    int rating = api_reply_int(r, "user_rating", 0);
    // Reduces the rating to its sign: 5 becomes 1, -3 becomes -1, and an absent rating becomes 0.
    card->user_rating = rating > 0 ? 1 : rating < 0 ? -1 : 0;
    api_reply_free(r);
    return true;
}

// Tags a call of the home's and notes the account it is made for.
static void *call_tag(HomeCall call, RequestKind kind, uint32_t slot, uint32_t generation)
{
    // There is one entry per kind of call, so the three row requests share theirs;
    // start_rows_fetch sends them together.
    g_home_games.call_account[call] = account_generation();
    return request_tag_make(kind, slot, generation);
}

// Whether the account a call was made for is still the one signed in.
static bool call_account_current(HomeCall call) { return account_current(g_home_games.call_account[call]); }

// A reply's copy as text (null for none).
static char *reply_text(const unsigned char *body, size_t len) { return body ? strndup((const char *)body, len) : nullptr; }

// Also used after failures: the list then counts as loaded, so home_list_step moves on and the
// message remains instead of a new request at each step.
static void finish_list(HomeScreen *home)
{
    home->list_loaded = true;
    home->list_fetch_armed = home->list_in_flight = false;
}

static void on_list_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    HomeScreen *home = &g_home;
    if (!request_tag_is(user, REQ_HOME_LIST, 0, g_home_games.list_gen) || !home->list_in_flight) return;
    if (!call_account_current(CALL_LIST)) {   // made for the account before: asked again for this one
        // With all three flags cleared, the next home_list_step arms the fetch anew and advances
        // the generation.
        home->list_in_flight = home->list_fetch_armed = home->list_loaded = false;
        return;
    }
    // The body comes with a length, while the readers expect terminated text, so a copy is made
    // and freed below.
    char *reply = reply_text(body, len);
    const char *why = http_completion_error();
    // The network message is itself the format string, so its text may hold no conversion other
    // than one %s for the reason.
    if (!body && why[0]) std::snprintf(home->message, sizeof home->message, home_message(HOME_MSG_NETWORK), why);
    else if (!home_list_read(home, reply))
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_NO_API));
    std::free(reply);
    finish_list(home);
}

static void start_list_fetch(HomeScreen *home)
{
    home_release_game_thumbs(home);
    home->game_count = home->selected = 0;
    home->message[0] = 0;
    if (home->tab < 0 || home->tab >= home_tab_count(home)) home->tab = 0;
    // Offline places are listed within this call, so no reply is awaited and the list is finished
    // at once.
    if (home_offline_tab(home, home->tab)) {
        home_offline_list(home);
        finish_list(home);
        return;
    }
    // Indexed directly by the tab number, so the order here must follow the order of the tabs.
    static const char *const kSorts[4] = {"recommended", "playing", "popular", "newest"};
    bool account = home_is_account(home);
    char query[96], url[API_URL_CAPACITY + API_TOKEN_MAX * 3];
    bool ok;
    if (home->tab == HOME_TAB_FOUR) {
        ok = games_url("action=my_list", account_token(), url, sizeof url);
    } else {
        std::snprintf(query, sizeof query, "action=public_list&sort=%s", kSorts[home->tab]);
        // The token goes along only for the recommended list of a signed-in account; the other
        // public lists are asked for anonymously.
        ok = games_url(query, account && home->tab == HOME_TAB_RECOMMENDED ? account_token() : nullptr, url, sizeof url);
    }
    if (!ok) {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_NO_API));
        finish_list(home);
        return;
    }
    // Set before the request goes out, because on_list_reply ignores a reply while this is false.
    home->list_in_flight = true;
    http_get_async(url, on_list_reply, call_tag(CALL_LIST, REQ_HOME_LIST, 0, g_home_games.list_gen));
    explicit_bzero(url, sizeof url);
}

static void rows_reply_done(HomeScreen *home)
{
    // Each of the three requests ends here once, by its reply or by failing to start: 3, 2, 1, 0.
    // Only the last one marks the rows as loaded.
    if (home->rows_pending > 0 && --home->rows_pending == 0) {
        home->rows_loaded = true;
        home->rows_fetch_armed = false;
    }
}

static void on_rows_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    HomeScreen *home = &g_home;
    RequestTag t = request_tag_read(user);
    if (t.kind != REQ_HOME_ROWS || t.generation != g_home_games.rows_gen || home->rows_pending <= 0) return;
    if (!call_account_current(CALL_ROWS)) {   // made for the account before: the rows are asked again
        // A pending count of 0 makes the callback ignore the other replies of this batch, and
        // cleared flags let home_list_step arm a new one.
        home->rows_pending = 0;
        home->rows_loaded = home->rows_fetch_armed = false;
        return;
    }
    int kind = (int)t.slot;
    char *reply = reply_text(body, len);
    // A failed request gives null text, which reads as 0 cards: the row is empty but the batch
    // still completes.
    if (kind == ROW_FRIENDS) home->friend_count = home_friends_read(home->friends, HOME_FRIENDS_MAX, reply);
    else if (kind == ROW_CONTINUE) home->continue_count = home_row_read(home->continue_row, HOME_ROW_MAX, reply);
    else home->gotw_count = home_row_read(home->gotw_row, HOME_ROW_MAX, reply);
    std::free(reply);
    rows_reply_done(home);
}

static void start_rows_fetch(HomeScreen *home)
{
    home_release_row_thumbs(home);
    home->friend_count = home->continue_count = home->gotw_count = 0;
    char base[API_URL_CAPACITY], url[API_URL_CAPACITY + API_TOKEN_MAX * 3];
    // All three are counted before the first is sent, so an early failure cannot bring the count
    // to 0 while others are still to start.
    home->rows_pending = 3;
    std::snprintf(base, sizeof base, "%s/api/friends.php?", api_base_url());
    if (home_url_token(base, "action=list&session_token=", account_token(), url, sizeof url))
        http_get_async(url, on_rows_reply, call_tag(CALL_ROWS, REQ_HOME_ROWS, ROW_FRIENDS, g_home_games.rows_gen));
    else rows_reply_done(home);
    if (games_url("action=continue", account_token(), url, sizeof url))
        http_get_async(url, on_rows_reply, call_tag(CALL_ROWS, REQ_HOME_ROWS, ROW_CONTINUE, g_home_games.rows_gen));
    else rows_reply_done(home);
    if (games_url("action=gotw_winners", nullptr, url, sizeof url))
        http_get_async(url, on_rows_reply, call_tag(CALL_ROWS, REQ_HOME_ROWS, ROW_GOTW, g_home_games.rows_gen));
    else rows_reply_done(home);
    explicit_bzero(url, sizeof url);
}

// Called repeatedly, it does one thing per call. The first call arms the fetch and drops the old
// cards, the next sends the request, and later ones wait for the reply; the rows then go through
// the same stages.
void home_list_step(HomeScreen *home)
{
    if (!home->list_loaded) {
        if (!home->list_fetch_armed) {
            home->list_fetch_armed = true;
            home->list_in_flight = false;
            g_home_games.list_gen++;
            home_release_game_thumbs(home);
            home->game_count = home->selected = 0;
        } else if (!home->list_in_flight) {
            start_list_fetch(home);
        }
        return;
    }
    if (!home->rows_loaded) {
        // Guests have no rows to fetch, so empty rows count as loaded and the thumbnails can start
        // on the next call.
        if (!home_is_account(home)) {
            home->friend_count = home->continue_count = home->gotw_count = 0;
            home->rows_loaded = true;
        } else if (!home->rows_fetch_armed) {
            home->rows_fetch_armed = true;
            home->rows_pending = 0;
            g_home_games.rows_gen++;
            home_release_row_thumbs(home);
            home->friend_count = home->continue_count = home->gotw_count = 0;
        } else if (home->rows_pending == 0) {
            start_rows_fetch(home);
        }
        return;
    }
    schedule_thumbnails(home);
}

// ---- details and votes ----

void home_open_selected(HomeScreen *home)
{
    home->view = HOME_VIEW_DETAILS;
    home->details_loaded = home->details_fetch_armed = home->details_in_flight = false;
    home->details_retry_at = 0;
    home->message[0] = 0;
    // A details reply still out belongs to the card opened before and will now fail the tag check.
    g_home_games.details_gen++;
    home_drop_join(home);   // a ticket still out was asked for another card
}

static void on_details_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    HomeScreen *home = &g_home;
    if (!request_tag_is(user, REQ_HOME_DETAILS, 0, g_home_games.details_gen) || !home->details_in_flight) return;
    home->details_in_flight = false;
    home->details_fetch_armed = false;
    if (!call_account_current(CALL_DETAILS)) {   // made for the account before: asked again for this one
        home->details_retry_at = 0;
        return;
    }
    // The list may have changed since the request, so the selected card must still carry the id
    // that was asked for; otherwise its details would land on another game.
    bool valid = home->selected >= 0 && home->selected < home->game_count && home->games[home->selected].id == g_home_games.details_id;
    char *reply = reply_text(body, len);
    if (valid && home_details_read(&home->games[home->selected], reply)) {
        home->details_loaded = true;
    } else {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_NO_DETAILS));
        // The fetch is disarmed by now, so home_details_step waits until anim_time reaches this
        // moment before arming it again.
        home->details_retry_at = home->anim_time + HOME_DETAILS_RETRY_SECONDS;
    }
    std::free(reply);
}

void home_details_step(HomeScreen *home)
{
    if (home->details_loaded || home->details_in_flight) return;
    if (!home->details_fetch_armed) {
        if (home->anim_time >= home->details_retry_at) home->details_fetch_armed = true;
        return;
    }
    if (home->selected < 0 || home->selected >= home->game_count) {
        home->details_fetch_armed = false;
        return;
    }
    HomeGameCard &c = home->games[home->selected];
    // An offline place already has its description from home_offline_list, so its details count as
    // loaded without a request.
    if (c.place_file[0]) {
        home->details_loaded = true;
        home->details_fetch_armed = false;
        home->message[0] = 0;
        return;
    }
    char query[64], url[API_URL_CAPACITY + API_TOKEN_MAX * 3];
    std::snprintf(query, sizeof query, "action=public_get&id=%d", c.id);
    if (!games_url(query, home_is_account(home) ? account_token() : nullptr, url, sizeof url)) return;
    g_home_games.details_id = c.id;
    home->details_in_flight = true;
    http_get_async(url, on_details_reply, call_tag(CALL_DETAILS, REQ_HOME_DETAILS, 0, g_home_games.details_gen));
    explicit_bzero(url, sizeof url);
}

static void on_vote_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    HomeScreen *home = &g_home;
    if (!request_tag_is(user, REQ_HOME_VOTE, 0, g_home_games.vote_gen) || !home->vote_in_flight) return;
    home->vote_in_flight = false;
    if (!call_account_current(CALL_VOTE)) return;   // the vote of the account before changes nothing shown
    char *reply = reply_text(body, len);
    int likes = 0, dislikes = 0, own = 0;
    bool ok = api_rate_game_read(reply, &likes, &dislikes, &own);
    std::free(reply);
    if (!ok) {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_VOTE_FAILED));
        return;
    }
    for (int i = 0; i < home->game_count; i++) {
        HomeGameCard &c = home->games[i];
        // The loop goes on after a match, so if a game is listed twice both cards show the same
        // numbers.
        if (c.id != g_home_games.vote_id) continue;
        c.likes = likes, c.dislikes = dislikes;
        c.user_rating = own > 0 ? 1 : own < 0 ? -1 : 0;
    }
    home->message[0] = 0;
}

void home_vote(HomeScreen *home, int rating)
{
    if (home->selected < 0 || home->selected >= home->game_count) return;
    const HomeGameCard &c = home->games[home->selected];
    // Offline places cannot be voted on, and a second vote is ignored until the first has been
    // answered.
    if (c.place_file[0] || home->vote_in_flight) return;
    if (!home_is_account(home)) {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_VOTE_GUEST));
        return;
    }
    g_home_games.vote_id = c.id;
    // Every vote gets a new generation, so only the latest one's reply is accepted. If the request
    // cannot start, the flag stays false and the player may try again.
    home->vote_in_flight = api_rate_game_start(account_token(), c.id, rating, on_vote_reply, call_tag(CALL_VOTE, REQ_HOME_VOTE, 0, ++g_home_games.vote_gen));
    if (!home->vote_in_flight) std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_VOTE_FAILED));
}

// Opens a game's details from outside the list. A card with the same id is reused as it stands;
// otherwise a new one is made from the given texts, and its counts stay 0 until the details reply.
void home_open_game_details(HomeScreen *home, int32_t id, const char *title, const char *creator, const char *thumbnail)
{
    int at = -1;
    for (int i = 0; i < home->game_count && at < 0; i++)
        if (home->games[i].id == id) at = i;
    if (at < 0) {
        // A full list gives up its last card, so the index never passes HOME_GAMES_MAX - 1.
        at = home->game_count < HOME_GAMES_MAX ? home->game_count++ : HOME_GAMES_MAX - 1;
        HomeGameCard &c = home->games[at];
        // Comes before the clear so that the old texture is released and a download meant for the
        // replaced card is refused.
        home_replace_card_thumb(home, HOME_THUMB_GAME, at);
        c = {};
        c.id = id;
        utf8_copy(c.title, sizeof c.title, title, -1);
        utf8_copy(c.creator, sizeof c.creator, creator, -1);
        utf8_copy(c.thumbnail, sizeof c.thumbnail, thumbnail, -1);
        // One download; when four are out already the scheduler takes it later.
        char url[HOME_URL_MAX + 1];
        if (!home_thumbnail_url(c.thumbnail, c.id, url, sizeof url)) give_placeholder(&c.thumb);
        else home_fetch_thumbnail(home, HOME_THUMB_GAME, at, url);
    }
    home->selected = at;
    home_open_selected(home);
}
