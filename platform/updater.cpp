// The self-updater. Downloads go through libcurl restricted to HTTPS (also
// across redirects) with certificate and host checks on; the CA file is the
// QG_UPDATE_CA_FILE setting when set (tests), there is no switch to turn the
// checks off. Nothing is ever written to a fixed temporary name.
#include "platform/updater.h"

#include "platform/audio.h"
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
#include <sys/file.h>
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

// A folder's own entries made durable (after renames in it).
static void sync_dir_at(int dir_fd, const char *name)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Every folder below path and path itself made durable, deepest first: the
// unpacked files were synced as they were written, their names were not.
static void sync_tree(const char *path)
{
    DIR *d = opendir(path);
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        char child[2048];
        bool fits = std::snprintf(child, sizeof child, "%s/%s", path, e->d_name) < (int)sizeof child;
        if (fits && is_dir(child)) sync_tree(child);
    }
    fsync(dirfd(d));
    closedir(d);
}

// The swap exchanges the install's executable, its decoding program and its
// assets folder, in that order, with the staged new ones (renameat2 with
// RENAME_EXCHANGE): each step leaves a whole executable, decoder and folder in
// place, the other ones in the stage folder. The stage's journal, written
// before the first exchange, names the new ones by inode, so a start after a
// kill tells how far the swap got: with the new executable in place it
// finishes the swap, else it rolls back. The stage is locked (flock) while its
// updater lives, so a start beside it leaves it alone.
static const char kStagePrefix[] = ".quilgrove-update-";
static const char kJournal[] = "swap-journal";

// What a swap exchanges, in order; the executable first, as a start after a
// kill goes by it. Each item's step is UPDATER_STEP_EXE + its index, its
// ".old" copy's UPDATER_STEP_OLD_EXE + its index.
enum { SWAP_EXE, SWAP_DECODER, SWAP_ASSETS, SWAP_ITEMS };
static const struct SwapItem {
    const char *name;      // in the archive, and in the install but for the executable's (the running one's)
    const char *staged;    // in the stage folder
    bool folder;
    const char *failure;   // when it cannot go in
} kSwapItems[SWAP_ITEMS] = {
    {"quilgrove", "swap-exe", false, "could not replace running binary"},
    {AUDIO_DECODER_PROGRAM, "swap-decoder", false, "could not install the updated decoder"},
    {"assets", "swap-assets", true, "could not install updated assets"},
};

struct SwapJournal {
    unsigned long long ino[SWAP_ITEMS];   // the new ones; 0: the update has none (never the executable)
    char exe[256];                        // the executable's name in the install folder
};

static const char *item_name(const SwapJournal *j, int i) { return i == SWAP_EXE ? j->exe : kSwapItems[i].name; }

// An item's staged name, from the install folder.
static void item_staged(char out[320], const char *stage_name, int i)
{
    std::snprintf(out, 320, "%s/%s", stage_name, kSwapItems[i].staged);
}

static void (*g_swap_hook)(int step);
void updater_set_swap_hook(void (*after_step)(int step)) { g_swap_hook = after_step; }

static void swap_step_done(int step)
{
    if (g_swap_hook) g_swap_hook(step);
}

static unsigned long long inode_at(int dir_fd, const char *name)
{
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (unsigned long long)st.st_ino : 0;
}

