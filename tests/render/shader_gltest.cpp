// Shader loader under a real context: the warm-up compiles all programs and
// stores their binaries; later loads come from the cache; bad files fall back.
#include "render/shader.h"
#include "platform/log.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Exercises the shader loader on real files and judges each load by how far the global compile and
// cache-hit counters move, so what earlier tests added to them does not matter. SetUp enters a
// scratch root named after the test, which makes the relative assets/shaders path private to it.
// Tests usually load a program once to put its binaries there, then damage, remove or override
// files or change the environment, and load again to see whether the cache or a compile served it.
class ShaderCache : public ::testing::Test {
protected:
    std::string old_cwd;
    void SetUp() override
    {
        if (!test_gl_available()) GTEST_SKIP() << "no display";
        char buf[1024];
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        std::string root = test_scratch_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(chdir(root.c_str()), 0);
        // A value inherited from the caller's environment would force compiles and upset the
        // expected cache hits.
        unsetenv("QG_SHADER_FORCE_COMPILE");
    }
    void TearDown() override
    {
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    static int count_bins(const char *prefix)
    {
        int n = 0;
        for (const auto &e : fs::directory_iterator("assets/shaders")) {
            std::string f = e.path().filename().string();
            // rfind at position 0 is a starts-with test, so an empty prefix counts every .bin
            // file. The size check comes first because size() - 4 would wrap on a shorter name.
            if (f.rfind(prefix, 0) == 0 && f.size() > 4 && f.substr(f.size() - 4) == ".bin") n++;
        }
        return n;
    }
    static fs::path hashed_file(const char *key)
    {
        for (const auto &e : fs::directory_iterator("assets/shaders")) {
            std::string f = e.path().filename().string();
            // The 13 extra characters are a dot, eight hash digits and ".bin". For debug_line that
            // means 23 characters, so the plain debug_line.bin with 14 is passed over. An empty
            // path means no match.
            if (f.rfind(std::string(key) + ".", 0) == 0 && f.size() == strlen(key) + 13) return e.path();
        }
        return {};
    }
};

TEST_F(ShaderCache, WarmupTwiceSecondRunLoadsFromCache)
{
    int compiled0 = shader_compile_count(), hits0 = shader_cache_hit_count();
    ASSERT_TRUE(shader_warmup());
    EXPECT_EQ(shader_compile_count() - compiled0, SHADER_WARMUP_COUNT);
    // one hashed and one plain file per program
    EXPECT_EQ(count_bins(""), 2 * SHADER_WARMUP_COUNT);
    EXPECT_EQ(count_bins("world"), 2);

    int compiled1 = shader_compile_count(), hits1 = shader_cache_hit_count();
    ASSERT_TRUE(shader_warmup());
    // The second run must not compile even one program; the hit counter then has to rise by one
    // for each.
    EXPECT_EQ(shader_compile_count(), compiled1);
    EXPECT_EQ(shader_cache_hit_count() - hits1, SHADER_WARMUP_COUNT);
    (void)hits0;
}

TEST_F(ShaderCache, BadBinariesFallBackToCompiling)
{
    ShaderProgram p;
    // This first load writes the intact binary that the cases below are cut and patched from.
    ASSERT_TRUE(shader_load_simple(&p, "debug_line"));
    shader_destroy(&p);
    fs::path hashed = hashed_file("debug_line");
    ASSERT_FALSE(hashed.empty());
    std::ifstream in(hashed, std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 16 bytes means that there is a payload after the header, so the patches at offsets
    // 8 and 12 stay in bounds and the rejected-bytes case has something to overwrite.
    ASSERT_GT(good.size(), 16u);

    // bytes, or what stands in the file's place: a FIFO, a directory, or the
    // intact file grown past the largest program the loader takes
    auto with = [&](std::string bytes, int special) {
        // The previous case may have left a directory or a FIFO here; remove_all clears either,
        // and opening a leftover FIFO for writing would block.
        fs::remove_all(hashed);
        // A negative special writes bytes as an ordinary file. Otherwise the size passed on is 16
        // + 16 MiB + 1 = 16777233, one byte more than a header with the largest payload.
        if (special < 0) std::ofstream(hashed, std::ios::binary | std::ios::trunc) << bytes;
        else EXPECT_TRUE(test_make_special_file(hashed.string(), (TestSpecialFile)special, bytes, 16 + 16 * 1024 * 1024 + 1));
        int c = shader_compile_count();
        ShaderProgram q;
        // The load has to succeed in every case, whatever stands in the file's place; only the
        // compile count tells a cache hit (0) from a fallback (1).
        EXPECT_TRUE(shader_load_simple(&q, "debug_line"));
        EXPECT_NE(q.id, 0u);
        int compiled = shader_compile_count() - c;
        shader_destroy(&q);
        return compiled;
    };
    // Patches a copy, so good stays intact for the other cases.
    auto patch_u32 = [&](size_t off, uint32_t v) {
        std::string b = good;
        memcpy(&b[off], &v, 4);
        return b;
    };
    // The offsets follow the binary's header: magic at 0, stored hash at 8, payload length at 12,
    // payload from 16. The intact case is the control: it shows that rewriting the file does not
    // by itself cause a compile.
    struct Case { const char *what; std::string bytes; int compiled; int special = -1; } cases[] = {
        {"intact", good, 0},
        {"bad magic", "QGPX" + good.substr(4), 1},
        {"length 0", patch_u32(12, 0), 1},
        {"length over 16 MiB", patch_u32(12, 16u * 1024 * 1024 + 1), 1},
        {"stored hash differs", patch_u32(8, 0x12345678u), 1},
        {"truncated", good.substr(0, good.size() / 2), 1},
        {"driver rejects bytes", good.substr(0, 16) + std::string(good.size() - 16, '\x5a'), 1},
        {"FIFO", "", 1, TEST_FIFO},
        {"directory", "", 1, TEST_DIRECTORY},
        {"file over 16 MiB", good, 1, TEST_OVERSIZED},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(with(c.bytes, c.special), c.compiled);
    }
}

TEST_F(ShaderCache, ForceCompileAndDefinesKeys)
{
    ShaderProgram p;
    ASSERT_TRUE(shader_load(&p, "debug_line", ""));   // "" is no defines: key is the bare name
    shader_destroy(&p);
    EXPECT_TRUE(fs::exists("assets/shaders/debug_line.bin"));
    // The binary is already cached, so any compile comes from the variable. "0" counts as off,
    // while "yes" shows that the value need not be a number.
    struct Case { const char *value; int compiled; } cases[] = {{"0", 0}, {"1", 1}, {"yes", 1}};
    for (auto &c : cases) {
        setenv("QG_SHADER_FORCE_COMPILE", c.value, 1);
        int n = shader_compile_count();
        ASSERT_TRUE(shader_load_simple(&p, "debug_line"));
        shader_destroy(&p);
        EXPECT_EQ(shader_compile_count() - n, c.compiled) << c.value;
    }
    // The environment belongs to the whole process, so the last value would otherwise reach the
    // loads below.
    unsetenv("QG_SHADER_FORCE_COMPILE");
    ASSERT_TRUE(shader_load(&p, "world", "#define QG_FAST_LIT 1\n"));
    // GL reports -1 for a uniform that is not active, so these checks show that the variant really
    // uses the three. After shader_destroy the location must be back at -1.
    EXPECT_GE(p.u_model, 0);
    EXPECT_GE(p.u_face_surf, 0);
    EXPECT_GE(p.u_light_dir, 0);
    shader_destroy(&p);
    EXPECT_EQ(p.u_model, -1);
    char key[128];
    // The key with defines has the form world.<hash>, so the variant's plain file sits beside the
    // base program's under its own name.
    shader_program_key("world", "#define QG_FAST_LIT 1\n", key, sizeof key);
    EXPECT_TRUE(fs::exists(std::string("assets/shaders/") + key + ".bin"));
}

TEST_F(ShaderCache, WithoutSourcesOnlyMatchingBinariesServe)
{
    // a program that exists only in this scratch root
    fs::path src = fs::path(QG_SOURCE_DIR) / "assets/shaders";
    fs::copy_file(src / "debug_line.vert", "assets/shaders/probe.vert");
    fs::copy_file(src / "debug_line.frag", "assets/shaders/probe.frag");
    const char *defs = "#define QG_INSTANCED 1\n";
    ShaderProgram p;
    ASSERT_TRUE(shader_load(&p, "probe", defs));   // a variant's files only
    shader_destroy(&p);
    // With both sources gone a compile is impossible, so any later success must come from a stored
    // binary.
    fs::remove("assets/shaders/probe.vert");
    fs::remove("assets/shaders/probe.frag");
    // The variant's plain file is named like a hashed file of the base program,
    // but its stored hash is not the one in its name, so it must not serve "probe".
    EXPECT_FALSE(shader_load_simple(&p, "probe"));
    EXPECT_EQ(p.id, 0u);
    EXPECT_TRUE(shader_load(&p, "probe", defs));   // served by its own binary
    EXPECT_NE(p.id, 0u);
    shader_destroy(&p);
}

TEST_F(ShaderCache, DevelopmentFolderCompilesEveryTime)
{
    fs::create_directories("assets/shaders/NO_PROD1");
    // Only the fragment shader is overridden; the vertex shader still has to come from the normal
    // folder.
    fs::copy_file(fs::path(QG_SOURCE_DIR) / "assets/shaders/debug_line.frag", "assets/shaders/NO_PROD1/debug_line.frag");
    log_set_verbose(1);   // the compile line is a progress line
    // The second round is the real check: an ordinary program would be served from the cache by
    // then, yet one compile is expected again.
    for (int i = 0; i < 2; i++) {
        int n = shader_compile_count();
        ::testing::internal::CaptureStdout();
        ShaderProgram p;
        ASSERT_TRUE(shader_load_simple(&p, "debug_line"));
        std::string out = ::testing::internal::GetCapturedStdout();
        shader_destroy(&p);
        EXPECT_EQ(shader_compile_count() - n, 1);
        EXPECT_NE(out.find("(NO_PROD1)"), std::string::npos) << out;
    }
    // Verbosity is global to the process, so it is switched off again for the tests that follow.
    log_set_verbose(0);
}
