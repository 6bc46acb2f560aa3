/*
 * Takes the first 12 bytes of each recorded 0x81 message as three floats and compares the newest
 * three positions, once or in a poll of up to 180 seconds.
 */
#include "tests/support/client_state.h"

#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"

#include <cmath>
#include <cstring>
#include <vector>

bool test_client_rested(GamePeer *game)
{
    std::vector<std::vector<float>> states;   // the position of each state message
    for (const GamePeerFrame &f : game_peer_frames(game))
        if (f.type == 0x81 && f.payload.size() >= 12) {
            std::vector<float> pos(3);
            std::memcpy(pos.data(), f.payload.data(), 12);
            states.push_back(pos);
        }
    size_t n = states.size();
    if (n < 3) return false;
    // With five states, 3 and 4 are each compared with 2, not with each other.
    for (size_t i = n - 2; i < n; i++)
        for (int k = 0; k < 3; k++)
            if (std::fabs(states[i][k] - states[n - 3][k]) > 0.005f) return false;
    return true;
}

bool test_client_at_rest(GamePeer *game)
{
    return test_wait_for([&] { return test_client_rested(game); }, 180);
}
