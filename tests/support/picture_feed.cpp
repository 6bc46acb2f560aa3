/*
 * Decodes the same bytes upright and flipped, then holds the results against the header check, the
 * size limits and each other. Only a picture that passes is halved and given a mip chain, and that
 * output is discarded. The verdict depends on the decodes alone.
 */
#include "tests/support/picture_feed.h"

#include "platform/picture.h"

#include <cstdlib>
#include <cstring>

bool picture_feed(const uint8_t *data, size_t size)
{
    bool matches = picture_data_matches_header(data, size);
    int w = 0, h = 0, fw = 0, fh = 0;
    unsigned char *px = picture_decode_rgba(data, size, &w, &h);
    unsigned char *flipped = picture_decode_rgba(data, size, &fw, &fh, true);
    bool sound = true;
    if (px && !matches) sound = false;
    if (px && !picture_size_ok(w, h)) sound = false;
    // Sizes must agree even when both decodes fail. Then the upright first row must equal the
    // flipped last row: at 2 x 3 that compares 8 bytes at offset 16.
    if ((px != nullptr) != (flipped != nullptr) || fw != w || fh != h) sound = false;
    else if (px && h > 0 && std::memcmp(px, flipped + (size_t)(h - 1) * w * 4, (size_t)w * 4) != 0) sound = false;
    if (px && sound) {
        image_is_opaque(px, w, h);
        // A side of one pixel stays 1 instead of halving to 0: 5 x 1 becomes 2 x 1.
        int dw = w > 1 ? w / 2 : 1, dh = h > 1 ? h / 2 : 1;
        size_t base = (size_t)dw * dh * 4, chain = picture_mip_chain_bytes(dw, dh, 4);
        unsigned char *out = (unsigned char *)std::malloc(base + chain);
        if (out) {
            image_box_downscale(px, w, h, out, dw, dh);
            picture_mip_chain_build(out, dw, dh, 4, out + base);
            std::free(out);
        }
    }
    std::free(px);
    std::free(flipped);
    return sound;
}
