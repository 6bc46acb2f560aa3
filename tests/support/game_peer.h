// Test game server: listens on 127.0.0.1 on a port of the system's choosing,
// accepts one client (at once, or only once the test lets it; PEER_ACCEPT takes
// the next one) and plays a timeline (await the ident or a message, send
// bytes, wait at a gate the test opens, close), recording every frame the
// client sent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

enum GamePeerStepKind {
    PEER_EXPECT_IDENT,   // the first byte must be the ident 0x51
    PEER_AWAIT,          // wait for a client frame of `type` (whose payload holds `bytes`, when given)
    PEER_SEND,           // one write of `bytes`
    PEER_GATE,           // wait until the test opens the next gate
    PEER_CLOSE,          // close the connection without a word
    PEER_ACCEPT,         // the next client that connects (a later join) replaces the one there (5 minutes bound)
};

struct GamePeerStep {
    GamePeerStepKind kind;
    uint8_t type;
    std::string bytes;
};

struct GamePeerFrame {
    uint8_t type;
    std::string payload;
    double at = 0;                 // steady-clock seconds when the peer read it (the peer reads as bytes arrive)
};

struct GamePeer;

std::string peer_frame(uint8_t type, const std::string &payload);     // one framed message
std::string peer_le16(uint16_t v);                                     // little-endian bytes
std::string peer_le32(uint32_t v);
std::string peer_f32s(std::initializer_list<float> v);                 // little-endian float32 values

// The server's side of a join into a world of one 400 x 400 floor: the welcome (level 3, player 1, user 9),
// the snapshot and the spawn at (0, 4, 0), up to the client's report that it shows the game view (7 steps).
std::vector<GamePeerStep> peer_steps_floor_join();

// hold_accept: the listen queue is kept full until game_peer_release_accept,
// so a client's connect stays unanswered (its SYNs dropped) rather than refused.
GamePeer *game_peer_start(const std::vector<GamePeerStep> &timeline, bool hold_accept = false); // null when it cannot listen
int game_peer_port(const GamePeer *peer);
void game_peer_release_accept(GamePeer *peer);                         // the held queue opens: the client's next SYN gets in
void game_peer_open_gate(GamePeer *peer);                              // lets one PEER_GATE pass
bool game_peer_wait(GamePeer *peer, size_t step);                      // until that many steps are done (180 s bound)
int game_peer_ident(GamePeer *peer);                                   // first byte the client sent, -1 none
std::vector<GamePeerFrame> game_peer_frames(GamePeer *peer);          // client frames in order
std::string game_peer_frame_types(GamePeer *peer);                     // their types in hex ("80 85 "), for failure messages
std::string game_peer_error(GamePeer *peer);                           // what went wrong in the timeline, "" none
void game_peer_stop(GamePeer *peer);                                   // closes, joins and frees

struct GameConnection;

// Connects the way joining does, polling the connect until it ends (180 s bound).
bool game_peer_connect(GameConnection *c, const char *host, int port);

// A connected pair without a server: the connection gets one end (state
// connected, non-blocking), the test reads the other.
int game_peer_pair(GameConnection *c);                                 // the test's end, -1 on failure
std::vector<GamePeerFrame> game_peer_read_frames(int fd, size_t count); // reads until count frames (180 s bound)
