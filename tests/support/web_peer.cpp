// Test web API over cpp-httplib: one listening thread on 127.0.0.1, accounts,
// replies and the request log under one mutex; held requests wait on a
// condition that the test's release or stopping the peer ends.
#include "tests/support/web_peer.h"
#include "tests/support/temp_files.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// The server's threads and the test share this. The server, thread and port are set up by
// web_peer_start and used without the lock; the other data is guarded by it.
struct WebPeer {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::mutex lock;
    std::condition_variable released_cv;
    // Set once, by web_peer_stop, and not cleared: it ends delays and holds for good.
    bool released = false;
    std::vector<WebPeerAccount> accounts;
    // Looked up by key ("auth.php:login") first and by endpoint ("auth.php") second, as are the
    // delays.
    std::map<std::string, WebPeerReply> replies;
    std::set<std::string> held;
    std::map<std::string, int> delays;   // milliseconds before the answer
    std::map<std::string, int> sent;     // replies written in full, by key and by endpoint
    std::condition_variable sent_cv;
    std::map<std::string, std::string> files;
    std::vector<WebPeerRequest> log;
    int tickets = 0;
    std::vector<WebPeerGame> games;
    std::map<std::string, std::vector<WebPeerFriend>> friends;   // by token
    std::map<int, std::string> thumbnails;
    // Keyed by game alone, so all accounts share one rating per game.
    std::map<int, int> votes;                                    // game id -> the player's rating
};

