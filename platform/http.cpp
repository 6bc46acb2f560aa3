// HTTP client over libcurl (opened at the first transfer: platform/curl_lib.h):
// the blocking calls of start-up and the screenshot upload, and the asynchronous
// queue of GETs and form POSTs. Owns the 48-slot table, the waiting list of
// requests beyond it, and their mutex; workers touch only their own slot, under
// the mutex. Workers are started by a launcher thread, because starting a thread
// can take a millisecond or more (far more on a busy machine): a frame that asks
// for many downloads only marks their slots.
#include "platform/http.h"

#include "platform/curl_lib.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "platform/utf8.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    HTTP_SLOT_COUNT = 48,
    HTTP_URL_SIZE = 2048,
    HTTP_QUEUE_ATTEMPTS = 50,
    HTTP_MAX_REDIRECTS = 10,
};
static const size_t HTTP_BODY_LIMIT = 8u * 1024u * 1024u;
// An asset file read in place of a download: as large as the largest body any
// of their readers takes (music, 64 MiB; a place file, 32 MiB).
static const size_t HTTP_LOCAL_FILE_LIMIT = 64u * 1024u * 1024u;
static const long HTTP_SHUTDOWN_WAIT_MS = 500;

const char HTTP_ERROR_NETWORK[] = "Network error";

// Verbose progress and failure lines of this module.
// Addresses are logged without their query: a session token may ride in it.
static const char MSG_TRANSFER_FAILED[] = "[Platform] HTTP %s failed: %.*s -> %s\n";
static const char MSG_FILE_NOT_FOUND[] = "[Platform] File not found: %s\n";
static const char MSG_PATH_REFUSED[] = "[Platform] Local path refused (not a file below assets/): %s\n";
static const char MSG_QUEUE_FULL[] = "[Platform] HTTP queue full; further requests wait for a slot\n";
static const char MSG_QUEUE_DROP[] = "[Platform] HTTP worker could not start, drop: %.*s\n";
static const char MSG_BAD_TOKEN[] = "[Platform] HTTP session token holds control characters; request not sent\n";

struct HttpSlot {
    int in_use;            // the slot is taken
    int done;              // the worker has finished
    int active;            // the slot holds a request
    char url[HTTP_URL_SIZE];
    char *request_body;    // form of a queued POST, null for a GET; wiped and freed with the slot
    HttpCallback callback;
    void *user;
    uint8_t public_only;   // connect only to public addresses
    uint8_t starting;      // waits for the launcher to start its worker
    uint8_t start_failed;  // the launcher could not start it: back to the waiting list from the pump
    int failed_starts;     // worker threads that would not start for it so far
    char *result;          // null on failure
    uint64_t result_len;
    const char *error;     // why a transfer failed (library text), null when none
    long status;           // the HTTP status of the last answer, 0 none
};

// A request that found every slot taken (or whose worker did not start): it
// waits here, in order, and starts from the pump as slots free.
struct HttpWaiting {
    char *url, *body;      // body: form of a POST, null for a GET
    HttpCallback callback;
    void *user;
    uint8_t public_only;
    int failed_starts;     // worker threads that would not start for it
    HttpWaiting *next;
};

// The transfer slots and their workers, the queue waiting for a slot, and the main thread's view of the callback running now.
static struct {
    pthread_mutex_t lock;
    pthread_cond_t launch;    // slots marked starting, for the launcher
    int launcher;             // the launcher runs; under lock
    HttpSlot slots[HTTP_SLOT_COUNT];
    HttpWaiting *wait_head, *wait_tail;   // under lock
    const char *last_error;   // "" or HTTP_ERROR_NETWORK; written by the blocking calls only
    const char *completion_error;   // main thread: the failure text of the callback running now
    long completion_status;         // main thread: the HTTP status of the callback running now, 0 none
    unsigned char *delivering;      // main thread: the body of the callback running now, until taken
    int busy;                 // queued workers and blocking calls not yet finished; under lock
    int closing;              // after http_shutdown: workers free their own results; under lock
    std::atomic<long> connect_ms, total_ms;  // test overrides, 0 = defaults
    std::atomic<uint32_t> upload_seq;
    char ca_file[512];        // test override of the trusted certificates, "" = the system's; under lock
    std::atomic<bool (*)(const sockaddr *)> internal_rule;   // test override of http_address_is_internal
} g_http = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, {}, nullptr, nullptr, "", nullptr, 0, nullptr, 0, 0, {0}, {0}, {0}, "", {nullptr}};

