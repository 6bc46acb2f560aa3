// The command line and the desktop integration: the options, their refusals
// and usage; the install root, the desktop entry and "quilgrove://" handler,
// and migration of the user's files. Start-up (net/game_start.cpp) runs them.
#include "platform/app.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/studio_embed.h"
#include "platform/updater.h"
#include "platform/utf8.h"
#include "platform/worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The command line's one dependency above the platform: whether a join link
// names a place (registered by the game's start-up; null: every link passes).
static struct {
    bool (*link_check)(const char *link);
} g_app;

static const char *const kLinkScheme = APP_LINK_SCHEME;
static const char *const kMigratedFiles[] = {
    "options.cfg", "quilgrove_session.dat", "quilgrove_session_vid1.dat", "quilgrove_session_vid2.dat",
    "quilgrove_session_vid3.dat", "quilgrove_session_vid4.dat",
};

// ---- small file helpers ----

static bool is_dir(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static bool has_assets_dir(const char *dir)
{
    char p[1200];
    if (std::snprintf(p, sizeof p, "%s/assets", dir) >= (int)sizeof p) return false;
    return is_dir(p);
}

static void cut_trailing_separators(char *s)
{
    size_t n = std::strlen(s);
    while (n > 1 && (s[n - 1] == '/' || s[n - 1] == '\\')) s[--n] = 0;
}

// Cuts a path at its last '/'; "/x" becomes "/". False without a '/'.
static bool cut_last_component(char *s)
{
    char *slash = std::strrchr(s, '/');
    if (!slash) return false;
    if (slash == s) s[1] = 0;
    else *slash = 0;
    return true;
}

static char *read_text(const char *path, size_t max)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    char *buf = (char *)std::malloc(max + 1);
    size_t n = buf ? std::fread(buf, 1, max, f) : 0;
    std::fclose(f);
    if (buf) buf[n] = 0;
    return buf;
}

// Copies a regular file in 8 KiB chunks into a temporary, then renames it over
// the destination, or with replace clear links it in only where nothing is at
// the destination; the source's permission bits are kept (session files are private).
static bool copy_file(const char *src, const char *dst, bool replace)
{
    int in = open(src, O_RDONLY);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    char tmp[1300];
    if (std::snprintf(tmp, sizeof tmp, "%s.tmp%d", dst, (int)getpid()) >= (int)sizeof tmp) {
        close(in);
        return false;
    }
    int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char chunk[8192];
    for (;;) {
        ssize_t r = read(in, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        for (ssize_t off = 0; ok && off < r;) {
            ssize_t w = write(out, chunk + off, (size_t)(r - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else off += w;
        }
        if (!ok) break;
    }
    close(in);
    if (ok && fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    if (ok && (replace ? rename(tmp, dst) : link(tmp, dst)) != 0) ok = false;
    if (!ok || !replace) unlink(tmp);
    return ok;
}

static void make_dirs(const char *path)
{
    char p[1200];
    if (std::snprintf(p, sizeof p, "%s", path) >= (int)sizeof p) return;
    for (char *c = p + 1; *c; c++) {
        if (*c != '/') continue;
        *c = 0;
        mkdir(p, 0755);
        *c = '/';
    }
    mkdir(p, 0755);
}

// ---- command line ----
// An option's text enters as valid UTF-8 (utf8_copy_cut), cut on whole characters.

bool args_parse_verbose(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
            log_set_verbose(1);
            return true;
        }
    }
    return false;
}

bool args_has_connect(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], kLinkScheme, 12) == 0 || std::strcmp(argv[i], "--connect") == 0) return true;
    return false;
}

static int parse_decimal(const char *s)
{
    if (!s || !s[0]) return 0;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno == ERANGE || v > 2147483647L || v < -2147483647L) return 0;
    return (int)v;
}

static void wipe_arg(char *s)
{
    size_t n = std::strlen(s);
    std::memset(s, 'x', n);   // what a process list shows from now on
}

