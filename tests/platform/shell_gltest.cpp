// The shell's window pieces under Xvfb: F2 reads this frame's picture before
// the swap and writes it top row first; the editor embed puts the window into
// a parent window made here and follows a fake editor on 127.0.0.1.
#include "platform/screenshot.h"
#include "platform/studio_embed.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stb_image.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool) would clash with the test framework.
#define GLFW_EXPOSE_NATIVE_X11
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

namespace {

TEST(ScreenshotGl, F2WritesThePictureTopRowFirst)
{
    ASSERT_TRUE(test_gl_context_open());
    GLFWwindow *w = glfwGetCurrentContext();
    int fw, fh;
    glfwGetFramebufferSize(w, &fw, &fh);
    std::string dir = test_temp_dir("f2");
    char old[1024];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fw, fh);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, fh / 2, fw, fh - fh / 2);   // the top half red, the bottom half blue
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, fw, fh / 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    screenshot_take(w);
    screenshot_capture_pending(w);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);   // reached only by a job that never ends
    while (screenshot_jobs_running() > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::string name;
    for (auto &e : std::filesystem::directory_iterator(".")) name = e.path().filename().string();
    EXPECT_EQ(name.rfind("screenshot_", 0), 0u) << name;
    int pw = 0, ph = 0, comp;
    unsigned char *px = stbi_load(name.c_str(), &pw, &ph, &comp, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(pw, fw);
    EXPECT_EQ(ph, fh);
    EXPECT_GT(px[0], 200);   // first row: the top, red
    EXPECT_LT(px[2], 50);
    const unsigned char *last = px + (size_t)(ph - 1) * pw * 3;
    EXPECT_LT(last[0], 50);
    EXPECT_GT(last[2], 200);
    stbi_image_free(px);
    EXPECT_EQ(chdir(old), 0);
    test_remove_tree(dir);
}

std::string message(int x, int y, int w, int h, bool visible, bool close = false, const char *magic = "QGEM")
{
    std::string m(32, 0);
    std::memcpy(&m[0], magic, 4);
    int32_t v[6] = {x, y, w, h, 0, 0};
    std::memcpy(&m[4], v, sizeof v);   // the test machine is little-endian, as the wire
    m[28] = visible;
    m[29] = close;
    return m;
}

// The fake editor: listens on 127.0.0.1, accepts one client and sends what it is given.
struct FakeEditor {
    int listen_fd = -1, fd = -1, port = 0;
    std::thread accepter;
    bool start(const std::string &first)
    {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_fd, (sockaddr *)&a, sizeof a) != 0 || listen(listen_fd, 1) != 0) return false;
        socklen_t len = sizeof a;
        getsockname(listen_fd, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        accepter = std::thread([this, first] {
            fd = accept(listen_fd, nullptr, nullptr);
            if (fd >= 0 && !first.empty()) send_bytes(first);
        });
        return true;
    }
    void send_bytes(const std::string &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }
    void join()
    {
        if (accepter.joinable()) accepter.join();
    }
    ~FakeEditor()
    {
        join();
        if (fd >= 0) close(fd);
        if (listen_fd >= 0) close(listen_fd);
    }
};

class EmbedGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test_gl_context_open());
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 640, 480, 0, 0, 0);
        XMapWindow(dpy, parent);
        XSync(dpy, False);
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "embedded", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        studio_embed_reset();
        if (window) {
            glfwDestroyWindow(window);
            // The window goes on the window library's own connection: the server
            // has done that before the parent goes on this one, or it could take
            // the parent (and the window with it) first and fail the unmap.
            XSync(glfwGetX11Display(), False);
        }
        glfwDefaultWindowHints();
        XDestroyWindow(dpy, parent);
        XCloseDisplay(dpy);
    }
    // The window's place as this test's own X connection sees it.
    XWindowAttributes attributes()
    {
        XSync(dpy, False);
        XWindowAttributes a = {};
        XGetWindowAttributes(dpy, glfwGetX11Window(window), &a);
        return a;
    }
    Window parent_of()
    {
        XSync(dpy, False);
        Window root, up = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, glfwGetX11Window(window), &root, &up, &children, &n);
        if (children) XFree(children);
        return up;
    }
    template <class Done> bool poll_until(Done done)
    {
        // A minute only ends a run that already failed.
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < give_up;) {
            studio_embed_poll(window);
            glfwPollEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Display *dpy = nullptr;
    Window parent = 0;
    GLFWwindow *window = nullptr;
};

