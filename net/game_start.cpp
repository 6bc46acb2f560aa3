// The client's start-up, in its order (game_main): the command line, install
// root and desktop entry (platform/app.h), the update check, the window, game
// initialisation (game_client.cpp), sign-in and the first mode, then the main
// loop around the game's frame function.
#include "net/game.h"

#include "avatar/avatar.h"
#include "net/web/account.h"
#include "net/web/account_state.h"
#include "net/game_account.h"
#include "net/join.h"
#include "net/world_reset.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/presence.h"
#include "platform/studio_embed.h"
#include "platform/updater.h"
#include "platform/utf8.h"
#include "render/shader.h"
#include "render/window_gl.h"
#include "screens/screens.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The start-up sign-ins run one at a time through the web queue, so the
// window keeps drawing: the stored token first, then the command line's
// options in order. A join argument waits for them all, so its ticket carries
// the sign-in. A command line that names who plays (a session, a login, a
// guest or the previewer) is never mixed with the saved session of another.
static struct {
    AppSignin options[8];
    int count, next;
    bool command_line_account;      // a sign-in option other than a plain name was given
    bool stored_pending;            // the stored token's check is under way
    bool join_waiting;              // the join argument starts once the sign-ins are applied
    AppArgs join_args;              // its options, no sign-in secrets; the join link until it is opened
    char **argv;
} g_start;

static const char *const kDiscordAppId = "1190000000000000000";

static const char *app_window_title() { return "Quilgrove"; }   // the title but in a play-test

// ---- start-up ----

static void guest_name(char *out, size_t size)
{
    unsigned long mix = (unsigned long)getpid() ^ (unsigned long)std::time(nullptr);
    std::snprintf(out, size, "Guest%lu", (mix % 9000) + 1000);
}

static void take_auth(const AuthResult &r)
{
    GameSession &s = g_game.session;
    utf8_copy_cut(s.player_name, sizeof s.player_name, r.username, 31);
    account_sign_in(r.username, r.user_id, r.token);
}

static void join_begin();
static void signin_run();

static void signin_finished()
{
    if (!g_start.join_waiting) return;
    g_start.join_waiting = false;
    join_begin();
}

static void on_option_signin(const AuthResult *r)
{
    AppSignin &o = g_start.options[g_start.next++];
    if (r->ok) {
        take_auth(*r);
    } else {
        log_error(o.kind == SIGNIN_LOGIN && r->needs_2fa ? "This account requires 2FA. Log in from the client.\n"
                                                         : "Invalid session\n");
        g_game.mode.in_menus = 1;
    }
    explicit_bzero(&o, sizeof o);
    signin_run();
}

// Applies the options from the next one on, until one waits on the service.
static void signin_run()
{
    GameSession &s = g_game.session;
    while (!g_start.stored_pending && g_start.next < g_start.count) {
        AppSignin &o = g_start.options[g_start.next];
        if (o.kind == SIGNIN_SESSION || o.kind == SIGNIN_LOGIN) {
            session_signin_start(o.value, o.kind == SIGNIN_LOGIN ? o.password : nullptr, on_option_signin);
            explicit_bzero(o.value, sizeof o.value);
            explicit_bzero(o.password, sizeof o.password);
            return;
        }
        if (o.kind == SIGNIN_PREVIEW) {
            account_sign_out();
            s.preview = 1;
            s.hud_hidden = 1;
            std::snprintf(s.player_name, sizeof s.player_name, "Previewer Bot");
        } else if (o.kind == SIGNIN_GUEST) {
            account_sign_out();
            guest_name(s.player_name, sizeof s.player_name);
        } else {
            utf8_copy_cut(s.player_name, sizeof s.player_name, o.value, 31);
        }
        explicit_bzero(&o, sizeof o);
        g_start.next++;
    }
    if (g_start.stored_pending) return;
    g_start.count = g_start.next = 0;
    signin_finished();
}

