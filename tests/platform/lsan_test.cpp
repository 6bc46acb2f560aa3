// The leak checker sees our code even where a library calls it: memory lost in
// a callback that GLFW or SDL runs must be reported, whatever tests/lsan.supp
// says about the libraries themselves. A forked child loses memory in one such
// callback of each library and runs the leak check; the parent reads the report.
#include <GLFW/glfw3.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/temp_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void *volatile g_kept;

__attribute__((noinline)) void leak_in_glfw_callback(int, const char *) { g_kept = std::malloc(4242); }

__attribute__((noinline)) void leak_in_sdl_callback(void *, int, SDL_LogPriority, const char *)
{
    g_kept = std::malloc(4343);
}

__attribute__((noinline)) void lose_memory_in_callbacks()
{
    glfwSetErrorCallback(leak_in_glfw_callback);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);   // before glfwInit: GLFW reports an error
    glfwSetErrorCallback(nullptr);
    SDL_LogSetOutputFunction(leak_in_sdl_callback, nullptr);
    SDL_Log("lost");
    SDL_LogSetOutputFunction(nullptr, nullptr);
    g_kept = nullptr;
}

// Leaves no copy of the lost pointers on the part of the stack still in use.
__attribute__((noinline)) void clobber_stack()
{
    volatile char junk[8192];
    for (size_t i = 0; i < sizeof junk; i++) junk[i] = 0;
}

TEST(LeakCheck, ReportsMemoryLostInGlfwAndSdlCallbacks)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not a sanitizer build";
#else
    const char *asan = std::getenv("ASAN_OPTIONS");
    if (asan && std::strstr(asan, "detect_leaks=0")) GTEST_SKIP() << "leak detection is off";
    std::string dir = test_temp_dir("lsan"), report = dir + "/report.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
        lose_memory_in_callbacks();
        clobber_stack();
        __lsan_do_leak_check();   // ends the child with a non-zero status when it finds a leak
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string text = test_read_file(report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << text;
    EXPECT_NE(text.find("LeakSanitizer: detected memory leaks"), std::string::npos) << text;
    EXPECT_NE(text.find("leak_in_glfw_callback"), std::string::npos) << text;
    EXPECT_NE(text.find("leak_in_sdl_callback"), std::string::npos) << text;
    test_remove_tree(dir);
#endif
}

} // namespace
