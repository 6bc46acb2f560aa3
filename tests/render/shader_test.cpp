// Shader loader pieces that need no GL: keys, hashes, the scrambled form and source reads.
#include "render/shader.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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

TEST(ShaderSource, ShortReadIsAFailedRead)
{
    // A sysfs file reports a whole page but reads far fewer bytes: reached through
    // the install-root search ("client/..."), its source must not come back cut short.
    const char *page = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(page, &st) != 0 || st.st_size < 1024) GTEST_SKIP() << "no sysfs page file";
    std::string dir = test_temp_dir("short_read");
    char old[1024];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::filesystem::create_directories("client/assets/shaders");
    ASSERT_EQ(symlink(page, "client/assets/shaders/cut.vert"), 0);
    FILE *f = fopen("client/assets/shaders/whole.vert", "wb");
    ASSERT_TRUE(f);
    fputs("void main() {}\n", f);
    fclose(f);
    char *cut = shader_read_source("assets/shaders/cut.vert");
    char *whole = shader_read_source("assets/shaders/whole.vert");
    EXPECT_EQ(cut, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(whole, "void main() {}\n");
    free(cut);
    free(whole);
    ASSERT_EQ(chdir(old), 0);
    test_remove_tree(dir);
}
