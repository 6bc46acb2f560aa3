// Sun-shadow planning without GL: fits, texel snapping, reuse limits and the
// dirty rules, checked through a recorder of the cascades opened and casters drawn.
#include "render/shadow.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "world/entity.h"

namespace {

struct Opened {
    int cascade;
    bool whole;
    int32_t box[4];
    std::vector<uint32_t> scene_ids;  // caster ids of scene parts drawn
    int queued = 0;                   // queued casters drawn
};

struct Recorder {
    std::vector<Opened> opened;
    ShadowDrawOps ops;
    Recorder()
    {
        ops.user = this;
        ops.begin = [](void *u, int k, const ShadowCascadeFit *, const int32_t *box) {
            Opened o{k, box == nullptr, {0, 0, 0, 0}, {}, 0};
            if (box)
                for (int i = 0; i < 4; i++) o.box[i] = box[i];
            ((Recorder *)u)->opened.push_back(o);
        };
        ops.draw = [](void *u, int group, uint32_t id, const void *, const Mat4 *) {
            Opened &o = ((Recorder *)u)->opened.back();
            if (group == SHADOW_GROUP_SCENE) o.scene_ids.push_back(id);
            else o.queued++;
        };
        ops.end = nullptr;
    }
    void clear() { opened.clear(); }
    const Opened *find(int k) const
    {
        for (const Opened &o : opened)
            if (o.cascade == k) return &o;
        return nullptr;
    }
};

int mesh_a, mesh_b;  // mesh identities

void set_transform(Mat4 *m, double pos[3], double sig[3], Vec3 p, Vec3 size, float yaw)
{
    *m = mat4_multiply(mat4_translation(p), mat4_multiply(mat4_rotation_y(yaw), mat4_scaling(size)));
    pos[0] = p.x, pos[1] = p.y, pos[2] = p.z;
    shadow_signature(m->m, sig);
}

ShadowPart part(int index, Vec3 p, Vec3 size, float yaw = 0)
{
    ShadowPart s{};
    s.mesh = &mesh_a;
    set_transform(&s.model, s.position, s.signature, p, size, yaw);
    s.radius = 0.87f * (float)fmax(size.x, fmax(size.y, size.z));
    s.caster_id = (uint32_t)index + 1;
    s.tracked = s.drawn = 1;
    return s;
}

ShadowQueued queued(Vec3 p)
{
    ShadowQueued q{};
    q.mesh = &mesh_b;
    set_transform(&q.model, q.position, q.signature, p, {2, 2, 1}, 0);
    q.radius = 1.8f;
    return q;
}

// A baseplate, a few bricks and two avatars, lit from above at a slant.
struct Scene : ::testing::Test {
    SunShadowState st;
    Recorder rec;
    std::vector<ShadowPart> parts;
    std::vector<ShadowQueued> casters;
    ShadowFrame f{};

    void SetUp() override
    {
        shadow_state_init(&st);
        reset();
    }
    void reset()
    {
        shadow_state_free(&st);
        shadow_state_init(&st);
        parts.clear();
        casters.clear();
        f = ShadowFrame{};
        parts.push_back(part(0, {0, -0.5, 0}, {120, 1, 120}));
        for (int i = 1; i < 6; i++) parts.push_back(part(i, {i * 6.0 - 18, 2, 5}, {4, 4, 4}));
        parts.push_back(part(6, {900, 2, 900}, {2, 2, 2}));  // far outside both cascades
        casters.push_back(queued({0, 3, 0}));
        casters.push_back(queued({3, 3, 2}));
        f.light_dir = {-0.4, -0.8, -0.3};
        f.focus = {0, 3, 0};
        f.map_size = 1024;
        f.main_range = 50;
        f.near_range = 20;
        f.near_available = 1;
    }
    void TearDown() override { shadow_state_free(&st); }

