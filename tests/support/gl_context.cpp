// GL tests: a hidden GLFW window with a 3.3 core context, made current, and a
// scratch install root whose assets/shaders holds marked copies of the real
// sources, so program binaries written by a test stay in the scratch folder.
#include "tests/support/gl_context.h"
#include "tests/support/client_process.h"
#include "tests/support/temp_files.h"
#include "render/renderer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

static GLFWwindow *g_window;
static bool g_tried;

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
// The sanitizer's leak scan stops every thread of the program; the GL driver's
// shader cache threads (as many as its queue asks for while shaders are
// stored) now and then crash the scanner, whether they idle, start or wind
// down. The scan runs once the last test has ended instead, after the window
// and the display connection are closed, which ends those threads; the one at
// exit is then skipped. Leaks still fail the program. Every library loaded
// stays mapped, so that what the driver leaves when it closes is named by its
// own library (and suppressed as the driver's, tests/lsan.supp).
namespace {
int keep_mapped(struct dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name && info->dlpi_name[0]) (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
struct LeakScanAtTheEnd : ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        dl_iterate_phdr(keep_mapped, nullptr);
        test_gl_context_close();
        glfwTerminate();   // also a client window's GLFW that a test left up (nothing when none is)
        __lsan_do_leak_check();
    }
};
const bool g_leak_scan_listened = (::testing::UnitTest::GetInstance()->listeners().Append(new LeakScanAtTheEnd), true);
} // namespace
// This toolchain's sanitizer runtime guesses where a thread's dynamic TLS block
// starts: when the block sits 16 bytes into a page (as an old C library laid it
// out), it takes the two words before it for the block's start and length. The
// GL driver's shader compiler library, loaded with the driver, has such a block
// on the heap, and now and then it lands there by chance; the leak scan then
// reads a garbage range and crashes ("Tracer caught signal 11") after every test
// passed. Without the guess the scan leaves those blocks out of its roots, which
// can only report more of the driver's own leaks (suppressed), never hide ours.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

static bool context_open(int width, int height);

// The window a test asks for, whatever an earlier test of the process asked:
// its drawable resized until the server reports the new size, and the
// context's state as a fresh one's.
static bool window_fit(int width, int height)
{
    // A test that made a window of its own current (the client's) keeps it as it is.
    if (glfwGetCurrentContext() != g_window) return true;
    int w = 0, h = 0;
    glfwGetFramebufferSize(g_window, &w, &h);
    if (w != width || h != height) {
        glfwSetWindowSize(g_window, width, height);
        for (int i = 0; i < 400 && (w != width || h != height); i++) {
            glfwPollEvents();
            usleep(5000);
            glfwGetFramebufferSize(g_window, &w, &h);
        }
        if (w != width || h != height) ADD_FAILURE() << "the test window stays " << w << " x " << h;
        glfwSwapBuffers(g_window);   // the driver takes the new size for its buffers at a swap
    }
    // The state a fresh context starts with, whatever an earlier test left bound or enabled.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    while (glGetError() != GL_NO_ERROR) {}
    return w == width && h == height;
}

// Under the test script a display is always there, so a window that cannot be
// made is a failure, not a reason to skip.
bool test_gl_context_open(int width, int height)
{
    if (g_window) {
        // A test that ran the client's own window shut GLFW down with it: the
        // window is gone, and a new one is made.
        glfwGetError(nullptr);
        glfwGetCurrentContext();
        if (glfwGetError(nullptr) == GLFW_NOT_INITIALIZED) g_window = nullptr, g_tried = false;
    }
    if (g_window) return window_fit(width, height);
    if (g_tried) return false;
    g_tried = true;
    bool ok = context_open(width, height);
    if (!ok && std::getenv("QG_REQUIRE_GL")) ADD_FAILURE() << "no GL context on the test display";
    return ok;
}

static bool context_open(int width, int height)
{
    const char *display = getenv("DISPLAY");
    if (!display || !display[0]) return false;
    glfwSetErrorCallback([](int code, const char *text) { std::fprintf(stderr, "[Test] GLFW error %d: %s\n", code, text); });
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    g_window = glfwCreateWindow(width, height, "test", nullptr, nullptr);
    if (!g_window) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(g_window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        test_gl_context_close();
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {}
    render_serve_world();   // as the game's start-up does once its context exists
    return true;
}

void test_gl_context_close()
{
    if (!g_window) return;
    glfwDestroyWindow(g_window);
    g_window = nullptr;
    glfwTerminate();
}

bool test_gl_available() { return g_window || test_gl_context_open(); }

std::vector<unsigned char> test_read_window(int w, int h)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

TestPixelDiff test_compare_pixels(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int w, int channels)
{
    TestPixelDiff d = {0, 0};
    int at = -1;
    size_t n = std::min(a.size(), b.size()) / 4;
    for (size_t i = 0; i < n; i++) {
        int most = 0;
        for (int c = 0; c < channels && c < 4; c++) most = std::max(most, std::abs(a[i * 4 + c] - b[i * 4 + c]));
        if (most > 0) d.pixels++;
        if (most > d.worst) d.worst = most, at = (int)i;
    }
    int h = w > 0 ? (int)(n / (size_t)w) : 0;
    if (d.pixels > 0) std::printf("%d pixels differ, at most by %d at (%d, %d)\n", d.pixels, d.worst, at % w, h - 1 - at / w);
    return d;
}

unsigned test_make_texture(int w, int h, const unsigned char *rgba)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

std::string test_scratch_root(const char *name)
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(QG_BINARY_DIR) / "test_scratch" / name;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "assets" / "shaders", ec);
    fs::path src = fs::path(QG_SOURCE_DIR) / "assets";
    for (const auto &e : fs::directory_iterator(src / "shaders", ec)) {
        std::string ext = e.path().extension().string();
        if (ext != ".vert" && ext != ".frag") continue;
        // A copy marked with the root's name: its source hash is its own, so
        // program binaries stored elsewhere (beside the executable) never match.
        std::ifstream in(e.path(), std::ios::binary);
        std::ofstream out(root / "assets" / "shaders" / e.path().filename(), std::ios::binary);
        out << in.rdbuf() << "\n// test root " << name << "\n";
    }
    for (const auto &e : fs::directory_iterator(src, ec)) {
        if (e.path().filename() == "shaders") continue;
        // files are copied (local asset reads stay inside the root's assets), folders linked
        // (the places folder is copied too: tests add place files of their own to it)
        if (e.is_regular_file()) fs::copy_file(e.path(), root / "assets" / e.path().filename(), ec);
        else if (e.path().filename() == "places") fs::copy(e.path(), root / "assets" / "places", fs::copy_options::recursive, ec);
        else fs::create_symlink(e.path(), root / "assets" / e.path().filename(), ec);
    }
    return root.string();
}

std::string test_enter_game_root(const char *name)
{
    setenv("QG_PRODUCTION_SITE", "off", 1);
    char buf[1024];
    std::string old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    std::string root = test_scratch_root(name);
    if (chdir(root.c_str()) != 0) return std::string();
    // The lowest tier keeps the many frames of game tests cheap under software GL;
    // software GL saturates the CPU in a join, so the CPU-limit test stays off.
    test_write_file("options.cfg", "gfx_quality=0\n" QG_TEST_OPTIONS);
    return old_cwd;
}

std::vector<unsigned char> test_read_scene(const Renderer *r)
{
    std::vector<unsigned char> px((size_t)r->scaled_width * r->scaled_height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, r->scaled_width, r->scaled_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}