// Escapes only the quote and the backslash, so a"b becomes "a\"b" with its quotes; text given here
// must hold no control characters.
static std::string json_text(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A field that was not sent reads as empty, so callers can't tell it from a blank one.
static std::string field(const WebPeerRequest &r, const char *name)
{
    auto it = r.form.find(name);
    return it == r.form.end() ? std::string() : it->second;
}

static std::string signed_in(const WebPeerAccount &a, const std::string &token)
{
    return "{\"ok\":true,\"username\":" + json_text(a.name) + ",\"user_id\":" + std::to_string(a.user_id) +
           ",\"token\":" + json_text(token) + "}";
}

// Caller holds the lock.
static WebPeerReply auth_reply(WebPeer *peer, const WebPeerRequest &r)
{
    std::string action = field(r, "action");
    WebPeerReply out;
    // The first account that matches decides the answer.
    for (const WebPeerAccount &a : peer->accounts) {
        if (action == "login" && field(r, "username") == a.user && field(r, "password") == a.password) {
            // An account with a challenge gets no token at this step. The client has to return the
            // challenge with the code through login_2fa to receive it.
            out.body = a.challenge.empty() ? signed_in(a, a.token)
                                           : "{\"requires_2fa\":true,\"challenge\":" + json_text(a.challenge) +
                                                 ",\"username\":" + json_text(a.name) + "}";
            return out;
        }
        if (action == "login_2fa" && !a.challenge.empty() && field(r, "challenge") == a.challenge &&
            field(r, "code") == a.code) {
            out.body = signed_in(a, a.token);
            return out;
        }
        if (action == "validate" && field(r, "token") == a.token) {
            out.body = "{\"ok\":true,\"username\":" + json_text(a.name) + ",\"user_id\":" + std::to_string(a.user_id);
            // Only announces the new token: the account keeps its old one, which goes on being
            // accepted.
            if (!a.rotate_to.empty()) out.body += ",\"encrypted-token\":" + json_text(a.rotate_to);
            out.body += "}";
            return out;
        }
    }
    // A refusal is also sent with status 200; the client learns of it from ok in the body.
    out.status = 200;
    out.body = action == "validate" ? "{\"ok\":false}" : "{\"ok\":false,\"error\":\"Invalid username or password\"}";
    return out;
}

// Caller holds the lock, as the ticket counter is read and raised here.
static WebPeerReply ticket_reply(WebPeer *peer, const WebPeerRequest &r)
{
    WebPeerReply out;
    std::string name;
    int user_id = 0;
    std::string rotate, groups;
    if (field(r, "guest") == "1") {
        // The guest's number uses the counter before it is raised and the ticket uses it after, so
        // a first guest is Guest1000 with ticket T1.
        name = "Guest" + std::to_string(1000 + peer->tickets);
    } else {
        // The search does not stop at a match, so with a repeated token the last account's values
        // are used.
        for (const WebPeerAccount &a : peer->accounts)
            if (!field(r, "session_token").empty() && field(r, "session_token") == a.token) {
                name = a.name;
                user_id = a.user_id;
                rotate = a.rotate_to;
                groups = a.groups;
            }
        // An empty name doubles as the sign that no account matched. Returning here leaves the
        // counter alone, so refused requests use up no ticket number.
        if (name.empty()) {
            out.body = "{\"ok\":false,\"error\":\"Invalid session\"}";
            return out;
        }
    }
    peer->tickets++;
    out.body = "{\"ok\":true,\"ticket\":\"T" + std::to_string(peer->tickets) + "\",\"username\":" + json_text(name) +
               ",\"user_id\":" + std::to_string(user_id) + ",\"avatar_color\":\"#112233\",\"equipped_shirt\":5";
    if (!rotate.empty()) out.body += ",\"encrypted-token\":" + json_text(rotate);
    // Groups go in unquoted, so the account must hold them as ready JSON.
    if (!groups.empty()) out.body += ",\"groups\":" + groups;
    out.body += "}";
    return out;
}

// Caller holds the lock.
static const WebPeerAccount *account_of(const WebPeer *peer, const std::string &token)
{
    // An empty token matches nobody, not even an account without one. The pointer leads into the
    // accounts vector, so it must not be kept once the lock is let go.
    for (const WebPeerAccount &a : peer->accounts)
        if (!token.empty() && a.token == token) return &a;
    return nullptr;
}

static std::string game_json(const WebPeerGame &g, bool details, int rating)
{
    std::string out = "{\"id\":" + std::to_string(g.id) + ",\"title\":" + json_text(g.title) +
                      ",\"creator\":" + json_text(g.creator) + ",\"thumbnail_url\":" + json_text(g.thumbnail_url) +
                      ",\"plays\":" + std::to_string(g.plays) + ",\"playing_now\":" + std::to_string(g.playing_now) +
                      ",\"likes\":" + std::to_string(g.likes) + ",\"dislikes\":" + std::to_string(g.dislikes);
    // The rating appears only in the detailed form; the list passes 0, which is not written.
    if (details) out += ",\"description\":" + json_text(g.description) + ",\"user_rating\":" + std::to_string(rating);
    return out + "}";
}

// Caller holds the lock.
static WebPeerReply games_reply(WebPeer *peer, const WebPeerRequest &r)
{
    std::string action = field(r, "action");
    const WebPeerAccount *a = account_of(peer, field(r, "session_token"));
    WebPeerReply out;
    // Pointers into peer->games stay good because the caller's lock keeps games from being added
    // meanwhile.
    std::vector<const WebPeerGame *> pick;
    if (action == "public_list" || action == "gotw_winners") {
        for (const WebPeerGame &g : peer->games) pick.push_back(&g);
        // Keeps only the game added last.
        if (action == "gotw_winners" && pick.size() > 1) pick.erase(pick.begin(), pick.end() - 1);
    } else if (action == "my_list" || action == "continue") {
        if (!a) {
            out.body = "{\"ok\":false,\"error\":\"Invalid session\"}";
            return out;
        }
        // "continue" needs a signed-in player but ignores who made the games: it takes the first
        // two of all. "my_list" compares the creator with the account's name.
        for (const WebPeerGame &g : peer->games)
            if (action == "continue" || g.creator == a->name) pick.push_back(&g);
        if (action == "continue" && pick.size() > 2) pick.resize(2);
    } else if (action == "public_get") {
        for (const WebPeerGame &g : peer->games)
            if (std::to_string(g.id) == field(r, "id")) {
                // Details are given without a session too; the rating is then 0, as it is for a
                // game without a vote.
                out.body = "{\"ok\":true,\"game\":" + game_json(g, true, a && peer->votes.count(g.id) ? peer->votes[g.id] : 0) + "}";
                return out;
            }
        out.body = "{\"ok\":false,\"error\":\"Not found\"}";
        return out;
    } else if (action == "rate") {
        for (WebPeerGame &g : peer->games)
            if (a && std::to_string(g.id) == field(r, "game_id")) {
                // Any rating other than "1" counts as a dislike. Without a valid session or a
                // known game the loop finds nothing, and the answer after it is ok false.
                int rating = field(r, "rating") == "1" ? 1 : -1;
                if (rating > 0) g.likes++;
                else g.dislikes++;
                peer->votes[g.id] = rating;
                out.body = "{\"ok\":true,\"likes\":" + std::to_string(g.likes) + ",\"dislikes\":" +
                           std::to_string(g.dislikes) + ",\"user_rating\":" + std::to_string(rating) + "}";
                return out;
            }
        out.body = "{\"ok\":false}";
        return out;
    }
    // An action not handled above also ends here, with ok true and an empty list.
    out.body = "{\"ok\":true,\"games\":[";
    for (size_t i = 0; i < pick.size(); i++) out.body += (i ? "," : "") + game_json(*pick[i], false, 0);
    out.body += "]}";
    return out;
}

// Caller holds the lock.
static WebPeerReply friends_reply(WebPeer *peer, const WebPeerRequest &r)
{
    WebPeerReply out;
    std::string token = field(r, "session_token");
    if (!account_of(peer, token)) {
        out.body = "{\"ok\":false,\"error\":\"Invalid session\"}";
        return out;
    }
    out.body = "{\"ok\":true,\"friends\":[";
    // Indexing creates an empty list for a token without friends, so that account gets an empty
    // array and no error.
    const std::vector<WebPeerFriend> &list = peer->friends[token];
    for (size_t i = 0; i < list.size(); i++) {
        const WebPeerFriend &f = list[i];
        out.body += std::string(i ? "," : "") + "{\"id\":" + std::to_string(f.id) + ",\"username\":" + json_text(f.username) +
                    ",\"status\":" + json_text(f.status) + ",\"avatar_color\":" + json_text(f.avatar_color) +
                    ",\"current_game_id\":" + std::to_string(f.current_game_id) +
                    ",\"playing_title\":" + json_text(f.playing_title) + ",\"unread\":" + std::to_string(f.unread) + "}";
    }
    out.body += "]}";
    return out;
}

// A request's endpoint ("auth.php", "/uploads/a.png") and its key ("auth.php:login").
static std::string endpoint_of(const std::string &path) { return path.rfind("/api/", 0) == 0 ? path.substr(5) : path; }
// httplib puts query and form fields into the same params, so the action is found in either.
// Without one the key ends in a bare colon, as in "banner.php:".
static std::string key_of(const httplib::Request &req)
{
    auto it = req.params.find("action");
    return endpoint_of(req.path) + ":" + (it == req.params.end() ? std::string() : it->second);
}

// Runs on the server's threads, one call for each request. The lock is held from the log entry to
// the end except while waiting, so the reply functions must not take it again.
static void peer_handle(WebPeer *peer, const httplib::Request &req, httplib::Response &res)
{
    WebPeerRequest r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    size_t q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto &p : req.params) r.form.emplace(p.first, p.second);

    std::string endpoint = endpoint_of(r.path);
    std::string key = key_of(req);
    std::unique_lock<std::mutex> g(peer->lock);
    // Logged before any delay or hold, so a test can see that a request has arrived while its
    // answer is still being kept back.
    peer->log.push_back(r);
    WebPeerReply out;
    // A delay set for the exact key wins over one for the whole endpoint.
    int delay = peer->delays.count(key) ? peer->delays[key] : peer->delays.count(endpoint) ? peer->delays[endpoint] : 0;
    // Waiting gives up the lock, so other requests and the test's setters carry on. Only stopping
    // the peer cuts a delay short; releasing a key does not.
    if (delay > 0) peer->released_cv.wait_for(g, std::chrono::milliseconds(delay), [peer] { return peer->released; });
    auto held = [&] { return peer->held.count(key) || peer->held.count(endpoint); };
    // A release wakes every waiter, and each looks again at whether it is still held. A request
    // held under both its key and its endpoint needs both released.
    if (held()) peer->released_cv.wait(g, [&] { return peer->released || !held(); });
    // Still held after the wait means that the peer is stopping. A request released normally goes
    // on below and is answered from the state at that moment, so a reply set during the hold is
    // used.
    if (held()) {
        out.status = 503;
        // Replies set by the test come before the built-in answers, so any endpoint can be made to
        // fail or to send odd data.
        out.body = "released";
    } else if (peer->replies.count(key)) {
        out = peer->replies[key];
    } else if (peer->replies.count(endpoint)) {
        out = peer->replies[endpoint];
    } else if (endpoint == "auth.php") {
        out = auth_reply(peer, r);
    } else if (endpoint == "join_ticket.php" && field(r, "action") == "create") {
        out = ticket_reply(peer, r);
    } else if (endpoint == "games.php") {
        out = games_reply(peer, r);
    } else if (endpoint == "friends.php" && field(r, "action") == "list") {
        out = friends_reply(peer, r);
    } else if (endpoint == "avatar.php") {
        out = web_peer_avatar_reply(peer, r);
    } else if (endpoint == "banner.php") {
        out.body = "{\"ok\":true,\"enabled\":false}";
    } else if (endpoint == "event.php") {
        // A thumbnail id that is not known falls through to the files and then to the 404.
        out.body = "{\"ok\":true,\"active\":false}";
    } else if (endpoint == "thumbnail.php" && peer->thumbnails.count(std::atoi(field(r, "id").c_str()))) {
        out.body = peer->thumbnails[std::atoi(field(r, "id").c_str())];
        out.content_type = "image/png";
    } else if (endpoint == "/engine/qg-live.txt") {
        out.body = "tickrate=30\nallow_netown=1\n";
        out.content_type = "text/plain";
    } else if (peer->files.count(endpoint)) {
        out.body = peer->files[endpoint];
        out.content_type = "application/octet-stream";
    } else {
        out.status = 404;
        out.body = "<html><body>Not found</body></html>";
        out.content_type = "text/html";
    }
    res.status = out.status;
    res.set_content(out.body, out.content_type);
}

