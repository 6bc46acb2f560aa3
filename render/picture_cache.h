// Pictures by URL for the session: thumbnails, icons and the like are fetched
// once, decoded by their user's decoder and kept as textures, so a list opened
// again fetches nothing already held. Users hold a reference per texture they
// keep and give it back; only pictures nobody holds are evicted, the least
// recently asked first. A failed picture follows the retry rule (platform/retry.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/http.h"

enum { PICTURE_CACHE_ENTRIES = 512, PICTURE_URL_MAX = 511 };

struct PictureResult {
    uint32_t texture;               // 0: the picture failed (download or decode)
    int32_t width, height;
};
typedef uint32_t (*PictureDecodeFn)(const unsigned char *body, size_t len, int *w, int *h); // texture or 0
typedef void (*PictureFetchFn)(const char *url, HttpCallback cb, void *user);
// A download's outcome for one asker: true keeps the texture (a reference the
// asker must give back), false leaves it to the cache (a stale asker).
typedef bool (*PictureDoneFn)(void *tag, const PictureResult *result);

enum PictureAsk {
    PICTURE_HELD,                   // result filled now, one reference taken; done is not called
    PICTURE_STARTED,                // a download started or joined; done is called once
    PICTURE_REFUSED,                // failed before and not due again, bad URL, or the cache is full
};
PictureAsk picture_cache_ask(const char *url, PictureFetchFn fetch, PictureDecodeFn decode, PictureDoneFn done,
                             void *tag, PictureResult *held);     // fetch null: the HTTP client's queue
// The same for a caller that only keeps the texture: true while a download is
// out (done follows); false when settled now, *texture the held picture or 0.
bool picture_cache_request(const char *url, PictureFetchFn fetch, PictureDecodeFn decode, PictureDoneFn done, void *tag,
                           uint32_t *texture);
void picture_cache_release(uint32_t *texture);          // give back one reference; zeroes the name (0 ignored)
bool picture_cache_holds(const char *url);              // the picture is decoded and held
int picture_cache_downloads();                          // downloads started this session (tests)
typedef void (*PictureFreeFn)(uint32_t *texture);
void picture_cache_set_free(PictureFreeFn free_texture); // tests without GL; null: texture_delete
void picture_cache_clear();                             // every texture deleted, every download out made stale
