// Joining and leaving: the join itself (the link's sign-in check, ticket,
// connect, hello, the ticket's identity and look) run as steps over many
// frames, Play from the home screen, disconnecting with a reason and the way
// back to the menus. Tickets and links are the web client's (join_ticket.cpp).
#include "net/join.h"

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/tools.h"
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "platform/app.h"
#include "platform/audio.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/presence.h"
#include "platform/utf8.h"
#include "screens/screens.h"
#include "world/place_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

enum JoinStage { JOIN_IDLE, JOIN_SIGNIN, JOIN_TICKET, JOIN_CONNECT, JOIN_STARTUP_SIGNIN };

// The join under way. Wiped when it ends or is abandoned.
struct PendingJoin {
    uint8_t stage;                  // JoinStage
    uint8_t from_menu;              // Play: a failed connect goes back to the menus quietly
    uint8_t from_presence;          // a friend's join from the chat client
    uint8_t as_guest;               // its ticket failed: it goes on with the name hello
    uint8_t replied;                // the reply of the request under way has come (reply null: none)
    char *reply;                    // its copy, wiped when freed
    long status;                    // its HTTP status, 0 none
    int32_t place_id, server_id, port;
    uint8_t shadowed;
    char host[256];                 // a host given on the command line may be a full DNS name
    char link_token[384];           // the link's (or a start-up) sign-in being checked
    uint8_t login;                  // the start-up sign-in is a login
    SessionSigninDone signin_done;  // where a start-up sign-in's outcome goes
    JoinTicket ticket;
};

// Who joins as whom, the menu's hand-off, the join under way and its generation.
static struct {
    PendingJoin pending;
    uint32_t generation;            // replies to requests of an abandoned join are dropped
} g_join;

// ---- the player's identity ----

static void identity_take_look(int32_t shirt, int32_t pants, int32_t head, int32_t package, int32_t body_package,
                               const int32_t accessories[JOIN_ACCESSORIES])
{
    SessionIdentity &id = *session_identity();
    id.shirt = shirt;
    id.pants = pants;
    id.head = head;
    id.package = package < 8 ? package : 0;
    id.body_package = body_package;
    std::memcpy(id.accessories, accessories, sizeof id.accessories);
}

// Negative animation numbers read as 0; a list without any emote becomes the
// three dances; the emote rule then completes every entry.
static void identity_take_emotes(const int32_t ids[JOIN_EMOTES], const int32_t anims[JOIN_EMOTES],
                                 const char names[JOIN_EMOTES][32])
{
    SessionIdentity &id = *session_identity();
    bool any = false;
    for (int i = 0; i < JOIN_EMOTES; i++) {
        id.emotes[i] = ids[i];
        id.emote_anims[i] = anims[i] < 0 ? 0 : anims[i];
        utf8_copy_cut(id.emote_names[i], sizeof id.emote_names[i], names[i], 31);
        any = any || id.emotes[i] != 0;
    }
    if (!any) {
        for (int i = 0; i < JOIN_EMOTES; i++) {
            id.emotes[i] = i < 3 ? 100 + i : 0;
            id.emote_anims[i] = i < 3 ? i + 1 : 0;
            id.emote_names[i][0] = 0;
        }
    }
    for (int i = 0; i < JOIN_EMOTES; i++) emote_complete(id.emotes[i], &id.emote_anims[i], id.emote_names[i]);
}

// The identity's package, emotes and look onto the local avatar.
static void identity_wear()
{
    const SessionIdentity &id = *session_identity();
    LocalLook *look = avatar_local_look();
    look->style = id.package;
    look->package = id.body_package;
    std::memcpy(look->emotes, id.emotes, sizeof look->emotes);
    avatar_set_look(id.skin_color, id.shirt, id.pants, id.head, id.accessories);
}

