// Bodies and ownership in a real physics world: bodies created, refreshed,
// rebuilt and dropped; taking and releasing local simulation; grounded bricks
// kept static; oversized local assemblies handed back.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"

static SceneEntity *entity_of(WorldFixture &f, int32_t id)
{
    return entity_get(f.pool, f.store->bricks[brick_index_of(id)].entity);
}

static void go_online(int quality = 3)
{
    WorldHost &h = world_ctx()->host;
    test_world_online(true);
    h.ownership_allowed = 1;
    h.quality = quality;
    h.protocol_level = 2;
}

TEST(BrickOwnership, BodiesAreMadeRefreshedAndDropped)
{
    WorldFixture f(true);
    ASSERT_NE(f.physics, nullptr);
    int32_t a = f.add_brick(1, "", CONTAINER_ROOT, true);
    int32_t b = f.add_brick(2, "", CONTAINER_ROOT, false, 2, 2, 2);
    entity_of(f, 2)->rotation[1] = 90;
    f.store->loose[f.store->loose_count++] = {2, f.store->bricks[b].entity, 0, 1, 0, 0, {0, 0, 0}};
    brick_body_create(a);
    brick_body_create(b);
    EXPECT_EQ(f.store->bricks[a].has_body, 1);
    int32_t body_b = entity_of(f, 2)->body;
    ASSERT_NE(body_b, 0);
    EXPECT_EQ(f.store->loose[0].body, body_b);
    Vec3 r;
    physics_get_rotation(f.physics, body_b, &r);
    EXPECT_NEAR(r.y, 90.0, 1e-3);
    EXPECT_FALSE(physics_is_dynamic(f.physics, body_b)) << "bodies are created static";
    brick_body_create(b);
    EXPECT_EQ(entity_of(f, 2)->body, body_b) << "a second create keeps the body";

    // the body the character stands on stays; others go
    world_ctx()->host.ground_body = body_b;
    world_remove_brick_physics(b);
    EXPECT_EQ(entity_of(f, 2)->body, body_b);
    world_ctx()->host.ground_body = 0;
    world_remove_brick_physics(b);
    EXPECT_EQ(entity_of(f, 2)->body, 0);
    EXPECT_EQ(f.store->loose[0].body, 0);
    EXPECT_EQ(f.store->bricks[b].has_body, 0);

    f.store->bricks[b].physical = 0;
    brick_physics_refresh(b);
    EXPECT_EQ(entity_of(f, 2)->body, 0);
    world_remove_brick(1);
    EXPECT_EQ(physics_count_bodies(f.physics), 0);
}

