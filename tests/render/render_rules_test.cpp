// Renderer rules that need no GL: sizes, sample clamps, draw order, lamp
// choice, face codes, light queues, projection tests, the sky model, the
// texture size table, atlas sizing, image caps and the image helpers.
#include "render/renderer.h"
#include "render/sky.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Calls the renderer, sky and texture rules directly, mostly by running tables of inputs against
// worked results. Where a rule keeps state, the test starts from a zeroed Renderer or Sky and
// applies calls in sequence, so later checks depend on what earlier lines left behind. The texture
// sizes live in a table outside the test, which is filled past its capacity to show what is
// dropped.
TEST(RenderScale, ClampAndScaledSizes)
{
    struct Case { float s; int n; float want_s; int want; } cases[] = {
        {0.2f, 1920, 0.28f, 538}, {0.2f, 1080, 0.28f, 302}, {1.5f, 1280, 1.0f, 1280},
        {0.5f, 1279, 0.5f, 640}, {0.5f, 719, 0.5f, 360}, {0.28f, 1, 0.28f, 1}, {NAN, 100, 0.28f, 28},
    };
    for (auto &c : cases) {
        float s = render_clamp_scale(c.s);
        EXPECT_FLOAT_EQ(s, c.want_s);
        EXPECT_EQ(render_scaled_size(c.n, s), c.want) << c.s << " " << c.n;
    }
    // Half size rounds up, 1281 giving 641, and never reaches 0; a nonzero second argument keeps
    // the full size.
    EXPECT_EQ(render_ao_size(1281, 0), 641);
    EXPECT_EQ(render_ao_size(721, 0), 361);
    EXPECT_EQ(render_ao_size(721, 1), 721);
    EXPECT_EQ(render_ao_size(0, 0), 1);
}

TEST(RenderMsaa, SampleClamp)
{
    // A request of 0 or less, or a maximum of 1, means no multisampling. Otherwise the result is
    // 2, 4 or 8: 3 steps down to 2, 1 is raised to 2, and 16 stops at the maximum of 8.
    struct Case { int req, max, want; } cases[] = {
        {0, 8, 0}, {-1, 8, 0}, {4, 1, 0}, {1, 8, 2}, {3, 8, 2}, {3, 2, 2}, {6, 4, 4},
        {4, 4, 4}, {8, 8, 8}, {16, 8, 8}, {8, 4, 4}, {8, 2, 2}, {4, 2, 2},
    };
    for (auto &c : cases) EXPECT_EQ(render_msaa_samples_for(c.req, c.max), c.want) << c.req << "/" << c.max;
    EXPECT_STREQ(render_fbo_status_name(0x8CDD), "unsupported");
    EXPECT_STREQ(render_fbo_status_name(1), "unknown");
}

TEST(RenderTransparency, ComparatorOrdersFarFirstThenPartThenFace)
{
    std::vector<TransparentRecord> v = {
        {5, 2, 1, 10.0f}, {5, -1, 1, 10.0f}, {3, 0, 1, 10.0f}, {9, 1, 1, 50.0f}, {1, 4, 1, 1.0f}, {60000, 0, 1, 10.0f},
    };
    qsort(v.data(), v.size(), sizeof v[0], render_cmp_depth_id);
    // Part 9 is farthest at 50 and part 1 nearest at 1. The four at depth 10 go by part, then by
    // face, so face -1 of part 5 precedes face 2. Part 60000 must come after 5, which fails if it
    // is read as a signed 16-bit number (-5536).
    const int parts[] = {9, 3, 5, 5, 60000, 1};
    const int faces[] = {1, 0, -1, 2, 0, 4};
    for (size_t i = 0; i < v.size(); i++) {
        EXPECT_EQ(v[i].part, parts[i]) << i;
        EXPECT_EQ(v[i].face, faces[i]) << i;
    }
    EXPECT_EQ(sizeof(TransparentRecord), 8u);
}