// The name set for an emote is the identity's when its list holds the same id
// in that place; the built-in dances are kinds 1 to 3.
void emote_names_from_ids(int32_t kinds[JOIN_EMOTES], char names[JOIN_EMOTES][32])
{
    const SessionIdentity &id = *session_identity();
    const LocalLook *look = avatar_local_look();
    for (int i = 0; i < JOIN_EMOTES; i++) {
        int32_t e = look->emotes[i];
        kinds[i] = e >= 100 && e <= 102 ? e - 99 : 0;
        utf8_copy_cut(names[i], 32, e != 0 && id.emotes[i] == e ? id.emote_names[i] : "", 31);
        int32_t anim = kinds[i];
        emote_complete(e, &anim, names[i]);
    }
}

void session_adopt_ticket(GameState *g, const JoinTicket *t)
{
    GameSession &s = g->session;
    SessionIdentity &id = *session_identity();
    utf8_copy_cut(s.player_name, sizeof s.player_name, t->username, 31);
    account_learn(nullptr, t->user_id);   // a guest's ticket teaches nothing: nobody is signed in
    session_set_groups(t);
    utf8_copy_cut(id.avatar_color, sizeof id.avatar_color, t->avatar_color, 7);
    utf8_copy_cut(id.skin_color, sizeof id.skin_color, t->skin_color[0] ? t->skin_color : "#eaeaea", 7);
    identity_take_look(t->shirt, t->pants, t->head, t->package, t->body_package, t->accessories);
    identity_take_emotes(t->emotes, t->emote_anims, t->emote_names);
    identity_wear();
}

// ---- joining ----

static void pending_free_reply()
{
    PendingJoin &p = g_join.pending;
    if (p.reply) {
        explicit_bzero(p.reply, std::strlen(p.reply));
        std::free(p.reply);
    }
    p.reply = nullptr;
    p.replied = 0;
    p.status = 0;
}

// Ends the join under way, if any; its outstanding replies are dropped when they come.
static void join_abandon()
{
    pending_free_reply();
    explicit_bzero(&g_join.pending, sizeof g_join.pending);
    g_join.generation++;
}

bool session_join_pending() { return g_join.pending.stage != JOIN_IDLE; }

const char *session_loading_title()
{
    const PendingJoin &p = g_join.pending;
    if (p.stage == JOIN_TICKET) return "Joining";
    if (p.stage == JOIN_CONNECT && !p.from_menu) return "Connecting";
    return "Loading...";
}

// Reply of the sign-in check or the ticket request: kept for the next step.
// The body holds a token and is the HTTP client's until this returns, so it
// is copied and then wiped in place.
static void on_join_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    PendingJoin &p = g_join.pending;
    bool current = (uint32_t)(uintptr_t)user == g_join.generation && !p.replied &&
                   (p.stage == JOIN_SIGNIN || p.stage == JOIN_TICKET || p.stage == JOIN_STARTUP_SIGNIN);
    if (current) {
        p.replied = 1;
        p.reply = body ? strndup((const char *)body, len) : nullptr;
        p.status = http_completion_status();
    }
    if (body) explicit_bzero(const_cast<unsigned char *>(body), len);
}

static void *join_tag() { return (void *)(uintptr_t)g_join.generation; }

static void join_request_ticket()
{
    GameSession &s = g_game.session;
    PendingJoin &p = g_join.pending;
    bool guest = s.preview || !account_signed_in();
    p.stage = JOIN_TICKET;
    if (g_game.game_initialized) loading_screen_show("Joining");
    api_join_ticket(guest ? nullptr : account_token(), p.place_id, guest, p.server_id, p.shadowed, s.preview,
                    on_join_reply, join_tag());
}

// A new join: any earlier one is dropped.
static void join_setup(int place_id, int server_id, const char *host, int port, bool shadowed)
{
    join_abandon();
    PendingJoin &p = g_join.pending;
    p.place_id = place_id;
    p.server_id = server_id;
    utf8_copy_cut(p.host, sizeof p.host, host && host[0] ? host : api_game_host(), sizeof p.host - 1);
    p.port = port < 1 ? api_game_port() : port;
    p.shadowed = shadowed ? 1 : 0;
}

