// Ragdolls in a real physics world: part bodies that carry the part matrices at the
// start, accessory pieces for the uploaded slots only, their hull points, layers kept
// apart from each other and from characters, the extra fall, the end of a ragdoll by
// lifetime or revival, and no bodies left after a world reset or a player's removal.
#include "avatar/ragdoll.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "physics/physics.h"
#include "tests/support/world_fixture.h"
#include "net/world_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Each test calls avatar_ragdoll_start, then reads the bodies back from the physics world and
// compares them with part matrices, fixed numbers and body counts. The Ragdoll record ties the two
// sides together: it holds a body id per part and per accessory slot, 0 for none, and an offset
// that turns a body's transform into its part matrix. Tests that let time pass call
// ragdoll_update, followed by physics_step when bodies must move. All but the last use a fixture
// with its own world; the last works on the process-wide g_game, so it binds and destroys a world
// itself.
const double kPos[3] = {5, 20, -3};
const double kVel[3] = {1, 2, 3};
constexpr double kYaw = 30;

// The tolerance is absolute and the same for all sixteen elements, so rotation terms and
// translations are held to one limit.
void expect_mat_near(const Mat4 &a, const Mat4 &b, float tol, const char *what)
{
    for (int i = 0; i < 16; i++) EXPECT_NEAR(a.m[i], b.m[i], tol) << what << " element " << i;
}

// A model in a pose: the arms turned, a leg moved, so frames are not just the yaw.
AvatarModel posed_model()
{
    // Parts 0 and 1 keep zero rotation and offset, so the check that the head sits over the torso
    // can hold in this pose too.
    AvatarModel m = {};
    m.rotation[2][0] = 40;
    m.rotation[3][2] = -25;
    m.rotation[4][0] = 15;
    m.offset[5][1] = 0.5;
    return m;
}

// Places the vertices on a sphere of radius scale around (0, 9.5, 0). The two angles advance by
// different steps, so the points spread over the surface and a hull made from them has volume.
void fill_mesh(Mesh *mesh, int vertices, float scale)
{
    ASSERT_TRUE(mesh_alloc(mesh, (uint64_t)vertices, 3, false, false, false));
    for (int i = 0; i < vertices; i++) {
        double a = i * 0.37, b = i * 0.11;
        mesh->positions[i * 3 + 0] = (float)(scale * std::cos(a) * std::cos(b));
        mesh->positions[i * 3 + 1] = (float)(9.5 + scale * std::sin(b));
        mesh->positions[i * 3 + 2] = (float)(scale * std::sin(a) * std::cos(b));
    }
    // The modulo keeps the indices in range for a mesh with fewer than three vertices: with 2 they
    // are 0, 1, 0.
    for (int i = 0; i < 3; i++) mesh->indices[i] = (uint32_t)(i % vertices);
}

// Owns the meshes of a full set of accessory models. The tests read the vertices again after the
// ragdoll has started, so the object has to outlive those checks.
struct Accessories {
    AttachmentModel m[AVATAR_ACCESSORIES] = {};
    ~Accessories()
    {
        // Slots that never got a mesh are visited as well; they are still zeroed from the
        // initialiser.
        for (AttachmentModel &a : m)
            for (AttachmentSlot &s : a.slots) mesh_free(&s.mesh);
    }
    // Fills slot k of model a but leaves the model's loaded flag alone, which the test sets
    // itself. With vertices at 0 the mesh stays empty.
    void slot(int a, int k, int part, bool uploaded, int vertices)
    {
        AttachmentSlot &s = m[a].slots[k];
        s.part = part;
        s.uploaded = uploaded;
        if (vertices) fill_mesh(&s.mesh, vertices, 1.2f);
    }
};

// TearDown runs before the fixture's members are destroyed, so the ragdoll's bodies are removed
// while their world still exists. Several tests reach it with a ragdoll that never started or has
// already ended, so ragdoll_destroy has to accept those too.
struct RagdollTest : ::testing::Test {
    WorldFixture world{true};
    Ragdoll rd = {};
    void TearDown() override { ragdoll_destroy(&rd); }
    PhysicsWorld *w() { return world.physics; }
    int bodies() { return physics_count_bodies(w()); }
    // Updates the ragdoll before each physics step, so what the update does to the bodies counts
    // in the same frame. At the default dt, run(120) covers 2 s, short of the 4 s lifetime.
    void run(int frames, bool keep = true, float dt = 1.0f / 60)
    {
        for (int i = 0; i < frames; i++) {
            ragdoll_update(&rd, keep, dt);
            physics_step(w(), dt);
        }
    }
};