// "<exe inode> <assets inode> <exe name>\n<decoder inode>\n"; a missing, odd or
// foreign journal is none. The decoder's line came later: a journal without it
// (a swap cut short before updates carried the decoder) left the decoder alone.
static bool journal_read(int stage_fd, SwapJournal *j)
{
    *j = SwapJournal{};
    int fd = openat(stage_fd, kJournal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char text[400];
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    char name[256];
    if (std::sscanf(text, "%llu %llu %255[^/\n]", &j->ino[SWAP_EXE], &j->ino[SWAP_ASSETS], name) != 3 || !j->ino[SWAP_EXE])
        return false;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    const char *line = std::strchr(text, '\n');
    if (line && line[1] && std::sscanf(line + 1, "%llu", &j->ino[SWAP_DECODER]) != 1) return false;
    std::snprintf(j->exe, sizeof j->exe, "%s", name);
    return true;
}

static bool exchange_at(int dir_fd, const char *a, const char *b)
{
    return renameat2(dir_fd, a, dir_fd, b, RENAME_EXCHANGE) == 0;
}

// The new one (journal's inode) from the stage into the install: exchanged
// with the old one, or renamed in when the install has none. True when it is in.
static bool put_in(int dir, const char *installed, const char *staged, unsigned long long ino)
{
    if (inode_at(dir, installed) == ino) return true;
    if (inode_at(dir, staged) != ino) return false;
    bool ok = inode_at(dir, installed) ? exchange_at(dir, installed, staged)
                                       : renameat2(dir, staged, dir, installed, RENAME_NOREPLACE) == 0;
    if (ok) fsync(dir);
    return ok;
}

// The old one back from the stage, where the new one is in the install.
static bool take_out(int dir, const char *installed, const char *staged, unsigned long long ino)
{
    if (!ino || inode_at(dir, installed) != ino) return true;
    bool ok = inode_at(dir, staged) ? exchange_at(dir, installed, staged)
                                    : renameat2(dir, installed, dir, staged, RENAME_NOREPLACE) == 0;
    if (ok) fsync(dir);
    return ok;
}

// Every new one the journal names into the install, in order; the failure of
// the first that cannot go in, or null.
static const char *swap_forward(int dir, const char *stage_name, const SwapJournal *j)
{
    for (int i = 0; i < SWAP_ITEMS; i++) {
        if (!j->ino[i]) continue;
        char staged[320];
        item_staged(staged, stage_name, i);
        if (!put_in(dir, item_name(j, i), staged, j->ino[i])) return kSwapItems[i].failure;
        sync_dir_at(dir, stage_name);
        swap_step_done(UPDATER_STEP_EXE + i);
    }
    return nullptr;
}

// The old ones back, last in first out, so that what is in stays in the
// swap's order; false when one could not go back.
static bool swap_back(int dir, const char *stage_name, const SwapJournal *j)
{
    for (int i = SWAP_ITEMS - 1; i >= 0; i--) {
        char staged[320];
        item_staged(staged, stage_name, i);
        if (!take_out(dir, item_name(j, i), staged, j->ino[i])) return false;
    }
    return true;
}

// After all the exchanges: the old ones become the ".old" copies, and the
// stage goes.
static void swap_finish(int dir, const char *install, const char *stage_name, const SwapJournal *j)
{
    char path[1400];
    for (int i = 0; i < SWAP_ITEMS; i++) {
        char staged[320], old[300];
        item_staged(staged, stage_name, i);
        if (!j->ino[i] || !inode_at(dir, staged)) continue;
        std::snprintf(old, sizeof old, "%s.old", item_name(j, i));
        std::snprintf(path, sizeof path, "%s/%s", install, old);
        remove_cb(path);
        renameat(dir, staged, dir, old);
        fsync(dir);
        swap_step_done(UPDATER_STEP_OLD_EXE + i);
    }
    std::snprintf(path, sizeof path, "%s/%s", install, stage_name);
    remove_cb(path);
    fsync(dir);
}

// Finishes the swap a journal describes when its new executable is in place,
// else puts back what is new; false when the install is left half swapped.
static bool swap_settle(int dir, const char *install, const char *stage_name, const SwapJournal *j, bool *finished)
{
    *finished = inode_at(dir, j->exe) == j->ino[SWAP_EXE];
    if (*finished && !swap_forward(dir, stage_name, j)) {
        swap_finish(dir, install, stage_name, j);
        return true;
    }
    *finished = false;
    if (!swap_back(dir, stage_name, j)) return false;
    char path[1400];
    std::snprintf(path, sizeof path, "%s/%s", install, stage_name);
    remove_cb(path);
    fsync(dir);
    return true;
}

static bool drop_stage(const char *stage, const char *message)
{
    remove_cb(stage);
    return fail(message);
}

// The unpacked update into the install: the new executable, decoder and
// assets (each in "quilgrove/" or at the top) moved to the stage's fixed names,
// the journal written, then the exchanges. An update without a decoder or
// assets leaves the installed ones alone. A failure puts the old ones back; the
// stage is gone afterwards unless the install could not be put back, when the
// next start settles it.
static bool swap_in(const char *install, const char *stage_name, const char *exe_name)
{
    char stage[1400];
    std::snprintf(stage, sizeof stage, "%s/%s", install, stage_name);
    SwapJournal j = {};
    std::snprintf(j.exe, sizeof j.exe, "%s", exe_name);
    bool have[SWAP_ITEMS];
    for (int i = 0; i < SWAP_ITEMS; i++) {
        const SwapItem &item = kSwapItems[i];
        char found[1500], staged[1500];
        std::snprintf(found, sizeof found, "%s/quilgrove/%s", stage, item.name);
        if (item.folder ? !is_dir(found) : !is_file(found)) std::snprintf(found, sizeof found, "%s/%s", stage, item.name);
        have[i] = item.folder ? is_dir(found) : is_file(found);
        if (!have[i] && i == SWAP_EXE) return drop_stage(stage, "could not find new quilgrove in update");
        if (!have[i]) {
            log_info("Updater: warning: update archive had no %s%s\n", item.name, item.folder ? "/" : "");
            continue;
        }
        std::snprintf(staged, sizeof staged, "%s/%s", stage, item.staged);
        if ((!item.folder && chmod(found, 0755) != 0) || rename(found, staged) != 0) return drop_stage(stage, item.failure);
    }

    int dir = open(install, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return drop_stage(stage, "could not replace running binary");
    bool named = true;
    for (int i = 0; i < SWAP_ITEMS; i++) {
        char staged[320];
        item_staged(staged, stage_name, i);
        j.ino[i] = have[i] ? inode_at(dir, staged) : 0;
        if (have[i] && !j.ino[i]) named = false;
    }
    char text[400];
    int len = std::snprintf(text, sizeof text, "%llu %llu %s\n%llu\n", j.ino[SWAP_EXE], j.ino[SWAP_ASSETS], j.exe,
                            j.ino[SWAP_DECODER]);
    char journal[1500];
    std::snprintf(journal, sizeof journal, "%s/%s", stage, kJournal);
    sync_tree(stage);
    if (!named || !platform_write_file_atomic(journal, text, (size_t)len, 0644)) {
        close(dir);
        return drop_stage(stage, "could not replace running binary");
    }
    sync_dir_at(dir, stage_name);
    swap_step_done(UPDATER_STEP_JOURNAL);

    const char *failure = swap_forward(dir, stage_name, &j);
    if (!failure) {
        swap_finish(dir, install, stage_name, &j);
        close(dir);
        return true;
    }
    // The new ones that went in do not fit the old ones left: all go back.
    if (swap_back(dir, stage_name, &j))
        remove_cb(stage);
    else
        log_error("Updater: the install is half updated; the next start completes it\n");
    close(dir);
    return fail(failure);
}

// A stage folder, locked by its updater against a start beside it (released by
// the updater's end, a kill included); -1 when another holds it.
static int stage_lock(int dir, const char *name)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void updater_recover(const char *exe)
{
    char install[1024];
    if (!exe || std::snprintf(install, sizeof install, "%s", exe) >= (int)sizeof install) return;
    char *slash = std::strrchr(install, '/');
    if (!slash) return;
    if (slash == install) slash[1] = 0;
    else *slash = 0;
    int dir = open(install, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR *d = fdopendir(dup(dir));
    if (!d) {
        close(dir);
        return;
    }
    // Names first: settling a stage changes the folder being read.
    char names[16][64];
    int count = 0;
    while (dirent *e = readdir(d))
        if (count < 16 && !std::strncmp(e->d_name, kStagePrefix, sizeof kStagePrefix - 1) && std::strlen(e->d_name) < 64)
            std::memcpy(names[count++], e->d_name, std::strlen(e->d_name) + 1);
    closedir(d);
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (fstatat(dir, names[i], &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        int lock = stage_lock(dir, names[i]);
        if (lock < 0) continue;   // an updater beside this start is using it
        SwapJournal j;
        bool finished = false;
        char path[1200];
        std::snprintf(path, sizeof path, "%s/%s", install, names[i]);
        if (!journal_read(lock, &j)) {
            // The swap never began: a download or unpack cut short.
            if (remove_cb(path) == 0) log_info("Updater: removed the unfinished update %s\n", names[i]);
            fsync(dir);
        } else if (swap_settle(dir, install, names[i], &j, &finished)) {
            log_info("Updater: %s the interrupted update\n", finished ? "finished" : "rolled back");
        } else {
            log_error("Updater: could not settle the interrupted update in %s\n", path);
        }
        close(lock);
    }
    close(dir);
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
    std::snprintf(stage, sizeof stage, "%s/%sXXXXXX", install, kStagePrefix);
    bool made = mkdtemp(stage) != nullptr;
    int lock = made ? stage_lock(AT_FDCWD, stage) : -1;
    if (lock < 0) {
        if (made) rmdir(stage);
        std::free(archive.data);
        return fail("could not extract update archive");
    }
    bool unpacked = unpack(archive.data, archive.len, stage);
    std::free(archive.data);
    if (unpacked) swap_step_done(UPDATER_STEP_UNPACKED);
    bool ok = unpacked ? swap_in(install, std::strrchr(stage, '/') + 1, std::strrchr(exe, '/') + 1)
                       : drop_stage(stage, "could not extract update archive");
    close(lock);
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
