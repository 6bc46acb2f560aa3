// Sign-in and two-factor form of the home screen: the two text fields (the
// password shown as one '*' per byte and kept off the clipboard), their keys,
// clicks, drags and clipboard commands, and the sign-in step, whose calls go
// through the queue. The password or code is wiped as soon as the service
// accepts it.
#include "screens/home.h"

#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "ui/textfield.h"

#include <cstdint>
#include <cstdio>
#include "platform/request_tag.h"

#include <cstdlib>
#include <cstring>

enum { VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_END = 35, VK_HOME = 36, VK_LEFT = 37,
       VK_RIGHT = 39, VK_DELETE = 46 };

static const float kFieldTextX = 397.5f, kFieldTextSize = 18.0f;

// The sign-in form's fields and its call out.
static struct {
    // Entry 1 serves the password and the code in turn, so the sign-in steps reset its state when
    // one gives way to the other; otherwise the cursor could point past the new text.
    TextFieldState fields[2];      // user name, password or code
    bool field_drag;               // a selection by dragging is under way
    float scroll[2];               // how far each field's text was drawn moved left (a long text)
    RequestSlot request;           // the sign-in call out; replies of an abandoned one are dropped
    // Says which request was sent, so on_signin_reply picks the matching parser. twofa_pending
    // cannot serve for this, as Escape clears it while the call may still be out.
    bool twofa_call;               // the call under way is the second factor
} g_home_signin;

void home_form_fields_init()
{
    textfield_init(&g_home_signin.fields[0], 0);
    textfield_init(&g_home_signin.fields[1], 0);
    g_home_signin.field_drag = false;
}

bool home_form_field_dragging() { return g_home_signin.field_drag; }

// The focused field's buffer, length and state; false without focus.
struct Field {
    char *buf;
    int32_t *len;
    TextFieldState *state;
    bool password;                 // the password field: masked, never copied or cut
};

// Focus 0 is the user name, 1 the secret, -1 none. While a code is awaited the user name cannot be
// edited, so focus 0 leads to the secret as well, and the password flag is off: a code is drawn,
// copied and cut as plain text.
static bool focused_field(HomeScreen *home, Field *f)
{
    if (home->focus == 0 && !home->twofa_pending) {
        *f = {home->user_name, &home->username_len, &g_home_signin.fields[0], false};
        return true;
    }
    if (home->focus == 1 || (home->focus == 0 && home->twofa_pending)) {
        *f = {home->secret, &home->secret_len, &g_home_signin.fields[1], !home->twofa_pending};
        return true;
    }
    return false;
}

// The text as drawn: the mask for a password.
static const char *shown_text(const HomeScreen *home, int field, char mask[HOME_FIELD_CAPACITY])
{
    if (field == 0) return home->user_name;
    if (home->twofa_pending) return home->secret;
    // One '*' stands for one byte, so an index found in the mask is also the index in the secret.
    // The length is capped to leave room for the final zero; a secret of 5 bytes gives five stars
    // and a zero at mask[5].
    int n = home->secret_len < HOME_FIELD_CAPACITY - 1 ? home->secret_len : HOME_FIELD_CAPACITY - 1;
    std::memset(mask, '*', (size_t)n);
    mask[n] = 0;
    return mask;
}

static void select_all(Field *f)
{
    textfield_clamp_selection(f->state, *f->len);
    f->state->anchor = 0;
    f->state->cursor = *f->len;
}

// True means the form took the command, false that no field could take it; home_copy, home_cut and
// home_paste answer the same way.
bool home_text_select_all(HomeScreen *home)
{
    Field f;
    if (home->view != HOME_VIEW_SIGNIN || !focused_field(home, &f)) return false;
    select_all(&f);
    return true;
}

bool home_copy(HomeScreen *home)
{
    Field f;
    if (home->view != HOME_VIEW_SIGNIN || !focused_field(home, &f)) return false;
    if (f.password) return true;
    textfield_copy_selection(f.buf, f.state, *f.len, true);
    return true;
}

bool home_cut(HomeScreen *home)
{
    Field f;
    if (home->view != HOME_VIEW_SIGNIN || !focused_field(home, &f)) return false;
    if (f.password || !textfield_has_selection(f.state)) return true;
    textfield_cut(f.buf, f.len, f.state, false);
    return true;
}

