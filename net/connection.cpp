// Game connection: socket set-up with a bounded connect wait, framed sends
// (reliable types blocking until whole, others non-blocking with the rest of a
// partly accepted frame queued), and the receive buffer read through an offset.
#include "net/connection.h"

#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Opens a TCP connection and moves length-prefixed frames over it. Connecting resets the
// GameConnection, tries the resolved addresses in turn and sends one identification byte before
// any frame. Incoming bytes gather in recv between read and fill; net_receive adds them without
// waiting and net_pop_message takes out one whole frame at a time. Outgoing frames share the out
// queue, whose leftover bytes have to leave before a new frame starts, or the peer would lose the
// frame boundaries. Socket failures noticed while receiving or in a reliable send end in
// close_socket.
uint8_t g_net_message[NET_MESSAGE_CAPACITY];

// Texts stand in the order of the NET_CONNECTION_MESSAGES list, so the ids used as indexes have to
// follow that same order.
static const char *const k_messages[] = {
#define X(id, text) text,
    NET_CONNECTION_MESSAGES(X)
#undef X
};

const char *net_connection_message(NetConnectionMessage id) { return k_messages[id]; }

// Monotonic time keeps the connect deadline unaffected by changes to the system clock.
static double monotonic_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Drops the unsent queue but leaves recv, fill and read alone, so frames that arrived whole before
// the close can still be popped.
static void close_socket(GameConnection *c)
{
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
    c->state = NET_STATE_CLOSED;
    c->out_len = c->out_sent = 0;
}

// One address: non-blocking connect, then up to 5 s of writability polls in
// 100 ms steps. No platform pump runs here: a pump would run download
// callbacks and input handlers in the middle of the frame that connects.
static int connect_one(const addrinfo *ai)
{
    int s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The socket stays non-blocking after the connect: net_receive relies on this to return at
    // once, and net_send_all does its waiting with poll instead.
    int fl = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, fl | O_NONBLOCK);
    if (connect(s, ai->ai_addr, ai->ai_addrlen) == 0) return s;
    if (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN) {
        close(s);
        return -1;
    }
    double start = monotonic_seconds();
    while (monotonic_seconds() - start < 5.0) {
        pollfd p = {s, POLLOUT, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // A failed connect also makes the socket writable, so only SO_ERROR tells success from
            // refusal.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return s;
            break;
        }
    }
    close(s);
    return -1;
}

bool net_connect(GameConnection *c, const char *host, int port)
{
    // Has to come before the memset, which would wipe the descriptor number and leak an open
    // socket.
    net_close(c);
    std::memset(c, 0, sizeof *c);
    // Zero is a valid descriptor, so the cleared field needs -1 to mean no socket.
    c->socket = -1;

    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    if (!host || getaddrinfo(host, port_text, &hints, &list) != 0 || !list) {
        log_error("%s\n", k_messages[NET_MSG_RESOLVE]);
        return false;
    }
    int s = -1;
    // Each address gets its own wait of up to 5 s, so a host with three silent addresses can hold
    // the caller for about 15 s.
    for (addrinfo *ai = list; ai && s < 0; ai = ai->ai_next) s = connect_one(ai);
    freeaddrinfo(list);
    if (s < 0) {
        log_error("%s\n", k_messages[NET_MSG_CONNECT]);
        return false;
    }
    c->socket = s;
    c->state = NET_STATE_CONNECTED;
    const uint8_t ident = NET_IDENT;
    if (!net_send_all(s, &ident, 1)) {
        log_error("%s\n", k_messages[NET_MSG_IDENT]);
        close_socket(c);
        return false;
    }
    log_info("[Net] connected to %s:%d\n", host, port);
    return true;
}

void net_close(GameConnection *c)
{
    if (c->socket >= 0 || c->state != NET_STATE_CLOSED) close_socket(c);
}

bool net_connected(const GameConnection *c) { return c->state == NET_STATE_CONNECTED && c->socket >= 0; }

bool net_is_reliable(uint8_t type) { return type == 0x80 || type == 0x8B || type == 0x03; }

// ---- receiving -------------------------------------------------------------

uint64_t net_buffered(const GameConnection *c) { return c->fill - c->read; }

void net_compact(GameConnection *c)
{
    // The unread bytes move to the front so that the free space is one run at the end; source and
    // target may overlap, hence memmove.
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
    // With a full buffer recv would be asked for 0 bytes and return 0, which below counts as the
    // server closing.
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

// Returns the type and advances read past the frame, or returns 0 when no whole frame is buffered.
// A null dest skips the payload; otherwise dest needs room for the whole payload, since no size is
// passed in.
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

bool net_send_all(int socket, const void *bytes, size_t count)
{
    if (!bytes || count == 0 || socket < 0) return false;
    const uint8_t *p = (const uint8_t *)bytes;
    int waits = 0;
    while (count > 0) {
        ssize_t r = send(socket, p, count, MSG_NOSIGNAL);
        if (r > 0) {
            p += r;
            count -= (size_t)r;
            waits = 0;
            continue;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (++waits > 40) return false;
        pollfd pf = {socket, POLLOUT, 0};
        int pr = poll(&pf, 1, 250);
        if (pr < 0 && errno != EINTR) return false;
        if (pr > 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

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

// True means the queue is empty and a new frame may start, even on a closed connection that had
// nothing queued.
bool net_flush(GameConnection *c)
{
    if (c->out_sent >= c->out_len) {
        c->out_len = c->out_sent = 0;
        return true;
    }
    if (!net_connected(c)) return false;
    ssize_t r = send_some(c->socket, c->out + c->out_sent, c->out_len - c->out_sent);
    if (r > 0) c->out_sent += (uint32_t)r;
    if (c->out_sent >= c->out_len) c->out_len = c->out_sent = 0;
    return c->out_len == 0;
}

static void reliable_failed(GameConnection *c)
{
    log_error("%s\n", k_messages[NET_MSG_RELIABLE]);
    close_socket(c);
}

void net_send(GameConnection *c, uint8_t type, const void *payload, uint32_t len)
{
    if (!net_connected(c)) return;
    if (len > 65535 || (len && !payload)) {
        log_error("[Net] message 0x%02X of %u bytes not sent\n", type, len);
        return;
    }
    uint8_t header[3] = {type, (uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
    // A failure here may leave half a frame on the wire, after which the stream can't be resumed,
    // so the connection is closed.
    if (net_is_reliable(type)) {
        // The queued rest of an earlier frame goes first, so frames never interleave.
        bool ok = c->out_len == 0 || net_send_all(c->socket, c->out + c->out_sent, c->out_len - c->out_sent);
        c->out_len = c->out_sent = 0;
        ok = ok && net_send_all(c->socket, header, 3) && (len == 0 || net_send_all(c->socket, payload, len));
        if (!ok) reliable_failed(c);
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
    // The queue is empty here because net_flush returned true, so the rest goes to its start.
    // Example: a 100-byte payload makes a 103-byte frame; if the socket takes 40, the last 63 are
    // queued. When it takes none, nothing is queued and the frame is dropped.
    if (r > 0 && (uint32_t)r < len + 3) {
        c->out_len = len + 3 - (uint32_t)r;
        c->out_sent = 0;
        std::memcpy(c->out, frame + r, c->out_len);
    }
    if (frame != local) std::free(frame);
}