static void parse_connect(int argc, char **argv, int at, AppArgs *a)
{
    if (at + 1 >= argc) return;   // "--connect" alone: a local place file name
    a->connect = true;
    a->connect_game = parse_decimal(argv[at + 1]);
    bool host_set = false;
    for (int i = at + 2; i < argc; i++) {
        const char *s = argv[i];
        if (s[0] == '-') {
            if (i + 1 < argc && argv[i + 1][0] != '-') i++;
            continue;
        }
        if (!host_set) {
            utf8_copy_cut(a->connect_host, sizeof a->connect_host, s, sizeof a->connect_host - 1);
            host_set = true;
        } else {
            a->connect_port = parse_decimal(s);
        }
    }
}

static void parse_signin(int argc, char **argv, AppArgs *a)
{
    for (int i = 1; i < argc && a->signin_count < 8; i++) {
        AppSignin *s = &a->signin[a->signin_count];
        const char *arg = argv[i];
        if (std::strcmp(arg, "--preview") == 0) {
            *s = {};
            s->kind = SIGNIN_PREVIEW;
            a->signin_count++;
        } else if (std::strcmp(arg, "--guest") == 0) {
            *s = {};
            s->kind = SIGNIN_GUEST;
            a->signin_count++;
        } else if (std::strcmp(arg, "--session") == 0 || std::strcmp(arg, "--login") == 0) {
            if (i + 1 >= argc) break;
            char *value = argv[++i];
            *s = {};
            const char *comma = std::strchr(value, ',');
            if (arg[2] == 's') {
                s->kind = SIGNIN_SESSION;
                utf8_copy_cut(s->value, sizeof s->value, value, 383);
                wipe_arg(value);   // a token is as good as a password
            } else if (comma) {
                s->kind = SIGNIN_LOGIN;
                size_t ulen = (size_t)(comma - value);
                utf8_copy_cut(s->value, sizeof s->value, value, ulen < 31 ? ulen : 31);
                utf8_copy_cut(s->password, sizeof s->password, comma + 1, 63);
                wipe_arg(value + ulen + 1);
            } else {
                s->kind = SIGNIN_NAME;
                utf8_copy_cut(s->value, sizeof s->value, value, 31);
            }
            a->signin_count++;
        }
    }
}

// ---- refusals, usage and version ----

void app_set_link_check(bool (*valid)(const char *link)) { g_app.link_check = valid; }

static const char kUsage[] =
    "Usage: quilgrove [options] [quilgrove://...]\n"
    "\n"
    "-h, --help                  print this usage and exit\n"
    "--version                   print the client's version and exit\n"
    "-v, --verbose               progress lines (\"[Tag] ...\") on standard output\n"
    "quilgrove://...             join the place a join link names\n"
    "--connect <game> [host [port]]   join a game (port 7777 by default)\n"
    "--guest                     join as a guest\n"
    "--session <token>           sign in with a session token\n"
    "--login <user>,<password>   sign in with a name and password\n"
    "--preview                   join as the preview bot, HUD hidden\n"
    "--host <url>                use another service site; without --local,\n"
    "                            start in the game view with the offline world\n"
    "--local                     use the local development service and server\n"
    "--warmup-shaders            compile the shader programs, store them, exit\n"
    "--studio-playtest           run a play-test for the editor\n"
    "--force-update              install the service's current version even\n"
    "                            when it is not newer\n"
    "--studio-embed <ip:port>    follow the editor's layout messages from that\n"
    "                            address (dotted IPv4; \":port\" is 127.0.0.1)\n"
    "--studio-embed-parent <id>  place the window inside that X11 window\n"
    "\n"
    "The site options apply in the order given. --help and --version exit with 0;\n"
    "an unknown option or a bad value (a port outside 1-65535, a game id below 1,\n"
    "a malformed join link, a missing value) prints what is wrong and this usage\n"
    "on standard error and exits with 2.\n";

const char *app_usage() { return kUsage; }

const char *app_version_line() { return "QuilGrove " UPDATER_VERSION "\n"; }

// An argument as a refusal quotes it: at most 48 bytes, control bytes shown as '?'.
static void quote_arg(char *out, size_t size, const char *arg)
{
    size_t n = 0;
    for (const char *c = arg; *c && n + 1 < size && n < 48; c++) out[n++] = (unsigned char)*c < 0x20 || *c == 0x7f ? '?' : *c;
    out[n] = 0;
}

