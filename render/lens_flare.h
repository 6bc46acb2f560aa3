// Lens flare: seven additive sprites along the line from the sun through the
// screen centre, drawn while the sun is above the horizon, near the screen and
// not hidden behind scene depth.
#pragma once

#include "platform/vecmath.h"

struct Renderer;

enum { LENS_FLARE_ELEMENTS = 7, LENS_FLARE_SAMPLES = 5 };

struct LensFlareElement {
    float position, size_x, size_y, red, green, blue, intensity, local_depth, shape;
};
extern const LensFlareElement lens_flare_elements[LENS_FLARE_ELEMENTS];

void render_lens_flare(Renderer *r, const float view[16], const float proj[16], Vec3 sun_dir); // after the post pass

// Pure pieces (exposed for tests)
bool lens_flare_project(const float view[16], const float proj[16], Vec3 sun_dir, double s[2], float *fade); // false: nothing drawn
float lens_flare_fade(double dy, double m);                        // 0 when too faint to draw
bool lens_flare_unoccluded(int samples_read, int samples_far);     // at least half of those read lie at the far plane
