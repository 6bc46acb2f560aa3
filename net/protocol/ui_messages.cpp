// The server's messages to the interface: sound 0x0B, music 0x0C, HUD text
// 0x0D, leaderboard 0x18, badge award 0x2B, chat line 0x30 and friends 0x40.
// All values little-endian; texts are cut on whole UTF-8 characters.
#include "net/protocol/ui_messages.h"

#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "net/protocol/players.h"
#include "net/web/webapi.h"
#include "net/protocol/wire.h"
#include "screens/friends.h"
#include "platform/audio.h"
#include "platform/request_tag.h"
#include "render/texture.h"
#include "ui/hud.h"

#include <cstring>

enum { BADGE_FETCHES = 4, BADGE_IMAGE_MAX_SIDE = 1024, BADGE_IMAGE_FIT = 128 };

// The place's leaderboard, and the badge images being fetched for the award toast.
static struct {
    Leaderboard leaderboard;
    RequestSlot badge_request[BADGE_FETCHES];
    uint32_t badge_card[BADGE_FETCHES];   // the toast's card generation each image is for
} g_ui_messages;

Leaderboard *leaderboard() { return &g_ui_messages.leaderboard; }

void leaderboard_clear() { g_ui_messages.leaderboard = Leaderboard{}; }

// A counted text of n bytes at the cursor, copied on whole characters into dst.
static void read_text(NetReader *r, uint32_t n, char *dst, int dst_size)
{
    const uint8_t *p = net_read_span(r, n);
    utf8_copy(dst, dst_size, p ? (const char *)p : "", p ? (int)n : 0);
}

// Sound: 13 bytes {u8 id; f32 x, y, z} plays at the point; 14 or more
// {u8 id; u8 flags (bit 0 at the point); f32 x, y, z}.
void net_on_sound(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int id = net_read_u8(&r);
    bool at_point = true;
    if (n >= 14) at_point = (net_read_u8(&r) & 1) != 0;
    float x = net_read_f32(&r), y = net_read_f32(&r), z = net_read_f32(&r);
    if (at_point) audio_play_at(id, x, y, z);
    else audio_play(id);
}

bool music_source_allowed(const char *s)
{
    if (!s || !s[0]) return false;
    if (std::strncmp(s, "http://", 7) == 0 || std::strncmp(s, "https://", 8) == 0) return true;
    if (std::strncmp(s, "assets/", 7) != 0 || std::strchr(s, '\\') || std::strstr(s, "://")) return false;
    for (const char *q = s; *q;) {   // no ".." part
        const char *end = std::strchr(q, '/');
        size_t len = end ? (size_t)(end - q) : std::strlen(q);
        if (len == 2 && q[0] == '.' && q[1] == '.') return false;
        q += len;
        if (*q == '/') q++;
    }
    return true;
}

// Music: u8 op; 0 stop; 1 play, with 5 bytes or more: f32 volume, then the
// address to the end (at most 255 bytes).
void net_on_music(NetContext *, const uint8_t *p, uint32_t n)
{
    int op = p[0];
    if (op == 0) {
        music_stop();
        return;
    }
    if (op != 1 || n < 5) return;
    float volume = net_get_f32(p + 1);
    char url[256];
    utf8_copy(url, sizeof url, (const char *)p + 5, (int)n - 5);
    if (std::memchr(p + 5, 0, n - 5) || !music_source_allowed(url)) return;
    music_play(url, volume < 0 ? 0 : (volume > 1 ? 1 : volume));
}

// HUD text: u8 kind; u16 duration in hundredths of a second; u8 n; n text bytes
// (at most 200 used). Kind 0 the notification, 1 the text line, 2 hides both.
void net_on_hud_text(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int kind = net_read_u8(&r);
    float seconds = net_read_u16(&r) / 100.0f;
    uint32_t len = net_read_u8(&r);
    if (net_remaining(&r) < len) return;
    char text[HUD_TEXT_BYTES];
    read_text(&r, len, text, sizeof text);
    HudMessageState *m = hud_messages();
    if (kind == 0) hud_message_notify(m, text, seconds);
    else if (kind == 1) hud_message_set_line(m, text, seconds);
    else if (kind == 2) hud_message_hide(m);
}

