// Pictures: capped decoding of encoded images to RGBA, on the worker beside
// the frame (scaled to fit and given their mip chain when asked), and the pixel
// work shared by every picture's user (box downscale, mip chain, opacity).
#include "platform/picture.h"

#include "platform/log.h"
#include "platform/worker.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Levels 1.. of a mip chain from level-0 pixels, one after another, each texel
// the mean of the 2x2 block above it; sizes halve rounding down, and a side of
// 1 repeats its only row or column.
size_t picture_mip_chain_bytes(int w, int h, int channels)
{
    size_t total = 0;
    while (w > 1 || h > 1) {
        w = std::max(w / 2, 1), h = std::max(h / 2, 1);
        total += (size_t)w * (size_t)h * (size_t)channels;
    }
    return total;
}

void picture_mip_chain_build(const unsigned char *pixels, int w, int h, int channels, unsigned char *out)
{
    const unsigned char *src = pixels;
    int sw = w, sh = h;
    while (sw > 1 || sh > 1) {
        int dw = std::max(sw / 2, 1), dh = std::max(sh / 2, 1);
        for (int y = 0; y < dh; y++) {
            const unsigned char *r0 = src + (size_t)std::min(2 * y, sh - 1) * sw * channels;
            const unsigned char *r1 = src + (size_t)std::min(2 * y + 1, sh - 1) * sw * channels;
            unsigned char *row = out + (size_t)y * dw * channels;
            for (int x = 0; x < dw; x++) {
                int x0 = std::min(2 * x, sw - 1) * channels, x1 = std::min(2 * x + 1, sw - 1) * channels;
                for (int c = 0; c < channels; c++)
                    row[x * channels + c] = (unsigned char)((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) / 4);
            }
        }
        src = out, out += (size_t)dw * dh * channels;
        sw = dw, sh = dh;
    }
}

bool picture_size_ok(int w, int h)
{
    return w > 0 && h > 0 && w <= PICTURE_MAX_SIDE && h <= PICTURE_MAX_SIDE &&
           (long long)w * h <= (long long)PICTURE_MAX_PIXELS;
}

// ---- a PNG's header against its data -------------------------------------------
//
// Layout: an 8-byte signature, then chunks of [length u32 BE][type 4][data][CRC 4].
// IHDR (first): width u32 BE, height u32 BE, bit depth u8, colour type u8,
// compression u8, filter u8, interlace u8. The IDAT chunks' data, joined, is one
// zlib stream of the filtered rows: each row one filter byte and its packed
// samples, per Adam7 pass when interlaced. The decoder sizes its buffers from
// the header but lets the stream grow them without bound: a stream longer than
// the header promises is refused here before any of it is kept.

static uint32_t be32(const unsigned char *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Bytes of the filtered rows of a w x h pass; 0 for an empty pass.
static uint64_t png_pass_bytes(uint64_t w, uint64_t h, int bits_per_pixel)
{
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * (uint64_t)bits_per_pixel + 7) / 8);
}

static uint64_t png_raw_bytes(uint32_t w, uint32_t h, int bits_per_pixel, bool interlaced)
{
    if (!interlaced) return png_pass_bytes(w, h, bits_per_pixel);
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; p++) {
        uint64_t pw = w > (uint32_t)x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
        uint64_t ph = h > (uint32_t)y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
        total += png_pass_bytes(pw, ph, bits_per_pixel);
    }
    return total;
}

