// Overlay input routing: which overlay each key, character, button, cursor and
// wheel event goes to, in a fixed priority (modal prompts, friends chat, chat
// wheel, in-game menu, HUD chat, toolbar and player clicks, home screen); the
// toolbar slot press, drag and swap; the purchase and friend-action messages;
// the overlay openers. Owns the routing state; reaches the screens and the
// session through the targets table.
#include "ui/routing.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/overlay.h"
#include "ui/textfield.h"
#include "world/instance.h"

#include <cstdio>
#include <cstring>

namespace {

// The special results are negative, so callers can test hit >= 0 for a slot.
enum ToolbarHit { TOOLBAR_MISS = -1, TOOLBAR_MORE = -2, TOOLBAR_OTHER = -3 };   // or a slot index

bool no() { return false; }
bool no_key(int, bool, bool) { return false; }

// The table before the game installs its entries, and again after a reset:
// every prompt, screen and menu closed, the home screen absent, no local look,
// and an offline session that sends nothing.
void fill_defaults(RoutingTargets *t)
{
    *t = {};
    // Routing code calls these entries without testing them for null, so an entry added to the
    // table needs a default here too.
    t->gamepass_is_open = no, t->gamepass_key = no_key, t->gamepass_mouse = [](float, float, int, bool) {};
    t->gamepass_reset = [](const char *) {}, t->gamepass_open = [](int32_t) {};
    t->gamepass_take_result = [](int32_t *, bool *) { return false; };
    t->catalog_is_open = no, t->catalog_key = no_key, t->catalog_mouse = [](float, float, int, bool) {};
    t->catalog_wheel = [](float, float, float) { return false; };
    t->catalog_open = [](const char *, const OverlayLook *) {};
    t->catalog_take_result = [](int32_t *, bool *) { return false; };
    t->editor_is_open = no, t->editor_key = no_key, t->editor_mouse = [](float, float, int, bool) {};
    t->editor_wheel = [](float) { return false; }, t->editor_release = [] {};
    t->editor_open = [](const char *, const OverlayLook *) {}, t->apply_from_editor = [] {};
    t->friends_chat_key = no_key, t->friends_chat_typing = no, t->friends_chat_insert = [](uint32_t) {};
    t->friends_chat_clip = [](ClipCommand) { return false; };
    t->friends_mouse_down = [](int, int, float, float, FriendPanelAction *) { return false; };
    t->friends_wheel = [](float, float, float) { return false; };
    t->friends_covers = [](float, float) { return false; };
    t->friends_open_profile = [](int32_t, const char *) {}, t->friends_set_status = [](int32_t, int) {};
    t->friends_card_message = [](const char *) {};
    t->friends_open_player_card = [](float, float, int32_t, const char *) {};
    t->friends_set_enabled = [](bool) {}, t->friends_enabled = no;
    t->menu_is_open = no, t->menu_toggle = no, t->menu_key = [](int) { return 0; };
    t->menu_mouse_down = [](int, int, float, float) {}, t->menu_mouse_up = [](float, float) { return 0; };
    t->menu_mouse_move = [](int, int, float, float) {}, t->menu_set_reset_allowed = [](bool) {};
    t->menu_action = [](int) {};
    t->hud_set_friends_panel = [] {};
    t->local_look = [](OverlayLook *out, int32_t *) { out->skin = ""; };
    t->remote_player_user_id = [](const char *, int32_t *) { return false; };
    t->home_shown = no, t->home_key = no_key, t->home_char = [](uint32_t) { return false; };
    t->home_mouse_down = [](float, float) {}, t->home_release = no, t->home_scroll = [](float) {};
    t->home_take_open_request = [](bool *, bool *) { return false; };
    t->home_field_focused = no, t->home_dialog_open = no, t->home_clip = [](ClipCommand) { return false; };
    // Null means there is no ticket; look_for_overlay checks for it before each use.
    t->home_ticket_look = []() -> const OverlayLook * { return nullptr; };
    t->online = no, t->joining = no, t->connected = no;
    t->respawn_allowed = no, t->status_screen_up = no;
    t->send = [](uint8_t, const void *, uint32_t) {}, t->script_purchase_finished = [](int32_t, bool) {};
    t->mobile_layout = no;
}

} // namespace