// One transfer as http_request performs it.
struct HttpTransfer {
    const char *url;
    const char *body;          // null: GET
    size_t body_len;
    const char *content_type;  // header sent with a body
    const char *token;         // session token or null
    long connect_ms, total_ms;
    uint8_t public_only;       // connect only to public addresses (what scripts ask for)
};

struct HttpBuffer { char *data; size_t len, cap; };

static void sleep_ms(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

static bool is_web_url(const char *url)
{
    return std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0;
}

// Appends each received piece; the buffer always ends in a NUL. Taking 0 bytes
// aborts the transfer: past the body limit, or when the buffer cannot grow.
static size_t http_write_cb(char *piece, size_t size, size_t count, void *userdata)
{
    HttpBuffer *b = (HttpBuffer *)userdata;
    size_t add = size * count;
    if (add > HTTP_BODY_LIMIT - b->len) return 0;
    size_t need = b->len + add + 1;
    if (need > b->cap) {
        size_t cap = b->cap ? b->cap : 4096;
        while (cap < need) cap *= 2;
        if (cap > HTTP_BODY_LIMIT + 1) cap = HTTP_BODY_LIMIT + 1;
        char *grown = (char *)std::realloc(b->data, cap);
        if (!grown) return 0;
        b->data = grown;
        b->cap = cap;
    }
    std::memcpy(b->data + b->len, piece, add);
    b->len += add;
    b->data[b->len] = 0;
    return add;
}

static bool url_origin(const CurlCalls &cu, const char *url, char **scheme, char **host, char **port)
{
    CURLU *u = cu.url();
    if (!u) return false;
    bool ok = cu.url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
              cu.url_get(u, CURLUPART_SCHEME, scheme, 0) == CURLUE_OK &&
              cu.url_get(u, CURLUPART_HOST, host, 0) == CURLUE_OK &&
              cu.url_get(u, CURLUPART_PORT, port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    cu.url_cleanup(u);
    return ok;
}

// A request's secrets (its session token, its form body: every web API form
// carries the token or a password) follow a redirect only to an https address
// on the host and port the request was made to: libcurl would re-send the token
// to any redirect target, and the body too on a 307 or 308.
static bool secrets_may_follow(const CurlCalls &cu, const char *first, const char *next)
{
    char *s1 = nullptr, *h1 = nullptr, *p1 = nullptr, *s2 = nullptr, *h2 = nullptr, *p2 = nullptr;
    bool ok = url_origin(cu, first, &s1, &h1, &p1) && url_origin(cu, next, &s2, &h2, &p2) &&
              ascii_casecmp(s2, "https") == 0 && ascii_casecmp(h1, h2) == 0 && std::strcmp(p1, p2) == 0;
    cu.free(s1); cu.free(h1); cu.free(p1);
    cu.free(s2); cu.free(h2); cu.free(p2);
    return ok;
}

static bool token_is_clean(const char *token)
{
    for (const unsigned char *p = (const unsigned char *)token; *p; p++)
        if (*p < 0x20 || *p == 0x7f) return false;
    return true;
}

static curl_slist *hop_headers(const CurlCalls &cu, const HttpTransfer *t, bool with_body, bool with_token)
{
    char line[1024];
    curl_slist *list = nullptr;
    if (with_body && t->content_type) {
        std::snprintf(line, sizeof line, "Content-Type: %s", t->content_type);
        list = cu.slist_append(list, line);
    }
    if (with_token) {
        size_t n = std::strlen(t->token) + 32;
        char *h = (char *)std::malloc(n);
        if (h) {
            std::snprintf(h, n, "X-QG-Session-Token: %s", t->token);
            curl_slist *grown = cu.slist_append(list, h);
            std::free(h);
            if (grown) list = grown;
        }
    }
    return list;
}

// ---- public addresses ----

static bool ipv4_internal(uint32_t a)
{
    uint8_t b0 = (uint8_t)(a >> 24), b1 = (uint8_t)(a >> 16);
    return b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224 || (b0 == 169 && b1 == 254) ||
           (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 168) || (b0 == 100 && b1 >= 64 && b1 <= 127);
}

bool http_address_is_internal(const sockaddr *sa)
{
    if (!sa) return true;
    if (sa->sa_family == AF_INET) return ipv4_internal(ntohl(((const sockaddr_in *)sa)->sin_addr.s_addr));
    if (sa->sa_family != AF_INET6) return true;
    const uint8_t *b = ((const sockaddr_in6 *)sa)->sin6_addr.s6_addr;
    static const uint8_t zero[16] = {};
    if (!std::memcmp(b, zero, 15) && (b[15] == 0 || b[15] == 1)) return true;   // :: and ::1
    if ((b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff) return true;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!std::memcmp(b, mapped, 12)) return ipv4_internal((uint32_t)b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15]);
    return false;
}

// Every connection of a public-only transfer (redirects included), once the
// name is resolved: an internal address gets no socket.
static curl_socket_t public_socket(void *, curlsocktype, curl_sockaddr *a)
{
    bool (*internal)(const sockaddr *) = g_http.internal_rule.load();
    if ((internal ? internal : http_address_is_internal)(&a->addr)) return CURL_SOCKET_BAD;
    return socket(a->family, a->socktype, a->protocol);
}

// Performs one transfer and gives the received bytes plus a NUL (whatever the HTTP
// status), or null. A plain GET lets libcurl follow redirects itself; one with a
// token or a body follows them here, so that neither leaves its own https origin:
// a redirect elsewhere is followed as a GET without either.
// fail, when given, gets the library's text for a failed transfer (a fixed
// text that names no address), else stays null.
static char *http_request_ex(const HttpTransfer *t, size_t *out_len, const char **fail = nullptr, long *status = nullptr)
{
    if (out_len) *out_len = 0;
    if (status) *status = 0;
    bool with_token = t->token && t->token[0];
    bool by_hand = with_token || t->body;
    const char *method = t->body ? "POST" : "GET";
    if (with_token && !token_is_clean(t->token)) {
        log_info(MSG_BAD_TOKEN);
        return nullptr;
    }
    const CurlCalls *lib = curl_lib();
    CURL *c = lib ? lib->easy_init() : nullptr;
    if (!c) {
        log_info(MSG_TRANSFER_FAILED, method, (int)std::strcspn(t->url, "?"), t->url, "no transfer handle");
        return nullptr;
    }
    const CurlCalls &cu = *lib;
    HttpBuffer buf = {};
    char err[CURL_ERROR_SIZE] = "";
    cu.easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    cu.easy_setopt(c, CURLOPT_WRITEFUNCTION, http_write_cb);
    cu.easy_setopt(c, CURLOPT_WRITEDATA, &buf);
    cu.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    cu.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    cu.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    cu.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    cu.easy_setopt(c, CURLOPT_FOLLOWLOCATION, by_hand ? 0L : 1L);
    cu.easy_setopt(c, CURLOPT_MAXREDIRS, (long)HTTP_MAX_REDIRECTS);
    cu.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t->connect_ms);
    cu.easy_setopt(c, CURLOPT_USERAGENT, "QuilGrove/1.0");
    cu.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    cu.easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    cu.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (t->public_only) cu.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, public_socket);
    char ca_file[sizeof g_http.ca_file];
    pthread_mutex_lock(&g_http.lock);
    std::memcpy(ca_file, g_http.ca_file, sizeof ca_file);
    pthread_mutex_unlock(&g_http.lock);
    if (ca_file[0]) cu.easy_setopt(c, CURLOPT_CAINFO, ca_file);

    char *url = strdup(t->url);
    bool post = t->body != nullptr;
    long deadline = platform_monotonic_ms() + t->total_ms;
    CURLcode rc = url ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    for (int hop = 0; url; hop++) {
        long left = deadline - platform_monotonic_ms();
        if (left <= 0) {
            rc = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(err, sizeof err, "time-out");
            break;
        }
        bool at_home = hop == 0 || secrets_may_follow(cu, t->url, url);
        if (!at_home) post = false;   // the body stays with its origin
        curl_slist *headers = hop_headers(cu, t, post, with_token && at_home);
        cu.easy_setopt(c, CURLOPT_URL, url);
        cu.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        cu.easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
        if (post) {
            cu.easy_setopt(c, CURLOPT_POSTFIELDS, t->body);
            cu.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_len);
        } else {
            cu.easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        buf.len = 0;
        if (buf.data) buf.data[0] = 0;
        rc = cu.easy_perform(c);
        cu.easy_setopt(c, CURLOPT_HTTPHEADER, (curl_slist *)nullptr);
        cu.slist_free_all(headers);
        if (rc != CURLE_OK || !by_hand) break;
        long code = 0;
        char *next = nullptr;
        cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        cu.easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (code < 300 || code > 399 || !next) break;
        if (hop >= HTTP_MAX_REDIRECTS || !is_web_url(next)) {
            rc = hop >= HTTP_MAX_REDIRECTS ? CURLE_TOO_MANY_REDIRECTS : CURLE_UNSUPPORTED_PROTOCOL;
            std::snprintf(err, sizeof err, "%s", cu.easy_strerror(rc));
            break;
        }
        if (code != 307 && code != 308) post = false;   // as browsers do: 301, 302, 303 turn a POST into a GET
        char *copy = strdup(next);
        std::free(url);
        url = copy;
        if (!url) rc = CURLE_OUT_OF_MEMORY;
    }
    std::free(url);
    if (status && rc == CURLE_OK) cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
    cu.easy_cleanup(c);

    if (rc != CURLE_OK) {
        std::free(buf.data);
        if (fail) *fail = cu.easy_strerror(rc);
        log_info(MSG_TRANSFER_FAILED, method, (int)std::strcspn(t->url, "?"), t->url, err[0] ? err : cu.easy_strerror(rc));
        return nullptr;
    }
    if (!buf.data) {
        buf.data = (char *)std::calloc(1, 1);
        if (!buf.data) return nullptr;
    }
    if (out_len) *out_len = buf.len;
    return buf.data;
}

