// Test game server over POSIX sockets: one thread accepts a single client,
// plays the timeline and keeps reading afterwards, parsing what arrives into
// frames under a mutex.
#include "tests/support/game_peer.h"
#include "tests/support/temp_files.h"

#include <cstdio>

#include "net/protocol/connection.h"
#include "tests/support/world_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Plays a scripted server on a thread of its own: peer_main accepts a client, run_step carries out
// the timeline in order, and read_some turns arriving bytes into the ident and whole frames. The
// test thread opens gates, releases a held accept or asks for a stop through the mutex and
// condition variable, and gets copies of what was recorded. The client socket belongs to the peer
// thread until game_peer_stop has joined it. The last helpers connect a client or read frames from
// a socket pair without any timeline.
struct GamePeer {
    int listen_fd = -1, client_fd = -1;
    int filler_fd = -1;                  // our own connect that fills the listen queue while the accept is held
    bool accept_released = false;
    int port = 0;
    std::vector<GamePeerStep> timeline;
    std::thread thread;
    std::mutex lock;
    std::condition_variable cv;
    bool stop = false;
    // Counts openings and is never lowered, so a test may open a gate before the timeline gets
    // there.
    int gates_open = 0;
    // While a step runs this is also its index in the timeline, which PEER_GATE relies on.
    size_t steps_done = 0;
    int ident = -1;
    std::string inbox;                   // bytes after the ident not yet parsed
    std::vector<GamePeerFrame> frames;
    std::string error;
};

std::string peer_le16(uint16_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }
std::string peer_le32(uint32_t v) { return peer_le16((uint16_t)v) + peer_le16((uint16_t)(v >> 16)); }

std::string peer_f32s(std::initializer_list<float> v)
{
    std::string s;
    for (float f : v) {
        uint32_t u;
        // Copies the bits unchanged: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
        std::memcpy(&u, &f, 4);
        s += peer_le32(u);
    }
    return s;
}

