// Joining and leaving, the game's side: the join run as steps over many
// frames (the link's sign-in check, ticket, connect, hello), adopting a
// ticket's identity and look, Play from the home screen, an offline place's
// load, disconnecting with a reason and the way back to the menus. Tickets and
// links are the web client's (net/web/webapi.h).
#pragma once

#include "net/web/webapi.h"

#include <cstddef>

struct GameState;

void session_adopt_ticket(GameState *g, const JoinTicket *t); // name, user id, groups, look, emotes
void emote_names_from_ids(int32_t kinds[JOIN_EMOTES], char names[JOIN_EMOTES][32]); // the local look's emotes: dance kind 1-3 (0 other), name

// A join runs over many frames: each step only looks at replies and the
// connect, so the loading frame keeps drawing while it waits.
void session_open_join_link(const char *link);          // "quilgrove://" link: parse, check its sign-in, join
void session_join_game(int place_id, int server_id, const char *host, int port, bool shadowed); // starts: ticket, connect, hello
void session_join_from_presence(int place_id);          // a join from the chat client: the same steps as a join link
void session_start_from_menu();                         // Play on the home screen: offline place or the game host
void session_join_step();                               // once per frame: moves a pending join on, never waits
bool session_join_pending();                            // a sign-in check, ticket or connect is under way
const char *session_loading_title();                    // the loading frames' title: "Joining" or "Connecting" while that step runs
// A start-up sign-in through the queue: a login when password is set, else a
// token check. Its outcome reaches done from a later session_join_step; any
// join under way is dropped. The secrets are wiped once sent.
typedef void (*SessionSigninDone)(const AuthResult *outcome);
void session_signin_start(const char *token_or_user, const char *password, SessionSigninDone done);
// An offline place is read on a worker and built a little every frame; the
// loading screen shows meanwhile, and a place that cannot be loaded leaves the
// player in the menus (a play-test window closes).
void world_xml_loaded(const char *url, const unsigned char *body, size_t len, void *user); // HttpCallback: starts the load
void session_place_step();                              // once a frame: the place load's budgeted step, and its end
// Every way out of a server (Leave, a kick's or a lost connection's Leave, a
// failed join) forgets what that server told: the player id (0), the protocol
// level (1), the ownership flag last sent (-1, so the next server is told
// again), the other players and the local state last sent.
void session_forget_server();
void session_leave_server();                            // music off, connection closed, offline, not joining, no world; the server forgotten
void session_disconnect(const char *reason);            // leave and show the reason
void session_return_to_menu();                          // back to the home screen, keeping the sign-in
