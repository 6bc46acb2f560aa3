// Pictures decoded beside the frame: refused from the header above their use's
// limit, scaled down to the size they are drawn at, flipped when asked, and
// handed to the main thread.
#include "platform/worker.h"
#include "render/texture.h"
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each test hands PNG bytes and limits to texture_decode_async, lets worker_drain finish the
// decode, and then reads what the callback left in a Got on the test's own stack. That Got has to
// outlive the drain. Its sizes start at -1, so a refusal reported as 0 x 0 cannot be mistaken for
// a callback that never wrote.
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
    // Zero in a limit means no limit. 300 x 100 fitted into 150 x 150 is halved to 150 x 50, the
    // wider side deciding.
    const Case cases[] = {
        {"refused from its header", &big, {2048, 0, 0, false}, 0, 0},
        {"fitted to where it is drawn", &big, {4096, 256, 256, false}, 256, 256},
        {"kept when it fits", &wide, {0, 512, 512, false}, 300, 100},
        {"shape kept while fitting", &wide, {0, 150, 150, true}, 150, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Got g;
        ASSERT_TRUE(texture_decode_async((const unsigned char *)c.png->data(), c.png->size(), &c.limits, got, &g));
        EXPECT_FALSE(g.called) << "nothing is decoded on the caller";
        worker_drain();
        ASSERT_TRUE(g.called);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
        EXPECT_EQ(g.rgba.empty(), c.w == 0);
        // Byte 1 is the first pixel's green; a solid picture keeps it through scaling and
        // flipping.
        if (!g.rgba.empty()) EXPECT_EQ(g.rgba[1], c.png == &big ? 200 : 2);
    }
    Got broken;
    ASSERT_TRUE(texture_decode_async((const unsigned char *)"not a picture", 13, nullptr, got, &broken));
    worker_drain();
    EXPECT_TRUE(broken.called);
    EXPECT_TRUE(broken.rgba.empty());
    // With no bytes the call itself says no, while unreadable bytes are accepted and fail in the
    // callback.
    EXPECT_FALSE(texture_decode_async(nullptr, 0, nullptr, got, &broken));
}

}  // namespace
