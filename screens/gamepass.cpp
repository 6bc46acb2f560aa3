// Game pass prompt: the record and its outcome, the "gamepass_get" and
// "gamepass_purchase" calls of "catalog_client.php" on the service base URL
// (queued, values percent-encoded), the emblem download, the dialog's drawing
// and its pointer and key handling.
#include "screens/gamepass.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "platform/utf8.h"
#include "render/texture.h"
#include "screens/catalog.h"
#include "ui/draw2d.h"
#include "ui/routing.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// The game pass prompt's record.
GamepassPrompt g_gamepass;

namespace {

// The slot of a REQ_GAMEPASS call; its generation is the prompt's. Purchases
// take the slots from CALL_PURCHASE on, one per purchase out
// (screens/purchase_outcome.h).
enum PassCall { CALL_PASS, CALL_EMBLEM, CALL_PURCHASE, CALL_KINDS = CALL_PURCHASE };

// The prompt's calls out with their generation, and the purchases under way.
struct {
    uint32_t gen;                   // advanced by every reset and close: older replies are dropped
    uint32_t call_account[CALL_KINDS]; // the account's generation when the latest call of each kind went out
    // Kept apart from call_account because a purchase outlives its prompt: close and reset advance
    // gen, yet the answer still has to be matched to its pass.
    PurchaseCalls purchases;
} g_gamepass_calls;


// An empty base_url, as the zeroed record starts with, falls back to the API's own base URL.
const char *base_of(const GamepassPrompt *p) { return p->base_url[0] ? p->base_url : api_base_url(); }

void set_error(GamepassPrompt *p, GamepassMessage m) { utf8_copy_cut(p->error, sizeof p->error, gamepass_message(m), sizeof p->error - 1); }

// The service's own "error" text wins; the fallback message is used only when the reply carries
// none. It must run before the reply is freed.
void error_from(GamepassPrompt *p, const ApiReply *r, GamepassMessage fallback)
{
    char e[160] = "";
    if (api_reply_string(r, "error", e, sizeof e)) utf8_copy_cut(p->error, sizeof p->error, e, sizeof p->error - 1);
    else set_error(p, fallback);
}

void decide(GamepassPrompt *p, bool purchased) { purchase_outcome_decide(&p->outcome, purchased); }

// True while the outcome is still waiting on a purchase of the pass now shown. It reads open and
// buying, so callers must ask before they clear those flags.
bool purchase_out(const GamepassPrompt *p) { return p->open && p->buying && p->outcome.pending && p->pass_id == p->outcome.id; }

// Clearing the address matters as much as deleting the texture: on_emblem and on_emblem_decoded
// both refuse to go on when emblem_url is empty, so a picture still under way is not put up
// afterwards.
void drop_emblem(GamepassPrompt *p)
{
    texture_delete(&p->emblem_texture);
    p->emblem_url[0] = 0;
}

bool endpoint(const GamepassPrompt *p, char *url, size_t cap, const char *query)
{
    // snprintf returns the length it needed, so a result equal to cap already means a cut URL.
    // With cap 512, n = 511 fits with its terminator and n = 512 is refused.
    int n = std::snprintf(url, cap, "%s/api/catalog_client.php%s%s", base_of(p), query ? "?" : "", query ? query : "");
    return n > 0 && (size_t)n < cap;
}

// Tags the request so its callback can tell whether the answer still matters, then sends a POST
// when there is a form and a GET otherwise. True means only that the request was handed over; its
// result arrives in cb.
bool queue(GamepassPrompt *p, PassCall call, const char *url, const char *form, HttpCallback cb)
{
    void *tag;
    if (call == CALL_PURCHASE) {
        tag = purchase_call_begin(&g_gamepass_calls.purchases, REQ_GAMEPASS, CALL_PURCHASE, p->pass_id, g_gamepass_calls.gen);
        // Without a tag the answer could not be matched to its purchase, so nothing is sent and
        // the caller reports the failure.
        if (!tag) return false;
    } else {
        // One cell per kind, so a later call of the same kind replaces the account recorded for
        // the earlier one.
        g_gamepass_calls.call_account[call] = account_generation();
        tag = request_tag_make(REQ_GAMEPASS, call, g_gamepass_calls.gen);
    }
    if (form) http_post_async(url, form, cb, tag);
    else http_get_async(url, cb, tag);
    return true;
}

// True when the reply's prompt is still the one it was made for, and its account still signed in.
bool take_request(void *user, PassCall call, GamepassPrompt **out)
{
    *out = &g_gamepass;
    // All three must hold: the tag carries the present generation, the prompt is open, and the
    // account recorded in queue() is still the current one. *out is set even when the answer is
    // false.
    return request_tag_is(user, REQ_GAMEPASS, call, g_gamepass_calls.gen) && g_gamepass.open && account_current(g_gamepass_calls.call_account[call]);
}

// Back from the worker with the emblem's pixels: uploaded while the prompt that
// asked for it is still open for the same account.
void on_emblem_decoded(void *user, unsigned char *rgba, int w, int h)
{
    GamepassPrompt *p;
    if (!rgba || !take_request(user, CALL_EMBLEM, &p) || !p->emblem_url[0]) return;
    // The old texture goes first, since the assignment below overwrites the only handle to it.
    texture_delete(&p->emblem_texture);
    p->emblem_texture = texture_create_linear_clamped(rgba, w, h);
}

// The request's tag travels on to the decoder as its user pointer, so the same test is made twice:
// here when the bytes arrive, and again in on_emblem_decoded, because the prompt may close while
// the picture is being decoded.
void on_emblem(const char *, const unsigned char *body, size_t len, void *user)
{
    GamepassPrompt *p;
    if (!take_request(user, CALL_EMBLEM, &p)) return;
    if (!body || len < GAMEPASS_EMBLEM_MIN_BYTES || !p->emblem_url[0]) return;
    const PictureLimits limits = {GAMEPASS_EMBLEM_MAX_SIDE, GAMEPASS_EMBLEM_FIT, GAMEPASS_EMBLEM_FIT, false};
    picture_decode_async(body, len, &limits, on_emblem_decoded, user);
}

void on_pass(const char *, const unsigned char *body, size_t len, void *user)
{
    GamepassPrompt *p;
    if (!take_request(user, CALL_PASS, &p)) return;
    // Cleared only after take_request accepts the reply, so a dropped reply cannot end the loading
    // state of a newer prompt.
    p->loading = 0;
    // No body at all counts as a failed load, while a body of zero length gets its own message.
    // Both decide the outcome as not bought.
    if (!body) {
        set_error(p, GAMEPASS_MSG_LOAD_FAILED);
        decide(p, false);
        return;
    }
    if (len == 0) {
        set_error(p, GAMEPASS_MSG_EMPTY);
        decide(p, false);
        return;
    }
    // The body comes as pointer and length; the copy gives the parser the terminator it needs.
    std::string text((const char *)body, len);
    ApiReply *r = api_reply_parse(text.c_str());
    bool ok = api_reply_truth(r, "ok") == 1;
    if (!ok) {
        error_from(p, r, GAMEPASS_MSG_NOT_FOUND);
        decide(p, false);
    }
    // Freed on both paths, after error_from has read it. On success gamepass_read_pass parses the
    // text again for itself.
    api_reply_free(r);
    if (!ok) return;
    gamepass_read_pass(p, text.c_str());
    char url[512];
    // The emblem is fetched only now because its address comes with the pass. Without a usable
    // address the prompt simply stays without a picture.
    if (gamepass_emblem_address(p, url, sizeof url)) queue(p, CALL_EMBLEM, url, nullptr, on_emblem);
}

// The service's answer stands even when the prompt closed or shows another
// pass since: the outcome and the balance take it, the owned flag when the
// prompt still shows that pass. Only an answer for an account that is no
// longer signed in is dropped.
void on_purchase(const char *, const unsigned char *body, size_t len, void *user)
{
    PurchaseReply rp;
    if (!purchase_reply_take(&g_gamepass_calls.purchases, user, REQ_GAMEPASS, CALL_PURCHASE, body, len, &rp)) return;
    GamepassPrompt *p = &g_gamepass;
    bool shown = p->open && rp.call.opening == g_gamepass_calls.gen;   // the same prompt: its lines and button too
    if (shown) p->buying = 0;
    if (rp.bought) {
        // The present balance is passed as the fallback, so a reply without "new_balance" leaves
        // it unchanged.
        p->duz = api_reply_count(rp.reply, "new_balance", p->duz);
        if (p->pass_id == rp.call.id) p->owned = 1;
    }
    if (shown && rp.bought) {
        utf8_copy_cut(p->info, sizeof p->info, gamepass_message(GAMEPASS_MSG_OWNED), sizeof p->info - 1);
        p->error[0] = 0;
    } else if (shown && rp.reply) {
        error_from(p, rp.reply, GAMEPASS_MSG_PURCHASE_FAILED);
    } else if (shown) {
        set_error(p, GAMEPASS_MSG_PURCHASE_FAILED);
    }
    // Comes last because the lines above still read rp.reply and rp.call.
    purchase_reply_end(&p->outcome, &rp);
}

// Rectangles are x, y, width, height. The right and bottom edges lie outside: for {10, 10, 100,
// 40}, x = 10 hits and x = 110 does not.
bool inside(const float r[4], float x, float y) { return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]; }

} // namespace

