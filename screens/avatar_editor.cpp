// Avatar editor, its state and rules: opening, the look, inventory and save
// requests and their replies, presses, wheel and keys, the slot toggles, the
// thumbnail downloads, the saved look and getters the game reads after a save,
// and the routers' entries. The drawing is in avatar_editor_draw.cpp.
#include "screens/avatar_editor.h"

#include "avatar/avatar.h"
#include "net/web/account.h"
#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/input.h"
#include "platform/request_tag.h"
#include "platform/utf8.h"
#include "render/picture_cache.h"
#include "render/texture.h"
#include "ui/routing.h"
#include "ui/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The editor's record: the look being edited, the inventory and its thumbnails, the preview.
AvatarEditor g_avatar_editor;

const char *const avatar_editor_palette[EDITOR_SWATCHES] = {
    "#eaeaea", "#f5d0c5", "#e0ac69", "#c68642", "#8d5524", "#5c3a21", "#3b2215", "#ffdbac", "#4da6cb", "#a8e063",
};
const char *const avatar_editor_tab_types[EDITOR_TABS] = {"shirt", "pants", "head", "accessory", "package", "gear"};

namespace {

const char DEFAULT_SKIN[] = "#eaeaea";

// Thumbnail downloads of every editor: in flight, and the generation that drops
// replies for an inventory replaced or closed since.
struct {
    int in_flight;
    uint32_t generation;
} g_editor_thumbs;

// The slot of a REQ_EDITOR call; its generation is the editor's opening serial,
// or for a save the save's own serial: a save outlives its opening.
enum ReplyKind { REPLY_LOOK, REPLY_INVENTORY, REPLY_SAVE, REPLY_KINDS };

// The signed-in account's generation when the latest call of each kind went
// out: a reply for an account no longer signed in is dropped.
static struct {
    uint32_t account_gen[REPLY_KINDS];
} g_editor_calls;


bool inside(EditorRect r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

void on_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    RequestTag req = request_tag_read(user);
    AvatarEditor *e = &g_avatar_editor;
    uint32_t expected = req.slot == REPLY_SAVE ? e->save_serial : e->serial;
    if (req.kind != REQ_EDITOR || req.slot >= REPLY_KINDS || expected != req.generation ||
        !account_current(g_editor_calls.account_gen[req.slot]))
        return;
    // The reply as text (the readers want a terminated string); no body: the call failed.
    char *text = nullptr;
    if (body) {
        text = (char *)std::malloc(len + 1);
        if (text) {
            std::memcpy(text, body, len);
            text[len] = 0;
        }
    }
    if (req.slot == REPLY_LOOK) avatar_editor_on_look(e, text);
    else if (req.slot == REPLY_INVENTORY) avatar_editor_on_inventory(e, text);
    else avatar_editor_on_save(e, text);
    std::free(text);
}

void *request(AvatarEditor *e, ReplyKind kind)
{
    g_editor_calls.account_gen[kind] = account_generation();
    return request_tag_make(REQ_EDITOR, kind, kind == REPLY_SAVE ? e->save_serial : e->serial);
}

// Loading ends once neither the look nor the inventory is still to come.
void finish_loading(AvatarEditor *e)
{
    if (e->look_pending || e->look_waiting || e->inventory_pending || e->inventory_waiting) return;
    e->loading = 0;
}

void start_look(AvatarEditor *e)
{
    e->look_pending = 0;
    if (api_avatar_get_start(account_token(), on_reply, request(e, REPLY_LOOK))) {
        e->look_waiting = 1;
        return;
    }
    finish_loading(e);   // the look given at open stays
}

void start_inventory(AvatarEditor *e)
{
    e->inventory_pending = 0;
    avatar_editor_free_thumbnails(e);
    e->thumbnails_pending = 0;
    if (e->look_read) e->message[0] = 0;   // a look that did not load keeps saying so
    if (api_avatar_inventory_start(account_token(), on_reply, request(e, REPLY_INVENTORY))) {
        e->inventory_waiting = 1;
        return;
    }
    avatar_editor_on_inventory(e, nullptr);
}

void start_save(AvatarEditor *e)
{
    e->saving = 1;
    e->message[0] = 0;
    e->sent = e->look;
    e->save_serial++;
    e->save_opening = e->serial;
    const EditorLookFields &L = e->sent;
    if (api_avatar_save_start(account_token(), L.skin, L.shirt, L.pants, L.head, L.accessories, L.body_package,
                              L.gears, on_reply, request(e, REPLY_SAVE)))
        return;
    avatar_editor_on_save(e, nullptr);
}

// A press on a visible cell of the current tab.
void press_cell(AvatarEditor *e, int item)
{
    EditorLookFields &L = e->look;
    if (item < 0) {
        if (e->tab == EDITOR_TAB_HATS) std::memset(L.accessories, 0, sizeof L.accessories);
        else if (e->tab == EDITOR_TAB_PACKAGES) L.body_package = 0;
        else if (e->tab == EDITOR_TAB_GEARS) std::memset(L.gears, 0, sizeof L.gears);
        return;
    }
    int32_t id = e->inventory[item].id;
    switch (e->tab) {
    case EDITOR_TAB_SHIRTS: L.shirt = id; break;
    case EDITOR_TAB_PANTS: L.pants = id; break;
    case EDITOR_TAB_HEADS: L.head = id; break;
    case EDITOR_TAB_PACKAGES: L.body_package = id; break;
    case EDITOR_TAB_HATS: avatar_editor_toggle_slot(L.accessories, AVATAR_ACCESSORY_SLOTS, id); break;
    case EDITOR_TAB_GEARS: avatar_editor_toggle_slot(L.gears, AVATAR_GEAR_SLOTS, id); break;
    default: break;
    }
}

// Presses that change the look or start a save, once the look is in and no save is under way.
void press_editing(AvatarEditor *e, float x, float y)
{
    for (int i = 0; i < EDITOR_SWATCHES; i++)
        if (inside(avatar_editor_swatch_rect(e, i), x, y)) {
            utf8_copy_cut(e->look.skin, sizeof e->look.skin, avatar_editor_palette[i], sizeof e->look.skin - 1);
            return;
        }
    for (int t = 0; t < EDITOR_TABS; t++)
        if (inside(avatar_editor_tab_rect(e, t), x, y)) {
            e->tab = t;
            return;
        }
    int items[EDITOR_INVENTORY_MAX + 1];
    EditorRect rects[EDITOR_INVENTORY_MAX + 1];
    int n = avatar_editor_cells(e, items, rects, EDITOR_INVENTORY_MAX + 1);
    for (int i = 0; i < n; i++)
        if (inside(rects[i], x, y)) {
            press_cell(e, items[i]);
            return;
        }
    if (inside(avatar_editor_save_rect(e), x, y) && avatar_editor_can_save(e)) start_save(e);
}

// Cells draw their picture at 60 x 60: kept at 120 x 120 (twice, for sharpness
// on dense screens), refused above 4096 a side from the header.
const PictureUse kThumbnailUse = {16, 0, {EDITOR_THUMB_MAX_SIDE, EDITOR_THUMB_FIT, EDITOR_THUMB_FIT, false}, nullptr, true};

// A thumbnail's reply: the item in the slot, the thumbnails' generation.
bool avatar_thumbnail_loaded(void *tag, const PictureResult *r)
{
    if (g_editor_thumbs.in_flight > 0) g_editor_thumbs.in_flight--;
    RequestTag t = request_tag_read(tag);
    AvatarEditor *e = &g_avatar_editor;
    if (t.kind != REQ_THUMBNAIL || t.generation != g_editor_thumbs.generation || t.slot >= (uint32_t)e->inventory_count) return false;
    EditorThumb &thumb = e->thumbs[t.slot];
    thumb.done = 1;
    if (!r->texture || thumb.texture) return false;
    thumb.texture = r->texture;
    return true;
}

} // namespace

