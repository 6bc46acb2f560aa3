// Makes the guest picture that a guest's local character wears until a body is
// drawn (start-up loads it from assets/guestavatar.png): 128 x 128, opaque, a
// plain figure in the guest's light grey with a darker outline, two eyes and a
// smile on its head, over a soft blue-grey ground; written as PNG.
// Usage: gen_guest_avatar <out.png>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int S = 128;

struct Rgb {
    float r, g, b;
};

const Rgb kGround = {150, 168, 186};
const Rgb kSkin = {234, 234, 234};     // the guest's colour, "#eaeaea"
const Rgb kLine = {70, 78, 88};

// Coverage (0..1) of a signed distance (negative inside), one pixel of smoothing.
float cover(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

float circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// A rectangle with round corners, centred at (cx, cy), half sizes hw, hh.
float rounded(float x, float y, float cx, float cy, float hw, float hh, float r)
{
    float dx = std::max(std::fabs(x - cx) - (hw - r), 0.0f), dy = std::max(std::fabs(y - cy) - (hh - r), 0.0f);
    return std::hypot(dx, dy) - r;
}

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_guest_avatar <out.png>\n");
        return 2;
    }
    std::vector<unsigned char> px((size_t)S * S * 4);
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float fx = (float)x + 0.5f, fy = (float)y + 0.5f;
            float head = circle(fx, fy, 64, 42, 24);
            float body = rounded(fx, fy, 64, 104, 38, 30, 16);
            float figure = std::min(head, body);
            Rgb c = mix(kGround, kLine, cover(figure - 3));   // the outline, 3 pixels wide
            c = mix(c, kSkin, cover(figure));
            float eyes = std::min(circle(fx, fy, 55, 38, 3.5f), circle(fx, fy, 73, 38, 3.5f));
            // The smile: a band of the circle below the eyes, its lower half only.
            float smile = std::fabs(circle(fx, fy, 64, 44, 11)) - 1.6f;
            if (fy < 49) smile = std::max(smile, 49 - fy);
            c = mix(c, kLine, cover(std::min(eyes, smile)));
            unsigned char *p = &px[((size_t)y * S + x) * 4];
            p[0] = (unsigned char)std::lround(c.r);
            p[1] = (unsigned char)std::lround(c.g);
            p[2] = (unsigned char)std::lround(c.b);
            p[3] = 255;
        }
    if (!stbi_write_png(argv[1], S, S, 4, px.data(), S * 4)) {
        std::fprintf(stderr, "gen_guest_avatar: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
