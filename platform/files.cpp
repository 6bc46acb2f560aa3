// Clock, user-data paths, whole-file reads and atomic whole-file writes of the
// platform layer.
#include "platform/files.h"

#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The data folder, the clock's start and the count behind fresh temporary names.
static struct {
    char data_dir[1024];
    double start;
    bool started;
    unsigned temp_count;   // salts each temporary name
} g_files;

double platform_monotonic_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int64_t platform_monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void platform_restart_clock()
{
    g_files.start = platform_monotonic_seconds();
    g_files.started = true;
}

// The same monotonic clock that GLFW reads, started again at the end of
// platform_init, so it works before and without a window.
double platform_time()
{
    if (!g_files.started) {
        g_files.start = platform_monotonic_seconds();
        g_files.started = true;
    }
    return platform_monotonic_seconds() - g_files.start;
}

void platform_set_data_dir(const char *dir)
{
    std::snprintf(g_files.data_dir, sizeof g_files.data_dir, "%s", dir ? dir : "");
    size_t n = std::strlen(g_files.data_dir);
    while (n > 1 && (g_files.data_dir[n - 1] == '/' || g_files.data_dir[n - 1] == '\\')) g_files.data_dir[--n] = 0;
}

bool platform_data_path(const char *name, char *buf, size_t size)
{
    if (!name || !name[0] || !buf || size <= 1) return false;
    int n = g_files.data_dir[0] ? std::snprintf(buf, size, "%s/%s", g_files.data_dir, name)
                                : std::snprintf(buf, size, "%s", name);
    return n >= 0 && (size_t)n < size;
}

// Only a regular file is read, at the size it has when opened: a read that
// ends early (the file shrank, or an I/O error) is a failed read, never a
// shorter file handed on as whole.
static char *read_whole(FILE *f, size_t *out_len)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return nullptr;
    size_t size = (size_t)st.st_size;
    char *buf = (char *)std::malloc(size + 1);
    if (!buf) return nullptr;
    size_t got = std::fread(buf, 1, size, f);
    if (got != size || std::ferror(f)) {
        std::free(buf);
        return nullptr;
    }
    buf[got] = 0;
    if (out_len) *out_len = got;
    return buf;
}

// Reads the file opened from path, or from "../" + path when allow_parent and
// the path itself does not open.
static char *read_file_from(const char *path, bool allow_parent, size_t *out_len)
{
    if (out_len) *out_len = 0;
    if (!path || !path[0]) return nullptr;
    FILE *f = std::fopen(path, "rb");
    if (!f && allow_parent) {
        char alt[4096];
        if (std::snprintf(alt, sizeof alt, "../%s", path) >= (int)sizeof alt) return nullptr;
        f = std::fopen(alt, "rb");
    }
    if (!f) return nullptr;
    char *buf = read_whole(f, out_len);
    std::fclose(f);
    return buf;
}

char *platform_read_file(const char *path, size_t *out_len) { return read_file_from(path, true, out_len); }
char *platform_read_file_only(const char *path, size_t *out_len) { return read_file_from(path, false, out_len); }

char *platform_read_file_nonempty(const char *path, size_t *out_len)
{
    size_t len = 0;
    char *buf = read_file_from(path, true, &len);
    if (buf && !len) {
        std::free(buf);
        buf = nullptr;
    }
    if (out_len) *out_len = len;
    return buf;
}