// ---- opening and closing -------------------------------------------------------------------

void avatar_editor_open(AvatarEditor *e, const char *base_url, const char *skin, int32_t shirt, int32_t pants,
                        int32_t head, const int32_t accessories[AVATAR_ACCESSORY_SLOTS], int32_t body_package)
{
    if (!e) return;
    avatar_editor_free_thumbnails(e);
    e->serial++;
    e->open = 1;
    e->saving = 0;
    e->message[0] = 0;   // the status stays: a save that succeeded is delivered all the same
    e->tab = EDITOR_TAB_SHIRTS;
    e->yaw = 200, e->pitch = 10, e->distance = 6;
    e->spin = 1, e->dragging = 0;
    e->panel = e->preview = {};
    e->pulse_time = 0;
    avatar_preview_force_reload();
    e->look_waiting = e->inventory_waiting = 0;
    e->look_read = e->inventory_read = 0;
    e->thumbnails_pending = 0;
    if (!account_signed_in()) {
        utf8_copy_cut(e->message, sizeof e->message, EDITOR_MSG_SIGN_IN, sizeof e->message - 1);
        e->loading = e->first_frame = e->look_pending = e->inventory_pending = 0;
        return;
    }
    utf8_copy_cut(e->base_url, sizeof e->base_url, base_url && base_url[0] ? base_url : api_production_site(), sizeof e->base_url - 1);
    EditorLookFields &L = e->look;
    L = {};
    utf8_copy_cut(L.skin, sizeof L.skin, skin && skin[0] ? skin : DEFAULT_SKIN, sizeof L.skin - 1);
    L.shirt = shirt, L.pants = pants, L.head = head;
    if (accessories) std::memcpy(L.accessories, accessories, sizeof L.accessories);
    L.body_package = body_package > 0 ? body_package : 0;
    e->saved = L;
    e->loading = e->first_frame = e->look_pending = e->inventory_pending = 1;
}