void session_join_game(int place_id, int server_id, const char *host, int port, bool shadowed)
{
    join_setup(place_id, server_id, host, port, shadowed);
    join_request_ticket();
}

void session_join_from_presence(int place_id)
{
    g_game.joining = 1;
    g_game.mode.in_menus = 0;
    g_game.session.place_id = (uint32_t)place_id;
    session_join_game(place_id, 0, api_game_host(), api_game_port(), false);
    g_join.pending.from_presence = 1;
}

// The ticket came: connect to the game server.
static void join_take_ticket(const char *reply)
{
    PendingJoin &p = g_join.pending;
    p.ticket = join_ticket_from_reply(reply);
    if (!p.ticket.ok && p.from_presence) {
        // A friend's join goes on as a guest: the name hello needs no ticket.
        log_error("%s", api_message(JOIN_MSG_PRESENCE_TICKET_FAILED));
        p.as_guest = 1;
    } else if (!p.ticket.ok) {
        char reason[sizeof p.ticket.error];
        utf8_copy_cut(reason, sizeof reason, p.ticket.error, sizeof reason - 1);
        session_disconnect(reason);
        return;
    }
    if (g_game.game_initialized) loading_screen_show("Connecting");
    p.stage = JOIN_CONNECT;
    if (!net_connect(&g_game.connection, p.host, p.port)) session_disconnect(api_message(JOIN_MSG_UNREACHABLE));
}

// Connected: hello, and the ticket's identity and look. A friend's join leaves
// the offline world behind first, as Play does; without its ticket it says
// hello with a guest's name.
static void join_connected()
{
    GameSession &s = g_game.session;
    PendingJoin &p = g_join.pending;
    JoinTicket &t = p.ticket;
    char host[4 * sizeof p.host];
    utf8_escape_controls(host, sizeof host, p.host);
    log_info("[Join] place %d on %s:%d as %s\n", p.place_id, host, p.port,
             p.as_guest || s.preview || !account_signed_in() ? "a guest" : "the signed-in player");
    if (p.from_presence) world_reset();
    s.online = 1;
    s.hello_sent = 1;
    if (p.as_guest) {
        unsigned long mix = (unsigned long)getpid() ^ (unsigned long)std::time(nullptr);
        char name[32];
        std::snprintf(name, sizeof name, "Guest%lu", mix % 10000);
        net_send_hello_name(&g_game.connection, p.place_id, name);
        utf8_copy_cut(s.player_name, sizeof s.player_name, name, 31);
    } else {
        if (t.new_token[0]) account_replace_token(t.new_token);
        net_send_hello_ticket(&g_game.connection, p.place_id, t.ticket);
        session_adopt_ticket(&g_game, &t);
    }
    if (p.from_presence) {
        char secret[16], details[64];
        std::snprintf(secret, sizeof secret, "%d", p.place_id);
        std::snprintf(details, sizeof details, "Playing game %d", p.place_id);
        presence_update(details, "In-game", 1, 64, secret, p.place_id, true);
    }
    join_abandon();
}

// The link's sign-in was checked: adopt it and ask for the ticket, or end the join.
static void join_take_signin(const char *reply)
{
    GameSession &s = g_game.session;
    PendingJoin &p = g_join.pending;
    AuthResult r = auth_validate_read(p.link_token, reply, p.status);
    explicit_bzero(p.link_token, sizeof p.link_token);
    if (!r.ok) {
        explicit_bzero(&r, sizeof r);
        session_disconnect(api_message(JOIN_MSG_LINK_SIGNIN_REFUSED));
        return;
    }
    account_sign_in(r.username, r.user_id, r.token);
    utf8_copy_cut(s.player_name, sizeof s.player_name, r.username, 31);
    explicit_bzero(&r, sizeof r);
    join_request_ticket();
}

