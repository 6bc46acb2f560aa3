// The self-updater. Downloads go through libcurl restricted to HTTPS (also
// across redirects) with certificate and host checks on; the CA file is the
// QG_UPDATE_CA_FILE setting when set (tests), there is no switch to turn the
// checks off. Nothing is ever written to a fixed temporary name.
#include "platform/updater.h"

#include "platform/curl_lib.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/utf8.h"

#include <GLFW/glfw3.h>
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The update check's flags from the command line, and the game's splash painter.
static struct {
    int force;
    bool offline;
    void (*splash_painter)();   // registered by the game at start-up; null: no splash
} g_updater;

void updater_parse_args(int) {}
void updater_set_force(int flag) { g_updater.force = flag; }
bool updater_was_offline() { return g_updater.offline; }

// ---- versions ----

// "major.minor" or "major.minor.patch", decimal digits only.
static bool version_parse(const char *text, long out[3])
{
    out[0] = out[1] = out[2] = 0;
    if (!text || !text[0]) return false;
    int parts = 0;
    const char *p = text;
    while (*p) {
        if (parts == 3 || !ascii_is_digit((unsigned char)*p)) return false;
        long v = 0;
        while (ascii_is_digit((unsigned char)*p)) {
            v = v * 10 + (*p++ - '0');
            if (v > 1000000) return false;
        }
        out[parts++] = v;
        if (*p == '.') {
            p++;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    return parts >= 2;
}

UpdateDecision updater_decide(const char *remote, const char *local, bool force)
{
    if (!remote) return UPDATE_NONE;
    if (!force && std::strcmp(remote, local) == 0) return UPDATE_NONE;
    long r[3], l[3];
    if (!version_parse(remote, r)) return UPDATE_MALFORMED;
    if (force) return UPDATE_INSTALL;
    if (!version_parse(local, l)) return UPDATE_INSTALL;
    for (int i = 0; i < 3; i++)
        if (r[i] != l[i]) return r[i] > l[i] ? UPDATE_INSTALL : UPDATE_NONE;
    return UPDATE_NONE;
}

// ---- downloads ----

struct Download {
    char *data;
    size_t len, cap, limit;
    bool too_big;   // answered (status 200) with more than the limit; data is then gone
};

static size_t download_write(char *piece, size_t size, size_t count, void *user)
{
    Download *d = (Download *)user;
    size_t n = size * count;
    if (d->len + n > d->limit) {
        d->too_big = true;
        return 0;
    }
    if (d->len + n + 1 > d->cap) {
        size_t cap = d->cap ? d->cap : 64 * 1024;
        while (cap < d->len + n + 1) cap *= 2;
        char *grown = (char *)std::realloc(d->data, cap);
        if (!grown) return 0;
        d->data = grown;
        d->cap = cap;
    }
    std::memcpy(d->data + d->len, piece, n);
    d->len += n;
    d->data[d->len] = 0;
    return n;
}

// A whole HTTPS body of at most limit bytes (status 200), or false.
static bool https_get(const char *url, size_t limit, long connect_s, long timeout_s, bool ipv4, Download *out)
{
    *out = Download{};
    out->limit = limit;
    if (std::strncmp(url, "https://", 8) != 0) return false;
    const CurlCalls *lib = curl_lib();
    CURL *c = lib ? lib->easy_init() : nullptr;
    if (!c) return false;
    const CurlCalls &cu = *lib;
    cu.easy_setopt(c, CURLOPT_URL, url);
    cu.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    cu.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    cu.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    cu.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    cu.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    cu.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const char *ca = std::getenv("QG_UPDATE_CA_FILE");
    if (ca && ca[0]) cu.easy_setopt(c, CURLOPT_CAINFO, ca);
    cu.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_s);
    cu.easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
    cu.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    cu.easy_setopt(c, CURLOPT_USERAGENT, "QuilGrove/1.0");
    if (ipv4) cu.easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    cu.easy_setopt(c, CURLOPT_WRITEFUNCTION, download_write);
    cu.easy_setopt(c, CURLOPT_WRITEDATA, out);
    CURLcode rc = cu.easy_perform(c);
    long status = 0;
    cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    cu.easy_cleanup(c);
    if (rc != CURLE_OK || status != 200 || out->too_big) {
        bool answered_too_much = status == 200 && out->too_big;
        std::free(out->data);
        *out = Download{};
        out->too_big = answered_too_much;
        return false;
    }
    return true;
}

VersionFetch updater_fetch_version(const char *url, bool ipv4, char *out, size_t capacity)
{
    if (capacity == 0) return VERSION_UNREACHABLE;
    out[0] = 0;
    Download d;
    // More than the version text allows is not a version, but it was an answer.
    if (!https_get(url, UPDATER_VERSION_TEXT_MAX, UPDATER_VERSION_CONNECT_S, 10, ipv4, &d))
        return d.too_big ? VERSION_NOT_TEXT : VERSION_UNREACHABLE;
    size_t n = d.len;
    while (n > 0 && (d.data[n - 1] == '\n' || d.data[n - 1] == '\r' || d.data[n - 1] == ' ' || d.data[n - 1] == '\t')) n--;
    VersionFetch got = n == 0 ? VERSION_UNREACHABLE : VERSION_TEXT;
    if (n > 0 && (n >= capacity || std::memchr(d.data, 0, n))) got = VERSION_NOT_TEXT;
    if (got == VERSION_TEXT) {
        std::memcpy(out, d.data, n);
        out[n] = 0;
    }
    std::free(d.data);
    return got;
}

// ---- unpacking ----

// A name inside the archive that stays inside the folder it is unpacked into.
static bool entry_name_safe(const char *name)
{
    if (!name || !name[0] || name[0] == '/') return false;
    const char *p = name;
    while (*p) {
        const char *end = std::strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : std::strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        p += n;
        while (*p == '/') p++;
    }
    for (const char *q = name; *q; q++)
        if ((unsigned char)*q < 0x20) return false;
    return true;
}

// The folders above an entry (archives may leave their entries out). Names
// are checked and no link is ever made, so each part is a folder of ours.
static bool make_parents(int dir_fd, const char *name)
{
    char path[1024];
    if (std::snprintf(path, sizeof path, "%s", name) >= (int)sizeof path) return false;
    for (char *p = std::strchr(path, '/'); p; p = std::strchr(p + 1, '/')) {
        *p = 0;
        if (path[0] && mkdirat(dir_fd, path, 0755) != 0 && errno != EEXIST) return false;
        *p = '/';
    }
    return true;
}

static bool write_entry(struct archive *a, int dir_fd, const char *name, mode_t mode, int64_t *budget)
{
    if (!make_parents(dir_fd, name)) return false;
    int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = true;
    const void *block;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK || (int64_t)size > *budget) {
            ok = false;
            break;
        }
        *budget -= (int64_t)size;
        if (pwrite(fd, block, size, offset) != (ssize_t)size) {
            ok = false;
            break;
        }
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    return ok;
}