TEST_F(RagdollTest, PartsStartWhereTheAvatarStandsAndKeepItsMatrices)
{
    AvatarModel model = posed_model();
    avatar_ragdoll_start(&rd, &model, nullptr, kYaw, kPos, kVel);
    ASSERT_TRUE(rd.active);
    EXPECT_FLOAT_EQ(rd.lifetime, 4.0f);
    EXPECT_EQ(bodies(), AVATAR_PARTS);
    // Half extents by part index. Row 0 is a filler, because the head is a sphere and has its
    // radius checked instead.
    const double boxes[AVATAR_PARTS][3] = {{0, 0, 0}, {0.54, 1.04, 0.29}, {0.29, 1.04, 0.29},
                                           {0.29, 1.04, 0.29}, {0.29, 1.04, 0.29}, {0.29, 1.04, 0.29}};
    const float masses[AVATAR_PARTS] = {1, 2, 2, 2, 2, 2};
    for (int j = 0; j < AVATAR_PARTS; j++) {
        int b = rd.part_bodies[j];
        ASSERT_NE(b, 0) << j;
        const PhysicsBodySlot *s = physics_slot(w(), b);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->object_layer, PHYS_LAYER_FLAG1) << j;
        EXPECT_EQ(s->keep_awake, 1);
        EXPECT_EQ(s->spin_lock, 0);
        EXPECT_FLOAT_EQ(s->mass, masses[j]);
        EXPECT_FLOAT_EQ(s->restitution, j == 0 ? 0.55f : 0.3f);
        EXPECT_FLOAT_EQ(s->friction, j == 0 ? 0.4f : 0.8f);
        if (j == 0) {
            EXPECT_EQ(s->shape_kind, PHYS_SPHERE);
            EXPECT_FLOAT_EQ(s->radius, 0.625f);
        } else {
            EXPECT_EQ(s->shape_kind, PHYS_BOX);
            for (int a = 0; a < 3; a++) EXPECT_NEAR(s->half_extents[a], boxes[j][a], 1e-9) << j;
        }
        Mat4 part;
        avatar_part_matrix(&part, &model, j, kYaw, 0.5, kPos[0], kPos[1], kPos[2]);
        // The stored offset bridges the body's frame and the part's, so a body may sit away from
        // its part's origin, as the raised head sphere does, and still give the part matrix back.
        expect_mat_near(mat4_multiply(physics_get_transform(w(), b), rd.part_offsets[j]), part, 2e-4f, "part");
        Vec3 v = physics_get_linear_velocity(w(), b), av = physics_get_angular_velocity(w(), b);
        EXPECT_NEAR(v.x, 1, 1e-5);
        EXPECT_NEAR(v.y, 2, 1e-5);
        EXPECT_NEAR(v.z, 3, 1e-5);
        // The spin has no fixed expected value; each axis only has to stay within 3.2 either way,
        // plus a little float slack.
        for (double c : {av.x, av.y, av.z}) EXPECT_LE(std::fabs(c), 3.2 + 1e-5);
    }
    // The head sphere rides 0.6 above the head's centre, over the torso.
    Mat4 head;
    avatar_part_matrix(&head, &model, 0, kYaw, 0.5, kPos[0], kPos[1], kPos[2]);
    Vec3 rest = avatar_part_centre(0);
    Vec4d c = mat4_mul_vec4(head, rest.x, rest.y, rest.z, 1);
    Vec3 hp = physics_get_position(w(), rd.part_bodies[0]), tp = physics_get_position(w(), rd.part_bodies[1]);
    EXPECT_NEAR(hp.y, c.y + 0.6, 1e-4);
    EXPECT_GT(hp.y, tp.y + 2.0);
    EXPECT_NEAR(hp.x, tp.x, 0.1);
    EXPECT_NEAR(hp.z, tp.z, 0.1);
    for (auto &row : rd.piece_bodies)
        for (int32_t b : row) EXPECT_EQ(b, 0);
}