static long timeout_or(const std::atomic<long> &override_ms, long default_ms)
{
    long v = override_ms.load();
    return v > 0 ? v : default_ms;
}

// A GET (no form) or form POST with the default time-outs of the web API.
static HttpTransfer form_transfer(const char *url, const char *form, const char *token)
{
    return {url, form, form ? std::strlen(form) : 0, "application/x-www-form-urlencoded", token,
            timeout_or(g_http.connect_ms, 10000), timeout_or(g_http.total_ms, 20000), 0};
}

// The blocking calls: only web addresses are fetched; the last error follows the outcome.
static char *http_fetch_ex(const HttpTransfer *t, size_t *out_len)
{
    if (out_len) *out_len = 0;
    if (!t->url || !is_web_url(t->url)) return nullptr;
    pthread_mutex_lock(&g_http.lock);
    g_http.last_error = "";
    g_http.busy++;
    pthread_mutex_unlock(&g_http.lock);
    char *body = http_request_ex(t, out_len);
    pthread_mutex_lock(&g_http.lock);
    if (!body) g_http.last_error = HTTP_ERROR_NETWORK;
    g_http.busy--;
    pthread_mutex_unlock(&g_http.lock);
    return body;
}

static bool launcher_ready();

static char *http_fetch(const char *url, const char *form, size_t *out_len)
{
    HttpTransfer t = form_transfer(url, form, nullptr);
    return http_fetch_ex(&t, out_len);
}

