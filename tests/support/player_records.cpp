// Player record bytes for the replication tests.
#include "tests/support/player_records.h"

#include "tests/support/game_peer.h"

#include <cstring>

// Shifting makes the order independent of the host's: 500 becomes the bytes 00 00 01 F4.
std::string peer_be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

std::string peer_player_head(int32_t id, const PeerLook &look)
{
    // The colour goes in unpadded, so the 27 bytes (4 + 7 + 16) need a colour of exactly seven
    // characters.
    return peer_le32((uint32_t)id) + look.colour + peer_be32(look.shirt) + peer_be32(look.pants) +
           peer_be32(look.head) + peer_be32(look.style_word);
}

std::string peer_player_body103(int32_t id, const PeerLook &look)
{
    std::string s = peer_player_head(id, look);
    // Eleven gears and eight emotes add 76 bytes to the head's 27.
    for (uint32_t i = 0; i < 11; i++) s += peer_be32(500 + i);
    for (uint32_t i = 0; i < 8; i++) s += peer_be32(900 + i);
    return s;
}

std::string peer_player_record(int32_t id, const char *name, int32_t user_id, const PeerLook &look)
{
    // The length is a single byte, so the name may have at most 255 bytes.
    return peer_player_body103(id, look) + std::string(1, (char)std::strlen(name)) + name + peer_le32((uint32_t)user_id);
}
