// Catalog: the record's lifecycle, the list, item and purchase requests of
// "catalog_client.php" on the service base URL (queued, every value
// percent-encoded), the item reader (one item object at a time), the price and
// buying rules, the prompt's outcome and the thumbnails. A reply carries the
// request tag of its call, so one that arrives after the list was replaced
// or the catalog closed changes nothing, and one of an account that is no
// longer signed in is dropped. A purchase's answer is the exception to the
// closing: whatever the service decided is reported and shown, open or closed.
#include "screens/catalog.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "platform/utf8.h"
#include "render/picture_cache.h"
#include "render/texture.h"
#include "ui/routing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// The catalog screen's record: its list, the item shown, scrolling and the last draw's metrics.
CatalogScreen g_catalog;

namespace {

// The slot of a REQ_CATALOG request; lists carry the list's generation, the
// item the catalog's open generation. Purchases take the slots from
// CALL_PURCHASE on, one per purchase out (screens/purchase_outcome.h).
enum CatalogCall { CALL_LIST, CALL_APPEND, CALL_ITEM, CALL_PURCHASE, CALL_KINDS = CALL_PURCHASE };

// The catalog's calls out with their generations, and the purchases under way.
struct {
    uint32_t open_gen;              // advanced by every open and close
    uint32_t list_gen;              // advanced whenever the list is replaced
    uint32_t thumb_gen;             // advanced whenever the thumbnails are dropped
    int thumbs_in_flight;
    uint32_t call_account[CALL_KINDS]; // the account's generation when the latest call of each kind went out
    PurchaseCalls purchases;
} g_catalog_calls;

const char *const kCategoryTypes[CATALOG_CATEGORIES] = {"all", "shirt", "pants", "head", "accessory", "package", "gear"};
const char *const kSortNames[CATALOG_SORTS] = {"recommended", "newest", "popular"};
const char *const kFilterNames[4] = {"", "limited", "moderators", "creators"};

void copy_text(char *dst, size_t cap, const char *src, size_t max_chars)
{
    if (!src) src = "";
    size_t n = (size_t)utf8_prefix(src, (int)std::min(max_chars, (size_t)INT32_MAX), (int)cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

const char *base_of(const CatalogScreen *s) { return s->base_url[0] ? s->base_url : api_base_url(); }

uint32_t call_generation(CatalogCall call) { return call <= CALL_APPEND ? g_catalog_calls.list_gen : g_catalog_calls.open_gen; }

void *call_tag(CatalogCall call)
{
    g_catalog_calls.call_account[call] = account_generation();
    return request_tag_make(REQ_CATALOG, call, call_generation(call));
}

// Whether a reply still belongs to the open catalog, for list replies to its
// list, and to the account signed in when it went out.
bool current(const void *tag, CatalogCall call)
{
    return g_catalog.open && request_tag_is(tag, REQ_CATALOG, call, call_generation(call)) &&
           account_current(g_catalog_calls.call_account[call]);
}

// Whether the purchase of the prompt's item is out.
bool prompt_purchase_out(const CatalogScreen *s)
{
    return s->open && s->buying && s->outcome.pending && s->buying_id == s->outcome.id;
}

// Tabs become blanks: names and descriptions are drawn on one line or wrapped at blanks.
void read_text(const ApiReply *item, const char *key, char *out, size_t cap)
{
    out[0] = 0;
    api_reply_string(item, key, out, cap);
    for (char *p = out; *p; p++)
        if (*p == '\t') *p = ' ';
}

bool reply_ok(const ApiReply *r) { return api_reply_truth(r, "ok") == 1; }

void set_message(CatalogScreen *s, const char *text) { copy_text(s->message, sizeof s->message, text, sizeof s->message); }

// The reply's "error" text, else the fallback.
void error_message(CatalogScreen *s, const ApiReply *r, CatalogMessage fallback)
{
    char e[128] = "";
    if (!r || !api_reply_string(r, "error", e, sizeof e)) std::snprintf(e, sizeof e, "%s", catalog_message(fallback));
    set_message(s, e);
}

void balances(CatalogScreen *s, const ApiReply *r)
{
    s->bricks = api_reply_count(r, "bricks", s->bricks);
    s->duz = api_reply_count(r, "duz", s->duz);
}

void decide_prompt(CatalogScreen *s, bool purchased) { purchase_outcome_decide(&s->outcome, purchased); }

// The endpoint on the service base URL, with a query when one is given.
bool catalog_url(const CatalogScreen *s, char *url, size_t cap, const char *query)
{
    int n = std::snprintf(url, cap, "%s/api/catalog_client.php%s%s", base_of(s), query ? "?" : "", query ? query : "");
    return n > 0 && (size_t)n < cap;
}

void on_list_reply(const char *, const unsigned char *body, size_t len, void *user);
void on_item_reply(const char *, const unsigned char *body, size_t len, void *user);
void on_purchase_reply(const char *, const unsigned char *body, size_t len, void *user);

// Reads one item object of "items" into the next free entry; id 0 and below are not kept.
struct ParseTarget {
    CatalogScreen *s;
};

void read_item(const ApiReply *obj, int, void *user)
{
    CatalogScreen *s = ((ParseTarget *)user)->s;
    if (s->item_count >= CATALOG_ITEMS_MAX) return;
    CatalogItem it = {};
    it.id = api_reply_count(obj, "id", 0);
    if (it.id <= 0) return;
    read_text(obj, "name", it.name, sizeof it.name);
    read_text(obj, "type", it.type, sizeof it.type);
    read_text(obj, "creator", it.creator, sizeof it.creator);
    read_text(obj, "image_path", it.image_path, sizeof it.image_path);
    read_text(obj, "mesh_style", it.mesh_style, sizeof it.mesh_style);
    if (!it.mesh_style[0]) std::snprintf(it.mesh_style, sizeof it.mesh_style, "legacy");
    read_text(obj, "description", it.description, sizeof it.description);
    it.price = api_reply_count(obj, "price", -1);
    char currency[8] = "";
    api_reply_string(obj, "price_currency", currency, sizeof currency);
    it.price_in_duz = std::strcmp(currency, "duz") == 0;
    it.resale = api_reply_count(obj, "resale", 0);
    it.owned = api_reply_truth(obj, "owned") == 1;
    it.limited = api_reply_truth(obj, "limited") == 1;
    it.offsale = api_reply_truth(obj, "offsale") == 1 || it.price < 0;
    it.donate = api_reply_truth(obj, "donate") == 1;
    s->items[s->item_count++] = it;
}

} // namespace

const char *catalog_message(CatalogMessage id)
{
    static const char *const texts[] = {
#define X(id, text) text,
        CATALOG_MESSAGES(X)
#undef X
    };
    return texts[id];
}

int catalog_thumbs_in_flight() { return g_catalog_calls.thumbs_in_flight; }

// ---- lifecycle ----

void catalog_open(CatalogScreen *s, const char *base_url, const char *skin)
{
    if (!s) return;
    catalog_free_thumbnails(s);
    // An outcome not taken yet is still reported, before the new one; one whose
    // purchase is out waits for its answer.
    purchase_outcome_carry(&s->outcome, prompt_purchase_out(s));
    PurchaseOutcomes outcome = s->outcome;
    if (outcome.carried_count < 0 || outcome.carried_count > PURCHASE_OUTCOMES_CARRIED) outcome.carried_count = 0;
    std::memset(s, 0, sizeof *s);
    s->outcome = outcome;
    g_catalog_calls.open_gen++, g_catalog_calls.list_gen++;
    s->open = s->loading = s->first_frame = 1;
    s->page = 1;
    s->yaw = 200, s->pitch = 10, s->distance = 6, s->look_height = 2.5;
    copy_text(s->base_url, sizeof s->base_url, base_url, sizeof s->base_url - 1);
    copy_text(s->skin, sizeof s->skin, skin && skin[0] ? skin : "#eaeaea", 7);
}

bool catalog_is_open(const CatalogScreen *s) { return s && s->open; }

void catalog_close(CatalogScreen *s)
{
    if (!s) return;
    purchase_outcome_close(&s->outcome, prompt_purchase_out(s));   // a purchase out decides it when it answers
    catalog_free_thumbnails(s);
    s->open = 0;
    s->fetching = s->item_fetching = s->loading_more = s->buying = 0;
    g_catalog_calls.open_gen++;
    platform_set_cursor_shape(0);
}

bool catalog_key(CatalogScreen *s, int key)
{
    if (!catalog_is_open(s)) return false;
    if (key != 27 && key != 256) return true;
    if (s->outcome.pending) {
        catalog_close(s);
    } else if (s->view == 1) {
        s->view = 0;
        s->message[0] = s->status[0] = 0;
    } else {
        catalog_close(s);
    }
    return true;
}

// ---- list ----

void catalog_fetch_page(CatalogScreen *s, bool append)
{
    if (!s) return;
    if (!account_signed_in()) {
        set_message(s, catalog_message(CATALOG_MSG_LOGIN));
        s->loading = 0;
        return;
    }
    if (!append) {
        s->page = 1, s->scroll = 0;
        g_catalog_calls.list_gen++;   // an older page still out is dropped
    }
    ApiForm q;
    api_form_init(&q);
    api_form_add(&q, "action", "list");
    api_form_add(&q, "session_token", account_token());
    api_form_add(&q, "type", kCategoryTypes[std::clamp(s->category, 0, CATALOG_CATEGORIES - 1)]);
    api_form_add_int(&q, "page", s->page);
    api_form_add(&q, "sort", kSortNames[std::clamp(s->sort, 0, CATALOG_SORTS - 1)]);
    if (s->list_filter >= 1 && s->list_filter <= 3) api_form_add(&q, "by", kFilterNames[s->list_filter]);
    char url[API_FORM_CAPACITY + 256];
    bool ok = !q.overflow && catalog_url(s, url, sizeof url, q.text);
    explicit_bzero(&q, sizeof q);
    if (!ok) {
        set_message(s, catalog_message(CATALOG_MSG_LOAD_FAILED));
        s->loading = 0;
        if (append) s->has_more = 0, s->loading_more = 0;
        return;
    }
    if (append) s->loading_more = 1;
    else s->fetching = 1;
    http_get_async(url, on_list_reply, call_tag(append ? CALL_APPEND : CALL_LIST));
    explicit_bzero(url, sizeof url);
}

void catalog_parse_items(CatalogScreen *s, const char *reply, bool append)
{
    if (!s) return;
    if (!append) {
        catalog_free_thumbnails(s);
        s->item_count = 0;
    }
    if (s->item_count < 0 || s->item_count > CATALOG_ITEMS_MAX) s->item_count = 0;
    ApiReply *r = api_reply_parse(reply ? reply : "");
    ParseTarget t{s};
    api_reply_each_object(r, "items", 1 << 20, read_item, &t);
    api_reply_free(r);
}

namespace {

void on_list_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    bool append = request_tag_read(user).slot == CALL_APPEND;
    if (!current(user, append ? CALL_APPEND : CALL_LIST)) return;
    CatalogScreen *s = &g_catalog;
    if (append) s->loading_more = 0;
    else s->fetching = 0;
    s->loading = 0;
    if (!body) {
        set_message(s, catalog_message(CATALOG_MSG_LOAD_FAILED));
        if (append) s->has_more = 0;   // a failed page ends the paging until the list is replaced
        return;
    }
    std::string text((const char *)body, len);
    ApiReply *r = api_reply_parse(text.c_str());
    balances(s, r);
    s->has_more = api_reply_truth(r, "has_more") == 1;
    if (reply_ok(r)) {
        catalog_parse_items(s, text.c_str(), append);
        s->message[0] = 0;
        if (s->item_count > 0) s->thumbnails_pending = 1;
    } else {
        error_message(s, r, CATALOG_MSG_LOAD_FAILED);
        if (append) s->has_more = 0;
    }
    api_reply_free(r);
}

} // namespace

void catalog_next_page_rule(CatalogScreen *s)
{
    if (!s->has_more || s->item_count >= CATALOG_ITEMS_MAX || s->loading_more || s->fetching) return;
    if (s->scroll < s->max_scroll - 80 * s->scale) return;
    s->page++;
    catalog_fetch_page(s, true);
}

// ---- one item as a purchase prompt ----

void catalog_open_item(CatalogScreen *s, int32_t item_id)
{
    if (!s || item_id <= 0) return;
    purchase_outcome_begin(&s->outcome, item_id);
    if (!s->open) return;
    char query[64], url[API_FORM_CAPACITY + 256];
    ApiForm q;
    api_form_init(&q);
    api_form_add(&q, "action", "get");
    api_form_add(&q, "session_token", account_token());
    std::snprintf(query, sizeof query, "%d", item_id);
    api_form_add(&q, "item_id", query);
    bool ok = !q.overflow && catalog_url(s, url, sizeof url, q.text);
    explicit_bzero(&q, sizeof q);
    if (!ok) {
        set_message(s, catalog_message(CATALOG_MSG_ITEM_FAILED));
        decide_prompt(s, false);
        return;
    }
    s->item_fetching = 1;
    http_get_async(url, on_item_reply, call_tag(CALL_ITEM));
    explicit_bzero(url, sizeof url);
}

namespace {

void on_item_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    if (!current(user, CALL_ITEM)) return;
    CatalogScreen *s = &g_catalog;
    s->item_fetching = 0;
    if (!body) {
        set_message(s, catalog_message(CATALOG_MSG_ITEM_FAILED));
        decide_prompt(s, false);
        return;
    }
    std::string text((const char *)body, len);
    ApiReply *r = api_reply_parse(text.c_str());
    if (reply_ok(r)) {
        g_catalog_calls.list_gen++;   // the item replaces the list; a page still out is dropped
        s->fetching = 0;
        catalog_parse_items(s, text.c_str(), false);
        if (s->item_count == 0) {
            set_message(s, catalog_message(CATALOG_MSG_ITEM_MISSING));
            decide_prompt(s, false);
        } else {
            s->selected = s->items[0];
            s->loading = 0;
            s->view = 1;
            s->message[0] = s->status[0] = 0;
            catalog_preview_preset(s, s->selected.type);
            s->thumbnails_pending = 1;
        }
    } else {
        error_message(s, r, CATALOG_MSG_ITEM_MISSING);
        decide_prompt(s, false);
    }
    api_reply_free(r);
}

} // namespace

