// Pictures by URL for the session: thumbnails, icons and the like are fetched
// once, decoded beside the frame within the limits of their use and kept as
// textures, so a list opened again fetches nothing already held. Users hold a
// reference per texture they keep and give it back; only pictures nobody holds
// are evicted, the least recently asked first. A picture refused for what it
// is (outside its use's sizes, not a picture, too large, more data than its
// header says) is not fetched again for the session; a failed download follows
// the retry rule (platform/retry.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/http.h"
#include "render/texture.h"

enum { PICTURE_CACHE_ENTRIES = 512, PICTURE_URL_MAX = 511 };

struct PictureResult {
    uint32_t texture;               // 0: the picture failed (download, decode or upload)
    int32_t width, height;          // the texture's size (after fitting)
};

// How one use takes its pictures: the body sizes it accepts, the size it refuses
// from the header and the size it keeps (PictureLimits), and how the pixels become
// a texture on the main thread. One picture is held per URL and use.
typedef uint32_t (*PictureUploadFn)(const unsigned char *rgba, int w, int h);   // texture or 0
struct PictureUse {
    size_t min_bytes, max_bytes;    // a body outside is refused; max_bytes 0: no bound of its own
    PictureLimits limits;           // max_side, fit_w x fit_h, flip
    PictureUploadFn upload;         // null: the flag below chooses
    bool linear_clamped;            // linear, no mipmaps, clamped; false: mipmapped, repeat
};

typedef void (*PictureFetchFn)(const char *url, HttpCallback cb, void *user);
// A picture's outcome for one asker: true keeps the texture (a reference the
// asker must give back), false leaves it to the cache (a stale asker).
typedef bool (*PictureDoneFn)(void *tag, const PictureResult *result);

enum PictureAsk {
    PICTURE_HELD,                   // result filled now, one reference taken; done is not called
    PICTURE_STARTED,                // a download started or joined (it stays out until uploaded); done is called once
    PICTURE_REFUSED,                // failed before and not due again, bad URL or use, or the cache is full
};
PictureAsk picture_cache_ask(const char *url, PictureFetchFn fetch, const PictureUse *use, PictureDoneFn done,
                             void *tag, PictureResult *held);     // fetch null: the HTTP client's queue
// The same for a caller that only keeps the texture: true while a download is
// out (done follows); false when settled now, *texture the held picture or 0.
bool picture_cache_request(const char *url, PictureFetchFn fetch, const PictureUse *use, PictureDoneFn done, void *tag,
                           uint32_t *texture);
void picture_cache_release(uint32_t *texture);          // give back one reference; zeroes the name (0 ignored)
bool picture_cache_holds(const char *url);              // a picture of that URL is decoded and held
int picture_cache_downloads();                          // downloads started this session (tests)
typedef void (*PictureFreeFn)(uint32_t *texture);
void picture_cache_set_free(PictureFreeFn free_texture); // tests without GL; null: texture_delete
void picture_cache_clear();                             // every texture deleted, every download or decode out made stale, refusals forgotten