void game_apply_signin(AppArgs *a)
{
    if (a->signin_count == 0) g_game.session.player_name[0] = 0;
    explicit_bzero(g_start.options, sizeof g_start.options);
    g_start.count = a->signin_count < 0 ? 0 : std::min(a->signin_count, 8);
    g_start.next = 0;
    std::memcpy(g_start.options, a->signin, sizeof(AppSignin) * (size_t)g_start.count);
    for (int i = 0; i < g_start.count; i++)
        if (g_start.options[i].kind != SIGNIN_NAME) g_start.command_line_account = true;
    for (AppSignin &o : a->signin) explicit_bzero(o.password, sizeof o.password);
    signin_run();
}

// The stored sign-in goes only when the service refused it: a start without
// the service (offline, down, busy, an error page) keeps it for the next start.
static void on_stored_signin(const AuthResult *r)
{
    g_start.stored_pending = false;
    if (r->refused) {
        session_delete();
    } else if (r->ok) {
        account_sign_in(r->username, r->user_id, r->token);
        utf8_copy_cut(g_game.session.player_name, sizeof g_game.session.player_name, r->username, 31);
        utf8_copy_cut(g_home.user_name, sizeof g_home.user_name, r->username, 63);
        g_home.username_len = (int)std::strlen(g_home.user_name);
        g_home.signed_in = 1;
        g_home.view = HOME_VIEW_GAMES;
        g_home.list_loaded = g_home.list_fetch_armed = false;
    }
    signin_run();
}

void game_signin_saved_session(const AppArgs *a)
{
    for (int i = 0; i < a->signin_count && i < 8; i++)
        if (a->signin[i].kind != SIGNIN_NAME) return;   // the command line says who plays
    char token[384];
    if (!session_load(token, sizeof token) || !token[0]) return;
    g_start.stored_pending = true;
    session_signin_start(token, nullptr, on_stored_signin);
    explicit_bzero(token, sizeof token);
}

static void join_begin()
{
    AppArgs *a = &g_start.join_args;
    GameSession &s = g_game.session;
    if (!s.preview && !account_signed_in() && !g_start.command_line_account) {
        char token[384];
        if (session_load(token, sizeof token)) account_sign_in("", 0, token);   // used as it stands
        explicit_bzero(token, sizeof token);
    }
    const char *join = g_start.argv[a->join_index];
    if (std::strncmp(join, APP_LINK_SCHEME, 12) == 0) {
        session_open_join_link(a->join_link);   // argv holds the link wiped
        explicit_bzero(a->join_link, sizeof a->join_link);
    } else if (a->connect) {
        if (a->connect_game < 1) {
            session_disconnect("Invalid join link.");
        } else {
            g_game.mode.in_menus = 0;
            g_game.joining = 1;
            s.place_id = (uint32_t)a->connect_game;
            session_join_game(a->connect_game, 0, a->connect_host[0] ? a->connect_host : nullptr, a->connect_port,
                              false);
        }
    } else {
        http_get_async(join, world_xml_loaded, nullptr);            // "--connect" alone: a local place file name
    }
}

// The join starts once the sign-ins before it are applied.
static void start_join(char **argv, AppArgs *a)
{
    g_start.join_args = *a;
    explicit_bzero(g_start.join_args.signin, sizeof g_start.join_args.signin);
    g_start.argv = argv;
    g_start.join_waiting = true;
    game_apply_signin(a);
}

void game_apply_site(const AppArgs *a)
{
    // "--local" sets the service, game server and session file; a "--host"
    // after it replaces only the service address, one before it is replaced.
    if (a->local) api_use_local_site();
    if (a->host_given && (!a->local || a->host_after_local)) api_set_base_url(a->host);
}

static void paint_update_splash() { render_draw_splash("assets/update_splash.png"); }

// A join link that names a place (its sign-in is checked later, by the join).
static bool join_link_valid(const char *link)
{
    JoinLink l = join_link_parse(link);
    bool ok = l.valid;
    explicit_bzero(&l, sizeof l);
    return ok;
}

