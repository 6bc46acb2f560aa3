// The picture cache without GL: real PNG bytes are decoded on the worker
// (worker_drain finishes them), a fake upload makes texture names, a fake
// fetch records requests, and the retry rule runs on a made-up clock.
#include "render/picture_cache.h"

#include "platform/request_tag.h"
#include "platform/retry.h"
#include "platform/worker.h"
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fetch { std::string url; HttpCallback cb; void *user; };
std::vector<Fetch> g_out;
uint32_t g_next_name = 1;
int g_freed = 0, g_uploads = 0, g_upload_w = 0, g_upload_h = 0;
double g_now = 0;

void fake_fetch(const char *url, HttpCallback cb, void *user) { g_out.push_back({url, cb, user}); }
uint32_t fake_upload(const unsigned char *rgba, int w, int h)
{
    g_uploads++;
    g_upload_w = w, g_upload_h = h;
    return rgba && w > 0 && h > 0 ? g_next_name++ : 0;
}
void fake_free(uint32_t *t) { g_freed++; *t = 0; }
double fake_clock() { return g_now; }

const PictureUse kUse = {16, 0, {0, 0, 0, false}, fake_upload, false};

struct Asker { int calls = 0; uint32_t texture = 0; int w = 0, h = 0; bool keep = true; };
bool on_done(void *tag, const PictureResult *r)
{
    Asker *a = (Asker *)tag;
    a->calls++;
    if (a->keep) a->texture = r->texture, a->w = r->width, a->h = r->height;
    return a->keep;
}

const std::string &small_png()
{
    static const std::string png = test_png_solid(6, 3, 200, 40, 40);
    return png;
}

// The download at i ends with body; its picture is decoded and uploaded when drain is true.
void answer(size_t i, const std::string &body, bool drain = true)
{
    Fetch f = g_out[i];
    g_out.erase(g_out.begin() + (long)i);
    f.cb(f.url.c_str(), body.empty() ? nullptr : (const unsigned char *)body.data(), body.size(), f.user);
    if (drain) worker_drain();
}

struct PictureCache : ::testing::Test {
    void SetUp() override
    {
        worker_drain();
        g_out.clear();
        g_freed = g_uploads = g_upload_w = g_upload_h = 0;
        g_now = 10;
        retry_set_clock(fake_clock);
        picture_cache_set_free(fake_free);
        picture_cache_clear();
    }
    void TearDown() override
    {
        worker_drain();
        picture_cache_clear();
        picture_cache_set_free(nullptr);
        retry_set_clock(nullptr);
    }
    PictureAsk ask(const std::string &url, Asker *a, PictureResult *held = nullptr, const PictureUse *use = &kUse)
    {
        return picture_cache_ask(url.c_str(), fake_fetch, use, on_done, a, held);
    }
};

TEST_F(PictureCache, AListOpenedAgainFetchesNothingHeld)
{
    Asker cards[6];
    for (int i = 0; i < 6; i++) EXPECT_EQ(ask("http://s/t" + std::to_string(i) + ".png", &cards[i]), PICTURE_STARTED);
    ASSERT_EQ(g_out.size(), 6u);
    while (!g_out.empty()) answer(0, small_png());
    for (Asker &a : cards) EXPECT_NE(a.texture, 0u);
    for (Asker &a : cards) picture_cache_release(&a.texture);   // the list is closed
    EXPECT_EQ(g_freed, 0) << "kept for the session";
    for (int i = 0; i < 6; i++) {
        PictureResult held;
        Asker again;
        EXPECT_EQ(ask("http://s/t" + std::to_string(i) + ".png", &again, &held), PICTURE_HELD);
        EXPECT_NE(held.texture, 0u);
        EXPECT_EQ(held.width, 6);
        EXPECT_EQ(held.height, 3);
        EXPECT_EQ(again.calls, 0);
    }
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(picture_cache_downloads(), 6);
}

// The picture is made on the main thread only when the worker's decode is
// finished; until then the download counts as out and a new asker joins it.
TEST_F(PictureCache, APictureStaysOutUntilUploadedAndAskersJoinIt)
{
    Asker first, second, late;
    second.keep = false;   // its card was replaced meanwhile
    EXPECT_EQ(ask("http://s/a.png", &first), PICTURE_STARTED);
    EXPECT_EQ(ask("http://s/a.png", &second), PICTURE_STARTED);
    ASSERT_EQ(g_out.size(), 1u);
    answer(0, small_png(), false);
    EXPECT_EQ(first.calls, 0) << "nothing decoded inside the download's callback";
    EXPECT_EQ(g_uploads, 0);
    EXPECT_FALSE(picture_cache_holds("http://s/a.png"));
    EXPECT_EQ(ask("http://s/a.png", &late), PICTURE_STARTED) << "joins the decode under way";
    EXPECT_TRUE(g_out.empty());
    worker_drain();
    EXPECT_EQ(g_uploads, 1);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(late.calls, 1);
    EXPECT_NE(first.texture, 0u);
    EXPECT_EQ(second.texture, 0u) << "the stale asker was told and keeps nothing";
    EXPECT_EQ(late.texture, first.texture);
    EXPECT_EQ(picture_cache_downloads(), 1);
}

