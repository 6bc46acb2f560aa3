// Picture cache: a fixed table of entries by URL and use, each with its texture,
// its reference count, its retry record and the askers waiting on it. A download
// and the decode that follows it on the worker carry the entry's tag, so a reply
// or decoded pixels for an entry evicted or cleared meanwhile are dropped. A
// picture refused for what it is (outside its use's sizes, not a picture, too
// large, data past its header) is remembered by URL and use for the session and
// never fetched again; only a download that failed follows the retry rule.
#include "render/picture_cache.h"

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/request_tag.h"
#include "platform/retry.h"
#include "render/texture.h"

#include <cstring>

enum { PICTURE_WAITERS = 256, PICTURE_REFUSALS_KEPT = 4096 };
enum PictureState : uint8_t { ENTRY_FREE, ENTRY_LOADING, ENTRY_READY, ENTRY_FAILED };

struct PictureEntry {
    uint64_t hash;
    char url[PICTURE_URL_MAX + 1];
    uint8_t state;
    PictureResult result;
    int32_t refs;
    RetryState retry;
    RequestSlot request;            // the download and decode out; its generation survives reuse
    PictureUse use;
    double last_asked;
};

struct PictureWaiter {
    int16_t entry;                  // -1 free
    PictureDoneFn done;
    void *tag;
};

// Lives for the session; picture_cache_clear empties it.
static struct {
    PictureEntry entries[PICTURE_CACHE_ENTRIES];
    PictureWaiter waiters[PICTURE_WAITERS];
    int waiter_count;
    int downloads;
    PictureFreeFn free_texture;
    uint64_t refused[PICTURE_REFUSALS_KEPT];   // URL-and-use keys, a ring: the oldest goes first
    int refused_count, refused_next;
} g_picture_cache;

static uint64_t url_hash(const char *url)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char *p = (const unsigned char *)url; *p; p++) h = (h ^ *p) * 1099511628211ull;
    return h;
}

// One key for a URL taken with one use: a picture refused for one use may fit another.
static uint64_t refusal_key(uint64_t url_hash, const PictureUse &u)
{
    const uint64_t parts[5] = {u.min_bytes, u.max_bytes, (uint64_t)(uint32_t)u.limits.max_side,
                               (uint64_t)(uint32_t)u.limits.fit_w << 32 | (uint32_t)u.limits.fit_h,
                               (uint64_t)u.limits.flip << 1 | (uint64_t)u.limits.mip_levels};
    uint64_t h = url_hash;
    for (uint64_t p : parts) h = (h ^ p) * 1099511628211ull;
    return h;
}

static bool is_refused(uint64_t key)
{
    for (int i = 0; i < g_picture_cache.refused_count; i++)
        if (g_picture_cache.refused[i] == key) return true;
    return false;
}

static void remember_refused(uint64_t key)
{
    if (is_refused(key)) return;
    g_picture_cache.refused[g_picture_cache.refused_next] = key;
    g_picture_cache.refused_next = (g_picture_cache.refused_next + 1) % PICTURE_REFUSALS_KEPT;
    if (g_picture_cache.refused_count < PICTURE_REFUSALS_KEPT) g_picture_cache.refused_count++;
}

static void free_texture(uint32_t *texture)
{
    if (g_picture_cache.free_texture) g_picture_cache.free_texture(texture);
    else texture_delete(texture);
    *texture = 0;
}

static bool same_use(const PictureUse &a, const PictureUse &b)
{
    return a.min_bytes == b.min_bytes && a.max_bytes == b.max_bytes && a.limits.max_side == b.limits.max_side &&
           a.limits.fit_w == b.limits.fit_w && a.limits.fit_h == b.limits.fit_h && a.limits.flip == b.limits.flip &&
           a.limits.mip_levels == b.limits.mip_levels && a.upload == b.upload && a.linear_clamped == b.linear_clamped;
}

static PictureEntry *find(const char *url, uint64_t hash, const PictureUse *use)
{
    for (PictureEntry &e : g_picture_cache.entries)
        if (e.state != ENTRY_FREE && e.hash == hash && std::strcmp(e.url, url) == 0 && same_use(e.use, *use))
            return &e;
    return nullptr;
}

