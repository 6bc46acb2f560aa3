// Editor-embed link: the client's window placed inside the editor's window
// (X11 reparenting), laid out by 32-byte messages the editor sends over a
// local TCP link to a dotted IPv4 address. The link is one-way; the first
// message is awaited for at most 2 s, afterwards every read is non-blocking.
#pragma once

#include <cstdint>

struct GLFWwindow;

enum { EMBED_MESSAGE_LEN = 32, EMBED_MIN_SIZE = 16, EMBED_FIRST_WAIT_MS = 2000 };

// Wire layout, little-endian:
//   0 "QGEM"   4 x   8 y   12 width   16 height (int32, inside the parent)
//  20 screen x   24 screen y (int32, without a parent)   28 visible   29 close   30 reserved (2)
struct EmbedMessage {
    int32_t x, y, width, height, screen_x, screen_y;
    uint8_t visible, close;
};

void studio_embed_configure(const char *endpoint, unsigned long long parent); // "--studio-embed", "--studio-embed-parent"
bool studio_embed_requested();                       // an endpoint was configured
bool studio_embed_parse_endpoint(const char *endpoint, uint32_t *ipv4_be, int *port); // "host:port", empty host 127.0.0.1
void studio_embed_connect(GLFWwindow *window);       // connect and attach (platform_init)
void studio_embed_poll(GLFWwindow *window);          // apply arrived messages (each pass); a lost link closes the window
int studio_embed_read_message(int sock, EmbedMessage *out); // 1 a message, 0 none yet, -1 closed, broken or bad magic
void studio_embed_apply(GLFWwindow *window, const EmbedMessage *m); // one layout
bool studio_embed_connected();                       // the link is open
bool studio_embed_reparented();                      // the window sits inside the parent
void studio_embed_reset();                           // close the link, forget the configuration (tests)