// ---- prices and buying ----

void catalog_price_label(int32_t price, bool duz, int32_t resale, bool offsale, bool donate, char *out, size_t size)
{
    if (!out || size == 0) return;
    if (donate) std::snprintf(out, size, "Donate");
    else if (offsale && resale < 1) std::snprintf(out, size, "Offsale");
    else if (offsale) std::snprintf(out, size, "From %d", resale);
    else if (price == 0) std::snprintf(out, size, "Free");
    else if (duz) std::snprintf(out, size, "%d Duz", price);
    else std::snprintf(out, size, "%d Bricks", price);
}

void catalog_buy(CatalogScreen *s)
{
    if (!s || s->view != 1) return;
    CatalogItem *it = &s->selected;
    if (it->donate) {
        char url[256];
        int n = std::snprintf(url, sizeof url, "%s/donate/", base_of(s));
        if (n > 0 && (size_t)n < sizeof url) platform_open_url(url);
        return;
    }
    if (s->buying || it->id <= 0 || it->owned || (it->offsale && it->resale < 1)) return;
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "action", "purchase");
    api_form_add_int(&f, "item_id", it->id);
    api_form_add(&f, "session_token", account_token());
    char url[512];
    bool ok = !f.overflow && catalog_url(s, url, sizeof url, nullptr);
    void *tag = ok ? purchase_call_begin(&g_catalog_calls.purchases, REQ_CATALOG, CALL_PURCHASE, it->id, g_catalog_calls.open_gen) : nullptr;
    s->status[0] = 0;
    if (!tag) {
        explicit_bzero(&f, sizeof f);
        set_message(s, catalog_message(CATALOG_MSG_PURCHASE_FAILED));
        return;
    }
    s->buying = 1;
    s->buying_id = it->id;
    http_post_async(url, f.text, on_purchase_reply, tag);
    explicit_bzero(&f, sizeof f);
}