// A free entry, or the least recently asked one that nobody holds or waits on;
// a failed one, whose retry wait would be lost with it, only when no other is left.
static PictureEntry *take_entry()
{
    PictureEntry *best = nullptr;
    for (PictureEntry &e : g_picture_cache.entries) {
        if (e.state == ENTRY_FREE) return &e;
        if (e.refs > 0 || e.state == ENTRY_LOADING) continue;
        bool failed = e.state == ENTRY_FAILED, best_failed = best && best->state == ENTRY_FAILED;
        if (!best || (best_failed && !failed) || (failed == best_failed && e.last_asked < best->last_asked)) best = &e;
    }
    if (!best) return nullptr;
    if (best->result.texture) free_texture(&best->result.texture);
    RequestSlot request = best->request;
    *best = {};
    best->request = request;
    return best;
}

static bool add_waiter(int entry, PictureDoneFn done, void *tag)
{
    if (!done) return true;
    for (PictureWaiter &w : g_picture_cache.waiters) {
        if (w.done) continue;
        w = {(int16_t)entry, done, tag};
        g_picture_cache.waiter_count++;
        return true;
    }
    return false;
}

static void deliver(int entry)
{
    PictureEntry &e = g_picture_cache.entries[entry];
    for (PictureWaiter &w : g_picture_cache.waiters) {
        if (!w.done || w.entry != entry) continue;
        PictureWaiter taken = w;
        w = {-1, nullptr, nullptr};
        g_picture_cache.waiter_count--;
        PictureResult r = e.state == ENTRY_READY ? e.result : PictureResult{};
        if (taken.done(taken.tag, &r) && r.texture) e.refs++;
    }
}

// How a try ended: a texture; a failure that the retry rule may try again (no
// body, no texture made); a refusal of the picture itself, for the session.
enum Outcome { OUTCOME_MADE, OUTCOME_FAILED, OUTCOME_REFUSED };

static void settle(int entry, Outcome outcome, uint32_t texture, int w, int h)
{
    PictureEntry &e = g_picture_cache.entries[entry];
    if (outcome == OUTCOME_MADE) {
        e.state = ENTRY_READY;
        e.result = {texture, w, h};
        retry_succeeded(&e.retry);
    } else if (outcome == OUTCOME_REFUSED) {
        e.state = ENTRY_FAILED;
        remember_refused(refusal_key(e.hash, e.use));
        log_error("[Pictures] %s refused, not fetched again\n", e.url);
    } else {
        e.state = ENTRY_FAILED;
        if (!retry_failed(&e.retry)) log_error("[Pictures] giving up on %s\n", e.url);
    }
    deliver(entry);
}

// The entry a download or decode answers for, while that request is still its current one; -1 when stale.
static int current_entry(void *user)
{
    RequestTag t = request_tag_read(user);
    if (t.kind != REQ_PICTURE || t.slot >= PICTURE_CACHE_ENTRIES) return -1;
    const PictureEntry &e = g_picture_cache.entries[t.slot];
    if (!e.request.in_flight || !request_tag_is(user, REQ_PICTURE, t.slot, e.request.generation)) return -1;
    return (int)t.slot;
}

static uint32_t upload(const PictureUse &use, const unsigned char *rgba, int w, int h)
{
    if (use.upload) return use.upload(rgba, w, h);
    if (!platform_gl_current()) return 0;
    return use.linear_clamped ? texture_create_linear_clamped(rgba, w, h) : texture_create_from_pixels(rgba, w, h, 4);
}

// Back from the worker, on the main thread: the texture is made here.
static void on_decoded(void *user, unsigned char *rgba, int w, int h)
{
    int entry = current_entry(user);
    if (entry < 0) return;   // evicted or cleared while decoding: the pixels are simply freed
    PictureEntry &e = g_picture_cache.entries[entry];
    request_slot_accept(&e.request, user, REQ_PICTURE, (uint32_t)entry);
    if (!rgba || w <= 0 || h <= 0) {
        settle(entry, OUTCOME_REFUSED, 0, 0, 0);   // not a picture, or refused by its size or data
        return;
    }
    uint32_t texture = upload(e.use, rgba, w, h);
    settle(entry, texture ? OUTCOME_MADE : OUTCOME_FAILED, texture, w, h);
}

