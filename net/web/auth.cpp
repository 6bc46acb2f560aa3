// Sign-in with the service ("auth.php": login, second factor, validate) and the
// session file that keeps the token between runs. The token never reaches a
// log line; the file is written whole through a rename, readable by the user alone.
#include "net/web/webapi.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/retry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char AUTH_TOKEN_PREFIX[] = "qgtok_";
static_assert(sizeof AUTH_TOKEN_PREFIX - 1 == AUTH_TOKEN_PREFIX_LEN, "token prefix length");

static const char kAuthEndpoint[] = "auth.php";

// A replacement token the session file does not hold yet, because its save
// failed (a full disk): the session uses it at once, since the service has
// replaced the old one, and the file is written again at the next chance, so
// that a restart does not start from the replaced token; the tries never end,
// the later ones a minute apart, until one works. Main thread; wiped
// once saved, and dropped by any later save or delete of the file.
static struct {
    char unsaved[API_TOKEN_MAX + 1];
    RetryState retry;
} g_session;

static void set_error(AuthResult *r, const char *text) { std::snprintf(r->error, sizeof r->error, "%s", text); }

// Reads a token value; one longer than a token may be is refused, never cut.
// 1 taken, 0 absent or empty, -1 too long.
static int read_token(const char *reply, const char *key, char token[384])
{
    char wide[API_TOKEN_MAX + 2];
    int got = json_get_string(reply, key, wide, sizeof wide) ? 1 : 0;
    if (got && std::strlen(wide) > API_TOKEN_MAX) got = -1;
    if (got == 1) std::memcpy(token, wide, API_TOKEN_MAX + 1);
    explicit_bzero(wide, sizeof wide);
    return got;
}

void auth_parse_reply(AuthResult *r, const char *reply)
{
    int token = 0;
    char challenge[sizeof r->challenge + 8];
    if (json_get_bool(reply, "requires_2fa") && json_get_string(reply, "challenge", challenge, sizeof challenge)) {
        // A challenge longer than the service may send is refused, never cut.
        if (std::strlen(challenge) >= sizeof r->challenge) {
            set_error(r, api_message(AUTH_MSG_CHALLENGE_TOO_LONG));
            return;
        }
        std::memcpy(r->challenge, challenge, sizeof r->challenge);
        r->needs_2fa = 1;
        json_get_string(reply, "username", r->username, sizeof r->username);
    } else if (((token = read_token(reply, "encrypted-token", r->token)) == 1 ||
                (token == 0 && (token = read_token(reply, "token", r->token)) == 1)) &&
               json_get_string(reply, "username", r->username, sizeof r->username)) {
        r->ok = 1;
    } else if (token < 0) {
        explicit_bzero(r->token, sizeof r->token);
        set_error(r, api_message(AUTH_MSG_TOKEN_TOO_LONG));
        return;
    } else {
        explicit_bzero(r->token, sizeof r->token);
        r->username[0] = 0;
        json_get_string(reply, "error", r->error, sizeof r->error);
        r->expired = json_get_bool(reply, "expired") ? 1 : 0;
        return;
    }
    r->user_id = json_get_count(reply, "user_id", 0);
}

// A sign-in reply's outcome; a failure is reported on stderr.
static AuthResult auth_read(const char *reply, bool allow_2fa, ApiMessage no_reply, ApiMessage failed)
{
    AuthResult r = {};
    if (!reply) {
        log_error("%s", api_message(no_reply));
        set_error(&r, api_message(API_MSG_NETWORK));
        return r;
    }
    auth_parse_reply(&r, reply);
    if (!r.ok && !(allow_2fa && r.needs_2fa)) log_error(api_message(failed), r.error[0] ? r.error : "unknown error");
    return r;
}

// One blocking sign-in call: post, then read the reply, wiped before it is freed.
static AuthResult auth_call(ApiForm *form, bool allow_2fa, ApiMessage no_reply, ApiMessage failed)
{
    char *reply = api_post(kAuthEndpoint, form);
    AuthResult r = auth_read(reply, allow_2fa, no_reply, failed);
    if (reply) explicit_bzero(reply, std::strlen(reply));
    std::free(reply);
    return r;
}

static void login_form(ApiForm *form, const char *user, const char *password)
{
    api_form_init(form);
    api_form_add(form, "action", "login");
    api_form_add(form, "username", user);
    api_form_add(form, "password", password);
}

AuthResult auth_login(const char *user, const char *password)
{
    ApiForm form;
    login_form(&form, user, password);
    return auth_call(&form, true, AUTH_MSG_LOGIN_NO_REPLY, AUTH_MSG_LOGIN_FAILED);
}

void auth_login_start(const char *user, const char *password, HttpCallback cb, void *user_data)
{
    ApiForm form;
    login_form(&form, user, password);
    api_post_async(kAuthEndpoint, &form, cb, user_data);
}

AuthResult auth_login_read(const char *reply)
{
    return auth_read(reply, true, AUTH_MSG_LOGIN_NO_REPLY, AUTH_MSG_LOGIN_FAILED);
}

static void login_2fa_form(ApiForm *form, const char *challenge, const char *code)
{
    api_form_init(form);
    api_form_add(form, "action", "login_2fa");
    api_form_add(form, "challenge", challenge);   // a service text: encoded like any value
    api_form_add(form, "code", code);
}