namespace {

constexpr int ROUTED_BUTTONS = 3;   // left, middle, right

// drag_slot >= 0 means that a toolbar press is in progress, and dragging is set once the cursor
// has moved far enough from press_x, press_y. click_consumed stays set until
// routing_take_click_consumed reads it.
struct RoutingState {
    bool click_consumed, in_click;
    int32_t drag_slot = -1, drop_slot = -1;
    bool dragging;
    float press_x, press_y, drag_x, drag_y;
    // The overlay each button's last press went to: its release goes there too,
    // so that a press on the friends panel never ends as a click on a prompt.
    int press_layer[ROUTED_BUTTONS] = {OVERLAY_NONE, OVERLAY_NONE, OVERLAY_NONE};
};
// The click and drag in progress between the screens and the HUD.
RoutingState g_routing;

// The defaults are filled in on first use, so the table works whichever caller comes first. The
// flag keeps later calls from overwriting installed entries.
RoutingTargets *targets()
{
    static RoutingTargets t;
    static bool filled;
    if (!filled) fill_defaults(&t), filled = true;
    return &t;
}
RoutingTargets &to() { return *targets(); }

// A loaded world counts as a game even without a session, so offline play gets the in-game keys.
bool in_game() { return !to().home_shown() && (to().online() || world_is_loaded()); }

// The HUD's chat: its input line, keys, characters, clicks and clipboard.
bool chat_typing() { return hud_main()->input_active != 0; }
bool chat_key(int key, bool shift, bool ctrl) { return chat_on_key(hud_main(), key, shift, ctrl); }
bool chat_char(uint32_t cp) { return chat_on_char(hud_main(), cp); }
bool chat_press(float x, float y)
{
    // Key 16 is Shift; its state is read at the moment of the press.
    return chat_on_mouse_down(hud_main(), x, y, input_key_down(16) != 0, platform_monotonic_seconds());
}
bool chat_clip(ClipCommand c)
{
    Hud *hud = hud_main();
    switch (c) {
    case CLIP_COPY: return chat_copy(hud);
    case CLIP_PASTE: return chat_paste(hud, platform_clipboard_get());
    case CLIP_CUT: return chat_cut(hud);
    case CLIP_SELECT_ALL: return chat_select_all(hud);
    }
    return false;
}
bool connected_online() { return to().online() && to().connected(); }
float hud_s() { return hud_ui_scale(hud_main()); }

// The toolbar under a point of the window: a slot, or a ToolbarHit. The bar
// shows three slots on a touch layout and rises over the music widget.
int toolbar_at(float x, float y)
{
    int w = 0, h = 0, over_more = 0, in_panel = 0;
    input_routes()->window_size(&w, &h);
    const MusicWidgetState *m = music_widget();
    // A widget without a title counts as hidden, whatever its alpha, so the bar is tested at its
    // lowered position.
    float music_show = m->title[0] ? m->alpha : 0.0f;
    int visible = toolbar_visible_slots(to().mobile_layout());
    int slot = toolbar_hit_test(hud_main(), visible, music_show, (float)w, (float)h, x, y, &over_more, &in_panel);
    // The order matters: the "more" button wins over the panel, and the panel wins over a slot
    // index.
    if (over_more) return TOOLBAR_MORE;
    if (in_panel) return TOOLBAR_OTHER;
    return slot >= 0 ? slot : TOOLBAR_MISS;
}

// Escape in a game: toggle the menu unless the chat input is active; the chat input ends.
void escape_in_game()
{
    // While the chat input is active, Escape only closes it and leaves the menu alone. Otherwise
    // the menu toggles, and the chat is closed only if that opened the menu.
    if (!chat_typing()) {
        bool open = to().menu_toggle();
        if (!open) return;
    }
    chat_close_input(hud_main());
}

// The dialog flag counts only while the home screen is shown, so one left set cannot block input
// in a game.
bool dialog_up() { return to().home_shown() && to().home_dialog_open(); }

bool layer_open(int layer)
{
    // The friends panel is not answered here, because whether it takes the mouse depends on the
    // point; overlay_layer_at asks friends_covers instead.
    switch (layer) {
    case OVERLAY_EDITOR: return to().editor_is_open();
    case OVERLAY_CATALOG: return to().catalog_is_open();
    case OVERLAY_GAMEPASS: return to().gamepass_is_open();
    case OVERLAY_HOME_DIALOG: return dialog_up();
    default: return false;
    }
}

// The topmost open prompt (game pass prompt, catalog, avatar editor), OVERLAY_NONE.
int top_prompt()
{
    // This relies on the prompts having consecutive layer numbers, from the editor up to the game
    // pass prompt. A new prompt must be numbered inside that range and added to layer_open.
    for (int l = OVERLAY_GAMEPASS; l >= OVERLAY_EDITOR; l--)
        if (layer_open(l)) return l;
    return OVERLAY_NONE;
}

// A press goes to the prompt under it; a release to the prompt its press went
// to while that one is still open.
bool modal_mouse(float x, float y, int button, bool pressed)
{
    // Button numbers outside 0 to 2 share the left button's entry, which keeps the array index in
    // range.
    int slot = button >= 0 && button < ROUTED_BUTTONS ? button : 0;
    int layer;
    // The layer is recorded even when it is the friends panel, the home dialog or none. The
    // matching release then finds no open prompt and returns false, so it goes on to the caller's
    // other handlers.
    if (pressed) layer = g_routing.press_layer[slot] = overlay_layer_at(x, y);
    else layer = layer_open(g_routing.press_layer[slot]) ? g_routing.press_layer[slot] : OVERLAY_NONE;
    switch (layer) {
    case OVERLAY_GAMEPASS: return to().gamepass_mouse(x, y, button, pressed), true;
    case OVERLAY_CATALOG: return to().catalog_mouse(x, y, button, pressed), true;
    case OVERLAY_EDITOR:
        to().editor_mouse(x, y, button, pressed);
        // Runs after the editor has handled the event, so that a change made by this press or
        // release is applied at once.
        to().apply_from_editor();
        return true;
    default: return false;
    }
}

// The prompt that holds the keyboard takes every key offered to it, the one
// that closes it included: the router stops there.
bool prompt_key(int key, bool shift, bool ctrl)
{
    // The comma operator drops the handler's own result: an open prompt reports the key as taken
    // even when it had no use for it.
    switch (top_prompt()) {
    case OVERLAY_GAMEPASS: return to().gamepass_key(key, shift, ctrl), true;
    case OVERLAY_CATALOG: return to().catalog_key(key, shift, ctrl), true;
    case OVERLAY_EDITOR: return to().editor_key(key, shift, ctrl), true;
    default: return false;
    }
}

// Which text box takes typing, key repeat and the clipboard: none while the
// home screen's dialog is up; the friends chat while it types (it is drawn
// over everything else); none of those under an open prompt; then the home
// screen's focused field and the HUD chat's input.
enum TextOwner { TEXT_NONE, TEXT_FRIENDS, TEXT_HOME, TEXT_HUD };
TextOwner text_owner()
{
    if (dialog_up()) return TEXT_NONE;
    if (to().friends_chat_typing()) return TEXT_FRIENDS;
    if (top_prompt() != OVERLAY_NONE) return TEXT_NONE;
    if (to().home_shown() && to().home_field_focused()) return TEXT_HOME;
    if (chat_typing()) return TEXT_HUD;
    return TEXT_NONE;
}

// Message 0x40: op u8, user id u32 little-endian (5 bytes).
void send_friend_op(uint8_t op, int32_t user_id)
{
    // Operation 1 for user 1000 (0x3E8) is sent as the bytes 01 E8 03 00 00.
    uint8_t p[5] = {op, (uint8_t)user_id, (uint8_t)(user_id >> 8), (uint8_t)(user_id >> 16), (uint8_t)(user_id >> 24)};
    to().send(0x40, p, sizeof p);
}

void friend_action(const FriendPanelAction &a)
{
    // Panel actions and message operations are numbered differently: actions 2, 3 and 4 send
    // operations 1, 2 and 3, while 5 and 6 keep their number. Operation 4 is sent by player_click.
    // Nothing is sent without a connected online session.
    switch (a.action) {
    case 1: to().friends_open_profile(a.user_id, a.name); break;
    case 2:
        if (a.user_id <= 0) to().friends_card_message("Guests can't be friended");
        else if (connected_online()) send_friend_op(1, a.user_id);
        break;
    case 3:
    case 4:
        if (connected_online()) send_friend_op(a.action == 3 ? 2 : 3, a.user_id);
        // The panel's status changes at once, without waiting for an answer and even when nothing
        // could be sent.
        if (a.action == 3) to().friends_set_status(a.user_id, 1);
        break;
    case 5:
    case 6:
        if (connected_online()) send_friend_op(a.action == 5 ? 5 : 6, a.user_id);
        break;
    default: break;
    }
}

// A row of the HUD's player list under the point: its name and the card's anchor.
// The first row is the local player's own and opens nothing.
bool player_list_row_at(float x, float y, char name[32], float *anchor_x, float *anchor_y)
{
    const Hud *hud = hud_main();
    int row = hud_player_list_row_at(hud, anchor_x, anchor_y, x, y);
    // Below 1 covers both a miss (-1) and row 0. For row 0 the anchor has already been written, so
    // callers may use it only when the result is true.
    if (row < 1) return false;
    utf8_copy(name, 32, hud->row_names[row], (int)std::strlen(hud->row_names[row]));
    return true;
}

// The player list is tried before the name tags in the world. True means that the click is used
// up, not that a card opened: a guest's name takes the click and shows nothing.
bool player_click(float x, float y)
{
    char name[32] = "";
    float ax = 0, ay = 0, s = hud_s();
    float dx;
    bool row = player_list_row_at(x, y, name, &ax, &ay);
    if (row) {
        // The row's anchor is 12 pixels left of the list and the card starts 220 * s further left.
        // With s = 1 and the list at x = 1000 that is 988 - 220 = 768.
        dx = 220 * s;
        ax -= dx;
    } else if (hud_name_tag_at(hud_main(), x, y, name, 32) >= 0) {
        // For a name tag the card starts 110 * s left of the click, half the offset used for the
        // list, and 8 pixels below it.
        ax = x - 110 * s, ay = y + 8;
    } else {
        return false;
    }
    name[31] = 0;
    if (overlay_is_guest_name(name)) return true;
    int32_t uid = 0;
    if (to().remote_player_user_id(name, &uid) && uid > 0) {
        to().friends_open_player_card(ax, ay, uid, name);
        if (to().connected() && account_user_id() > 0) send_friend_op(4, uid);
    } else {
        // A player whose user id is not known still gets a card, with id 0 and no message sent.
        to().friends_open_player_card(ax, ay, 0, name);
    }
    return true;
}

bool toolbar_press(float x, float y)
{
    Toolbar *tb = toolbar();
    if (tb->count <= 0) return false;
    int hit = toolbar_at(x, y);
    // Opening or closing the "more" panel also drops any slot press in progress, so the coming
    // release neither selects nor swaps.
    if (hit == TOOLBAR_MORE) {
        hud_set_more_open(hud_main(), !hud_more_open(hud_main()));
        g_routing.drag_slot = g_routing.drop_slot = -1, g_routing.dragging = false;
        return true;
    }
    // The press only remembers the slot. Whether it becomes a selection or a swap is decided in
    // release_slot.
    if (hit >= 0 && hit < tb->count && tb->slots[hit].present) {
        g_routing.drag_slot = g_routing.drop_slot = hit, g_routing.dragging = false;
        g_routing.press_x = g_routing.drag_x = x, g_routing.press_y = g_routing.drag_y = y;
        return true;
    }
    // Empty slots and the panel's background swallow the click, so it does not reach the game
    // behind. A press outside closes an open "more" panel but still returns false, leaving the
    // click to others.
    if (hit != TOOLBAR_MISS) return true;
    int visible = toolbar_visible_slots(to().mobile_layout());
    if (hud_more_open(hud_main()) && tb->count > visible) hud_set_more_open(hud_main(), false);
    return false;
}

bool click_body(float x, float y)
{
    if (modal_mouse(x, y, 0, true)) return true;
    if (overlay_layer_at(x, y) == OVERLAY_HOME_DIALOG) return false;   // the home screen's own press takes it
    int w = 1, h = 1;
    input_routes()->window_size(&w, &h);
    // Zeroed first, so a panel that takes the press without naming an action leaves action 0,
    // which friend_action ignores.
    FriendPanelAction a = {};
    if (to().friends_mouse_down(w, h, x, y, &a)) {
        friend_action(a);
        return true;
    }
    if (to().home_shown()) return false;
    float s = hud_s();
    // The menu button is a square from 10 to 40 units in both directions: at scale 1.5 it covers
    // pixels 15 up to, but not including, 60.
    if (x >= 10 * s && x < 40 * s && y >= 10 * s && y < 40 * s) {
        if (to().menu_toggle()) {
            chat_close_input(hud_main());
            hud_set_more_open(hud_main(), false);
        }
        return true;
    }
    // With the menu closed, the chat comes before the toolbar and the toolbar before players, so a
    // name tag behind the HUD is not clicked through it. With the menu open, the menu takes every
    // press that gets this far.
    if (!to().menu_is_open()) {
        if (chat_press(x, y)) return true;
        if (toolbar_press(x, y)) return true;
        if (to().online() && player_click(x, y)) return true;
        return false;
    }
    // Refreshed just before the menu handles the press, since whether a respawn is allowed can
    // change while the menu is open.
    to().menu_set_reset_allowed(to().respawn_allowed());
    to().menu_mouse_down(w, h, x, y);
    return true;
}

void release_slot(float x, float y)
{
    Toolbar *tb = toolbar();
    int pressed = g_routing.drag_slot, drop = g_routing.drop_slot;
    bool dragged = g_routing.dragging;
    // The drag is cleared before the early returns, so no path leaves a slot held. The locals
    // above keep what the rest needs.
    g_routing.drag_slot = g_routing.drop_slot = -1, g_routing.dragging = false;
    // The toolbar may have changed since the press, so the slot is checked again before it is
    // used.
    if (pressed >= tb->count || !tb->slots[pressed].present) return;
    if (dragged) {
        // The target is found from the release point itself. It may be an empty slot, which moves
        // the tool there; releasing off the slots or on the same one changes nothing.
        int target = toolbar_at(x, y);
        if (target >= 0 && target < tb->count && target != pressed) {
            ToolbarSlot tmp = tb->slots[pressed];
            tb->slots[pressed] = tb->slots[target];
            tb->slots[target] = tmp;
            // selected is the slot index plus one, with 0 for none, and it follows the tool rather
            // than the position. If slot 1 is selected (2) and dragged to slot 4, selected becomes
            // 5.
            if (tb->selected == pressed + 1) tb->selected = target + 1;
            else if (tb->selected == target + 1) tb->selected = pressed + 1;
        }
        (void)drop;
        return;
    }
    // A plain click toggles: clicking slot 2 sets selected to 3, and clicking it again sets it to
    // 0.
    tb->selected = tb->selected == pressed + 1 ? 0 : pressed + 1;
}

// Under the dialog or an open prompt no hidden text box takes the command.
bool clip_to_overlays(ClipCommand cmd)
{
    switch (text_owner()) {
    case TEXT_FRIENDS: return to().friends_chat_clip(cmd);
    case TEXT_HUD: return chat_clip(cmd);
    // True swallows the command while a dialog or prompt is up. Otherwise the HUD chat is offered
    // it even when its input line is not active.
    default: return dialog_up() || top_prompt() != OVERLAY_NONE ? true : chat_clip(cmd);
    }
}

bool clip_to_home(ClipCommand cmd) { return to().home_shown() && to().home_clip(cmd); }

// Leaves out control characters below the space, the delete character 127 and values beyond the
// last Unicode code point.
bool typable(uint32_t cp) { return cp >= 32 && cp != 127 && cp <= 0x10FFFF; }

// The catalog and editor open with the local look, what of it is unset taken
// from the home screen's ticket.
void look_for_overlay(OverlayLook *out, int32_t accessories[OVERLAY_ACCESSORIES])
{
    // Both are zeroed first, because a local_look entry may leave fields unwritten; zero then
    // means unset and selects the ticket's value.
    OverlayLook l = {};
    int32_t mine[OVERLAY_ACCESSORIES] = {};
    to().local_look(&l, mine);
    const OverlayLook *t = to().home_ticket_look();
    bool home = to().home_shown();
    // The fallback works per accessory, so local and ticket accessories can be mixed.
    for (int i = 0; i < OVERLAY_ACCESSORIES; i++)
        accessories[i] = mine[i] ? mine[i] : (t && t->accessories ? t->accessories[i] : 0);
    out->skin = l.skin && l.skin[0] ? l.skin : (t && t->skin && t->skin[0] ? t->skin : "#eaeaea");
    out->shirt = l.shirt > 0 ? l.shirt : (t ? t->shirt : 0);
    out->pants = l.pants > 0 ? l.pants : (t ? t->pants : 0);
    out->head = l.head > 0 ? l.head : (t ? t->head : 0);
    // Points at the caller's array, which must outlive the use of out. The two openers keep it on
    // their stack, so it is valid only during their open call.
    out->accessories = accessories;
    // Unlike the fields above, the ticket's package wins on the home screen even when it is zero.
    out->package = home && t ? t->package : l.package;
    out->body_package = home && t ? t->body_package : l.package;
}

// The service base URL: the web API module's, which is the built-in site when none was set.
const char *base_url_used() { return api_base_url(); }

} // namespace

