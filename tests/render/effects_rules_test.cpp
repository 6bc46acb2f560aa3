// Pure rules of the effects: the light volume's grid, origin, shapes and sweep;
// the lens flare's fade and occlusion vote; the explosion seed, recipes, motion,
// flash and lights; the particle sort; and the benchmark scene's scale and blocks.
#include "render/bench_scene.h"
#include "render/fx.h"
#include "render/lens_flare.h"
#include "render/renderer.h"
#include "render/voxel_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct HeapRenderer {
    Renderer *r = (Renderer *)calloc(1, sizeof(Renderer));
    ~HeapRenderer()
    {
        free(r->voxel_occ[0]);
        free(r->voxel_occ[1]);
        free(r);
    }
};

TEST(VoxelGrid, RangeGivesSideAndNewBuffersOnlyForANewSide)
{
    HeapRenderer h;
    Renderer *r = h.r;
    struct { float range, stored; int side; } cases[] = {{10, 16, 16}, {64, 64, 32}, {200, 160, 64}, {34, 34, 17}};
    for (auto c : cases) {
        EXPECT_FLOAT_EQ(renderer_set_light_volume_range(r, c.range), c.stored) << c.range;
        EXPECT_EQ(r->voxel_side, c.side) << c.range;
        EXPECT_FLOAT_EQ(r->voxel_cell, 4.0f);
    }
    r->voxel_valid = 1;
    uint8_t *before = r->voxel_occ[0];
    EXPECT_FLOAT_EQ(renderer_set_light_volume_range(r, 35), 35.0f);   // ceil(17.5) = 18 cells
    EXPECT_EQ(r->voxel_side, 18);
    EXPECT_EQ(r->voxel_valid, 0);
    r->voxel_valid = 1;
    before = r->voxel_occ[0];
    EXPECT_FLOAT_EQ(renderer_set_light_volume_range(r, 34.5f), 34.5f);   // ceil(17.25) = 18 again
    EXPECT_EQ(r->voxel_occ[0], before);
    EXPECT_EQ(r->voxel_valid, 1);
    EXPECT_FLOAT_EQ(renderer_set_light_volume_range(r, NAN), 16.0f);
}

TEST(VoxelGrid, OriginSnapsToCells)
{
    double a[3], b[3], c[3];
    voxel_origin_for({1.0, 0.0, 0.0}, 32, 4.0f, a);
    voxel_origin_for({3.0, 0.0, 0.0}, 32, 4.0f, b);   // half a cell on: the same cell
    voxel_origin_for({4.0, 0.0, 0.0}, 32, 4.0f, c);   // across the boundary
    EXPECT_EQ(a[0], -64.0);
    EXPECT_EQ(b[0], a[0]);
    EXPECT_EQ(c[0], -60.0);
    voxel_origin_for({-0.5, 0.0, 0.0}, 32, 4.0f, c);
    EXPECT_EQ(c[0], -68.0);
}

TEST(VoxelGrid, ShapesByKindOrIndexCount)
{
    EXPECT_EQ(voxel_shape_of(0, 36), VOXEL_BOX);
    EXPECT_EQ(voxel_shape_of(0, 500), VOXEL_CYLINDER);
    EXPECT_EQ(voxel_shape_of(0, 2000), VOXEL_ELLIPSOID);
    EXPECT_EQ(voxel_shape_of(1, 36), VOXEL_ELLIPSOID);   // a sphere mesh
    EXPECT_EQ(voxel_shape_of(2, 5000), VOXEL_CYLINDER);
}

// Cells a unit part of one shape fills, scaled to 8 x 8 x 8 units at the volume's centre.
int filled(VoxelShape shape, std::vector<uint8_t> *occ_out = nullptr)
{
    const int Q = 16;
    std::vector<uint8_t> occ(Q * Q * Q, 0);
    const double origin[3] = {-8, -8, -8};
    Mat4 m = mat4_scaling({8, 8, 8});
    const float mn[3] = {-0.5f, -0.5f, -0.5f}, mx[3] = {0.5f, 0.5f, 0.5f};
    voxel_mark_part(occ.data(), Q, origin, 1.0f, &m, mn, mx, shape);
    int n = 0;
    for (uint8_t v : occ) n += v;
    if (occ_out) *occ_out = occ;
    return n;
}

