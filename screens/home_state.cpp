// Home screen state and per-frame logic: the record's start, the order of work
// in each frame, the Play step (an offline place at once, an online one once
// its join ticket came), log-out, and the home screen's entries of the overlay
// routers.
#include "screens/home.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "ui/routing.h"
#include "platform/utf8.h"
#include "ui/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The home screen's record, which the screens and the game read.
HomeScreen g_home;

// Process-wide state beside the record.
static struct {
    bool initialised;
    uint32_t join_generation;      // a ticket reply of an abandoned Play or another card is dropped
    OverlayLook look;              // the ticket's look, for the overlays
    bool (*shown)();
} g_home_process;

// home_message indexes this table by the enum value, so the entries have to stay in the enum's
// order.
static const char *const kHomeMessages[] = {
#define X(id, text) text,
    HOME_MESSAGES(X)
#undef X
};

const char *home_message(HomeMessage id) { return kHomeMessages[id]; }

// signed_in is also true for a guest, hence the second test.
bool home_is_account(const HomeScreen *home) { return home->signed_in && account_signed_in(); }
int home_tab_count(const HomeScreen *home) { return home_is_account(home) ? 6 : 5; }
// The offline tab is the last one: index 5 for an account, 4 for a guest.
bool home_offline_tab(const HomeScreen *home, int tab) { return tab == home_tab_count(home) - 1; }

void home_init(HomeScreen *home)
{
    if (g_home_process.initialised) return;
    MenuHandoff *h = session_menu_handoff();
    // A zero join_game_id marks a hand-off not yet set up. The record is cleared then, but not if
    // somebody is signed in or another view is showing, since that state must survive. Writing a
    // nonzero id makes a later run skip this block while the id stays set.
    if (h->join_game_id == 0) {
        bool cleared = home->view == HOME_VIEW_SIGNIN && !home->signed_in && !account_signed_in();
        if (cleared) *home = {};
        h->join_game_id = 6;
        if (cleared) home->focus = -1;
    }
    home_load_logo();
    home_draw_load_images();
    g_home_process.initialised = true;
    if (platform_gl_current()) text_init();   // tests without a context run the logic alone
    home_form_fields_init();
    if (!home->theme_reply_arrived && !home->theme_requested) home_fetch_theme(home);
}

// Besides letting home_init run again, this makes the reply of a ticket request still out fail its
// tag check.
void home_reset_process_state()
{
    g_home_process.initialised = false;
    g_home_process.join_generation++;
}

// ---- Play ----


static void on_join_ticket(const char *, const unsigned char *body, size_t len, void *user)
{
    // A request sent as generation 7 is tagged 7; home_drop_join raises the counter to 8, and the
    // late reply no longer matches. The in-flight flag also stops a second reply to the same
    // request.
    if (!request_tag_is(user, REQ_TICKET, 0, g_home_process.join_generation) || !g_home.join_in_flight) return;
    HomeScreen *home = &g_home;
    home->join_in_flight = false;
    char *reply = body ? strndup((const char *)body, len) : nullptr;
    JoinTicket t = join_ticket_from_reply(reply);
    if (reply) {
        explicit_bzero(reply, std::strlen(reply));
        std::free(reply);
    }
    if (!t.ok) {
        // The message text serves as the format here, so it has to contain exactly one %s for the
        // service's reason.
        if (t.error[0]) std::snprintf(home->message, sizeof home->message, home_message(HOME_MSG_JOIN_REJECTED), t.error);
        else std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_JOIN_NO_REASON));
        explicit_bzero(&t, sizeof t);
        return;
    }
    if (t.new_token[0]) account_replace_token(t.new_token);
    MenuHandoff *h = session_menu_handoff();
    utf8_copy_cut(h->ticket, sizeof h->ticket, t.ticket, 63);
    utf8_copy_cut(h->player_name, sizeof h->player_name, t.username, 31);
    utf8_copy_cut(h->skin_color, sizeof h->skin_color, t.skin_color, 7);
    h->shirt = t.shirt, h->pants = t.pants, h->head = t.head, h->package = t.package, h->body_package = t.body_package;
    std::memcpy(h->accessories, t.accessories, sizeof h->accessories);
    h->accessory = t.accessory;
    std::memcpy(h->emotes, t.emotes, sizeof h->emotes);
    std::memcpy(h->emote_anims, t.emote_anims, sizeof h->emote_anims);
    std::memcpy(h->emote_names, t.emote_names, sizeof h->emote_names);
    h->user_id = t.user_id;
    menu_handoff_take_groups(h, &t);
    account_learn(nullptr, t.user_id);   // a guest's ticket teaches nothing: nobody is signed in
    h->play_offline = 0;
    explicit_bzero(&t, sizeof t);
    home->ticket_ready = true;   // handed over by the next frame
}

