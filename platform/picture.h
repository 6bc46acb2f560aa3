// Pictures: capped decoding of encoded images to RGBA, on the worker beside the
// frame (scaled to fit and followed by their mip chain when asked), and the pixel
// work every picture's user shares: box downscale, mip chain, opacity.
#pragma once

#include <cstddef>

// Largest image a download may decode to (either side, and in total pixels).
enum { PICTURE_MAX_SIDE = 8192, PICTURE_MAX_PIXELS = 4096 * 4096 };

size_t picture_mip_chain_bytes(int w, int h, int channels);            // levels 1.. of a w x h picture, one after another
void picture_mip_chain_build(const unsigned char *pixels, int w, int h, int channels, unsigned char *out); // those levels
bool picture_size_ok(int w, int h);                                    // within the decode caps
// A PNG's pixel data inflates to exactly what its header promises (counted,
// never stored); other formats are sized by their header alone: true.
bool picture_data_matches_header(const unsigned char *bytes, size_t len);
unsigned char *picture_decode_rgba(const unsigned char *bytes, size_t len, int *w, int *h,
                                   bool flip = false);             // capped stb decode (top row last when flipped), or null
// Decoding beside the frame: the bytes are copied and decoded on the worker, refused
// from the header when larger than max_side, and scaled down to fit fit_w x fit_h
// (keeping their shape) when given; done runs on the main thread from the main loop's
// pump with the pixels, or null when refused or broken. The pixels are freed after done
// returns. False: nothing was started (done is never called).
struct PictureLimits {
    int max_side;                 // 0: PICTURE_MAX_SIDE
    int fit_w, fit_h;             // 0: kept at the size decoded
    bool flip;                    // top row last
    bool mip_levels = false;      // the pixels handed over are followed by their mip chain (picture_mip_chain_build)
};
typedef void (*PictureDecodedFn)(void *user, unsigned char *rgba, int w, int h);   // rgba may be changed in place
bool picture_decode_async(const unsigned char *bytes, size_t len, const PictureLimits *limits, PictureDecodedFn done,
                          void *user);
bool image_is_opaque(const unsigned char *rgba, int w, int h);       // every alpha >= 250
void image_box_downscale(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh); // RGBA box filter
