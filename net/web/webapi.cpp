// Web API client: the service and game server addresses, request forms with
// percent-encoded values, the POST that every service call goes through, and
// the reply readers. Replies are parsed as JSON (text before the first brace
// skipped); a key is the first one in document order at any depth.
#include "net/web/webapi.h"

#include "platform/http.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include "platform/json_bounded.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using Json = nlohmann::ordered_json;

// Built-in addresses, each a setting of the environment (QG_PRODUCTION_SITE,
// QG_LOCAL_SITE, QG_GAME_HOST).
static const char kBuiltinProductionSite[] = "https://quilgrove.com";
static const char kBuiltinLocalSite[] = "http://localhost/quilgrove";
static const char kBuiltinGameHost[] = "play.quilgrove.com";

// The web API's site, game host and port, and the session file it reads.
static struct {
    // Set by api_ready on first use; functions that touch the fields below call it first, so the
    // defaults cannot later overwrite a chosen site or host.
    bool ready;
    char base_url[API_BASE_URL_MAX + 1];
    char game_host[API_GAME_HOST_MAX + 1];
    int game_port;
    // Points at a string literal, so it is replaced by assignment and not freed.
    const char *session_file;
} g_webapi;

// Indexed directly by ApiMessage with no bounds check, so the order of API_MESSAGES has to match
// the enum's values. Some texts are passed to log_error as its format, so their placeholders must
// fit the arguments given there.
static const char *const kMessages[] = {
#define X(id, text) text,
    API_MESSAGES(X)
#undef X
};

const char *api_message(ApiMessage id) { return kMessages[id]; }

static const char *env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    // A variable that is set but empty counts as unset here, unlike in api_production_site, which
    // returns the empty text.
    return v && v[0] ? v : fallback;
}

const char *api_production_site()
{
    const char *env = std::getenv("QG_PRODUCTION_SITE");
    if (!env) return kBuiltinProductionSite;
    // "off" yields an empty address, which callers have to expect as a possible result.
    if (std::strcmp(env, "off") == 0) return "";
    return env;
}

static void api_ready()
{
    if (g_webapi.ready) return;
    g_webapi.ready = true;
    utf8_copy_cut(g_webapi.base_url, sizeof g_webapi.base_url, api_production_site(), sizeof g_webapi.base_url - 1);
    utf8_copy_cut(g_webapi.game_host, sizeof g_webapi.game_host, env_or("QG_GAME_HOST", kBuiltinGameHost), sizeof g_webapi.game_host - 1);
    g_webapi.game_port = API_DEFAULT_GAME_PORT;
    g_webapi.session_file = "quilgrove_session.dat";
}

void api_set_base_url(const char *url)
{
    // Defaults are filled in before the new address is stored; otherwise the first later getter
    // would run api_ready and replace it.
    api_ready();
    if (!url || !url[0]) url = api_production_site();
    // Trailing slashes are dropped because api_endpoint_url adds "/api/" itself, and a kept one
    // would double the slash. The strip comes before the length limit, so slashes alone do not use
    // up room.
    size_t n = std::strlen(url);
    while (n > 0 && url[n - 1] == '/') n--;
    if (n > API_BASE_URL_MAX) n = API_BASE_URL_MAX;
    std::memcpy(g_webapi.base_url, url, n);
    g_webapi.base_url[n] = 0;
}

const char *api_base_url()
{
    api_ready();
    return g_webapi.base_url;
}

const char *api_game_host()
{
    api_ready();
    return g_webapi.game_host;
}

int api_game_port()
{
    api_ready();
    return g_webapi.game_port;
}

bool api_is_production() { return std::strcmp(api_base_url(), api_production_site()) == 0; }

void api_use_local_site()
{
    api_ready();
    api_set_base_url(env_or("QG_LOCAL_SITE", kBuiltinLocalSite));
    utf8_copy_cut(g_webapi.game_host, sizeof g_webapi.game_host, env_or("QG_LOCAL_TCP", "127.0.0.1"), sizeof g_webapi.game_host - 1);
    // Reset first, so that a port from an earlier api_set_game_server does not survive when the
    // host text names none.
    g_webapi.game_port = API_DEFAULT_GAME_PORT;
    // "host:port" names a game server on another port (a local test server).
    if (char *colon = std::strrchr(g_webapi.game_host, ':')) {
        char *end = nullptr;
        long port = std::strtol(colon + 1, &end, 10);
        if (end != colon + 1 && *end == 0 && port > 0 && port < 65536) {
            g_webapi.game_port = (int)port;
            *colon = 0;
        }
    }
    // Sessions of the local site go to a file of their own, so switching sites does not mix the
    // two.
    g_webapi.session_file = "quilgrove_session_local.dat";
}