TEST(BrickOwnership, TakingFollowsSessionReleaseAndWelds)
{
    struct Case {
        const char *what;
        int quality;
        bool allowed;
        double released_ago;  // seconds, < 0 never released
        bool take;
        bool simulated;
    };
    const Case cases[] = {
        {"taken", 3, true, -1, true, true},
        {"quality 2 online never simulates here", 2, true, -1, true, false},
        {"ownership forbidden", 3, false, -1, true, false},
        {"released 1 s ago is not taken", 3, true, 1.0, true, false},
        {"released 3 s ago is taken", 3, true, 3.0, true, true},
        {"release", 3, true, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f(true);
        go_online(c.quality);
        world_ctx()->host.ownership_allowed = c.allowed;
        int32_t i = f.add_brick(5, "", CONTAINER_ROOT, false, 2, 2, 2);
        brick_body_create(i);
        test_clock_set(1000.0);
        if (c.released_ago >= 0) f.store->bricks[i].released_at = (uint32_t)((1000.0 - c.released_ago) * 1000);
        brick_make_dynamic(i, 1);
        if (!c.take) brick_make_dynamic(i, 0);
        world_sync_dynamic_bricks();  // the frame's sync makes bodies not simulated here static
        EXPECT_EQ(f.store->bricks[i].simulated_here, c.simulated ? 1 : 0);
        EXPECT_EQ(physics_is_dynamic(f.physics, entity_of(f, 5)->body), c.simulated);
        EXPECT_EQ(entity_of(f, 5)->has_matrix, c.simulated ? 1 : 0);
    }
}

TEST(BrickOwnership, GroundedBricksNeverKeepADynamicBody)
{
    WorldFixture f(true);
    go_online();
    int32_t i = f.add_brick(9, "", CONTAINER_ROOT, false, 2, 2, 2);
    brick_body_create(i);
    brick_make_dynamic(i, 1);
    int32_t body = entity_of(f, 9)->body;
    ASSERT_TRUE(physics_is_dynamic(f.physics, body));
    // the server anchors it while it is simulated here
    f.store->bricks[i].anchored = 1;
    brick_make_dynamic(i, 1);
    EXPECT_EQ(f.store->bricks[i].simulated_here, 0);
    EXPECT_FALSE(physics_is_dynamic(f.physics, body));

    // welded to anchored, not simulated here, with a body left dynamic: the sync makes it static
    int32_t j = f.add_brick(10, "", CONTAINER_ROOT, false, 2, 2, 2);
    brick_body_create(j);
    int32_t body_j = entity_of(f, 10)->body;
    physics_make_dynamic(f.physics, body_j, 0);
    f.store->bricks[j].welded_to_anchored = 1;
    world_sync_dynamic_bricks();
    EXPECT_FALSE(physics_is_dynamic(f.physics, body_j));

    // anchored while simulated here, with nothing else told: the frame's sync hands it back static
    int32_t k = f.add_brick(11, "", CONTAINER_ROOT, false, 2, 2, 2);
    brick_body_create(k);
    brick_make_dynamic(k, 1);
    int32_t body_k = entity_of(f, 11)->body;
    ASSERT_TRUE(physics_is_dynamic(f.physics, body_k));
    f.store->bricks[k].anchored = 1;
    world_sync_dynamic_bricks();
    EXPECT_EQ(f.store->bricks[k].simulated_here, 0);
    EXPECT_FALSE(physics_is_dynamic(f.physics, body_k));
}

TEST(BrickOwnership, OversizedLocalAssembliesAreHandedBack)
{
    struct Case { const char *what; int bricks; float spacing; float size; int kept; } cases[] = {
        {"19 bricks stay", 19, 1.0f, 1.0f, 19},
        {"20 welded bricks are released", 20, 1.0f, 1.0f, 0},
        {"a span above 48 is released", 5, 12.0f, 1.0f, 0},
        {"a volume above 800 is released", 4, 10.0f, 6.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f(true);
        go_online();
        for (int k = 0; k < c.bricks; k++) {
            int32_t i = f.add_brick(100 + k, "", CONTAINER_ROOT, false, c.size, c.size, c.size);
            entity_get(f.pool, f.store->bricks[i].entity)->position[0] = k * c.spacing;
            f.store->bricks[i].simulated_here = 1;
            if (k) {
                Connector &w = f.store->connectors[f.store->connector_count++];
                memset(&w, 0, sizeof w);
                w.brick_a = 100 + k - 1;
                w.brick_b = 100 + k;
                w.active = 1;
            }
        }
        assemblies_check();
        int kept = 0;
        for (int k = 0; k < c.bricks; k++) kept += f.store->bricks[k].simulated_here;
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(BrickOwnership, ScriptPartBodiesFollowTheirPart)
{
    WorldFixture f(true);
    int32_t e = instance_part_create();
    SceneEntity *se = entity_get(f.pool, e);
    ASSERT_NE(se->body, 0);
    EXPECT_NEAR(physics_get_position(f.physics, se->body).y, 10.0, 1e-4);
    se->position[0] = 25;
    se->rotation[1] = 90;
    physics_set_linear_velocity(f.physics, se->body, {3, 0, 0});
    instance_push_transform(e);
    EXPECT_NEAR(physics_get_position(f.physics, se->body).x, 25.0, 1e-4);
    EXPECT_NEAR(physics_get_linear_velocity(f.physics, se->body).x, 0.0, 1e-6);
    instance_part_set_shape(e, 1);
    BodyInfo info = physics_body_info(f.physics, se->body);
    EXPECT_EQ(info.shape_kind, PHYS_SPHERE);
    instance_part_set_collide(e, 0);
    EXPECT_EQ(se->body, 0);
    EXPECT_EQ(physics_count_bodies(f.physics), 0);
    instance_part_set_collide(e, 1);
    instance_part_destroy(e);
    EXPECT_EQ(physics_count_bodies(f.physics), 0);

    // a brick that moves with a script keeps its smoothing at the new pose
    int32_t i = f.add_brick(3, "", CONTAINER_ROOT, false);
    brick_body_create(i);
    SceneEntity *be = entity_get(f.pool, f.store->bricks[i].entity);
    be->position[2] = -8;
    instance_push_transform(be->index);
    EXPECT_DOUBLE_EQ(f.store->bricks[i].smooth.target_pos[2], -8.0);
    EXPECT_DOUBLE_EQ(f.store->bricks[i].smooth.start_pos[2], -8.0);
    EXPECT_FLOAT_EQ(f.store->bricks[i].smooth.progress, 1.0f);
    EXPECT_NEAR(physics_get_position(f.physics, be->body).z, -8.0, 1e-4);
}

// The frame's sync over a mix of local, remote, anchored, grounded and welded bricks
// (welded by connectors, and merged into compound bodies with a local member) leaves
// every body as the rule by pairs does: a body not simulated here stays dynamic only
// when it is unwelded and shares an assembly with a body simulated here.
namespace {

constexpr int MIX_BRICKS = 48;

void build_mix(WorldFixture &f)
{
    go_online();
    for (int32_t id = 1; id <= MIX_BRICKS; id++) {
        int32_t i = f.add_brick(id, "", CONTAINER_ROOT, id % 13 == 0, 2, 2, 2);
        entity_get(f.pool, f.store->bricks[i].entity)->position[0] = id * 3.0;
        f.store->bricks[i].welded_to_anchored = id % 11 == 0;
        brick_body_create(i);
    }
    // welds from the server: a remote pair, a chain, and a pair with a brick to be taken
    const int32_t welds[][2] = {{1, 2}, {4, 5}, {5, 7}, {9, 10}};
    InstanceStore *s = f.store;
    for (const auto &w : welds) {
        Connector &k = s->connectors[s->connector_count++];
        std::memset(&k, 0, sizeof k);
        k.brick_a = w[0], k.brick_b = w[1], k.active = 1;
    }
    weld_groups_mark_dirty();
    for (int32_t id = 1; id <= MIX_BRICKS; id++) {
        int32_t i = brick_index_of(id);
        if (id % 3 == 0) brick_make_dynamic(i, 1);                                   // taken
        else if (id % 2 == 0) physics_make_dynamic(f.physics, entity_of(f, id)->body, 0);   // left moving
    }
    // compound bodies merged from a local brick and remote ones, welded in the physics world alone
    for (const auto &pair : {std::pair{15, 16}, std::pair{21, 20}, std::pair{21, 22}, std::pair{33, 34}})
        physics_joint_create(f.physics, entity_of(f, pair.first)->body, entity_of(f, pair.second)->body, nullptr);
}

// The sync by pairs: every body not simulated here against every body that is.
void sync_by_pairs(WorldFixture &f)
{
    InstanceStore *s = f.store;
    for (int32_t i = 0; i < s->brick_count; i++) brick_sync_dynamic(i);
    std::vector<int32_t> local;
    for (int32_t i = 0; i < s->brick_count; i++)
        if (s->bricks[i].simulated_here && entity_of(f, s->bricks[i].object_id)->body) local.push_back(entity_of(f, s->bricks[i].object_id)->body);
    for (int32_t i = 0; i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        int32_t body = b.simulated_here ? 0 : entity_of(f, b.object_id)->body;
        if (!body) continue;
        bool keep = false;
        if (!b.anchored && !b.welded_to_anchored && !brick_is_welded(i))
            for (int32_t l : local) keep = keep || physics_same_assembly(f.physics, body, l);
        if (!keep) physics_make_static(f.physics, body);
    }
}

struct MixState {
    std::vector<int> dynamic, here, member;
    std::vector<uint32_t> movers;   // by brick: the id of the first brick in the same assembly
};

MixState mix_state(WorldFixture &f)
{
    MixState m;
    for (int32_t id = 1; id <= MIX_BRICKS; id++) {
        int32_t body = entity_of(f, id)->body;
        m.dynamic.push_back(physics_is_dynamic(f.physics, body));
        m.here.push_back(f.store->bricks[brick_index_of(id)].simulated_here);
        m.member.push_back(physics_is_assembly_member(f.physics, body));
        uint32_t first = (uint32_t)id;
        for (int32_t o = 1; o < id && first == (uint32_t)id; o++)
            if (physics_same_assembly(f.physics, body, entity_of(f, o)->body)) first = (uint32_t)o;
        m.movers.push_back(first);
    }
    return m;
}

}  // namespace

TEST(BrickOwnership, FrameSyncMatchesTheRuleByPairsOverWeldedAndUnweldedMixes)
{
    MixState by_pairs, ours;
    {
        WorldFixture f(true);
        build_mix(f);
        sync_by_pairs(f);
        by_pairs = mix_state(f);
    }
    {
        WorldFixture f(true);
        build_mix(f);
        world_sync_dynamic_bricks();
        ours = mix_state(f);
    }
    EXPECT_EQ(ours.dynamic, by_pairs.dynamic);
    EXPECT_EQ(ours.here, by_pairs.here);
    EXPECT_EQ(ours.member, by_pairs.member);
    EXPECT_EQ(ours.movers, by_pairs.movers);
    // the mix holds bricks simulated here and members of compounds
    int here = 0, members = 0;
    for (int k = 0; k < MIX_BRICKS; k++) here += ours.here[k], members += ours.member[k];
    EXPECT_GT(here, 0);
    EXPECT_GT(members, 0);
}