bool avatar_editor_is_open(const AvatarEditor *e) { return e && e->open; }

// A look is stored only over one that was read: the look given at open may be
// a default, and an unread inventory hides what the player owns.
bool avatar_editor_can_save(const AvatarEditor *e) { return e && e->open && e->look_read && e->inventory_read && !e->saving; }

void avatar_editor_close(AvatarEditor *e)
{
    if (!e) return;
    e->open = e->saving = e->dragging = 0;
    avatar_preview_force_reload();   // the preview's downloads still in flight are dropped
    avatar_editor_free_thumbnails(e);
}

bool avatar_editor_take_saved(AvatarEditor *e)
{
    if (!e || std::strcmp(e->status, EDITOR_STATUS_SAVED) != 0) return false;
    e->status[0] = 0;
    return true;
}

// What the last save stored. The editor's package value is the look's style
// bits (8 or more counts as 0); its body package is the look's package.
bool avatar_editor_take_saved_look(AvatarEditor *e, EditorLook *out)
{
    if (!avatar_editor_take_saved(e)) return false;
    *out = {};
    snprintf(out->colour, sizeof out->colour, "%s", e->stored.skin);
    out->shirt = e->stored.shirt;
    out->pants = e->stored.pants;
    out->head = e->stored.head;
    out->style = e->stored.package >= 0 && e->stored.package < 8 ? e->stored.package : 0;
    out->package = e->stored.body_package;
    memcpy(out->accessories, e->stored.accessories, sizeof out->accessories);
    return true;
}

// ---- layout ----------------------------------------------------------------------------------
// Pixel sizes that do not scale; the panel and preview of the last step place the rest.

static const char *const TAB_LABELS[EDITOR_TABS] = {"Shirts", "Pants", "Heads", "Hats", "Packages", "Gears"};

EditorRect avatar_editor_panel_rect(int w, int h)
{
    float pw = std::fmin((float)w - 48, 820), ph = std::fmin((float)h - 48, 580);
    return {((float)w - pw) / 2, ((float)h - ph) / 2, pw, ph};
}

EditorRect avatar_editor_close_rect(EditorRect p) { return {p.x + p.w - 44, p.y + 12, 28, 28}; }
EditorRect avatar_editor_preview_rect(EditorRect p) { return {p.x + 28, p.y + 72, 248, 340}; }

const char *avatar_editor_spin_label(const AvatarEditor *e) { return e->spin ? "Stop spin" : "Spin"; }

EditorRect avatar_editor_spin_rect(const AvatarEditor *e)
{
    const EditorRect &v = e->preview;
    float w = text_measure_width(avatar_editor_spin_label(e), 13) + 20;
    return {v.x + v.w - w, v.y + v.h + 6, w, 22};
}