bool picture_data_matches_header(const unsigned char *bytes, size_t len)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!bytes || len < 8 || std::memcmp(bytes, kSignature, 8) != 0) return true;   // not a PNG
    if (len < 8 + 8 + 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0 || be32(bytes + 8) != 13) return false;
    const unsigned char *ihdr = bytes + 16;
    uint32_t w = be32(ihdr), h = be32(ihdr + 4);
    int depth = ihdr[8], colour = ihdr[9];
    static const int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};   // by colour type; 0 none such
    if (colour > 6 || !kSamples[colour] || depth < 1 || depth > 16) return false;
    uint64_t expected = png_raw_bytes(w, h, depth * kSamples[colour], ihdr[12] != 0);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    unsigned char out[16384];
    uint64_t produced = 0;
    bool ended = false, broken = false;
    // Every chunk up to IEND is walked, also past the stream's end: the decoder
    // reserves what a data chunk declares before it reads it, so a chunk that
    // declares more than the file holds (or a header the file cuts) is refused.
    for (size_t at = 8; at < len && !broken;) {
        if (len - at < 12) { broken = true; break; }
        uint32_t n = be32(bytes + at);
        if (n > len - at - 12) { broken = true; break; }
        const unsigned char *type = bytes + at + 4, *data = bytes + at + 8;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0 && !ended) {
            z.next_in = (Bytef *)data;
            z.avail_in = n;
            while (z.avail_in > 0 && !ended && !broken) {
                z.next_out = out;
                z.avail_out = sizeof out;
                int rc = inflate(&z, Z_NO_FLUSH);
                produced += sizeof out - z.avail_out;
                if (produced > expected) broken = true;   // more than the header promises
                else if (rc == Z_STREAM_END) ended = true;
                else if (rc != Z_OK) broken = true;
            }
        }
        at += 12 + (size_t)n;
    }
    inflateEnd(&z);
    return !broken;
}

// Turns rows upside down in place (the library's own flag is one setting for every thread).
static void flip_rows(unsigned char *px, int w, int h)
{
    size_t row = (size_t)w * 4;
    unsigned char *tmp = (unsigned char *)std::malloc(row);
    if (!tmp) return;
    for (int y = 0; y < h / 2; y++) {
        unsigned char *a = px + (size_t)y * row, *b = px + (size_t)(h - 1 - y) * row;
        std::memcpy(tmp, a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp, row);
    }
    std::free(tmp);
}

// Decodes within max_side a side (and the global caps), reading the size from the
// header first so that a picture too large for its use is never decoded.
static unsigned char *decode_within(const unsigned char *bytes, size_t len, int max_side, bool flip, int *w, int *h)
{
    *w = *h = 0;
    if (!bytes || len == 0 || len > 0x7fffffff) return nullptr;
    // Pictures from outside are PNG (JPEG is let through too); the library's
    // other readers are not trusted with outside bytes (its 16-bit PNM reader
    // reads past a short file).
    static const unsigned char kPng[4] = {0x89, 'P', 'N', 'G'}, kJpeg[3] = {0xff, 0xd8, 0xff};
    if (!(len >= 4 && std::memcmp(bytes, kPng, 4) == 0) && !(len >= 3 && std::memcmp(bytes, kJpeg, 3) == 0)) {
        log_error("[Texture] image is neither PNG nor JPEG, refused\n");
        return nullptr;
    }
    int iw = 0, ih = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, (int)len, &iw, &ih, &comp)) return nullptr;
    if (!picture_size_ok(iw, ih) || iw > max_side || ih > max_side) {
        log_error("[Texture] image %dx%d is too large, refused\n", iw, ih);
        return nullptr;
    }
    if (!picture_data_matches_header(bytes, len)) {
        log_error("[Texture] image %dx%d holds more data than its header says, refused\n", iw, ih);
        return nullptr;
    }
    unsigned char *px = stbi_load_from_memory(bytes, (int)len, w, h, &comp, 4);
    if (px && (*w != iw || *h != ih)) {
        stbi_image_free(px);
        *w = *h = 0;
        return nullptr;
    }
    if (px && flip) flip_rows(px, *w, *h);
    return px;
}

unsigned char *picture_decode_rgba(const unsigned char *bytes, size_t len, int *w, int *h, bool flip)
{
    return decode_within(bytes, len, PICTURE_MAX_SIDE, flip, w, h);
}

// ---- decoding beside the frame ------------------------------------------------

struct PictureJob {
    unsigned char *bytes;
    size_t len;
    PictureLimits limits;
    PictureDecodedFn done;
    void *user;
    unsigned char *rgba;
    int w, h;
};