static bool is_decimal(const char *s)
{
    if (!s[0]) return false;
    for (const char *c = s; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

static bool refuse(AppArgs *a, const char *what, const char *arg)
{
    char quoted[64] = "";
    if (arg) quote_arg(quoted, sizeof quoted, arg);
    if (arg) std::snprintf(a->error, sizeof a->error, "%s '%s'", what, quoted);
    else std::snprintf(a->error, sizeof a->error, "%s", what);
    return false;
}

// The value of an option that takes one; false (with the refusal) when it is bad.
static bool check_value(AppArgs *a, const char *opt, const char *v)
{
    if (std::strcmp(opt, "--host") == 0) {
        if (std::strncmp(v, "http://", 7) != 0 && std::strncmp(v, "https://", 8) != 0)
            return refuse(a, "--host wants an http:// or https:// address, not", v);
    } else if (std::strcmp(opt, "--studio-embed") == 0) {
        uint32_t ip = 0;
        int port = 0;
        if (!studio_embed_parse_endpoint(v, &ip, &port)) return refuse(a, "--studio-embed wants ip:port, not", v);
    } else if (std::strcmp(opt, "--studio-embed-parent") == 0) {
        bool fits = is_decimal(v);
        if (fits) {
            errno = 0;
            (void)std::strtoull(v, nullptr, 10);
            fits = errno != ERANGE;
        }
        if (!fits) return refuse(a, "--studio-embed-parent wants a decimal window id, not", v);
    } else if (v[0] == 0) {
        return refuse(a, "empty value after", opt);
    }
    return true;
}

static bool is_flag(const char *s)
{
    static const char *const kFlags[] = {"-v", "--verbose", "--force-update", "--local", "--warmup-shaders",
                                         "--studio-playtest", "--guest", "--preview", "--"};
    for (const char *f : kFlags)
        if (std::strcmp(s, f) == 0) return true;
    return false;
}

static bool takes_value(const char *s)
{
    static const char *const kValued[] = {"--host", "--studio-embed", "--studio-embed-parent", "--session", "--login"};
    for (const char *f : kValued)
        if (std::strcmp(s, f) == 0) return true;
    return false;
}

// Walks the arguments in order: the first "--help", "--version" or refusal
// decides. After the join's "--connect" come its game id, then the host and the
// port, read as parse_connect reads them: a word right after an option without
// a value would be taken for nothing there, so it is refused here.
static void check_args(int argc, char **argv, AppArgs *a)
{
    int connect_at = a->join_index >= 0 && std::strcmp(argv[a->join_index], "--connect") == 0 ? a->join_index : -1;
    int words = 0;   // host and port read after the game id
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        if (std::strcmp(s, "--help") == 0 || std::strcmp(s, "-h") == 0) {
            a->help = true;
            return;
        }
        if (std::strcmp(s, "--version") == 0) {
            a->version = true;
            return;
        }
        if (connect_at >= 0 && i == connect_at + 1) {
            if (!is_decimal(s) || parse_decimal(s) < 1) {
                refuse(a, "--connect wants a game id of 1 or more, not", s);
                return;
            }
            continue;
        }
        if (is_flag(s)) continue;
        if (takes_value(s)) {
            if (i + 1 >= argc) {
                refuse(a, "missing value after", s);
                return;
            }
            if (!check_value(a, s, argv[++i])) return;
            continue;
        }
        if (std::strcmp(s, "--connect") == 0 || std::strncmp(s, kLinkScheme, 12) == 0) {
            if (i != a->join_index) {
                refuse(a, "more than one join argument", nullptr);
                return;
            }
            if (s[0] != '-' && g_app.link_check && !g_app.link_check(s)) {
                refuse(a, "malformed join link", nullptr);
                return;
            }
            continue;
        }
        if (s[0] == '-' && connect_at >= 0 && i > connect_at && words == 1 && is_decimal(s + 1)) {
            refuse(a, "port outside 1-65535:", s);
            return;
        }
        if (s[0] == '-') {
            refuse(a, "unknown option", s);
            return;
        }
        bool eaten = i - 1 > connect_at + 1 && argv[i - 1][0] == '-';
        if (connect_at < 0 || i < connect_at || eaten || words >= 2) {
            refuse(a, "unexpected argument", s);
            return;
        }
        if (words == 1 && (!is_decimal(s) || parse_decimal(s) < 1 || parse_decimal(s) > 65535)) {
            refuse(a, "port outside 1-65535:", s);
            return;
        }
        words++;
    }
}

int app_early_exit(const AppArgs *a)
{
    if (a->help) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 0;
    }
    if (a->version) {
        std::fputs(app_version_line(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!a->error[0]) return -1;
    std::fprintf(stderr, "quilgrove: %s\n%s", a->error, kUsage);
    return APP_EXIT_USAGE;
}

void app_parse_args(int argc, char **argv, AppArgs *a)
{
    std::memset(a, 0, sizeof *a);
    a->join_index = -1;
    a->connect_port = 7777;
    a->has_args = argc > 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) a->verbose = true;
        if (std::strcmp(argv[i], "--force-update") == 0) a->force_update = true;
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--host") == 0) {
            if (i + 1 >= argc) break;
            utf8_copy_cut(a->host, sizeof a->host, argv[++i], sizeof a->host - 1);
            a->host_given = true;
            a->host_after_local = true;
        } else if (std::strcmp(argv[i], "--local") == 0 || std::strcmp(argv[i], "--warmup-shaders") == 0) {
            a->local = true;
            a->host_after_local = false;
            if (argv[i][2] == 'w') a->warmup = true;
        }
    }
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--studio-playtest") == 0) a->playtest = true;
    for (int i = 1; i < argc; i++) {
        bool ep = std::strcmp(argv[i], "--studio-embed") == 0;
        bool parent = std::strcmp(argv[i], "--studio-embed-parent") == 0;
        if (!ep && !parent) continue;
        if (i + 1 >= argc) break;
        const char *v = argv[++i];
        if (ep) utf8_copy_cut(a->embed_endpoint, sizeof a->embed_endpoint, v, sizeof a->embed_endpoint - 1);
        else a->embed_parent = std::strtoull(v, nullptr, 10);
    }
    for (int i = 1; i < argc && a->join_index < 0; i++) {
        if (std::strcmp(argv[i], "--") == 0) continue;
        if (std::strncmp(argv[i], kLinkScheme, 12) == 0 || std::strcmp(argv[i], "--connect") == 0) a->join_index = i;
    }
    if (a->join_index >= 0 && std::strcmp(argv[a->join_index], "--connect") == 0) parse_connect(argc, argv, a->join_index, a);
    parse_signin(argc, argv, a);
    check_args(argc, argv, a);
    // A join link may carry a session token: the start-up reads its copy, and the
    // process list shows the scheme alone from now on.
    if (a->join_index >= 0 && std::strncmp(argv[a->join_index], kLinkScheme, 12) == 0) {
        char *link = argv[a->join_index];
        std::snprintf(a->join_link, sizeof a->join_link, "%s", link);
        wipe_arg(link + 12);
    }

    bool has_connect = args_has_connect(argc, argv);
    if (a->has_args && has_connect) {
        a->in_menus = false;
        a->joining = true;
    } else {
        a->in_menus = !a->has_args || !a->host_given || a->local;
    }
    app_window_size(a->in_menus, &a->width, &a->height);
}

