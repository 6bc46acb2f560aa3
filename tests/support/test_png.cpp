// PNG encoding for tests (see test_png.h).
#include "tests/support/test_png.h"

#include <stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

std::string test_png(int w, int h, const unsigned char *rgba)
{
    std::string out;
    // The writer hands over encoded bytes through the callback, which appends them to out, so
    // nothing touches the disk. The last argument is the row stride in bytes.
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((char *)data, size); },
                           &out, w, h, 4, rgba, w * 4);
    return out;
}

std::string test_png_solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return test_png(w, h, px.data());
}

std::string test_png_2x2()
{
    const unsigned char px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    return test_png(2, 2, px);
}

static void put32(std::string *s, uint32_t v)
{
    // PNG stores its integers with the high byte first.
    const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    s->append(b, 4);
}

// The length counts the data alone, while the CRC covers the type and the data, hence the joined
// body.
static void chunk(std::string *png, const char *type, const std::string &data)
{
    put32(png, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    png->append(body);
    put32(png, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

std::string test_png_with_data(int w, int h, size_t inflated, bool interlaced)
{
    std::string ihdr;
    put32(&ihdr, (uint32_t)w);
    put32(&ihdr, (uint32_t)h);
    // Bit depth 8, colour type 6 (RGBA), compression 0, filter 0, then the interlace flag. A
    // braced list keeps the zero bytes, where a plain C string would end at the first.
    ihdr += std::string({8, 6, 0, 0, (char)(interlaced ? 1 : 0)});
    // The zero bytes deflated a block at a time: filter 0 rows of black.
    std::string idat;
    z_stream z = {};
    deflateInit(&z, 9);
    std::vector<unsigned char> zeros(1 << 20), out(1 << 16);
    size_t left = inflated;
    int flush = Z_NO_FLUSH;
    // Feeds at most 1 MiB a pass: 2.5 MiB takes three, the last with Z_FINISH. A size of 0 still
    // makes one pass, which ends the stream properly.
    do {
        size_t n = left < zeros.size() ? left : zeros.size();
        left -= n;
        flush = left ? Z_NO_FLUSH : Z_FINISH;
        z.next_in = zeros.data(), z.avail_in = (uInt)n;
        // A completely filled output buffer may mean that more is pending, so deflate runs again
        // until it leaves room.
        do {
            z.next_out = out.data(), z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            idat.append((const char *)out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(&png, "IHDR", ihdr);
    chunk(&png, "IDAT", idat);
    chunk(&png, "IEND", "");
    return png;
}
