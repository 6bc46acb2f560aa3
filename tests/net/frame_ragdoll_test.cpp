// The frame's death step: the local character's ragdoll starts at its entity with its
// body out of collision, once per death; remote players in use that are dead get one
// from their entities; revival ends a ragdoll on the next frame.
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "physics/physics.h"
#include "net/world_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct FrameRagdoll : ::testing::Test {
    int base = 0;
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.physics = physics_world_create({0, -39.24, 0});
        world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
        players_reset();
        world_reset();   // the character's entity and body
        CharacterController *c = character_local();
        SceneEntity *e = entity_get(&g_game.pool, c->entity);
        ASSERT_NE(e, nullptr);
        e->position[0] = 2, e->position[1] = 0, e->position[2] = 3;
        e->rotation[1] = 45;
        base = physics_count_bodies(g_game.physics);
        game_death_and_ragdolls(&g_game, 0.01f);   // a frame with everyone alive, as before any death
    }
    void TearDown() override
    {
        players_reset();
        ragdoll_destroy_all();
        character_set_health(character_local(), 100);
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(g_game.physics);
        g_game.physics = nullptr;
    }
    int bodies() { return physics_count_bodies(g_game.physics); }
    void frames(int n, float dt = 0.25f)
    {
        for (int i = 0; i < n; i++) game_death_and_ragdolls(&g_game, dt);
    }
};

TEST_F(FrameRagdoll, LocalDeathStartsOneRagdollPerDeath)
{
    CharacterController *c = character_local();
    Ragdoll *rd = ragdoll_local();
    frames(1);
    EXPECT_FALSE(rd->active);   // alive

    character_set_health(c, 0);
    frames(1);
    ASSERT_TRUE(rd->active);
    EXPECT_EQ(bodies(), base + AVATAR_PARTS);
    EXPECT_EQ(physics_slot(g_game.physics, c->body)->collision_disabled, 1);
    Vec3 torso = physics_get_position(g_game.physics, rd->part_bodies[1]);
    EXPECT_NEAR(torso.x, 2, 0.5);
    EXPECT_NEAR(torso.z, 3, 0.5);
    int32_t head = rd->part_bodies[0];
    frames(1);
    EXPECT_EQ(rd->part_bodies[0], head);

    // Four seconds on, still dead: the ragdoll is gone and does not come back.
    frames(15);
    EXPECT_FALSE(rd->active);
    frames(4);
    EXPECT_FALSE(rd->active);
    EXPECT_EQ(bodies(), base);

    // A new death after a revival makes a new one.
    character_set_health(c, 100);
    frames(1);
    character_set_health(c, 0);
    frames(1);
    EXPECT_TRUE(rd->active);
}

TEST_F(FrameRagdoll, RevivalEndsTheRagdollOnTheNextFrame)
{
    CharacterController *c = character_local();
    character_set_health(c, 0);
    frames(1, 0.01f);
    ASSERT_TRUE(ragdoll_local()->active);
    character_set_health(c, 100);
    frames(1, 0.01f);
    EXPECT_FALSE(ragdoll_local()->active);
    EXPECT_EQ(bodies(), base);
}

// The camera looks at the character's head height while alive, at the ragdoll's
// first body while the dead character lies as one, and back at the character
// once the ragdoll is gone.
TEST_F(FrameRagdoll, TheCameraFollowsTheRagdollWhileDead)
{
    CharacterController *c = character_local();
    c->position[0] = 2, c->position[1] = 2.625, c->position[2] = 3;
    c->step_offset = 0;
    Vec3 t = game_camera_target(&g_game);
    EXPECT_DOUBLE_EQ(t.y, 4.625) << "2 above the character's centre";
    character_set_health(c, 0);
    frames(1, 0.01f);
    const Ragdoll *rd = ragdoll_local();
    ASSERT_TRUE(rd->active);
    frames(4, 0.25f);   // the ragdoll falls away from where the character died
    ASSERT_TRUE(rd->active);
    Vec3 head = physics_get_position(g_game.physics, rd->part_bodies[0]);
    t = game_camera_target(&g_game);
    EXPECT_DOUBLE_EQ(t.x, head.x);
    EXPECT_DOUBLE_EQ(t.y, head.y);
    EXPECT_DOUBLE_EQ(t.z, head.z);
    EXPECT_GT(std::fabs(t.y - 4.625), 0.1) << "not the death spot";
    frames(15);   // four seconds on: the ragdoll has ended, the character is still dead
    ASSERT_FALSE(rd->active);
    EXPECT_DOUBLE_EQ(game_camera_target(&g_game).y, 4.625);
}

TEST_F(FrameRagdoll, DeadRemotePlayersInUseGetRagdollsFromTheirEntities)
{
    struct Case {
        int slot;
        uint8_t in_use, dead, has_entity, active;
    } cases[] = {
        {2, 1, 1, 1, 1},
        {3, 1, 0, 1, 0},
        {4, 0, 1, 1, 0},
        {5, 1, 1, 0, 0},
    };
    for (const Case &k : cases) {
        PlayerRecord *p = player_get(k.slot);
        p->in_use = k.in_use;
        p->dead = k.dead;
        p->player_id = 100 + k.slot;
        p->entity = -1;
        if (k.has_entity) {
            p->entity = entity_alloc(&g_game.pool);
            SceneEntity *e = entity_get(&g_game.pool, p->entity);
            e->position[0] = 10.0 * k.slot, e->position[1] = 5, e->position[2] = 0;
        }
    }
    frames(1, 0.01f);
    for (const Case &k : cases) {
        const Ragdoll *r = ragdoll_remote(k.slot);
        EXPECT_EQ(r->active, k.active) << k.slot;
        if (k.active) EXPECT_NEAR(physics_get_position(g_game.physics, r->part_bodies[1]).x, 10.0 * k.slot, 0.5);
    }
    EXPECT_EQ(bodies(), base + AVATAR_PARTS);
    for (const Case &k : cases) player_get(k.slot)->in_use = 0;
}

} // namespace