namespace {

// The service's answer stands even when the catalog closed or opened again
// since: the outcome, the balance and the owned flags take it. Only an answer
// for an account that is no longer signed in is dropped.
void on_purchase_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    PurchaseReply rp;
    if (!purchase_reply_take(&g_catalog_calls.purchases, user, REQ_CATALOG, CALL_PURCHASE, body, len, &rp)) return;
    CatalogScreen *s = &g_catalog;
    bool shown = s->open && rp.call.opening == g_catalog_calls.open_gen;   // the same opening: its lines and button too
    if (shown) s->buying = 0;
    if (rp.bought) {
        balances(s, rp.reply);
        if (s->selected.id == rp.call.id) s->selected.owned = 1;
        for (int i = 0; i < s->item_count; i++)
            if (s->items[i].id == rp.call.id) s->items[i].owned = 1;
    }
    if (shown && rp.bought) {
        s->message[0] = 0;
        std::snprintf(s->status, sizeof s->status, "%s", catalog_message(CATALOG_MSG_ADDED));
    } else if (shown) {
        error_message(s, rp.reply, CATALOG_MSG_PURCHASE_FAILED);
    }
    purchase_reply_end(&s->outcome, &rp);
}

} // namespace

bool catalog_take_result(CatalogScreen *s, int32_t *item_id, bool *purchased)
{
    return s && purchase_outcome_take(&s->outcome, item_id, purchased);
}

