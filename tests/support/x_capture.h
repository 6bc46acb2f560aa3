// Test helper: pictures of the X screen the tests run under (the whole root
// window, or one window), as RGB bytes with the top row first, measures of
// where a colour shows in them, and PNG files of them for diagnosis.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct XCapture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;   // width * height * 3
};

// display: an X display name, or null for the tests' own DISPLAY
bool x_capture_root(XCapture *out, const char *display = nullptr);   // the whole screen as shown
bool x_capture_window(unsigned long window, XCapture *out, const char *display = nullptr); // one window, raised first
double x_capture_share(const XCapture &pic, int x0, int y0, int x1, int y1,
                       const std::function<bool(int r, int g, int b)> &ok); // fraction of the region's pixels that pass
bool x_capture_save_png(const XCapture &pic, const std::string &path);        // false when it cannot be written
