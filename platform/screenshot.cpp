// F2 screenshots and their cloud upload. The capture reads the back buffer
// before the frame's swap (after a swap its contents are undefined), flips it
// to top row first and writes it under a name of its own; the upload runs on
// a detached thread that owns its copy of the pixels and the session fields.
#include "platform/screenshot.h"

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The label the MAC key is derived from, shared with the service. It is the
// QG_SHOT_KEY_LABEL environment setting when set; never printed.
static const char kDefaultKeyLabel[] = "QuilGrove-Screenshot-Integrity-v1!";
static_assert(sizeof kDefaultKeyLabel - 1 == SHOT_LABEL_LEN, "the label is 34 bytes");

struct PngBuffer {
    unsigned char *data;
    size_t len, cap;
    bool failed;
};

// The screenshot being taken, its calls out and the picture buffer kept for the next.
static struct {
    ScreenshotHooks hooks;
    bool pending;
    std::atomic<int> running;
    // One picture buffer kept for the next F2, so the main thread's read lands
    // in memory already mapped.
    std::mutex spare_lock;
    uint8_t *spare;
    size_t spare_cap;
} g_screenshot;

static uint8_t *buffer_take(size_t size, size_t *cap)
{
    uint8_t *b = nullptr;
    {
        std::lock_guard<std::mutex> g(g_screenshot.spare_lock);
        if (g_screenshot.spare && g_screenshot.spare_cap >= size) {
            b = g_screenshot.spare;
            *cap = g_screenshot.spare_cap;
            g_screenshot.spare = nullptr;
        }
    }
    if (!b) {
        b = (uint8_t *)std::malloc(size);
        *cap = size;
    }
    return b;
}

static void buffer_give_back(uint8_t *b, size_t cap)
{
    if (!b) return;
    std::lock_guard<std::mutex> g(g_screenshot.spare_lock);
    if (g_screenshot.spare && g_screenshot.spare_cap >= cap) {
        std::free(b);
        return;
    }
    std::free(g_screenshot.spare);
    g_screenshot.spare = b;
    g_screenshot.spare_cap = cap;
}

void screenshot_set_hooks(const ScreenshotHooks *hooks)
{
    g_screenshot.hooks = hooks ? *hooks : ScreenshotHooks{};
}

void screenshot_take(GLFWwindow *) { g_screenshot.pending = true; }

int screenshot_jobs_running() { return g_screenshot.running.load(); }

// ---- signing ----

static void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Signed message, little-endian:
//   0  7  "QGSHOT1"         7  4  game id        11  4  user id
//  15  8  Unix seconds      23 16  nonce          39  4  width
//  43  4  height            47 32  SHA-256 of the RGB pixels
void screenshot_message(uint8_t out[SHOT_MESSAGE_LEN], int32_t game_id, int32_t user_id, uint64_t unix_time,
                        const uint8_t nonce[16], int32_t w, int32_t h, const uint8_t rgb_sha[32])
{
    std::memcpy(out, "QGSHOT1", 7);
    put_u32(out + 7, (uint32_t)game_id);
    put_u32(out + 11, (uint32_t)user_id);
    put_u32(out + 15, (uint32_t)unix_time);
    put_u32(out + 19, (uint32_t)(unix_time >> 32));
    std::memcpy(out + 23, nonce, 16);
    put_u32(out + 39, (uint32_t)w);
    put_u32(out + 43, (uint32_t)h);
    std::memcpy(out + 47, rgb_sha, 32);
}

bool screenshot_mac_key(uint8_t key[32])
{
    const char *label = std::getenv("QG_SHOT_KEY_LABEL");
    if (!label || !label[0]) label = kDefaultKeyLabel;
    if (std::strlen(label) != SHOT_LABEL_LEN) return false;
    sha256(label, SHOT_LABEL_LEN, key);
    return true;
}

static bool read_entropy(uint8_t *out, size_t n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    return got == n;
}

// ---- PNG ----

void screenshot_png_append(void *sink, void *bytes, int count)
{
    PngBuffer *b = (PngBuffer *)sink;
    if (b->failed || count <= 0) return;
    if (b->len + (size_t)count > b->cap) {
        size_t cap = b->cap ? b->cap : 256 * 1024;
        while (cap < b->len + (size_t)count) cap *= 2;
        unsigned char *grown = (unsigned char *)std::realloc(b->data, cap);
        if (!grown) {
            b->failed = true;
            return;
        }
        b->data = grown;
        b->cap = cap;
    }
    std::memcpy(b->data + b->len, bytes, (size_t)count);
    b->len += (size_t)count;
}

