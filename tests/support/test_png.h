// PNG files made in memory for tests that feed images to download callbacks.
#pragma once

#include <string>

std::string test_png(int w, int h, const unsigned char *rgba); // encoded RGBA rows
std::string test_png_2x2();                                     // red, green, blue and white texels
std::string test_png_solid(int w, int h, unsigned char r, unsigned char g, unsigned char b); // one opaque colour
// A w x h RGBA PNG whose one IDAT inflates to `inflated` zero bytes, whatever
// the header promises: more for a lying header, fewer for a cut one.
std::string test_png_with_data(int w, int h, size_t inflated, bool interlaced = false);
