// Rich presence in the desktop chat client, spoken over its local IPC socket
// ("$XDG_RUNTIME_DIR/discord-ipc-0".."-9", ours only): what the player is
// doing, and join requests from friends. All I/O is non-blocking and happens
// in presence_run_callbacks on the main thread, a bounded amount each call; a
// lost link is retried and gets the last presence again.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    PRESENCE_FRAME_MAX = 64 * 1024,     // payload bytes of one IPC frame
    PRESENCE_RETRY_MS = 1000,           // between connection attempts
    PRESENCE_READ_MAX = 8 + PRESENCE_FRAME_MAX,        // bytes read in one presence_run_callbacks
    PRESENCE_OUT_MAX = 2 * (8 + PRESENCE_FRAME_MAX),   // bytes waiting to be sent; a peer that lets more wait is dropped
};
enum PresenceOp { PRESENCE_OP_HANDSHAKE, PRESENCE_OP_FRAME, PRESENCE_OP_CLOSE, PRESENCE_OP_PING, PRESENCE_OP_PONG };

void presence_init(const char *app_id);   // note the start time; the link opens in presence_run_callbacks
void presence_set_image_site(const char *site); // where the place picture lives ("" none)
void presence_update(const char *details, const char *state, int party_size, int party_max,
                     const char *join_secret, int image_id, bool show_image); // publish (again after a reconnect)
void presence_run_callbacks();            // connect, send, read and handle frames; never waits
int presence_take_join();                 // pending join game id (0 none), cleared
void presence_shutdown();                 // once, only when initialised
bool presence_connected();                // the link is up and ready (tests)
size_t presence_queued();                 // bytes waiting to be sent, at most PRESENCE_OUT_MAX (tests)

// Frames from the socket: header {opcode, length} (32-bit little-endian each), then JSON.
struct PresenceFrame { uint32_t opcode, length; const char *json; };
// 1 a whole frame (consumed bytes in *used), 0 more bytes needed, -1 broken (too long).
int presence_frame_read(const uint8_t *bytes, size_t len, PresenceFrame *out, size_t *used);
int presence_join_secret_value(const char *secret); // decimal place id above 0, else 0
int presence_feed(const uint8_t *bytes, size_t len); // handle the whole frames of received bytes: bytes used, -1 closes the link
