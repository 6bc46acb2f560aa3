// The leak checker sees our code even where a library calls it: memory lost in
// a callback that GLFW or SDL runs must be reported, whatever tests/lsan.supp
// says about the libraries themselves. The test starts this binary again as a
// child that loses memory in one such callback of each library and runs the
// leak check; the parent reads the report. The child is a fresh process, not a
// fork: a fork of this process copies the sanitizer's allocator locks as an
// earlier test's thread (HTTP, worker, audio) may hold them, and the child's
// leak check would wait on them forever.
#include <GLFW/glfw3.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/client_process.h"
#include "tests/support/temp_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Set in the child's environment: the binary is the child, not the test.
const char kChildVar[] = "QG_TEST_LEAK_CHECK_CHILD";
// A leak check that symbolizes the report may take long on a loaded machine;
// one that has not ended by then hangs.
const int kChildSeconds = 120;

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

#if defined(__SANITIZE_ADDRESS__)
// The child's whole run, before main and any test: one thread, nothing else
// started. The leak check ends the child with a non-zero status when it finds
// a leak; a check that finds none lets it end with 0.
__attribute__((constructor)) void leak_check_child()
{
    if (!std::getenv(kChildVar)) return;
    lose_memory_in_callbacks();
    clobber_stack();
    __lsan_do_leak_check();
    _exit(0);
}
#endif

struct ChildRun {
    bool started = false, ended = false;
    int status = 0;
};

// Starts this binary as the leak-checking child, its stderr into report, and
// reaps it: killed when it has not ended within the deadline.
ChildRun run_leak_check_child(const std::string &report)
{
    ChildRun run;
    char exe[1024];
    if (!platform_exe_path(exe)) return run;
    std::vector<std::string> env_store = {std::string(kChildVar) + "=1"};
    for (char **e = environ; *e; e++) env_store.push_back(*e);
    std::vector<char *> envp;
    for (std::string &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    char *argv[] = {exe, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return run;
    run.started = true;
    run.ended = test_wait_for([&] { return waitpid(pid, &run.status, WNOHANG) != 0; }, kChildSeconds);
    if (!run.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    return run;
}

TEST(LeakCheck, ReportsMemoryLostInGlfwAndSdlCallbacks)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not a sanitizer build";
#else
    const char *asan = std::getenv("ASAN_OPTIONS");
    if (asan && std::strstr(asan, "detect_leaks=0")) GTEST_SKIP() << "leak detection is off";
    std::string dir = test_temp_dir("lsan"), report = dir + "/report.txt";
    ChildRun run = run_leak_check_child(report);
    std::string text = test_read_file(report);
    test_remove_tree(dir);
    ASSERT_TRUE(run.started) << "the child did not start";
    ASSERT_TRUE(run.ended) << "the leak check did not end within " << kChildSeconds << " s\n" << text;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << text;
    EXPECT_NE(text.find("LeakSanitizer: detected memory leaks"), std::string::npos) << text;
    EXPECT_NE(text.find("leak_in_glfw_callback"), std::string::npos) << text;
    EXPECT_NE(text.find("leak_in_sdl_callback"), std::string::npos) << text;
#endif
}

} // namespace
