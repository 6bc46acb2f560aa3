// Asset download callbacks under a real context: decal and mesh textures made
// from downloaded images and let go on a world reset, UI images written through
// their target (flipped on request), the explosion sheet's sampling, and badge
// images decoded beside the frame within their limits, a replaced card's dropped.
#include "net/web/webapi.h"

#include "net/game.h"
#include "net/protocol/dispatch.h"
#include "platform/worker.h"
#include "tests/support/test_png.h"
#include "ui/hud.h"
#include "render/texture.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/gl_context.h"
#include "world/brick_mesh.h"
#include "net/world_reset.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void append_bytes(void *ctx, void *data, int size)
{
    std::string *out = (std::string *)ctx;
    out->append((const char *)data, (size_t)size);
}

// A w x h PNG whose top row is red and every other row blue.
std::string png_top_red(int w, int h)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = &px[((size_t)y * w + x) * 4];
            p[0] = y == 0 ? 255 : 0, p[1] = 0, p[2] = y == 0 ? 0 : 255, p[3] = 255;
        }
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, w, h, 4, px.data(), w * 4);
    return out;
}

const unsigned char *bytes(const std::string &s) { return (const unsigned char *)s.data(); }

// Red of the texture's first stored row (the bottom row as GL samples it).
int first_row_red(uint32_t texture, int w, int h)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px[0];
}

struct AssetTextures : ::testing::Test {
    void SetUp() override
    {
        if (!test_gl_context_open()) GTEST_SKIP() << "no GL context";
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
        api_set_base_url("http://cdn.test");
        fetch_recorder_install();
        game_register_world_callbacks();
    }
    void TearDown() override
    {
        appearance_clear();
        brick_mesh_cache_clear();
        fetch_recorder_remove();
        api_set_base_url(nullptr);
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
    }
};

TEST_F(AssetTextures, DecalTexturesLiveUntilTheWorldReset)
{
    const std::string png = png_top_red(4, 2);
    EXPECT_EQ(decal_texture_get(3), 0);
    ASSERT_EQ(g_fetches.size(), 1u);
    fetch_recorder_answer(g_fetches[0], png);
    uint32_t decal = (uint32_t)decal_texture_get(3);
    ASSERT_NE(decal, 0u);
    EXPECT_TRUE(glIsTexture(decal));
    const DecalCacheEntry *e = decal_entry(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 4);
    EXPECT_EQ(e->height, 2);
    EXPECT_TRUE(e->opaque);
    EXPECT_EQ(first_row_red(decal, 4, 2), 255);        // the image's rows as they come
    ASSERT_NE(e->flipped, 0u);
    EXPECT_EQ(first_row_red(e->flipped, 4, 2), 0);     // the flipped copy: bottom row first
    uint32_t flipped = e->flipped;

    world_reset();
    EXPECT_FALSE(glIsTexture(decal));
    EXPECT_FALSE(glIsTexture(flipped));
    g_fetches.clear();
    EXPECT_EQ(decal_texture_get(3), 0);   // asked for again in the next place
    EXPECT_EQ(g_fetches.size(), 1u);
}

TEST_F(AssetTextures, UiImageIsWrittenThroughItsTarget)
{
    const std::string png = png_top_red(3, 5);
    struct Case { uint8_t flip; int first_row_red; };
    const Case cases[] = {{0, 255}, {1, 0}};
    for (const Case &c : cases) {
        uint32_t texture = 0;
        int32_t w = 0, h = 0;
        UiTextureTarget target = {&texture, &w, &h, c.flip};
        on_ui_texture_loaded("http://cdn.test/t.png", bytes(png), png.size(), &target);
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 5);
        EXPECT_EQ(first_row_red(texture, 3, 5), c.first_row_red) << (int)c.flip;
        texture_delete(&texture);
    }
    uint32_t texture = 0;
    int32_t w = 7, h = 7;
    UiTextureTarget target = {&texture, &w, &h, 1};
    const unsigned char junk[] = "<html>404</html>";
    testing::internal::CaptureStderr();
    on_ui_texture_loaded("http://cdn.test/t.png", junk, sizeof junk, &target);
    on_ui_texture_loaded("http://cdn.test/t.png", nullptr, 0, &target);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(w, 7);   // untouched
    UiTextureTarget no_size = {&texture, nullptr, nullptr, 0};
    on_ui_texture_loaded("http://cdn.test/t.png", bytes(png), png.size(), &no_size);
    EXPECT_NE(texture, 0u);
    texture_delete(&texture);
}

