// Join tickets and links of the web API client: the ticket request and the
// reader of its reply, the emote default rule, "quilgrove://" links, and the
// two records a join hands on: the player's identity from the last ticket and
// the home screen's hand-off. The join itself is the game's (net/join.h).
#include "net/web/webapi.h"

#include "platform/log.h"
#include "platform/utf8.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Requests a join ticket and turns the reply into a JoinTicket: api_join_ticket posts the form,
// join_ticket_from_reply starts from a zeroed ticket, and join_ticket_read fills it, setting ok
// only when both ticket and username are present. Links take a separate path, where
// join_link_parse checks the scheme, decodes a local copy and cuts token, place and server out of
// it. One static record holds the identity and the menu hand-off; its accessors return pointers
// into it, so callers can change the shared state directly. Group lists move between ticket,
// hand-off and identity through groups_copy.
static const char kLinkScheme[] = "quilgrove://";
static const size_t kLinkMax = 767;

// The player's identity (written by the game's join, read by the scripts'
// group questions) and the home screen's hand-off (filled by Play, read by
// the game's join).
static struct {
    SessionIdentity identity;
    MenuHandoff handoff;
} g_join_ticket;

SessionIdentity *session_identity() { return &g_join_ticket.identity; }
MenuHandoff *session_menu_handoff() { return &g_join_ticket.handoff; }

// ---- emotes ----

void emote_complete(int32_t id, int32_t *anim, char name[32])
{
    // Ids 100 to 102 map to animations 1 to 3, so 101 gives animation 2 and the name "Dance 2"; an
    // animation of 1 or more is kept.
    bool dance = id >= 100 && id <= 102;
    if (*anim < 1) *anim = dance ? id - 99 : 0;
    // Id 0 is an empty slot and stays nameless, while a name from the reply wins over a made-up
    // one.
    if (name[0] || id == 0) return;
    if (dance) std::snprintf(name, 32, "Dance %d", id - 99);
    else std::snprintf(name, 32, "#%u", (unsigned)id);
}

// ---- join ticket ----

void join_ticket_read(JoinTicket *t, const char *reply)
{
    // The ticket must arrive zeroed: the string readers leave a buffer alone when their key is
    // missing, and unused emote name slots are not cleared here.
    ApiReply *r = api_reply_parse(reply);
    if (!api_reply_string(r, "ticket", t->ticket, sizeof t->ticket) ||
        !api_reply_string(r, "username", t->username, sizeof t->username)) {
        char error[128] = "";
        api_reply_string(r, "error", error, sizeof error);
        utf8_copy_cut(t->error, sizeof t->error, error[0] ? error : api_message(JOIN_MSG_NO_TICKET), 95);
        // The ticket may have been read before the username turned out to be missing, so both are
        // emptied and no half-filled pair is left.
        t->ticket[0] = t->username[0] = 0;
        api_reply_free(r);
        return;
    }
    t->ok = 1;
    if (!api_reply_string(r, "avatar_color", t->avatar_color, sizeof t->avatar_color))
        std::snprintf(t->avatar_color, sizeof t->avatar_color, "#4da6cb");
    if (!api_reply_string(r, "skin_color", t->skin_color, sizeof t->skin_color))
        std::snprintf(t->skin_color, sizeof t->skin_color, "#eaeaea");
    // A missing, malformed or negative value takes the fallback, but an explicit 0 is kept:
    // equipped_shirt 0 stays 0, and -1 becomes 1.
    t->shirt = api_reply_count(r, "equipped_shirt", 1);
    t->pants = api_reply_count(r, "equipped_pants", 10);
    t->head = api_reply_count(r, "equipped_head", 19);
    t->package = api_reply_count(r, "equipped_package", 0);
    t->body_package = api_reply_count(r, "equipped_body_package", 0);
    api_reply_int_array(r, "equipped_accessories", t->accessories, JOIN_ACCESSORIES);
    // The single equipped_accessory key is consulted only when the first three slots are all 0;
    // one filled slot is enough to ignore it.
    if (!t->accessories[0] && !t->accessories[1] && !t->accessories[2])
        t->accessories[0] = api_reply_count(r, "equipped_accessory", 0);
    t->accessory = t->accessories[0];
    api_reply_int_array(r, "equipped_emotes", t->emotes, JOIN_EMOTES);
    api_reply_int_array(r, "emote_anims", t->emote_anims, JOIN_EMOTES);
    api_reply_strings(r, "emote_names", t->emote_names, JOIN_EMOTES);
    bool any = false;
    for (int i = 0; i < JOIN_EMOTES; i++) any = any || t->emotes[i] > 0;
    // With no positive id the whole list is replaced before the loop below completes it, so the
    // defaults also get animations 1 to 3 and their names, unless the reply supplied its own.
    if (!any) {
        static const int32_t kDefault[JOIN_EMOTES] = {100, 101, 102, 0, 0, 0, 0, 0};
        std::memcpy(t->emotes, kDefault, sizeof kDefault);
    }
    for (int i = 0; i < JOIN_EMOTES; i++) emote_complete(t->emotes[i], &t->emote_anims[i], t->emote_names[i]);
    t->user_id = api_reply_count(r, "user_id", 0);
    t->group_count = api_reply_groups(r, t->group_ids, t->group_ranks, t->group_tags, JOIN_GROUP_MAX);
    api_reply_free(r);
    // This takes the raw reply text rather than r, so it can follow the free. A refused ticket has
    // returned earlier and does not get here.
    session_store_token(reply, t->new_token);
}