int game_main(int argc, char **argv)
{
    platform_ignore_broken_pipes();   // before the first line: "quilgrove -v | head" must not end the client
    input_get_state()->verbose = args_parse_verbose(argc, argv) ? 1 : 0;
    // "--help", "--version" and a refused command line end here, before
    // anything is touched (presence, desktop entry, update check, window).
    AppArgs args;
    app_set_link_check(join_link_valid);
    app_parse_args(argc, argv, &args);
    int early = app_early_exit(&args);
    if (early >= 0) {
        app_wipe_args(&args);
        return early;
    }
    updater_parse_args(argc);
    presence_init(kDiscordAppId);
    presence_set_image_site(api_production_site());

    char exe[1024];
    if (platform_exe_path(exe)) {
        updater_recover(exe);   // an update cut short is settled before anything of the install is read
        char root[1024];
        if (app_install_root(exe, root, sizeof root) && chdir(root) != 0)
            log_error("Cannot enter install root %s\n", root);
    }
    if (args.force_update) updater_set_force(1);

    const char *home = std::getenv("HOME");
    if (home && home[0] && platform_exe_path(exe)) {
        char cwd[1024];
        bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
        app_update_desktop_entry_beside(home, exe, have_cwd ? cwd : nullptr);
    }

    // Only a client of the built-in service updates itself ("--host" and "--local" never do).
    updater_set_splash_painter(paint_update_splash);
    if (!args.has_args) {
        updater_check_and_update(api_is_production() ? api_production_site() : nullptr);
    } else {
        game_apply_site(&args);
        if (!args.warmup) updater_check_and_update(api_is_production() ? api_production_site() : nullptr);
        if (args.playtest) g_game.settings.playtest = 1;
        if (args.embed_endpoint[0]) studio_embed_configure(args.embed_endpoint, args.embed_parent);
    }
    g_game.mode.in_menus = args.in_menus ? 1 : 0;
    g_game.joining = args.joining ? 1 : 0;

    const char *title = g_game.settings.playtest ? "QuilGrove Playtest" : app_window_title();
    if (!platform_init(args.width, args.height, title)) {
        log_error("Platform init failed\n");
        presence_shutdown();
        app_wipe_args(&args);
        return 1;
    }
    render_clear_window(0, 0, 0);
    platform_pump();

    if (args.warmup) {
        bool ok = shader_warmup();
        if (ok) log_print("[Shader] warmup wrote assets/shaders/*.bin\n");
        else log_error("shader warmup failed\n");
        platform_shutdown();
        app_wipe_args(&args);
        return ok ? 0 : 1;
    }

    // From here on Ctrl+C and SIGTERM end the client as closing its window does.
    platform_catch_close_signals();
    g_game.session.hello_sent = 0;
    if (args.joining) g_game.joining = 1;
    if (!game_client_init()) {
        log_error("Game init failed\n");
        presence_shutdown();
        app_wipe_args(&args);
        return 1;
    }
    if (g_game.joining && !g_game.mode.in_menus && g_game.game_initialized) loading_screen_show("Loading");
    if (updater_was_offline()) log_info("Updater: version check unreachable; continuing\n");

    presence_update("Browsing menus", "Not In-game...", 0, 0, nullptr, 0, false);
    home_init(&g_home);
    game_signin_saved_session(&args);

    avatar_load_body_templates();
    avatar_fetch("assets/guestavatar.png", avatar_picture_loaded, nullptr);
    // The guest clothes until a look asks for its own; a look's request made
    // meanwhile (a stored sign-in) replaces these, whose replies are then dropped.
    for (int part = 0; part < 3; part++) avatar_clothing_request(0, part, 0);

    if (args.has_args && args.join_index >= 0) start_join(argv, &args);
    app_wipe_args(&args);
    if (g_game.joining && !g_game.mode.in_menus && !world_is_loaded() && g_game.game_initialized)
        loading_screen_show("Loading");

    platform_run(game_frame);
    return 0;
}