EditorRect avatar_editor_swatch_rect(const AvatarEditor *e, int i)
{
    const EditorRect &v = e->preview;
    return {v.x + (float)(i % 5) * 36, v.y + v.h + 56 + (float)(i / 5) * 34, 28, 28};
}

const char *avatar_editor_tab_label(int tab) { return tab >= 0 && tab < EDITOR_TABS ? TAB_LABELS[tab] : ""; }

EditorRect avatar_editor_tab_rect(const AvatarEditor *e, int tab)
{
    float x = e->preview.x + e->preview.w + 28;
    for (int t = 0; t < tab; t++) x += text_measure_width(TAB_LABELS[t], 14) + 24 + 8;
    return {x, e->preview.y, text_measure_width(avatar_editor_tab_label(tab), 14) + 24, 30};
}

EditorRect avatar_editor_save_rect(const AvatarEditor *e)
{
    const EditorRect &p = e->panel;
    return {p.x + p.w - 28 - 128, p.y + p.h - 56, 128, 38};
}

EditorRect avatar_editor_cancel_rect(const AvatarEditor *e)
{
    EditorRect s = avatar_editor_save_rect(e);
    return {s.x - 12 - 108, s.y, 108, 38};
}

EditorRect avatar_editor_grid_rect(const AvatarEditor *e)
{
    float left = e->preview.x + e->preview.w + 28, top = e->preview.y + 44;
    float right = e->panel.x + e->panel.w - 28, bottom = e->panel.y + e->panel.h - 78;
    return {left, top, right - left, bottom - top};
}

int avatar_editor_cells(const AvatarEditor *e, int out_items[], EditorRect *out_rects, int capacity)
{
    EditorRect g = avatar_editor_grid_rect(e);
    int cols = (int)std::floor((g.w + 10) / 82);
    if (cols < 1) cols = 1;
    int n = 0, slot = 0;
    bool special = e->tab == EDITOR_TAB_HATS || e->tab == EDITOR_TAB_PACKAGES || e->tab == EDITOR_TAB_GEARS;
    const char *type = e->tab >= 0 && e->tab < EDITOR_TABS ? avatar_editor_tab_types[e->tab] : "";
    for (int i = special ? -1 : 0; i < e->inventory_count && n < capacity; i++) {
        if (i >= 0 && std::strcmp(e->inventory[i].type, type) != 0) continue;
        EditorRect r = {g.x + (float)(slot % cols) * 82, g.y + (float)(slot / cols) * 82, 72, 72};
        slot++;
        if (r.y + r.h > g.y + g.h) break;   // the grid does not scroll
        out_items[n] = i;
        out_rects[n] = r;
        n++;
    }
    return n;
}

// ---- the step before each draw: layout, pulse, fetches and thumbnail requests -----------------

void avatar_editor_step(AvatarEditor *e, int w, int h, float dt)
{
    if (!avatar_editor_is_open(e)) return;
    e->panel = avatar_editor_panel_rect(w, h);
    e->preview = avatar_editor_preview_rect(e->panel);
    e->pulse_time += dt > 0 && dt < 0.1f ? dt : 0.016f;
    if (!account_signed_in()) return;
    if (e->loading) avatar_editor_fetch_step(e);
    else avatar_editor_request_thumbnails(e);
}

// ---- the fetches (every step while loading) ---------------------------------------------------

void avatar_editor_fetch_step(AvatarEditor *e)
{
    if (!e || !e->open || !e->loading) return;
    if (e->first_frame) {
        e->first_frame = 0;
        return;
    }
    if (e->look_pending) start_look(e);
    else if (e->inventory_pending) start_inventory(e);
}

