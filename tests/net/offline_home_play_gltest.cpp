// The real client with no site, from the home screen into a shipped offline
// place: the sign-in form's guest button, the Offline tab, the Park card and
// its Play button, clicked through the X test extension. The player is drawn
// where the character stands (the shipped bodies, since no site can serve the
// body templates), and walking on towards the edge keeps the player on the
// ground and in view.
#include "tests/support/client_process.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/x_capture.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Picture {
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
};

bool grab(pid_t child, Picture *out) { return test_client_grab_window(child, &out->rgb, &out->w, &out->h) && out->w > 0; }

bool accent(const unsigned char *p) { return std::abs(p[0] - p[2]) > 40; }

// The guest body: the look's pale skin, lit or in shade, and no hue of its own.
bool body_pixel(int r, int g, int b)
{
    int hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
    return lo > 110 && hi - lo < 28;
}
bool lawn_pixel(int r, int g, int b) { return g > r + 30 && g > b + 30; }
// The shipped places' border wall, brown in light and shade.
bool border_pixel(int r, int g, int b) { return r > g + 12 && g > b && r < 170; }

double share(const Picture &win, int x0, int y0, int x1, int y1, bool (*ok)(int, int, int))
{
    XCapture pic;
    pic.width = win.w, pic.height = win.h, pic.rgb = win.rgb;
    return x_capture_share(pic, x0, y0, x1, y1, ok);
}

void save(const Picture &win, const std::string &name)
{
    XCapture pic;
    pic.width = win.w, pic.height = win.h, pic.rgb = win.rgb;
    x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/" + name);
}

TEST(OfflineHomePlay, ParkFromTheHomeScreenShowsThePlayerWhoStaysOnTheGround)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("offline_home_play", &dirs));
    std::string exe;
    ASSERT_TRUE(test_client_private_install(dirs, &exe));   // no session of another run signs in
    pid_t child = test_client_start({"-v"}, dirs.home, dirs.bin, dirs.out, {}, exe);
    ASSERT_GT(child, 0);
    Picture win;
    auto err = [&] { return test_read_file(dirs.out + ".err"); };

    // The sign-in form: its Login button shows the accent; the guest button below it.
    ASSERT_TRUE(test_wait_for([&] { return grab(child, &win) && win.w >= 1091 && accent(win.at(400, 332)); }, 120)) << err();
    bool home = false;
    for (int attempt = 0; attempt < 3 && !home; attempt++) {
        test_client_click(child, 545, 390);
        home = test_wait_for([&] { return grab(child, &win) && !accent(win.at(400, 332)); }, 10);
    }
    ASSERT_TRUE(home) << err();
    // The guest lists: the Offline tab, the fourth card (Park), its details page's Play.
    bool details = false;
    for (int attempt = 0; attempt < 3 && !details; attempt++) {
        test_client_click(child, 772, 135);
        usleep(500000);
        test_client_click(child, 872, 222);
        details = test_wait_for([&] { return grab(child, &win) && accent(win.at(440, 200)); }, 10);
    }
    if (!details) save(win, "offline_home_play_lists.png");
    ASSERT_TRUE(details) << err();
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; attempt++) {
        test_client_click(child, 508, 213);
        playing = test_wait_for([&] { return grab(child, &win) && share(win, 0, 0, win.w, win.h, lawn_pixel) > 0.05; }, 30);
    }
    if (!playing) save(win, "offline_home_play_start.png");
    ASSERT_TRUE(playing) << test_read_file(dirs.out) << err();
    // The Park itself, whatever list the clicks above landed on first.
    EXPECT_NE(test_read_file(dirs.out).find("places/park.xml"), std::string::npos) << test_read_file(dirs.out);

    // Where the character stands: the middle of the picture, the camera behind it.
    auto player_shown = [&] {
        int x0 = win.w * 2 / 5, x1 = win.w * 3 / 5, y0 = win.h / 4, y1 = win.h * 3 / 4;
        return grab(child, &win) && share(win, x0, y0, x1, y1, body_pixel) > 0.01;
    };
    bool shown = test_wait_for(player_shown, 30);
    if (!shown) save(win, "offline_home_play_spawn.png");
    EXPECT_TRUE(shown) << "the avatar's pixels where the character stands\n" << test_read_file(dirs.out) << err();

    // On to the edge of the lawn, 28 studs ahead (under 2 s of walking), and on
    // against it: W held for half a minute in all, more than a loaded machine
    // drawing slowly needs to walk there. The wall that keeps the player on is
    // unseen: nothing of a wall shows, the ground is still in view and the
    // player still stands on it.
    for (int step = 0; step < 6; step++) ASSERT_TRUE(test_client_hold_key(child, XK_w, 5000));
    usleep(1000000);
    ASSERT_TRUE(grab(child, &win));
    double lawn = share(win, 0, 0, win.w, win.h, lawn_pixel);
    double border = share(win, 0, 0, win.w, win.h, border_pixel);
    bool still = player_shown();
    if (!still || lawn < 0.05 || border > 0.01) save(win, "offline_home_play_edge.png");
    EXPECT_LT(border, 0.01) << "no wall to be seen at the edge";
    EXPECT_GT(lawn, 0.05) << "the ground is still in view";
    EXPECT_TRUE(still) << "and the player on it\n" << err();

    test_client_close_window(child);
    EXPECT_EQ(test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << err();
    test_remove_tree(dirs.root);
}

}  // namespace