// ---- thumbnails ----

bool catalog_thumbnail_url(const CatalogScreen *s, const char *path, char *out, size_t size)
{
    return api_url_on_base(base_of(s), path, out, size);
}

namespace {

// Cells draw their picture at most 88 x 88 layout units at the largest scale
// (2.25): kept at 256 x 256, refused above 4096 a side from the header.
const PictureUse kThumbnailUse = {CATALOG_THUMB_MIN_BYTES, 0, {CATALOG_THUMB_MAX_SIDE, CATALOG_THUMB_FIT, CATALOG_THUMB_FIT, false},
                                  nullptr, true};

// A thumbnail's reply: item index in the slot, the thumbnails' generation.
bool catalog_on_thumbnail_loaded(void *tag, const PictureResult *r)
{
    if (g_catalog_calls.thumbs_in_flight > 0) g_catalog_calls.thumbs_in_flight--;
    RequestTag t = request_tag_read(tag);
    CatalogScreen *s = &g_catalog;
    if (t.kind != REQ_THUMBNAIL || t.generation != g_catalog_calls.thumb_gen || !s->open || t.slot >= (uint32_t)s->item_count) return false;
    CatalogItem *it = &s->items[t.slot];
    it->thumbnail_done = 1;
    if (!r->texture) return false;
    picture_cache_release(&it->thumbnail);
    it->thumbnail = r->texture;
    return true;
}

} // namespace