TEST_F(AssetTextures, ExplosionSheetIsLinearAndClamped)
{
    const std::string png = png_top_red(8, 8);
    on_explosion_texture_loaded("assets/fx/explosion.png", bytes(png), png.size(), nullptr);
    uint32_t t = explosion_texture();
    ASSERT_NE(t, 0u);
    GLint min = 0, mag = 0, ws = 0, wt = 0;
    glBindTexture(GL_TEXTURE_2D, t);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &ws);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wt);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(min, GL_LINEAR);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_EQ(ws, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wt, GL_CLAMP_TO_EDGE);
    testing::internal::CaptureStderr();
    on_explosion_texture_loaded("assets/fx/explosion.png", nullptr, 0, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(explosion_texture(), t);   // a failed load keeps the sheet
}

// A badge award whose image is at the service's "b/<name>.png".
void award_badge(const std::string &name)
{
    std::string image = "b/" + name + ".png";
    std::string p(4, '\0');
    p += (char)name.size();
    p += name;
    uint16_t m = (uint16_t)image.size();
    p.append((const char *)&m, 2);
    p += image;
    net_on_badge_awarded(game_net(), (const uint8_t *)p.data(), (uint32_t)p.size());
}

TEST_F(AssetTextures, BadgeImagesAreDecodedWithinTheirLimitsAndAReplacedCardsIsDropped)
{
    BadgeToast *t = badge_toast();
    badge_toast_reset(t);
    const std::string big = test_png_solid(600, 300, 20, 200, 20), huge = test_png_solid(1025, 8, 20, 200, 20);

    // Kept within 128 x 128, its shape kept.
    award_badge("one");
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(g_fetches[0].url, "http://cdn.test/b/one.png");
    fetch_recorder_answer(g_fetches[0], big);   // and the worker's decode
    ASSERT_NE(t->texture, 0u);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(texture_get_size((int32_t)t->texture, &w, &h));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);

    // A card replaced while its image is out: the image shows on no card.
    award_badge("two");
    award_badge("three");
    ASSERT_EQ(g_fetches.size(), 3u);
    fetch_recorder_answer(g_fetches[1], big);
    EXPECT_EQ(t->texture, 0u);
    EXPECT_STREQ(t->name, "three");
    // The same reply again, or one with a tag that is no badge's: nothing.
    fetch_recorder_answer(g_fetches[1], big);
    g_fetches[2].cb(g_fetches[2].url.c_str(), bytes(big), big.size(), nullptr);
    worker_drain();
    EXPECT_EQ(t->texture, 0u);

    // Above 1024 a side: refused from the header, and the card keeps waiting for nothing.
    testing::internal::CaptureStderr();
    fetch_recorder_answer(g_fetches[2], huge);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("1025x8 is too large"), std::string::npos) << said;
    EXPECT_EQ(t->texture, 0u);

    // Four images may be out at once; a slot is free again once its picture is in.
    for (int i = 0; i < 5; i++) award_badge("n" + std::to_string(i));
    ASSERT_EQ(g_fetches.size(), 7u) << "the fifth waits for no slot";
    fetch_recorder_answer(g_fetches[3], big);
    EXPECT_EQ(t->texture, 0u) << "the image of a replaced card";
    award_badge("last");
    ASSERT_EQ(g_fetches.size(), 8u);
    fetch_recorder_answer(g_fetches[7], big);
    EXPECT_NE(t->texture, 0u) << "the image of the card shown";
    for (size_t i = 4; i < 7; i++) fetch_recorder_answer(g_fetches[i], "");
    badge_toast_reset(t);
}

}  // namespace