void app_window_size(bool in_menus, int *width, int *height)
{
    *width = in_menus ? 1091 : 1280;
    *height = in_menus ? 711 : 720;
}

void app_wipe_args(AppArgs *a)
{
    explicit_bzero(a->join_link, sizeof a->join_link);
    for (AppSignin &s : a->signin) {
        explicit_bzero(s.password, sizeof s.password);
        if (s.kind == SIGNIN_SESSION) explicit_bzero(s.value, sizeof s.value);
    }
}

bool app_install_root(const char *exe, char *out, size_t size)
{
    if (!exe || !exe[0] || std::snprintf(out, size, "%s", exe) >= (int)size) return false;
    if (!cut_last_component(out)) return false;
    if (!has_assets_dir(out)) {
        char parent[1024];
        std::snprintf(parent, sizeof parent, "%s", out);
        if (cut_last_component(parent) && std::strcmp(parent, out) != 0 && has_assets_dir(parent))
            std::snprintf(out, size, "%s", parent);
    }
    return true;
}

// ---- desktop entry ----

// String values of desktop entries escape '\\' and control characters, and a
// leading blank (which readers would strip) as "\s".
static bool put_escaped(char *buf, size_t size, size_t *pos, const char *s, bool exec_arg)
{
    for (const char *c = s; *c; c++) {
        char tmp[8];
        int n = 0;
        char ch = *c;
        if (exec_arg && (ch == '"' || ch == '`' || ch == '$' || ch == '\\')) {
            // Quoting rule first ("\x"), then the string rule doubles the backslash.
            tmp[n++] = '\\';
            tmp[n++] = '\\';
            if (ch == '\\') {
                tmp[n++] = '\\';
                tmp[n++] = '\\';
            } else {
                tmp[n++] = ch;
            }
        } else if (exec_arg && ch == '%') {
            tmp[n++] = '%';
            tmp[n++] = '%';
        } else if (ch == '\\') {
            tmp[n++] = '\\';
            tmp[n++] = '\\';
        } else if (ch == '\n' || ch == '\t' || ch == '\r') {
            tmp[n++] = '\\';
            tmp[n++] = ch == '\n' ? 'n' : ch == '\t' ? 't' : 'r';
        } else if (ch == ' ' && c == s && !exec_arg) {
            tmp[n++] = '\\';
            tmp[n++] = 's';
        } else {
            tmp[n++] = ch;
        }
        if (*pos + (size_t)n >= size) return false;
        std::memcpy(buf + *pos, tmp, (size_t)n);
        *pos += (size_t)n;
    }
    buf[*pos] = 0;
    return true;
}