// While a code is awaited the clipboard text replaces the whole secret, whatever the focus;
// otherwise it goes into the focused field through the text field's own paste.
bool home_paste(HomeScreen *home)
{
    if (home->view != HOME_VIEW_SIGNIN) return false;
    const char *clip = platform_clipboard_get();
    if (home->twofa_pending) {
        // A code pasted from an authenticator or a message: its visible characters only.
        home->focus = 1;
        int n = 0;
        // Spaces, line breaks and bytes above 126 are skipped, so "12 34" becomes "1234". The
        // bound leaves the last byte free for the terminator.
        for (const char *p = clip; *p && n < HOME_FIELD_CAPACITY - 1; p++)
            if ((unsigned char)*p >= 33 && (unsigned char)*p <= 126) home->secret[n++] = *p;
        // Zeroing the rest ends the string and also removes the tail of a longer earlier code.
        explicit_bzero(home->secret + n, sizeof home->secret - (size_t)n);
        home->secret_len = n;
        textfield_init(&g_home_signin.fields[1], n);
        return true;
    }
    Field f;
    if (!focused_field(home, &f)) return false;
    textfield_paste(f.buf, f.len, HOME_FIELD_CAPACITY, f.state, clip, false);
    return true;
}

bool home_text_input_char(HomeScreen *home, uint32_t cp)
{
    // Printable ASCII, space included, so a typed character adds one byte and text indexes stay
    // byte indexes.
    if (home->view != HOME_VIEW_SIGNIN || cp < 32 || cp > 126) return false;
    if (home->twofa_pending) home->focus = 1;
    Field f;
    if (!focused_field(home, &f)) return false;
    textfield_insert_codepoint(f.buf, f.len, HOME_FIELD_CAPACITY, f.state, cp);
    return true;
}

// Ends the second-factor step by dropping the secret and the challenge together. Focus, message
// and user name are left to the callers: Escape clears the message, while an expired challenge
// keeps its error on screen.
static void back_to_password(HomeScreen *home)
{
    explicit_bzero(home->secret, sizeof home->secret);
    home->secret_len = 0;
    home->twofa_pending = false;
    explicit_bzero(home->twofa_challenge, sizeof home->twofa_challenge);
    textfield_init(&g_home_signin.fields[1], 0);
}

// Escape during the code step, Enter and Tab are handled before a field is looked up, so they work
// without focus; the editing keys need a focused field.
void home_form_key(HomeScreen *home, int key, bool shift, bool ctrl)
{
    if (key == VK_ESCAPE && home->twofa_pending) {
        back_to_password(home);
        home->message[0] = 0;
        home->focus = 1;
        return;
    }
    if (key == VK_RETURN) {
        home->login_requested = true;
        return;
    }
    if (key == VK_TAB) {
        if (home->twofa_pending) home->focus = 1;
        else home->focus = home->focus == 0 ? 1 : 0;
        Field f;
        if (focused_field(home, &f)) select_all(&f);
        return;
    }
    Field f;
    if (!focused_field(home, &f)) return;
    textfield_clamp_selection(f.state, *f.len);
    if (ctrl) {
        switch (key) {
        case 'A': home_text_select_all(home); return;
        case 'C': home_copy(home); return;
        case 'V': home_paste(home); return;
        case 'X': home_cut(home); return;
        default: break;
        }
    }
    switch (key) {
    case VK_BACK: textfield_backspace(f.buf, f.len, f.state, ctrl); break;
    case VK_DELETE: textfield_delete(f.buf, f.len, f.state, ctrl); break;
    case VK_HOME: textfield_home(f.state, f.buf, *f.len, shift, ctrl); break;
    case VK_END: textfield_end(f.state, f.buf, *f.len, shift, ctrl); break;
    case VK_LEFT: textfield_move_left(f.state, f.buf, *f.len, shift, ctrl); break;
    case VK_RIGHT: textfield_move_right(f.state, f.buf, *f.len, shift, ctrl); break;
    default: break;
    }
}

static void field_press(HomeScreen *home, int field, float x)
{
    home->focus = field;
    char mask[HOME_FIELD_CAPACITY];
    const char *text = shown_text(home, field, mask);
    int len = field == 0 ? home->username_len : home->secret_len;
    // Canvas x becomes an offset into the whole text, the part scrolled out on the left included:
    // with scroll 30, a press at 407.5 gives 407.5 - 397.5 + 30 = 40.
    int index = textfield_hit_test(text, 0, len, x - kFieldTextX + g_home_signin.scroll[field], kFieldTextSize);
    textfield_mouse_down(&g_home_signin.fields[field], text, len, index, input_get_state()->shift_held != 0, (float)platform_time());
    g_home_signin.field_drag = true;
}

