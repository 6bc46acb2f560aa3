// Generates the placeholder images of assets that failed to download: the
// decal placeholder (a grey tile with a red cross), written as PNG.
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char **argv)
{
    const std::string root = argc > 1 ? argv[1] : "assets";
    const std::string dir = root + "/images";
    mkdir(dir.c_str(), 0755);
    const int n = 64;
    std::vector<unsigned char> px((size_t)n * n * 4);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            unsigned char *p = &px[((size_t)y * n + x) * 4];
            bool cross = std::abs(x - y) <= 3 || std::abs(x + y - (n - 1)) <= 3;
            bool border = x < 3 || y < 3 || x >= n - 3 || y >= n - 3;
            p[0] = cross || border ? 200 : 110;
            p[1] = cross || border ? 30 : 110;
            p[2] = cross || border ? 40 : 110;
            p[3] = 255;
        }
    const std::string path = dir + "/deleted.png";
    if (!stbi_write_png(path.c_str(), n, n, 4, px.data(), n * 4)) {
        std::fprintf(stderr, "Failed to write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
