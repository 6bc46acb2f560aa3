// World reset and spawn without GL: the reset empties the scene and the
// per-place flags and makes the character anew, parked far away; the spawn
// places it beside the spawn point and completes the join.
#include "avatar/character.h"
#include "net/game.h"
#include "net/world_reset.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(WorldReset, EmptiesTheSceneAndRemakesTheCharacter)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
    for (int i = 0; i < 10; i++) entity_alloc(&g_game.pool);
    g_game.world_loaded = 1;
    g_game.session.freecam_mode = 2;
    g_game.forcefield_timer = 1.5f;
    world_reset();
    EXPECT_EQ(g_game.world_loaded, 0);
    EXPECT_EQ(g_game.session.freecam_mode, 0);
    EXPECT_EQ(g_game.forcefield_timer, 0.0f);
    CharacterController *c = character_local();
    EXPECT_EQ(c->entity, 0);   // the only entity left
    EXPECT_EQ(g_game.pool.count, 1);
    EXPECT_EQ(c->health, 100);
    EXPECT_EQ(c->dead, 0);
    EXPECT_GT(c->position[1], 1e13);

    g_game.joining = 1;
    g_game.stream.joining = 1;
    world_set_spawn(10, 3, -4);
    EXPECT_NEAR(c->position[0], 10.1, 1e-12);
    EXPECT_EQ(c->position[1], 3.0);
    EXPECT_NEAR(c->position[2], -3.9, 1e-12);
    EXPECT_EQ(c->velocity[1], 0.0);
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_EQ(g_game.world_loaded, 1);
    EXPECT_EQ(g_game.stream.joining, 0);
    EXPECT_EQ(g_game.stream.world_loaded, 1);
    EXPECT_FLOAT_EQ(g_game.forcefield_timer, 2.0f);
}
