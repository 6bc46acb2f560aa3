// Pictures decoded beside the frame: refused from the header above their use's
// limit, scaled down to the size they are drawn at, flipped when asked, and
// handed to the main thread.
#include "platform/picture.h"
#include "platform/worker.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/picture_feed.h"
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Got {
    bool called = false;
    int w = -1, h = -1;
    std::vector<unsigned char> rgba;
};

void got(void *user, unsigned char *rgba, int w, int h)
{
    Got *g = (Got *)user;
    g->called = true;
    g->w = w, g->h = h;
    if (rgba) g->rgba.assign(rgba, rgba + (size_t)w * h * 4);
}

TEST(PictureDecode, LimitsFitAndFlip)
{
    const std::string big = test_png_solid(4096, 4096, 10, 200, 30);
    const std::string wide = test_png_solid(300, 100, 1, 2, 3);
    struct Case { const char *name; const std::string *png; PictureLimits limits; int w, h; };
    const Case cases[] = {
        {"refused from its header", &big, {2048, 0, 0, false}, 0, 0},
        {"fitted to where it is drawn", &big, {4096, 256, 256, false}, 256, 256},
        {"kept when it fits", &wide, {0, 512, 512, false}, 300, 100},
        {"shape kept while fitting", &wide, {0, 150, 150, true}, 150, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Got g;
        ASSERT_TRUE(picture_decode_async((const unsigned char *)c.png->data(), c.png->size(), &c.limits, got, &g));
        EXPECT_FALSE(g.called) << "nothing is decoded on the caller";
        worker_drain();
        ASSERT_TRUE(g.called);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
        EXPECT_EQ(g.rgba.empty(), c.w == 0);
        if (!g.rgba.empty()) EXPECT_EQ(g.rgba[1], c.png == &big ? 200 : 2);
    }
    Got broken;
    ASSERT_TRUE(picture_decode_async((const unsigned char *)"not a picture", 13, nullptr, got, &broken));
    worker_drain();
    EXPECT_TRUE(broken.called);
    EXPECT_TRUE(broken.rgba.empty());
    EXPECT_FALSE(picture_decode_async(nullptr, 0, nullptr, got, &broken));
}

// An honest PNG with its closing chunk replaced by tail.
std::string png_ending(const std::string &png, const std::string &tail) { return png.substr(0, png.size() - 12) + tail; }

// A chunk header: big-endian length, then the type.
std::string chunk_header(uint32_t length, const char *type)
{
    const char b[4] = {(char)(length >> 24), (char)(length >> 16), (char)(length >> 8), (char)length};
    return std::string(b, 4) + type;
}

// A 1575 x 6 picture whose second data chunk declares 1,448,501,620 bytes the file does not hold.
std::string png_declaring_past_its_end()
{
    return png_ending(test_png_solid(1575, 6, 0, 0, 0), chunk_header(1448501620u, "IDAT") + std::string(16, '\0'));
}

// A PNG's data is held to what its header promises before anything is
// decoded: data that inflates past it is refused, and so is a chunk that
// declares more bytes than the file holds; honest pictures read.
TEST(PictureDecode, APngWhoseDataPassesItsHeaderIsRefused)
{
    const size_t rows = 64 * (1 + 64 * 4);   // 64 x 64 RGBA, a filter byte a row
    const size_t adam7 = 16504;              // the seven passes of 64 x 64 RGBA
    struct Case {
        const char *name;
        std::string png;
        bool matches, decodes;
    } cases[] = {
        {"an encoder's picture", test_png_solid(64, 64, 9, 8, 7), true, true},
        {"exactly its rows", test_png_with_data(64, 64, rows), true, true},
        {"exactly its interlaced passes", test_png_with_data(64, 64, adam7, true), true, true},
        {"one byte past its rows", test_png_with_data(64, 64, rows + 1), false, false},
        {"32 MiB behind a 64 x 64 header", test_png_with_data(64, 64, (size_t)32 << 20), false, false},
        {"cut short (the decoder refuses it)", test_png_with_data(64, 64, rows / 2), true, false},
        {"a second data chunk declaring 1.4 GB past the end", png_declaring_past_its_end(), false, false},
        {"its data chunk cut by the file's end", test_png_solid(64, 64, 9, 8, 7).substr(0, 60), false, false},
        {"cut inside a chunk's header", png_ending(test_png_solid(64, 64, 9, 8, 7), std::string(3, '\0')), false, false},
        {"bytes after its closing chunk", test_png_solid(64, 64, 9, 8, 7) + "trailing", true, true},
        {"not a PNG", "GIF89a not really", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char *b = (const unsigned char *)c.png.data();
        EXPECT_EQ(picture_data_matches_header(b, c.png.size()), c.matches);
        int w = 0, h = 0;
        unsigned char *px = picture_decode_rgba(b, c.png.size(), &w, &h);
        EXPECT_EQ(px != nullptr, c.decodes);
        std::free(px);
    }
}

// The refusal comes before the decoder allocates: a 256 MiB stream behind a
// 64 x 64 header, or a chunk declaring 1.4 GB the file does not hold, leaves
// the peak memory of the process that decodes it where it was (measured in a
// child process, against one that decodes nothing).
TEST(PictureDecode, ALyingHeaderTakesNoMemory)
{
    const struct { const char *name; std::string png; } cases[] = {
        {"a 256 MiB stream behind a 64 x 64 header", test_png_with_data(64, 64, (size_t)256 << 20)},
        {"a chunk declaring 1.4 GB the file lacks", png_declaring_past_its_end()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &lying = c.png;
        auto peak_kib = [&](bool decode) -> long {
            pid_t pid = fork();
            if (pid == 0) {
                int w = 0, h = 0;
                unsigned char *px = decode ? picture_decode_rgba((const unsigned char *)lying.data(), lying.size(), &w, &h) : nullptr;
                _exit(px ? 1 : 0);
            }
            int status = 0;
            struct rusage ru = {};
            if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
            return ru.ru_maxrss;
        };
        long idle = peak_kib(false), decoding = peak_kib(true);
        ASSERT_GT(idle, 0);
        ASSERT_GT(decoding, 0) << "refused";
        EXPECT_LT(decoding - idle, 32 * 1024) << "KiB more at the peak while decoding";
    }
}

// A use that asks for mip levels gets them built beside the frame, after the
// picture (fitted first when a fit is asked): each texel the rounded mean of the
// 2x2 block above it.
TEST(PictureDecode, AskedMipLevelsFollowThePicture)
{
    const unsigned char px[4 * 2 * 4] = {
        0,   0,   0,   255, 255, 255, 255, 255, 10, 20, 30, 255, 10, 20, 30, 255,
        255, 255, 255, 255, 0,   0,   0,   255, 50, 60, 70, 255, 50, 60, 70, 255,
    };
    const std::string png = test_png(4, 2, px);
    struct Chain {
        bool called = false;
        int w = 0, h = 0;
        std::vector<unsigned char> bytes;
    };
    auto keep = [](void *user, unsigned char *rgba, int w, int h) {
        Chain *c = (Chain *)user;
        c->called = true, c->w = w, c->h = h;
        if (rgba) c->bytes.assign(rgba, rgba + (size_t)w * h * 4 + picture_mip_chain_bytes(w, h, 4));
    };
    const PictureLimits kept = {0, 0, 0, false, true};
    Chain a;
    ASSERT_TRUE(picture_decode_async((const unsigned char *)png.data(), png.size(), &kept, keep, &a));
    worker_drain();
    ASSERT_TRUE(a.called);
    ASSERT_EQ(a.w, 4);
    ASSERT_EQ(a.bytes.size(), (size_t)(4 * 2 + 2 * 1 + 1) * 4);
    EXPECT_TRUE(std::equal(px, px + sizeof px, a.bytes.begin())) << "level 0 as decoded";
    const unsigned char level1[8] = {128, 128, 128, 255, 30, 40, 50, 255}, level2[4] = {79, 84, 89, 255};
    EXPECT_TRUE(std::equal(level1, level1 + 8, a.bytes.begin() + 32));
    EXPECT_TRUE(std::equal(level2, level2 + 4, a.bytes.begin() + 40));

    const PictureLimits fitted = {0, 2, 1, false, true};
    Chain b;
    ASSERT_TRUE(picture_decode_async((const unsigned char *)png.data(), png.size(), &fitted, keep, &b));
    worker_drain();
    ASSERT_EQ(b.w, 2);
    ASSERT_EQ(b.h, 1);
    ASSERT_EQ(b.bytes.size(), (size_t)(2 + 1) * 4);
    for (int c = 0; c < 4; c++) EXPECT_NEAR(b.bytes[8 + c], (b.bytes[c] + b.bytes[4 + c] + 1) / 2, 1) << "the fitted picture's level 1";
}

// The fuzz target's corpus (seeds and kept crash cases) through the same feed.
TEST(PictureDecode, FuzzCorpusRunsClean)
{
    int files = corpus_replay("picture", [](const uint8_t *data, size_t size) { EXPECT_TRUE(picture_feed(data, size)); });
    EXPECT_GT(files, 0);
}

}  // namespace