// Unpacks regular files and folders only; any other entry refuses the whole archive.
static bool unpack(const char *bytes, size_t len, const char *dir)
{
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    struct archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_tar(a);
    bool ok = archive_read_open_memory(a, bytes, len) == ARCHIVE_OK;
    int64_t budget = UPDATER_UNPACKED_MAX;
    int entries = 0;
    struct archive_entry *e;
    while (ok) {
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            ok = false;
            break;
        }
        const char *name = archive_entry_pathname(e);
        mode_t type = archive_entry_filetype(e);
        if (!entry_name_safe(name) || archive_entry_hardlink(e) || archive_entry_symlink(e)) {
            ok = false;
            break;
        }
        entries++;
        mode_t perm = (archive_entry_perm(e) & 0100) ? 0755 : 0644;
        if (type == AE_IFDIR) {
            char path[1024];
            std::snprintf(path, sizeof path, "%s", name);
            size_t n = std::strlen(path);
            while (n > 0 && path[n - 1] == '/') path[--n] = 0;
            ok = n > 0 && make_parents(dir_fd, path) && (mkdirat(dir_fd, path, 0755) == 0 || errno == EEXIST);
        } else if (type == AE_IFREG) {
            ok = write_entry(a, dir_fd, name, perm, &budget);
        } else {
            ok = false;   // links, devices, pipes
        }
    }
    archive_read_free(a);
    close(dir_fd);
    return ok && entries > 0;
}