AuthResult auth_login_2fa(const char *challenge, const char *code)
{
    ApiForm form;
    login_2fa_form(&form, challenge, code);
    return auth_call(&form, false, AUTH_MSG_2FA_NO_REPLY, AUTH_MSG_2FA_FAILED);
}

void auth_login_2fa_start(const char *challenge, const char *code, HttpCallback cb, void *user)
{
    ApiForm form;
    login_2fa_form(&form, challenge, code);
    api_post_async(kAuthEndpoint, &form, cb, user);
}

AuthResult auth_login_2fa_read(const char *reply)
{
    return auth_read(reply, false, AUTH_MSG_2FA_NO_REPLY, AUTH_MSG_2FA_FAILED);
}

static void validate_form(ApiForm *form, const char *token)
{
    api_form_init(form);
    api_form_add(form, "action", "validate");
    api_form_add(form, "token", token);
}

// Only the service's own answer about the token can refuse it: a JSON answer
// of success without a user name, or 401 or 403. No reply, a page that is not
// the service's JSON (a proxy, a captive portal) and any other status (busy,
// too many requests, a time-out, a server error) say nothing about it, and a
// stored sign-in is kept for the next start. Status 0: unknown, the body decides.
static bool validate_status_speaks(long status)
{
    return status == 0 || (status >= 200 && status <= 299) || status == 401 || status == 403;
}

AuthResult auth_validate_read(const char *token, const char *reply, long status)
{
    AuthResult r = {};
    if (!reply || !validate_status_speaks(status) || !json_is_object(reply)) {
        log_error("%s", api_message(AUTH_MSG_VALIDATE_NO_REPLY));
        return r;
    }
    bool refusal = status == 401 || status == 403;
    if (!refusal && json_get_string(reply, "username", r.username, sizeof r.username)) {
        if (!session_store_token(reply, r.token)) std::snprintf(r.token, sizeof r.token, "%s", token ? token : "");
        r.ok = 1;
        r.user_id = json_get_count(reply, "user_id", 0);
    } else {
        r.refused = 1;
        log_error("%s", api_message(AUTH_MSG_TOKEN_INVALID));
    }
    return r;
}

AuthResult auth_validate(const char *token)
{
    ApiForm form;
    validate_form(&form, token);
    char *reply = api_post(kAuthEndpoint, &form);
    AuthResult r = auth_validate_read(token, reply, 0);
    if (reply) explicit_bzero(reply, std::strlen(reply));
    std::free(reply);
    return r;
}

void auth_validate_start(const char *token, HttpCallback cb, void *user)
{
    ApiForm form;
    validate_form(&form, token);
    api_post_async(kAuthEndpoint, &form, cb, user);
}

bool session_store_token(const char *reply, char token[384])
{
    char fresh[384];
    int got = read_token(reply, "encrypted-token", fresh);
    if (got < 0) log_error("%s\n", api_message(AUTH_MSG_TOKEN_TOO_LONG));
    if (got != 1) return false;
    bool ok = std::strncmp(fresh, AUTH_TOKEN_PREFIX, AUTH_TOKEN_PREFIX_LEN) == 0;
    if (ok) {
        std::memcpy(token, fresh, sizeof fresh);
        if (!session_save(token)) {
            log_error("%s", api_message(AUTH_MSG_SESSION_NOT_SAVED));
            std::memcpy(g_session.unsaved, token, sizeof g_session.unsaved);
            g_session.retry = {};
            retry_failed_keep_trying(&g_session.retry);
        }
    }
    explicit_bzero(fresh, sizeof fresh);
    return ok;
}

static bool session_path(char *buf, size_t size) { return platform_data_path(api_session_file_name(), buf, size); }

static bool session_write(const char *token)
{
    char path[512];
    if (!session_path(path, sizeof path)) return false;
    return platform_write_file_atomic(path, token, std::strlen(token), 0600);
}

static void unsaved_forget()
{
    explicit_bzero(g_session.unsaved, sizeof g_session.unsaved);
    g_session.retry = {};
}

bool session_save(const char *token)
{
    if (!token || !token[0]) return false;
    unsaved_forget();   // the file is to hold this token now, whatever came before
    return session_write(token);
}

bool session_save_retry(bool any_time)
{
    if (!g_session.unsaved[0]) return false;
    if (!any_time && !retry_may_try(&g_session.retry)) return true;
    if (session_write(g_session.unsaved)) {
        log_info("%s", api_message(AUTH_MSG_SESSION_SAVED_LATE));
        unsaved_forget();
        return false;
    }
    retry_failed_keep_trying(&g_session.retry);
    return true;
}

bool session_load(char *buf, size_t size)
{
    if (!buf || size <= 1) return false;
    buf[0] = 0;
    char path[512];
    if (!session_path(path, sizeof path)) return false;
    size_t len = 0;
    char *text = platform_read_file_within(path, AUTH_SESSION_FILE_MAX_BYTES, &len);
    if (!text) return false;
    size_t n = std::strcspn(text, "\r\n");
    if (n > size - 1) n = size - 1;
    std::memcpy(buf, text, n);
    buf[n] = 0;
    explicit_bzero(text, len);
    std::free(text);
    return buf[0] != 0;
}

void session_delete()
{
    unsaved_forget();   // a signed-out token is never written back
    char path[512];
    if (session_path(path, sizeof path)) unlink(path);
}
