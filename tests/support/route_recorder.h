// Test stand-in for the UI consumers and the window behind the input routing:
// every consumer call is logged as a short line ("key_to_overlays 27"), the
// consumers named in `takers` take their events, and the window's cursor,
// sizes and key state are whatever the test sets.
#pragma once

#include <set>
#include <string>
#include <vector>

struct RouteRecorder {
    std::vector<std::string> calls;
    std::set<std::string> takers;           // consumer names that report "taken"
    bool has_keyboard = false, repeatable = false, touch_enabled = false;
    std::set<int> touches_owned;
    bool modal = false, menu = false, radial = false;
    double cursor_x = 0, cursor_y = 0;      // raw window coordinates
    int win_w = 0, win_h = 0, fb_w = 0, fb_h = 0;  // GLFW window and framebuffer sizes
    int drawable_w = 0, drawable_h = 0;     // platform_window_size
    std::set<int> keys_held;                // GLFW keys the window reports down
    bool captured = false;

    std::string joined() const;             // calls joined by "; "
};

void route_recorder_install(RouteRecorder *r);   // every route goes to r; input state reset
void route_recorder_remove();                    // real routes again