WebPeer *web_peer_start()
{
    auto *peer = new WebPeer;
    peer->server = std::make_unique<httplib::Server>();
    // Each connection serves one request, so an idle client does not keep a server thread busy.
    peer->server->set_keep_alive_max_count(1);
    auto handler = [peer](const httplib::Request &req, httplib::Response &res) { peer_handle(peer, req, res); };
    peer->server->Get(".*", handler);
    peer->server->Post(".*", handler);
    // The server logs a request once its reply is written: what a test that
    // waits out a reply waits on.
    peer->server->set_logger([peer](const httplib::Request &req, const httplib::Response &) {
        {
            std::lock_guard<std::mutex> g(peer->lock);
            // Counted under both names, so a test can wait for one action or for the endpoint as a
            // whole.
            peer->sent[key_of(req)]++;
            peer->sent[endpoint_of(req.path)]++;
        }
        peer->sent_cv.notify_all();
    });
    // Binding before the thread starts makes the port known here, and on failure the peer can be
    // deleted because nothing else uses it yet.
    peer->port = peer->server->bind_to_any_port("127.0.0.1");
    if (peer->port <= 0) {
        delete peer;
        return nullptr;
    }
    // listen_after_bind returns only when the server stops, so it needs its own thread. The loop
    // below keeps the caller until the server runs.
    peer->thread = std::thread([peer] { peer->server->listen_after_bind(); });
    while (!peer->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test_on_scope_end(peer, [](void *p) { web_peer_stop((WebPeer *)p); });   // stopped when its test ends, whatever path
    return peer;
}

std::string web_peer_base_url(const WebPeer *peer) { return "http://127.0.0.1:" + std::to_string(peer->port); }

void web_peer_add_account(WebPeer *peer, const WebPeerAccount &account)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->accounts.push_back(account);
}