// The download's end: a body within the use's sizes goes to the worker; the
// request stays out until its texture is made.
static void on_picture(const char *, const unsigned char *body, size_t len, void *user)
{
    int entry = current_entry(user);
    if (entry < 0) return;   // evicted or cleared meanwhile
    PictureEntry &e = g_picture_cache.entries[entry];
    // Only a picture the server answered with success is judged for what it
    // is; an error page is a failed download like no answer at all.
    long status = http_completion_status();
    bool arrived = body && len && (status == 0 || (status >= 200 && status < 300));
    bool sized = arrived && len >= e.use.min_bytes && (!e.use.max_bytes || len <= e.use.max_bytes);
    if (sized && picture_decode_async(body, len, &e.use.limits, on_decoded, user)) return;
    request_slot_accept(&e.request, user, REQ_PICTURE, (uint32_t)entry);
    settle(entry, arrived && !sized ? OUTCOME_REFUSED : OUTCOME_FAILED, 0, 0, 0);
}

PictureAsk picture_cache_ask(const char *url, PictureFetchFn fetch, const PictureUse *use, PictureDoneFn done,
                             void *tag, PictureResult *held)
{
    if (held) *held = {};
    if (!url || !url[0] || std::strlen(url) > PICTURE_URL_MAX || !use) return PICTURE_REFUSED;
    uint64_t hash = url_hash(url);
    PictureEntry *e = find(url, hash, use);
    if (e) e->last_asked = retry_now();
    if (e && e->state == ENTRY_READY) {
        if (held) *held = e->result;
        e->refs++;
        return PICTURE_HELD;
    }
    if (e && e->state == ENTRY_LOADING)
        return add_waiter((int)(e - g_picture_cache.entries), done, tag) ? PICTURE_STARTED : PICTURE_REFUSED;
    if ((!e || e->state == ENTRY_FAILED) && is_refused(refusal_key(hash, *use))) return PICTURE_REFUSED;
    if (e && !retry_may_try(&e->retry)) return PICTURE_REFUSED;
    if (!e) {
        if (!(e = take_entry())) return PICTURE_REFUSED;
        e->hash = hash;
        std::memcpy(e->url, url, std::strlen(url) + 1);
        e->use = *use;
        e->last_asked = retry_now();
    }
    int index = (int)(e - g_picture_cache.entries);
    if (!add_waiter(index, done, tag)) return PICTURE_REFUSED;
    e->state = ENTRY_LOADING;
    g_picture_cache.downloads++;
    (fetch ? fetch : http_get_async)(e->url, on_picture, request_slot_begin(&e->request, REQ_PICTURE, (uint32_t)index));
    return PICTURE_STARTED;
}

bool picture_cache_request(const char *url, PictureFetchFn fetch, const PictureUse *use, PictureDoneFn done, void *tag,
                           uint32_t *texture)
{
    PictureResult held;
    PictureAsk ask = picture_cache_ask(url, fetch, use, done, tag, &held);
    if (ask == PICTURE_HELD) *texture = held.texture;
    return ask == PICTURE_STARTED;
}

void picture_cache_release(uint32_t *texture)
{
    if (!texture || !*texture) return;
    for (PictureEntry &e : g_picture_cache.entries)
        if (e.state == ENTRY_READY && e.result.texture == *texture) {
            if (e.refs > 0) e.refs--;
            break;
        }
    *texture = 0;
}

bool picture_cache_holds(const char *url)
{
    if (!url) return false;
    uint64_t hash = url_hash(url);
    for (const PictureEntry &e : g_picture_cache.entries)
        if (e.state == ENTRY_READY && e.hash == hash && std::strcmp(e.url, url) == 0) return true;
    return false;
}

int picture_cache_downloads() { return g_picture_cache.downloads; }

void picture_cache_set_free(PictureFreeFn free_texture) { g_picture_cache.free_texture = free_texture; }

void picture_cache_clear()
{
    for (PictureEntry &e : g_picture_cache.entries) {
        if (e.result.texture) free_texture(&e.result.texture);
        RequestSlot request = e.request;
        e = {};
        request_slot_drop(&request);
        e.request = request;
    }
    for (PictureWaiter &w : g_picture_cache.waiters) w = {-1, nullptr, nullptr};
    g_picture_cache.waiter_count = 0;
    g_picture_cache.downloads = 0;
    g_picture_cache.refused_count = g_picture_cache.refused_next = 0;
}