bool http_init()
{
    pthread_mutex_lock(&g_http.lock);
    g_http.closing = 0;
    launcher_ready();   // at start-up; else at the first request
    pthread_mutex_unlock(&g_http.lock);
    return true;
}

char *http_get(const char *url, size_t *out_len)
{
    return http_fetch(url, nullptr, out_len);
}

char *http_post(const char *url, const char *form, size_t *out_len)
{
    if (out_len) *out_len = 0;
    if (!form) return nullptr;
    return http_fetch(url, form, out_len);
}

const char *http_last_error()
{
    pthread_mutex_lock(&g_http.lock);
    const char *text = g_http.last_error;
    pthread_mutex_unlock(&g_http.lock);
    return text;
}

const char *http_completion_error() { return g_http.completion_error ? g_http.completion_error : ""; }
long http_completion_status() { return g_http.completion_status; }

unsigned char *http_take_body(const unsigned char *body)
{
    if (!body || body != g_http.delivering) return nullptr;
    g_http.delivering = nullptr;
    return (unsigned char *)body;
}

// Runs a callback with its body, failure text and status, then frees the body unless
// the callback took it. A callback may start another delivery (a local file is read
// at once): each keeps its own body, text and status.
static void deliver(HttpCallback cb, const char *url, unsigned char *body, size_t len, void *user, const char *error,
                    long status)
{
    unsigned char *outer = g_http.delivering;
    const char *outer_error = g_http.completion_error;
    long outer_status = g_http.completion_status;
    g_http.delivering = body;
    g_http.completion_error = error;
    g_http.completion_status = status;
    cb(url, body, body ? len : 0, user);
    std::free(g_http.delivering);
    g_http.delivering = outer;
    g_http.completion_error = outer_error;
    g_http.completion_status = outer_status;
}

void http_set_internal_rule(bool (*internal)(const sockaddr *address)) { g_http.internal_rule = internal; }

