// The command line (options record, parser, refusals, usage and version) and
// the desktop integration (install root, desktop entry and "quilgrove://"
// handler, migration of the user's files). Start-up itself is the game
// layer's (game_main, net/game_start.cpp), which calls these in its order.
#pragma once

#include <cstddef>

#define APP_LINK_SCHEME "quilgrove://"            // join links; twelve bytes

// One sign-in option of the command line, in the order given.
enum AppSigninKind { SIGNIN_PREVIEW, SIGNIN_GUEST, SIGNIN_SESSION, SIGNIN_LOGIN, SIGNIN_NAME };
struct AppSignin {
    int kind;
    char value[384];      // session token, login user or plain player name
    char password[64];    // SIGNIN_LOGIN only; wiped after use
};

// What the command line asks for; filled by app_parse_args without side effects.
// The site options apply in the order given: "--local" (or "--warmup-shaders")
// selects the local service and game server, a "--host" after it replaces only
// the service address, a "--local" after a "--host" replaces that again.
struct AppArgs {
    bool has_args, verbose, force_update;
    char host[256];              // value of the last "--host"
    bool host_given, local, warmup, playtest;
    bool host_after_local;       // the last "--host" came after the last "--local": its address stands
    bool help, version;          // "--help" / "--version": print and exit 0
    char error[192];             // the first unknown option or bad value ("" none): exit 2
    char embed_endpoint[256];
    unsigned long long embed_parent;
    int join_index;              // argv index of the join argument, -1 none
    char join_link[1024];        // a "quilgrove://" join argument, whose copy in argv is wiped; "" none
    bool connect;                // the join argument is "--connect" with a game id after it
    int connect_game;            // decimal game id (0 when not a number)
    char connect_host[256];      // "" = built-in game server host
    int connect_port;            // 7777 unless given
    AppSignin signin[8];
    int signin_count;
    bool in_menus, joining;      // first mode
    int width, height;           // window size
};

enum { APP_EXIT_USAGE = 2 };                             // exit status of a refused command line
bool args_parse_verbose(int argc, char **argv);          // "-v" / "--verbose" after the program name
bool args_has_connect(int argc, char **argv);            // a "quilgrove://" argument or "--connect"
void app_parse_args(int argc, char **argv, AppArgs *out); // parse; wipes a token, a password, a join link in argv
void app_wipe_args(AppArgs *args);                       // overwrite the passwords, tokens and join link it holds
void app_set_link_check(bool (*valid)(const char *link)); // join link syntax (registered by the game's start-up)
void app_window_size(bool in_menus, int *width, int *height); // 1091 x 711 for the menus, else 1280 x 720
const char *app_usage();                                 // the options, as the README lists them
const char *app_version_line();                          // "QuilGrove <version>\n"
// "--help", "--version" or a refused command line: prints what it asks for (a
// refusal: its line and the usage on standard error) and gives the exit
// status; -1 when the client is to start.
int app_early_exit(const AppArgs *args);
bool app_install_root(const char *exe, char *out, size_t size); // exe dir, or its parent that holds assets/

// Desktop entry and "quilgrove://" handler
bool desktop_entry_value(const char *text, const char *key, char out[1024]); // value of "key=", unquoted
bool desktop_entry_text(char *buf, size_t size, const char *icon, const char *path, const char *exe); // the entry
bool app_update_desktop_entry(const char *home, const char *exe, const char *cwd); // true when (re)written
// The same, its writes and the desktop tools it runs on the background worker;
// what must come first (an earlier root's user files, the data folder) is done
// before it returns.
void app_update_desktop_entry_beside(const char *home, const char *exe, const char *cwd);
bool platform_find_install_dir(char *buf, size_t size);  // previous install root from the entry
void platform_migrate_user_files(const char *old_root, const char *new_root); // copy the user's files
