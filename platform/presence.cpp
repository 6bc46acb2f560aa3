// The chat client's IPC link: a handshake with the application id, then JSON
// frames. After READY the client subscribes to join events and publishes the
// last presence; join requests are answered yes and joins become a pending
// place id. Frames are outside input: their length is capped, their JSON is
// parsed without throwing, and a bad one closes only the link. What waits to
// be sent is bounded too: a peer that sends faster than it reads (PINGs it
// never takes the answers of) is dropped once the bound would be passed.
#include "platform/presence.h"

#include "platform/files.h"
#include "platform/json_bounded.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using Json = nlohmann::json;

enum { LINK_CLOSED, LINK_HANDSHAKE, LINK_READY };

struct Presence {
    char details[128], state[128], secret[64];
    int32_t party_size, party_max, image_id;
    bool show_image;
};

// The link to the desktop chat program: its socket and handshake, and the
// presence last asked for and last sent.
static struct {
    bool initialised;
    char app_id[32];
    char image_site[256];
    int64_t start_time;
    int fd;
    int link;
    uint8_t in[8 + PRESENCE_FRAME_MAX];
    size_t in_len;
    std::string out;                 // bytes waiting to be sent, at most PRESENCE_OUT_MAX
    bool out_full;                   // a frame did not fit: the link closes
    bool have_presence;
    Presence last;
    int32_t pending_join;
    int64_t next_try_ms;
    uint32_t nonce;
} g_presence = {false, {}, {}, 0, -1, LINK_CLOSED, {}, 0, {}, false, false, {}, 0, 0, 0};


// ---- frames ----

static uint32_t get_u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int presence_frame_read(const uint8_t *bytes, size_t len, PresenceFrame *out, size_t *used)
{
    *used = 0;
    if (len < 8) return 0;
    uint32_t op = get_u32(bytes), n = get_u32(bytes + 4);
    if (n > PRESENCE_FRAME_MAX) return -1;
    if (len - 8 < n) return 0;
    out->opcode = op;
    out->length = n;
    out->json = (const char *)bytes + 8;
    *used = 8 + (size_t)n;
    return 1;
}

int presence_join_secret_value(const char *secret)
{
    if (!secret || !secret[0]) return 0;
    long v = 0;
    for (const char *p = secret; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return 0;
    }
    return (int)v;
}

static void link_close()
{
    if (g_presence.fd >= 0) close(g_presence.fd);
    g_presence.fd = -1;
    g_presence.link = LINK_CLOSED;
    g_presence.in_len = 0;
    g_presence.out.clear();
    g_presence.out_full = false;
    g_presence.next_try_ms = platform_monotonic_ms() + PRESENCE_RETRY_MS;
}

// A frame that would take the waiting bytes past their bound is not queued,
// and the link is closed at the end of the call.
static void queue_frame(uint32_t op, const std::string &json)
{
    if (g_presence.out_full || g_presence.out.size() + 8 + json.size() > PRESENCE_OUT_MAX) {
        g_presence.out_full = true;
        return;
    }
    uint8_t head[8];
    uint32_t n = (uint32_t)json.size();
    for (int i = 0; i < 4; i++) {
        head[i] = (uint8_t)(op >> (8 * i));
        head[4 + i] = (uint8_t)(n >> (8 * i));
    }
    g_presence.out.append((const char *)head, 8);
    g_presence.out.append(json);
}

