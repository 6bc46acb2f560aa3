// The friends panel drawn: the player's own chat bubble against the right
// edge in its green, the friend's against the left in grey, and the bubble
// text wrapping (greedy at the last space, a long word broken inside).
#include "screens/friends.h"

#include "tests/support/gl_context.h"
#include "ui/hud.h"
#include "ui/text.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int W = 800, H = 600;

struct FriendsGl : ::testing::Test {
    FriendsPanel *p = friends_panel();
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        friends_panel_init(p);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override { friends_panel_init(p); }
    static void pixel(float x, float y, unsigned char out[4])
    {
        glReadPixels((int)x, H - 1 - (int)y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
};

void expect_colour(const unsigned char *px, float r, float g, float b, const char *what)
{
    EXPECT_NEAR(px[0], r * 255, 3) << what;
    EXPECT_NEAR(px[1], g * 255, 3) << what;
    EXPECT_NEAR(px[2], b * 255, 3) << what;
}

TEST_F(FriendsGl, OwnBubbleRightFriendsLeft)
{
    p->enabled = 1;
    std::snprintf(p->token, sizeof p->token, "t");
    p->own_user_id = 5;
    p->chat_open = 1, p->chat_friend_id = 9;
    std::snprintf(p->chat_name, sizeof p->chat_name, "Nine");
    p->messages[0] = {1, "hi"};
    p->messages[1] = {0, "hello"};
    p->message_count = 2;
    p->stick_to_bottom = 1;
    friends_panel_draw(p, W, H);
    FriendsLayout L = friends_layout(p, W, H);
    const FriendsRect &a = L.messages;
    float u = L.u, bubble_h = 14 * u + 12 * u;
    float y0 = a.y + 4 * u + 2, y1 = a.y + 4 * u + bubble_h + 4 * u + 2;
    unsigned char px[4];
    pixel(a.x + a.w - 3, y0, px);
    expect_colour(px, 0.863f, 0.973f, 0.776f, "own bubble at the right edge");
    pixel(a.x + 3, y0, px);
    expect_colour(px, 1, 1, 1, "nothing left of the own bubble");
    pixel(a.x + 3, y1, px);
    expect_colour(px, 0.941f, 0.941f, 0.941f, "friend's bubble at the left edge");
    pixel(a.x + a.w - 3, y1, px);
    expect_colour(px, 1, 1, 1, "nothing right of the friend's bubble");
    pixel(L.bar.x + 2, L.bar.y + 2, px);
    expect_colour(px, 0.133f, 0.133f, 0.133f, "the bar");
}

TEST_F(FriendsGl, WrapAtSpacesAndInsideLongWords)
{
    static char lines[FRIENDS_WRAP_LINES][FRIENDS_TEXT_BYTES];
    EXPECT_EQ(friends_wrap_text("   ", lines, 11, 100), 1);
    EXPECT_STREQ(lines[0], "");
    float word = text_measure_width("alpha beta", 11);
    EXPECT_EQ(friends_wrap_text("alpha beta gamma", lines, 11, word + 1), 2);
    EXPECT_STREQ(lines[0], "alpha beta");
    EXPECT_STREQ(lines[1], "gamma");
    std::string long_word(60, 'w');
    int n = friends_wrap_text(long_word.c_str(), lines, 11, 100);
    ASSERT_GT(n, 1) << "a word wider than the bubble is broken inside";
    size_t total = 0;
    for (int i = 0; i < n; i++) {
        EXPECT_LE(text_measure_width(lines[i], 11), 100.0f);
        total += std::strlen(lines[i]);
    }
    EXPECT_EQ(total, long_word.size());
    std::string accents;
    for (int i = 0; i < 200; i++) accents += "\xC3\xA9";
    n = friends_wrap_text(accents.c_str(), lines, 11, 100000);
    EXPECT_EQ(std::strlen(lines[0]), 218u) << "a line holds at most 219 bytes, whole characters";
    EXPECT_EQ(n, 2);
}

} // namespace