// Each use's limits: the body sizes it takes, the side it refuses from the
// header, and the size it keeps.
TEST_F(PictureCache, LimitsOfTheUse)
{
    const std::string big = test_png_solid(4096, 4096, 10, 200, 30);
    const PictureUse refuse = {16, 0, {2048, 256, 256, false}, fake_upload, false};
    const PictureUse fit = {16, 0, {4096, 256, 144, false}, fake_upload, false};
    const PictureUse bounded = {16, small_png().size(), {0, 0, 0, false}, fake_upload, false};
    struct Case {
        const char *name;
        const PictureUse *use;
        const std::string *body;
        int w, h;                  // 0: refused
    };
    const std::string tiny = small_png().substr(0, 15), wide = test_png_solid(1280, 720, 1, 2, 3);
    const Case cases[] = {
        {"above the use's side: refused from its header", &refuse, &big, 0, 0},
        {"within it: kept at the size drawn", &fit, &big, 144, 144},
        {"its shape kept while fitting", &fit, &wide, 256, 144},
        {"a body under the use's least bytes", &kUse, &tiny, 0, 0},
        {"a body over the use's most bytes", &bounded, &wide, 0, 0},
        {"a body within them", &bounded, &small_png(), 6, 3},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int uploads = g_uploads;
        Asker a;
        ASSERT_EQ(ask("http://s/c" + std::to_string(n++) + ".png", &a, nullptr, c.use), PICTURE_STARTED);
        answer(0, *c.body);
        EXPECT_EQ(a.calls, 1);
        EXPECT_EQ(a.texture != 0, c.w != 0);
        EXPECT_EQ(a.w, c.w);
        EXPECT_EQ(a.h, c.h);
        if (c.w) {
            EXPECT_EQ(g_upload_w, c.w);
            EXPECT_EQ(g_upload_h, c.h);
        } else {
            EXPECT_EQ(g_uploads, uploads) << "nothing uploaded";
        }
        picture_cache_release(&a.texture);
    }
}

TEST_F(PictureCache, OneUrlOfTwoUsesIsHeldOncePerUse)
{
    const PictureUse small = {16, 0, {0, 3, 3, false}, fake_upload, false};
    Asker whole, fitted;
    EXPECT_EQ(ask("http://s/p.png", &whole), PICTURE_STARTED);
    EXPECT_EQ(ask("http://s/p.png", &fitted, nullptr, &small), PICTURE_STARTED);
    ASSERT_EQ(g_out.size(), 2u);
    answer(0, small_png());
    answer(0, small_png());
    EXPECT_EQ(whole.w, 6);
    EXPECT_EQ(fitted.w, 3);
    EXPECT_NE(whole.texture, fitted.texture);
}

TEST_F(PictureCache, AFailedPictureWaitsForTheRetryRule)
{
    Asker a;
    EXPECT_EQ(ask("http://s/bad.png", &a), PICTURE_STARTED);
    answer(0, "");
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.texture, 0u);
    int downloads = 0;
    for (int frame = 0; frame < 60 * 180; frame++, g_now += 1.0 / 60) {   // three minutes asked every frame
        Asker b;
        if (ask("http://s/bad.png", &b) != PICTURE_STARTED) continue;
        downloads++;
        answer(0, "");   // the download fails again
        EXPECT_EQ(b.calls, 1);
    }
    EXPECT_EQ(downloads, RETRY_MAX_TRIES - 1) << "1, 2, 4 ... 32, 60 s apart, then none";
    Asker c;
    g_now += 3600;
    EXPECT_EQ(ask("http://s/bad.png", &c), PICTURE_REFUSED);
    EXPECT_EQ(g_uploads, 0);
}