// Texts from the game (place titles) may hold anything: bad UTF-8 is replaced.
static std::string dump(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

static void queue_command(const char *cmd, Json args, const char *evt)
{
    Json j;
    j["cmd"] = cmd;
    j["args"] = std::move(args);
    if (evt) j["evt"] = evt;
    j["nonce"] = std::to_string(++g_presence.nonce);
    queue_frame(PRESENCE_OP_FRAME, dump(j));
}

static void queue_activity()
{
    const Presence &p = g_presence.last;
    Json act;
    act["details"] = p.details;
    act["state"] = p.state;
    act["timestamps"]["start"] = g_presence.start_time;
    act["assets"]["large_image"] = "logo";
    act["assets"]["large_text"] = "QuilGrove!";
    if (p.show_image && g_presence.image_site[0]) {
        char url[320];
        std::snprintf(url, sizeof url, "%s/uploads/epic.php?id=%d", g_presence.image_site, p.image_id);
        act["assets"]["small_image"] = url;
        act["assets"]["small_text"] = p.state;
    }
    if (p.party_max > 0) {
        act["party"]["id"] = "quilgrove";
        act["party"]["size"] = Json::array({p.party_size, p.party_max});
        if (p.secret[0]) act["secrets"]["join"] = p.secret;
    }
    Json args;
    args["pid"] = (int)getpid();
    args["activity"] = std::move(act);
    queue_command("SET_ACTIVITY", std::move(args), nullptr);
}

static const Json *member(const Json &j, const char *key)
{
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

static const char *string_member(const Json &j, const char *key)
{
    const Json *v = member(j, key);
    return v && v->is_string() ? v->get_ref<const std::string &>().c_str() : nullptr;
}

// One JSON frame from the chat client; false when it is not a JSON object.
static bool handle_message(const char *text, size_t len)
{
    Json j = json_parse_bounded<Json>(text, text + len);
    if (j.is_discarded() || !j.is_object()) return false;
    const char *cmd = string_member(j, "cmd"), *evt = string_member(j, "evt");
    if (!cmd || std::strcmp(cmd, "DISPATCH") != 0 || !evt) return true;   // replies to our commands
    const Json *data = member(j, "data");
    if (std::strcmp(evt, "READY") == 0) {
        if (g_presence.link != LINK_HANDSHAKE) return true;
        g_presence.link = LINK_READY;
        queue_command("SUBSCRIBE", Json::object(), "ACTIVITY_JOIN");
        queue_command("SUBSCRIBE", Json::object(), "ACTIVITY_JOIN_REQUEST");
        if (g_presence.have_presence) queue_activity();
        log_info("[Presence] connected\n");
    } else if (std::strcmp(evt, "ACTIVITY_JOIN") == 0 && data) {
        int place = presence_join_secret_value(string_member(*data, "secret"));
        if (place > 0) g_presence.pending_join = place;
    } else if (std::strcmp(evt, "ACTIVITY_JOIN_REQUEST") == 0 && data) {
        const Json *user = member(*data, "user");
        const char *id = user ? string_member(*user, "id") : nullptr;
        if (id && id[0] && std::strspn(id, "0123456789") == std::strlen(id) && std::strlen(id) < 32) {
            Json args;
            args["user_id"] = id;
            queue_command("SEND_ACTIVITY_JOIN_INVITE", std::move(args), nullptr);
        }
    }
    return true;
}

// ---- the socket ----

// Only a socket of this user inside XDG_RUNTIME_DIR; no other place is tried.
static int open_socket()
{
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/') return -1;
    for (int i = 0; i < 10; i++) {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/discord-ipc-%d", dir, i);
        if (n < 0 || n >= (int)sizeof addr.sun_path) return -1;
        struct stat st;
        if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) continue;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
            close(fd);
            continue;
        }
        ucred cred = {};
        socklen_t cl = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        return fd;
    }
    return -1;
}

static void try_connect()
{
    if (platform_monotonic_ms() < g_presence.next_try_ms) return;
    g_presence.next_try_ms = platform_monotonic_ms() + PRESENCE_RETRY_MS;
    int fd = open_socket();
    if (fd < 0) return;
    g_presence.fd = fd;
    g_presence.link = LINK_HANDSHAKE;
    g_presence.in_len = 0;
    g_presence.out.clear();
    g_presence.out_full = false;
    Json hello;
    hello["v"] = 1;
    hello["client_id"] = g_presence.app_id;
    queue_frame(PRESENCE_OP_HANDSHAKE, dump(hello));
}