static bool put_text(char *buf, size_t size, size_t *pos, const char *s)
{
    size_t n = std::strlen(s);
    if (*pos + n >= size) return false;
    std::memcpy(buf + *pos, s, n + 1);
    *pos += n;
    return true;
}

bool desktop_entry_text(char *buf, size_t size, const char *icon, const char *path, const char *exe)
{
    size_t pos = 0;
    if (!buf || size == 0) return false;
    buf[0] = 0;
    return put_text(buf, size, &pos,
                    "[Desktop Entry]\nType=Application\nName=QuilGrove\nGenericName=QuilGrove Game Client\n"
                    "Comment=Play games on QuilGrove\nIcon=") &&
           put_escaped(buf, size, &pos, icon, false) && put_text(buf, size, &pos, "\nPath=") &&
           put_escaped(buf, size, &pos, path, false) &&
           put_text(buf, size, &pos,
                    "\nStartupWMClass=quilgrove\nMimeType=x-scheme-handler/quilgrove;\nCategories=Game;\n"
                    "Terminal=false\nSingleMainWindow=true\nExec=\"") &&
           put_escaped(buf, size, &pos, exe, true) && put_text(buf, size, &pos, "\" -- %u\n");
}

// Undoes the string escapes "\s", "\n", "\t", "\r" and "\\".
static void unescape_string(char *s)
{
    char *w = s;
    for (char *r = s; *r; r++) {
        if (*r == '\\' && r[1]) {
            r++;
            *w++ = *r == 's' ? ' ' : *r == 'n' ? '\n' : *r == 't' ? '\t' : *r == 'r' ? '\r' : *r;
        } else {
            *w++ = *r;
        }
    }
    *w = 0;
}

// First argument of an Exec line that starts with a double quote.
static void unquote_exec(char *s)
{
    char *w = s;
    char *r = s + 1;
    for (; *r && *r != '"'; r++) {
        if (*r == '\\' && r[1]) r++;
        else if (*r == '%' && r[1] == '%') r++;
        *w++ = *r;
    }
    *w = 0;
}