void http_set_ca_file(const char *path)
{
    pthread_mutex_lock(&g_http.lock);
    std::snprintf(g_http.ca_file, sizeof g_http.ca_file, "%s", path ? path : "");
    pthread_mutex_unlock(&g_http.lock);
}

void http_set_timeouts_ms(long connect_ms, long total_ms)
{
    g_http.connect_ms = connect_ms > 0 ? connect_ms : 0;
    g_http.total_ms = total_ms > 0 ? total_ms : 0;
}

// ---- multipart upload ----

static bool multipart_append(char **buf, size_t *len, size_t *cap, const void *bytes, size_t count)
{
    if (count > SIZE_MAX - *len - 1) return false;
    size_t need = *len + count + 1;
    if (need > *cap) {
        size_t c = *cap ? *cap : 4096;
        while (c < need) {
            if (c > SIZE_MAX / 2) { c = need; break; }
            c *= 2;
        }
        char *grown = (char *)std::realloc(*buf, c);
        if (!grown) return false;
        *buf = grown;
        *cap = c;
    }
    std::memcpy(*buf + *len, bytes, count);
    *len += count;
    (*buf)[*len] = 0;
    return true;
}

static bool multipart_appendf(char **buf, size_t *len, size_t *cap, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Formats a text of any length into the body: a part is never cut short.
static bool multipart_appendf(char **buf, size_t *len, size_t *cap, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) return false;
    char *text = (char *)std::malloc((size_t)n + 1);
    if (!text) return false;
    va_start(ap, fmt);
    std::vsnprintf(text, (size_t)n + 1, fmt, ap);
    va_end(ap);
    bool ok = multipart_append(buf, len, cap, text, (size_t)n);
    std::free(text);
    return ok;
}

char *http_post_multipart(const char *url, const char *session_token, const HttpFormField *fields, int field_count,
                          const char *file_field, const char *file_name, const unsigned char *data, size_t data_len,
                          size_t *out_len)
{
    if (out_len) *out_len = 0;
    if (!url || !file_field || !data || data_len == 0) return nullptr;

    char boundary[40];
    uint32_t seq = g_http.upload_seq.fetch_add(0x9e3779b9u) ^ (uint32_t)getpid();
    std::snprintf(boundary, sizeof boundary, "QGSHOT%08x%08x", seq, (unsigned)std::time(nullptr));

    char *body = nullptr;
    size_t len = 0, cap = 0;
    bool ok = true;
    for (int i = 0; ok && fields && i < field_count; i++) {
        if (!fields[i].name || !fields[i].value) continue;
        ok = multipart_appendf(&body, &len, &cap, "--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n",
                               boundary, fields[i].name, fields[i].value);
    }
    ok = ok && multipart_appendf(&body, &len, &cap,
                                 "--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                                 "Content-Type: image/png\r\n\r\n",
                                 boundary, file_field, file_name ? file_name : "shot.png");
    ok = ok && multipart_append(&body, &len, &cap, data, data_len);
    ok = ok && multipart_appendf(&body, &len, &cap, "\r\n--%s--\r\n", boundary);
    if (!ok) {
        std::free(body);
        log_info(MSG_TRANSFER_FAILED, "POST", (int)std::strcspn(url, "?"), url, "out of memory");
        return nullptr;
    }

    char content_type[96];
    std::snprintf(content_type, sizeof content_type, "multipart/form-data; boundary=%s", boundary);
    HttpTransfer t = {url, body, len, content_type, session_token,
                      timeout_or(g_http.connect_ms, 15000), timeout_or(g_http.total_ms, 60000), 0};
    char *reply = http_fetch_ex(&t, out_len);
    std::free(body);
    return reply;
}

// ---- local asset files ----

enum LocalPath { LOCAL_OK, LOCAL_REFUSED, LOCAL_MISSING };

// A local name must be a relative path below the install root's "assets" folder,
// with no ".." part, that resolves (links included) to a file inside it: the
// names that reach here can come from the game server.
static LocalPath local_path_check(const char *path)
{
    if (std::strncmp(path, "assets/", 7) != 0) return LOCAL_REFUSED;
    for (const char *p = path; *p;) {
        const char *end = std::strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : std::strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return LOCAL_REFUSED;
        p += n;
        if (*p == '/') p++;
    }
    char *full = realpath(path, nullptr);
    if (!full) return LOCAL_MISSING;
    char *root = realpath("assets", nullptr);
    size_t root_len = root ? std::strlen(root) : 0;
    bool inside = root && std::strncmp(full, root, root_len) == 0 && full[root_len] == '/';
    std::free(root);
    std::free(full);
    return inside ? LOCAL_OK : LOCAL_REFUSED;
}