// Pictures come through the picture cache: a list opened again takes the ones
// it holds at once, and a picture that failed is fetched again only on the
// retry rule.
void catalog_request_thumbnails(CatalogScreen *s)
{
    if (!s->open || !s->thumbnails_pending) return;
    int total = s->item_count;
    for (int i = 0; i < total; i++) {
        CatalogItem *it = &s->items[i];
        if (it->thumbnail_done || it->thumbnail_requested) continue;
        if (g_catalog_calls.thumbs_in_flight >= CATALOG_THUMBS_IN_FLIGHT) return;
        char url[512];
        if (!catalog_thumbnail_url(s, it->image_path, url, sizeof url)) {
            it->thumbnail_done = 1;
            continue;
        }
        it->thumbnail_requested = 1;
        void *tag = request_tag_make(REQ_THUMBNAIL, (uint32_t)i, g_catalog_calls.thumb_gen);
        if (picture_cache_request(url, asset_fetch, &kThumbnailUse, catalog_on_thumbnail_loaded, tag, &it->thumbnail)) g_catalog_calls.thumbs_in_flight++;
        else it->thumbnail_done = 1;   // held, or failed before and not due again
    }
    s->thumbnails_pending = 0;
}

void catalog_free_thumbnails(CatalogScreen *s)
{
    g_catalog_calls.thumb_gen++;
    g_catalog_calls.thumbs_in_flight = 0;
    if (!s) return;
    if (s->item_count < 0 || s->item_count > CATALOG_ITEMS_MAX) s->item_count = 0;
    for (int i = 0; i < s->item_count; i++) {
        CatalogItem *it = &s->items[i];
        picture_cache_release(&it->thumbnail);
        it->thumbnail_done = it->thumbnail_requested = 0;
    }
    if (s->item_count > 0) s->thumbnails_pending = 1;
}

// ---- the routers' entries ----

void catalog_install_routes(RoutingTargets *t)
{
    t->catalog_is_open = [] { return catalog_is_open(&g_catalog); };
    t->catalog_key = [](int key, bool, bool) { return catalog_key(&g_catalog, key); };
    t->catalog_mouse = [](float x, float y, int button, bool pressed) {
        if (button != INPUT_MOUSE_LEFT) return;
        if (pressed) catalog_mouse_down(&g_catalog, x, y);
        else catalog_mouse_up(&g_catalog, x, y);
    };
    t->catalog_wheel = [](float x, float y, float delta) { return catalog_scroll(&g_catalog, x, y, delta); };
    t->catalog_open = [](const char *base_url, const OverlayLook *look) {
        catalog_open(&g_catalog, base_url, look ? look->skin : nullptr);
    };
    t->catalog_take_result = [](int32_t *id, bool *purchased) { return catalog_take_result(&g_catalog, id, purchased); };
    account_listen(catalog_account_changed);
}

// Another account (or none): what showed the last one closes, its requests'
// replies are dropped, and a prompt waiting on its purchase reads as not bought.
void catalog_account_changed()
{
    purchase_outcome_abandon(&g_catalog.outcome);
    if (catalog_is_open(&g_catalog)) catalog_close(&g_catalog);
}
