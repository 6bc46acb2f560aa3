// Shader loader pieces that need no GL: keys, hashes and the scrambled form.
#include "render/shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ShaderKey, NameAndDefinesHash)
{
    char key[64];
    shader_program_key("world", nullptr, key, sizeof key);
    EXPECT_STREQ(key, "world");
    shader_program_key("world", "", key, sizeof key);
    EXPECT_STREQ(key, "world");
    // FNV-1a of "a" is 0xe40c292c
    shader_program_key("world", "a", key, sizeof key);
    EXPECT_STREQ(key, "world.e40c292c");
    EXPECT_EQ(shader_fnv1a("", 0, 0x811c9dc5u), 0x811c9dc5u);
}

TEST(ShaderSource, ScrambledFormRoundTripsAndShortPayloadStays)
{
    const char *text = "void main() {}\n";
    char buf[64];
    size_t n = shader_scramble(text, strlen(text), 0xa7, buf, sizeof buf - 1);
    ASSERT_EQ(n, strlen(text) + 12);
    EXPECT_NE(std::string(buf + 12, strlen(text)), text);
    buf[n] = 0;
    ASSERT_TRUE(shader_unscramble(buf, n));
    EXPECT_STREQ(buf, text);

    // a length field past the data read leaves the text as it was
    n = shader_scramble(text, strlen(text), 1, buf, sizeof buf);
    std::string before(buf, n - 3);
    EXPECT_FALSE(shader_unscramble(buf, n - 3));
    EXPECT_EQ(std::string(buf, n - 3), before);
    char bad[16] = "QGGS\x02";
    EXPECT_FALSE(shader_unscramble(bad, sizeof bad));
}