static void http_read_local_file(const char *path, HttpCallback cb, void *user)
{
    LocalPath check = local_path_check(path);
    size_t len = 0;
    unsigned char *bytes = check == LOCAL_OK ? (unsigned char *)platform_read_file_within(path, HTTP_LOCAL_FILE_LIMIT, &len) : nullptr;
    if (check == LOCAL_MISSING) log_info(MSG_FILE_NOT_FOUND, path);
    else if (!bytes) log_info(MSG_PATH_REFUSED, path);
    deliver(cb, path, bytes, len, user, nullptr, 0);   // a file has no HTTP status
}

// ---- asynchronous queue ----

// Forms can carry a session token: wiped before they are freed.
static void free_wiped(char *text)
{
    if (!text) return;
    explicit_bzero(text, std::strlen(text));
    std::free(text);
}

static void slot_clear(HttpSlot *s)
{
    free_wiped(s->request_body);
    std::free(s->result);
    std::memset(s, 0, sizeof *s);
}

static void *http_worker_thread(void *arg)
{
    HttpSlot *s = &g_http.slots[(intptr_t)arg];
    size_t len = 0;
    HttpTransfer t = form_transfer(s->url, s->request_body, nullptr);
    t.public_only = s->public_only;
    const char *fail = nullptr;
    long status = 0;
    char *body = http_request_ex(&t, &len, &fail, &status);
    pthread_mutex_lock(&g_http.lock);
    s->error = body ? nullptr : fail;
    s->status = status;
    free_wiped(s->request_body);
    s->request_body = nullptr;
    s->result = body;
    s->result_len = body ? len : 0;
    if (g_http.closing) slot_clear(s);   // nobody will deliver it: the worker owns the result
    else s->done = 1;
    g_http.busy--;
    pthread_mutex_unlock(&g_http.lock);
    return nullptr;
}

// Caller holds the lock. The slot takes over the body.
static int slot_take(const HttpWaiting *w)
{
    for (int i = 0; i < HTTP_SLOT_COUNT; i++) {
        HttpSlot *s = &g_http.slots[i];
        if (s->in_use) continue;
        std::memset(s, 0, sizeof *s);
        s->in_use = 1;
        std::snprintf(s->url, sizeof s->url, "%s", w->url);
        s->request_body = w->body;
        s->callback = w->callback;
        s->user = w->user;
        s->public_only = w->public_only;
        s->failed_starts = w->failed_starts;
        s->active = 1;
        s->done = 0;
        g_http.busy++;
        return i;
    }
    return -1;
}

static bool worker_thread_start(int slot)
{
    pthread_attr_t attr;
    pthread_t thread;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&thread, &attr, http_worker_thread, (void *)(intptr_t)slot);
        pthread_attr_destroy(&attr);
    }
    return rc == 0;
}

// The launcher: starts the workers of the slots marked starting, off the main thread
// (after http_shutdown too: a slot taken is a request sent, as a worker started at
// once would have). One that will not start is marked for the pump, which puts its
// request back in line; after http_shutdown it is dropped.
static void *http_launcher_thread(void *)
{
    pthread_mutex_lock(&g_http.lock);
    for (;;) {
        int slot = -1;
        for (int i = 0; i < HTTP_SLOT_COUNT && slot < 0; i++)
            if (g_http.slots[i].in_use && g_http.slots[i].starting) slot = i;
        if (slot < 0) {
            pthread_cond_wait(&g_http.launch, &g_http.lock);
            continue;
        }
        HttpSlot *s = &g_http.slots[slot];
        s->starting = 0;
        pthread_mutex_unlock(&g_http.lock);
        bool started = worker_thread_start(slot);
        pthread_mutex_lock(&g_http.lock);
        if (started) continue;
        if (g_http.closing) {
            slot_clear(s);
            g_http.busy--;
        } else {
            s->start_failed = 1;
        }
    }
    return nullptr;
}

// Caller holds the lock: whether the launcher runs, started now when it does not.
static bool launcher_ready()
{
    if (g_http.launcher) return true;
    pthread_attr_t attr;
    pthread_t thread;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&thread, &attr, http_launcher_thread, nullptr);
        pthread_attr_destroy(&attr);
    }
    g_http.launcher = rc == 0;
    return g_http.launcher;
}

