// GL tests: a hidden GLFW window with a 3.3 core context, made current, and
// helpers to run a test in a scratch install root.
#pragma once

#include <string>
#include <vector>

struct Renderer;

bool test_gl_context_open(int width = 256, int height = 256); // true when a context is current (made once per process; its window resized to the size asked)
void test_gl_context_close();                                   // destroys the window
std::string test_scratch_root(const char *name);                // fresh install root under the build folder; shader sources copied and marked
std::string test_enter_game_root(const char *name);              // cwd into a fresh root with the lowest quality tier; returns the old cwd
bool test_gl_available();                                       // DISPLAY set and a context could be made (an open window keeps its size)
std::vector<unsigned char> test_read_scene(const Renderer *r);  // the last frame's scene target, RGBA, bottom row first
unsigned test_make_texture(int w, int h, const unsigned char *rgba); // RGBA8, nearest sampling; bound none afterwards
std::vector<unsigned char> test_read_window(int w, int h);      // the bound framebuffer's w x h pixels, RGBA, bottom row first
// Pixels of two w-wide RGBA reads that differ in their first `channels`
// channels, and the largest difference in one; printed with where when any.
struct TestPixelDiff {
    int pixels, worst;
};
TestPixelDiff test_compare_pixels(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int w, int channels);