void session_signin_start(const char *token_or_user, const char *password, SessionSigninDone done)
{
    join_abandon();
    PendingJoin &p = g_join.pending;
    p.stage = JOIN_STARTUP_SIGNIN;
    p.signin_done = done;
    if (password) {
        p.login = 1;
        auth_login_start(token_or_user, password, on_join_reply, join_tag());
    } else {
        utf8_copy_cut(p.link_token, sizeof p.link_token, token_or_user, API_TOKEN_MAX);
        auth_validate_start(token_or_user, on_join_reply, join_tag());
    }
}

// A start-up sign-in's reply came: the outcome goes to its taker, who may
// start the next sign-in or a join.
static void join_take_startup_signin(const char *reply)
{
    PendingJoin &p = g_join.pending;
    SessionSigninDone done = p.signin_done;
    AuthResult r = p.login ? auth_login_read(reply) : auth_validate_read(p.link_token, reply, p.status);
    join_abandon();
    if (done) done(&r);
    explicit_bzero(&r, sizeof r);
}

static void menu_connected();

void session_join_step()
{
    PendingJoin &p = g_join.pending;
    if (p.stage == JOIN_SIGNIN || p.stage == JOIN_TICKET || p.stage == JOIN_STARTUP_SIGNIN) {
        if (!p.replied) return;
        char *reply = p.reply;
        p.reply = nullptr;
        p.replied = 0;
        if (p.stage == JOIN_SIGNIN) join_take_signin(reply);
        else if (p.stage == JOIN_STARTUP_SIGNIN) join_take_startup_signin(reply);
        else join_take_ticket(reply);
        if (reply) {
            explicit_bzero(reply, std::strlen(reply));
            std::free(reply);
        }
        return;
    }
    if (p.stage != JOIN_CONNECT) return;
    NetConnectStatus st = net_connect_poll(&g_game.connection);
    if (st == NET_CONNECT_PENDING) return;
    if (st == NET_CONNECT_DONE) {
        if (p.from_menu) menu_connected();
        else join_connected();
    } else if (p.from_menu) {
        join_abandon();
        g_game.joining = 0;
        session_return_to_menu();
    } else {
        session_disconnect(api_message(JOIN_MSG_UNREACHABLE));
    }
}

void session_open_join_link(const char *text)
{
    if (!join_link_is_link(text)) return;
    JoinLink link = join_link_parse(text);
    GameSession &s = g_game.session;
    g_game.mode.in_menus = 0;
    g_game.joining = 1;
    if (g_game.game_initialized) loading_screen_show("Loading");
    if (!link.valid) {
        explicit_bzero(&link, sizeof link);
        session_disconnect(api_message(JOIN_MSG_INVALID_LINK));
        return;
    }
    s.place_id = (uint32_t)link.place_id;
    join_setup(link.place_id, link.server_id, nullptr, 0, link.shadowed);
    // Any web page can hand the desktop a link, so its sign-in is checked with
    // the service first and never replaces a player who is already signed in.
    PendingJoin &p = g_join.pending;
    if (link.token[0] && !s.preview && account_signed_in()) log_error("%s", api_message(JOIN_MSG_LINK_OTHER_ACCOUNT));
    if (link.token[0] && !s.preview && !account_signed_in()) {
        utf8_copy_cut(p.link_token, sizeof p.link_token, link.token, API_TOKEN_MAX);
        p.stage = JOIN_SIGNIN;
        auth_validate_start(link.token, on_join_reply, join_tag());
    } else {
        join_request_ticket();
    }
    explicit_bzero(&link, sizeof link);
}

// ---- Play from the home screen ----