// The selected card into the hand-off's card fields.
static void handoff_card(const HomeScreen *home, MenuHandoff *h)
{
    // The index is not checked here; play_step tests selected against game_count before both
    // calls.
    const HomeGameCard &c = home->games[home->selected];
    h->card_valid = 1;
    utf8_copy_cut(h->card_title, sizeof h->card_title, c.title, 63);
    utf8_copy_cut(h->place_file, sizeof h->place_file, c.place_file, 127);
}

// Returns true when a place should start now.
static bool play_step(HomeScreen *home)
{
    MenuHandoff *h = session_menu_handoff();
    // The ticket is used up even if it cannot start a place: when the player has left the details
    // view or the selection is gone, the result is false and Play must be pressed again.
    if (home->ticket_ready) {   // the ticket asked for in an earlier frame came
        home->ticket_ready = false;
        return home->view == HOME_VIEW_DETAILS && home->selected >= 0 && home->selected < home->game_count;
    }
    if (!home->play_requested) return false;
    home->play_requested = false;
    // A second press while a ticket is awaited is dropped, not kept for later.
    if (home->join_in_flight) return false;
    h->play_offline = 0;
    if (home->selected < 0 || home->selected >= home->game_count) {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_NO_GAME));
        return false;
    }
    const HomeGameCard &c = home->games[home->selected];
    h->join_game_id = c.id;
    // A card with a place file starts without a ticket: the hand-off is complete in this frame, so
    // the answer is true at once. A card without one asks for a ticket and answers false; the
    // start comes after on_join_ticket has set ticket_ready.
    if (c.place_file[0]) {
        handoff_card(home, h);
        h->play_offline = 1;
        // An empty ticket makes ticket_look return null and leaves no earlier ticket beside an
        // offline place.
        h->ticket[0] = 0;
        utf8_copy_cut(h->player_name, sizeof h->player_name, home->user_name[0] ? home->user_name : "Unknown_QuilGroveian", 31);
        if (!h->skin_color[0]) utf8_copy_cut(h->skin_color, sizeof h->skin_color, "#eaeaea", 7);
        return true;
    }
    handoff_card(home, h);
    bool guest = !account_signed_in();
    home->join_in_flight = true;
    // The counter is raised before the tag is made, so this request carries the newest number and
    // replies to earlier ones are refused.
    api_join_ticket(guest ? nullptr : account_token(), c.id, guest, 0, false, false, on_join_ticket,
                    request_tag_make(REQ_TICKET, 0, ++g_home_process.join_generation));
    return false;
}

// Cancels both stages: a reply still out no longer matches, and a ticket that arrived but was not
// yet used is forgotten.
void home_drop_join(HomeScreen *home)
{
    g_home_process.join_generation++;
    home->join_in_flight = home->ticket_ready = false;
}

bool home_update(HomeScreen *home, float dt)
{
    if (dt < 0) dt = 0;
    // The screen's clock keeps time over the longer frames of a still screen;
    // the smoothing steps take at most 0.05 s.
    home->anim_time += std::min(dt, 1.0f);
    if (dt > 0.05f) dt = 0.05f;
    home->frame_dt = dt;
    if (home->ignore_held_button && !input_left_held()) home->ignore_held_button = false;
    home_form_drag_step(home);
    home_banner_step(home);
    if (home->view == HOME_VIEW_GAMES) home_drag_step(home);
    if (home->view == HOME_VIEW_SIGNIN) {
        home_signin_step(home);
        // Guest entry switches to the games view inside home_signin_step, and the list step then
        // runs in the same frame.
        if (home->view == HOME_VIEW_SIGNIN) return false;
    }
    if (home->view == HOME_VIEW_GAMES) home_list_step(home);
    else if (home->view == HOME_VIEW_DETAILS) home_details_step(home);
    if (home->view != HOME_VIEW_GAMES && home->view != HOME_VIEW_DETAILS) return false;
    return play_step(home);
}