// Leaderboard (version 1 only): u8 version; u8 team count; teams {u8 n; name;
// u8 r, g, b}; u8 column count; columns {u8 n; name}; u8 row count; rows
// {i32 player id; u8 team; column count x i32}. Lists stop where the payload ends.
void net_on_leaderboard(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    if (net_read_u8(&r) != 1) return;
    Leaderboard *lb = &g_ui_messages.leaderboard;
    *lb = Leaderboard{};
    lb->valid = 1;
    int teams = net_read_u8(&r);
    for (int i = 0; i < teams && lb->team_count < LEADERBOARD_TEAMS; i++) {
        if (net_remaining(&r) < 1 || net_remaining(&r) < 1u + r.p[r.at] + 3u) break;
        LeaderboardTeam &t = lb->teams[lb->team_count++];
        read_text(&r, net_read_u8(&r), t.name, sizeof t.name);
        t.r = net_read_u8(&r) / 255.0f, t.g = net_read_u8(&r) / 255.0f, t.b = net_read_u8(&r) / 255.0f;
    }
    if (net_remaining(&r) == 0) return;
    int columns = net_read_u8(&r);
    for (int i = 0; i < columns && lb->column_count < LEADERBOARD_COLUMNS; i++) {
        if (net_remaining(&r) < 1 || net_remaining(&r) < 1u + r.p[r.at]) break;
        read_text(&r, net_read_u8(&r), lb->columns[lb->column_count++], sizeof lb->columns[0]);
    }
    if (net_remaining(&r) == 0) return;
    int rows = net_read_u8(&r);
    for (int i = 0; i < rows && lb->row_count < LEADERBOARD_ROWS && net_remaining(&r) >= 5; i++) {
        LeaderboardRow &row = lb->rows[lb->row_count++];
        row.player_id = net_read_i32(&r);
        row.team = net_read_u8(&r);
        for (int j = 0; j < lb->column_count && net_remaining(&r) >= 4; j++) row.values[j] = net_read_i32(&r);
    }
}

int leaderboard_row_for_player(const Leaderboard *lb, int32_t player_id, const int32_t *listed, int listed_count, const uint8_t *taken)
{
    if (!lb) return -1;
    for (int i = 0; i < lb->row_count && i < LEADERBOARD_ROWS; i++) {
        if (taken && taken[i]) continue;
        int32_t id = lb->rows[i].player_id;
        if (player_id != 0) {
            if (id == player_id) return i;
            continue;
        }
        bool known = false;
        for (int k = 0; k < listed_count && listed && !known; k++) known = listed[k] == id;
        if (!known) return i;
    }
    return -1;
}

// ---- badge award -------------------------------------------------------------------------

// Up to four badge images out at once, each slot busy from the download to the
// upload of its picture (decoded on the worker); a card replaced meanwhile drops
// its image at the toast. Pictures above 1024 a side are refused from their
// header; the toast draws them at 42 px a HUD scale, so they are kept within 128 x 128.

// The fetch slot of a reply it still waits for, or -1.
static int badge_slot_of(const void *user)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != REQ_BADGE_IMAGE || t.slot >= BADGE_FETCHES) return -1;
    const RequestSlot &r = g_ui_messages.badge_request[t.slot];
    return r.in_flight && request_tag_is(user, REQ_BADGE_IMAGE, t.slot, r.generation) ? (int)t.slot : -1;
}

static void on_badge_decoded(void *user, unsigned char *rgba, int w, int h)
{
    int i = badge_slot_of(user);
    if (i < 0) return;
    request_slot_accept(&g_ui_messages.badge_request[i], user, REQ_BADGE_IMAGE, (uint32_t)i);
    if (rgba) badge_toast_set_texture(badge_toast(), g_ui_messages.badge_card[i], texture_create_linear_clamped(rgba, w, h));
}

static void on_badge_image(const char *, const unsigned char *body, size_t len, void *user)
{
    int i = badge_slot_of(user);
    if (i < 0) return;
    const PictureLimits limits = {BADGE_IMAGE_MAX_SIDE, BADGE_IMAGE_FIT, BADGE_IMAGE_FIT, false};
    if (!body || len <= 15 || !picture_decode_async(body, len, &limits, on_badge_decoded, user))
        request_slot_accept(&g_ui_messages.badge_request[i], user, REQ_BADGE_IMAGE, (uint32_t)i);
}