void api_join_ticket(const char *token, int place_id, bool guest, int server_id, bool shadowed, bool preview,
                     HttpCallback cb, void *user)
{
    ApiForm form;
    api_form_init(&form);
    api_form_add_int(&form, "shadowed", shadowed ? 1 : 0);
    api_form_add_int(&form, "preview", preview ? 1 : 0);
    api_form_add(&form, "action", "create");
    api_form_add_int(&form, "game_id", place_id);
    // A missing or empty token makes the request a guest one even when guest is false; the form
    // carries either guest or session_token, not both.
    if (guest || !token || !token[0]) api_form_add_int(&form, "guest", 1);
    else api_form_add(&form, "session_token", token);
    if (server_id >= 1) api_form_add_int(&form, "server_id", server_id);
    api_form_add(&form, "ver", NET_CLIENT_VERSION);
    api_post_async("join_ticket.php", &form, cb, user);
}

JoinTicket join_ticket_from_reply(const char *reply)
{
    JoinTicket t = {};
    if (!reply) {
        log_error("%s", api_message(JOIN_MSG_TICKET_NO_REPLY));
        utf8_copy_cut(t.error, sizeof t.error, api_message(API_MSG_NETWORK), 95);
        return t;
    }
    join_ticket_read(&t, reply);
    // The log names the service's own error; the player's text stands in only on screen.
    if (!t.ok) log_error(api_message(JOIN_MSG_TICKET_FAILED), std::strcmp(t.error, api_message(JOIN_MSG_NO_TICKET)) ? t.error : "unknown");
    return t;
}

// ---- the player's identity ----

// Copies at most 32 groups; a negative count is none, and slots past the count
// are emptied so that nothing of an earlier list stays.
static void groups_copy(int32_t *count, int32_t ids[JOIN_GROUP_MAX], char ranks[][33], char tags[][17], int32_t from_count,
                        const int32_t from_ids[JOIN_GROUP_MAX], const char from_ranks[][33], const char from_tags[][17])
{
    // Clamping comes first because the count bounds the reads from the source: -3 gives 0 groups,
    // 40 gives JOIN_GROUP_MAX.
    int32_t n = from_count < 0 ? 0 : std::min<int32_t>(from_count, JOIN_GROUP_MAX);
    *count = n;
    for (int32_t i = 0; i < JOIN_GROUP_MAX; i++) {
        ids[i] = i < n ? from_ids[i] : 0;
        utf8_copy_cut(ranks[i], 33, i < n ? from_ranks[i] : "", 32);
        utf8_copy_cut(tags[i], 17, i < n ? from_tags[i] : "", 16);
    }
}

