// Test web API of the service on 127.0.0.1: "auth.php" (login, login_2fa,
// validate) over a table of accounts, "join_ticket.php" (create), the live
// settings text, files under "/uploads/", "games.php" (public_list, my_list,
// continue, gotw_winners, public_get, rate) over a table of games,
// "friends.php" (list), "banner.php" and "event.php" (off unless replaced) and
// "thumbnail.php" pictures by game id, "avatar.php" looks and inventories. Replies can be replaced or held
// (or delayed) per endpoint and action; every request is recorded with its decoded form.
#pragma once

#include <map>
#include <string>
#include <vector>

struct WebPeerAccount {
    std::string user, password;      // login
    std::string name;                // the account's user name in replies
    int user_id = 0;
    std::string token;               // session token handed out and accepted
    std::string rotate_to;           // when set: validate and tickets hand this out as "encrypted-token"
    std::string challenge, code;     // when the challenge is set, login asks for this second factor
    std::string groups;              // the account's tickets carry this JSON array as "groups" ("" none)
};

struct WebPeerGame {
    int id = 0;
    std::string title, creator, thumbnail_url, description;
    int plays = 0, playing_now = 0, likes = 0, dislikes = 0;
};

struct WebPeerFriend {
    int id = 0;
    std::string username, status = "online", avatar_color = "#336699", playing_title;
    int current_game_id = 0, unread = 0;
};

struct WebPeerRequest {
    std::string method, path, body;  // body as sent
    std::string query;               // text after "?", "" none
    std::map<std::string, std::string> form;  // decoded fields of the body and the query
};

struct WebPeerReply {
    int status = 200;
    std::string body, content_type = "application/json";
};

struct WebPeer;

WebPeer *web_peer_start();                                         // null when it cannot listen
std::string web_peer_base_url(const WebPeer *peer);                // "http://127.0.0.1:<port>"
void web_peer_add_account(WebPeer *peer, const WebPeerAccount &account);
void web_peer_set_reply(WebPeer *peer, const std::string &key, const WebPeerReply &reply); // key "auth.php:validate", "/engine/qg-live.txt"
// A held request gets no answer until the test releases its key (then it is
// answered as usual) or the peer stops (then it gets a 503).
void web_peer_hold(WebPeer *peer, const std::string &key);
void web_peer_release(WebPeer *peer, const std::string &key);
void web_peer_delay(WebPeer *peer, const std::string &key, int ms); // that request is answered as usual, ms later
// Blocks until count replies to key ("endpoint:action", or an endpoint for all
// its actions) have been written in full; false after a minute (a run that already failed).
bool web_peer_wait_sent(WebPeer *peer, const std::string &key, int count);
void web_peer_set_file(WebPeer *peer, const std::string &path, const std::string &bytes); // "/uploads/..."
void web_peer_add_game(WebPeer *peer, const WebPeerGame &game);    // listed by every public list; my_list: by creator name
void web_peer_add_friend(WebPeer *peer, const std::string &token, const WebPeerFriend &f); // the account of token's friends
void web_peer_set_thumbnail(WebPeer *peer, int game_id, const std::string &png); // "thumbnail.php?id=" answers with it
std::vector<WebPeerRequest> web_peer_requests(WebPeer *peer);      // in arrival order

// "avatar.php" (web_peer_editor.cpp): get, inventory and save per session token
struct WebPeerAvatar {
    std::string skin = "#eaeaea";
    int shirt = 0, pants = 0, head = 0, body_package = 0;
    std::vector<int> accessories, gears;
    int package_reply = 0;            // "equipped_package" of a save's reply
    int saves = 0;                    // saves taken
};
struct WebPeerItem {
    int id = 0;
    std::string name, type, image_path, mesh_style;   // mesh_style "" leaves the key out
};
void web_peer_set_avatar(WebPeer *peer, const std::string &token, const WebPeerAvatar &look,
                         const std::vector<WebPeerItem> &items);       // other tokens are refused
WebPeerAvatar web_peer_avatar(WebPeer *peer, const std::string &token); // as last saved
WebPeerReply web_peer_avatar_reply(WebPeer *peer, const WebPeerRequest &r);
void web_peer_avatar_forget(WebPeer *peer);
void web_peer_stop(WebPeer *peer);                                 // releases held requests, stops, frees
