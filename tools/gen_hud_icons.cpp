// Makes the HUD's icon images: the dark panel and white bubble nine-slices,
// the bubble tail, the menu and chat buttons, the badge icons, the music and
// More icons and the chat wheel with its sector highlight, drawn as simple
// antialiased shapes. Usage: gen_hud_icons <assets folder>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Draws the icons on square float canvases from signed distance functions and saves them as PNGs.
// fill samples a shape at each pixel centre, turns the distance into coverage and passes it to
// blend, so later fills lie over earlier ones and the order of calls is the order of layers.
// Shapes are joined with std::min and cut with std::max against a negated distance. main builds
// the images in turn, and its save lambda keeps going after a failed write while remembering it
// for the exit code.
struct Image {
    int n;
    std::vector<float> px;   // RGBA 0..1, straight alpha
    explicit Image(int size) : n(size), px((size_t)size * size * 4, 0.0f) {}
    // Paints coverage c (0..1) of a colour over the pixel.
    void blend(int x, int y, float r, float g, float b, float a, float c)
    {
        // k is the paint's effective alpha. The clamp is what lets fill pass a raw 0.5 minus
        // distance, which is far below 0 or above 1 away from an edge.
        float *p = &px[((size_t)y * n + x) * 4], k = a * std::clamp(c, 0.0f, 1.0f);
        float out = k + p[3] * (1 - k);
        // Both layers are fully transparent here; returning leaves the pixel as it was and avoids
        // dividing by zero below.
        if (out <= 0) return;
        const float c3[3] = {r, g, b};
        // With straight alpha the old colour counts only by its own alpha, and the sum is divided
        // by the new one. White at 0.25 over 0.06 at alpha 0.72 gives out = 0.79 and a channel of
        // (0.25 + 0.06 * 0.54) / 0.79, about 0.36.
        for (int i = 0; i < 3; i++) p[i] = (c3[i] * k + p[i] * p[3] * (1 - k)) / out;
        p[3] = out;
    }
    // Fills where the signed distance (pixels, negative inside) says so.
    void fill(const std::function<float(float, float)> &sdf, float r, float g, float b, float a)
    {
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) blend(x, y, r, g, b, a, 0.5f - sdf(x + 0.5f, y + 0.5f));
    }
    bool save(const std::string &path) const
    {
        std::vector<unsigned char> out(px.size());
        for (size_t i = 0; i < px.size(); i++) out[i] = (unsigned char)std::lround(std::clamp(px[i], 0.0f, 1.0f) * 255);
        // Makes subfolders such as badges on demand. This overload reports an error by throwing,
        // not through save's return value.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return stbi_write_png(path.c_str(), n, n, 4, out.data(), n * 4) != 0;
    }
};