// The slot's worker starts beside the caller, through the launcher; without one, here.
static bool worker_start(int slot)
{
    pthread_mutex_lock(&g_http.lock);
    bool handed = launcher_ready();
    if (handed) {
        g_http.slots[slot].starting = 1;
        pthread_cond_signal(&g_http.launch);
    }
    pthread_mutex_unlock(&g_http.lock);
    if (handed || worker_thread_start(slot)) return true;
    pthread_mutex_lock(&g_http.lock);
    g_http.slots[slot].request_body = nullptr;   // still the waiting request's
    slot_clear(&g_http.slots[slot]);
    g_http.busy--;
    pthread_mutex_unlock(&g_http.lock);
    return false;
}

static void waiting_free(HttpWaiting *w)
{
    std::free(w->url);
    free_wiped(w->body);
    std::free(w);
}

// The request ends without a body; its callback runs once it is freed.
static void waiting_fail(HttpWaiting *w)
{
    HttpCallback cb = w->callback;
    void *user = w->user;
    char url[HTTP_URL_SIZE];
    std::snprintf(url, sizeof url, "%s", w->url);
    waiting_free(w);
    cb(url, nullptr, 0, user);
}

// Caller holds the lock.
static void waiting_push(HttpWaiting *w, bool front)
{
    if (!g_http.wait_head) log_info(MSG_QUEUE_FULL);
    if (front) {
        w->next = g_http.wait_head;
        g_http.wait_head = w;
        if (!g_http.wait_tail) g_http.wait_tail = w;
    } else {
        w->next = nullptr;
        if (g_http.wait_tail) g_http.wait_tail->next = w;
        else g_http.wait_head = w;
        g_http.wait_tail = w;
    }
}

// Starts the request in a free slot when none waits before it; else it waits.
// Either way the call returns at once.
static void http_queue(HttpWaiting *w)
{
    pthread_mutex_lock(&g_http.lock);
    if (g_http.closing) {
        pthread_mutex_unlock(&g_http.lock);
        waiting_fail(w);
        return;
    }
    int slot = g_http.wait_head ? -1 : slot_take(w);
    if (slot < 0) waiting_push(w, false);
    pthread_mutex_unlock(&g_http.lock);
    if (slot < 0) return;
    if (worker_start(slot)) {
        std::free(w->url);
        std::free(w);   // the slot owns the body now
        return;
    }
    w->failed_starts++;
    pthread_mutex_lock(&g_http.lock);
    waiting_push(w, true);
    pthread_mutex_unlock(&g_http.lock);
}

// Main thread, from the pump: waiting requests take the slots that are free.
// A request whose worker keeps failing to start is given up with no body.
static void waiting_start()
{
    for (;;) {
        pthread_mutex_lock(&g_http.lock);
        HttpWaiting *w = g_http.wait_head;
        int slot = w ? slot_take(w) : -1;
        if (slot >= 0) {
            g_http.wait_head = w->next;
            if (!g_http.wait_head) g_http.wait_tail = nullptr;
        }
        pthread_mutex_unlock(&g_http.lock);
        if (slot < 0) return;
        if (worker_start(slot)) {
            std::free(w->url);
            std::free(w);
            continue;
        }
        if (++w->failed_starts < HTTP_QUEUE_ATTEMPTS) {
            pthread_mutex_lock(&g_http.lock);
            waiting_push(w, true);
            pthread_mutex_unlock(&g_http.lock);
            return;   // try again at the next pump
        }
        log_info(MSG_QUEUE_DROP, (int)std::strcspn(w->url, "?"), w->url);
        waiting_fail(w);
    }
}

// Main thread, from the pump: a request whose worker the launcher could not start
// goes back to the front of the line, or is given up with no body after many tries.
static void restart_failed_starts()
{
    for (int i = 0; i < HTTP_SLOT_COUNT; i++) {
        HttpSlot *s = &g_http.slots[i];
        pthread_mutex_lock(&g_http.lock);
        if (!(s->in_use && s->start_failed)) {
            pthread_mutex_unlock(&g_http.lock);
            continue;
        }
        HttpWaiting *w = (HttpWaiting *)std::calloc(1, sizeof *w);
        if (w) {
            w->url = strdup(s->url);
            w->body = s->request_body;   // the request's again
            w->callback = s->callback;
            w->user = s->user;
            w->public_only = s->public_only;
            w->failed_starts = s->failed_starts + 1;
            s->request_body = nullptr;
        }
        HttpCallback cb = s->callback;
        void *user = s->user;
        char url[HTTP_URL_SIZE];
        std::memcpy(url, s->url, sizeof url);
        slot_clear(s);
        g_http.busy--;
        bool again = w && w->url && w->failed_starts < HTTP_QUEUE_ATTEMPTS;
        if (again) waiting_push(w, true);
        pthread_mutex_unlock(&g_http.lock);
        if (again) continue;
        log_info(MSG_QUEUE_DROP, (int)std::strcspn(url, "?"), url);
        if (w && w->url) {
            waiting_fail(w);
            continue;
        }
        if (w) waiting_free(w);
        if (cb) cb(url, nullptr, 0, user);
    }
}