void api_set_game_server(const char *host, int port)
{
    // Only the game host and port change here; the site address and the session file stay as they
    // were.
    api_ready();
    utf8_copy_cut(g_webapi.game_host, sizeof g_webapi.game_host, host && host[0] ? host : "127.0.0.1", sizeof g_webapi.game_host - 1);
    g_webapi.game_port = port > 0 ? port : API_DEFAULT_GAME_PORT;
}

const char *api_session_file_name()
{
    api_ready();
    return g_webapi.session_file;
}

static bool names_local_host(const char *url)
{
    return std::strstr(url, "localhost") || std::strstr(url, "127.0.0.1") || std::strstr(url, "[::1]");
}

const char *asset_base_url()
{
    const char *base = api_base_url();
    // Assets come from the production site when the API has no site or a local one. That result
    // can itself be empty if production is turned off.
    return !base[0] || names_local_host(base) ? api_production_site() : base;
}

const char *local_site_url()
{
    const char *env = std::getenv("QG_LOCAL_SITE");
    if (env && env[0]) return env;
    const char *base = api_base_url();
    return names_local_host(base) ? base : kBuiltinLocalSite;
}

bool api_endpoint_url(const char *endpoint, char *buf, size_t size)
{
    int n = std::snprintf(buf, size, "%s/api/%s", api_base_url(), endpoint);
    // snprintf returns the length the whole text needs, so n equal to size already means the last
    // character was lost to the terminator.
    return n >= 0 && (size_t)n < size;
}

// A picture path of a reply: a whole address, rooted on the site, or relative to it.
bool api_url_on_base(const char *base, const char *path, char *out, size_t size)
{
    if (!path || !path[0] || size == 0) return false;
    int n;
    if (ascii_ncasecmp(path, "http://", 7) == 0 || ascii_ncasecmp(path, "https://", 8) == 0) n = std::snprintf(out, size, "%s", path);
    else if (path[0] == '/') n = std::snprintf(out, size, "%s%s", base, path);
    else n = std::snprintf(out, size, "%s/%s", base, path);
    return n > 0 && (size_t)n < size;
}

// ---- forms ----

static bool url_plain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool url_encode(const char *text, char *out, size_t capacity)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!out || capacity == 0) return false;
    size_t w = 0;
    // Unsigned bytes matter: for a byte of 0x80 or more, a signed char would make the shift below
    // a negative index into kHex.
    const unsigned char *s = (const unsigned char *)(text ? text : "");
    for (; *s; s++) {
        // Room is checked before each byte for the longest case, three characters plus the
        // terminator, so a nearly full buffer refuses even a plain character. What was written so
        // far stays terminated.
        if (w + 4 >= capacity) {
            out[w] = 0;
            return false;
        }
        if (url_plain(*s)) {
            out[w++] = (char)*s;
        } else {
            // A space becomes "%20", not '+', and a UTF-8 character is encoded byte by byte: "é"
            // gives "%C3%A9".
            out[w++] = '%';
            out[w++] = kHex[*s >> 4];
            out[w++] = kHex[*s & 15];
        }
    }
    out[w] = 0;
    return true;
}

void api_form_init(ApiForm *f)
{
    f->text[0] = 0;
    f->len = 0;
    f->overflow = false;
}

static void form_put(ApiForm *f, const char *name, const char *value, bool encode)
{
    // Overflow is sticky: after one field fails to fit, later ones are ignored and post_url
    // refuses the form, so a request with a field missing is not sent.
    if (f->overflow) return;
    size_t cap = sizeof f->text;
    // The name goes in unencoded, so it must already be plain URL text. The '&' is added only when
    // something precedes it: "a=1", then "a=1&b=2".
    int n = std::snprintf(f->text + f->len, cap - f->len, "%s%s=", f->len ? "&" : "", name);
    if (n < 0 || f->len + (size_t)n >= cap) {
        f->overflow = true;
        return;
    }
    f->len += (size_t)n;
    // Both branches write at the current end and len moves only after a fit. A negative snprintf
    // result turns into a huge size_t in the cast and so counts as not fitting.
    bool fit = encode ? url_encode(value, f->text + f->len, cap - f->len)
                      : (size_t)std::snprintf(f->text + f->len, cap - f->len, "%s", value) < cap - f->len;
    if (!fit) f->overflow = true;
    else f->len += std::strlen(f->text + f->len);
}