float rounded_box(float x, float y, float cx, float cy, float hw, float hh, float r)
{
    // qx and qy measure how far the point lies beyond the box shrunk by r. Outside, the hypot term
    // rounds the corners; inside, the min term keeps the distance negative. At the centre of the
    // 88 pixel panel both are -36, giving -36 - 8 = -44.
    float qx = std::fabs(x - cx) - hw + r, qy = std::fabs(y - cy) - hh + r;
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

float circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// A triangle pointing down, its top edge from (x0, y0) to (x1, y0) and its tip at (tx, ty).
float tail(float x, float y, float x0, float x1, float y0, float tx, float ty)
{
    // Any distance of 0.5 or more means no coverage, so 1 is enough for rows above or below the
    // triangle. ty must be greater than y0, as the next line divides by their difference.
    if (y < y0 || y > ty) return 1;
    // l and r are the side edges at this row, closing on tx as t goes from 0 to 1. For the bubble
    // tip, row y = 16 has t = 0.5 and edges at 24 and 40.
    float t = (y - y0) / (ty - y0), l = x0 + (tx - x0) * t, r = x1 + (tx - x1) * t;
    return std::max(l - x, x - r);
}

Image speech(float r, float g, float b, bool dot)
{
    Image im(64);
    im.fill([](float x, float y) { return rounded_box(x, y, 32, 28, 24, 17, 8); }, r, g, b, 1);
    // The tail starts at y = 40, inside the body that ends at y = 45, so no seam shows between
    // them.
    im.fill([](float x, float y) { return tail(x, y, 18, 30, 40, 16, 56); }, r, g, b, 1);
    for (int i = 0; i < 3; i++) im.fill([i](float x, float y) { return circle(x, y, 20 + i * 12.0f, 28, 3.5f); }, 0.12f, 0.12f, 0.15f, 1);
    // Drawn last so that the red mark covers the bubble's top right corner.
    if (dot) im.fill([](float x, float y) { return circle(x, y, 52, 12, 9); }, 0.93f, 0.22f, 0.2f, 1);
    return im;
}

Image badge(const std::function<float(float, float)> &shape)
{
    Image im(64);
    im.fill(shape, 1, 1, 1, 1);
    return im;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_hud_icons <assets folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    auto save = [&](const Image &im, const char *name) { ok = im.save(dir + "/" + name) && ok; };

    // Panels are cut at 1/11 of their size, bubbles at 5/56.
    Image dark(88);
    // The radius equals the cut, 88 / 11 = 8 pixels, so the rounding stays within the corner
    // slices and the stretched parts are flat. The bubble does the same with 5 of 56.
    dark.fill([](float x, float y) { return rounded_box(x, y, 44, 44, 44, 44, 8); }, 0.08f, 0.08f, 0.1f, 0.78f);
    save(dark, "dark_nineslice.png");
    Image bubble(56);
    bubble.fill([](float x, float y) { return rounded_box(x, y, 28, 28, 28, 28, 5); }, 1, 1, 1, 0.96f);
    save(bubble, "bubble_nineslice.png");
    Image tip(64);
    // Fills only the upper half of the image, with the bubble's own colour and alpha so that the
    // two match.
    tip.fill([](float x, float y) { return tail(x, y, 16, 48, 0, 32, 32); }, 1, 1, 1, 0.96f);
    save(tip, "bubble_bottom.png");
    Image menu(64);
    menu.fill([](float x, float y) { return rounded_box(x, y, 32, 32, 30, 30, 10); }, 0.08f, 0.08f, 0.1f, 0.7f);
    for (int i = 0; i < 3; i++) menu.fill([i](float x, float y) { return rounded_box(x, y, 32, 20 + i * 12.0f, 16, 3, 3); }, 1, 1, 1, 1);
    save(menu, "menu.png");
    save(speech(0.85f, 0.85f, 0.88f, false), "chat_closed.png");
    save(speech(1, 1, 1, false), "chat_open.png");
    save(speech(0.85f, 0.85f, 0.88f, true), "chat_unread.png");

    auto star = [](float x, float y) {
        float a = std::atan2(y - 32, x - 32), d = std::hypot(x - 32, y - 32);
        // The outline's radius swings five times a turn between 28 at the points and 8 in the
        // notches. One point faces right, where a is 0.
        float r = 18 + 10 * std::cos(5 * a);
        return d - r;
    };
    save(badge(star), "badges/creator.png");
    save(badge([](float x, float y) { return rounded_box(x, y, 32, 32, 24, 18, 5); }), "badges/content-creator.png");
    save(badge([](float x, float y) { return circle(x, y, 32, 32, 26); }), "badges/verified.png");
    save(badge([](float x, float y) { return std::max(rounded_box(x, y, 32, 26, 22, 20, 6), -tail(x, y, 10, 54, 30, 32, 60) > 0 ? -1.0f : 1.0f); }),
         "badges/shield.png");
    save(badge([](float x, float y) { return std::min(rounded_box(x, y, 32, 18, 18, 8, 3), circle(x, y, 32, 40, 16)); }), "badges/tester.png");
    save(badge([](float x, float y) { return circle(x, y, 32, 36, 20); }), "badges/junior.png");
    auto heart = [](float x, float y) {
        // The triangle's top edge spans 9 to 55, exactly the outer sides of the two circles, so
        // the lobes run into the point.
        return std::min({circle(x, y, 22, 24, 13), circle(x, y, 42, 24, 13), tail(x, y, 9, 55, 26, 32, 56)});
    };
    save(badge(heart), "badges/friend.png");
    save(badge([](float x, float y) { return std::min(rounded_box(x, y, 32, 32, 6, 24, 3), rounded_box(x, y, 32, 32, 24, 6, 3)); }),
         "badges/friend-request.png");

    Image music(64);
    music.fill([](float x, float y) { return std::min({circle(x, y, 22, 46, 9), rounded_box(x, y, 29, 28, 2.5f, 20, 1), rounded_box(x, y, 38, 12, 11, 4, 2)}); },
               1, 1, 1, 1);
    save(music, "music.png");
    Image more(64);
    for (int i = 0; i < 3; i++) more.fill([i](float x, float y) { return circle(x, y, 16 + i * 16.0f, 32, 6); }, 1, 1, 1, 1);
    save(more, "tools/more.png");

    Image wheel(256);
    wheel.fill([](float x, float y) { return circle(x, y, 128, 128, 127); }, 0.06f, 0.06f, 0.08f, 0.72f);
    // Keeps what is inside radius 40 and outside 34, a faint ring over the disc.
    wheel.fill([](float x, float y) { return std::max(circle(x, y, 128, 128, 40), -circle(x, y, 128, 128, 34)); }, 1, 1, 1, 0.25f);
    save(wheel, "emote_wheel.png");
    Image select(256);
    // Covers the full turn from the ring's outer edge at 40 to the disc's edge at 127.
    select.fill([](float x, float y) { return std::max(circle(x, y, 128, 128, 127), -circle(x, y, 128, 128, 40)); }, 0.35f, 0.78f, 0.4f, 0.55f);
    save(select, "emote_wheel_select.png");
    return ok ? 0 : 1;
}
