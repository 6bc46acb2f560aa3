// The picture cache without GL: a fake decoder makes texture names, a fake
// fetch records requests, and the retry rule runs on a made-up clock.
#include "render/picture_cache.h"

#include "platform/request_tag.h"
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fetch { std::string url; HttpCallback cb; void *user; };
std::vector<Fetch> g_out;
uint32_t g_next_name = 1;
int g_freed = 0;
double g_now = 0;

void fake_fetch(const char *url, HttpCallback cb, void *user) { g_out.push_back({url, cb, user}); }
uint32_t fake_decode(const unsigned char *body, size_t len, int *w, int *h)
{
    if (len < 4) return 0;
    *w = (int)len, *h = 1;
    return g_next_name++;
}
void fake_free(uint32_t *t) { g_freed++; *t = 0; }
double fake_clock() { return g_now; }

struct Asker { int calls = 0; uint32_t texture = 0; bool keep = true; };
bool on_done(void *tag, const PictureResult *r)
{
    Asker *a = (Asker *)tag;
    a->calls++;
    if (a->keep) a->texture = r->texture;
    return a->keep;
}

void answer(size_t i, const std::string &body)
{
    Fetch f = g_out[i];
    g_out.erase(g_out.begin() + (long)i);
    f.cb(f.url.c_str(), body.empty() ? nullptr : (const unsigned char *)body.data(), body.size(), f.user);
}

struct PictureCache : ::testing::Test {
    void SetUp() override
    {
        g_out.clear();
        g_freed = 0;
        g_now = 10;
        retry_set_clock(fake_clock);
        picture_cache_set_free(fake_free);
        picture_cache_clear();
    }
    void TearDown() override
    {
        picture_cache_clear();
        picture_cache_set_free(nullptr);
        retry_set_clock(nullptr);
    }
    PictureAsk ask(const std::string &url, Asker *a, PictureResult *held = nullptr)
    {
        return picture_cache_ask(url.c_str(), fake_fetch, fake_decode, on_done, a, held);
    }
};

TEST_F(PictureCache, AListOpenedAgainFetchesNothingHeld)
{
    Asker cards[6];
    for (int i = 0; i < 6; i++) EXPECT_EQ(ask("http://s/t" + std::to_string(i) + ".png", &cards[i]), PICTURE_STARTED);
    ASSERT_EQ(g_out.size(), 6u);
    while (!g_out.empty()) answer(0, "pixels");
    for (Asker &a : cards) EXPECT_NE(a.texture, 0u);
    for (Asker &a : cards) picture_cache_release(&a.texture);   // the list is closed
    EXPECT_EQ(g_freed, 0) << "kept for the session";
    for (int i = 0; i < 6; i++) {
        PictureResult held;
        Asker again;
        EXPECT_EQ(ask("http://s/t" + std::to_string(i) + ".png", &again, &held), PICTURE_HELD);
        EXPECT_NE(held.texture, 0u);
        EXPECT_EQ(held.width, 6);
        EXPECT_EQ(again.calls, 0);
    }
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(picture_cache_downloads(), 6);
}

TEST_F(PictureCache, AskersOfOneUrlShareOneDownloadAndAStaleAskerLeavesNoReference)
{
    Asker first, second;
    second.keep = false;   // its card was replaced meanwhile
    EXPECT_EQ(ask("http://s/a.png", &first), PICTURE_STARTED);
    EXPECT_EQ(ask("http://s/a.png", &second), PICTURE_STARTED);
    ASSERT_EQ(g_out.size(), 1u);
    answer(0, "pixels");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_NE(first.texture, 0u);
    EXPECT_EQ(second.texture, 0u);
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
        answer(0, "no");   // not a picture either
    }
    EXPECT_EQ(downloads, RETRY_MAX_TRIES - 1) << "1, 2, 4 ... 32, 60 s apart, then none";
    Asker c;
    g_now += 3600;
    EXPECT_EQ(ask("http://s/bad.png", &c), PICTURE_REFUSED);
}

TEST_F(PictureCache, AReplyForAClearedEntryIsDropped)
{
    Asker a;
    ask("http://s/x.png", &a);
    Fetch old = g_out[0];
    g_out.clear();
    picture_cache_clear();
    Asker b;
    ask("http://s/y.png", &b);   // takes the same entry
    old.cb(old.url.c_str(), (const unsigned char *)"pixels", 6, old.user);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 0);
    EXPECT_FALSE(picture_cache_holds("http://s/y.png"));
    answer(0, "pixels");
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(picture_cache_holds("http://s/y.png"));
}

TEST_F(PictureCache, OnlyPicturesNobodyHoldsAreEvicted)
{
    Asker held;
    ask("http://s/held.png", &held);
    answer(0, "pixels");
    for (int i = 0; i < PICTURE_CACHE_ENTRIES - 1; i++) {
        Asker a;
        a.keep = false;
        g_now += 1;
        ask("http://s/n" + std::to_string(i) + ".png", &a);
        answer(0, "pixels");
    }
    EXPECT_EQ(g_freed, 0);
    Asker extra;
    g_now += 1;
    EXPECT_EQ(ask("http://s/extra.png", &extra), PICTURE_STARTED);
    EXPECT_EQ(g_freed, 1) << "the oldest unheld picture made room";
    EXPECT_TRUE(picture_cache_holds("http://s/held.png"));
    EXPECT_FALSE(picture_cache_holds("http://s/n0.png"));
    EXPECT_EQ(ask(std::string(PICTURE_URL_MAX + 1, 'u'), &extra), PICTURE_REFUSED);
}

}  // namespace
