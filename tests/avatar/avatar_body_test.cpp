// Avatar body model: the body OBJ reader (names, shared corners, bad indices,
// size caps), the shipped templates, composition, animation and part matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "avatar/avatar.h"
#include "avatar/obj_split.h"
#include "platform/files.h"

namespace {

struct Parsed {
    Mesh m[AVATAR_PARTS];
    int parts;
    Parsed(const std::string &text) { parts = avatar_obj_parse(text.data(), text.size(), m); }
    ~Parsed() { for (Mesh &x : m) mesh_free(&x); }
};

// One triangle per object, its x coordinate marking which object it came from.
std::string marked_objects(const std::vector<std::string> &names)
{
    std::string s;
    for (size_t i = 0; i < names.size(); i++) {
        char buf[160];
        snprintf(buf, sizeof buf, "o %s\nv %zu 0 0\nv %zu 1 0\nv %zu 0 1\nf -3 -2 -1\n", names[i].c_str(), i + 1,
                 i + 1, i + 1);
        s += buf;
    }
    return s;
}

TEST(AvatarObj, NamesSelectPartsExactlyThenRelaxed)
{
    struct Case {
        std::vector<std::string> names;
        int expect_object[AVATAR_PARTS];   // 1-based marker per part, 0 none
    } cases[] = {
        {{"Cube", "Cube.001", "Cube.002", "Cube.003", "Cube.004", "Head"}, {6, 5, 1, 2, 4, 3}},
        {{"LEFT-ARM", "LeftArm2", "right arm  ", "Torso"}, {0, 4, 3, 1, 0, 0}},
        {{"head", "g_unused", "Left Leg", "left_leg"}, {1, 0, 0, 0, 0, 3}},
    };
    for (const Case &c : cases) {
        Parsed p(marked_objects(c.names));
        int expected_parts = 0;
        for (int i = 0; i < AVATAR_PARTS; i++) {
            SCOPED_TRACE(c.names[0] + " part " + std::to_string(i));
            if (!c.expect_object[i]) {
                EXPECT_EQ(p.m[i].vertex_count, 0u);
                continue;
            }
            expected_parts++;
            ASSERT_GE(p.m[i].vertex_count, 3u);
            EXPECT_FLOAT_EQ(p.m[i].positions[0], (float)c.expect_object[i]);
        }
        EXPECT_EQ(p.parts, expected_parts);
    }
    // "left_leg" adds to the part that "Left Leg" started.
    Parsed again(marked_objects({"Left Leg", "left_leg"}));
    EXPECT_EQ(again.m[5].index_count, 6u);
}

TEST(AvatarObj, FacesOutsideAnyRecognisedObjectAreIgnored)
{
    Parsed none("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_EQ(none.parts, 0);
    Parsed skipped("o Mystery\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng Head\nf 1 2 3\n");
    EXPECT_EQ(skipped.parts, 1);
    EXPECT_EQ(skipped.m[0].index_count, 3u);
}

TEST(AvatarObj, SharedCornersBecomeOneVertexPerPart)
{
    const char *text =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.25 0.5\nvt 1.5 -2\nvn 0 0 1\n"
        "o Torso\nf 1/1/1 2/2/1 3/1/1 4/2/1\n"   // quad: 4 corners, 2 triangles
        "f 1/1/1 3/1/1 4/2/1\n"                 // same three corners again
        "o Head\nf 1/1/1 2/2/1 3/1/1\n";         // same corners in another part
    Parsed p(text);
    ASSERT_EQ(p.parts, 2);
    EXPECT_EQ(p.m[1].vertex_count, 4u);
    EXPECT_EQ(p.m[1].index_count, 9u);
    EXPECT_EQ(p.m[0].vertex_count, 3u);
    const uint32_t fan[] = {0, 1, 2, 0, 2, 3, 0, 2, 3};
    for (int i = 0; i < 9; i++) EXPECT_EQ(p.m[1].indices[i], fan[i]) << i;
    // Texture coordinates are kept as read, not wrapped.
    ASSERT_NE(p.m[1].uvs, nullptr);
    EXPECT_FLOAT_EQ(p.m[1].uvs[2], 1.5f);
    EXPECT_FLOAT_EQ(p.m[1].uvs[3], -2.0f);
    // A corner without a normal gets the face normal; one without uv gets (0, 0).
    Parsed q("o Head\nv 0 0 0\nv 0 0 1\nv 0 1 0\nvt 0.5 0.5\nf 1 2 3/1\n");
    ASSERT_EQ(q.m[0].vertex_count, 3u);
    EXPECT_FLOAT_EQ(q.m[0].normals[0], -1.0f);
    EXPECT_FLOAT_EQ(q.m[0].uvs[0], 0.0f);
    EXPECT_FLOAT_EQ(q.m[0].uvs[4], 0.5f);
}

// A body whose corners were solved to share one slot of a 4096-slot table under a
// fixed multiply-xor hash ((p 73856093) ^ (n 19349663) ^ (t 83492791)): the
// reader's table still holds them in short runs.
TEST(AvatarObj, CornersAimedAtOneTableSlotStaySpread)
{
    const uint32_t A = 73856093u, B = 19349663u, T = (uint32_t)-1 * 83492791u, MASK = 4095;
    std::vector<uint32_t> normal_of(MASK + 1);
    for (uint32_t n = 0; n <= MASK; n++) normal_of[(n * B) & MASK] = n;
    const int corners = 2001;
    std::string text = "o Torso\n";
    for (int p = 0; p < corners; p++) text += "v " + std::to_string(p) + " 0 0\n";
    for (uint32_t n = 0; n <= MASK; n++) text += "vn 0 0 1\n";
    for (int p = 0; p < corners; p += 3) {
        text += "f";
        for (int c = p; c < p + 3; c++) text += " " + std::to_string(c + 1) + "//" + std::to_string(normal_of[((c * A) ^ T) & MASK] + 1);
        text += "\n";
    }
    ObjSplit s;
    auto torso = [](void *, ObjSplit *sp, const char *, int, bool g_line) {
        if (g_line) return OBJ_SPLIT_KEEP;
        sp->objects[0].used = 1;
        return 0;
    };
    ASSERT_TRUE(obj_split_read(&s, text.data(), text.size(), torso, nullptr));
    const SplitObject &o = s.objects[0];
    EXPECT_EQ(o.keys.count / 3, (uint64_t)corners);
    ASSERT_EQ(o.table_cap, MASK + 1);
    uint32_t start = 0;   // an empty slot, where runs are counted from
    while (start < o.table_cap && o.table[start] >= 0) start++;
    ASSERT_LT(start, o.table_cap);
    uint32_t run = 0, longest = 0;
    for (uint32_t i = 1; i <= o.table_cap; i++) {
        run = o.table[(start + i) & MASK] >= 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 200u) << "one run of the table holds most of the corners";
    obj_split_free(&s);
}

TEST(AvatarObj, BadIndicesDropTheFaceAndBadNumbersReadZero)
{
    const char *text =
        "o Head\nv 0 0 0\nv 1 x 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\n"
        "f 1 2 9\n"          // position past the list
        "f 1/5 2/1 3/1\n"    // texture past the list
        "f 1//4 2//1 3//1\n" // normal past the list
        "f 0 1 2\n"          // zero counts back to one past the end
        "f -3 -2 -1\n"       // the one good face
        "f 1 2\n";           // too few corners
    Parsed p(text);
    ASSERT_EQ(p.parts, 1);
    EXPECT_EQ(p.m[0].index_count, 3u);
    EXPECT_FLOAT_EQ(p.m[0].positions[3], 1.0f);
    EXPECT_FLOAT_EQ(p.m[0].positions[4], 0.0f);   // "x" read as 0
}

TEST(AvatarObj, FilesPastTheMeshReaderCapsAreRefused)
{
    std::string text = "o Head\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    text.reserve(text.size() + (OBJ_MAX_VERTICES + 1) * 4);
    for (uint64_t i = 0; i < OBJ_MAX_VERTICES; i++) text += "v 0\n";
    testing::internal::CaptureStderr();
    Parsed p(text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.parts, 0);
    EXPECT_EQ(p.m[0].vertex_count, 0u);
    EXPECT_NE(err.find("obj too large"), std::string::npos);
}

TEST(AvatarTemplates, ShippedBodiesAreSixClosedOutwardFacingParts)
{
    for (const char *file : {"assets/avatar.obj", "assets/new.obj"}) {
        SCOPED_TRACE(file);
        size_t len = 0;
        char *text = (char *)platform_read_file(file, &len);
        ASSERT_NE(text, nullptr);
        Parsed p(std::string(text, len));
        free(text);
        ASSERT_EQ(p.parts, 6);
        float lo_y = 1e9f, hi_y = -1e9f;
        for (int i = 0; i < AVATAR_PARTS; i++) {
            const Mesh &m = p.m[i];
            float lo[3], hi[3];
            mesh_bounds(&m, lo, hi);
            Vec3 c = avatar_part_centre(i);
            EXPECT_NEAR((lo[1] + hi[1]) / 2, c.y, 0.01) << i;
            EXPECT_NEAR((lo[2] + hi[2]) / 2, c.z, 0.01) << i;
            lo_y = std::min(lo_y, lo[1]);
            hi_y = std::max(hi_y, hi[1]);
            // Each triangle faces the way its vertex normals do; uvs stay in the texture.
            for (uint64_t t = 0; t < m.index_count; t += 3) {
                const float *a = &m.positions[m.indices[t] * 3], *b = &m.positions[m.indices[t + 1] * 3],
                            *cc = &m.positions[m.indices[t + 2] * 3];
                Vec3 n = vec3_cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]});
                const float *vn = &m.normals[m.indices[t] * 3];
                if (vec3_length(n) > 1e-9) ASSERT_GT(vec3_dot(n, {vn[0], vn[1], vn[2]}), 0) << i << " tri " << t;
            }
            for (uint64_t v = 0; v < m.vertex_count * 2; v++) {
                ASSERT_GE(m.uvs[v], 0.0f);
                ASSERT_LE(m.uvs[v], 1.0f);
            }
            // Shared corners: far fewer vertices than corners.
            EXPECT_LT(m.vertex_count * 4, m.index_count) << i;
        }
        EXPECT_NEAR(lo_y, 0.0, 1e-4);
        EXPECT_NEAR(hi_y, 10.5, 1e-4);
    }
}