void session_set_groups(const JoinTicket *t)
{
    SessionIdentity &id = g_join_ticket.identity;
    groups_copy(&id.group_count, id.group_ids, id.group_ranks, id.group_tags, t->group_count, t->group_ids,
                t->group_ranks, t->group_tags);
}

void session_clear_groups()
{
    SessionIdentity &id = g_join_ticket.identity;
    // The identity's own arrays serve as the source here; with a count of 0 none of their slots is
    // read, and the copy just empties them.
    groups_copy(&id.group_count, id.group_ids, id.group_ranks, id.group_tags, 0, id.group_ids, id.group_ranks,
                id.group_tags);
}

void menu_handoff_take_groups(MenuHandoff *h, const JoinTicket *t)
{
    groups_copy(&h->group_count, h->group_ids, h->group_ranks, h->group_tags, t->group_count, t->group_ids,
                t->group_ranks, t->group_tags);
}

void session_set_groups_from_menu(const MenuHandoff *h)
{
    SessionIdentity &id = g_join_ticket.identity;
    groups_copy(&id.group_count, id.group_ids, id.group_ranks, id.group_tags, h->group_count, h->group_ids,
                h->group_ranks, h->group_tags);
}

// ---- links ----

bool join_link_is_link(const char *text)
{
    return text && std::strncmp(text, kLinkScheme, sizeof kLinkScheme - 1) == 0;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes in place; a '%' without two hexadecimal digits stays.
static void percent_decode(char *s)
{
    char *w = s;
    for (char *r = s; *r;) {
        // Each digit is looked at only if the one before it was valid, so a '%' at the end does
        // not read past the terminator. "%41" gives 4 * 16 + 1 = 65, 'A'. Output is not decoded
        // again: "%2541" becomes "%41".
        int hi = r[0] == '%' ? hex_value(r[1]) : -1;
        int lo = hi >= 0 ? hex_value(r[2]) : -1;
        if (lo >= 0) {
            *w++ = (char)(hi * 16 + lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
}

static int32_t read_decimal(const char *s, const char **end)
{
    long long v = 0;
    const char *p = s;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once the value reaches INT_MAX, so a long run of digits cannot overflow v,
        // yet p still passes them all. 99999999999 yields INT_MAX; no digits yield 0 with end at
        // s.
        if (v < INT_MAX) v = v * 10 + (*p - '0');
        p++;
    }
    if (end) *end = p;
    return v > INT_MAX ? INT_MAX : (int32_t)v;
}

static bool word_then_end(const char *s, const char *word)
{
    size_t n = std::strlen(word);
    return std::strncmp(s, word, n) == 0 && (s[n] == 0 || s[n] == '#' || s[n] == '/' || s[n] == '?');
}

JoinLink join_link_parse(const char *text)
{
    JoinLink link = {};
    if (!join_link_is_link(text)) return link;
    char buf[kLinkMax + 1];
    // The caller's text stays unchanged. The scheme was matched before decoding and holds no '%',
    // so its length still locates the rest afterwards.
    utf8_copy_cut(buf, sizeof buf, text, kLinkMax);
    percent_decode(buf);
    const char *after = buf + sizeof kLinkScheme - 1;
    const char *play = std::strstr(after, "/play/");
    if (!play) return link;
    const char *end = nullptr;
    link.place_id = read_decimal(play + 6, &end);
    if (*end == '/') {
        if (word_then_end(end + 1, "shadowed")) {
            link.shadowed = true;
        } else {
            link.server_id = read_decimal(end + 1, &end);
            if (*end == '/' && std::strncmp(end + 1, "shadowed", 8) == 0) link.shadowed = true;
        }
    }
    // The search starts at "/play/", so the word anywhere after it counts, as in "?shadowed", but
    // not inside the token.
    if (std::strstr(play, "shadowed")) link.shadowed = true;
    utf8_copy_cut(link.token, sizeof link.token, after, std::min<size_t>((size_t)(play - after), API_TOKEN_MAX));
    link.valid = link.place_id > 0;
    // The decoded copy holds the token. explicit_bzero is used because a plain memset of a buffer
    // about to go out of scope may be optimised away.
    explicit_bzero(buf, sizeof buf);
    return link;
}
