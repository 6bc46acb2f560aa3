// Game connection: a connect that never waits (the name resolved on a worker
// thread, each address's non-blocking connect polled once per frame for up to
// 5 s), framed sends through one queue (reliable frames wait in it until the
// socket takes them; others are sent at once or dropped whole), and the
// receive buffer read through an offset.
#include "net/protocol/connection.h"

#include "platform/files.h"
#include "platform/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

uint8_t g_net_message[NET_MESSAGE_CAPACITY];

static const double kAddressSeconds = 5.0;       // connect wait per address
static const double kReliableStallSeconds = 10.0; // a reliable frame that makes no progress this long fails

static const char *const k_messages[] = {
#define X(id, text) text,
    NET_CONNECTION_MESSAGES(X)
#undef X
};

const char *net_connection_message(NetConnectionMessage id) { return k_messages[id]; }

// The clock the connect and send deadlines read (a test's own, or monotonic time).
static struct {
    NetClock clock;
} g_connection = {platform_monotonic_seconds};

void net_set_clock(NetClock now) { g_connection.clock = now ? now : platform_monotonic_seconds; }

// ---- name resolution on a worker ----------------------------------------------

enum { RESOLVE_RUNNING, RESOLVE_DONE, RESOLVE_ABANDONED };

// Shared by the main thread and one detached worker; whichever of them is
// last (the worker finishing, or the main thread taking or abandoning it)
// frees it.
struct NetResolve {
    std::atomic<int> stage;
    char host[256], port[16];
    int rc;
    addrinfo *list;
};

static void resolve_free(NetResolve *r)
{
    if (r->list) freeaddrinfo(r->list);
    std::free(r);
}

static void *resolve_thread(void *arg)
{
    NetResolve *r = (NetResolve *)arg;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    r->rc = getaddrinfo(r->host, r->port, &hints, &r->list);
    int expected = RESOLVE_RUNNING;
    if (!r->stage.compare_exchange_strong(expected, RESOLVE_DONE)) resolve_free(r);   // abandoned meanwhile
    return nullptr;
}

static NetResolve *resolve_start(const char *host, int port)
{
    NetResolve *r = (NetResolve *)std::calloc(1, sizeof *r);
    if (!r) return nullptr;
    new (&r->stage) std::atomic<int>(RESOLVE_RUNNING);
    std::snprintf(r->host, sizeof r->host, "%s", host);
    std::snprintf(r->port, sizeof r->port, "%d", port);
    pthread_attr_t attr;
    pthread_t thread;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&thread, &attr, resolve_thread, r);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        std::free(r);
        return nullptr;
    }
    return r;
}

static void resolve_abandon(NetResolve *r)
{
    int expected = RESOLVE_RUNNING;
    if (!r->stage.compare_exchange_strong(expected, RESOLVE_ABANDONED)) resolve_free(r);   // already done
}

// ---- connecting ---------------------------------------------------------------

// Non-blocking send of as much as the socket takes; -1 on a hard error.
static ssize_t send_some(int socket, const uint8_t *p, size_t n)
{
    for (;;) {
        ssize_t r = send(socket, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}


// A socket is held only while connected: a record that never connected (all
// zeros, as the game's own is at start) names no socket, fd 0 least of all.
static void close_socket(GameConnection *c)
{
    if (c->state != NET_STATE_CLOSED && c->socket >= 0) close(c->socket);
    c->socket = -1;
    c->state = NET_STATE_CLOSED;
    c->out_len = c->out_sent = 0;
    c->out_reliable = 0;
}

static void connect_stop(GameConnection *c)
{
    if (c->resolve) resolve_abandon(c->resolve);
    c->resolve = nullptr;
    if (c->pending_socket >= 0) close(c->pending_socket);
    c->pending_socket = -1;
    if (c->addresses) freeaddrinfo(c->addresses);
    c->addresses = c->address = nullptr;
    c->connecting = 0;
}

static NetConnectStatus connect_failed(GameConnection *c, NetConnectionMessage why)
{
    connect_stop(c);
    log_error("%s\n", k_messages[why]);
    return NET_CONNECT_FAILED;
}

// Connected: the ident byte goes first, on its own (queued should the socket
// not take it at once).
static NetConnectStatus connect_done(GameConnection *c, int s)
{
    c->pending_socket = -1;
    connect_stop(c);
    c->socket = s;
    c->state = NET_STATE_CONNECTED;
    const uint8_t ident = NET_IDENT;
    ssize_t r = send_some(s, &ident, 1);
    if (r < 0) {
        close_socket(c);
        return connect_failed(c, NET_MSG_IDENT);
    }
    if (r == 0) {
        c->out[0] = ident;
        c->out_len = 1;
        c->out_reliable = 1;
        c->out_progress_at = g_connection.clock();
    }
    log_info("[Net] connected to %s:%d\n", c->host, c->port);
    return NET_CONNECT_DONE;
}

// Starts the connects of the addresses in order until one is under way or
// done; fails when none is left.
static NetConnectStatus connect_next_address(GameConnection *c)
{
    for (; c->address; c->address = c->address->ai_next) {
        const addrinfo *ai = c->address;
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) continue;
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
        if (connect(s, ai->ai_addr, ai->ai_addrlen) == 0) return connect_done(c, s);
        if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN) {
            c->pending_socket = s;
            c->address_started = g_connection.clock();
            return NET_CONNECT_PENDING;
        }
        close(s);
    }
    return connect_failed(c, NET_MSG_CONNECT);
}