RoutingTargets *routing_targets() { return targets(); }

bool overlay_is_guest_name(const char *n)
{
    // Only the character after the prefix is checked: "Guest" and "Guest12" are guest names,
    // "Guestbook" is not.
    return n && strncmp(n, "Guest", 5) == 0 && (n[5] == 0 || (n[5] >= '0' && n[5] <= '9'));
}
void routing_targets_reset() { fill_defaults(targets()); }

// ---- keys and characters -----------------------------------------------------------------

bool input_key_prompts(int key, bool shift, bool ctrl)
{
    if (key == 0) return false;
    if (dialog_up()) return to().home_key(key, shift, ctrl), true;
    // Read once, because handling a key may end the typing. The saved value ensures the friends
    // chat is offered a key only once: before the prompts if it was typing, after them if not.
    bool typing = to().friends_chat_typing();
    if (typing && to().friends_chat_key(key, shift, ctrl)) return true;
    if (prompt_key(key, shift, ctrl)) return true;
    if (!typing && to().friends_chat_key(key, shift, ctrl)) return true;
    bool home = to().home_shown();
    // Escape (27) in a game always stops here. On the home screen it goes to that screen, unless
    // the menu is open and nobody types in the chat; then it falls through to the menu below.
    if (key == 27) {
        if (!home && (to().online() || world_is_loaded())) {
            escape_in_game();
            return true;
        }
        if (home && (!to().menu_is_open() || chat_typing())) {
            to().home_key(key, shift, ctrl);
            return true;
        }
    }
    if (to().menu_is_open() && !chat_typing()) {
        int action = to().menu_key(key);
        if (action) to().menu_action(action);
        // The arrow keys (37 to 40) and Enter (13) are taken by an open menu even when they caused
        // no action. Other keys go on to the home screen, or are reported as not taken.
        if ((key >= 37 && key <= 40) || key == 13) return true;
    }
    if (home) {
        to().home_key(key, shift, ctrl);
        return true;
    }
    return false;
}