TEST(RenderTransparency, ClassOfAPart)
{
    // 0.995 still gives class 1 where 0.98 gives 2, and a transparent texture or mode 4 forces 2.
    // At 0.005 the class is 0, unless decals or mode 5 raise it to 2.
    struct Case { float o; int mode; int tex_transparent; int decals; int want; } cases[] = {
        {1.0f, 0, 0, 0, 1},  {0.995f, 5, 0, 0, 1}, {0.995f, 5, 1, 0, 2}, {0.5f, 5, 0, 0, 2}, {1.0f, 4, 0, 0, 2},
        {0.98f, 0, 0, 0, 2}, {0.005f, 0, 0, 0, 0}, {0.005f, 0, 0, 1, 2}, {0.005f, 5, 0, 0, 2},
    };
    for (auto &c : cases)
        EXPECT_EQ(render_transparency_class(c.o, c.mode, (uint8_t)c.tex_transparent, (uint8_t)c.decals), c.want)
            << c.o << " mode " << c.mode;
}

TEST(RenderLamps, RangeColourAndChoice)
{
    EXPECT_FLOAT_EQ(render_lamp_range(1.0f, 1.0f, 0, 32), 13.0f);
    EXPECT_FLOAT_EQ(render_lamp_range(0.1f, 0.2f, 0, 32), 4.0f);
    EXPECT_FLOAT_EQ(render_lamp_range(1.0f, 10.0f, 1, 32), 36.0f);
    EXPECT_FLOAT_EQ(render_lamp_range(1.0f, 10.0f, 1, 8), 18.0f);
    EXPECT_FLOAT_EQ(render_lamp_range(1.0f, 2.0f, 1, 32), 12.0f);
    float c[3];
    const double grey[3] = {0.5, 0.5, 0.5}, red[3] = {1, 0, 0};
    // Full glow multiplies by 3.5, so 0.5 becomes 1.75. Red at half glow reaches the same value as
    // 1 x 0.5 x 3.5.
    render_lamp_colour(grey, 1.0f, c);
    EXPECT_NEAR(c[0], 0.5f * 3.5f, 1e-5);
    render_lamp_colour(red, 0.5f, c);
    EXPECT_NEAR(c[0], 1.75f, 1e-5);   // saturated channel clamps at 1 before the glow scale
    EXPECT_NEAR(c[1], 0.0f, 1e-5);
    // keep the best 3 (a new one replaces the first smallest held when strictly
    // greater), then best first with equal scores in the order they are held
    const float scores[] = {1, 5, 3, 5, 0.5f, 4, 3};
    int out[3];
    // Slots start with indices 0, 1, 2. Index 3 (score 5) replaces index 0 (score 1), and index 5
    // (score 4) replaces index 2 (score 3). The last score of 3 does not beat the 4 now held.
    ASSERT_EQ(render_pick_lamps(scores, 7, 3, out), 3);
    EXPECT_EQ(out[0], 3);   // took the slot of score 1, ahead of the other 5
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(render_pick_lamps(scores, 2, 3, out), 2);
    EXPECT_EQ(out[0], 1);
}

TEST(RenderFaces, SlotsSurfacesAndInstanceCode)
{
    // Maps a mesh face to its place in the stored order. The last two are crossed because the
    // stored order has -X before +X and the mesh order the reverse.
    const int slot[6] = {2, 3, 0, 1, 5, 4};
    for (int k = 0; k < 6; k++) EXPECT_EQ(render_mesh_face_slot(k), slot[k]);
    EXPECT_EQ(render_shader_face_surface(1), 1);
    EXPECT_EQ(render_shader_face_surface(2), 2);
    EXPECT_EQ(render_shader_face_surface(7), 0);
    // stored order +Y, -Y, +Z, -Z, -X, +X; code digits in mesh order +Z, -Z, +Y, -Y, +X, -X
    const int32_t studs_top[6] = {1, 2, 0, 0, 0, 0};
    // The code is a base 3 number with one digit per face. +Y is the third mesh face, worth 9, and
    // -Y the fourth, worth 27, so this gives 9 + 54 = 63.
    EXPECT_FLOAT_EQ(render_instance_face_code(studs_top), 1 * 9 + 2 * 27);
    const int32_t odd[6] = {0, 0, 2, 1, 9, -3};   // out-of-range values clamp to 0..2
    // The 9 stored for -X clamps to 2 and the -3 for +X to 0, giving 2 + 3 + 0 + 486 = 491.
    EXPECT_FLOAT_EQ(render_instance_face_code(odd), 2 * 1 + 1 * 3 + 0 * 81 + 2 * 243);
}

