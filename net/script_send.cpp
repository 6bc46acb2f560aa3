// Script messages to the game server (0x82): uint8 name length (at most 63),
// the name, then the encoded value; the whole payload at most 640 bytes.
#include "net/script_send.h"

#include "net/connection.h"
#include "net/game.h"

#include <cstring>

void net_send_script_message(const char *name, const uint8_t *data, uint32_t len)
{
    GameState *g = &g_game;
    if (!name || !*name || !g->session.online || !net_connected(&g->connection)) return;
    if (!data) len = 0;
    size_t n = std::strlen(name);
    if (n > 63) n = 63;
    if (n + 1 + len > NET_SCRIPT_MESSAGE_MAX) return;
    uint8_t payload[NET_SCRIPT_MESSAGE_MAX];
    payload[0] = (uint8_t)n;
    std::memcpy(payload + 1, name, n);
    if (len) std::memcpy(payload + 1 + n, data, len);
    net_send(&g->connection, 0x82, payload, (uint32_t)(n + 1 + len));
}