void avatar_editor_on_look(AvatarEditor *e, const char *reply)
{
    e->look_waiting = 0;
    char skin[8] = "";
    int32_t shirt = 0, pants = 0, head = 0, first = 0, body = 0;
    int32_t acc[AVATAR_ACCESSORY_SLOTS] = {}, gears[AVATAR_GEAR_SLOTS] = {};
    if (reply && api_avatar_get_read(reply, skin, sizeof skin, &shirt, &pants, &head, &first, acc, &body, gears)) {
        EditorLookFields &L = e->look;
        utf8_copy_cut(L.skin, sizeof L.skin, skin[0] ? skin : DEFAULT_SKIN, sizeof L.skin - 1);
        L.shirt = shirt, L.pants = pants, L.head = head;
        std::memcpy(L.accessories, acc, sizeof acc);
        std::memcpy(L.gears, gears, sizeof gears);
        L.body_package = body > 0 ? body : 0;
        e->saved = L;
        e->look_read = 1;
    } else {
        utf8_copy_cut(e->message, sizeof e->message, EDITOR_MSG_LOOK, sizeof e->message - 1);
    }
    finish_loading(e);
}

// A reply that says "ok": false (a refused token) is a failure, not an empty inventory.
static bool refused(const char *reply)
{
    ApiReply *r = api_reply_parse(reply);
    bool no = api_reply_truth(r, "ok") == 0;
    api_reply_free(r);
    return no;
}

void avatar_editor_on_inventory(AvatarEditor *e, const char *reply)
{
    e->inventory_waiting = 0;
    avatar_editor_free_thumbnails(e);
    int count = 0;
    if (reply && !refused(reply) && api_avatar_inventory_read(reply, e->inventory, EDITOR_INVENTORY_MAX, &count)) {
        e->inventory_count = count < 0 ? 0 : count > EDITOR_INVENTORY_MAX ? EDITOR_INVENTORY_MAX : count;
        e->thumbnails_pending = e->inventory_count > 0;
        e->inventory_read = 1;
    } else {
        e->inventory_count = 0;
        utf8_copy_cut(e->message, sizeof e->message, EDITOR_MSG_INVENTORY, sizeof e->message - 1);
    }
    finish_loading(e);
}

void avatar_editor_on_save(AvatarEditor *e, const char *reply)
{
    // A save sent before the editor was opened again belongs to no open panel:
    // what it stored still reaches the game, and the panel now open is left alone.
    bool own_opening = e->save_opening == e->serial;
    if (own_opening) e->saving = 0;
    int package = 0, body = e->sent.body_package;
    if (!reply || !api_avatar_save_read(reply, e->sent.body_package, &package, &body)) {
        if (own_opening) utf8_copy_cut(e->message, sizeof e->message, EDITOR_MSG_SAVE, sizeof e->message - 1);
        return;
    }
    // The service holds what was sent, also when Cancel closed the editor meanwhile.
    e->stored = e->sent;
    e->stored.package = package;
    e->stored.body_package = body;
    if (own_opening) {
        e->look = e->stored;
        e->saved = e->look;
    }
    utf8_copy_cut(e->status, sizeof e->status, EDITOR_STATUS_SAVED, sizeof e->status - 1);
}

// ---- input -----------------------------------------------------------------------------------

bool avatar_editor_mouse_down(AvatarEditor *e, int button, float x, float y)
{
    if (!avatar_editor_is_open(e)) return false;
    if (e->panel.w < 1) return true;
    if (button == INPUT_MOUSE_RIGHT) {
        if (inside(e->preview, x, y)) {
            e->spin = 0;
            e->dragging = 1;
            e->last_x = x, e->last_y = y;
        }
        return true;
    }
    if (button != INPUT_MOUSE_LEFT) return true;
    if (!inside(e->panel, x, y) || inside(avatar_editor_close_rect(e->panel), x, y)) {
        avatar_editor_close(e);
        return true;
    }
    if (!account_signed_in()) return true;
    if (inside(avatar_editor_spin_rect(e), x, y)) {
        e->spin = !e->spin;
        return true;
    }
    if (inside(e->preview, x, y)) return true;
    // Cancel puts the fetched look back and closes at any time, also while the
    // look loads or a save is under way (a save that succeeds is still delivered).
    if (inside(avatar_editor_cancel_rect(e), x, y)) {
        int32_t package = e->look.package;
        e->look = e->saved;
        e->look.package = package;
        avatar_editor_close(e);
        return true;
    }
    // The look changes only once it has been fetched and while no save is under way.
    if (e->loading || e->saving) return true;
    press_editing(e, x, y);
    return true;
}

