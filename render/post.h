// Screen-space stages: ambient occlusion multiplied into the scene inside the
// world pass, and the post pass (MSAA resolve, glow bloom, fog composite into
// the output) that ends the 3D frame.
#pragma once

#include <cstdint>

struct Renderer;

void render_ssao_pass(Renderer *r, const float proj[16]);          // after the opaque parts; nothing without its resources
void render_post_pass(Renderer *r, const float view[16], const float proj[16], float near_z, float far_z); // once per frame

// Rules of the passes (exposed for tests)
float post_ssao_bias(int ao_height);                                // 12 / h + 0.06 above 80 rows, else 0.21
int post_ssao_sample_count(int n);                                  // n within 4..12, else 12
void post_fog_range(bool fog_on, float far_z, float *start, float *end); // fog off pushes the range past the far plane
bool post_glow_counts(float glow, int64_t index_count);             // a part that adds to the bloom