void api_form_add(ApiForm *f, const char *name, const char *value) { form_put(f, name, value ? value : "", true); }

void api_form_add_int(ApiForm *f, const char *name, long value)
{
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char num[24];
    std::snprintf(num, sizeof num, "%ld", value);
    form_put(f, name, num, false);
}

// The endpoint's address, or false (with the refusal printed) when the form
// or the address did not fit.
static bool post_url(const char *endpoint, const ApiForm *f, char url[API_URL_CAPACITY])
{
    if (!f->overflow && api_endpoint_url(endpoint, url, API_URL_CAPACITY)) return true;
    log_error(api_message(API_MSG_TOO_LONG), endpoint);
    return false;
}

static void form_wipe(ApiForm *f)
{
    explicit_bzero(f->text, sizeof f->text);   // the form may hold a token or password
    // The overflow flag is left alone, so a form that overflowed stays refused until api_form_init
    // is called again.
    f->len = 0;
}

char *api_post(const char *endpoint, ApiForm *f)
{
    char url[API_URL_CAPACITY];
    size_t len = 0;
    // A null reply covers both a refusal by post_url, where nothing is sent, and whatever
    // http_post reports as null. The form is wiped either way, so it cannot be posted twice.
    char *reply = post_url(endpoint, f, url) ? http_post(url, f->text, &len) : nullptr;
    form_wipe(f);
    return reply;
}

void api_post_async(const char *endpoint, ApiForm *f, HttpCallback cb, void *user)
{
    char url[API_URL_CAPACITY];
    // On a refusal cb runs inside this call, with a null reply, so callers must be ready for it
    // before the function returns. After a real post the form is wiped as soon as http_post_async
    // returns, so the body must have been taken by then.
    if (post_url(endpoint, f, url)) http_post_async(url, f->text, cb, user);
    else if (cb) cb(endpoint, nullptr, 0, user);
    form_wipe(f);
}

// ---- reply readers ----

// Parses a reply from its first brace; a reply that is not JSON, or nests
// deeper than any real reply, reads as empty.
static Json parse_reply(const char *reply)
{
    if (!reply) return Json();
    const char *brace = std::strchr(reply, '{');
    // The null value returned here is neither object nor array, so find_key finds nothing in it
    // and the readers fall back without a separate error path.
    if (!brace) return Json();
    Json doc = json_parse_bounded<Json>(brace, brace + std::strlen(brace));
    if (doc.is_discarded()) return Json();
    return doc;
}

// The value of the first occurrence of key in document order, at any depth.
static const Json *find_key(const Json &node, const char *key)
{
    if (node.is_object()) {
        // Document order depends on ordered_json; plain nlohmann::json would walk the keys sorted.
        // Each value is searched before the next key, so {"a":{"id":1},"id":2} gives 1 for "id".
        // The pointer leads into the document and is valid only while that lives.
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.key() == key) return &it.value();
            if (const Json *hit = find_key(it.value(), key)) return hit;
        }
    } else if (node.is_array()) {
        for (const Json &item : node)
            if (const Json *hit = find_key(item, key)) return hit;
    }
    return nullptr;
}

// A reply's string, repaired and cut to capacity - 1 bytes on whole characters.
static void copy_utf8_cut(const std::string &s, char *buf, size_t capacity)
{
    utf8_copy(buf, (int)capacity, s.data(), (int)s.size());
}

