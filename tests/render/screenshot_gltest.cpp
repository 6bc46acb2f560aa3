// A small world under the sun and the sky: a baseplate and coloured bricks with
// studs. The picture is stored under the build folder as a test artifact and
// checked region by region (sky, ground, bricks).
#include "tests/render/scene_fixture.h"

#include <stb_image_write.h>

#include <cmath>
#include <filesystem>

TEST_F(RenderScene, BaseplateAndBricksUnderTheSky)
{
    const int w = 320, h = 240;
    renderer_resize_window(r, w, h);
    proj = mat4_perspective(55.0f, (float)w / h, 0.5f, 1000.0f);
    Sky *sky = (Sky *)calloc(1, sizeof(Sky));
    ASSERT_TRUE(sky_init(sky));
    sky_set_time(sky, 14.0f);
    sky_get_light(sky, r->light_dir, r->light_color);
    ASSERT_TRUE(sky_get_fog_color(sky, &r->clear_color[0], &r->clear_color[1], &r->clear_color[2]));

    SceneEntity *plate = add_box({0, -0.5, 0}, {48, 1, 48}, {0.30f, 0.62f, 0.25f});
    plate->surface[0] = 1;   // studs on top
    struct Brick { Vec3 pos; Rgb colour; char kind; } bricks[] = {
        {{-3, 0.6, 1}, {0.85f, 0.12f, 0.10f}, 'r'}, {{2, 0.6, -1}, {0.95f, 0.80f, 0.10f}, 'y'},
        {{0, 1.8, 0}, {0.10f, 0.35f, 0.85f}, 'b'},  {{5, 0.6, 3}, {0.95f, 0.95f, 0.95f}, 'w'},
    };
    for (const Brick &b : bricks) {
        SceneEntity *e = add_box(b.pos, {4, 1.2, 2}, b.colour);
        e->surface[0] = 1;
        e->surface[1] = 2;
    }
    look({11, 9, 15}, {0, 0.5, 0});
    renderer_resize_sun_shadow(r, 2048);   // as the quality switch does when it wants sun shadows
    ASSERT_TRUE(r->sun_shadows_enabled && r->shadow_main.fbo);
    draw(sky, true);
    auto px = read_scene();

    std::filesystem::create_directories(std::string(QG_BINARY_DIR) + "/test_artifacts");
    std::string path = std::string(QG_BINARY_DIR) + "/test_artifacts/world_screenshot.png";
    stbi_flip_vertically_on_write(1);
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
    stbi_flip_vertically_on_write(0);

    // sky: the top rows, brighter blue than red
    Rgb sky_px = pixel(px, w / 2, h - 3);
    EXPECT_GT(sky_px.b, sky_px.r + 0.1f);
    EXPECT_GT(sky_px.b, 0.5f);
    // ground: near the bottom edge, the baseplate's green
    Rgb ground = pixel(px, w / 2, 8);
    EXPECT_GT(ground.g, ground.r * 1.3f);
    EXPECT_GT(ground.g, ground.b * 1.3f);
    // each brick's top shows its own colour
    for (const Brick &b : bricks) {
        int x, y;
        project({b.pos.x + 0.5, b.pos.y + 0.6, b.pos.z + 0.5}, &x, &y);
        ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
        Rgb c = pixel(px, x, y);
        switch (b.kind) {
        case 'r': EXPECT_GT(c.r, c.g * 2) << "red brick"; break;
        case 'y': EXPECT_GT(c.g, c.b * 2) << "yellow brick"; EXPECT_GT(c.r, c.b * 2); break;
        case 'b': EXPECT_GT(c.b, c.r * 1.5f) << "blue brick"; break;
        default: EXPECT_GT(fminf(c.r, fminf(c.g, c.b)), 0.5f) << "white brick"; break;
        }
    }
    // the ground behind the tall blue brick, away from the sun, lies in its shadow
    Vec3 L = vec3_normalize({r->light_dir[0], r->light_dir[1], r->light_dir[2]});
    Vec3 top = {0, 2.4, 0};
    Vec3 shade = vec3_add(top, vec3_scale(L, -top.y / L.y * 0.8));
    shade.y = 0.01;
    int sx, sy, lx, ly;
    project(shade, &sx, &sy);
    project({shade.x + 8, 0.01, shade.z + 8}, &lx, &ly);
    Rgb in_shadow = pixel(px, sx, sy), in_sun = pixel(px, lx, ly);
    EXPECT_LT(in_shadow.g, in_sun.g * 0.75f) << sx << "," << sy;
    sky_shutdown(sky);
    free(sky);
}