// Largest size within fit_w x fit_h keeping the picture's shape; the picture itself
// when it already fits (or no fit was asked for).
static void fitted_size(int w, int h, int fit_w, int fit_h, int *out_w, int *out_h)
{
    *out_w = w, *out_h = h;
    if (fit_w <= 0 || fit_h <= 0 || (w <= fit_w && h <= fit_h)) return;
    double s = std::min((double)fit_w / w, (double)fit_h / h);
    *out_w = std::max(1, (int)(w * s + 0.5));
    *out_h = std::max(1, (int)(h * s + 0.5));
}

static void picture_work(void *p)
{
    PictureJob *j = (PictureJob *)p;
    int max_side = j->limits.max_side > 0 ? j->limits.max_side : PICTURE_MAX_SIDE;
    j->rgba = decode_within(j->bytes, j->len, max_side, j->limits.flip, &j->w, &j->h);
    std::free(j->bytes);
    j->bytes = nullptr;
    int fw, fh;
    if (!j->rgba) return;
    fitted_size(j->w, j->h, j->limits.fit_w, j->limits.fit_h, &fw, &fh);
    bool fit = fw != j->w || fh != j->h;
    size_t base = (size_t)(fit ? fw : j->w) * (fit ? fh : j->h) * 4;
    size_t chain = j->limits.mip_levels ? picture_mip_chain_bytes(fit ? fw : j->w, fit ? fh : j->h, 4) : 0;
    if (!fit && !chain) return;
    unsigned char *out = (unsigned char *)std::malloc(base + chain);
    if (!out) {
        if (chain) stbi_image_free(j->rgba), j->rgba = nullptr;   // refused: the levels were promised
        return;   // else kept at full size
    }
    if (fit) image_box_downscale(j->rgba, j->w, j->h, out, fw, fh);
    else std::memcpy(out, j->rgba, base);
    stbi_image_free(j->rgba);
    j->rgba = out;
    if (fit) j->w = fw, j->h = fh;
    if (chain) picture_mip_chain_build(out, j->w, j->h, 4, out + base);
}

static void picture_free(void *p)
{
    PictureJob *j = (PictureJob *)p;
    std::free(j->bytes);
    std::free(j->rgba);
    std::free(j);
}

static void picture_finish(void *p)
{
    PictureJob *j = (PictureJob *)p;
    if (j->done) j->done(j->user, j->rgba, j->w, j->h);
    picture_free(j);
}

bool picture_decode_async(const unsigned char *bytes, size_t len, const PictureLimits *limits, PictureDecodedFn done,
                          void *user)
{
    if (!bytes || len == 0 || len > 0x7fffffff) return false;
    PictureJob *j = (PictureJob *)std::calloc(1, sizeof *j);
    if (!j) return false;
    j->bytes = (unsigned char *)std::malloc(len);
    if (!j->bytes) {
        std::free(j);
        return false;
    }
    std::memcpy(j->bytes, bytes, len);
    j->len = len;
    if (limits) j->limits = *limits;
    j->done = done;
    j->user = user;
    if (worker_submit(picture_work, picture_finish, picture_free, j)) return true;
    picture_free(j);
    return false;
}

bool image_is_opaque(const unsigned char *rgba, int w, int h)
{
    if (!rgba || w <= 0 || h <= 0) return true;
    for (long long i = 0, n = (long long)w * h; i < n; i++)
        if (rgba[i * 4 + 3] < 250) return false;
    return true;
}

void image_box_downscale(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh)
{
    for (int y = 0; y < dh; y++) {
        int y0 = (int)((long long)y * sh / dh), y1 = (int)((long long)(y + 1) * sh / dh);
        if (y1 < y0 + 1) y1 = y0 + 1;
        for (int x = 0; x < dw; x++) {
            int x0 = (int)((long long)x * sw / dw), x1 = (int)((long long)(x + 1) * sw / dw);
            if (x1 < x0 + 1) x1 = x0 + 1;
            unsigned sum[4] = {0, 0, 0, 0};
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++)
                    for (int c = 0; c < 4; c++) sum[c] += src[((size_t)yy * sw + xx) * 4 + c];
            unsigned n = (unsigned)((x1 - x0) * (y1 - y0));
            for (int c = 0; c < 4; c++) dst[((size_t)y * dw + x) * 4 + c] = (unsigned char)(sum[c] / n);
        }
    }
}