TEST(VoxelGrid, BoxFillsMoreThanCylinderThanEllipsoid)
{
    std::vector<uint8_t> occ;
    int box = filled(VOXEL_BOX, &occ), cyl = filled(VOXEL_CYLINDER), ell = filled(VOXEL_ELLIPSOID);
    // A cell whose box touches the part counts: 8 units plus a cell each side.
    EXPECT_EQ(box, 10 * 10 * 10);
    EXPECT_LT(cyl, box);
    EXPECT_LT(ell, cyl);
    EXPECT_EQ(occ[8 + 16 * (8 + 16 * 8)], 1);
    EXPECT_EQ(occ[0], 0);
    // a part far outside marks nothing
    std::vector<uint8_t> none(16 * 16 * 16, 0);
    const double origin[3] = {-8, -8, -8};
    Mat4 far = mat4_translation({100, 0, 0});
    const float mn[3] = {-0.5f, -0.5f, -0.5f}, mx[3] = {0.5f, 0.5f, 0.5f};
    voxel_mark_part(none.data(), 16, origin, 1.0f, &far, mn, mx, VOXEL_BOX);
    for (uint8_t v : none) ASSERT_EQ(v, 0);
}

TEST(VoxelSweep, StraightDownLightCopiesTheCellAbove)
{
    const int Q = 16;
    std::vector<uint8_t> occ(Q * Q * Q, 0), vis(Q * Q * Q, 7);
    auto at = [Q](int x, int y, int z) { return x + Q * (y + Q * z); };
    occ[at(5, 10, 5)] = 1;
    voxel_sweep(occ.data(), vis.data(), Q, {0, -1, 0});
    for (int y = Q - 1; y > 10; y--) EXPECT_EQ(vis[at(5, y, 5)], 255) << y;
    EXPECT_EQ(vis[at(5, 10, 5)], 0);
    for (int y = 9; y >= 0; y--) EXPECT_EQ(vis[at(5, y, 5)], 0) << y;
    EXPECT_EQ(vis[at(6, 0, 5)], 255);
    // a slanted light half-shades the cells beside and below, downwind only
    voxel_sweep(occ.data(), vis.data(), Q, {1, -1, 0});
    EXPECT_EQ(vis[at(6, 10, 5)], 128);   // (0 + 255) / 2, rounded
    EXPECT_EQ(vis[at(5, 9, 5)], 128);
    EXPECT_EQ(vis[at(4, 9, 5)], 255);
    EXPECT_EQ(vis[at(4, 10, 5)], 255);
}

TEST(LensFlare, FadeAtTheHorizonAndTheScreenEdge)
{
    EXPECT_FLOAT_EQ(lens_flare_fade(0.04, 0.0), 0.5f);
    EXPECT_NEAR(lens_flare_fade(0.5, 1.2), 1.0 - 0.28 / 0.53, 1e-6);
    EXPECT_EQ(lens_flare_fade(0.5, 1.44), 0.0f);
    EXPECT_EQ(lens_flare_fade(0.5, 1.46), 0.0f);
    EXPECT_FLOAT_EQ(lens_flare_fade(0.5, 0.5), 1.0f);
}

TEST(LensFlare, ProjectionAndOcclusionVote)
{
    Mat4 view = mat4_look_at({0, 0, 0}, {0, 0.5, -1}, {0, 1, 0});
    Mat4 proj = mat4_perspective(60, 1, 0.1f, 100);
    double s[2];
    float f = 0;
    ASSERT_TRUE(lens_flare_project(view.m, proj.m, {0, 0.5, -1}, s, &f));   // looking at the sun
    EXPECT_NEAR(s[0], 0.0, 1e-5);
    EXPECT_NEAR(s[1], 0.0, 1e-5);
    EXPECT_FLOAT_EQ(f, 1.0f);
    EXPECT_FALSE(lens_flare_project(view.m, proj.m, {0, 0.5, 1}, s, &f));   // behind the camera
    EXPECT_FALSE(lens_flare_project(view.m, proj.m, {0, -0.5, -1}, s, &f));  // below the horizon
    EXPECT_FALSE(lens_flare_project(view.m, proj.m, {0, 0, 0}, s, &f));
    EXPECT_FALSE(lens_flare_project(nullptr, proj.m, {0, 0.5, -1}, s, &f));
    EXPECT_TRUE(lens_flare_unoccluded(5, 3));
    EXPECT_FALSE(lens_flare_unoccluded(5, 2));
    EXPECT_TRUE(lens_flare_unoccluded(4, 2));   // a sun at the left edge reads four
    EXPECT_FALSE(lens_flare_unoccluded(0, 0));
}