TEST_F(RagdollTest, PiecesOnlyForUploadedSlotsOnBodyParts)
{
    auto acc = std::make_unique<Accessories>();
    // Only model 3 is marked loaded, so the slot filled for model 5 below must give no body
    // although it is uploaded and names a valid part.
    acc->m[3].loaded = 1;
    acc->slot(3, 0, 0, true, 24);      // head: every vertex
    acc->slot(3, 1, 1, false, 24);     // not uploaded
    acc->slot(3, 2, -1, true, 24);     // on no body part
    acc->slot(3, 3, 2, true, 1000);    // right arm: sampled down to 64
    acc->slot(3, 4, 1, true, 2);       // torso: too few points, the bounds' corners
    acc->slot(5, 0, 0, true, 24);      // model not loaded
    AvatarModel model = posed_model();
    avatar_ragdoll_start(&rd, &model, acc->m, kYaw, kPos, kVel);
    // Hull sizes for model 3: 24 vertices are under the limit of 64 and all stay, 1000 come down
    // to 64, and 2 give way to the 8 corners of their bounds. 0 means no body.
    const int expect_points[ATTACHMENT_SLOTS] = {24, 0, 0, 64, 8, 0};
    for (int a = 0; a < AVATAR_ACCESSORIES; a++)
        for (int k = 0; k < ATTACHMENT_SLOTS; k++) {
            int b = rd.piece_bodies[a][k];
            int want = a == 3 ? expect_points[k] : 0;
            if (!want) {
                EXPECT_EQ(b, 0) << a << "/" << k;
                continue;
            }
            ASSERT_NE(b, 0) << k;
            const PhysicsBodySlot *s = physics_slot(w(), b);
            EXPECT_EQ(s->shape_kind, PHYS_HULL);
            EXPECT_EQ(s->hull_point_count, want) << k;
            EXPECT_EQ(s->object_layer, PHYS_LAYER_FLAG2);
            EXPECT_FLOAT_EQ(s->mass, 0.3f);
            EXPECT_FLOAT_EQ(s->restitution, 0.5f);
            EXPECT_FLOAT_EQ(s->friction, 0.35f);
            const AttachmentSlot &sl = acc->m[3].slots[k];
            Mat4 part;
            avatar_part_matrix(&part, &model, sl.part, kYaw, 0.5, kPos[0], kPos[1], kPos[2]);
            expect_mat_near(mat4_multiply(physics_get_transform(w(), b), rd.piece_offsets[3][k]), part, 2e-4f, "piece");
            // The body sits at the mean of the vertices, and the hull holds vertices in its frame.
            double mean[3] = {0, 0, 0};
            uint64_t n = sl.mesh.vertex_count;
            for (uint64_t i = 0; i < n; i++)
                for (int c = 0; c < 3; c++) mean[c] += sl.mesh.positions[i * 3 + c] / (double)n;
            Vec4d c = mat4_mul_vec4(part, mean[0], mean[1], mean[2], 1);
            Vec3 p = physics_get_position(w(), b);
            EXPECT_NEAR(p.x, c.x, 1e-4);
            EXPECT_NEAR(p.y, c.y, 1e-4);
            EXPECT_NEAR(p.z, c.z, 1e-4);
            // Corners of the bounds need not be mesh vertices, so the slot with 8 points is left
            // out.
            if (want != 8) {
                // Hull point 1 is the vertex whose index is the stride. For 24 vertices that is
                // vertex 1; for 1000 the stride is 1000 / 64 = 15, so it is vertex 15, and the
                // last of 64 samples would be 63 * 15 = 945, still inside the mesh.
                uint64_t stride = n < 64 ? 1 : n / 64;
                // The offset maps mesh coordinates into the body's frame, where hull points are
                // kept, so the body's position plays no part in this comparison.
                Vec4d v = mat4_mul_vec4(rd.piece_offsets[3][k], sl.mesh.positions[stride * 3], sl.mesh.positions[stride * 3 + 1],
                                        sl.mesh.positions[stride * 3 + 2], 1);
                EXPECT_NEAR(s->hull_points[1][0], v.x, 1e-4);
                EXPECT_NEAR(s->hull_points[1][1], v.y, 1e-4);
                EXPECT_NEAR(s->hull_points[1][2], v.z, 1e-4);
            }
        }
    // Slots 0, 3 and 4 of model 3 add the three bodies; one destroy call has to remove them along
    // with the parts.
    EXPECT_EQ(bodies(), AVATAR_PARTS + 3);
    ragdoll_destroy(&rd);
    EXPECT_EQ(bodies(), 0);
}