// A 32-bit integer: a JSON integer, an integral number, or the decimal text of
// one in quotes (an optional sign and digits, nothing else). A value of another
// type or past 32 bits is not one: the reader's fallback, never a number
// scanned from the front of a text or a clamped one.
static bool value_as_int(const Json *v, long *out)
{
    if (!v) return false;
    long long x = 0;
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values too
    // and a huge one would wrap in the signed read.
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > (uint64_t)INT_MAX) return false;
        x = (long long)u;
    } else if (v->is_number_integer()) {
        x = v->get<long long>();
    } else if (v->is_number_float()) {
        double d = v->get<double>();
        // The range is checked before the cast, as converting a double that does not fit is
        // undefined. 5.0 passes as 5, while 5.5 is refused.
        if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != (double)(long long)d) return false;
        x = (long long)d;
    } else if (v->is_string()) {
        const std::string &s = v->get_ref<const std::string &>();
        size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
        // Ten digits at most keep x well inside long long; a value such as "2147483648" passes
        // here and is refused by the range check at the end. An empty text or a lone sign stops
        // here.
        if (i == s.size() || s.size() - i > 10) return false;
        for (size_t k = i; k < s.size(); k++) {
            if (s[k] < '0' || s[k] > '9') return false;
            x = x * 10 + (s[k] - '0');
        }
        if (s[0] == '-') x = -x;
    } else {
        return false;
    }
    if (x > INT_MAX || x < INT_MIN) return false;
    *out = (long)x;
    return true;
}

static bool node_get_string(const Json &doc, const char *key, char *buf, size_t capacity)
{
    const Json *v = find_key(doc, key);
    if (!v || !v->is_string() || !buf || capacity == 0) return false;
    copy_utf8_cut(v->get_ref<const std::string &>(), buf, capacity);
    // An empty string reports false like a missing key, but the buffer has then been written. For
    // a missing key or another type the buffer is untouched, so callers preset it.
    return buf[0] != 0;
}

static int node_get_int(const Json &doc, const char *key, int fallback)
{
    long x;
    return value_as_int(find_key(doc, key), &x) ? (int)x : fallback;
}

static int node_get_count(const Json &doc, const char *key, int fallback)
{
    long x;
    // Negative numbers count as unusable and give the fallback; zero is a valid count.
    return value_as_int(find_key(doc, key), &x) && x >= 0 ? (int)x : fallback;
}

static void node_get_int_array(const Json &doc, const char *key, int *out, int count)
{
    for (int i = 0; i < count; i++) out[i] = 0;
    const Json *v = find_key(doc, key);
    if (!v || !v->is_array()) return;
    int i = 0;
    for (const Json &item : *v) {
        if (i >= count) break;
        long x;
        // A bad item leaves 0 but still takes its place, so positions match the reply: [7, null,
        // "5", 9] gives 7, 0, 0, 9. Quoted numbers are refused here, though the single-value
        // readers accept them.
        if (!item.is_string() && value_as_int(&item, &x)) out[i] = (int)x;
        i++;
    }
}

bool json_get_string(const char *reply, const char *key, char *buf, size_t capacity)
{
    return node_get_string(parse_reply(reply), key, buf, capacity);
}

bool json_is_object(const char *reply) { return parse_reply(reply).is_object(); }