bool input_key_to_overlays(int key, bool shift, bool ctrl)
{
    if (dialog_up()) return true;
    if (to().friends_chat_key(key, shift, ctrl)) return true;
    if (top_prompt() != OVERLAY_NONE) return true;   // the prompt holds the keyboard; nothing under it types
    // The open radial menu holds the keyboard: Enter or Space confirms, Escape cancels, and other
    // keys are swallowed so that they don't reach the chat.
    if (radial_menu_is_open(radial_menu()) && !to().home_shown()) {
        if (key == 13 || key == 32) input_signal_confirm();
        else if (key == 27) input_signal_cancel();
        return true;
    }
    if (key == 27 && in_game()) {
        escape_in_game();
        return true;
    }
    if (to().menu_is_open()) return false;
    return chat_key(key, shift, ctrl);
}

bool input_char_prompts(unsigned int cp)
{
    if (dialog_up()) return true;
    if (to().friends_chat_typing()) {
        // Characters that cannot be typed are dropped but still reported as taken, so they don't
        // reach another text box.
        if (typable(cp)) to().friends_chat_insert(cp);
        return true;
    }
    if (top_prompt() != OVERLAY_NONE) return true;
    // The HUD chat gets its characters in input_char_to_overlays. Returning false here keeps the
    // home screen from taking them.
    if (chat_typing()) return false;
    return to().home_shown() && to().home_char(cp);
}

