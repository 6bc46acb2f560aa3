// The graphics benchmark's scene: one call draws a complete frame of a fixed,
// busy scene (ground, 220 blocks, 28 walking avatars or 16 boxes) through the
// normal renderer and restores every renderer setting it changed.
#pragma once

struct Renderer;

enum { BENCH_BLOCKS = 220, BENCH_WALKERS = 28, BENCH_BOXES = 16 };

// The walking avatars come from the avatar layer, which the game hands in.
struct BenchmarkAvatars {
    void *user;
    bool (*prepare)(void *user);   // fill and animate the walkers for this frame; false while the avatar is not loaded
    void (*draw)(void *user, Renderer *r, int i, const double position[3], double yaw_degrees, const double colour[3],
                 const float view[16], const float proj[16]);   // walker i, opaque
};

void benchmark_scene_draw(Renderer *r, int width, int height, const BenchmarkAvatars *avatars, float seconds);
void benchmark_draw_box(Renderer *r, const float view[16], const float proj[16], float yaw_degrees, const double centre[3],
                        const double half[3], const double colour[3]);
float benchmark_render_scale(int width, int height);   // about 1280 x 720 pixels' worth, at least 0.4
void benchmark_release();                              // the scene's box mesh

// One block of the spiral (exposed for tests).
struct BenchBlock {
    double centre[3], half[3], colour[3];
    float yaw;
};
BenchBlock benchmark_block(int i);