bool json_get_bool(const char *reply, const char *key)
{
    // The document is kept in a variable because v points into it and is used in later statements.
    Json doc = parse_reply(reply);
    const Json *v = find_key(doc, key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Of the numbers only 1 is true; a quoted "true" or "1" reads as false.
    return v->is_number() && v->get<double>() == 1.0;
}

int json_get_int(const char *reply, const char *key, int fallback)
{
    return node_get_int(parse_reply(reply), key, fallback);
}

int json_get_count(const char *reply, const char *key, int fallback)
{
    return node_get_count(parse_reply(reply), key, fallback);
}

void json_get_int_array(const char *reply, const char *key, int *out, int count)
{
    node_get_int_array(parse_reply(reply), key, out, count);
}

void json_read_quoted(const char *at, char *buf, size_t capacity)
{
    if (!at || !buf || capacity == 0) return;
    while (*at == '\t' || *at == ' ' || *at == ':') at++;
    if (*at != '"') return;
    // The literal ends at the first quote that no backslash escapes.
    const char *end = at + 1;
    while (*end && *end != '"') end += end[0] == '\\' && end[1] ? 2 : 1;
    if (*end != '"') return;
    // The JSON parser decodes the escapes, so "a\"b" yields a"b. The false argument turns off
    // exceptions: a malformed escape gives a discarded value, and buf keeps what it held.
    Json v = Json::parse(at, end + 1, nullptr, false);
    if (v.is_discarded() || !v.is_string()) return;
    copy_utf8_cut(v.get_ref<const std::string &>(), buf, capacity);
}

// ---- shared with the join ticket reader (parse once, read many keys) ----

// A parsed reply, or one object inside another reply (node points into the
// parent's document, so handing an item to a reader copies nothing).
struct ApiReply {
    Json doc;
    const Json *node;
};

ApiReply *api_reply_parse(const char *reply)
{
    ApiReply *r = new ApiReply{parse_reply(reply), nullptr};
    // node can be set only once the object has its address. Copying a whole-reply ApiReply would
    // leave node pointing at the first one's doc, so it is handed around by pointer.
    r->node = &r->doc;
    return r;
}

void api_reply_free(ApiReply *r) { delete r; }
bool api_reply_string(const ApiReply *r, const char *key, char *buf, size_t cap) { return node_get_string(*r->node, key, buf, cap); }
int api_reply_int(const ApiReply *r, const char *key, int fallback) { return node_get_int(*r->node, key, fallback); }
int api_reply_count(const ApiReply *r, const char *key, int fallback) { return node_get_count(*r->node, key, fallback); }
void api_reply_int_array(const ApiReply *r, const char *key, int *out, int count) { node_get_int_array(*r->node, key, out, count); }

int api_reply_strings(const ApiReply *r, const char *key, char (*out)[32], int count)
{
    const Json *v = find_key(*r->node, key);
    int n = 0;
    if (!v || !v->is_array()) return 0;
    for (const Json &item : *v) {
        if (n >= count) break;
        if (!item.is_string()) continue;   // non-strings take no place
        // Strings are packed and n is returned; slots from n on are not cleared, so the caller has
        // to empty the array beforehand.
        copy_utf8_cut(item.get_ref<const std::string &>(), out[n], 32);
        n++;
    }
    return n;
}

int api_reply_groups(const ApiReply *r, int32_t *ids, char (*ranks)[33], char (*tags)[17], int max)
{
    const Json *v = find_key(*r->node, "groups");
    int n = 0;
    if (!v || !v->is_array()) return 0;
    for (const Json &g : *v) {
        if (n >= max) break;
        if (!g.is_object()) continue;
        long id = 0;
        auto it = g.find("id");
        // Members are looked up with find on the group itself, not with find_key, so a nested
        // object cannot supply its id. A group whose id is missing, unreadable or 0 is skipped and
        // uses up no slot.
        if (it == g.end() || !value_as_int(&*it, &id) || id == 0) continue;
        ids[n] = (int32_t)id;
        // Rank and tag are optional; emptying them first keeps old text out of a slot whose group
        // lacks them.
        ranks[n][0] = tags[n][0] = 0;
        it = g.find("rank");
        if (it != g.end() && it->is_string()) copy_utf8_cut(it->get_ref<const std::string &>(), ranks[n], 33);
        it = g.find("tag");
        if (it != g.end() && it->is_string()) copy_utf8_cut(it->get_ref<const std::string &>(), tags[n], 17);
        n++;
    }
    return n;
}

int api_reply_each_object(const ApiReply *r, const char *key, int max, ApiItemFn fn, void *user)
{
    const Json *v = find_key(*r->node, key);
    int n = 0;
    if (!v || !v->is_array()) return 0;
    for (const Json &item : *v) {
        if (n >= max) break;
        if (!item.is_object()) continue;
        // The view lives on the stack for one call and points into r's document, so fn must
        // neither keep it nor pass it to api_reply_free. Inside fn, key lookups are confined to
        // this item.
        ApiReply one{Json(), &item};
        fn(&one, n, user);
        n++;
    }
    return n;
}

// A key whose value is null still counts as present.
bool api_reply_has(const ApiReply *r, const char *key) { return find_key(*r->node, key) != nullptr; }

int api_reply_truth(const ApiReply *r, const char *key)
{
    const Json *v = find_key(*r->node, key);
    // The result has three states: -1 for a missing or undecidable value, 0 for false and 1 for
    // true.
    if (!v) return -1;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_null()) return 0;
    // Numbers are judged by their printed text and strings by their first letter: 10 gives 1, 0.5
    // gives 0, 2 gives -1. An object or array leaves the text empty and gives -1.
    std::string text = v->is_string() ? v->get<std::string>() : v->is_number() ? v->dump() : std::string();
    if (text.empty()) return -1;
    char c = text[0];
    if (c == 'f' || c == 'F' || c == '0' || text.rfind("null", 0) == 0) return 0;
    if (c == 't' || c == 'T' || c == '1') return 1;
    return -1;
}
