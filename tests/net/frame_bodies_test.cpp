// The frame's pose copy: entities of dynamic bodies take their bodies' poses, and a brick
// this client takes over, drawn from its body's matrix at that moment, is drawn where its
// body is as it falls.
#include "net/game.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "world/entity.h"
#include "world/instance.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct FrameBodies : ::testing::Test {
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.physics = physics_world_create({0, -39.24, 0});
        world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
        world_reset();   // the character's entity, which the copy leaves to the character
    }
    void TearDown() override
    {
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(g_game.physics);
        g_game.physics = nullptr;
    }
    // A loose 2 x 2 x 2 brick at height y.
    int32_t brick(int32_t id, double y)
    {
        int32_t e = entity_alloc(&g_game.pool);
        SceneEntity *se = entity_get(&g_game.pool, e);
        se->position[1] = y;
        se->size[0] = se->size[1] = se->size[2] = 2;
        Brick b;
        std::memset(&b, 0, sizeof b);
        b.object_id = id;
        b.entity = e;
        b.physical = 1;
        b.size[0] = b.size[1] = b.size[2] = 2;
        b.parent = CONTAINER_ROOT;
        return brick_append(&b);
    }
    Mat4 drawn(int32_t entity)
    {
        Mat4 m;
        entity_world_matrix(&m, &g_game.pool, entity);
        return m;
    }
};

TEST_F(FrameBodies, TakenBrickIsDrawnWhereItsBodyFalls)
{
    int32_t i = brick(1, 50);
    brick_make_dynamic(i, 1);
    const Brick *b = brick_get(i);
    ASSERT_TRUE(b->simulated_here);
    SceneEntity *e = entity_get(&g_game.pool, b->entity);
    ASSERT_NE(e->body, 0);
    EXPECT_EQ(e->has_matrix, 1);
    EXPECT_NEAR(drawn(b->entity).m[13], 50, 1e-4);   // drawn from the body at the take
    for (int frame = 0; frame < 60; frame++) {
        physics_step(g_game.physics, 1 / 60.0f);
        game_sync_entities_from_bodies(&g_game);
        Vec3 p = physics_get_position(g_game.physics, e->body);
        Mat4 m = drawn(b->entity);
        ASSERT_NEAR(m.m[13], p.y, 1e-3) << "frame " << frame;
        ASSERT_NEAR(m.m[12], p.x, 1e-3) << "frame " << frame;
        EXPECT_NEAR(m.m[0], 2, 1e-3) << "drawn at its size";
    }
    EXPECT_LT(e->position[1], 40) << "it fell";
    // Released, it stays drawn where its body left it.
    double y = e->position[1];
    brick_make_dynamic(i, 0);
    game_sync_entities_from_bodies(&g_game);
    EXPECT_NEAR(drawn(b->entity).m[13], y, 1e-3);
}

}  // namespace