TEST(AvatarCompose, StyleBitsPickTheSourceAndFallBack)
{
    AvatarModel legacy = {}, fresh = {};
    for (int i = 0; i < AVATAR_PARTS; i++) {
        legacy.parts[i].present = 1;
        legacy.parts[i].mesh.vao = 100 + i;
        fresh.parts[i].present = i != 4;   // the new source lacks the right leg
        fresh.parts[i].mesh.vao = 200 + i;
    }
    struct Case {
        int32_t style;
        const AvatarModel *legacy, *fresh;
        uint32_t vao[AVATAR_PARTS];
    } cases[] = {
        {0, &legacy, &fresh, {100, 101, 102, 103, 104, 105}},
        {1, &legacy, &fresh, {100, 201, 202, 203, 104, 105}},
        {2, &legacy, &fresh, {100, 101, 102, 103, 104, 205}},
        {4, &legacy, &fresh, {200, 101, 102, 103, 104, 105}},
        {7, &legacy, &fresh, {200, 201, 202, 203, 104, 205}},
        {0, nullptr, &fresh, {200, 201, 202, 203, 9, 205}},   // neither has it: left as it was
    };
    for (const Case &c : cases) {
        AvatarPart out[AVATAR_PARTS] = {};
        for (AvatarPart &p : out) p.mesh.vao = 9;
        avatar_compose_parts(out, c.legacy, c.fresh, c.style);
        for (int i = 0; i < AVATAR_PARTS; i++) EXPECT_EQ(out[i].mesh.vao, c.vao[i]) << c.style << " part " << i;
    }
}