bool desktop_entry_value(const char *text, const char *key, char out[1024])
{
    out[0] = 0;
    if (!text || !key || !key[0]) return false;
    char needle[256];
    if (std::snprintf(needle, sizeof needle, "\n%s=", key) >= (int)sizeof needle) return false;
    const char *v = nullptr;
    if (std::strncmp(text, needle + 1, std::strlen(needle + 1)) == 0) v = text + std::strlen(needle + 1);
    else if (const char *hit = std::strstr(text, needle)) v = hit + std::strlen(needle);
    if (!v) return false;
    size_t n = std::strcspn(v, "\r\n");
    if (n > 1023) n = 1023;
    std::memcpy(out, v, n);
    out[n] = 0;
    unescape_string(out);
    char *start = out;
    while (*start == '\t' || *start == ' ') start++;
    bool is_exec = std::strcmp(key, "Exec") == 0;
    if (is_exec && *start == '"') {
        std::memmove(out, start, std::strlen(start) + 1);
        unquote_exec(out);
        return out[0] != 0;
    }
    while (*start == '\t' || *start == ' ' || *start == '"') start++;
    std::memmove(out, start, std::strlen(start) + 1);
    n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\t' || out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ' ||
                     out[n - 1] == '"'))
        out[--n] = 0;
    if (is_exec) out[std::strcspn(out, " ")] = 0;
    return out[0] != 0;
}

static bool entry_path(const char *home, char *buf, size_t size)
{
    return std::snprintf(buf, size, "%s/.local/share/applications/quilgrove.desktop", home) < (int)size;
}

bool platform_find_install_dir(char *buf, size_t size)
{
    if (!buf || size < 2) return false;
    buf[0] = 0;
    const char *home = std::getenv("HOME");
    char path[1200];
    if (!home || !home[0] || !entry_path(home, path, sizeof path)) return false;
    char *text = read_text(path, 4095);
    if (!text) return false;
    char p[1024], exec[1024];
    bool has_path = desktop_entry_value(text, "Path", p);
    bool has_exec = desktop_entry_value(text, "Exec", exec);
    std::free(text);
    if (has_path && is_dir(p) && (has_assets_dir(p) || !has_exec)) {
        cut_trailing_separators(p);
        return std::snprintf(buf, size, "%s", p) < (int)size;
    }
    if (!has_exec) return false;
    cut_trailing_separators(exec);
    // Where that executable ran from, read as the running client reads its own.
    char root[1024];
    if (!app_install_root(exec, root, sizeof root) || !is_dir(root)) return false;
    return std::snprintf(buf, size, "%s", root) < (int)size;
}

// A root the user's files were migrated into holds this marker (naming the
// root they came from) once every file it lacked was copied, so the migration
// runs once: a later switch between two installs on one HOME carries neither
// one's settings nor sign-in to the other.
static const char kMigratedMarker[] = ".quilgrove-migrated";

void platform_migrate_user_files(const char *old_root, const char *new_root)
{
    if (!old_root || !new_root || !old_root[0] || !new_root[0]) return;
    char from[1024], to[1024];
    std::snprintf(from, sizeof from, "%s", old_root);
    std::snprintf(to, sizeof to, "%s", new_root);
    cut_trailing_separators(from);
    cut_trailing_separators(to);
    if (std::strcmp(from, to) == 0 || !is_dir(from) || !is_dir(to)) return;
    char marker[1200];
    struct stat st;
    if (std::snprintf(marker, sizeof marker, "%s/%s", to, kMigratedMarker) >= (int)sizeof marker || lstat(marker, &st) == 0)
        return;
    bool all_copied = true;
    for (const char *name : kMigratedFiles) {
        char src[1200], dst[1200];
        std::snprintf(src, sizeof src, "%s/%s", from, name);
        std::snprintf(dst, sizeof dst, "%s/%s", to, name);
        // What the new root already has is its own: never replaced.
        if (stat(src, &st) != 0 || !S_ISREG(st.st_mode) || lstat(dst, &st) == 0) continue;
        if (copy_file(src, dst, false)) log_info("Migrated %s -> %s\n", name, to);
        else all_copied = false;
    }
    if (!all_copied) return;   // tried again at the next start; what was copied stays
    char text[1100];
    int n = std::snprintf(text, sizeof text, "%s\n", from);
    platform_write_file_atomic(marker, text, n < (int)sizeof text ? (size_t)n : sizeof text - 1, 0644);
}

// Copies the shipped icon (the build's assets/quilgrove.png beside or above
// the executable) to where the entry's Icon= points; a failure is ignored.
static void install_icon(const char *home, const char *exe_dir, const char *icon)
{
    char icon_dir[1200];
    std::snprintf(icon_dir, sizeof icon_dir, "%s/.local/share/quilgrove", home);
    make_dirs(icon_dir);
    char src[1200];
    std::snprintf(src, sizeof src, "%s/../assets/quilgrove.png", exe_dir);
    if (access(src, R_OK) != 0) std::snprintf(src, sizeof src, "%s/assets/quilgrove.png", exe_dir);
    copy_file(src, icon, true);
}