// The id is used directly as the index into the table built from GAMEPASS_MESSAGES, so it must be
// one of that list's entries.
const char *gamepass_message(GamepassMessage id)
{
    static const char *const texts[] = {
#define X(id, text) text,
        GAMEPASS_MESSAGES(X)
#undef X
    };
    return texts[id];
}

// ---- lifecycle ----

void gamepass_prompt_reset(GamepassPrompt *p, const char *base_url)
{
    if (!p) return;
    // An outcome not taken yet is reported before the new one; one whose
    // purchase is out waits for its answer.
    purchase_outcome_carry(&p->outcome, purchase_out(p));
    // The outcome has to survive the memset below, so it is set aside here and put back
    // afterwards. A carried count outside 0 to PURCHASE_OUTCOMES_CARRIED is treated as nothing
    // carried.
    PurchaseOutcomes outcome = p->outcome;
    if (outcome.carried_count < 0 || outcome.carried_count > PURCHASE_OUTCOMES_CARRIED) outcome.carried_count = 0;
    // Must precede the memset, which would wipe the handle and leave the texture allocated.
    texture_delete(&p->emblem_texture);
    std::memset(p, 0, sizeof *p);
    p->outcome = outcome;
    g_gamepass_calls.gen++;
    p->open = 1;
    utf8_copy_cut(p->base_url, sizeof p->base_url, base_url, sizeof p->base_url - 1);
    platform_set_cursor_shape(0);
}