TEST(AvatarAnim, PhasesAdvanceWrapClampAndDecay)
{
    AvatarModel m = {};
    for (int i = 0; i < 62; i++) avatar_anim_update(&m, AVATAR_WALK, 16, 0.016f);
    avatar_anim_update(&m, AVATAR_WALK, 16, 0.008f);   // 1 s in all
    EXPECT_NEAR(m.walk_phase, 6.4 - 2 * M_PI, 1e-3);
    AvatarModel big = {}, clamped = {};
    avatar_anim_update(&big, AVATAR_WALK, 10, 0.5f);
    avatar_anim_update(&clamped, AVATAR_WALK, 10, 0.1f);
    EXPECT_FLOAT_EQ(big.walk_phase, clamped.walk_phase);
    AvatarModel neg = {};
    avatar_anim_update(&neg, AVATAR_WALK, 10, -1.0f);
    avatar_anim_update(&neg, AVATAR_WALK, 10, NAN);
    EXPECT_EQ(neg.walk_phase, 0.0f);

    AvatarModel stop = {};
    stop.walk_phase = 1.0f;
    float t = 0;
    while (stop.walk_phase != 0.0f && t < 2) {
        avatar_anim_update(&stop, AVATAR_IDLE, 0, 0.01f);
        t += 0.01f;
    }
    EXPECT_NEAR(t, 0.39, 0.015);

    AvatarModel dance = {};
    dance.dance_phase = 3;
    avatar_anim_update(&dance, AVATAR_DANCE2, 0, 0.05f);
    EXPECT_FLOAT_EQ(dance.dance_phase, 3.4f);
    avatar_anim_update(&dance, AVATAR_WALK, 0, 0.05f);
    EXPECT_EQ(dance.dance_phase, 0.0f);
}

// Eases long enough for the current pose to settle on the targets.
void settle(AvatarModel *m, int32_t state)
{
    for (int i = 0; i < 200; i++) {
        float keep = m->walk_phase;
        avatar_anim_update(m, state, 0, 0.05f);
        m->walk_phase = keep;
    }
}