static bool png_encode(const uint8_t *rgb, int w, int h, PngBuffer *out)
{
    *out = PngBuffer{};
    int ok = stbi_write_png_to_func(screenshot_png_append, out, w, h, 3, rgb, w * 3);
    if (!ok || out->failed || out->len < 32) {
        std::free(out->data);
        *out = PngBuffer{};
        return false;
    }
    return true;
}

// ---- local file ----

// "screenshot_YYYYMMDD_HHMMSS.png" from the moment of the capture; a second
// picture in the same second gets "_2", "_3"... so that none is replaced.
static bool save_png_bytes(const PngBuffer *png, time_t when, char *name, size_t cap)
{
    struct tm t;
    localtime_r(&when, &t);
    char stem[96];
    std::snprintf(stem, sizeof stem, "screenshot_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    for (int n = 1; n <= 999; n++) {
        if (n == 1) std::snprintf(name, cap, "%s.png", stem);
        else std::snprintf(name, cap, "%s_%d.png", stem, n);
        // Claim the name first: the write below renames over our own empty file only.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        close(fd);
        if (platform_write_file_atomic(name, (const char *)png->data, png->len, 0644)) return true;
        unlink(name);
        return false;
    }
    return false;
}

bool screenshot_save(const uint8_t *rgb, int w, int h, char *name, size_t cap)
{
    if (!rgb || w <= 0 || h <= 0 || cap < 48) return false;
    PngBuffer png;
    if (!png_encode(rgb, w, h, &png)) return false;
    bool saved = save_png_bytes(&png, std::time(nullptr), name, cap);
    std::free(png.data);
    if (saved) log_info("Saved %s (%dx%d)\n", name, w, h);
    return saved;
}

// ---- the worker: PNG once, then the file and/or the upload ----

struct ShotJob {
    uint8_t *rgb;                 // width x height x 3, top row first; owned
    size_t rgb_cap;               // its allocation, with a spare row
    bool bottom_up;               // as read back: the worker flips it first
    int32_t width, height;
    bool save_file;
    time_t taken;                 // names the file
    bool upload;
    int32_t user_id, game_id;
    char token[512];
    char base_url[256];
    bool (*reply_ok)(const char *reply);
};

static void job_free(ShotJob *j)
{
    if (j->rgb_cap) buffer_give_back(j->rgb, j->rgb_cap);
    else std::free(j->rgb);
    explicit_bzero(j->token, sizeof j->token);
    std::free(j);
}

static void upload(const ShotJob *j, const PngBuffer *png)
{
    uint8_t nonce[16], rgb_sha[32], key[32], message[SHOT_MESSAGE_LEN], mac[32];
    if (!read_entropy(nonce, sizeof nonce)) {
        log_info("[Screenshot] cloud save failed: no entropy\n");
        return;
    }
    if (!screenshot_mac_key(key)) {
        log_info("[Screenshot] cloud save failed: the key label setting is not %d bytes\n", SHOT_LABEL_LEN);
        return;
    }
    sha256(j->rgb, (size_t)j->width * (size_t)j->height * 3, rgb_sha);
    uint64_t now = (uint64_t)std::time(nullptr);
    screenshot_message(message, j->game_id, j->user_id, now, nonce, j->width, j->height, rgb_sha);
    hmac_sha256(key, sizeof key, message, sizeof message, mac);
    explicit_bzero(key, sizeof key);

    char game[16], user[16], ts[24], w[16], h[16], nonce_hex[33], sha_hex[65], mac_hex[65];
    std::snprintf(game, sizeof game, "%d", j->game_id);
    std::snprintf(user, sizeof user, "%u", (unsigned)j->user_id);
    std::snprintf(ts, sizeof ts, "%" PRIu64, now);
    std::snprintf(w, sizeof w, "%d", j->width);
    std::snprintf(h, sizeof h, "%d", j->height);
    hex_lower(nonce, 16, nonce_hex);
    hex_lower(rgb_sha, 32, sha_hex);
    hex_lower(mac, 32, mac_hex);
    const HttpFormField fields[] = {
        {"action", "upload"}, {"game_id", game}, {"user_id", user}, {"ts", ts}, {"nonce", nonce_hex},
        {"w", w}, {"h", h}, {"rgb_sha", sha_hex}, {"mac", mac_hex},
    };
    char url[320];
    size_t base = std::strlen(j->base_url);
    while (base > 0 && j->base_url[base - 1] == '/') base--;
    std::snprintf(url, sizeof url, "%.*s/api/screenshots.php", (int)base, j->base_url);

    size_t reply_len = 0;
    char *reply = http_post_multipart(url, j->token, fields, (int)(sizeof fields / sizeof fields[0]), "png",
                                      "shot.png", png->data, png->len, &reply_len);
    if (reply && reply_len > 0 && j->reply_ok && j->reply_ok(reply)) {
        log_info("[Screenshot] cloud saved for game %d\n", j->game_id);
    } else if (reply && reply_len > 0) {
        log_info("[Screenshot] cloud save rejected: %s\n", reply);
    } else {
        const char *err = http_last_error();
        log_info("[Screenshot] cloud save failed: %s\n", err && err[0] ? err : "network");
    }
    std::free(reply);
}