// Starts an outcome for the pass and requests its details. On a prompt that is not open it records
// the outcome and the id but sends nothing, so gamepass_prompt_reset has to come first. Each way
// the load can fail here decides the outcome as not bought, so gamepass_take_result is not left
// waiting.
void gamepass_prompt_open(GamepassPrompt *p, int32_t pass_id)
{
    if (!p || pass_id <= 0) return;
    purchase_outcome_begin(&p->outcome, pass_id);
    p->pass_id = pass_id;
    if (!p->open) return;
    p->loading = 1;
    p->error[0] = p->info[0] = 0;
    drop_emblem(p);
    if (!account_signed_in()) {
        p->loading = 0;
        set_error(p, GAMEPASS_MSG_LOGIN);
        decide(p, false);
        return;
    }
    ApiForm q;
    api_form_init(&q);
    api_form_add(&q, "action", "gamepass_get");
    api_form_add(&q, "session_token", account_token());
    api_form_add_int(&q, "pass_id", pass_id);
    char url[API_FORM_CAPACITY + 320];
    // The chain stops at the first failure, so a form that overflowed or a URL that was cut is
    // never sent.
    bool ok = !q.overflow && endpoint(p, url, sizeof url, q.text) && queue(p, CALL_PASS, url, nullptr, on_pass);
    // The session token sits in the form and, this being a GET, in the URL as well, so both stack
    // buffers are wiped whether or not the request went out.
    explicit_bzero(&q, sizeof q);
    explicit_bzero(url, sizeof url);
    if (!ok) {
        p->loading = 0;
        set_error(p, GAMEPASS_MSG_LOAD_FAILED);
        decide(p, false);
    }
}

