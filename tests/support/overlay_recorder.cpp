/*
 * Points the overlay routers' function table at lambdas that work on one OverlayRecorder, reached
 * through the file-level pointer g. Installing resets the routing state, lets game_routing_install
 * fill the table and then overwrites entries, so a target not replaced here keeps what that call
 * gave it. Calls that act append text to the recorder's list, or bytes to its sent messages, while
 * questions are answered from fields the test sets. The recorder must outlive its installation,
 * because the lambdas use g without a null check.
 */
#include "tests/support/overlay_recorder.h"

#include "net/game_routing.h"
#include "platform/input_routing.h"
#include "screens/friends.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/routing.h"

#include <cstdio>
#include <cstring>

namespace {
// Not owned. The lambdas capture nothing, so this is their only way to the recorder.
OverlayRecorder *g;
// Null while nothing is saved, which is what install tests before saving.
void (*g_window_size)(int *, int *);   // the window's entry the recorder replaced
void log(const std::string &s) { g->calls.push_back(s); }
std::string key_text(const char *who, int key) { return std::string(who) + " " + std::to_string(key); }
} // namespace

std::string OverlayRecorder::joined() const
{
    std::string s;
    for (const std::string &c : calls) s += (s.empty() ? "" : "; ") + c;
    return s;
}