static void *screenshot_upload_thread(void *arg)
{
    ShotJob *j = (ShotJob *)arg;
    // Background work: the frames keep the processor first.
    setpriority(PRIO_PROCESS, (id_t)gettid(), 10);
    if (j->bottom_up) {
        size_t row = (size_t)j->width * 3;
        uint8_t *spare = j->rgb + row * (size_t)j->height;
        for (int y = 0; y < j->height / 2; y++) {
            uint8_t *a = j->rgb + row * (size_t)y, *b = j->rgb + row * (size_t)(j->height - 1 - y);
            std::memcpy(spare, a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, spare, row);
        }
    }
    PngBuffer png;
    if (!png_encode(j->rgb, j->width, j->height, &png)) {
        if (j->upload) log_info("[Screenshot] cloud save failed: png encode\n");
    } else {
        char name[128];
        if (j->save_file && save_png_bytes(&png, j->taken, name, sizeof name))
            log_info("Saved %s (%dx%d)\n", name, j->width, j->height);
        if (j->upload) upload(j, &png);
    }
    std::free(png.data);
    job_free(j);
    g_screenshot.running.fetch_sub(1);
    return nullptr;
}

// The upload identity, when the picture may go to the service.
static bool upload_allowed(ShotJob *j)
{
    int w = j->width, h = j->height;
    if (w < SHOT_MIN_W || h < SHOT_MIN_H || (int64_t)w * h > SHOT_MAX_PIXELS) return false;
    UploadSessionInfo info = {};
    if (!g_screenshot.hooks.upload_info || !g_screenshot.hooks.upload_info(&info)) return false;
    if (!info.ok || !info.token || !info.token[0] || info.game_id < 1 || info.user_id == 0) return false;
    j->user_id = info.user_id;
    j->game_id = info.game_id;
    std::snprintf(j->token, sizeof j->token, "%s", info.token);
    const char *base = info.base_url && info.base_url[0] ? info.base_url
                       : g_screenshot.hooks.builtin_site ? g_screenshot.hooks.builtin_site() : "";
    if (!base || !base[0]) return false;   // no site: the picture stays a file
    std::snprintf(j->base_url, sizeof j->base_url, "%s", base);
    j->reply_ok = g_screenshot.hooks.reply_ok;
    return true;
}

// Takes the job (and its pixels) in every case.
static bool job_start(ShotJob *j)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    g_screenshot.running.fetch_add(1);
    bool started = pthread_create(&thread, &attr, screenshot_upload_thread, j) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        g_screenshot.running.fetch_sub(1);
        job_free(j);
    }
    return started;
}

static ShotJob *job_new(uint8_t *rgb, int w, int h)
{
    ShotJob *j = (ShotJob *)std::calloc(1, sizeof *j);
    if (!j) {
        std::free(rgb);
        return nullptr;
    }
    j->rgb = rgb;
    j->width = w;
    j->height = h;
    return j;
}

bool screenshot_cloud_save(const uint8_t *rgb, int w, int h)
{
    if (!rgb || w <= 0 || h <= 0) return false;
    ShotJob probe = {};
    probe.width = w;
    probe.height = h;
    if (!upload_allowed(&probe)) return false;
    size_t size = (size_t)w * (size_t)h * 3;
    uint8_t *copy = (uint8_t *)std::malloc(size);
    if (!copy) return false;
    std::memcpy(copy, rgb, size);
    ShotJob *j = job_new(copy, w, h);
    if (!j) return false;
    *j = probe;
    j->rgb = copy;
    j->upload = true;
    explicit_bzero(probe.token, sizeof probe.token);
    return job_start(j);
}

// ---- capture ----

// The main thread's share: read the back buffer into a buffer kept from the
// last picture; the worker flips, encodes, writes and uploads.
void screenshot_capture_pending(GLFWwindow *w)
{
    if (!g_screenshot.pending) return;
    g_screenshot.pending = false;
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(w, &fw, &fh);
    if (fw <= 0 || fh <= 0) return;
    size_t row = (size_t)fw * 3, cap = 0;
    uint8_t *rgb = buffer_take(row * (size_t)fh + row, &cap);
    if (!rgb) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fw, fh, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    ShotJob *j = job_new(rgb, fw, fh);
    if (!j) return;
    j->rgb_cap = cap;
    j->bottom_up = true;
    j->save_file = true;
    j->taken = std::time(nullptr);
    j->upload = upload_allowed(j);
    job_start(j);
}