// ---- explosions ----

double g_focus[3];
bool test_focus(double out[3])
{
    for (int a = 0; a < 3; a++) out[a] = g_focus[a];
    return true;
}

class Explosions : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const FxHost host = {test_focus, nullptr, nullptr};
        fx_set_host(&host);
        fx_reset();
        g_focus[0] = g_focus[1] = g_focus[2] = 0;
    }
    void TearDown() override
    {
        fx_reset();
        fx_set_host(nullptr);
    }
};

TEST_F(Explosions, SeedIsDefinedEverywhere)
{
    EXPECT_EQ(fx_explosion_seed(0, 0, 0, 1), 1009u);
    // 83492792 z passes 2^31 from |z| > 25.7: through int64 its low 32 bits are kept
    float z = 1000.0f;
    int64_t t = (int64_t)(z * 83492792.0f);
    EXPECT_EQ(fx_explosion_seed(0, 0, 1000, 1), (uint32_t)(uint64_t)t ^ 1009u);
    EXPECT_EQ(fx_explosion_seed(0, 0, 10, 1), (uint32_t)(int32_t)(10.0f * 83492792.0f) ^ 1009u);
    // Past the 64-bit range a product is held at its end: x's gives all ones, y's none.
    EXPECT_EQ(fx_explosion_seed(1e30, -1e30, 0, 1), 0xFFFFFFFFu ^ 1009u);
    EXPECT_EQ(fx_explosion_seed(NAN, 0, 0, 1), 1009u) << "not a number counts as 0";
    // a = k gives 1, never the seed 0
    uint32_t k = 1009u * 2;
    EXPECT_EQ(fx_explosion_seed(k / 73856096.0 + 1e-9, 0, 0, 2), 1u);
    EXPECT_EQ(fx_explosion_seed(0, 0, 0, 0), 1u);
}

TEST_F(Explosions, SameInputsGiveTheSameBurst)
{
    spawn_explosion(3, 4, 5, 2);
    EffectEmitter a = fx_emitters()[0];
    fx_reset();
    spawn_explosion(3, 4, 5, 2);
    const EffectEmitter &b = fx_emitters()[0];
    ASSERT_EQ(a.particle_count, 28);
    EXPECT_EQ(b.particle_count, 28);
    for (int i = 0; i < a.particle_count; i++) {
        EXPECT_EQ(a.particles[i].position[0], b.particles[i].position[0]);
        EXPECT_EQ(a.particles[i].duration, b.particles[i].duration);
    }
    EXPECT_EQ(a.particles[0].kind, FX_FIREBALL);
    EXPECT_EQ(a.particles[4].kind, FX_SPARK);
    EXPECT_EQ(a.particles[18].kind, FX_SMOKE);
    EXPECT_EQ(a.particles[25].kind, FX_SHOCK_RING);
    EXPECT_EQ(a.particles[26].kind, FX_CORE_GLOW);
    EXPECT_EQ(a.particles[27].kind, FX_FLASH);
    EXPECT_FLOAT_EQ(a.particles[25].end_size, 1.85f * 2);
    for (int i = 4; i < 18; i++) {
        const double *v = a.particles[i].velocity;
        double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        EXPECT_GE(v[1] / speed, 0.05 / 1.01) << i;   // sparks fly upwards
    }
    for (const DebrisPiece &d : a.debris) {
        EXPECT_GE(d.size, 0.22f);
        EXPECT_LT(d.size, 0.64f);
        EXPECT_GT(d.velocity[1], 0.0);
    }
    EXPECT_EQ(a.debris[6].colour[0], a.debris[0].colour[0]);
    EXPECT_FLOAT_EQ(a.size, 2.0f);
    EXPECT_FLOAT_EQ(a.lifetime, 1.25f);
}

TEST_F(Explosions, SeventeenthReusesTheOldestAndBadInputMakesNothing)
{
    for (int i = 0; i < FX_EMITTERS; i++) {
        spawn_explosion(i * 100.0, 0, 0, 1);
        fx_update_emitters(0.01f);
    }
    spawn_explosion(5000, 0, 0, 1);   // emitter 0 is the oldest
    EXPECT_EQ(fx_emitters()[0].position[0], 5000.0);
    EXPECT_EQ(fx_emitters()[1].position[0], 100.0);

    fx_reset();
    spawn_explosion(NAN, 0, 0, 1);
    spawn_explosion(0, INFINITY, 0, 1);
    spawn_explosion(0, 0, 0, NAN);
    spawn_explosion(0, 0, 0, -INFINITY);
    for (int i = 0; i < FX_EMITTERS; i++) EXPECT_EQ(fx_emitters()[i].active, 0);
    EXPECT_EQ(fx_flash_intensity(), 0.0f);
    spawn_explosion(0, 0, 0, -5);   // a small radius is raised to 1
    EXPECT_FLOAT_EQ(fx_emitters()[0].size, 1.0f);
}