bool OverlayRecorder::called(const std::string &prefix) const
{
    // Searching backwards from position 0 can match only at the start: "menu" finds "menu_toggle",
    // "toggle" does not. An empty prefix matches as soon as one call is logged.
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

void overlay_recorder_install(OverlayRecorder *r)
{
    g = r;
    routing_targets_reset();
    routing_reset();
    memset(toolbar(), 0, sizeof *toolbar());
    memset(hud_main(), 0, sizeof *hud_main());
    RoutingTargets *t = routing_targets();
    // Has to come before the assignments below, or it could overwrite the recording targets.
    game_routing_install(t);
    t->gamepass_is_open = [] { return g->gamepass; };
    t->gamepass_key = [](int k, bool, bool) {
        log(key_text("gamepass_key", k));
        if (k == 27) g->gamepass = false;
        return true;
    };
    // Each prompt logs its keys and pointer; Escape closes it; a key is its while it was open.
    t->gamepass_mouse = [](float, float, int b, bool down) { log("gamepass_mouse " + std::to_string(b) + (down ? " down" : " up")); };
    t->catalog_key = [](int k, bool, bool) {
        log(key_text("catalog_key", k));
        if (k == 27) g->catalog = false;
        return true;
    };
    t->catalog_mouse = [](float, float, int b, bool down) { log("catalog_mouse " + std::to_string(b) + (down ? " down" : " up")); };
    // log returns nothing, so the comma supplies the answer: the wheel is taken whatever the
    // position.
    t->catalog_wheel = [](float, float, float) { return log("catalog_wheel"), true; };
    t->editor_key = [](int k, bool, bool) {
        log(key_text("editor_key", k));
        if (k == 27) g->editor = false;
        return true;
    };
    t->editor_mouse = [](float, float, int b, bool down) { log("editor_mouse " + std::to_string(b) + (down ? " down" : " up")); };
    // A key refused here leaves no line in the log, so a logged friends_key also means it was
    // taken.
    t->friends_chat_key = [](int k, bool, bool) {
        if (!g->friends_typing) return false;   // no list or chat to close either
        return log(key_text("friends_key", k)), true;
    };
    // The left and top edges count, the right and bottom do not: a panel of {10, 20, 100, 50}
    // covers x from 10 to below 110 and y from 20 to below 70. A width of 0 covers no point.
    t->friends_covers = [](float x, float y) {
        return x >= g->panel[0] && x < g->panel[0] + g->panel[2] && y >= g->panel[1] && y < g->panel[1] + g->panel[3];
    };
    t->friends_wheel = [](float, float, float) { return log("friends_wheel"), true; };
    t->home_dialog_open = [] { return g->home_dialog; };
    // A result is handed over once: the id goes back to -1, so the next call returns false and
    // leaves both outputs untouched. Id 0 still counts as a finished purchase.
    t->gamepass_take_result = [](int32_t *id, bool *p) {
        if (g->gamepass_result < 0) return false;
        *id = g->gamepass_result, *p = g->gamepass_bought, g->gamepass_result = -1;
        return true;
    };
    t->catalog_is_open = [] { return g->catalog; };
    t->catalog_take_result = [](int32_t *id, bool *p) {
        if (g->catalog_result < 0) return false;
        *id = g->catalog_result, *p = g->catalog_bought, g->catalog_result = -1;
        return true;
    };
    t->catalog_open = [](const char *, const OverlayLook *look) { log(std::string("catalog_open ") + look->skin); };
    t->editor_is_open = [] { return g->editor; };
    t->friends_chat_typing = [] { return g->friends_typing; };
    t->friends_chat_clip = [](ClipCommand c) { return log("friends_clip " + std::to_string(c)), true; };
    t->friends_chat_insert = [](uint32_t cp) { log("friends_insert " + std::to_string(cp)); };
    // The press position plays no part; friends_takes_press alone decides. A taken press fills in
    // the action, user and fixed name but is not logged.
    t->friends_mouse_down = [](int, int, float, float, FriendPanelAction *a) {
        if (!g->friends_takes_press) return false;
        a->action = g->friend_action, a->user_id = g->friend_user;
        snprintf(a->name, sizeof a->name, "Pal");
        return true;
    };
    t->friends_open_profile = [](int32_t uid, const char *) { log("open_profile " + std::to_string(uid)); };
    t->friends_set_status = [](int32_t uid, int st) { log("set_status " + std::to_string(uid) + " " + std::to_string(st)); };
    t->friends_open_player_card = [](float, float, int32_t uid, const char *n) {
        log("player_card " + std::string(n) + " " + std::to_string(uid));
    };
    t->friends_set_enabled = [](bool on) { g->friends_on = on, log(on ? "friends_on" : "friends_off"); };
    t->friends_enabled = [] { return g->friends_on; };
    t->menu_is_open = [] { return g->menu; };
    // Returns the state after the flip: with the menu closed, the call logs, opens it and answers
    // true.
    t->menu_toggle = [] { return log("menu_toggle"), g->menu = !g->menu; };
    // The id is written even when the answer is false; 0 or a negative id means no player was
    // found.
    t->remote_player_user_id = [](const char *, int32_t *uid) { return *uid = g->remote_user, g->remote_user > 0; };
    t->home_shown = [] { return g->home; };
    t->home_key = [](int k, bool, bool) { return log(key_text("home_key", k)), true; };
    t->home_field_focused = [] { return g->home_field; };
    t->online = [] { return g->online; };
    t->joining = [] { return g->joining; };
    t->status_screen_up = [] { return g->status_screen; };
    t->connected = [] { return g->connected; };
    // The payload is copied behind its type byte, so the caller may reuse its buffer. Type 5 with
    // two payload bytes is stored as three bytes, and an empty payload as the type alone.
    t->send = [](uint8_t type, const void *p, uint32_t n) {
        std::vector<unsigned char> m(1, type);
        m.insert(m.end(), (const unsigned char *)p, (const unsigned char *)p + n);
        g->sent.push_back(m);
    };
    t->script_purchase_finished = [](int32_t id, bool p) { log("script_purchase " + std::to_string(id) + " " + std::to_string(p)); };
    // Saved only when nothing is held: a second install without a remove would otherwise save the
    // 800 x 600 lambda as the entry to restore.
    if (!g_window_size) g_window_size = input_routes()->window_size;   // the window's drawable size, through its seam
    input_routes()->window_size = [](int *w, int *h) { *w = 800, *h = 600; };
}

void overlay_recorder_remove()
{
    // Clearing the saved pointer lets the next install save the entry afresh.
    if (g_window_size) input_routes()->window_size = g_window_size, g_window_size = nullptr;
    routing_targets_reset();
    game_routing_install(routing_targets());
    routing_reset();
    // Cleared last, so a target called during the resets above still finds its recorder.
    g = nullptr;
}