// Fills the record from a reply. The id and the balance keep their present values when the reply
// lacks them, the price becomes 0, and the texts are emptied first so nothing of an earlier pass
// remains. The owned and offsale flags are set only by an explicit true.
void gamepass_read_pass(GamepassPrompt *p, const char *reply)
{
    ApiReply *r = api_reply_parse(reply ? reply : "");
    p->pass_id = api_reply_count(r, "id", p->pass_id);
    p->name[0] = p->description[0] = p->emblem_url[0] = 0;
    api_reply_string(r, "name", p->name, sizeof p->name);
    api_reply_string(r, "description", p->description, sizeof p->description);
    p->price = api_reply_count(r, "price", 0);
    p->duz = api_reply_count(r, "duz", p->duz);
    p->owned = api_reply_truth(r, "owned") == 1;
    p->offsale = api_reply_truth(r, "offsale") == 1;
    api_reply_string(r, "emblem", p->emblem_url, sizeof p->emblem_url);
    api_reply_free(r);
}

bool gamepass_emblem_address(const GamepassPrompt *p, char *out, size_t size)
{
    return api_url_on_base(base_of(p), p->emblem_url, out, size);
}

// Sends the purchase of the pass shown. The buying flag blocks a second one until on_purchase
// clears it. Failures here clear the flag and show a message but leave the outcome undecided, so
// the user can try again; closing the prompt settles it.
void gamepass_purchase(GamepassPrompt *p)
{
    if (!p || p->buying || p->loading || p->owned || p->offsale || p->pass_id <= 0) return;
    p->buying = 1;
    p->info[0] = 0;
    if (!account_signed_in()) {
        p->buying = 0;
        set_error(p, GAMEPASS_MSG_LOGIN);
        return;
    }
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", "gamepass_purchase");
    api_form_add_int(&f, "pass_id", p->pass_id);
    api_form_add(&f, "session_token", account_token());
    char url[512];
    // The token goes in the POST body, so the URL has no query and only the form needs wiping.
    bool ok = !f.overflow && endpoint(p, url, sizeof url, nullptr) && queue(p, CALL_PURCHASE, url, f.text, on_purchase);
    explicit_bzero(&f, sizeof f);
    if (!ok) {
        p->buying = 0;
        set_error(p, GAMEPASS_MSG_PURCHASE_FAILED);
    }
}

void gamepass_prompt_close(GamepassPrompt *p)
{
    if (!p) return;
    // Must run before open and buying are cleared below, since purchase_out reads both.
    purchase_outcome_close(&p->outcome, purchase_out(p));   // a purchase out decides it when it answers
    drop_emblem(p);
    p->open = 0;
    p->loading = p->buying = p->pressed = 0;
    // Drops pass and emblem replies still under way. A purchase's answer is still taken by
    // on_purchase, which then leaves the prompt's message lines and button alone.
    g_gamepass_calls.gen++;
    platform_set_cursor_shape(0);
}

// Releases the picture and invalidates replies, but unlike gamepass_prompt_close it neither
// settles the outcome nor touches the cursor.
void gamepass_prompt_free(GamepassPrompt *p)
{
    if (!p) return;
    drop_emblem(p);
    p->open = 0;
    g_gamepass_calls.gen++;
}

bool gamepass_take_result(GamepassPrompt *p, int32_t *pass_id, bool *purchased)
{
    return p && purchase_outcome_take(&p->outcome, pass_id, purchased);
}

bool gamepass_prompt_is_open(const GamepassPrompt *p) { return p && p->open; }

// ---- drawing ----

void gamepass_text_init() { text_init(); }

// Places every rectangle from the window size. At 800 by 600 the dialog is 420 by 340 at (190,
// 130) and m is 1; the buttons' row is 100 + 12 + 120 = 232 wide, so Cancel starts at 190 + 94 =
// 284 and Buy at 396, both at y = 410.
void gamepass_layout(GamepassPrompt *p, int width, int height)
{
    float w = std::min((float)width - 32, 420.0f), h = std::min((float)height - 32, 340.0f);
    float x = (width - w) * 0.5f, y = (height - h) * 0.5f;
    // The scale runs from 0.85 to 1, as w never exceeds 420. A window 300 wide gives w = 268 and a
    // ratio of about 0.64, raised to 0.85; the buttons' row then takes about 197 and still fits.
    float m = std::max(0.85f, w / 420.0f);
    float *d = p->dialog;
    d[0] = x, d[1] = y, d[2] = w, d[3] = h;
    float c = 32 * m;
    p->close[0] = x + w - 12 * m - c, p->close[1] = y + 12 * m, p->close[2] = p->close[3] = c;
    p->emblem[0] = x + 20 * m, p->emblem[1] = y + 48 * m, p->emblem[2] = p->emblem[3] = 96 * m;
    float cw = 100 * m, bw = 120 * m, gap = 12 * m, bh = 40 * m;
    float left = x + (w - (cw + gap + bw)) * 0.5f, top = y + h - 60 * m;
    p->cancel[0] = left, p->cancel[1] = top, p->cancel[2] = cw, p->cancel[3] = bh;
    p->buy[0] = left + cw + gap, p->buy[1] = top, p->buy[2] = bw, p->buy[3] = bh;
}

