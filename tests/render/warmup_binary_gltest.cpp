// The real binary's shader warm-up: a forced run compiles and stores every
// program, and the next run serves all of them from the stored binaries
// (progress lines shown with the verbose flag).
#include "render/shader.h"
#include "tests/support/client_process.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(WarmupBinary, ForcedRunStoresProgramsAndTheNextRunLoadsThem)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("warmup", &dirs));
    const std::string &root = dirs.root, &home = dirs.home, &bin = dirs.bin, &out = dirs.out;

    setenv("QG_SHADER_FORCE_COMPILE", "1", 1);
    pid_t first = test_client_start({"-v", "--warmup-shaders"}, home, bin, out);
    unsetenv("QG_SHADER_FORCE_COMPILE");
    ASSERT_GT(first, 0);
    ASSERT_EQ(test_client_wait(first, QG_CLIENT_POLLS, out, nullptr), 0) << test_read_file(out + ".err");
    std::string compiled = test_read_file(out);
    EXPECT_EQ(count_of(compiled, "compiling GLSL"), (size_t)SHADER_WARMUP_COUNT) << compiled;
    EXPECT_NE(compiled.find("[Shader] warmup wrote assets/shaders/*.bin"), std::string::npos);
    // The desktop entry's Icon= names the shipped icon, copied there.
    std::string entry = test_read_file(home + "/.local/share/applications/quilgrove.desktop");
    std::string icon = home + "/.local/share/quilgrove/quilgrove.png";
    EXPECT_NE(entry.find("\nIcon=" + icon + "\n"), std::string::npos) << entry;
    std::string shipped = test_read_file(std::string(QG_SOURCE_DIR) + "/assets/quilgrove.png");
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(test_read_file(icon), shipped);

    pid_t second = test_client_start({"-v", "--warmup-shaders"}, home, bin, out);
    ASSERT_GT(second, 0);
    ASSERT_EQ(test_client_wait(second, QG_CLIENT_POLLS, out, nullptr), 0) << test_read_file(out + ".err");
    std::string loaded = test_read_file(out);
    EXPECT_EQ(count_of(loaded, "compiling GLSL"), 0u) << loaded;
    EXPECT_GE(count_of(loaded, "[Shader] Loaded program binary"), (size_t)SHADER_WARMUP_COUNT) << loaded;
    EXPECT_EQ(test_read_file(out + ".err").find("[Shader]"), std::string::npos);   // progress stays off the error stream
    test_remove_tree(root);
}

// The warm-up is short enough to run under the exit leak check whole: nothing
// the client, its libraries or the GL driver it loads hold is lost at exit.
TEST(WarmupBinary, LeavesNothingLeakedAtExit)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("warmup_leaks", &dirs));
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && asan[0] ? ":" : "") + "detect_leaks=1";
    pid_t run = test_client_start({"--warmup-shaders"}, dirs.home, dirs.bin, dirs.out, {options, "QG_SHADER_FORCE_COMPILE=1"});
    ASSERT_GT(run, 0);
    EXPECT_EQ(test_client_wait(run, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
    EXPECT_EQ(test_read_file(dirs.out + ".err").find("LeakSanitizer"), std::string::npos) << test_read_file(dirs.out + ".err");
    test_remove_tree(dirs.root);
}

} // namespace