TEST_F(Explosions, FlashGrowsWithClosenessAndDecays)
{
    spawn_explosion(10, 0, 0, 1);
    EXPECT_NEAR(fx_flash_intensity(), 0.58 * (1 - 10.0 / 14.0), 1e-5);
    EXPECT_NEAR(fx_flash_intensity(), 0.166, 1e-3);
    for (int i = 0; i < 5; i++) spawn_explosion(0, 0, 0, 1);
    EXPECT_FLOAT_EQ(fx_flash_intensity(), 0.9f);
    spawn_explosion(100, 0, 0, 1);   // too far: no more flash
    EXPECT_FLOAT_EQ(fx_flash_intensity(), 0.9f);
    fx_update_emitters(-1.0f);   // a negative step freezes everything
    EXPECT_FLOAT_EQ(fx_flash_intensity(), 0.9f);
    EXPECT_EQ(fx_emitters()[0].age, 0.0f);
    int frames = 0;
    while (fx_flash_intensity() > 0 && frames < 1000) fx_update_emitters(1 / 60.0f), frames++;
    EXPECT_NEAR(frames, 41, 3);   // about 0.7 s
    for (int i = 0; i < 3; i++) fx_update_emitters(1.0f);   // each step at most 0.1 s
    EXPECT_EQ(fx_emitters()[0].active, 1);
    for (int i = 0; i < 10; i++) fx_update_emitters(0.1f);
    EXPECT_EQ(fx_emitters()[0].active, 0);
}

TEST_F(Explosions, DebrisBouncesWithItsVerticalSpeedCut)
{
    spawn_explosion(0, 0, 0, 1);
    const DebrisPiece &d = fx_emitters()[0].debris[0];
    double prev_vy = 0;
    for (int i = 0; i < 200; i++) {
        prev_vy = d.velocity[1];
        double h = 1 / 120.0;
        fx_update_emitters((float)h);
        if (d.position[1] == -2.4) {
            double falling = prev_vy - 78 * (float)h;
            EXPECT_NEAR(d.velocity[1], -0.28 * falling, 1e-4);
            return;
        }
    }
    FAIL() << "the piece never landed";
}

TEST_F(Explosions, EffectLightsFollowTheCurveAndTheQueueKeepsEight)
{
    EXPECT_FLOAT_EQ(fx_effect_light_intensity(0.0f), 1.35f);
    EXPECT_NEAR(fx_effect_light_intensity(0.2f), 1 - 0.12 / 0.27 * 0.55, 1e-6);
    EXPECT_NEAR(fx_effect_light_intensity(0.35f), 0.45, 1e-6);
    EXPECT_LT(fx_effect_light_intensity(1.0f), 0.0f);
    HeapRenderer h;
    for (int i = 0; i < 12; i++) spawn_explosion(i * 50.0, 0, 0, 6);
    fx_add_effect_lights(h.r);
    EXPECT_EQ(h.r->effect_light_count, 8);
    EXPECT_FLOAT_EQ(h.r->effect_lights[0].radius, 6 * 1.65f);
    EXPECT_FLOAT_EQ(h.r->effect_lights[0].intensity, 1.35f);
    EXPECT_NEAR(h.r->effect_lights[0].colour[0], 1.35 * 4.2, 1e-5);
}