void session_start_from_menu()
{
    GameSession &s = g_game.session;
    MenuHandoff &h = *session_menu_handoff();
    SessionIdentity &id = *session_identity();
    int32_t place = h.join_game_id;
    // The physics world, sound and sky the home screen went without: the world reset below steps on them.
    if (g_game.late_init_pending) game_client_init_late();
    g_game.mode.in_menus = 0;
    bool offline = h.play_offline;
    h.play_offline = 0;
    if (!platform_window_user_resized()) platform_set_window_size(1280, 720);
    g_game.joining = 1;
    s.place_id = (uint32_t)place;

    if (h.player_name[0]) utf8_copy_cut(s.player_name, sizeof s.player_name, h.player_name, 31);
    else if (account_name()[0]) utf8_copy_cut(s.player_name, sizeof s.player_name, account_name(), 31);
    else if (!s.player_name[0]) utf8_copy_cut(s.player_name, sizeof s.player_name, "Guest", 31);
    account_learn(nullptr, h.user_id);   // the home screen's ticket was the account's

    identity_take_look(h.shirt, h.pants, h.head, h.package, h.body_package, h.accessories);
    identity_take_emotes(h.emotes, h.emote_anims, h.emote_names);
    utf8_copy_cut(id.skin_color, sizeof id.skin_color, h.skin_color[0] ? h.skin_color : "#eaeaea", 7);
    // Groups come with a ticket: an offline place has none.
    if (offline) session_clear_groups();
    else session_set_groups_from_menu(&h);

    char details[128];
    if (offline) {
        if (!h.card_valid || !h.place_file[0]) {
            g_game.joining = 0;
            session_return_to_menu();
            return;
        }
        std::snprintf(details, sizeof details, "Playing %s", h.card_title[0] ? h.card_title : "Offline");
        presence_update(details, "Offline", 1, 1, nullptr, 0, false);
        world_reset();
        s.online = 0;
        s.hello_sent = 0;
        s.debug_camera_allowed = 1;
        s.respawn_allowed = 1;
        CharacterController *c = character_local();
        c->health = 100;
        c->dead = 0;
        identity_wear();
        log_info("[Join] offline place %d from %s\n", place, h.place_file);
        asset_fetch(h.place_file, world_xml_loaded, nullptr);
        return;
    }

    join_setup(place, 0, api_game_host(), api_game_port(), false);
    if (!net_connect(&g_game.connection, api_game_host(), api_game_port())) {
        join_abandon();
        g_game.joining = 0;
        session_return_to_menu();
        return;
    }
    g_join.pending.stage = JOIN_CONNECT;
    g_join.pending.from_menu = 1;
}

// Play's connect is up: the home screen's ticket goes in the hello.
static void menu_connected()
{
    GameSession &s = g_game.session;
    MenuHandoff &h = *session_menu_handoff();
    int32_t place = g_join.pending.place_id;
    join_abandon();
    world_reset();
    char secret[16], details[128];
    std::snprintf(secret, sizeof secret, "%d", place);
    std::snprintf(details, sizeof details, "Playing %s", h.card_valid && h.card_title[0] ? h.card_title : "a game");
    presence_update(details, "In-game", 1, 64, secret, place, true);
    s.online = 1;
    s.hello_sent = 1;
    log_info("[Join] place %d on %s:%d from the menus\n", place, api_game_host(), api_game_port());
    net_send_hello_ticket(&g_game.connection, place, h.ticket);
    identity_wear();
}

// ---- an offline place's load ----

// A place that cannot be loaded offline leaves nothing behind: the world is
// emptied and the player is back in the menus (a play-test window closes).
static void offline_load_failed()
{
    world_reset();
    if (g_game.settings.playtest) platform_request_close();
    else session_return_to_menu();
}

static void place_load_failed(GameState *g);

// The place text is read on a worker and built a little every frame
// (session_place_step); the loading screen shows meanwhile.
void world_xml_loaded(const char *, const unsigned char *body, size_t len, void *)
{
    GameState *g = &g_game;
    if (!body || !len) {
        log_error("World load failed\n");
        g->joining = 0;
        if (!g->mode.in_menus && !session_is_online(&g->session)) offline_load_failed();
        return;
    }
    // the download's own body when it can be had: a place of megabytes is not copied in this frame
    unsigned char *own = http_take_body(body);
    if (!(own ? place_load_take((char *)own, len) : place_load_start((const char *)body, len))) {
        place_load_failed(g);
        return;
    }
    if (!session_is_online(&g->session)) g->joining = 1;   // the loading screen until the place is built
}

