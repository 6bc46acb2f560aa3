// Script messages to the game server (0x82): uint8 name length (at most 63),
// the name, then the encoded value; the whole payload at most 640 bytes.
#include "net/protocol/script_send.h"

#include "net/protocol/connection.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "platform/utf8.h"

#include <cstring>

void net_send_script_message(NetContext *net, const char *name, const uint8_t *data, uint32_t len)
{
    if (!name || !*name || !session_can_send(net->session, net->connection)) return;
    if (!data) len = 0;
    char valid[64];   // a script's name goes out as valid UTF-8, cut on whole characters
    utf8_copy(valid, sizeof valid, name, -1);
    size_t n = std::strlen(valid);
    if (n + 1 + len > NET_SCRIPT_MESSAGE_MAX) return;
    uint8_t payload[NET_SCRIPT_MESSAGE_MAX];
    payload[0] = (uint8_t)n;
    std::memcpy(payload + 1, valid, n);
    if (len) std::memcpy(payload + 1 + n, data, len);
    net_send(net->connection, 0x82, payload, (uint32_t)(n + 1 + len));
}