// Creates a temporary beside dst under a fresh name, exclusively and without
// following a link: a file or link planted under that name is never written
// through. Returns the descriptor, or -1 with errno set.
static int open_fresh_temp(const char *dst, int mode, char *tmp, size_t cap)
{
    for (int attempt = 0; attempt < 16; attempt++) {
        unsigned salt = (unsigned)(platform_monotonic_seconds() * 1e9) ^ (++g_files.temp_count * 2654435761u);
        if (std::snprintf(tmp, cap, "%s.tmp%d.%08x", dst, (int)getpid(), salt) >= (int)cap) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes a whole file through a temporary beside it and a rename, so a reader
// sees the old file or the new one, never half of it. The temporary gets the
// mode before any byte is written, whatever the process's umask.
bool platform_write_file_atomic(const char *dst, const char *data, size_t len, int mode)
{
    if (!dst || !dst[0]) return false;
    char tmp[1300];
    int fd = open_fresh_temp(dst, mode, tmp, sizeof tmp);
    if (fd < 0) {
        log_error("[Files] cannot write %s: %s\n", dst, std::strerror(errno));
        return false;
    }
    bool ok = fchmod(fd, (mode_t)mode) == 0;
    for (size_t off = 0; ok && off < len;) {
        ssize_t w = write(fd, data + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else off += (size_t)w;
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    int err = ok ? 0 : errno;
    if (ok && rename(tmp, dst) != 0) ok = false, err = errno;
    if (!ok) {
        unlink(tmp);
        log_error("[Files] cannot write %s: %s\n", dst, std::strerror(err ? err : EIO));
    }
    return ok;
}

// A page of a static or heap record that was never written (nor read) is
// neither in memory nor in swap: it reads as zero once touched. The kernel's
// page map of this process tells those apart without touching them.
void platform_zero(void *record, size_t size)
{
    long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        std::memset(record, 0, size);
        return;
    }
    const uintptr_t kPage = (uintptr_t)page_size;   // the page map has one entry a system page
    unsigned char *p = (unsigned char *)record, *end = p + size;
    unsigned char *first = (unsigned char *)(((uintptr_t)p + kPage - 1) / kPage * kPage);
    unsigned char *last = (unsigned char *)((uintptr_t)end / kPage * kPage);
    int fd = first < last ? open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        std::memset(p, 0, size);
        return;
    }
    std::memset(p, 0, (size_t)(first - p));
    std::memset(last, 0, (size_t)(end - last));
    uint64_t entries[512];
    for (unsigned char *page = first; page < last;) {
        size_t want = std::min((size_t)((last - page) / kPage), sizeof entries / sizeof entries[0]);
        ssize_t got = pread(fd, entries, want * sizeof entries[0], (off_t)((uintptr_t)page / kPage * sizeof entries[0]));
        size_t n = got > 0 ? (size_t)got / sizeof entries[0] : 0;
        if (n == 0) {   // unreadable: zero the rest plainly
            std::memset(page, 0, (size_t)(last - page));
            break;
        }
        for (size_t i = 0; i < n; i++, page += kPage)
            if (entries[i] >> 62)   // in memory (bit 63) or swapped out (bit 62)
                std::memset(page, 0, kPage);
    }
    close(fd);
}

bool platform_exe_path(char buf[1024])
{
    ssize_t n = readlink("/proc/self/exe", buf, 1023);
    if (n <= 0) {
        buf[0] = 0;
        return false;
    }
    buf[n] = 0;
    return true;
}

// A path made absolute into out; false when it names nothing or is too long.
static bool absolute_path(const char *path, char out[1024])
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved) || std::strlen(resolved) >= 1024) return false;
    std::memcpy(out, resolved, std::strlen(resolved) + 1);
    return true;
}

bool platform_command_path(const char *argv0, char out[1024])
{
    out[0] = 0;
    if (!argv0 || !argv0[0]) return false;
    if (std::strchr(argv0, '/')) return absolute_path(argv0, out);
    const char *path = std::getenv("PATH");
    for (const char *dir = path; dir && *dir;) {
        const char *end = std::strchr(dir, ':');
        size_t len = end ? (size_t)(end - dir) : std::strlen(dir);
        char candidate[PATH_MAX];
        // An empty entry is the working folder, as the shell takes it.
        int n = len ? std::snprintf(candidate, sizeof candidate, "%.*s/%s", (int)len, dir, argv0)
                    : std::snprintf(candidate, sizeof candidate, "./%s", argv0);
        struct stat st;
        if (n > 0 && n < (int)sizeof candidate && stat(candidate, &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate, X_OK) == 0 && absolute_path(candidate, out))
            return true;
        dir = end ? end + 1 : nullptr;
    }
    return false;
}