// ---- the swap ----

static int remove_cb(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) {
        DIR *d = opendir(path);
        if (d) {
            while (dirent *e = readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                char child[2048];
                if (std::snprintf(child, sizeof child, "%s/%s", path, e->d_name) < (int)sizeof child) remove_cb(child);
            }
            closedir(d);
        }
        return rmdir(path);
    }
    return unlink(path);
}

static bool is_dir(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static bool is_file(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static bool fail(const char *message)
{
    updater_report_failure(message);
    return false;
}

// Both swaps or neither: the executable and assets are renamed aside to
// ".old", the new ones renamed in; a failure puts the old ones back.
static bool swap_in(const char *stage, const char *exe, const char *install)
{
    char new_exe[1200], new_assets[1200], old_exe[1100], assets[1100], old_assets[1100];
    std::snprintf(new_exe, sizeof new_exe, "%s/quilgrove/quilgrove", stage);
    if (!is_file(new_exe)) std::snprintf(new_exe, sizeof new_exe, "%s/quilgrove", stage);
    if (!is_file(new_exe)) return fail("could not find new quilgrove in update");
    std::snprintf(new_assets, sizeof new_assets, "%s/quilgrove/assets", stage);
    if (!is_dir(new_assets)) std::snprintf(new_assets, sizeof new_assets, "%s/assets", stage);
    bool have_assets = is_dir(new_assets);
    if (!have_assets) log_info("Updater: warning: update archive had no assets/\n");
    std::snprintf(old_exe, sizeof old_exe, "%s.old", exe);
    std::snprintf(assets, sizeof assets, "%s/assets", install);
    std::snprintf(old_assets, sizeof old_assets, "%s/assets.old", install);

    if (chmod(new_exe, 0755) != 0) return fail("could not replace running binary");
    remove_cb(old_exe);
    if (rename(exe, old_exe) != 0) return fail("could not replace running binary");
    if (rename(new_exe, exe) != 0) {
        rename(old_exe, exe);
        return fail("could not replace running binary");
    }
    if (!have_assets) return true;
    remove_cb(old_assets);
    bool had_assets = is_dir(assets) || access(assets, F_OK) == 0;
    if ((had_assets && rename(assets, old_assets) != 0) || rename(new_assets, assets) != 0) {
        if (had_assets && !is_dir(assets) && access(assets, F_OK) != 0) rename(old_assets, assets);
        // The old assets do not fit the new executable: the old one goes back too.
        unlink(exe);
        rename(old_exe, exe);
        return fail("could not install updated assets");
    }
    return true;
}

static bool digest_text_matches(const char *text, size_t len, const uint8_t digest[32])
{
    char want[65];
    hex_lower(digest, 32, want);
    size_t n = 0;
    while (n < len && ascii_is_xdigit((unsigned char)text[n])) n++;
    if (n != 64 || (n < len && !ascii_is_space((unsigned char)text[n]))) return false;
    for (size_t i = 0; i < 64; i++)
        if (ascii_lower(text[i]) != want[i]) return false;
    return true;
}

bool updater_install(const char *site, const char *version, const char *exe)
{
    long parts[3];
    if (!site || !version || !version_parse(version, parts) || !exe || !exe[0] || std::strlen(exe) > 511)
        return fail("no update source or executable");
    char install[1024];
    std::snprintf(install, sizeof install, "%s", exe);
    char *slash = std::strrchr(install, '/');
    if (!slash) return fail("no update source or executable");
    *slash = 0;
    if (!install[0]) std::snprintf(install, sizeof install, "/");

    char url[768], digest_url[800];
    std::snprintf(url, sizeof url, "%s/build/%s/quilgrove-linux-x64-%s.tar.xz", site, version, version);
    std::snprintf(digest_url, sizeof digest_url, "%s.sha256", url);
    log_info("Updater: downloading %s\n", url);
    Download digest, archive;
    if (!https_get(digest_url, 1024, UPDATER_DOWNLOAD_CONNECT_S, 30, false, &digest)) return fail("could not download the update's digest");
    bool got = https_get(url, UPDATER_ARCHIVE_MAX, UPDATER_DOWNLOAD_CONNECT_S, 120, false, &archive);
    if (!got) {
        std::free(digest.data);
        return fail("could not download update");
    }
    uint8_t sum[32];
    sha256(archive.data, archive.len, sum);
    bool matches = digest_text_matches(digest.data, digest.len, sum);
    std::free(digest.data);
    if (!matches) {
        std::free(archive.data);
        return fail("the update does not match its published digest");
    }

    // Unpacked beside the install, so that the swap is renames on one file system.
    char stage[1100];
    std::snprintf(stage, sizeof stage, "%s/.quilgrove-update-XXXXXX", install);
    if (!mkdtemp(stage)) {
        std::free(archive.data);
        return fail("could not extract update archive");
    }
    bool unpacked = unpack(archive.data, archive.len, stage);
    std::free(archive.data);
    bool ok = unpacked ? swap_in(stage, exe, install) : fail("could not extract update archive");
    remove_cb(stage);
    return ok;
}

void updater_set_splash_painter(void (*paint)()) { g_updater.splash_painter = paint; }

// The splash window while the update runs, its picture drawn by the painter
// the game registered (a plain clear without one); none when it cannot open.
static GLFWwindow *splash_open()
{
    if (!glfwInit()) return nullptr;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow *w = glfwCreateWindow(1091, 711, "QuilGrove", nullptr, nullptr);
    if (!w) {
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(w);
    if (g_updater.splash_painter) {
        g_updater.splash_painter();
    } else {
        glClearColor(0.15f, 0.15f, 0.18f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glfwSwapBuffers(w);
    glfwPollEvents();
    return w;
}

static void splash_close(GLFWwindow **w)
{
    if (!*w) return;
    glfwDestroyWindow(*w);
    glfwTerminate();
    *w = nullptr;
}

bool updater_run_update(const char *site, const char *version, const char *exe, bool splash)
{
    GLFWwindow *window = splash ? splash_open() : nullptr;
    bool installed = updater_install(site, version, exe);
    splash_close(&window);
    if (!installed) return false;
    char *const argv[] = {const_cast<char *>(exe), nullptr};
    execv(exe, argv);
    return fail("could not relaunch after update");
}

void updater_report_failure(const char *message)
{
    log_info("Updater: failed: %s\n", message);
    log_error("QuilGrove update failed: %s\n", message);
    char body[256];
    std::snprintf(body, sizeof body, "Update failed: %s. You can keep using this version.", message);
    const char *argv[] = {"notify-send", "-u", "critical", "QuilGrove", body, nullptr};
    platform_spawn(argv, false);
}

// ---- start-up ----

void updater_check_and_update(const char *site)
{
    if (!site || !site[0]) return;
    char url[512], remote[UPDATER_VERSION_TEXT_MAX + 1];
    std::snprintf(url, sizeof url, "%s/latestclient.txt", site);
    VersionFetch got = updater_fetch_version(url, false, remote, sizeof remote);
    if (got == VERSION_UNREACHABLE) got = updater_fetch_version(url, true, remote, sizeof remote);
    if (got == VERSION_UNREACHABLE) {
        log_info("Updater: could not reach %s; continuing with %s\n", url, UPDATER_VERSION);
        g_updater.offline = true;
        return;
    }
    if (got == VERSION_TEXT && !g_updater.force && std::strcmp(remote, UPDATER_VERSION) == 0) return;   // current: nothing to say
    UpdateDecision d = got == VERSION_TEXT ? updater_decide(remote, UPDATER_VERSION, g_updater.force != 0) : UPDATE_MALFORMED;
    if (d == UPDATE_MALFORMED) {
        log_info("Updater: ignoring malformed remote version '%s'\n", remote);
        return;
    }
    log_info("Updater: local=%s remote=%s\n", UPDATER_VERSION, remote);
    if (d != UPDATE_INSTALL) return;
    char exe[1024];
    if (!platform_exe_path(exe) || std::strlen(exe) > 510) {   // an install keeps the path in 512 bytes
        updater_report_failure("could not find the running executable");
        return;
    }
    updater_run_update(site, remote, exe, true);
}