    int run()
    {
        f.parts = parts.data();
        f.part_count = (int)parts.size();
        f.casters = casters.data();
        f.caster_count = (int)casters.size();
        rec.clear();
        return shadow_plan_pass(&st, &f, &rec.ops);
    }
    // the first full pass, then idle passes until the next one falls on an even frame
    void settle()
    {
        ASSERT_EQ(run(), f.near_available ? 3 : 1);
        while ((st.pass_counter + 1) & 1) ASSERT_EQ(run(), 0);
    }
};

TEST(ShadowFit, TexelSnapAndPlanes)
{
    ShadowCascadeFit c{};
    const int s = 1024;
    const float t = 40;
    const double u = 2.0 * t / s;
    for (double x : {0.0, 0.013, 1.77, -25.31}) {
        sun_shadow_fit_cascade(&c, {x, 2, 0.5 * x}, vec3_normalize({-0.4, -0.8, -0.3}), t, s, nullptr);
        for (int e : {12, 13}) {
            double k = c.view.m[e] / u;
            EXPECT_NEAR(k, std::round(k), 1e-3) << "x " << x << " element " << e;
        }
        // without casters the planes keep their defaults
        EXPECT_FLOAT_EQ(c.near_z, 0.5f);
        EXPECT_FLOAT_EQ(c.far_z, 6.25f * t);
        EXPECT_FLOAT_EQ(c.depth_span, c.far_z - c.near_z);
    }
    // a move smaller than half a texel gives the same view
    ShadowCascadeFit a{}, b{};
    sun_shadow_fit_cascade(&a, {10, 0, 0}, {0, -1, 0.2}, t, s, nullptr);
    sun_shadow_fit_cascade(&b, {10 + 0.3 * u, 0, 0}, {0, -1, 0.2}, t, s, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(a.view.m[i], b.view.m[i]);
}

TEST(ShadowFit, UpVectorAndCasterDepthBounds)
{
    ShadowCascadeFit c{};
    // straight down: looking along -y with (0, 0, 1) as up keeps the matrix finite
    sun_shadow_fit_cascade(&c, {0, 0, 0}, {0, -1, 0}, 20, 2048, nullptr);
    for (float v : c.view.m) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(c.view.m[1], 0, 1e-6);  // x axis of the light has no y part
    EXPECT_NEAR(fabs(c.view.m[9]), 1, 1e-6);

    // one caster 80 units along the light from the eye: planes hug it with a margin
    const float t = 20;
    ShadowPart p = part(0, {0, 0, 0}, {2, 2, 2});
    p.position[1] = 0;  // the focus; eye is 4 t = 80 above
    ShadowFrame f{};
    f.parts = &p;
    f.part_count = 1;
    sun_shadow_fit_cascade(&c, {0, 0, 0}, {0, -1, 0}, t, 2048, &f);
    double m = 0.12 * t + 8;
    EXPECT_NEAR(c.far_z, fmax(6.25 * t, 80 + p.radius + m), 1e-3);
    EXPECT_NEAR(c.near_z, 80 - p.radius - m, 1e-3);
    // an untracked part does not count
    p.tracked = 0;
    sun_shadow_fit_cascade(&c, {0, 0, 0}, {0, -1, 0}, t, 2048, &f);
    EXPECT_FLOAT_EQ(c.near_z, 0.5f);
}

TEST(ShadowRects, ScissorBoxRules)
{
    struct Case {
        ShadowRect r;
        int kind;
        int32_t box[4];
    } cases[] = {
        {{0.25f, 0.5f, 0.5f, 0.75f, 1}, 1, {240, 496, 288, 288}},   // 16-texel margin at 1024
        {{-0.5f, -0.5f, 0.001f, 0.001f, 1}, 1, {0, 0, 18, 18}},     // clamped to the map
        {{0.0f, 0.0f, 0.95f, 0.95f, 1}, 2, {}},                     // above 85 % of the map
        {{1.2f, 0.2f, 1.4f, 0.4f, 1}, 0, {}},                       // off the map
    };
    for (const Case &c : cases) {
        int32_t box[4] = {-1, -1, -1, -1};
        ASSERT_EQ(shadow_scissor_box(&c.r, 1024, box), c.kind);
        if (c.kind == 1)
            for (int i = 0; i < 4; i++) EXPECT_EQ(box[i], c.box[i]) << i;
    }
    // a sphere's footprint has a floor of 0.008 and touches only when it overlaps the map
    Mat4 ls = mat4_ortho(-50, 50, -50, 50, 0.5f, 300);
    float x0, y0, x1, y1;
    double centre[3] = {0, 0, -10}, off[3] = {60, 0, -10};
    EXPECT_TRUE(render_project_sphere_rect(&ls, 50, -4, centre, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x1 - x0, 0.016f, 1e-6);
    EXPECT_FALSE(render_project_sphere_rect(&ls, 50, 1, off, &x0, &y0, &x1, &y1));
}

TEST(ShadowCasters, TrackedCasterRules)
{
    static SceneEntity e;
    struct Case {
        int mode;
        uint8_t transparent;
        float opacity;
        bool vao, glow, want;
    } cases[] = {
        {0, 0, 1.0f, true, false, true},   {4, 0, 1.0f, true, false, false},  {5, 1, 1.0f, true, false, false},
        {5, 0, 1.0f, true, false, true},   {3, 1, 1.0f, true, false, true},   {0, 0, 0.98f, true, false, false},
        {0, 0, 0.99f, true, false, true},  {0, 0, 1.0f, false, false, false}, {0, 0, 1.0f, true, true, false},
    };
    for (const Case &c : cases) {
        e = SceneEntity{};
        e.in_use = 1;
        e.mesh = (GpuMesh *)&mesh_a;
        e.texture_mode = c.mode;
        e.texture_transparent = c.transparent;
        e.opacity = c.opacity;
        EXPECT_EQ(shadow_is_tracked_caster(&e, c.vao, c.glow), c.want) << c.mode << " " << c.opacity;
    }
    e.in_use = 0;
    EXPECT_FALSE(shadow_is_tracked_caster(&e, true, false));
    EXPECT_FLOAT_EQ(shadow_pad(1), 8);
    EXPECT_FLOAT_EQ(shadow_pad(4), 9);
}

TEST(ShadowFormats, MomentFormatsFitTheMapSize)
{
    const ShadowColorFormat *f;
    int n = shadow_color_formats(4096, &f);
    ASSERT_GE(n, 1);
    EXPECT_EQ(f[0].internal_format, (uint32_t)GL_RG16F);  // 64 MiB of moments at 4096
    EXPECT_FLOAT_EQ(f[0].evsm_c, 5.4f);
    n = shadow_color_formats(2048, &f);
    EXPECT_EQ(f[0].internal_format, (uint32_t)GL_RG32F);
    EXPECT_FLOAT_EQ(f[0].evsm_c, 40.0f);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(f[i].format, (uint32_t)GL_RG);
        // e^(2c) must stay finite in the channel type
        EXPECT_LT(std::exp(2 * f[i].evsm_c), f[i].type == GL_HALF_FLOAT ? 65504.0 : 3.4e38);
    }
}

TEST_F(Scene, FirstPassDrawsBothWholeWithEveryCaster)
{
    ASSERT_EQ(run(), 3);
    ASSERT_EQ(rec.opened.size(), 2u);
    for (const Opened &o : rec.opened) {
        EXPECT_TRUE(o.whole);
        EXPECT_EQ(o.queued, 2);
    }
    EXPECT_EQ(rec.find(0)->scene_ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // batched parts are tracked but not drawn; untracked parts neither
    parts[2].drawn = 0;
    parts[3].tracked = parts[3].drawn = 0;
    st.cascade[0].valid = 0;
    run();
    EXPECT_EQ(rec.find(0)->scene_ids, (std::vector<uint32_t>{1, 2, 5, 6}));
    // nothing changed: nothing drawn
    EXPECT_EQ(run(), 0);
}

TEST_F(Scene, ReuseLimitsOfTheFocus)
{
    struct Case {
        float range, move;
        bool refit;
    } cases[] = {{20, 13.9f, false}, {20, 14.1f, true}, {50, 22.4f, false}, {50, 22.6f, true}};
    for (const Case &c : cases) {
        reset();
        f.main_range = c.range;
        f.near_available = 0;
        f.focus = {0, 3, 0};
        ASSERT_EQ(run(), 1);
        f.focus = {c.move, 3, 0};
        EXPECT_EQ(run(), c.refit ? 1 : 0) << c.range << " " << c.move;
        if (c.refit) EXPECT_DOUBLE_EQ(st.cascade[0].centre[0], c.move);
    }
}

TEST_F(Scene, LightSizeAndRangeChangesRefitBoth)
{
    struct Change {
        const char *what;
        void (*apply)(ShadowFrame *);
        int drawn;
    } changes[] = {
        {"light", [](ShadowFrame *f) { f->light_dir.x += 0.05; }, 3},
        {"size", [](ShadowFrame *f) { f->map_size = 2048; }, 3},
        {"range", [](ShadowFrame *f) { f->main_range = 51; }, 3},
        {"small range step", [](ShadowFrame *f) { f->main_range = 50.4f; }, 0},
        {"near range", [](ShadowFrame *f) { f->near_range = 22; }, 2},
        {"near range above 0.55 R", [](ShadowFrame *f) { f->near_range = 40; }, 2},
    };
    for (const Change &c : changes) {
        reset();
        settle();
        c.apply(&f);
        EXPECT_EQ(run(), c.drawn) << c.what;
        for (const Opened &o : rec.opened) EXPECT_TRUE(o.whole) << c.what;
    }
    // the near cascade is clamped to 0.55 R
    EXPECT_FLOAT_EQ(st.cascade[1].range, 27.5f);
}

TEST_F(Scene, NearCascadeOffCopiesTheMainMatrix)
{
    f.near_range = 3;  // not above 4: off
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(st.cascade[1].valid, 0);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(st.cascade[1].light_space.m[i], st.cascade[0].light_space.m[i]);
}

TEST_F(Scene, MovingAvatarRedrawsScissoredOnEvenFramesOnly)
{
    f.near_range = 40;  // 27.5 after the clamp to 0.55 R
    settle();
    casters[1].position[0] += 0.5;
    casters[1].model.m[12] += 0.5f;
    EXPECT_EQ(run(), 3);  // even frame
    for (const Opened &o : rec.opened) {
        EXPECT_FALSE(o.whole);
        EXPECT_GT(o.box[2], 0);
        EXPECT_EQ(o.queued, 2);                  // both avatars lie in the box
        EXPECT_EQ(o.scene_ids[0], 1u);           // the baseplate under them
    }
    EXPECT_LT(rec.find(0)->box[2], 1024 / 2);
    // the next move lands on an odd frame: nothing drawn, and the change is seen again next frame
    casters[1].position[0] += 0.5;
    casters[1].model.m[12] += 0.5f;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(run(), 3);
    EXPECT_FALSE(rec.opened[0].whole);
    EXPECT_EQ(run(), 0);
}

TEST_F(Scene, FarAvatarsAndLargeBoxes)
{
    // a caster more than 28 units from caster 0, before and after its move, changes nothing
    casters[1] = queued({40, 3, 0});
    settle();
    casters[1] = queued({41, 3, 0});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(run(), 0);

    // a change that would need a large box is narrowed to the spheres around caster 0
    reset();
    casters[1] = queued({10, 3, 0});
    f.near_available = 0;
    settle();
    casters.push_back(queued({0, 3, 25}));  // a new caster within 28 units: spheres at both ends
    casters.push_back(queued({0, 3, -25}));
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(rec.opened.size(), 1u);
    EXPECT_FALSE(rec.opened[0].whole);
    EXPECT_LT(rec.opened[0].box[3], 1024 / 2);  // the box of caster 0 alone
}

TEST_F(Scene, ScenePartChanges)
{
    settle();
    // colour only: same mesh, matrix and radius
    EXPECT_EQ(run(), 0);
    // a rotation redraws every cascade it overlaps whole
    set_transform(&parts[2].model, parts[2].position, parts[2].signature, {-6, 2, 5}, {4, 4, 4}, 30);
    EXPECT_EQ(run(), 3);
    for (const Opened &o : rec.opened) EXPECT_TRUE(o.whole);
    EXPECT_EQ(run(), 0);
    // a new mesh, or the part joining the glow set, also redraws whole, on any parity
    parts[4].mesh = &mesh_b;
    EXPECT_EQ(run(), 3);
    parts[5].tracked = parts[5].drawn = 0;
    EXPECT_EQ(run(), 3);
    for (uint32_t id : rec.find(0)->scene_ids) EXPECT_NE(id, 6u);
    // a part moving far outside both cascades redraws nothing
    EXPECT_EQ(run(), 0);
    set_transform(&parts[6].model, parts[6].position, parts[6].signature, {905, 2, 900}, {2, 2, 2}, 0);
    EXPECT_EQ(run(), 0);
}

TEST_F(Scene, OverflowAndAMissingCacheRedrawWhole)
{
    for (int i = 0; i < 300; i++) casters.push_back(queued({(i % 10) * 0.5, 3, (i / 10) * 0.5}));
    settle();
    for (size_t i = 0; i < casters.size(); i++) casters[i].position[1] += 0.5;  // 301 moved
    EXPECT_EQ(run(), 3);
    EXPECT_TRUE(st.dirty.overflow);
    for (const Opened &o : rec.opened) EXPECT_TRUE(o.whole);

    // a pool that grew since the cache was filled: the cache is stale, redraw whole
    EXPECT_EQ(run(), 0);
    parts.push_back(part(7, {0, 0, 0}, {2, 2, 2}));
    parts.back().tracked = parts.back().drawn = 0;
    casters[1].position[0] += 0.2;
    EXPECT_EQ(run(), 3);
    for (const Opened &o : rec.opened) EXPECT_TRUE(o.whole);
    EXPECT_EQ(st.cache.count, 8);
}

}  // namespace
