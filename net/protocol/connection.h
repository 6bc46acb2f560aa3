// Game connection: the one TCP link to a place's game server, opened without
// blocking (name resolution on a worker, the connect polled once per frame),
// the framing of messages (type byte, 16-bit little-endian length, payload) in
// both directions, the receive buffer with its read offset, and the send queue
// that keeps frames whole and holds reliable frames until the socket takes them.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    NET_RECV_CAPACITY = 524288,       // receive buffer (512 KiB)
    NET_MESSAGE_CAPACITY = 65536,     // payload of the message being dispatched
    NET_FRAME_MAX = 3 + 65535,        // one whole frame on the wire
    NET_OUT_CAPACITY = 2 * NET_FRAME_MAX, // send queue: the rest of one frame and a whole reliable one
    NET_STATE_CLOSED = 0,
    NET_STATE_CONNECTED = 2,
    NET_IDENT = 0x51,                 // first byte on the stream, unframed
};

// Error texts of the connection (tests assert on them).
#define NET_CONNECTION_MESSAGES(X) \
    X(NET_MSG_RESOLVE, "Failed to resolve hostname") \
    X(NET_MSG_CONNECT, "connect timed out or failed") \
    X(NET_MSG_IDENT, "Failed to send protocol ident") \
    X(NET_MSG_RELIABLE, "Reliable send failed. disconnecting") \
    X(NET_MSG_TRUNCATED, "[Net] connection closed inside a message; %u bytes dropped")
enum NetConnectionMessage {
#define X(id, text) id,
    NET_CONNECTION_MESSAGES(X)
#undef X
};
const char *net_connection_message(NetConnectionMessage id);   // the fixed text

enum NetConnectStatus { NET_CONNECT_PENDING, NET_CONNECT_DONE, NET_CONNECT_FAILED };

struct NetResolve;                    // a name resolution on its worker thread

// The connection; zeroed by net_connect before every attempt. Wiped: at game
// initialisation and at each connect. Written only by the functions below.
struct GameConnection {
    uint32_t state;                   // 0 closed, 2 connected
    int32_t socket;                   // descriptor, -1 none
    uint64_t fill;                    // valid bytes at the start of recv
    uint64_t read;                    // offset of the oldest unread byte (compacted once per frame)
    uint32_t out_len, out_sent;       // send queue: bytes [out_sent, out_len) of out wait for the socket
    uint8_t out_reliable;             // the queue holds a reliable frame (or the ident)
    double out_progress_at;           // clock of the queue's last progress
    // A connect under way (connecting 0: none): resolving, then one address at a time.
    uint8_t connecting;               // 0 none, 1 resolving, 2 connecting
    NetResolve *resolve;              // the resolution, while resolving
    struct addrinfo *addresses, *address; // resolved list and the one being tried
    int32_t pending_socket;           // the socket of that address, -1 none
    double address_started;           // clock when that address's connect began
    char host[256];
    int32_t port;
    uint8_t recv[NET_RECV_CAPACITY];
    uint8_t out[NET_OUT_CAPACITY];
};

extern uint8_t g_net_message[NET_MESSAGE_CAPACITY];   // NetMessageBuffer: payload being dispatched

// Lifecycle
bool net_connect(GameConnection *c, const char *host, int port);  // close, zero, start resolving; false: cannot start
NetConnectStatus net_connect_poll(GameConnection *c);             // per frame, never waits: 5 s per address, then the ident
void net_close(GameConnection *c);                                // stops a connect; socket closed, state 0; buffered bytes stay
bool net_connected(const GameConnection *c);                      // state 2 with an open socket
typedef double (*NetClock)();
void net_set_clock(NetClock now);                                 // seconds for the connect and send waits; null: monotonic

// Receiving
void net_receive(GameConnection *c);                              // compact, then one non-blocking read into the free end
uint64_t net_buffered(const GameConnection *c);                   // unread bytes
bool net_has_message(const GameConnection *c);                    // a whole frame is buffered
uint8_t net_pop_message(GameConnection *c, uint8_t *dest, uint32_t *out_len); // oldest whole frame's type; 0 none
void net_compact(GameConnection *c);                              // move the unread bytes to the front
void net_drop_buffered(GameConnection *c);                        // forget every unread byte

// Sending
void net_send(GameConnection *c, uint8_t type, const void *payload, uint32_t len); // one frame, whole or not at all
bool net_flush(GameConnection *c);                                // push the send queue on; true when it is empty
bool net_is_reliable(uint8_t type);                               // 0x80, 0x8B, 0x03