static void http_queue_request(const char *url, const char *form, HttpCallback cb, void *user, bool public_only = false)
{
    HttpWaiting *w = (HttpWaiting *)std::calloc(1, sizeof *w);
    if (w) {
        w->url = strdup(url);
        w->body = form ? strdup(form) : nullptr;
        w->callback = cb;
        w->user = user;
        w->public_only = public_only ? 1 : 0;
    }
    if (!w || !w->url || (form && !w->body)) {
        if (w) waiting_free(w);
        log_info(MSG_TRANSFER_FAILED, form ? "POST" : "GET", (int)std::strcspn(url, "?"), url, "out of memory");
        cb(url, nullptr, 0, user);
        return;
    }
    http_queue(w);
}

void http_get_async(const char *url, HttpCallback cb, void *user)
{
    if (!cb) return;
    if (!url || !url[0]) {
        cb(url, nullptr, 0, user);
        return;
    }
    if (!is_web_url(url)) {
        http_read_local_file(url, cb, user);
        return;
    }
    http_queue_request(url, nullptr, cb, user);
}

void http_get_async_public(const char *url, HttpCallback cb, void *user)
{
    if (!cb) return;
    if (!url || !is_web_url(url)) {
        cb(url, nullptr, 0, user);
        return;
    }
    http_queue_request(url, nullptr, cb, user, true);
}

void http_post_async(const char *url, const char *form, HttpCallback cb, void *user)
{
    if (!cb) return;
    if (!url || !form || !is_web_url(url)) {
        cb(url, nullptr, 0, user);
        return;
    }
    http_queue_request(url, form, cb, user);
}

int http_pump_completions()
{
    int finished = 0;
    for (int i = 0; i < HTTP_SLOT_COUNT; i++) {
        HttpSlot *s = &g_http.slots[i];
        pthread_mutex_lock(&g_http.lock);
        if (!(s->in_use && s->done && s->active)) {
            pthread_mutex_unlock(&g_http.lock);
            continue;
        }
        HttpCallback cb = s->callback;
        void *user = s->user;
        char *body = s->result;
        size_t len = (size_t)s->result_len;
        const char *error = s->error;
        long status = s->status;
        char url[HTTP_URL_SIZE];
        std::memcpy(url, s->url, sizeof url);
        s->result = nullptr;
        slot_clear(s);
        pthread_mutex_unlock(&g_http.lock);
        finished++;
        if (cb) deliver(cb, url, (unsigned char *)body, len, user, error, status);
        else std::free(body);
    }
    restart_failed_starts();
    waiting_start();
    return finished + worker_pump();   // and what the worker made of earlier downloads
}

void http_shutdown()
{
    pthread_mutex_lock(&g_http.lock);
    g_http.closing = 1;
    for (int i = 0; i < HTTP_SLOT_COUNT; i++) {
        HttpSlot *s = &g_http.slots[i];
        if (s->in_use && s->done) slot_clear(s);
        if (s->in_use && s->start_failed) {   // no worker ever ran for it
            slot_clear(s);
            g_http.busy--;
        }
    }
    HttpWaiting *w = g_http.wait_head;
    g_http.wait_head = g_http.wait_tail = nullptr;
    pthread_mutex_unlock(&g_http.lock);
    while (w) {   // never started: dropped like undelivered results
        HttpWaiting *next = w->next;
        waiting_free(w);
        w = next;
    }

    // Running workers keep their slot and free their own result when they end;
    // the library's global state is released only once no transfer is left.
    for (long waited = 0;; waited += 10) {
        pthread_mutex_lock(&g_http.lock);
        int running = g_http.busy;
        pthread_mutex_unlock(&g_http.lock);
        if (running == 0) {
            curl_lib_cleanup();
            return;
        }
        if (waited >= HTTP_SHUTDOWN_WAIT_MS) {
            log_info("[Platform] HTTP shutdown leaves %d transfer(s) running\n", running);
            return;
        }
        sleep_ms(10);
    }
}