TEST(RenderQueues, LightsAndGlowSet)
{
    // Zeroed memory gives empty queues, no shadow maps and no program, so the calls below need no
    // GL context.
    Renderer *r = (Renderer *)calloc(1, sizeof(Renderer));
    const double p[3] = {1, 2, 3}, c[3] = {1, 1, 1};
    for (int i = 0; i < 9; i++) renderer_add_effect_light(r, 2.0f + i, 1.0f, p, c);
    // Eight lights fit. The ninth, of radius 10, is dropped rather than replacing one, so the last
    // held has radius 2 + 7 = 9.
    EXPECT_EQ(r->effect_light_count, 8);
    EXPECT_FLOAT_EQ(r->effect_lights[7].radius, 9.0f);
    renderer_clear_lights(r);
    // A near-zero value in either argument keeps the light from taking one of the 24 places.
    renderer_add_glow_light(r, 0.01f, 1.0f, p, c);
    renderer_add_glow_light(r, 1.0f, 0.001f, p, c);
    EXPECT_EQ(r->glow_light_count, 0);
    for (int i = 0; i < 30; i++) renderer_add_glow_light(r, 1.0f, 1.0f, p, c);
    EXPECT_EQ(r->glow_light_count, 24);
    renderer_reset_scene(r);
    EXPECT_EQ(r->glow_light_count, 0);
    // The reset wipes the stored lights as well as the count.
    EXPECT_FLOAT_EQ(r->glow_lights[0].radius, 0.0f);

    renderer_add_glow_part(r, 4);
    renderer_add_glow_part(r, 4);
    renderer_add_glow_part(r, -1);
    // The repeated 4 and the negative index add nothing.
    EXPECT_EQ(r->glow_part_count, 1);
    for (int i = 100; i < 300; i++) renderer_add_glow_part(r, i);
    // Part 4 already takes one of 128 places, so 100 to 226 fit and the rest, 299 included, are
    // left out.
    EXPECT_EQ(r->glow_part_count, 128);
    EXPECT_TRUE(renderer_in_glow_set(r, 4));
    EXPECT_FALSE(renderer_in_glow_set(r, 299));
    renderer_clear_glow_set(r);
    EXPECT_EQ(r->glow_part_count, 0);
    EXPECT_FALSE(renderer_in_glow_set(r, 4));
    // Added in any order, each member is found and no other index is.
    for (int32_t i : {9, 3, 7, 3, 12, 0}) renderer_add_glow_part(r, i);
    EXPECT_EQ(r->glow_part_count, 5);
    // The range runs past both ends of the set and over its gaps, where a faulty search would
    // show.
    for (int32_t i = -2; i < 14; i++) {
        bool member = i == 0 || i == 3 || i == 7 || i == 9 || i == 12;
        EXPECT_EQ(renderer_in_glow_set(r, i), member) << i;
    }
    renderer_clear_glow_set(r);

    renderer_set_freeze_culling(r, 1);
    // Set by hand as if a frozen view had been captured; switching the freeze off must discard it,
    // or the next freeze could start from an old view.
    r->frozen_valid = 1;
    EXPECT_EQ(renderer_get_freeze_culling(r), 1);
    renderer_set_freeze_culling(r, 0);
    EXPECT_EQ(r->frozen_valid, 0);

    // no shadow maps and no program: a size request is stored for the next build
    renderer_resize_sun_shadow(r, 100);
    // Requests are held within 256 to 4096, so 100 is raised and 10000 lowered.
    EXPECT_EQ(r->shadow_map_size, 256);
    renderer_resize_sun_shadow(r, 10000);
    EXPECT_EQ(r->shadow_map_size, 4096);
    free(r);
}