// A picture refused for what it is is fetched once for the session, however
// often it is asked for again and whatever was evicted meanwhile; another use
// of the same address is a picture of its own.
TEST_F(PictureCache, APictureRefusedForWhatItIsIsNeverFetchedAgain)
{
    const PictureUse use = {16, 4096, {256, 0, 0, false}, fake_upload, false};
    const std::string cases[] = {
        test_png_solid(300, 8, 1, 2, 3),        // too large for its use
        "not a picture, but long enough",       // not a picture
        test_png_with_data(8, 8, 1 << 20),      // more data than its header says
        std::string(5000, 'x'),                 // past the use's most bytes
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    auto url = [](int i) { return "http://s/refused" + std::to_string(i) + ".png"; };
    for (int i = 0; i < n; i++) {
        Asker a;
        ASSERT_EQ(ask(url(i), &a, nullptr, &use), PICTURE_STARTED) << i;
        answer(0, cases[i]);
        EXPECT_EQ(a.calls, 1) << i;
        EXPECT_EQ(a.texture, 0u) << i;
    }
    auto none_fetched = [&] {
        for (int i = 0; i < n; i++) {
            Asker a;
            if (ask(url(i), &a, nullptr, &use) != PICTURE_REFUSED) return false;
        }
        return g_out.empty();
    };
    for (int frame = 0; frame < 60 * 180; frame++, g_now += 1.0 / 60)   // three minutes asked every frame
        ASSERT_TRUE(none_fetched()) << frame;
    g_now += 3600;
    EXPECT_TRUE(none_fetched());
    // More failed downloads than the cache holds entries: the refused ones are evicted, not forgotten.
    for (int i = 0; i < PICTURE_CACHE_ENTRIES + 64; i++) {
        Asker a;
        ASSERT_EQ(ask("http://s/down" + std::to_string(i) + ".png", &a, nullptr, &use), PICTURE_STARTED) << i;
        answer(0, "");
    }
    EXPECT_TRUE(none_fetched());
    EXPECT_EQ(picture_cache_downloads(), n + PICTURE_CACHE_ENTRIES + 64);
    Asker other;
    EXPECT_EQ(ask(url(0), &other), PICTURE_STARTED) << "the same address for a use that takes it";
    answer(0, cases[0]);
    EXPECT_NE(other.texture, 0u);
}

TEST_F(PictureCache, AReplyOrADecodeForAClearedEntryIsDropped)
{
    Asker a;
    ask("http://s/x.png", &a);
    Fetch old = g_out[0];
    g_out.clear();
    picture_cache_clear();
    Asker b;
    ask("http://s/y.png", &b);   // takes the same entry
    old.cb(old.url.c_str(), (const unsigned char *)small_png().data(), small_png().size(), old.user);
    worker_drain();
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 0);
    EXPECT_FALSE(picture_cache_holds("http://s/y.png"));
    // Cleared while its pixels are on the worker: they are dropped, not uploaded.
    answer(0, small_png(), false);
    picture_cache_clear();
    Asker c;
    ask("http://s/z.png", &c);
    worker_drain();
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(g_uploads, 0);
    answer(0, small_png());
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(picture_cache_holds("http://s/z.png"));
}

TEST_F(PictureCache, OnlyPicturesNobodyHoldsOrWaitsOnAreEvicted)
{
    Asker held;
    ask("http://s/held.png", &held);
    answer(0, small_png());
    for (int i = 0; i < PICTURE_CACHE_ENTRIES - 2; i++) {
        Asker a;
        a.keep = false;
        g_now += 1;
        ask("http://s/n" + std::to_string(i) + ".png", &a);
        answer(0, small_png());
    }
    Asker decoding;
    g_now = 5;   // asked longest ago of all
    ask("http://s/decoding.png", &decoding);
    answer(0, small_png(), false);   // its pixels are on the worker
    EXPECT_EQ(g_freed, 0);
    Asker extra;
    g_now = 1000;
    EXPECT_EQ(ask("http://s/extra.png", &extra), PICTURE_STARTED);
    EXPECT_EQ(g_freed, 1) << "the oldest unheld picture made room";
    EXPECT_TRUE(picture_cache_holds("http://s/held.png"));
    EXPECT_FALSE(picture_cache_holds("http://s/n0.png"));
    worker_drain();
    EXPECT_EQ(decoding.calls, 1);
    EXPECT_NE(decoding.texture, 0u) << "a picture being decoded keeps its entry";
    EXPECT_EQ(ask(std::string(PICTURE_URL_MAX + 1, 'u'), &extra), PICTURE_REFUSED);
    EXPECT_EQ(picture_cache_ask("http://s/nouse.png", fake_fetch, nullptr, on_done, &extra, nullptr), PICTURE_REFUSED);
}

}  // namespace
