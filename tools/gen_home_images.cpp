// Generates the home and status screens' pictures: the card placeholder, the
// product logo of the top bar, the two check box images and the loading
// background, written as PNG under the given assets folder.
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Computes five pictures pixel by pixel as RGBA bytes and writes each one as a PNG. Each painter
// function returns a finished Image, taking a pixel's colour from its position alone; the logo and
// check boxes also blend by the coverage that rounded returns. main hands the results to save one
// after another and exits with 1 if any write failed. The target folder has to exist beforehand,
// because nothing here creates it.
struct Image {
    int w, h;
    std::vector<unsigned char> px;
    Image(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4, 0) {}
    // Overwrites the pixel without blending. x and y must lie inside the image and channels in
    // 0..255, as the casts keep only the low eight bits.
    void set(int x, int y, int r, int g, int b, int a)
    {
        unsigned char *p = &px[((size_t)y * w + x) * 4];
        p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)b, p[3] = (unsigned char)a;
    }
};

// Coverage of a rounded rectangle at a pixel centre (1 inside, 0 outside, soft edge).
float rounded(float x, float y, float x0, float y0, float w, float h, float r)
{
    // The nearest point of the rectangle shrunk by r on each side. w and h must be at least 2 * r,
    // or std::clamp gets its bounds in the wrong order.
    float cx = std::clamp(x, x0 + r, x0 + w - r), cy = std::clamp(y, y0 + r, y0 + h - r);
    float d = std::hypot(x - cx, y - cy) - r;
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

bool save(const std::string &path, const Image &img)
{
    if (stbi_write_png(path.c_str(), img.w, img.h, 4, img.px.data(), img.w * 4)) return true;
    std::fprintf(stderr, "Failed to write %s\n", path.c_str());
    return false;
}

Image placeholder()
{
    Image img(320, 180);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            // x + y is constant along a diagonal, so sums 0..15 give a light band, 16..31 a dark
            // one, and so on.
            bool stripe = ((x + y) / 16) % 2 == 0;
            int v = stripe ? 120 : 108;
            img.set(x, y, v, v, v + 6, 255);
        }
    return img;
}

// Two letter-like blocks and a bar on a blue pill, 216 x 56 (drawn at 108 x 28).
Image logo()
{
    Image img(216, 56);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float fx = x + 0.5f, fy = y + 0.5f;
            float pill = rounded(fx, fy, 0, 0, 216, 56, 14);
            // Multiplying by one minus a smaller box's coverage cuts a hole, here leaving a frame
            // 10 pixels thick.
            float q = rounded(fx, fy, 14, 10, 36, 36, 10) * (1 - rounded(fx, fy, 24, 20, 16, 16, 4));
            // This hole runs from x = 68 to 94, the block's own right edge, so the shape is open
            // on that side.
            float g = rounded(fx, fy, 58, 10, 36, 36, 10) * (1 - rounded(fx, fy, 68, 20, 26, 9, 3));
            float bar = rounded(fx, fy, 104, 22, 98, 12, 6);
            float white = std::max({q, g, bar});
            int r = (int)(30 + (255 - 30) * white), gr = (int)(110 + (255 - 110) * white), b = (int)(220 + (255 - 220) * white);
            img.set(x, y, r, gr, b, (int)(255 * pill));
        }
    return img;
}

Image checkbox(bool ticked)
{
    Image img(56, 56);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float fx = x + 0.5f, fy = y + 0.5f;
            float outer = rounded(fx, fy, 2, 2, 52, 52, 8), inner = rounded(fx, fy, 6, 6, 44, 44, 5);
            float mark = 0;
            if (ticked) {
                // a tick from two strokes
                auto stroke = [&](float ax, float ay, float bx, float by) {
                    float vx = bx - ax, vy = by - ay, t = std::clamp(((fx - ax) * vx + (fy - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
                    // Full within 3.5 pixels of the segment and gone at 4.5, so a stroke is about
                    // 8 pixels wide with round ends.
                    return std::clamp(4.5f - std::hypot(fx - ax - t * vx, fy - ay - t * vy), 0.0f, 1.0f);
                };
                mark = std::max(stroke(15, 29, 24, 38), stroke(24, 38, 42, 18));
            }
            int r = ticked ? 30 : 250, g = ticked ? 110 : 250, b = ticked ? 220 : 252;
            // The inner box is nested in the outer one, so the difference is 1 only in the 4 pixel
            // band between them.
            float border = outer - inner;
            float cr = r * (1 - border) + 140 * border, cg = g * (1 - border) + 140 * border, cb = b * (1 - border) + 150 * border;
            cr = cr * (1 - mark) + 255 * mark, cg = cg * (1 - mark) + 255 * mark, cb = cb * (1 - mark) + 255 * mark;
            img.set(x, y, (int)cr, (int)cg, (int)cb, (int)(255 * outer));
        }
    return img;
}

Image loading_background()
{
    Image img(640, 360);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float t = (float)y / (float)img.h, s = (float)x / (float)img.w;
            img.set(x, y, (int)(20 + 30 * s), (int)(40 + 50 * t), (int)(90 + 80 * (1 - t)), 255);
        }
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string root = argc > 1 ? argv[1] : "assets";
    bool ok = save(root + "/placeholder.png", placeholder());
    // save stands before && ok so that it still runs after an earlier failure.
    ok = save(root + "/quilgrove_logo.png", logo()) && ok;
    ok = save(root + "/checked.png", checkbox(true)) && ok;
    ok = save(root + "/unchecked.png", checkbox(false)) && ok;
    ok = save(root + "/load_bg.png", loading_background()) && ok;
    return ok ? 0 : 1;
}
