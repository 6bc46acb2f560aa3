// Sky: the procedural day/night model (sun, moon, light, sky and fog colours
// from the time of day and a yaw) and the skybox draw with optional textures.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

enum { SKY_UNIFORMS = 25 };

struct Sky {
    uint32_t vao, vbo, program;
    int32_t loc[SKY_UNIFORMS];   // u_view .. u_sky_yaw
    uint32_t clouds, night, sun, moon, black_cube, black_2d;
    uint8_t drawable, colour_valid;
    uint8_t textures_loaded;     // the image textures, read by the first draw
    float fog[3];
    float time, yaw;
    double sun_dir[3], moon_dir[3], light_dir[3], light_color[3];
    double zenith[3], horizon[3], ground[3], sun_color[3], moon_color[3];
    float star_amt, sun_glow, moon_amt, night_amt, dusk_amt;
    uint8_t ready, updated;
};

bool sky_init(Sky *sky);                                                 // program, cube, stand-in textures; 14:00
void sky_set_time(Sky *sky, float hours);                                // modulo 24; recomputes when changed
void sky_set_yaw(Sky *sky, float degrees);                               // modulo 360; recomputes
void sky_update(Sky *sky);                                               // colours, light and amounts
void sky_get_light(const Sky *sky, double dir[3], double color[3]);      // either may be null
void sky_get_sun_dir(Vec3 *out, const Sky *sky);                         // unit vector towards the sun
bool sky_get_fog_color(const Sky *sky, float *r, float *g, float *b);    // false before the first update
void sky_draw(Sky *sky, const float view[16], const float projection[16]); // reads the image textures the first time
void sky_shutdown(Sky *sky);                                             // deletes the program, cube and textures; zeroes the record

void sky_image_box_downscale(const unsigned char *src, int w, int h, unsigned char *dst, int dw, int dh);
bool sky_image_limit_size(unsigned char **pixels, int *w, int *h, int limit, bool square, const char *name);
void sky_image_rotate_square(unsigned char *pixels, int side, int mode); // 1 ccw quarter turn, 0 cw
bool sky_cross_cell(int w, int h, int *cell);                            // night cross layout check