TEST_F(Explosions, RecordsLiveWithinTheirLifeAndSortFarFirst)
{
    spawn_explosion(0, 0, 0, 1);
    const double cam[3] = {0, 0, 20};
    ParticleDrawRecord rec[FX_DRAW_RECORDS];
    EXPECT_EQ(fx_build_records(cam, true, rec, FX_DRAW_RECORDS), 8);   // at age 0 only the debris shows
    fx_update_emitters(0.05f);
    int n = fx_build_records(cam, true, rec, FX_DRAW_RECORDS);
    int debris = 0;
    for (int i = 0; i < n; i++) debris += rec[i].is_debris;
    EXPECT_EQ(debris, 8);
    EXPECT_GT(n, 8);
    EXPECT_EQ(fx_build_records(cam, false, rec, FX_DRAW_RECORDS), n - 8);
    EXPECT_EQ(fx_build_records(cam, true, rec, 5), 5);

    ParticleDrawRecord a{}, b{};
    a.depth = 100, b.depth = 50;
    EXPECT_LT(cmp_depth_then_layer(&a, &b), 0);    // farther first
    b.depth = 97, b.draw_code = 5, a.draw_code = 1;
    EXPECT_GT(cmp_depth_then_layer(&a, &b), 0);    // close depths: the higher code first
    b.draw_code = 1;
    EXPECT_LT(cmp_depth_then_layer(&a, &b), 0);
    EXPECT_EQ(cmp_depth_then_layer(&a, &a), 0);
}

// ---- the particle layer ----