bool input_char_to_overlays(unsigned int cp)
{
    if (dialog_up()) return true;
    if (to().friends_chat_typing()) {
        if (typable(cp)) to().friends_chat_insert(cp);
        return true;
    }
    if (top_prompt() != OVERLAY_NONE) return true;
    if (to().menu_is_open()) return false;
    return chat_char(cp);
}

bool input_copy_to_overlays() { return clip_to_overlays(CLIP_COPY); }
bool input_paste_to_overlays() { return clip_to_overlays(CLIP_PASTE); }
bool input_cut_to_overlays() { return clip_to_overlays(CLIP_CUT); }
bool input_select_all_to_overlays() { return clip_to_overlays(CLIP_SELECT_ALL); }
bool input_home_copy() { return clip_to_home(CLIP_COPY); }
bool input_home_paste() { return clip_to_home(CLIP_PASTE); }
bool input_home_cut() { return clip_to_home(CLIP_CUT); }
bool input_home_select_all() { return clip_to_home(CLIP_SELECT_ALL); }

bool input_overlay_has_keyboard() { return text_owner() != TEXT_NONE; }
bool overlay_captures_input() { return input_overlay_has_keyboard(); }
bool overlay_keyboard_taken()
{
    // Wider than overlay_captures_input: menus and prompts hold the keyboard even without an
    // active text box.
    return input_overlay_has_keyboard() || to().menu_is_open() || to().catalog_is_open() || to().gamepass_is_open() ||
           to().editor_is_open();
}

