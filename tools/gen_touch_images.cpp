// Generates the touch controls' images, 128 x 128 RGBA PNGs under the given
// assets folder: the jump button (an upward chevron on a dark disc, lighter
// while pressed), the shift-lock button (a ring with a centre dot, blue when
// on), the joystick's ring and its knob.
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int N = 128;

struct Image {
    std::vector<float> px = std::vector<float>((size_t)N * N * 4, 0.0f);   // straight RGBA 0..1
    // Paints a colour over the pixel with coverage a.
    void over(int x, int y, const float c[3], float a)
    {
        float *p = &px[((size_t)y * N + x) * 4];
        a = std::clamp(a, 0.0f, 1.0f);
        float out = a + p[3] * (1 - a);
        if (out <= 0) return;
        for (int k = 0; k < 3; k++) p[k] = (c[k] * a + p[k] * p[3] * (1 - a)) / out;
        p[3] = out;
    }
};

// Coverage of a disc of radius r around the centre, and of a ring between r0 and r1.
float disc(float d, float r) { return std::clamp(r - d + 0.5f, 0.0f, 1.0f); }
float ring(float d, float r0, float r1) { return std::min(disc(d, r1), 1 - disc(d, r0)); }

// Distance from p to the segment a-b.
float segment(float px, float py, float ax, float ay, float bx, float by)
{
    float dx = bx - ax, dy = by - ay, t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

const float kDark[3] = {0.08f, 0.09f, 0.12f}, kLight[3] = {0.35f, 0.38f, 0.45f}, kWhite[3] = {1, 1, 1},
            kBlue[3] = {0.27f, 0.59f, 1.0f};

Image jump(bool pressed)
{
    Image img;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            float fx = x + 0.5f, fy = y + 0.5f, d = std::hypot(fx - 64, fy - 64);
            img.over(x, y, pressed ? kLight : kDark, 0.55f * disc(d, 60));
            img.over(x, y, kWhite, 0.9f * ring(d, 55, 60));
            float c = std::min(segment(fx, fy, 40, 76, 64, 50), segment(fx, fy, 64, 50, 88, 76));
            img.over(x, y, kWhite, disc(c, 6));
        }
    return img;
}

Image shiftlock(bool on)
{
    Image img;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            float d = std::hypot(x + 0.5f - 64, y + 0.5f - 64);
            img.over(x, y, on ? kBlue : kDark, (on ? 0.8f : 0.55f) * disc(d, 60));
            img.over(x, y, kWhite, 0.9f * ring(d, 55, 60));
            img.over(x, y, kWhite, ring(d, 24, 32));
            img.over(x, y, kWhite, disc(d, 8));
        }
    return img;
}

Image joystick_base()
{
    Image img;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            float d = std::hypot(x + 0.5f - 64, y + 0.5f - 64);
            img.over(x, y, kDark, 0.35f * disc(d, 62));
            img.over(x, y, kWhite, 0.8f * ring(d, 58, 62));
        }
    return img;
}

Image joystick_point()
{
    Image img;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            float d = std::hypot(x + 0.5f - 64, y + 0.5f - 64);
            img.over(x, y, kWhite, 0.85f * disc(d, 60));
            img.over(x, y, kLight, 0.5f * ring(d, 52, 60));
        }
    return img;
}

bool save(const std::string &path, const Image &img)
{
    std::vector<unsigned char> out(img.px.size());
    for (size_t i = 0; i < out.size(); i++) out[i] = (unsigned char)std::lround(std::clamp(img.px[i], 0.0f, 1.0f) * 255);
    if (stbi_write_png(path.c_str(), N, N, 4, out.data(), N * 4)) return true;
    std::fprintf(stderr, "gen_touch_images: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_touch_images <assets folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = save(dir + "/jump_unpressed.png", jump(false)) && save(dir + "/jump_pressed.png", jump(true)) &&
              save(dir + "/shiftlock_on.png", shiftlock(true)) && save(dir + "/shiftlock_off.png", shiftlock(false)) &&
              save(dir + "/joystick_base.png", joystick_base()) && save(dir + "/joystick_point.png", joystick_point());
    return ok ? 0 : 1;
}