TEST(RenderProjection, SphereRectsAndViewBox)
{
    Mat4 id = mat4_identity();
    const double c[3] = {0, 0, 0};
    float x0, y0, x1, y1;
    ASSERT_TRUE(render_project_sphere_rect(&id, 100, 0, c, &x0, &y0, &x1, &y1));
    // Under the identity matrix 0 lands at 0.5 of the map, and the rect still extends 0.02 past
    // that point.
    EXPECT_NEAR(x0, 0.5f - 0.02f, 1e-6);
    const double off[3] = {5, 0, 0};
    // 5 lies outside the -1 to 1 clip range, so there is no rect to give.
    EXPECT_FALSE(render_project_sphere_rect(&id, 100, 0, off, &x0, &y0, &x1, &y1));
    ShadowRect acc{};
    EXPECT_TRUE(render_rect_overlaps(&id, &acc, 1, 100, off));   // no accumulator yet: everything overlaps
    render_rect_union(&acc, &id, 100, 0, c);
    EXPECT_TRUE(acc.valid);
    EXPECT_NEAR(acc.x1, 0.55f, 1e-6);
    const double near_c[3] = {0.1, 0, 0}, far_c[3] = {0.9, 0.9, 0};
    // 0.1 maps to 0.55, at the accumulated edge, while 0.9 maps to 0.95, well clear of it.
    EXPECT_TRUE(render_rect_overlaps(&id, &acc, 0, 100, near_c));
    EXPECT_FALSE(render_rect_overlaps(&id, &acc, 0, 100, far_c));
    const double ahead[3] = {0, 0, -10};
    // The view looks down -Z, so this point is 10 ahead: past a depth of 5, within 20. The later
    // point at x = 60 has an accepted depth but exceeds the half width of 50.
    EXPECT_FALSE(render_view_box_test(&id, 1, 50, 0, 5, ahead));
    EXPECT_TRUE(render_view_box_test(&id, 1, 50, 0, 20, ahead));
    const double side[3] = {60, 0, -10};
    EXPECT_FALSE(render_view_box_test(&id, 1, 50, 0, 20, side));
}

TEST(RenderSsao, KernelIsDeterminedBySeed)
{
    float k[RENDER_SSAO_KERNEL][3], k2[RENDER_SSAO_KERNEL][3];
    unsigned char noise[48], noise2[48];
    render_ssao_kernel(k, noise);
    render_ssao_kernel(k2, noise2);
    // No seed is passed in, so equal bytes show that each call restarts its sequence instead of
    // continuing the last one.
    EXPECT_EQ(memcmp(k, k2, sizeof k), 0);
    float len0 = sqrtf(k[0][0] * k[0][0] + k[0][1] * k[0][1] + k[0][2] * k[0][2]);
    // 0.1 + 0.9 x (1/12) squared is 0.10625.
    EXPECT_NEAR(len0, 0.1f + 0.9f / 144, 1e-5);
    for (auto &s : k) EXPECT_GE(s[2], 0.0f);
    // 128 is the middle of the byte range, which leaves the noise vector practically without a z
    // part.
    for (int i = 0; i < 16; i++) EXPECT_EQ(noise[i * 3 + 2], 128);
}

