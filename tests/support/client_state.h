// What the client's own state messages to the test game server tell a test
// about the character: whether it has come to rest. The server records them
// only while it reads, that is not while it waits at a gate.
#pragma once

struct GamePeer;

// Whether the character stands still: the last three state messages recorded
// (sent at least every 0.15 s of the client's clock while it stands) name one
// position, to 5 mm.
bool test_client_rested(GamePeer *game);
// Waits until it does; false only when it never came to rest (three minutes).
bool test_client_at_rest(GamePeer *game);