void home_form_mouse_down(HomeScreen *home, float x, float y)
{
    // The banner pushes the form down, so its offset is taken off once and the bands below stay
    // fixed. With an offset of 50, a click at y 300 tests as 250 and hits the second field.
    float b = home_banner_offset(home);
    y -= b;
    if (x < 385.5f || x > 705.5f) {
        home->focus = -1;
        return;
    }
    if (y >= 160 && y <= 200) {
        if (!home->twofa_pending) field_press(home, 0, x);
    } else if (y >= 244 && y <= 284) {
        field_press(home, 1, x);
    } else if (y >= 310 && y <= 354) {
        home->focus = -1;
        home->login_requested = true;
    } else if (y >= 368 && y <= 412) {
        home->user_name[0] = 0;
        explicit_bzero(home->secret, sizeof home->secret);
        home->username_len = home->secret_len = 0;
        home->focus = -1;
        home->message[0] = 0;
        home->twofa_pending = false;
        explicit_bzero(home->twofa_challenge, sizeof home->twofa_challenge);
        // Both flags are needed: home_signin_step returns early without login_requested, and
        // guest_requested then steers it past the checks for empty fields.
        home->login_requested = home->guest_requested = true;
        textfield_init(&g_home_signin.fields[0], 0);
        textfield_init(&g_home_signin.fields[1], 0);
    } else if (y >= 426 && y <= 462) {
        home->skip_benchmark = !home->skip_benchmark;
        home->skip_benchmark_changed = true;
    } else {
        home->focus = -1;
    }
}

void home_form_drag_step(HomeScreen *home)
{
    if (!g_home_signin.field_drag) return;
    if (input_left_held() && home->view == HOME_VIEW_SIGNIN && home->focus >= 0) {
        const InputState *in = input_get_state();
        float cx, cy;
        home_to_canvas(in->cursor[0], in->cursor[1], &cx, &cy);
        int field = home->twofa_pending ? 1 : home->focus;
        char mask[HOME_FIELD_CAPACITY];
        const char *text = shown_text(home, field, mask);
        int len = field == 0 ? home->username_len : home->secret_len;
        textfield_mouse_drag(&g_home_signin.fields[field],
                             textfield_hit_test(text, 0, len, cx - kFieldTextX + g_home_signin.scroll[field], kFieldTextSize));
        return;
    }
    // Both are released because focus may have moved since the press and the pressed field is not
    // recorded.
    textfield_mouse_up(&g_home_signin.fields[0]);
    textfield_mouse_up(&g_home_signin.fields[1]);
    g_home_signin.field_drag = false;
}

const TextFieldState *home_form_field_state(int field) { return &g_home_signin.fields[field == 0 ? 0 : 1]; }

// ---- the sign-in step ----

static void signed_in_now(HomeScreen *home)
{
    // Also run for a guest, so signed_in alone does not mean an account; home_is_account asks the
    // account state too.
    home->signed_in = true;
    home->view = HOME_VIEW_GAMES;
    home->press_active = home->dragged = false;
    home->drag_axis = 0;
    // The button that pressed the form may still be down; the flag marks that press as not meant
    // for the list now shown, until home_update sees the release.
    home->ignore_held_button = input_left_held() != 0;
    home->focus = -1;
    // A guest has one tab fewer: tab 5 of an account exceeds the last index 4 and falls back to 0.
    if (home->tab > home_tab_count(home) - 1) home->tab = 0;
    home->list_loaded = home->list_fetch_armed = home->list_in_flight = false;
    home->rows_loaded = home->rows_fetch_armed = false;
    home->details_loaded = home->details_fetch_armed = false;
}

static void take_token(HomeScreen *home, const AuthResult *r)
{
    // Another account: every screen lets go of the last one at once.
    account_sign_in(r->username[0] ? r->username : home->user_name, r->user_id, r->token);
    // The token is read back from the account state, so account_sign_in has to come first.
    session_save(account_token());
    back_to_password(home);   // the password or code has done its work
}