void web_peer_set_reply(WebPeer *peer, const std::string &key, const WebPeerReply &reply)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->replies[key] = reply;
}

// Takes a key or a whole endpoint, and affects requests that come after it; one already past its
// wait is answered as usual.
void web_peer_hold(WebPeer *peer, const std::string &key)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->held.insert(key);
}

// Zero or less means no delay.
void web_peer_delay(WebPeer *peer, const std::string &key, int ms)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->delays[key] = ms;
}

void web_peer_release(WebPeer *peer, const std::string &key)
{
    {
        std::lock_guard<std::mutex> g(peer->lock);
        // Erased under the lock, so a request about to wait can't miss the change between its
        // check and its sleep.
        peer->held.erase(key);
    }
    peer->released_cv.notify_all();
}

// The count is the total since the peer started, not since this call: after two logins, waiting
// for the next one takes a count of 3. Gives up with false after 60 seconds.
bool web_peer_wait_sent(WebPeer *peer, const std::string &key, int count)
{
    std::unique_lock<std::mutex> g(peer->lock);
    return peer->sent_cv.wait_for(g, std::chrono::seconds(60), [&] { return peer->sent[key] >= count; });
}

void web_peer_set_file(WebPeer *peer, const std::string &path, const std::string &bytes)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->files[path] = bytes;
}

void web_peer_add_game(WebPeer *peer, const WebPeerGame &game)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->games.push_back(game);
}

// The token must also belong to an account, or friends_reply refuses the request before it looks
// at this list.
void web_peer_add_friend(WebPeer *peer, const std::string &token, const WebPeerFriend &f)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->friends[token].push_back(f);
}

void web_peer_set_thumbnail(WebPeer *peer, int game_id, const std::string &png)
{
    std::lock_guard<std::mutex> g(peer->lock);
    peer->thumbnails[game_id] = png;
}

// Returns a copy, so the test can go through it while requests keep arriving.
std::vector<WebPeerRequest> web_peer_requests(WebPeer *peer)
{
    std::lock_guard<std::mutex> g(peer->lock);
    return peer->log;
}

void web_peer_stop(WebPeer *peer)
{
    if (!peer) return;
    // Drops the clean-up registered at the start; otherwise the end of the test would stop a peer
    // that is already deleted.
    test_scope_forget(peer);
    {
        std::lock_guard<std::mutex> g(peer->lock);
        // Must come before the join: stopping waits for running handlers, and a held one would
        // never return without this.
        peer->released = true;
    }
    peer->released_cv.notify_all();
    if (peer->thread.joinable()) {
        peer->server->stop();
        peer->thread.join();
    }
    // Comes after the join, when no handler can still be using the peer's avatar data.
    web_peer_avatar_forget(peer);
    delete peer;
}
