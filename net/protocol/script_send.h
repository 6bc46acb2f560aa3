// Script messages to the game server (0x82): the name and an encoded value,
// sent for FireServer and MessageModule.MessageToServer.
#pragma once

#include <cstdint>

constexpr uint32_t NET_SCRIPT_MESSAGE_MAX = 640;   // whole payload

struct NetContext;

void net_send_script_message(NetContext *net, const char *name, const uint8_t *data, uint32_t len); // online only; name cut to 63