// The awaits match in this order, each looking only past the frame that met the one before. The
// type of a PEER_SEND stays 0 because its bytes are already framed.
std::vector<GamePeerStep> peer_steps_floor_join()
{
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    const std::string build = peer_floor_world();
    return {{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
            {PEER_SEND, 0, build},      {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x87, ""}};
}
// The length counts the payload without the 3 header bytes, so 8 bytes of type 0x1B start 1B 08
// 00. It has 16 bits: a payload must not exceed 65535 bytes.
std::string peer_frame(uint8_t type, const std::string &payload)
{
    return std::string(1, (char)type) + peer_le16((uint16_t)payload.size()) + payload;
}

// Reads what is there within 20 ms; false when the client closed or on error.

// Bound on every wait of the peer: generous, since a sanitizer build of the
// client on a machine three times slower than usual starts and joins slowly;
// healthy runs end far sooner, so it only ends a run that already failed.
static const int PEER_WAIT_SECONDS = 180;
static bool read_some(GamePeer *p)
{
    pollfd pf = {p->client_fd, POLLIN, 0};
    // A quiet 20 ms counts as success, so the caller loops and looks at stop and its deadline
    // again.
    if (poll(&pf, 1, 20) <= 0) return true;
    char buf[65536];
    ssize_t r = recv(p->client_fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    std::lock_guard<std::mutex> g(p->lock);
    size_t at = 0;
    // The first byte of a connection stands outside the framing; left in the inbox it would be
    // taken for a frame type and shift everything after it.
    if (p->ident < 0) p->ident = (unsigned char)buf[at++];
    p->inbox.append(buf + at, (size_t)r - at);
    while (p->inbox.size() >= 3) {
        // The casts keep bytes from 0x80 up from turning negative. Length bytes 2C 01 give 300, so
        // the frame needs 303 bytes; until they are there it waits in the inbox for the next read.
        size_t n = (unsigned char)p->inbox[1] | (size_t)(unsigned char)p->inbox[2] << 8;
        if (p->inbox.size() < 3 + n) break;
        double at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        p->frames.push_back({(uint8_t)p->inbox[0], p->inbox.substr(3, n), at});
        p->inbox.erase(0, 3 + n);
    }
    return true;
}

static bool stopping(GamePeer *p)
{
    std::lock_guard<std::mutex> g(p->lock);
    return p->stop;
}

// Keeps the first error, which later ones would hide. It takes the lock itself, so a caller must
// not hold it; the gate step, which does, writes error directly.
static void fail(GamePeer *p, const std::string &what)
{
    std::lock_guard<std::mutex> g(p->lock);
    if (p->error.empty()) p->error = what;
}

// Each step gets a fresh deadline, and false ends the timeline. await_from is the index of the
// first frame that a later await may still match, carried from step to step.
static bool run_step(GamePeer *p, const GamePeerStep &s, size_t *await_from)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PEER_WAIT_SECONDS);
    switch (s.kind) {
    case PEER_EXPECT_IDENT:
    case PEER_AWAIT:
        for (;;) {
            {
                // The lock ends with this block, because stopping, fail and read_some each take it
                // themselves.
                std::lock_guard<std::mutex> g(p->lock);
                if (s.kind == PEER_EXPECT_IDENT && p->ident >= 0) {
                    if (p->ident != 0x51) p->error = "wrong ident byte";
                    return p->ident == 0x51;
                }
                // Frames already recorded count too, but those passed over are gone for later
                // awaits: with 80 87 81, awaiting 81 moves the start to 3, and a following await
                // of 87 needs a new one.
                for (size_t i = *await_from; s.kind == PEER_AWAIT && i < p->frames.size(); i++)
                    if (p->frames[i].type == s.type &&
                        (s.bytes.empty() || p->frames[i].payload.find(s.bytes) != std::string::npos)) {
                        *await_from = i + 1;
                        return true;
                    }
            }
            if (stopping(p) || std::chrono::steady_clock::now() > deadline || !read_some(p)) {
                fail(p, "timeline stopped awaiting a client message");
                return false;
            }
        }
    case PEER_SEND: {
        size_t sent = 0;
        while (sent < s.bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
            // connection an error here instead of a SIGPIPE that would end the test program.
            ssize_t r = send(p->client_fd, s.bytes.data() + sent, s.bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) {
                fail(p, "send failed");
                return false;
            }
            sent += (size_t)r;
        }
        return true;
    }
    case PEER_GATE: {
        std::unique_lock<std::mutex> g(p->lock);
        int need = 0;
        // Counts the gates up to and including this step: with gates at steps 2 and 5, step 5
        // needs two openings, so a single one passes only the first.
        for (size_t i = 0; i <= p->steps_done; i++) need += p->timeline[i].kind == PEER_GATE;
        if (!p->cv.wait_until(g, deadline, [&] { return p->stop || p->gates_open >= need; })) {
            if (p->error.empty()) p->error = "gate never opened";
            return false;
        }
        // A stop ends the timeline here without recording an error.
        return !p->stop;
    }
    case PEER_CLOSE:
        shutdown(p->client_fd, SHUT_RDWR);
        close(p->client_fd);
        // Ends the recording loop in peer_main and keeps game_peer_stop from closing the
        // descriptor a second time.
        p->client_fd = -1;
        return true;
    case PEER_ACCEPT:
        // The next join may follow a good deal of play in the first: a longer bound.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5 * PEER_WAIT_SECONDS);
        while (!stopping(p) && std::chrono::steady_clock::now() < deadline) {
            pollfd pf = {p->listen_fd, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0) continue;
            // The old client is dropped only once the next one is waiting; the frames it sent stay
            // recorded.
            if (p->client_fd >= 0) {
                shutdown(p->client_fd, SHUT_RDWR);
                close(p->client_fd);
            }
            p->client_fd = accept(p->listen_fd, nullptr, nullptr);
            std::lock_guard<std::mutex> g(p->lock);
            p->ident = -1;   // the new client's first byte is its ident
            // Half a frame from the old client would otherwise be joined to the new one's bytes.
            // The awaits that follow start behind the old client's frames.
            p->inbox.clear();
            *await_from = p->frames.size();
            return p->client_fd >= 0;
        }
        fail(p, "no next client connected");
        return false;
    }
    return false;
}

static void peer_main(GamePeer *p)
{
    if (p->filler_fd >= 0) {
        std::unique_lock<std::mutex> g(p->lock);
        // Has no time limit: only the release or a stop wakes it.
        p->cv.wait(g, [p] { return p->stop || p->accept_released; });
    }
    if (p->filler_fd >= 0 && !stopping(p)) {   // the queue's one place opens: the client's next SYN gets in
        int filler = accept(p->listen_fd, nullptr, nullptr);
        if (filler >= 0) close(filler);
        close(p->filler_fd);
        p->filler_fd = -1;
    }
    while (!stopping(p)) {
        pollfd pf = {p->listen_fd, POLLIN, 0};
        if (poll(&pf, 1, 20) > 0) {
            p->client_fd = accept(p->listen_fd, nullptr, nullptr);
            break;
        }
    }
    if (p->client_fd < 0) return;
    size_t await_from = 0;
    for (const GamePeerStep &s : p->timeline) {
        if (!run_step(p, s, &await_from)) break;
        std::lock_guard<std::mutex> g(p->lock);
        // Only finished steps count, so after a failed one game_peer_wait runs to its bound and
        // game_peer_error tells why.
        p->steps_done++;
        p->cv.notify_all();
    }
    // Keep recording until the client goes or the test stops the peer.
    while (p->client_fd >= 0 && !stopping(p) && read_some(p)) {}
}