void home_logout(HomeScreen *home)
{
    session_delete();
    // A ticket asked for under the old account must not fill the hand-off after log-out.
    g_home_process.join_generation++;
    explicit_bzero(home->secret, sizeof home->secret);
    account_sign_out();   // every screen lets go of the account at once
    explicit_bzero(home->twofa_challenge, sizeof home->twofa_challenge);
    home->user_name[0] = 0;
    MenuHandoff *h = session_menu_handoff();
    explicit_bzero(h->ticket, sizeof h->ticket);
    h->player_name[0] = 0;
    h->user_id = 0;
    h->group_count = 0;
    h->card_valid = 0;
    session_clear_groups();   // nothing of the account's groups is asked of the next player's place
    home->ticket_ready = false;
    home->username_len = home->secret_len = 0;
    home->message[0] = 0;
    home->signed_in = home->twofa_pending = false;
    // With the sign-in flag down, on_signin_reply wipes and drops a reply that still comes.
    home->join_in_flight = home->signin_in_flight = false;
    home->view = HOME_VIEW_SIGNIN;
    home->logout_confirm_open = false;
    home->list_loaded = home->list_fetch_armed = home->list_in_flight = false;
    home->rows_loaded = home->rows_fetch_armed = false;
    home->rows_pending = 0;
    // Thumbnails are released while the counts still describe the cards; the counts go to zero
    // afterwards.
    home_release_game_thumbs(home);
    home_release_row_thumbs(home);
    home->game_count = home->friend_count = home->continue_count = home->gotw_count = 0;
}

// ---- the overlay routers' entries ----

static const OverlayLook *ticket_look()
{
    const MenuHandoff *h = session_menu_handoff();
    // No ticket, as after an offline start or log-out, gives no look. Otherwise the result sits in
    // static storage and is refilled by each call, so a caller must not expect an older look to
    // last.
    if (!h->ticket[0]) return nullptr;
    g_home_process.look = {h->skin_color, h->shirt, h->pants, h->head, h->accessories, h->package, h->body_package};
    return &g_home_process.look;
}

static bool home_clip(ClipCommand cmd)
{
    switch (cmd) {
    case CLIP_COPY: return home_copy(&g_home);
    case CLIP_PASTE: return home_paste(&g_home);
    case CLIP_CUT: return home_cut(&g_home);
    case CLIP_SELECT_ALL: return home_text_select_all(&g_home);
    }
    return false;
}

// Reading clears both flags, so one request is reported once; true means at least one was set.
static bool take_open_request(bool *catalog, bool *editor)
{
    *catalog = g_home.open_catalog, *editor = g_home.open_avatar_editor;
    g_home.open_catalog = g_home.open_avatar_editor = false;
    return *catalog || *editor;
}

// The entries work on g_home, not on a record passed in. home_key and home_release answer true
// whatever happened, while the character entry answers true just when the form took the character.
void home_install_routing(bool (*shown)())
{
    g_home_process.shown = shown;
    RoutingTargets *t = routing_targets();
    t->home_shown = shown;
    t->home_key = [](int key, bool shift, bool ctrl) {
        home_key(&g_home, key, shift, ctrl);
        return true;
    };
    t->home_char = [](uint32_t cp) { return home_text_input_char(&g_home, cp); };
    t->home_mouse_down = [](float x, float y) { home_mouse_down(&g_home, x, y); };
    t->home_release = [] {
        home_mouse_up(&g_home);
        return true;
    };
    t->home_scroll = [](float delta) { home_scroll(&g_home, delta); };
    t->home_take_open_request = take_open_request;
    t->home_field_focused = [] {
        return g_home.view == HOME_VIEW_SIGNIN && g_home.focus >= 0 && !g_home.logout_confirm_open;
    };
    t->home_dialog_open = [] { return g_home.logout_confirm_open; };
    t->home_clip = home_clip;
    t->home_ticket_look = ticket_look;
}