TEST(Sky, TimeYawAndColours)
{
    Sky s{};
    EXPECT_FALSE(sky_get_fog_color(&s, nullptr, nullptr, nullptr));
    double d[3], col[3];
    sky_get_light(&s, d, col);
    EXPECT_DOUBLE_EQ(d[0], -0.7);
    EXPECT_DOUBLE_EQ(col[2], 0.94);
    s.yaw = 124.6f;
    // Hours wrap into one day: 38.5 - 24 = 14.5 and -1 + 24 = 23. NaN and absurdly large values
    // fall back to 14.
    struct Case { float in, stored; } times[] = {{38.5f, 14.5f}, {-1.0f, 23.0f}, {NAN, 14.0f}, {2e9f, 14.0f}};
    for (auto &t : times) {
        sky_set_time(&s, t.in);
        EXPECT_NEAR(s.time, t.stored, 1e-4) << t.in;
    }
    sky_set_yaw(&s, -30.0f);
    EXPECT_NEAR(s.yaw, 330.0f, 1e-4);
    sky_set_yaw(&s, 180.0f);   // rotation by 0: the base vector itself
    sky_set_time(&s, 6.0f);
    Vec3 b = vec3_normalize({1, 0, -0.3});
    EXPECT_NEAR(s.sun_dir[0], b.x, 1e-5);
    EXPECT_NEAR(s.sun_dir[2], b.z, 1e-5);
    // Cleared by hand so that a recompute by the next call would show.
    s.updated = 0;
    sky_set_time(&s, 6.0f);    // same time: nothing recomputed
    EXPECT_EQ(s.updated, 0);

    sky_set_time(&s, 12.0f);
    // Kept now because setting midnight below overwrites sun_dir.
    double noon_y = s.sun_dir[1];
    float r, g, bl;
    ASSERT_TRUE(sky_get_fog_color(&s, &r, &g, &bl));
    EXPECT_NEAR(r, s.horizon[0], 1e-6);
    // full day: zenith (0.23, 0.5, 0.92), light from the sun
    EXPECT_NEAR(s.zenith[0], 0.23, 1e-6);
    EXPECT_NEAR(s.zenith[2], 0.92, 1e-6);
    // sun_dir points towards the sun and light_dir the way the light travels, hence the opposite
    // sign. By night the signs agree, as the moon stands opposite the sun.
    EXPECT_NEAR(s.light_dir[1], -s.sun_dir[1], 1e-9);
    EXPECT_NEAR(s.star_amt, 0.0f, 1e-6);
    sky_set_time(&s, 0.0f);
    EXPECT_LT(s.sun_dir[1], -0.9);
    EXPECT_GT(noon_y, 0.9);
    // deep night: the moon lights, zenith is the night colour, stars without a night map
    EXPECT_NEAR(s.zenith[2], 0.22, 1e-6);
    EXPECT_GT(s.light_dir[1], -1.0);
    EXPECT_NEAR(s.light_dir[1], s.sun_dir[1], 1e-9);
    EXPECT_NEAR(s.star_amt, 1.0f, 1e-6);
    EXPECT_NEAR(s.light_color[2], 0.08 * s.moon_amt + 0.26, 1e-6);
    Vec3 sun;
    sky_get_sun_dir(&sun, &s);
    EXPECT_NEAR(vec3_length(sun), 1.0, 1e-9);
}

TEST(SkyImages, CrossLayoutRotationAndLimits)
{
    int cell = 0;
    // The layout is 4 x 3 square cells, here of 256. A width of 1002 does not divide by 4, 765 / 3
    // is 255 against 256, and 4 x 3 has the right shape but cells too small.
    EXPECT_TRUE(sky_cross_cell(1024, 768, &cell));
    EXPECT_EQ(cell, 256);
    EXPECT_FALSE(sky_cross_cell(1002, 750, &cell));
    EXPECT_FALSE(sky_cross_cell(1024, 765, &cell));
    EXPECT_FALSE(sky_cross_cell(4, 3, &cell));
    // 2x2: pixel values 0 1 / 2 3 in the red channel
    unsigned char px[16] = {0};
    for (int i = 0; i < 4; i++) px[i * 4] = (unsigned char)i;
    sky_image_rotate_square(px, 2, 1);   // quarter turn counter-clockwise
    // The rows become 1 3 / 0 2.
    EXPECT_EQ(px[0], 1);
    EXPECT_EQ(px[4], 3);
    EXPECT_EQ(px[8], 0);
    sky_image_rotate_square(px, 2, 0);   // and back
    for (int i = 0; i < 4; i++) EXPECT_EQ(px[i * 4], i);
    int w = 2048, h = 1024;
    unsigned char *img = (unsigned char *)calloc((size_t)w * h * 4, 1);
    // The image goes in by address because shrinking may replace the buffer, so only the final img
    // is freed. 2048 x 1024 is divided by 4.
    ASSERT_TRUE(sky_image_limit_size(&img, &w, &h, 512, false, "t"));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    // 512 already meets the limit; the square flag alone brings the width down to the shorter
    // side.
    ASSERT_TRUE(sky_image_limit_size(&img, &w, &h, 512, true, "t"));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    free(img);
}

