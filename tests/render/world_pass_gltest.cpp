// World pass with a full pool: every plain opaque part goes into one instanced
// draw per mesh, and the picture equals the one drawn part by part.
#include "tests/render/scene_fixture.h"

#include <cmath>

class WorldPassScene : public RenderScene {
protected:
    GpuMesh wedge{};
    uint32_t green = 0;
    int plain = 0;   // parts that qualify for instancing

    void TearDown() override
    {
        if (r) render_mesh_free(&wedge);
        RenderScene::TearDown();
    }
    // A 72 x 72 grid of small parts, mostly plain, with two meshes interleaved
    // and a sprinkling of textured, studded, transparent and glowing ones.
    void build()
    {
        Mesh m{};
        ASSERT_TRUE(mesh_make_wedge(&m, 0.5f, 0.5f, 0.5f));
        ASSERT_TRUE(render_mesh_upload(&m, &wedge));
        mesh_free(&m);
        unsigned char px[4 * 4 * 4];
        for (int i = 0; i < 16; i++) px[i * 4] = 40, px[i * 4 + 1] = 220, px[i * 4 + 2] = 60, px[i * 4 + 3] = 255;
        green = texture_create_from_pixels(px, 4, 4, 4);
        ASSERT_NE(green, 0u);
        plain = 0;
        for (int i = 0; i < 72 * 72; i++) {
            double x = (i % 72) * 0.55 - 19.5, z = (i / 72) * 0.55 - 19.5;
            SceneEntity *e = add_box({x, 0, z}, {0.45, 0.3 + 0.1 * (i % 3), 0.45},
                                     {0.2f + 0.1f * (float)(i % 7), 0.6f, 0.9f - 0.1f * (float)(i % 5)});
            e->rotation[1] = (i % 11) * 8.0;
            if (i % 5 == 0) e->mesh = &wedge;
            if (i % 97 == 1) {
                e->texture = (int32_t)green, e->texture_mode = 1;
            } else if (i % 89 == 2) {
                e->opacity = 0.5f, e->position[1] = 0.8;
            } else if (i % 83 == 3) {
                e->glow = 0.6f;
            } else if (i % 79 == 4) {
                e->material = 7;
            } else if (i % 13 == 6) {
                e->surface[0] = 1, e->surface[1] = 2;   // studs on top, inlets below
            } else {
                plain++;
            }
        }
    }
    std::vector<unsigned char> draw_one_by_one()
    {
        ShaderProgram a = r->world[RV_INSTANCED], b = r->world[RV_FAST_INSTANCED];
        r->world[RV_INSTANCED].id = r->world[RV_FAST_INSTANCED].id = 0;
        draw();
        r->world[RV_INSTANCED] = a;
        r->world[RV_FAST_INSTANCED] = b;
        return read_scene();
    }
};

TEST_F(WorldPassScene, AFullPoolOfPlainPartsDrawsOncePerMeshWithTheSamePicture)
{
    look({0, 40, 30}, {0, 0, 0});   // the whole grid in view
    build();
    ASSERT_GT(plain, 4096);

    auto single = draw_one_by_one();
    int single_draws = r->stat_draw_calls, single_parts = r->stat_parts_drawn;
    EXPECT_EQ(r->stat_instanced_draws, 0);

    draw();
    auto inst = read_scene();
    EXPECT_EQ(r->stat_instanced_draws, 2);               // the box run and the wedge run
    EXPECT_EQ(r->stat_parts_drawn, single_parts);
    EXPECT_EQ(r->stat_parts_culled, 0);
    EXPECT_EQ(single_draws - r->stat_draw_calls, plain - 2);
    EXPECT_GE(r->instance_capacity, plain);

    int differ = 0, worst = 0;
    for (size_t i = 0; i < inst.size(); i++) {
        int d = abs(inst[i] - single[i]);
        differ += d > 2;
        worst = d > worst ? d : worst;
    }
    EXPECT_EQ(differ, 0) << "largest channel difference " << worst;
    // the scene is really there: the picture is not the clear colour
    Rgb centre = pixel(inst, W / 2, H / 2);
    EXPECT_GT(fabsf(centre.r - r->clear_color[0]) + fabsf(centre.b - r->clear_color[2]), 0.05f);
    glDeleteTextures(1, &green);
}