static void on_signin_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    HomeScreen *home = &g_home;
    // The slot's tag refuses replies of replaced or dropped calls. The flag covers log-out, which
    // clears signin_in_flight without touching the slot.
    if (!request_slot_accept(&g_home_signin.request, user, REQ_SIGNIN, 0) || !home->signin_in_flight) {
        if (body) explicit_bzero(const_cast<unsigned char *>(body), len);
        return;
    }
    home->signin_in_flight = false;
    // The body is counted by length, so the parsers get a terminated copy; without a body they get
    // null.
    char *reply = body ? strndup((const char *)body, len) : nullptr;
    if (body) explicit_bzero(const_cast<unsigned char *>(body), len);
    AuthResult r = g_home_signin.twofa_call ? auth_login_2fa_read(reply) : auth_login_read(reply);
    if (reply) {
        explicit_bzero(reply, std::strlen(reply));
        std::free(reply);
    }
    if (g_home_signin.twofa_call) {
        if (r.ok) {
            take_token(home, &r);
            if (r.username[0]) {
                std::snprintf(home->user_name, sizeof home->user_name, "%s", r.username);
                home->username_len = (int32_t)std::strlen(home->user_name);
            }
            signed_in_now(home);
        } else {
            // A refused code leaves the form waiting for another under the same challenge. If the
            // reply says expired, the form returns to the password, and the message just written
            // survives because back_to_password does not touch it.
            std::snprintf(home->message, sizeof home->message, "%s", r.error[0] ? r.error : home_message(HOME_MSG_BAD_CODE));
            if (r.expired) back_to_password(home);
        }
    } else if (r.ok) {
        take_token(home, &r);
        signed_in_now(home);
    } else if (r.needs_2fa) {
        home->twofa_pending = true;
        std::memcpy(home->twofa_challenge, r.challenge, sizeof home->twofa_challenge);
        // The same buffer takes the code next, so the password must be out of it, with length and
        // cursor back at 0.
        explicit_bzero(home->secret, sizeof home->secret);
        home->secret_len = 0;
        textfield_init(&g_home_signin.fields[1], 0);
        home->message[0] = 0;
        home->focus = 1;
    } else {
        std::snprintf(home->message, sizeof home->message, "%s", r.error[0] ? r.error : home_message(HOME_MSG_LOGIN_FAILED));
    }
    explicit_bzero(&r, sizeof r);
}

void home_signin_step(HomeScreen *home)
{
    if (!home->login_requested || home->signed_in) return;
    home->login_requested = false;
    // Enter or the button again while a call is out is not kept for later: a
    // failed sign-in is never sent again by itself. Guest leaves the call.
    if (home->signin_in_flight && !home->guest_requested) return;
    // Guest entry overtakes a call under way: dropping the slot makes a late reply fail the check
    // in on_signin_reply, so it cannot sign an account in over the guest.
    if (home->guest_requested) {
        request_slot_drop(&g_home_signin.request);
        home->signin_in_flight = false;
        home->guest_requested = false;
        account_sign_out();
        home->user_name[0] = 0;
        back_to_password(home);
        home->username_len = 0;
        session_delete();
        signed_in_now(home);
        return;
    }
    if (home->twofa_pending) {
        if (home->secret_len == 0) {
            std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_EMPTY_CODE));
            return;
        }
        g_home_signin.twofa_call = true;
        // Set before the call goes out, since the reply handler drops replies while this is false.
        home->signin_in_flight = true;
        auth_login_2fa_start(home->twofa_challenge, home->secret, on_signin_reply,
                             request_slot_begin(&g_home_signin.request, REQ_SIGNIN, 0));
        return;
    }
    if (home->username_len == 0 || home->secret_len == 0) {
        std::snprintf(home->message, sizeof home->message, "%s", home_message(HOME_MSG_EMPTY_LOGIN));
        return;
    }
    g_home_signin.twofa_call = false;
    home->signin_in_flight = true;
    auth_login_start(home->user_name, home->secret, on_signin_reply, request_slot_begin(&g_home_signin.request, REQ_SIGNIN, 0));
}

// An index other than 0 or 1 is ignored. The value feeds the hit tests, so it has to match the
// offset last drawn.
void home_form_set_scroll(int field, float scroll)
{
    if (field >= 0 && field < 2) g_home_signin.scroll[field] = scroll;
}