static bool flush_out()
{
    while (!g_presence.out.empty()) {
        ssize_t n = send(g_presence.fd, g_presence.out.data(), g_presence.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        g_presence.out.erase(0, (size_t)n);
    }
    return true;
}

int presence_feed(const uint8_t *bytes, size_t len)
{
    size_t off = 0;
    for (;;) {
        PresenceFrame f;
        size_t used;
        int r = presence_frame_read(bytes + off, len - off, &f, &used);
        if (r < 0) return -1;
        if (r == 0) return (int)off;
        off += used;
        if (f.opcode == PRESENCE_OP_FRAME) {
            if (!handle_message(f.json, f.length)) return -1;
        } else if (f.opcode == PRESENCE_OP_PING) {
            queue_frame(PRESENCE_OP_PONG, std::string(f.json, f.length));
        } else if (f.opcode != PRESENCE_OP_PONG) {
            return -1;   // close, or an opcode the link does not have
        }
        if (g_presence.out_full) return -1;   // it does not read what it asked for
    }
}

// Reads what arrived, at most PRESENCE_READ_MAX bytes (the rest waits for the
// next call), and handles every whole frame; false when the link broke.
static bool read_in()
{
    size_t budget = PRESENCE_READ_MAX;
    while (budget > 0) {
        if (g_presence.in_len == sizeof g_presence.in) return false;
        size_t room = sizeof g_presence.in - g_presence.in_len;
        ssize_t n = recv(g_presence.fd, g_presence.in + g_presence.in_len, room < budget ? room : budget, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        g_presence.in_len += (size_t)n;
        budget -= (size_t)n;
        int used = presence_feed(g_presence.in, g_presence.in_len);
        if (used < 0) return false;
        std::memmove(g_presence.in, g_presence.in + used, g_presence.in_len - (size_t)used);
        g_presence.in_len -= (size_t)used;
    }
    return true;
}

// ---- contract ----

void presence_init(const char *app_id)
{
    utf8_copy_cut(g_presence.app_id, sizeof g_presence.app_id, app_id, sizeof g_presence.app_id - 1);
    g_presence.start_time = (int64_t)time(nullptr);
    g_presence.pending_join = 0;
    g_presence.next_try_ms = 0;
    g_presence.initialised = true;
}

void presence_set_image_site(const char *site) { utf8_copy_cut(g_presence.image_site, sizeof g_presence.image_site, site, sizeof g_presence.image_site - 1); }

void presence_update(const char *details, const char *state, int party_size, int party_max, const char *join_secret,
                     int image_id, bool show_image)
{
    Presence &p = g_presence.last;
    utf8_copy_cut(p.details, sizeof p.details, details, sizeof p.details - 1);
    utf8_copy_cut(p.state, sizeof p.state, state, sizeof p.state - 1);
    utf8_copy_cut(p.secret, sizeof p.secret, join_secret, sizeof p.secret - 1);
    p.party_size = party_size;
    p.party_max = party_max;
    p.image_id = image_id;
    p.show_image = show_image;
    g_presence.have_presence = true;
    if (g_presence.initialised && g_presence.link == LINK_READY) queue_activity();
}

void presence_run_callbacks()
{
    if (!g_presence.initialised) return;
    if (g_presence.fd < 0) try_connect();
    if (g_presence.fd < 0) return;
    if (!flush_out() || !read_in() || !flush_out() || g_presence.out_full) {
        log_info("[Presence] link closed\n");
        link_close();
    }
}

int presence_take_join()
{
    int id = g_presence.pending_join;
    g_presence.pending_join = 0;
    return id;
}

void presence_shutdown()
{
    if (!g_presence.initialised) return;
    g_presence.initialised = false;
    link_close();
    g_presence.have_presence = false;
    g_presence.pending_join = 0;
    g_presence.next_try_ms = 0;
}

bool presence_connected() { return g_presence.link == LINK_READY; }

size_t presence_queued() { return g_presence.out.size(); }