TEST_F(EmbedGl, ReparentedMovedResizedHiddenAndClosed)
{
    FakeEditor editor;
    ASSERT_TRUE(editor.start(message(5, 6, 100, 80, true)));
    studio_embed_configure((":" + std::to_string(editor.port)).c_str(), (unsigned long long)parent);
    ASSERT_TRUE(studio_embed_requested());
    studio_embed_connect(window);
    editor.join();
    ASSERT_TRUE(studio_embed_connected());
    EXPECT_TRUE(studio_embed_reparented());
    EXPECT_EQ(parent_of(), parent);
    XWindowAttributes a = attributes();
    EXPECT_EQ(a.x, 5);
    EXPECT_EQ(a.y, 6);
    EXPECT_EQ(a.width, 100);
    EXPECT_EQ(a.height, 80);
    EXPECT_EQ(a.map_state, IsViewable);

    editor.send_bytes(message(30, 40, 8, 3, true));   // sizes are raised to 16
    ASSERT_TRUE(poll_until([&] { return attributes().x == 30; }));
    a = attributes();
    EXPECT_EQ(a.y, 40);
    EXPECT_EQ(a.width, 16);
    EXPECT_EQ(a.height, 16);
    std::string hide = message(30, 40, 8, 3, false);
    editor.send_bytes(hide.substr(0, 13));   // in two pieces
    studio_embed_poll(window);
    editor.send_bytes(hide.substr(13));
    ASSERT_TRUE(poll_until([&] { return attributes().map_state == IsUnmapped; }));
    EXPECT_FALSE(glfwWindowShouldClose(window));

    editor.send_bytes(message(0, 0, 100, 100, true, true));
    ASSERT_TRUE(poll_until([&] { return glfwWindowShouldClose(window) != 0; }));
    EXPECT_FALSE(studio_embed_connected());
}

TEST_F(EmbedGl, BadMagicOrAClosedLinkEndsTheClient)
{
    for (int closed = 0; closed < 2; closed++) {
        SCOPED_TRACE(closed ? "closed socket" : "bad magic");
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        FakeEditor editor;
        ASSERT_TRUE(editor.start(message(0, 0, 50, 50, true)));
        studio_embed_configure((":" + std::to_string(editor.port)).c_str(), (unsigned long long)parent);
        studio_embed_connect(window);
        editor.join();
        ASSERT_TRUE(studio_embed_connected());
        if (closed) shutdown(editor.fd, SHUT_RDWR);
        else editor.send_bytes(message(1, 1, 50, 50, true, false, "QGEX"));
        ASSERT_TRUE(poll_until([&] { return glfwWindowShouldClose(window) != 0; }));
        EXPECT_FALSE(studio_embed_connected());
    }
}

TEST_F(EmbedGl, SilentOrAbsentEditorDelaysStartUpByOneDeadlineAtMost)
{
    FakeEditor silent;
    ASSERT_TRUE(silent.start(""));
    studio_embed_configure((":" + std::to_string(silent.port)).c_str(), 0);
    auto t0 = std::chrono::steady_clock::now();
    studio_embed_connect(window);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    silent.join();
    // Against one bare wait of the deadline's length on this machine now: a
    // second deadline would add two seconds more, a slow machine only its lateness.
    auto r0 = std::chrono::steady_clock::now();
    poll(nullptr, 0, EMBED_FIRST_WAIT_MS);
    double one_deadline = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    EXPECT_LT(waited, one_deadline + 1.0) << "one bare deadline took " << one_deadline << " s";
    EXPECT_TRUE(studio_embed_connected());   // the link stays; the polls take the first layout
    EXPECT_FALSE(studio_embed_reparented());
    silent.send_bytes(message(0, 0, 120, 90, true));
    int w = 0, h = 0;
    ASSERT_TRUE(poll_until([&] {
        glfwGetWindowSize(window, &w, &h);
        return w == 120;
    }));
    EXPECT_EQ(h, 90);
    studio_embed_reset();

    int port = silent.port;
    close(silent.listen_fd);   // nobody listens any more
    silent.listen_fd = -1;
    studio_embed_configure((":" + std::to_string(port)).c_str(), (unsigned long long)parent);
    studio_embed_connect(window);
    EXPECT_FALSE(studio_embed_connected());
    EXPECT_FALSE(glfwWindowShouldClose(window));   // it runs as an ordinary window
}

// A parent id that names no live window (the editor's panel is gone): the X
// error is caught, the client stays in its own window, shown, and says so; the
// layout messages then place that window.
TEST_F(EmbedGl, AParentThatIsNoWindowLeavesTheClientInItsOwnWindow)
{
    Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    FakeEditor editor;
    ASSERT_TRUE(editor.start(message(5, 6, 100, 80, true)));
    studio_embed_configure((":" + std::to_string(editor.port)).c_str(), (unsigned long long)gone);
    testing::internal::CaptureStderr();
    studio_embed_connect(window);
    std::string err = testing::internal::GetCapturedStderr();
    editor.join();
    EXPECT_NE(err.find("running in its own window"), std::string::npos) << err;
    EXPECT_TRUE(studio_embed_connected());
    EXPECT_FALSE(studio_embed_reparented());
    EXPECT_NE(parent_of(), gone);
    EXPECT_TRUE(glfwGetWindowAttrib(window, GLFW_VISIBLE));
    int w = 0, h = 0;
    ASSERT_TRUE(poll_until([&] {
        glfwGetWindowSize(window, &w, &h);
        return w == 100;
    }));
    EXPECT_EQ(h, 80);
    EXPECT_FALSE(glfwWindowShouldClose(window));
}

}  // namespace