TEST(Textures, SizeTableAtlasFitAndImages)
{
    for (int i = 1; i <= 257; i++) texture_size_register(1000 + i, i, i);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(texture_get_size(1001, &w, &h));   // the 257th dropped the first
    EXPECT_TRUE(texture_get_size(1002, &w, &h));
    // Registering a known id again updates its entry, and either output may be null.
    texture_size_register(1002, 77, 88);
    EXPECT_TRUE(texture_get_size(1002, &w, nullptr));
    EXPECT_EQ(w, 77);
    texture_size_register(0, 5, 5);
    texture_size_register(5, 0, 5);
    // An entry with a zero side was not stored.
    EXPECT_FALSE(texture_get_size(5, &w, &h));

    EXPECT_EQ(texture_atlas_limit(16384), 2048);
    // A limit as low as 32 is not believed and gives the 2048 default, while 1024 is taken as it
    // is.
    EXPECT_EQ(texture_atlas_limit(32), 2048);
    EXPECT_EQ(texture_atlas_limit(1024), 1024);
    int aw, ah;
    texture_atlas_fit(4096, 1024, 2048, &aw, &ah);
    EXPECT_EQ(aw, 2048);
    EXPECT_EQ(ah, 512);
    texture_atlas_fit(8000, 1, 2048, &aw, &ah);
    // 1 x 2048 / 8000 would round to 0, so the height is held at 1.
    EXPECT_EQ(ah, 1);

    unsigned char px[8] = {1, 2, 3, 250, 9, 9, 9, 255};
    EXPECT_TRUE(image_is_opaque(px, 2, 1));
    px[3] = 249;
    EXPECT_FALSE(image_is_opaque(px, 2, 1));
    // Alpha counts as opaque from 250 up, and an image without pixels has none to contradict it.
    EXPECT_TRUE(image_is_opaque(nullptr, 0, 0));
    unsigned char src[4 * 4] = {0, 0, 0, 0, 100, 100, 100, 100, 50, 50, 50, 50, 255, 255, 255, 255}, dst[4];
    image_box_downscale(src, 2, 2, dst, 1, 1);
    // 405 / 4 is cut to 101 by integer division.
    EXPECT_EQ(dst[0], (0 + 100 + 50 + 255) / 4);

    EXPECT_TRUE(picture_size_ok(4096, 4096));
    EXPECT_FALSE(picture_size_ok(8192, 8192));
    // Only 200,000 pixels, so it is the long side that is refused here.
    EXPECT_FALSE(picture_size_ok(20000, 10));
    EXPECT_FALSE(picture_size_ok(0, 10));

    MaterialTextureSet set{};
    for (int m = 0; m < 13; m++) set.albedo[m] = 100 + m;
    set.stud = 7;
    // albedo[0] holds 100, so this 0 comes from the index rule and not from an empty slot. Valid
    // materials run from 1 to 12.
    EXPECT_EQ(material_textures_albedo(&set, 0), 0u);
    EXPECT_EQ(material_textures_albedo(&set, 13), 0u);
    EXPECT_EQ(material_textures_albedo(&set, 12), 112u);
    EXPECT_EQ(material_textures_surface_albedo(&set, 1), 7u);
    EXPECT_EQ(material_textures_surface_albedo(&set, 3), 0u);
    EXPECT_EQ(material_textures_albedo(nullptr, 3), 0u);
}

TEST(Textures, HugeImagesAreRefusedBeforeDecoding)
{
    // A PNG header claiming 20000 x 9000 pixels: refused from its header alone.
    unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                           0, 0, 0x4e, 0x20, 0, 0, 0x23, 0x28, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    int w = -1, h = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(picture_decode_rgba(png, sizeof png, &w, &h), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too large"), std::string::npos);
    // w started at -1, so the refusal itself wrote the 0.
    EXPECT_EQ(w, 0);
    // Five bytes are shorter than the 8-byte PNG signature.
    EXPECT_EQ(picture_decode_rgba(png, 5, &w, &h), nullptr);
    EXPECT_EQ(picture_decode_rgba(nullptr, 0, &w, &h), nullptr);
    // stale or foreign user values never reach a slot
    texture_on_image_downloaded("u", png, sizeof png, nullptr);
    texture_on_image_downloaded("u", png, sizeof png, (void *)(uintptr_t)0x10001);
}
