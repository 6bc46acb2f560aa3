// PNG encoding for tests (see test_png.h).
#include "tests/support/test_png.h"

#include <stb_image_write.h>

std::string test_png(int w, int h, const unsigned char *rgba)
{
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((char *)data, size); },
                           &out, w, h, 4, rgba, w * 4);
    return out;
}

std::string test_png_2x2()
{
    const unsigned char px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    return test_png(2, 2, px);
}