// Badge awarded: i32 badge id (unused); u8 n; n title bytes (at most 79 used);
// u16 m right after the whole title; m image bytes (at most 383 used).
void net_on_badge_awarded(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    net_read_i32(&r);
    uint32_t tn = net_read_u8(&r);
    char title[80] = "", image[384] = "";
    bool title_fits = net_remaining(&r) >= tn;
    if (tn > 0 && title_fits) read_text(&r, tn, title, sizeof title);
    uint32_t m = title_fits && net_remaining(&r) >= 2 ? net_read_u16(&r) : 0;
    if (m > 0 && net_remaining(&r) >= m) read_text(&r, m, image, sizeof image);
    BadgeToast *t = badge_toast();
    badge_toast_show(t, title, image);
    char url[768];
    if (!badge_image_url(t->image, asset_service_site(), url, sizeof url)) return;
    for (int i = 0; i < BADGE_FETCHES; i++)
        if (!g_ui_messages.badge_request[i].in_flight) {
            g_ui_messages.badge_card[i] = t->generation;
            asset_fetch(url, on_badge_image, request_slot_begin(&g_ui_messages.badge_request[i], REQ_BADGE_IMAGE, (uint32_t)i));
            return;
        }
}

// ---- chat ------------------------------------------------------------------------------------

// Chat line: u8 n (at most 31); n sender name bytes; the text to the end (at most
// 199 bytes). An empty sender is a server notice; a player named "Server" is a player.
void net_on_chat_line(NetContext *net, const uint8_t *p, uint32_t n)
{
    uint32_t nl = p[0];
    if (nl > 31 || n < 1 + nl) return;
    char name[32], text[200];
    utf8_copy(name, sizeof name, (const char *)p + 1, (int)nl);
    utf8_copy(text, sizeof text, (const char *)p + 1 + nl, (int)(n - 1 - nl));
    Hud *hud = hud_main();
    if (!name[0]) {
        hud_add_system_line(hud, text);
        return;
    }
    int32_t sender = 0;
    if (std::strcmp(name, net->session->player_name) == 0 && net->session->local_player_id != 0) {
        sender = net->session->local_player_id;
    } else {
        for (int i = 0; i < PLAYER_SLOTS; i++) {
            const PlayerRecord *pr = player_get(i);
            if (pr && pr->in_use && std::strcmp(pr->name, name) == 0) {
                sender = pr->player_id;
                break;
            }
        }
    }
    char line[HUD_LINE_BYTES];
    int used = (int)std::strlen(name) + 2;
    std::memcpy(line, name, std::strlen(name));
    line[used - 2] = ':', line[used - 1] = ' ';
    utf8_copy(line + used, HUD_LINE_BYTES - used, text, (int)std::strlen(text));
    chat_add(hud, line, sender);
    audio_play(4);
}

// ---- friends ---------------------------------------------------------------------------------

// Friends: u8 op; 10 incoming requests {u8 count; {i32 user id; u8 n; name}};
// 11 result {u8 success; optional u8 n; message (at most 95)}; 12 status
// {i32 user id; u8 status}.
void net_on_friends(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int op = net_read_u8(&r);
    if (op == 10) {
        int count = net_read_u8(&r);
        for (int i = 0; i < count && net_remaining(&r) >= 5; i++) {
            int32_t id = net_read_i32(&r);
            uint32_t len = net_read_u8(&r);
            if (net_remaining(&r) < len) break;
            char name[32];
            read_text(&r, len, name, sizeof name);
            if (id != 0) friends_notify_request(friends_panel(), id, name);
        }
    } else if (op == 11) {
        bool ok = net_read_u8(&r) != 0;
        char message[96] = "";
        bool has = false;
        if (net_remaining(&r) >= 1) {
            uint32_t len = net_read_u8(&r);
            if (net_remaining(&r) >= len) read_text(&r, len, message, sizeof message), has = len > 0;
        }
        friends_action_result(friends_panel(), ok, has ? message : nullptr);
    } else if (op == 12 && n >= 6) {
        int32_t id = net_read_i32(&r);
        int status = net_read_u8(&r);
        friends_set_status(friends_panel(), id, status >= 1 && status <= 3 ? status : 0);
    }
}
