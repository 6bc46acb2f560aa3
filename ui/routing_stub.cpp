// Stand-ins of the routers' targets: every screen closed, every handler
// refusing, an offline session that sends nothing. Delete with the screens.
#include "ui/routing_stub.h"

#include "ui/routing.h"
#include "screens/catalog.h"
#include "screens/gamepass.h"

namespace {
// One stub serves many entries because the table holds plain function pointers. Its parameters and
// return type must match each entry it is assigned to, or the assignment does not compile.
bool no() { return false; }
bool no_key(int, bool, bool) { return false; }
void no_mouse(float, float, int, bool) {}
void no_open(const char *, const char *, const OverlayLook *) {}
const char *empty() { return ""; }
int32_t zero() { return 0; }
float zero_f() { return 0; }
} // namespace

// Clears the whole table, lets the two prompts install their entries, then points the remaining
// lines at stubs. An entry added to the table needs a value here or from an installer, or it stays
// null and a call through it crashes.
void routing_fill_stand_ins(RoutingTargets *t)
{
    *t = {};
    // Has to come after the clear, which would wipe what these two install.
    gamepass_install_routes(t), catalog_install_routes(t);   // the real prompts
    t->chat_wheel_open = no;
    t->chat_input_active = no, t->chat_close_input = [] {}, t->chat_key = no_key;
    t->chat_char = [](uint32_t) { return false; }, t->chat_mouse_down = [](float, float) { return false; };
    t->chat_mouse_up = [] {}, t->chat_mouse_drag = [](float, float) {};
    t->chat_clip = [](ClipCommand) { return false; };
    // A scale of 1 leaves coordinates unchanged, where 0 would collapse them. The cast makes the
    // lambda return int.
    t->hud_scale = [] { return 1.0f; }, t->toolbar_hit_test = [](float, float) { return (int)TOOLBAR_MISS; };
    t->hotbar_expanded = no, t->hotbar_set_expanded = [](bool) {};
    // Returns false without writing the outputs, so a caller may read them only after true.
    t->player_list_row_at = [](float, float, char *, float *, float *) { return false; };
    t->name_tag_at = [](float, float, char *) { return false; };
    t->remote_player_user_id = [](const char *, int32_t *) { return false; };
    t->home_shown = no, t->home_key = no_key, t->home_char = [](uint32_t) { return false; };
    t->home_mouse_down = [](float, float) {}, t->home_release = no, t->home_scroll = [](float) {};
    t->home_take_open_request = [](bool *, bool *) { return false; };
    t->home_field_focused = no, t->home_clip = [](ClipCommand) { return false; };
    // The explicit return type is needed: a bare nullptr would deduce nullptr_t, and that lambda
    // does not convert to the entry's pointer type.
    t->home_token = empty, t->home_user_id = zero, t->home_ticket_look = []() -> const OverlayLook * { return nullptr; };
    t->online = no, t->world_loaded = no, t->joining = no, t->connected = no;
    t->session_token = empty, t->user_id = zero, t->respawn_allowed = no, t->base_url = empty;
    t->send = [](uint8_t, const void *, uint32_t) {}, t->script_purchase_finished = [](int32_t, bool) {};
    // One by one rather than zero, so dividing by the width or height stays defined.
    t->window_size = [](int *w, int *h) { *w = *h = 1; };
    t->cursor_x = zero_f, t->cursor_y = zero_f, t->mobile_layout = no;
}