// The entry's slow half: the icon copy, the entry's atomic write and the two
// desktop tools it waits for. It touches only the entry, the icon and the
// tools' own files, so it may run beside the frame.
struct DesktopEntryWrite {
    char home[1024], exe_dir[512], entry[1200], icon[1200], dir[1200];
    char *text;
    bool ran, written;   // ran: the worker already did it (a stop discards done jobs too)
};

static void desktop_entry_write(void *job)
{
    DesktopEntryWrite *w = (DesktopEntryWrite *)job;
    w->ran = true;
    make_dirs(w->dir);
    install_icon(w->home, w->exe_dir, w->icon);
    w->written = platform_write_file_atomic(w->entry, w->text, std::strlen(w->text), 0644);
    if (!w->written) return;
    const char *mime[] = {"xdg-mime", "default", "quilgrove.desktop", "x-scheme-handler/quilgrove", nullptr};
    platform_spawn(mime, true);
    const char *db[] = {"update-desktop-database", w->dir, nullptr};
    platform_spawn(db, true);
}

static void desktop_entry_free(void *job)
{
    DesktopEntryWrite *w = (DesktopEntryWrite *)job;
    std::free(w->text);
    std::free(w);
}

// The quick half, on the caller's thread: whether the entry is current, and the
// user files of an earlier install root moved in before anything reads them.
// Null when nothing is to be written.
static DesktopEntryWrite *desktop_entry_prepare(const char *home, const char *exe, const char *cwd)
{
    if (!home || !home[0] || !exe || !exe[0]) return nullptr;
    DesktopEntryWrite *w = (DesktopEntryWrite *)std::calloc(1, sizeof *w);
    if (!w) return nullptr;
    w->text = (char *)std::malloc(8192);
    std::snprintf(w->home, sizeof w->home, "%s", home);
    std::snprintf(w->icon, sizeof w->icon, "%s/.local/share/quilgrove/quilgrove.png", home);
    std::snprintf(w->exe_dir, sizeof w->exe_dir, "%s", exe);
    cut_last_component(w->exe_dir);
    const char *path = cwd && cwd[0] ? cwd : w->exe_dir;
    if (!w->text || !entry_path(home, w->entry, sizeof w->entry) ||
        !desktop_entry_text(w->text, 8192, w->icon, path, exe)) {
        desktop_entry_free(w);
        return nullptr;
    }
    char *have = read_text(w->entry, 8191);
    bool current = have && std::strcmp(have, w->text) == 0;
    std::free(have);
    if (current) {
        // An entry written before the icon shipped still gets its icon.
        if (access(w->icon, F_OK) != 0) install_icon(home, w->exe_dir, w->icon);
        desktop_entry_free(w);
        return nullptr;
    }

    char old_root[1024];
    if (platform_find_install_dir(old_root, sizeof old_root) && cwd && cwd[0])
        platform_migrate_user_files(old_root, cwd);
    if (cwd && cwd[0]) platform_set_data_dir(cwd);
    std::snprintf(w->dir, sizeof w->dir, "%s/.local/share/applications", home);
    return w;
}

bool app_update_desktop_entry(const char *home, const char *exe, const char *cwd)
{
    DesktopEntryWrite *w = desktop_entry_prepare(home, exe, cwd);
    if (!w) return false;
    desktop_entry_write(w);
    bool written = w->written;
    desktop_entry_free(w);
    return written;
}

// Written where it is called: the queue was full, or the worker stopped before it.
static void desktop_entry_write_here(void *job)
{
    if (!((DesktopEntryWrite *)job)->ran) desktop_entry_write(job);
    desktop_entry_free(job);
}

void app_update_desktop_entry_beside(const char *home, const char *exe, const char *cwd)
{
    DesktopEntryWrite *w = desktop_entry_prepare(home, exe, cwd);
    if (w && !worker_submit(desktop_entry_write, desktop_entry_free, desktop_entry_write_here, w))
        desktop_entry_write_here(w);
}