// A place that is refused (its caps) or does not parse.
static void place_load_failed(GameState *g)
{
    const char *why = place_load_error();
    if (why[0]) log_error("%s\n", why);
    else log_error("Failed to parse XML\n");
    place_load_cancel(g->physics);
    g->joining = 0;
    if (!session_is_online(&g->session)) offline_load_failed();
}

void session_place_step()
{
    GameState *g = &g_game;
    PlaceLoadState st = place_load_step(&g->pool, g->physics);
    if (st == PLACE_LOAD_FAILED) {
        place_load_failed(g);
        return;
    }
    if (st != PLACE_LOAD_DONE) return;
    place_load_cancel(g->physics);   // back to idle; the extras stay readable
    g->stream.built = 1;
    g->joining = 0;
    world_set_loaded(true);
    CharacterController *c = character_local();
    c->health = 100;
    c->dead = 0;
    g->session.debug_camera_allowed = 1;
    g->session.respawn_allowed = 1;
    const double *at = place_xml_extras()->respawn;
    for (int k = 0; k < 3; k++) c->position[k] = at[k], c->velocity[k] = 0.0;
    c->grounded = 0;
    tools_register_place(place_xml_extras()->tools, place_xml_extras()->tool_count, !session_is_online(&g->session));
    if (c->body) physics_set_position(g->physics, c->body, {at[0], at[1], at[2]});
    avatar_calibration_init_local();
    if (!session_is_online(&g->session) && g->game_initialized) {
        // No service stands behind an offline place: the player wears the shipped
        // bodies (uploaded to the GPU, so only once the client's context is up).
        avatar_load_local_templates();
        avatar_compose_local_body();
    }
}

// ---- leaving ----

void session_forget_server()
{
    GameSession &s = g_game.session;
    s.local_player_id = 0;
    s.protocol_level = 1;
    s.last_ownership_flag = -1;
    players_reset();
}

void session_leave_server()
{
    music_stop();
    net_close(&g_game.connection);
    g_game.session.online = 0;
    g_game.joining = 0;
    world_set_loaded(false);
    session_forget_server();
    session_clear_groups();   // the groups were the place's ticket's
}

void session_disconnect(const char *reason)
{
    GameSession &s = g_game.session;
    join_abandon();
    utf8_copy_cut(s.disconnect_reason, sizeof s.disconnect_reason, reason ? reason : "", 159);
    s.disconnected = 1;
    session_leave_server();
    char shown[4 * sizeof s.disconnect_reason];
    utf8_escape_controls(shown, sizeof shown, s.disconnect_reason);
    if (s.disconnect_reason[0]) log_error("[Join] %s\n", shown);
}

void session_return_to_menu()
{
    if (session_join_pending()) {   // leaving the loading screen: the join stops with its connect
        join_abandon();
        net_close(&g_game.connection);
    }
    MenuHandoff *handoff = session_menu_handoff();
    if (handoff->join_game_id == 0) handoff->join_game_id = 6;
    home_init(&g_home);
    g_game.mode.in_menus = 1;
    g_home.view = HOME_VIEW_GAMES;
    // The list is fetched again; the rows stay as they were.
    g_home.play_requested = g_home.details_loaded = g_home.list_loaded = false;
    g_home.list_fetch_armed = g_home.details_fetch_armed = false;
    g_home.scroll_y = g_home.scroll_y_target = 0;
    g_home.selected = 0;
    if (account_signed_in() && account_name()[0]) {
        utf8_copy_cut(g_home.user_name, sizeof g_home.user_name, account_name(), sizeof g_home.user_name - 1);
        g_home.username_len = (int)std::strlen(g_home.user_name);
    }
    g_home.signed_in = 1;
    int w = 0, h = 0;
    app_window_size(true, &w, &h);
    if (!platform_window_user_resized()) platform_set_window_size(w, h);
}