TEST_F(RagdollTest, StartOnAnActiveRagdollChangesNothing)
{
    // A null model is accepted and still gives the full set of part bodies.
    avatar_ragdoll_start(&rd, nullptr, nullptr, kYaw, kPos, kVel);
    run(10);
    Ragdoll before = rd;
    double elsewhere[3] = {100, 50, 100};
    avatar_ragdoll_start(&rd, nullptr, nullptr, 90, elsewhere, kVel);
    // The byte compare covers the whole record, so a changed id, offset or lifetime would show.
    // The body count then rules out a second set that the record does not know of.
    EXPECT_EQ(std::memcmp(&before, &rd, sizeof rd), 0);
    EXPECT_EQ(bodies(), AVATAR_PARTS);
}

TEST_F(RagdollTest, NotANumberStartsNothing)
{
    const double nan = std::nan(""), inf = INFINITY;
    // Each case spoils one input and keeps the others finite, so a check missing for that input
    // alone would show. The velocity case uses infinity, in y only.
    struct Case {
        const char *what;
        double yaw, pos[3], vel[3];
    } cases[] = {
        {"position", 0, {nan, 0, 0}, {0, 0, 0}},
        {"velocity", 0, {0, 0, 0}, {0, inf, 0}},
        {"yaw", nan, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        avatar_ragdoll_start(&rd, nullptr, nullptr, c.yaw, c.pos, c.vel);
        EXPECT_FALSE(rd.active) << c.what;
        // Counted besides the flag, because bodies made before the input was refused would stay in
        // the world with no active ragdoll to own them.
        EXPECT_EQ(bodies(), 0) << c.what;
    }
}

TEST_F(RagdollTest, EndsWhenItsTimeRunsOutOrItsOwnerRevives)
{
    // The times sit around the 4 s lifetime: 15 * 0.25 = 3.75 leaves a quarter second, 16 * 0.25 =
    // 4 uses it up. A quarter is exact in binary, so the sum reaches the limit without rounding
    // error.
    struct Case {
        const char *what;
        bool keep;
        int frames;
        float dt;
        bool active;
    } cases[] = {
        {"revived with time left", false, 1, 0.01f, false},
        {"dead for 3.75 s", true, 15, 0.25f, true},
        {"dead for 4 s", true, 16, 0.25f, false},
    };
    for (const Case &c : cases) {
        avatar_ragdoll_start(&rd, nullptr, nullptr, kYaw, kPos, kVel);
        ASSERT_EQ(bodies(), AVATAR_PARTS);
        // No physics_step here: the lifetime runs on the dt handed to the update, not on simulated
        // time.
        for (int i = 0; i < c.frames; i++) ragdoll_update(&rd, c.keep, c.dt);
        EXPECT_EQ(rd.active != 0, c.active) << c.what;
        EXPECT_EQ(bodies(), c.active ? AVATAR_PARTS : 0) << c.what;
        // The ids must return to 0 together with the bodies; a stale one would name a body that no
        // longer exists.
        for (int32_t b : rd.part_bodies) EXPECT_EQ(b != 0, c.active) << c.what;
        ragdoll_destroy(&rd);
    }
}

TEST_F(RagdollTest, FallsFasterThanGravityAlone)
{
    // A null velocity is accepted. The fixture's world holds no other bodies, so nothing stops the
    // fall.
    avatar_ragdoll_start(&rd, nullptr, nullptr, 0, kPos, nullptr);
    run(30);   // half a second
    double gravity_only = -39.24 * 0.5;
    for (int32_t b : rd.part_bodies) {
        double vy = physics_get_linear_velocity(w(), b).y;
        // Gravity alone gives -19.62 after half a second, and the extra pull of 150.76 would add
        // 75.38. The limit asks for nine tenths of that, -19.62 - 67.84 = -87.46, which leaves
        // room for losses in the simulation.
        EXPECT_LT(vy, gravity_only - 0.9 * 150.76 * 0.5);
    }
}

TEST_F(RagdollTest, PartsAndPiecesPassThroughCharactersAndEachOther)
{
    EXPECT_FALSE(physics_layers_collide(PHYS_LAYER_FLAG1, PHYS_LAYER_FLAG2));
    EXPECT_FALSE(physics_layers_collide(PHYS_LAYER_FLAG1, PHYS_LAYER_KINEMATIC));
    EXPECT_FALSE(physics_layers_collide(PHYS_LAYER_FLAG2, PHYS_LAYER_KINEMATIC));
    // A slab on the character layer under the ragdoll lets it through; the floor below
    // stops it. The slab does not move, so only the layers keep them apart.
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_BOX;
    // The slab spans y 14 to 16 and the ragdoll starts at 16.5, so a part centre below 14 has gone
    // right through.
    d.position[1] = 15;
    d.half_extents[0] = d.half_extents[2] = 20;
    d.half_extents[1] = 1;
    int character = physics_body_create(w(), &d);
    physics_set_collision_flags(w(), character, 1, ~0ull);
    // The desc is reused, so the floor is a static box too, but it does not get the slab's
    // collision flags. Centre -10 with half height 10 puts its top at y 0.
    d.position[1] = -10;
    d.half_extents[0] = d.half_extents[2] = 500;   // wide enough for whatever rolls
    d.half_extents[1] = 10;
    int floor = physics_body_create(w(), &d);
    ASSERT_NE(character, 0);
    ASSERT_NE(floor, 0);
    auto acc = std::make_unique<Accessories>();
    acc->m[0].loaded = 1;
    acc->slot(0, 0, 0, true, 40);      // a hat around the head
    double at[3] = {0, 16.5, 0};
    avatar_ragdoll_start(&rd, nullptr, acc->m, 0, at, nullptr);
    ASSERT_NE(rd.piece_bodies[0][0], 0);
    run(120);
    for (int32_t b : rd.part_bodies) {
        double y = physics_get_position(w(), b).y;
        EXPECT_LT(y, 14.0);
        EXPECT_GT(y, -0.5);
    }
    double hat = physics_get_position(w(), rd.piece_bodies[0][0]).y;
    EXPECT_LT(hat, 14.0);
    EXPECT_GT(hat, -0.5);
}

TEST(RagdollOwners, WorldResetAndPlayerRemovalLeaveNoBodies)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    g_game.physics = physics_world_create({0, -39.24, 0});
    // avatar_ragdoll_start takes no world argument, so the binding has to be in place before the
    // ragdolls start.
    world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
    world_reset();
    int base = physics_count_bodies(g_game.physics);   // the character's box
    avatar_ragdoll_start(ragdoll_local(), nullptr, nullptr, 0, kPos, kVel);
    avatar_ragdoll_start(ragdoll_remote(7), nullptr, nullptr, 0, kPos, kVel);
    EXPECT_EQ(physics_count_bodies(g_game.physics), base + 2 * AVATAR_PARTS);
    world_reset();
    EXPECT_EQ(physics_count_bodies(g_game.physics), base);
    EXPECT_FALSE(ragdoll_local()->active);
    EXPECT_FALSE(ragdoll_remote(7)->active);

    // The record's index is 4 and its id 44. player_remove and ragdoll_remote both take the index,
    // so confusing the two would leave the bodies behind.
    PlayerRecord *p = player_get(4);
    ASSERT_NE(p, nullptr);
    p->in_use = 1;
    p->player_id = 44;
    p->entity = -1;
    avatar_ragdoll_start(ragdoll_remote(4), nullptr, nullptr, 0, kPos, kVel);
    EXPECT_EQ(physics_count_bodies(g_game.physics), base + AVATAR_PARTS);
    player_remove(4);
    EXPECT_EQ(physics_count_bodies(g_game.physics), base);
    EXPECT_FALSE(ragdoll_remote(4)->active);

    players_reset();
    // Unbound before the destroy, so the world code is not left holding a freed physics world;
    // g_game outlives the test, so its pointer is cleared as well.
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(g_game.physics);
    g_game.physics = nullptr;
}

} // namespace