void avatar_editor_mouse_up(AvatarEditor *e, int button)
{
    if (e && button == INPUT_MOUSE_RIGHT) e->dragging = 0;
}

bool avatar_editor_scroll(AvatarEditor *e, float x, float y, float wheel)
{
    if (!avatar_editor_is_open(e) || !(inside(e->panel, x, y) || inside(e->preview, x, y))) return false;
    float d = e->distance < 0.5f ? 6.0f : e->distance;
    d += 0.55f * wheel;
    e->distance = d < 2.5f ? 2.5f : d > 12.0f ? 12.0f : d;
    return true;
}

bool avatar_editor_key(AvatarEditor *e, int key)
{
    if (!avatar_editor_is_open(e)) return false;
    if (key == 27) avatar_editor_close(e);
    return true;
}

// ---- slots -----------------------------------------------------------------------------------

int avatar_editor_filled(const int32_t *slots, int n)
{
    int filled = 0;
    for (int i = 0; i < n; i++)
        if (slots[i]) filled++;
    return filled;
}

bool avatar_editor_toggle_slot(int32_t *slots, int n, int32_t id)
{
    if (id <= 0) return false;
    for (int i = 0; i < n; i++)
        if (slots[i] == id) {
            std::memmove(slots + i, slots + i + 1, (size_t)(n - i - 1) * sizeof *slots);
            slots[n - 1] = 0;
            return true;
        }
    if (avatar_editor_filled(slots, n) > 9) return false;
    for (int i = 0; i < n; i++)
        if (!slots[i]) {
            slots[i] = id;
            return true;
        }
    return false;
}

static bool in_slots(const int32_t *slots, int n, int32_t id)
{
    for (int i = 0; i < n; i++)
        if (slots[i] == id) return true;
    return false;
}

bool avatar_editor_swatch_chosen(const AvatarEditor *e, int i)
{
    return i >= 0 && i < EDITOR_SWATCHES && std::strcmp(e->look.skin, avatar_editor_palette[i]) == 0;
}

bool avatar_editor_cell_chosen(const AvatarEditor *e, int item)
{
    const EditorLookFields &L = e->look;
    if (item < 0) {
        if (e->tab == EDITOR_TAB_HATS) return avatar_editor_filled(L.accessories, AVATAR_ACCESSORY_SLOTS) == 0;
        if (e->tab == EDITOR_TAB_GEARS) return avatar_editor_filled(L.gears, AVATAR_GEAR_SLOTS) == 0;
        return e->tab == EDITOR_TAB_PACKAGES && L.body_package == 0;
    }
    if (item >= e->inventory_count) return false;
    int32_t id = e->inventory[item].id;
    switch (e->tab) {
    case EDITOR_TAB_SHIRTS: return id == L.shirt;
    case EDITOR_TAB_PANTS: return id == L.pants;
    case EDITOR_TAB_HEADS: return id == L.head;
    case EDITOR_TAB_PACKAGES: return id == L.body_package;
    case EDITOR_TAB_HATS: return id > 0 && in_slots(L.accessories, AVATAR_ACCESSORY_SLOTS, id);
    case EDITOR_TAB_GEARS: return id > 0 && in_slots(L.gears, AVATAR_GEAR_SLOTS, id);
    default: return false;
    }
}

int32_t avatar_editor_style_bits(const AvatarEditor *e)
{
    int32_t bits = 0;
    const EditorLookFields &L = e->look;
    for (int i = 0; i < e->inventory_count; i++) {
        const InventoryItem &it = e->inventory[i];
        if (std::strcmp(it.mesh_style, "new") != 0) continue;
        if (it.id == L.shirt && std::strcmp(it.type, "shirt") == 0) bits |= 1;
        if (it.id == L.pants && std::strcmp(it.type, "pants") == 0) bits |= 2;
        if (it.id == L.head && std::strcmp(it.type, "head") == 0) bits |= 4;
    }
    return bits;
}

// ---- getters ---------------------------------------------------------------------------------