GamePeer *game_peer_start(const std::vector<GamePeerStep> &timeline, bool hold_accept)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return nullptr;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then writes the real port into a, which the
    // filler's connect and game_peer_port need.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // A backlog of 0 holds exactly one finished connect: the filler's.
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, hold_accept ? 0 : 4) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return nullptr;
    }
    int filler = -1;
    if (hold_accept) {
        filler = socket(AF_INET, SOCK_STREAM, 0);
        // This finishes before anyone accepts, since the kernel completes the handshake for a
        // listening socket.
        if (filler < 0 || connect(filler, (sockaddr *)&a, sizeof a) != 0) {
            if (filler >= 0) close(filler);
            close(fd);
            return nullptr;
        }
    }
    GamePeer *p = new GamePeer;
    p->listen_fd = fd;
    p->filler_fd = filler;
    p->port = ntohs(a.sin_port);
    p->timeline = timeline;
    // Started last, because peer_main reads the descriptors and the timeline without the lock.
    p->thread = std::thread(peer_main, p);
    test_on_scope_end(p, [](void *peer) { game_peer_stop((GamePeer *)peer); });   // stopped when its test ends, whatever path
    return p;
}

int game_peer_port(const GamePeer *peer) { return peer->port; }

void game_peer_release_accept(GamePeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->accept_released = true;
    peer->cv.notify_all();
}

void game_peer_open_gate(GamePeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->gates_open++;
    peer->cv.notify_all();
}

// step is a count, not an index: 1 waits for the first step to finish, and 0 returns true at once.
// False means the time ran out.
bool game_peer_wait(GamePeer *peer, size_t step)
{
    std::unique_lock<std::mutex> g(peer->lock);
    return peer->cv.wait_for(g, std::chrono::seconds(PEER_WAIT_SECONDS), [&] { return peer->steps_done >= step; });
}

int game_peer_ident(GamePeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    return peer->ident;
}

// Returns a copy, so the test can walk it while the peer thread goes on adding frames.
std::vector<GamePeerFrame> game_peer_frames(GamePeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    return peer->frames;
}

std::string game_peer_error(GamePeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    return peer->error;
}

// Frees the peer, so the pointer is dead afterwards. The scope entry is forgotten first, or the
// end of the test would stop it again.
void game_peer_stop(GamePeer *peer)
{
    if (!peer) return;
    test_scope_forget(peer);
    {
        std::lock_guard<std::mutex> g(peer->lock);
        peer->stop = true;
        peer->cv.notify_all();
    }
    // The lock has to be free by now, as the thread takes it to see stop. The descriptors are
    // closed after the join, when nothing polls them any more.
    peer->thread.join();
    if (peer->filler_fd >= 0) close(peer->filler_fd);
    if (peer->client_fd >= 0) close(peer->client_fd);
    close(peer->listen_fd);
    delete peer;
}

bool game_peer_connect(GameConnection *c, const char *host, int port)
{
    if (!net_connect(c, host, port)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PEER_WAIT_SECONDS);
    NetConnectStatus st;
    // net_connect only begins the connect; its outcome comes from polling. Still pending at the
    // deadline counts as failure.
    while ((st = net_connect_poll(c)) == NET_CONNECT_PENDING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return st == NET_CONNECT_DONE;
}

int game_peer_pair(GameConnection *c)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    // Only the connection's end is non-blocking. The other end stays blocking, and the caller has
    // to close it.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL, 0) | O_NONBLOCK);
    c->socket = sv[0];
    c->state = NET_STATE_CONNECTED;
    return sv[1];
}

// Expects no ident: the first byte read is already a frame type. The result can hold more than
// count frames when one read brings several, and fewer when the other end closes or the time runs
// out.
std::vector<GamePeerFrame> game_peer_read_frames(int fd, size_t count)
{
    std::vector<GamePeerFrame> out;
    std::string inbox;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PEER_WAIT_SECONDS);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 20) <= 0) continue;
        char buf[65536];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        inbox.append(buf, (size_t)r);
        while (inbox.size() >= 3) {
            size_t n = (unsigned char)inbox[1] | (size_t)(unsigned char)inbox[2] << 8;
            if (inbox.size() < 3 + n) break;
            out.push_back({(uint8_t)inbox[0], inbox.substr(3, n)});
            inbox.erase(0, 3 + n);
        }
    }
    return out;
}

std::string game_peer_frame_types(GamePeer *peer)
{
    std::string out;
    char t[8];
    for (const GamePeerFrame &f : game_peer_frames(peer)) {
        snprintf(t, sizeof t, "%02X ", f.type);
        out += t;
    }
    return out;
}