void input_repeat_key(int key, bool shift, bool ctrl, void *)
{
    // Repeats go straight to the box that owns typing now, not through the routers, so a held key
    // cannot act on a menu or prompt.
    switch (text_owner()) {
    case TEXT_FRIENDS: to().friends_chat_key(key, shift, ctrl); break;
    case TEXT_HOME: to().home_key(key, shift, ctrl); break;
    case TEXT_HUD: chat_key(key, shift, ctrl); break;
    default: break;
    }
}

void input_repeat_char(uint32_t cp, void *)
{
    switch (text_owner()) {
    case TEXT_FRIENDS: to().friends_chat_insert(cp); break;
    case TEXT_HOME: to().home_char(cp); break;
    case TEXT_HUD: chat_char(cp); break;
    default: break;
    }
}

int overlay_layer_at(float x, float y)
{
    // Searches from the highest layer down. The friends panel counts only where it covers the
    // point and no home dialog is up; the other layers count as covering the whole window while
    // open.
    for (int l = OVERLAY_LAYERS - 1; l >= 0; l--)
        if (l == OVERLAY_FRIENDS ? !dialog_up() && to().friends_covers(x, y) : layer_open(l)) return l;
    return OVERLAY_NONE;
}

int overlay_keyboard_layer()
{
    if (dialog_up()) return OVERLAY_HOME_DIALOG;
    if (to().friends_chat_typing()) return OVERLAY_FRIENDS;
    return top_prompt();
}