static void centred_label(const char *text, const float r[4], float size, const float col[3])
{
    float tw = text_measure_width(text, size);
    // Centred by measured width, then raised by a tenth of the text size: size 16 in a box 40 high
    // starts 12 - 1.6 = 10.4 below its top.
    ui_draw_text(text, r[0] + (r[2] - tw) * 0.5f, r[1] + (r[3] - size) * 0.5f - size * 0.1f, size, col[0], col[1], col[2], 1);
}

void gamepass_prompt_draw(GamepassPrompt *p, Renderer *, int width, int height, float)
{
    if (!p || !p->open || width < 1 || height < 1) return;
    gamepass_text_init();
    ui_begin_window_frame(width, height);
    // Laid out anew on each draw, so the rectangles the mouse handler tests are those last drawn,
    // even after a resize.
    gamepass_layout(p, width, height);
    const UiPalette *pal = ui_theme_get();
    const float *bg = pal->c[UI_COLOR_BACKGROUND], *fg = pal->c[UI_COLOR_TEXT], *line = pal->c[UI_COLOR_BORDER];
    const float *accent = pal->c[UI_COLOR_ACCENT], *second = pal->c[UI_COLOR_TEXT_SECONDARY];
    const float *warn = pal->c[UI_COLOR_WARNING], *on_accent = pal->c[UI_COLOR_ON_ACCENT];
    const float *d = p->dialog;
    ui_draw_rect(0, 0, (float)width, (float)height, 0.1f, 0.12f, 0.08f, 0.55f);
    ui_draw_rounded_rect(d[0], d[1], d[2], d[3], 12, bg[0], bg[1], bg[2], 1);
    ui_draw_rect(d[0], d[1], d[2], 4, accent[0], accent[1], accent[2], 1);
    ui_draw_rounded_rect(p->close[0], p->close[1], p->close[2], p->close[3], 6, line[0], line[1], line[2], 1);
    centred_label("X", p->close, 16, fg);
    ui_draw_text("Gamepass", d[0] + 20, d[1] + 16, 22, fg[0], fg[1], fg[2], 1);

    // Text starts 20 from the dialog's left edge, or to the right of the emblem when there is one:
    // at scale 1 that is 20 + 96 + 14 = 130. The emblem's frame appears as soon as its address is
    // known, before the picture arrives.
    float column = d[0] + 20;
    if (p->emblem_url[0]) {
        const float *e = p->emblem;
        ui_draw_rounded_rect(e[0], e[1], e[2], e[3], 8, line[0], line[1], line[2], 1);
        if (p->emblem_texture) ui_draw_image(p->emblem_texture, e[0] + 4, e[1] + 4, e[2] - 8, e[3] - 8);
        column = e[0] + e[2] + 14;
    }
    if (p->name[0]) ui_draw_text(p->name, column, d[1] + 52, 20, fg[0], fg[1], fg[2], 1);
    char price[48], balance[48];
    // Owned is tested before offsale, so a pass the user already has reads "Owned" even when it is
    // no longer sold. The button below follows the same order.
    if (p->owned) std::snprintf(price, sizeof price, "Owned");
    else if (p->offsale) std::snprintf(price, sizeof price, "Offsale");
    else std::snprintf(price, sizeof price, "%d Duz", p->price);
    ui_draw_text(price, column, d[1] + 82, 16, fg[0], fg[1], fg[2], 1);
    std::snprintf(balance, sizeof balance, "Balance: %d Duz", p->duz);
    ui_draw_text(balance, column, d[1] + 104, 14, second[0], second[1], second[2], 1);
    // The lower limit is 104 above the dialog's bottom edge, just clear of the message line at
    // 100.
    if (p->description[0])
        catalog_draw_wrapped(p->description, column, d[1] + 130, d[0] + d[2] - 20 - column, d[1] + d[3] - 104, 14, 18, second);
    // Error and info share one line, and an error hides the info.
    if (p->error[0]) ui_draw_text(p->error, d[0] + 20, d[1] + d[3] - 100, 14, warn[0], warn[1], warn[2], 1);
    else if (p->info[0]) ui_draw_text(p->info, d[0] + 20, d[1] + d[3] - 100, 14, accent[0], accent[1], accent[2], 1);

    ui_draw_rounded_rect(p->cancel[0], p->cancel[1], p->cancel[2], p->cancel[3], 8, line[0], line[1], line[2], 1);
    centred_label("Cancel", p->cancel, 16, fg);
    const float *b = p->buy;
    if (p->owned || p->offsale) {
        ui_draw_rounded_rect(b[0], b[1], b[2], b[3], 8, line[0], line[1], line[2], 1);
        centred_label(p->owned ? "Owned" : "Offsale", b, 16, second);
    } else {
        ui_draw_rounded_rect(b[0], b[1], b[2], b[3], 8, accent[0], accent[1], accent[2], 1);
        centred_label(p->price < 1 ? "Get free" : "Buy", b, 16, on_accent);
    }
    ui_end_frame();
    glEnable(GL_DEPTH_TEST);
}