bool net_connect(GameConnection *c, const char *host, int port)
{
    net_close(c);
    std::memset(c, 0, sizeof *c);
    c->socket = -1;
    c->pending_socket = -1;
    if (!host || !host[0]) {
        log_error("%s\n", k_messages[NET_MSG_RESOLVE]);
        return false;
    }
    std::snprintf(c->host, sizeof c->host, "%s", host);
    c->port = port;
    c->resolve = resolve_start(host, port);
    if (!c->resolve) {
        log_error("%s\n", k_messages[NET_MSG_RESOLVE]);
        return false;
    }
    c->connecting = 1;
    return true;
}

NetConnectStatus net_connect_poll(GameConnection *c)
{
    if (c->connecting == 0) return net_connected(c) ? NET_CONNECT_DONE : NET_CONNECT_FAILED;
    if (c->connecting == 1) {
        NetResolve *r = c->resolve;
        if (r->stage.load() != RESOLVE_DONE) return NET_CONNECT_PENDING;
        c->resolve = nullptr;
        bool resolved = r->rc == 0 && r->list;
        c->addresses = c->address = resolved ? r->list : nullptr;
        r->list = nullptr;
        resolve_free(r);
        if (!resolved) return connect_failed(c, NET_MSG_RESOLVE);
        c->connecting = 2;
        return connect_next_address(c);
    }
    pollfd p = {c->pending_socket, POLLOUT, 0};
    int ready = poll(&p, 1, 0);
    if (ready == 0 && g_connection.clock() - c->address_started < kAddressSeconds) return NET_CONNECT_PENDING;
    if (ready < 0 && errno == EINTR) return NET_CONNECT_PENDING;
    int err = -1;
    socklen_t len = sizeof err;
    if (ready > 0 && getsockopt(c->pending_socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        return connect_done(c, c->pending_socket);
    close(c->pending_socket);   // refused, failed or out of time: the next address
    c->pending_socket = -1;
    c->address = c->address->ai_next;
    return connect_next_address(c);
}

void net_close(GameConnection *c)
{
    if (c->connecting) connect_stop(c);
    if (c->state != NET_STATE_CLOSED) close_socket(c);
}

bool net_connected(const GameConnection *c) { return c->state == NET_STATE_CONNECTED && c->socket >= 0; }

bool net_is_reliable(uint8_t type) { return type == 0x80 || type == 0x8B || type == 0x03; }

// ---- receiving -------------------------------------------------------------

uint64_t net_buffered(const GameConnection *c) { return c->fill - c->read; }

void net_compact(GameConnection *c)
{
    if (c->read == 0) return;
    uint64_t left = c->fill - c->read;
    if (left) std::memmove(c->recv, c->recv + c->read, left);
    c->fill = left;
    c->read = 0;
}

void net_drop_buffered(GameConnection *c) { c->fill = c->read = 0; }

void net_receive(GameConnection *c)
{
    if (!net_connected(c)) return;
    net_compact(c);
    uint64_t free_bytes = NET_RECV_CAPACITY - c->fill;
    if (free_bytes < 3) return;
    ssize_t r = recv(c->socket, c->recv + c->fill, free_bytes, 0);
    if (r > 0) {
        c->fill += (uint64_t)r;
        return;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    log_info("[Net] server closed the connection\n");
    close_socket(c);
}

// Wire layout of a frame: [0] type u8, [1..2] payload length n u16 LE, [3..] n bytes.
static uint32_t frame_length(const uint8_t *at) { return (uint32_t)at[1] | (uint32_t)at[2] << 8; }

bool net_has_message(const GameConnection *c)
{
    uint64_t left = c->fill - c->read;
    return left >= 3 && left >= 3 + (uint64_t)frame_length(c->recv + c->read);
}

uint8_t net_pop_message(GameConnection *c, uint8_t *dest, uint32_t *out_len)
{
    if (out_len) *out_len = 0;
    if (!net_has_message(c)) return 0;
    const uint8_t *at = c->recv + c->read;
    uint32_t n = frame_length(at);
    if (n && dest) std::memcpy(dest, at + 3, n);
    if (out_len) *out_len = n;
    c->read += 3 + (uint64_t)n;
    return at[0];
}

// ---- sending ---------------------------------------------------------------

static void reliable_failed(GameConnection *c)
{
    log_error("%s\n", k_messages[NET_MSG_RELIABLE]);
    close_socket(c);
}

static void queue_empty(GameConnection *c)
{
    c->out_len = c->out_sent = 0;
    c->out_reliable = 0;
}

bool net_flush(GameConnection *c)
{
    if (c->out_sent >= c->out_len) {
        queue_empty(c);
        return true;
    }
    if (!net_connected(c)) return false;
    ssize_t r = send_some(c->socket, c->out + c->out_sent, c->out_len - c->out_sent);
    if (r > 0) {
        c->out_sent += (uint32_t)r;
        c->out_progress_at = g_connection.clock();
    }
    if (c->out_sent >= c->out_len) {
        queue_empty(c);
        return true;
    }
    // A reliable frame that cannot go out ends the connection; the rest of a
    // best-effort frame is forgotten on a hard error (the receive notices the end).
    if (c->out_reliable && (r < 0 || g_connection.clock() - c->out_progress_at >= kReliableStallSeconds)) reliable_failed(c);
    else if (r < 0) queue_empty(c);
    return false;
}

// Appends a whole frame to the send queue; false when it does not fit.
static bool queue_frame(GameConnection *c, const uint8_t header[3], const void *payload, uint32_t len)
{
    if (c->out_sent > 0) {
        uint32_t left = c->out_len - c->out_sent;
        std::memmove(c->out, c->out + c->out_sent, left);
        c->out_len = left;
        c->out_sent = 0;
    }
    if ((size_t)c->out_len + 3 + len > sizeof c->out) return false;
    if (c->out_len == 0) c->out_progress_at = g_connection.clock();
    std::memcpy(c->out + c->out_len, header, 3);
    if (len) std::memcpy(c->out + c->out_len + 3, payload, len);
    c->out_len += 3 + len;
    return true;
}

void net_send(GameConnection *c, uint8_t type, const void *payload, uint32_t len)
{
    if (!net_connected(c)) return;
    if (len > 65535 || (len && !payload)) {
        log_error("[Net] message 0x%02X of %u bytes not sent\n", type, len);
        return;
    }
    uint8_t header[3] = {type, (uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
    if (net_is_reliable(type)) {
        // Behind whatever is queued, so frames never interleave; sent as the
        // socket takes it, this frame and the following ones.
        if (!queue_frame(c, header, payload, len)) {
            reliable_failed(c);
            return;
        }
        c->out_reliable = 1;
        net_flush(c);
        return;
    }
    // Best effort: a frame that cannot start now is dropped whole; one that the
    // socket takes in part has its rest queued and finished by later sends.
    if (!net_flush(c)) return;
    uint8_t local[512];
    uint8_t *frame = len + 3 <= sizeof local ? local : (uint8_t *)std::malloc(len + 3);
    if (!frame) return;
    std::memcpy(frame, header, 3);
    if (len) std::memcpy(frame + 3, payload, len);
    ssize_t r = send_some(c->socket, frame, len + 3);
    if (r > 0 && (uint32_t)r < len + 3) {
        c->out_len = len + 3 - (uint32_t)r;
        c->out_sent = 0;
        c->out_progress_at = g_connection.clock();
        std::memcpy(c->out, frame + r, c->out_len);
    }
    if (frame != local) std::free(frame);
}
