// The test web API's "avatar.php": get, inventory and save over a look and an
// item list per session token; a save is kept and read back by the next get.
#include "tests/support/web_peer.h"

#include <map>
#include <mutex>
#include <sstream>

namespace {

// Holds a look and an item list per peer and session token in one process-wide table, and answers
// avatar requests from it as hand-built JSON. A test seeds a token first; requests then read the
// entry or overwrite its look, and the test reads the look back. One mutex guards the table, and
// each function that touches it takes that lock for its whole run. Entries are keyed by the peer's
// address and stay until that peer is forgotten.
struct AvatarState {
    WebPeerAvatar look;
    std::vector<WebPeerItem> items;
};

std::mutex g_lock;
std::map<const WebPeer *, std::map<std::string, AvatarState>> g_state;   // by peer, then token

// Escapes just the quote and the backslash, so a"b comes out as "a\"b".
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string id_array(const std::vector<int> &ids)
{
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); i++) out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "]";
}

// Empty pieces are skipped: "5,,8" gives 5 and 8, and an empty text gives an empty list.
std::vector<int> id_list(const std::string &text)
{
    std::vector<int> ids;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ','))
        if (!piece.empty()) ids.push_back(std::atoi(piece.c_str()));
    return ids;
}

// A missing field reads as empty text, which the save below turns into 0 or an empty list.
std::string field(const WebPeerRequest &r, const char *name)
{
    auto it = r.form.find(name);
    return it == r.form.end() ? std::string() : it->second;
}

} // namespace

void web_peer_set_avatar(WebPeer *peer, const std::string &token, const WebPeerAvatar &look,
                         const std::vector<WebPeerItem> &items)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_state[peer][token] = {look, items};
}

WebPeerAvatar web_peer_avatar(WebPeer *peer, const std::string &token)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_state[peer][token].look;
}

// Without this, a new peer allocated at the same address would start with the old one's tokens.
void web_peer_avatar_forget(WebPeer *peer)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_state.erase(peer);
}

WebPeerReply web_peer_avatar_reply(WebPeer *peer, const WebPeerRequest &r)
{
    std::lock_guard<std::mutex> g(g_lock);
    WebPeerReply out;
    auto &tokens = g_state[peer];
    auto it = tokens.find(field(r, "session_token"));
    // The token is checked before the action, so an unknown token gets 401 whatever it asks for.
    if (it == tokens.end()) {
        out.status = 401;
        out.body = "{\"ok\":false,\"error\":\"Not logged in\"}";
        return out;
    }
    AvatarState &s = it->second;
    std::string action = field(r, "action");
    if (action == "get") {
        const WebPeerAvatar &L = s.look;
        out.body = "{\"ok\":true,\"skin_color\":" + quoted(L.skin) + ",\"equipped_shirt\":" + std::to_string(L.shirt) +
                   ",\"equipped_pants\":" + std::to_string(L.pants) + ",\"equipped_head\":" + std::to_string(L.head) +
                   ",\"equipped_accessories\":" + id_array(L.accessories) + ",\"equipped_gears\":" + id_array(L.gears) +
                   ",\"equipped_body_package\":" + std::to_string(L.body_package) + "}";
    } else if (action == "inventory") {
        out.body = "{\"ok\":true,\"items\":[";
        for (size_t i = 0; i < s.items.size(); i++) {
            const WebPeerItem &it = s.items[i];
            out.body += std::string(i ? "," : "") + "{\"id\":" + std::to_string(it.id) + ",\"name\":" + quoted(it.name) +
                        ",\"type\":" + quoted(it.type) + ",\"image_path\":" + quoted(it.image_path);
            if (!it.mesh_style.empty()) out.body += ",\"mesh_style\":" + quoted(it.mesh_style);
            out.body += "}";
        }
        out.body += "]}";
    } else if (action == "save") {
        WebPeerAvatar &L = s.look;
        // A save replaces the look rather than merging into it: a field the request leaves out
        // becomes empty or 0.
        L.skin = field(r, "color");
        L.shirt = std::atoi(field(r, "shirt").c_str());
        L.pants = std::atoi(field(r, "pants").c_str());
        L.head = std::atoi(field(r, "head").c_str());
        L.body_package = std::atoi(field(r, "package").c_str());
        L.accessories = id_list(field(r, "accessories"));
        L.gears = id_list(field(r, "gears"));
        L.saves++;
        // The two numbers may differ: with package_reply left at 0, saving package 12 answers 0
        // and 12.
        out.body = "{\"ok\":true,\"equipped_package\":" + std::to_string(L.package_reply) +
                   ",\"equipped_body_package\":" + std::to_string(L.body_package) + "}";
    } else {
        out.status = 400;
        out.body = "{\"ok\":false,\"error\":\"Unknown action\"}";
    }
    return out;
}
