// Player records as the game server sends them in its player joined and
// appearance messages: the record head, the longest layout (11 gears, 8
// emotes) and a length-prefixed name with its user id.
#pragma once

#include <cstdint>
#include <string>

struct PeerLook {
    const char *colour = "#ff8000";
    uint32_t shirt = 11, pants = 12, head = 13;
    uint32_t style_word = 8 * 7 + 3;   // package x 8 + style
};

std::string peer_be32(uint32_t v);                                    // big-endian, as catalog ids travel
std::string peer_player_head(int32_t id, const PeerLook &look = {});  // id, colour, clothes, style word (27 bytes)
std::string peer_player_body103(int32_t id, const PeerLook &look = {}); // head, gears 500.., emotes 900.. (103 bytes)
std::string peer_player_record(int32_t id, const char *name, int32_t user_id, const PeerLook &look = {});