TEST(ParticleLayer, SmallestStayAtFullSizeWithinTheBudget)
{
    struct Case {
        std::vector<float> area;
        double from, budget;
        std::vector<uint8_t> layered;
        double fill;
    } cases[] = {
        {{10, 20, 30}, 0, 100, {0, 0, 0}, 0},               // all fit
        {{50, 10, 40, 30}, 0, 60, {1, 0, 1, 0}, 90},        // 10 + 30 fit, 40 would not: it and 50 go
        {{50, 10, 40, 30}, 130, 60, {0, 0, 0, 0}, 0},       // the sum is not past where the layer starts
        {{50, 10, 40, 30}, 129, 60, {1, 0, 1, 0}, 90},
        {{5, 5, 5}, 0, 0, {1, 1, 1}, 15},                   // no budget: everything in the layer
        {{100, 1, 1}, 0, 50, {1, 0, 0}, 100},               // one screen-filling record among small ones
        {{}, 0, 10, {}, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> layered(c.area.size() + 1, 7);
        double fill = -1;
        int n = fx_split_layer(c.area.data(), (int)c.area.size(), c.from, c.budget, layered.data(), &fill);
        layered.pop_back();
        EXPECT_EQ(layered, c.layered) << "budget " << c.budget;
        EXPECT_EQ(n, (int)std::count(c.layered.begin(), c.layered.end(), 1));
        EXPECT_DOUBLE_EQ(fill, c.fill);
    }
}

TEST(ParticleLayer, DivisorKeepsTheLayersFillWithinItsBudget)
{
    struct Case {
        double fill, budget;
        int w, h, divisor;
    } cases[] = {
        {1000, 100000, 486, 274, 2},          // little past the budget: half size
        {400000, 100000, 486, 274, 2},        // 4x the budget: half size on each side
        {401000, 100000, 486, 274, 3},
        {576 * 133164.0, 50000, 486, 274, 40}, // 576 screen-filling sprites at the lowest quality
        {1e12, 1, 300, 200, 300},             // never smaller than one pixel
        {5000, 0, 300, 200, 2},               // no budget set: half size
    };
    for (const Case &c : cases) {
        int d = fx_layer_divisor(c.fill, c.budget, c.w, c.h);
        EXPECT_EQ(d, c.divisor) << c.fill;
        int lw = (c.w + d - 1) / d, lh = (c.h + d - 1) / d;
        EXPECT_GE(lw, 1);
        if (c.budget > 0 && d < c.w) EXPECT_LE(c.fill / ((double)d * d), c.budget * 1.0001);
    }
}

TEST(ParticleLayer, RegionSitsOnATileCorner)
{
    struct Case {
        int lw, lh, x, y, width, height;
    } cases[] = {
        {45, 25, 41, 51, 128, 128},     // one tile's worth: four threads share it
        {1, 1, 63, 63, 128, 128},
        {128, 2, 0, 63, 128, 128},
        {243, 137, 6, 59, 256, 256},    // half of the lowest quality's scene
    };
    for (const Case &c : cases) {
        LayerRegion g = fx_layer_region(c.lw, c.lh);
        EXPECT_EQ(g.x, c.x) << c.lw;
        EXPECT_EQ(g.y, c.y) << c.lh;
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_LE(g.x + c.lw, g.width);
        EXPECT_LE(g.y + c.lh, g.height);
    }
}

TEST(ParticleLayer, TrianglesThatMakeNoFragmentAreKnown)
{
    // Clip coordinates with w = 1 map x, y in -1..1 onto an 8 x 8 target: pixel centres at -0.875, -0.625, ...
    struct Case {
        float tri[3][4];
        bool may_cover;
    } cases[] = {
        {{{-0.95f, -0.95f, 0, 1}, {-0.8f, -0.95f, 0, 1}, {-0.95f, -0.8f, 0, 1}}, true},    // holds the centre of pixel 0, 0
        {{{-0.74f, -0.74f, 0, 1}, {-0.64f, -0.74f, 0, 1}, {-0.74f, -0.64f, 0, 1}}, false}, // between centres
        {{{1.1f, 0, 0, 1}, {1.5f, 0, 0, 1}, {1.1f, 0.5f, 0, 1}}, false},                  // right of the target
        {{{-3, -3, 0, 1}, {3, -3, 0, 1}, {0, 3, 0, 1}}, true},                            // over all of it
        {{{0.1f, 0.1f, 0, 2}, {0.2f, 0.1f, 0, -1}, {0.1f, 0.2f, 0, 1}}, true},            // reaches behind the eye
    };
    for (const Case &c : cases) EXPECT_EQ(fx_triangle_may_cover(c.tri, 8, 8), c.may_cover) << c.tri[0][0];
}

TEST(ParticleLayer, ScreenRadiusAndViewTest)
{
    Mat4 view = mat4_look_at({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    Mat4 proj = mat4_perspective(90, 1, 0.1f, 100);
    ParticleDrawRecord d{};
    d.size = 2;   // bounding radius 1.414
    float r = fx_screen_radius(d, view.m, proj.m, 200);
    EXPECT_NEAR(r, 1.4144 * 100 / (10 - 1.4144), 0.05);   // tan 45 = 1: 100 pixels per unit at distance 1
    d.position[2] = 9.5;                                  // the eye inside its bounds
    EXPECT_GT(fx_screen_radius(d, view.m, proj.m, 200), 1e6f);
    d.position[2] = 20;                                   // behind the eye
    EXPECT_EQ(fx_screen_radius(d, view.m, proj.m, 200), 0.0f);
    EXPECT_FALSE(fx_record_in_view(d, view.m, proj.m));
    struct Case {
        double x, y, z;
        float size;
        bool debris, in;
    } cases[] = {
        {0, 0, 0, 1, false, true},       {30, 0, 0, 1, false, false},  {0, -30, 0, 1, false, false},
        {10.9, 0, 0, 1, false, true},    // its corner reaches into the right edge's view
        {0, 0, -200, 1, false, false},   // past the far plane
        {11.5, 0, 0, 1, true, false},    {10.6, 0, 0, 1, true, true},
    };
    for (const Case &c : cases) {
        d.position[0] = c.x, d.position[1] = c.y, d.position[2] = c.z;
        d.size = c.size, d.is_debris = c.debris;
        EXPECT_EQ(fx_record_in_view(d, view.m, proj.m), c.in) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(FireColor, BandsMeet)
{
    double c[3];
    fx_fire_color(0, c);
    EXPECT_DOUBLE_EQ(c[2], 0.72);
    fx_fire_color(0.18, c);
    EXPECT_NEAR(c[1], 0.88, 1e-12);
    fx_fire_color(1, c);
    EXPECT_NEAR(c[0], 0.65, 1e-12);
    uint32_t s = 7;
    for (int i = 0; i < 100; i++) {
        Vec3 d = fx_random_unit_vector(&s);
        ASSERT_NEAR(vec3_length(d), 1.0, 1e-9);
    }
}

TEST(BenchmarkScene, RenderScaleAndBlocks)
{
    EXPECT_FLOAT_EQ(benchmark_render_scale(2560, 1440), 0.5f);
    EXPECT_FLOAT_EQ(benchmark_render_scale(1280, 720), 1.0f);
    EXPECT_FLOAT_EQ(benchmark_render_scale(7680, 4320), 0.4f);
    BenchBlock b = benchmark_block(0);
    EXPECT_DOUBLE_EQ(b.centre[0], 4.0);
    EXPECT_DOUBLE_EQ(b.half[1], 0.4);
    EXPECT_DOUBLE_EQ(b.centre[1], 0.4);
    b = benchmark_block(4);   // i mod 7 = 4: a 1.8 cube
    EXPECT_DOUBLE_EQ(b.half[0], 1.8);
    EXPECT_FLOAT_EQ(b.yaw, 148.0f);
    EXPECT_NEAR(std::hypot(b.centre[0], b.centre[2]), (17 * 4) % 38 + 4, 1e-9);
}

}  // namespace