// ---- input ----

bool gamepass_prompt_mouse_down(GamepassPrompt *p, float, float)
{
    // While open, the prompt claims a press anywhere in the window, not just inside the dialog.
    // The position is ignored because the release decides what happens.
    if (!gamepass_prompt_is_open(p)) return false;
    p->pressed = 1;
    return true;
}

void gamepass_prompt_mouse_up(GamepassPrompt *p, float x, float y)
{
    // A release counts only after a press the prompt itself received, so a click that began before
    // it opened cannot buy or close anything.
    if (!gamepass_prompt_is_open(p) || !p->pressed) return;
    p->pressed = 0;
    // The rectangles are all zero after a reset until the first draw, and the width is below 1 in
    // a window 32 wide or less. Without this test such a release would count as outside the dialog
    // and close it.
    if (p->dialog[2] < 1) return;
    if (inside(p->close, x, y) || inside(p->cancel, x, y)) {
        gamepass_prompt_close(p);
    } else if (inside(p->buy, x, y)) {
        // A release on the button while it is inactive ends here and does nothing, as does one on
        // the dialog's empty area.
        if (!p->owned && !p->offsale && !p->buying && !p->loading) gamepass_purchase(p);
    } else if (!inside(p->dialog, x, y)) {
        gamepass_prompt_close(p);
    }
}

bool gamepass_prompt_key(GamepassPrompt *p, int key)
{
    if (!gamepass_prompt_is_open(p)) return false;
    if (key == 27 || key == 256) gamepass_prompt_close(p);
    // Every key is reported as handled while the prompt is open, including those it has no use
    // for.
    return true;
}

// Binds the routing table to the one global prompt. The lambdas capture nothing, so g_gamepass is
// the only record these routes reach.
void gamepass_install_routes(RoutingTargets *t)
{
    t->gamepass_is_open = [] { return gamepass_prompt_is_open(&g_gamepass); };
    t->gamepass_key = [](int key, bool, bool) { return gamepass_prompt_key(&g_gamepass, key); };
    t->gamepass_mouse = [](float x, float y, int button, bool pressed) {
        if (button != INPUT_MOUSE_LEFT) return;
        if (pressed) gamepass_prompt_mouse_down(&g_gamepass, x, y);
        else gamepass_prompt_mouse_up(&g_gamepass, x, y);
    };
    t->gamepass_reset = [](const char *base_url) { gamepass_prompt_reset(&g_gamepass, base_url); };
    t->gamepass_open = [](int32_t id) { gamepass_prompt_open(&g_gamepass, id); };
    t->gamepass_take_result = [](int32_t *id, bool *purchased) { return gamepass_take_result(&g_gamepass, id, purchased); };
    account_listen(gamepass_account_changed);
}

// Another account (or none): the prompt closes, its requests' replies are
// dropped, and an outcome waiting on its purchase reads as not bought.
void gamepass_account_changed()
{
    // Done even when the prompt is closed, because an outcome can still be waiting on a purchase
    // after closing. It comes before the close so that the close finds the outcome already given
    // up.
    purchase_outcome_abandon(&g_gamepass.outcome);
    if (gamepass_prompt_is_open(&g_gamepass)) gamepass_prompt_close(&g_gamepass);
}