const char *avatar_editor_skin_color(const AvatarEditor *e) { return e ? e->look.skin : nullptr; }
int32_t avatar_editor_shirt(const AvatarEditor *e) { return e ? e->look.shirt : 0; }
int32_t avatar_editor_pants(const AvatarEditor *e) { return e ? e->look.pants : 0; }
int32_t avatar_editor_head(const AvatarEditor *e) { return e ? e->look.head : 0; }
const int32_t *avatar_editor_accessories(const AvatarEditor *e) { return e ? e->look.accessories : nullptr; }
int32_t avatar_editor_package(const AvatarEditor *e) { return e ? e->look.package : 0; }
int32_t avatar_editor_body_package(const AvatarEditor *e) { return e ? e->look.body_package : 0; }

// ---- thumbnails ------------------------------------------------------------------------------

bool avatar_editor_thumbnail_url(const char *base, const char *path, char *out, size_t size)
{
    if (!path || !path[0] || size == 0) return false;
    int n;
    if (std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0)
        n = std::snprintf(out, size, "%s", path);
    else if (path[0] == '/') n = std::snprintf(out, size, "%s%s", base ? base : "", path);
    else n = std::snprintf(out, size, "%s/%s", base ? base : "", path);
    return n > 0 && (size_t)n < size;
}

// Up to 4 downloads in flight; the walk goes on next frame where it stopped.
void avatar_editor_request_thumbnails(AvatarEditor *e)
{
    if (!e || !e->thumbnails_pending) return;
    for (int i = 0; i < e->inventory_count; i++) {
        EditorThumb &t = e->thumbs[i];
        if (t.done || t.requested) continue;
        if (g_editor_thumbs.in_flight >= EDITOR_THUMBS_IN_FLIGHT) return;
        char url[512];
        if (!avatar_editor_thumbnail_url(e->base_url, e->inventory[i].image_path, url, sizeof url)) {
            t.done = 1;
            continue;
        }
        t.requested = 1;
        void *tag = request_tag_make(REQ_THUMBNAIL, (uint32_t)i, g_editor_thumbs.generation);
        if (picture_cache_request(url, asset_fetch, &kThumbnailUse, avatar_thumbnail_loaded, tag, &t.texture)) g_editor_thumbs.in_flight++;
        else t.done = 1;   // held, or failed before and not due again
    }
    e->thumbnails_pending = 0;
}

void avatar_editor_free_thumbnails(AvatarEditor *e)
{
    g_editor_thumbs.generation++;
    g_editor_thumbs.in_flight = 0;
    if (!e) return;
    for (int i = 0; i < EDITOR_INVENTORY_MAX; i++) {
        picture_cache_release(&e->thumbs[i].texture);
        e->thumbs[i] = {};
    }
    e->inventory_count = 0;
}

int avatar_editor_thumbs_in_flight() { return g_editor_thumbs.in_flight; }

// ---- the routers' entries --------------------------------------------------------------------

void avatar_editor_install_routes(RoutingTargets *t)
{
    t->editor_is_open = [] { return avatar_editor_is_open(&g_avatar_editor); };
    t->editor_key = [](int key, bool, bool) { return avatar_editor_key(&g_avatar_editor, key); };
    t->editor_mouse = [](float x, float y, int button, bool pressed) {
        if (pressed) avatar_editor_mouse_down(&g_avatar_editor, button, x, y);
        else avatar_editor_mouse_up(&g_avatar_editor, button);
    };
    t->editor_wheel = [](float delta) {
        const InputState *in = input_get_state();
        return avatar_editor_scroll(&g_avatar_editor, in->cursor[0], in->cursor[1], delta);
    };
    t->editor_release = [] { avatar_editor_mouse_up(&g_avatar_editor, 0); };
    t->editor_open = [](const char *base_url, const OverlayLook *look) {
        OverlayLook none = {};
        if (!look) look = &none;
        avatar_editor_open(&g_avatar_editor, base_url, look->skin, look->shirt, look->pants, look->head,
                           look->accessories, look->body_package);
    };
    account_listen(avatar_editor_account_changed);
}

// Another account (or none): the editor showing the last one's look and
// inventory closes, and replies to its requests are dropped.
void avatar_editor_account_changed()
{
    g_avatar_editor.serial++;
    g_avatar_editor.status[0] = 0;   // the last account's saved look dresses nobody else
    if (avatar_editor_is_open(&g_avatar_editor)) avatar_editor_close(&g_avatar_editor);
}