// ---- mouse and wheel ---------------------------------------------------------------------

bool input_mouse_to_prompts(float x, float y, int button, bool pressed) { return modal_mouse(x, y, button, pressed); }

bool input_click_in_game(float x, float y)
{
    // A nested call only does the work. The outermost one owns in_click and marks the click as
    // consumed, if its own result says so.
    if (g_routing.in_click) return click_body(x, y);
    g_routing.in_click = true;
    bool took = click_body(x, y);
    g_routing.in_click = false;
    if (took) g_routing.click_consumed = true;
    return took;
}

bool input_press_prompts(float x, float y)
{
    if (modal_mouse(x, y, 0, true)) return true;
    int w = 1, h = 1;
    input_routes()->window_size(&w, &h);
    FriendPanelAction a = {};
    if (overlay_layer_at(x, y) != OVERLAY_HOME_DIALOG && to().friends_mouse_down(w, h, x, y, &a)) {
        // Of the friends panel's actions only opening a profile is carried out on this path; the
        // others go through click_body and friend_action.
        if (a.action == 1) to().friends_open_profile(a.user_id, a.name);
        return true;
    }
    if (!to().home_shown()) return false;
    to().home_mouse_down(x, y);
    bool catalog = false, editor = false;
    // The press may have asked for the catalog or the editor. They are opened only after the home
    // screen's handler has returned.
    if (to().home_take_open_request(&catalog, &editor)) {
        if (catalog) overlay_open_catalog();
        if (editor) overlay_open_avatar_editor();
    }
    return true;
}

bool input_click_dialogs(float x, float y)
{
    // Called for every release, before anything can take it, so the chat learns of the button
    // going up wherever the cursor is.
    chat_on_mouse_up(hud_main());
    // A held toolbar slot gets the release before the prompts and the menu, so a drag always ends
    // even if one of them opened meanwhile.
    if (g_routing.drag_slot >= 0) {
        release_slot(x, y);
        return true;
    }
    if (modal_mouse(x, y, 0, false)) return true;
    if (to().menu_is_open()) {
        to().menu_set_reset_allowed(to().respawn_allowed());
        int action = to().menu_mouse_up(x, y);
        if (action) to().menu_action(action);
        return true;
    }
    return false;
}

void input_release_prompts()
{
    // This release comes without a point, so the current cursor position stands in for it.
    float x = input_get_state()->cursor[0], y = input_get_state()->cursor[1];
    if (!modal_mouse(x, y, 0, false) && to().home_shown()) to().home_release();
}

void input_release_avatar_editor()
{
    if (to().editor_is_open()) to().editor_release();
}

void input_cursor_moved(float x, float y)
{
    chat_on_mouse_drag(hud_main(), x, y);
    if (to().menu_is_open()) {
        int w = 1, h = 1;
        input_routes()->window_size(&w, &h);
        to().menu_mouse_move(w, h, x, y);
    }
    if (g_routing.drag_slot < 0) return;
    g_routing.drag_x = x, g_routing.drag_y = y;
    float th = 10 * hud_s();
    float dx = x - g_routing.press_x, dy = y - g_routing.press_y;
    // Squared lengths are compared, which saves a square root. At scale 1 the threshold is 10
    // pixels: a move of 6 and 8 gives 100 and starts the drag. Moving back does not undo it; only
    // a new press, a release or a reset does.
    if (dx * dx + dy * dy >= th * th) g_routing.dragging = true;
    if (g_routing.dragging) {
        int hit = toolbar_at(x, y);
        g_routing.drop_slot = hit >= 0 ? hit : -1;
    }
}