TEST(AvatarAnim, TargetsFollowTheStateTableAndTheToolArm)
{
    AvatarModel m = {};
    m.holding_tool = 1;
    m.walk_phase = (float)(M_PI / 2);   // a = 1, b = 0
    avatar_anim_update(&m, AVATAR_WALK, 0, 0.0f);
    settle(&m, AVATAR_WALK);
    EXPECT_NEAR(m.rotation[2][2], 90, 1e-6);     // tool arm replaces the swing
    EXPECT_NEAR(m.rotation[3][2], -35, 1e-6);    // left arm still swings: 70b - 35
    EXPECT_NEAR(m.rotation[4][2], -25, 1e-6);    // right leg 25 - 50a
    EXPECT_NEAR(m.rotation[5][2], 25, 1e-6);
    EXPECT_NEAR(m.rotation[0][1], 2, 1e-6);      // head 4a - 2
    EXPECT_NEAR(m.offset[0][0], 0.02, 1e-6);
    for (double r : m.rotation[1]) EXPECT_EQ(r, 0);
    settle(&m, AVATAR_REST_NO_TOOL);
    EXPECT_EQ(m.rotation[2][2], 0);               // state 6 drops the tool arm
    settle(&m, AVATAR_AIRBORNE);
    EXPECT_EQ(m.rotation[2][0], 0);               // the tool arm replaces the raised arm whole
    EXPECT_NEAR(m.rotation[2][2], 90, 1e-6);
    EXPECT_NEAR(m.rotation[3][0], -5, 1e-6);
    EXPECT_NEAR(m.rotation[3][2], 170, 1e-6);
    EXPECT_NEAR(m.offset[0][1], -0.04, 1e-6);
    m.holding_tool = 0;
    settle(&m, AVATAR_CLIMB);                     // still: speed 0
    EXPECT_NEAR(m.rotation[2][2], 145, 1e-6);
    EXPECT_NEAR(m.rotation[4][1], -4, 1e-6);

    // A tracked avatar keeps its head and arms as posed from outside.
    AvatarModel tr = {};
    tr.tracked = 1;
    tr.rotation[0][2] = 33;
    tr.rotation[3][2] = 44;
    settle(&tr, AVATAR_AIRBORNE);
    EXPECT_EQ(tr.rotation[0][2], 33);
    EXPECT_EQ(tr.rotation[3][2], 44);
    EXPECT_NEAR(tr.rotation[4][2], 5, 1e-6);
}

TEST(AvatarPartMatrix, PivotRotationOffsetScaleYawAndPosition)
{
    AvatarModel m = {};
    m.rotation[2][0] = 10;
    m.rotation[2][1] = 20;
    m.rotation[2][2] = 30;
    m.offset[2][0] = 0.5;
    Mat4 got;
    avatar_part_matrix(&got, &m, 2, 45, 0.5, 1, 2, 3);
    Vec3 j = {0, 7.5, 3};
    Mat4 want = mat4_multiply(mat4_translation({1, 2, 3}), mat4_rotation_y(45));
    want = mat4_multiply(want, mat4_scaling({0.5, 0.5, 0.5}));
    want = mat4_multiply(want, mat4_translation({0.5, 0, 0}));
    want = mat4_multiply(want, mat4_translation(j));
    want = mat4_multiply(want, mat4_rotation_z(30));
    want = mat4_multiply(want, mat4_rotation_y(20));
    want = mat4_multiply(want, mat4_rotation_x(10));
    want = mat4_multiply(want, mat4_translation(vec3_scale(j, -1)));
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], 1e-5) << i;

    // The pivot stays put under the rotation: it maps to P + Ry(S (o + j)).
    Vec4d p = mat4_mul_vec4(got, j.x, j.y, j.z, 1);
    double c = std::cos(45 * M_PI / 180), s = std::sin(45 * M_PI / 180);
    double lx = 0.5 * (0.5 + 0), lz = 0.5 * 3;
    EXPECT_NEAR(p.x, 1 + c * lx + s * lz, 1e-4);
    EXPECT_NEAR(p.y, 2 + 0.5 * 7.5, 1e-4);
    EXPECT_NEAR(p.z, 3 - s * lx + c * lz, 1e-4);

    // At rest the pivot terms drop out.
    avatar_part_matrix(&got, &m, 0, 90, 0.5, 4, 5, 6);
    want = mat4_multiply(mat4_multiply(mat4_translation({4, 5, 6}), mat4_rotation_y(90)), mat4_scaling({0.5, 0.5, 0.5}));
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], 1e-6) << i;
    EXPECT_EQ(avatar_part_centre(6).y, 0);
    EXPECT_EQ(avatar_part_centre(0).y, 9.25);
}

}  // namespace
