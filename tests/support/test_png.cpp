// PNG encoding for tests (see test_png.h).
#include "tests/support/test_png.h"

#include <stb_image_write.h>

#include <vector>

std::string test_png(int w, int h, const unsigned char *rgba)
{
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((char *)data, size); },
                           &out, w, h, 4, rgba, w * 4);
    return out;
}

std::string test_png_solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return test_png(w, h, px.data());
}

std::string test_png_2x2()
{
    const unsigned char px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    return test_png(2, 2, px);
}