bool input_scroll_prompts(float x, float y, float delta)
{
    int layer = overlay_layer_at(x, y);
    if (layer == OVERLAY_HOME_DIALOG) return true;
    if (layer == OVERLAY_FRIENDS) return to().friends_wheel(x, y, delta), true;   // nothing under the panel scrolls
    if (to().gamepass_is_open() || to().catalog_is_open()) return to().catalog_wheel(x, y, delta);
    if (to().editor_is_open()) return to().editor_wheel(delta);
    return false;
}

bool input_scroll_home(float delta)
{
    if (!to().home_shown()) return false;
    // The friends panel is asked first and, unlike in input_scroll_prompts, its answer decides
    // whether the wheel goes further.
    if (to().friends_wheel(input_get_state()->cursor[0], input_get_state()->cursor[1], delta)) return true;
    if (to().gamepass_is_open() || to().catalog_is_open()) return to().catalog_wheel(0, 0, delta);
    // False without scrolling, so the home screen's lists stay still beneath the editor.
    if (to().editor_is_open()) return false;
    to().home_scroll(delta);
    return true;
}

bool ui_any_modal_open()
{
    // The home screen itself counts as modal, so this is true for as long as it is shown.
    return to().gamepass_is_open() || to().catalog_is_open() || to().editor_is_open() || to().menu_is_open() ||
           chat_typing() || to().friends_chat_typing() || to().home_shown() || to().status_screen_up();
}
bool ui_menu_open() { return to().menu_is_open(); }
bool ui_radial_menu_open() { return radial_menu_is_open(radial_menu()); }

// ---- the frame's side --------------------------------------------------------------------

void overlay_open_avatar_editor()
{
    OverlayLook look;
    int32_t acc[OVERLAY_ACCESSORIES];
    look_for_overlay(&look, acc);
    to().editor_open(base_url_used(), &look);
}

void overlay_open_catalog()
{
    OverlayLook look;
    int32_t acc[OVERLAY_ACCESSORIES];
    look_for_overlay(&look, acc);
    to().catalog_open(base_url_used(), &look);
}

void overlay_prompt_gamepass(int32_t pass_id)
{
    if (pass_id <= 0) return;
    // The reset hands over the service address and must come before the pass is opened.
    to().gamepass_reset(base_url_used());
    to().gamepass_open(pass_id);
}

// Message 0x8A: id u32, purchased u8, is game pass u8 (6 bytes, little-endian).
void overlay_poll_purchase_result()
{
    int32_t id = 0;
    bool purchased = false, pass = false;
    // At most one result is handled per call. When the catalog has one, the game pass prompt is
    // not asked, so its result is left for a later call.
    if (to().catalog_take_result(&id, &purchased)) pass = false;
    else if (to().gamepass_take_result(&id, &purchased)) pass = true;
    else return;
    // The server is told only over a connected online session and for a positive id; the scripts
    // below are told in either case. Id 258 is sent as 02 01 00 00, followed by the two flags as 0
    // or 1.
    if (connected_online() && id > 0) {
        uint8_t p[6] = {(uint8_t)id, (uint8_t)(id >> 8), (uint8_t)(id >> 16), (uint8_t)(id >> 24), purchased, pass};
        to().send(0x8A, p, sizeof p);
    }
    to().script_purchase_finished(id, purchased);
}

void overlay_sync_friends_session()
{
    to().hud_set_friends_panel();
    // The friends session runs on the home screen or under the open menu, but not while joining a
    // game. The setter is called only on a change, so calling this repeatedly is cheap.
    bool on = (to().home_shown() || to().menu_is_open()) && !to().joining();
    if (on != to().friends_enabled()) to().friends_set_enabled(on);
}

bool routing_take_click_consumed()
{
    // Reading clears the flag, so one consumed click is reported to one caller only. routing_view
    // shows it without clearing.
    bool c = g_routing.click_consumed;
    g_routing.click_consumed = false;
    return c;
}

RoutingView routing_view() { return {g_routing.click_consumed, g_routing.dragging, g_routing.drag_slot, g_routing.drop_slot}; }
// Forgets the drag, the consumed click and the recorded press layers. The installed targets stay;
// routing_targets_reset is what clears those.
void routing_reset() { g_routing = RoutingState{}; }
