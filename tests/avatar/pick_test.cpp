// Picking through the camera: bricks within reach of the character, bricks
// without bodies, see-through bricks, and remote players along a ray.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

namespace {

struct Pick : ::testing::Test {
    WorldFixture fx{true};
    CharacterController *ch = character_local();

    void SetUp() override
    {
        world_set_loaded(true);
        g_game.mode.in_menus = 0;
        g_game.settings.open = 0;
        SessionView *sv = session_view();
        sv->published = 0;
        sv->fb_width = 800;
        sv->fb_height = 600;
        character_init(ch, fx.pool, fx.physics);
        ch->position[1] = 2.625;
        physics_set_position(fx.physics, ch->body, {0, 2.625, 0});
        // The camera behind the character looks along +z through it.
        OrbitCamera *cam = camera_main();
        camera_defaults(cam);
        cam->target[1] = 2.625;
        cam->yaw = 180;
        cam->pitch = 0;
    }
    void TearDown() override
    {
        world_set_loaded(false);
        camera_defaults(camera_main());
        *ch = {};
    }
    // A 4 x 4 x 1 brick centred on the view axis at z; with_body gives it a static body.
    int32_t brick_at(double z, bool with_body = true, float opacity = 1.0f)
    {
        int32_t index = fx.add_brick(100 + fx.store->brick_count, "", CONTAINER_ROOT, true, 4, 4, 1);
        SceneEntity *e = entity_get(fx.pool, fx.store->bricks[index].entity);
        e->position[1] = 2.625;
        e->position[2] = z;
        e->opacity = opacity;
        if (with_body) brick_body_create(index);
        return index;
    }
};

TEST_F(Pick, ReachOfThirtyTwoUnits)
{
    struct Case { double z; bool picked; } cases[] = {{10, true}, {32, true}, {33, false}};
    for (const Case &k : cases) {
        int32_t index = brick_at(k.z);
        int32_t entity = -1;
        int32_t got = world_pick_brick(&entity, true, 0, 0);
        EXPECT_EQ(got, k.picked ? index : -1) << k.z;
        if (k.picked) EXPECT_EQ(entity, fx.store->bricks[index].entity);
        world_remove_brick(fx.store->bricks[index].object_id);
    }
}

TEST_F(Pick, NothingWhileDeadOrInMenus)
{
    brick_at(10);
    int32_t entity;
    ASSERT_GE(game_pick_brick(&entity, true, 0, 0), 0);
    ch->dead = 1;
    EXPECT_EQ(game_pick_brick(&entity, true, 0, 0), -1);
    ch->dead = 0;
    g_game.settings.open = 1;
    EXPECT_EQ(game_pick_brick(&entity, true, 0, 0), -1);
    g_game.settings.open = 0;
    g_game.mode.in_menus = 1;
    EXPECT_EQ(game_pick_brick(&entity, true, 0, 0), -1);
    g_game.mode.in_menus = 0;
    world_set_loaded(false);
    EXPECT_EQ(game_pick_brick(&entity, true, 0, 0), -1);
}

TEST_F(Pick, SeeThroughBricksLetTheRayPass)
{
    int32_t glass = brick_at(10, true, 0.2f);
    int32_t wall = brick_at(20);
    EXPECT_EQ(body_is_see_through(entity_get(fx.pool, fx.store->bricks[glass].entity)->body), 1);
    EXPECT_EQ(body_is_see_through(entity_get(fx.pool, fx.store->bricks[wall].entity)->body), 0);
    EXPECT_EQ(body_is_see_through(0), 0);
    int32_t entity;
    EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), wall);
    // A clickable see-through brick stops the ray.
    fx.store->bricks[glass].clickable = 1;
    EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), glass);
}

TEST_F(Pick, BricksWithoutBodies)
{
    struct Case { float opacity; uint8_t clickable; bool picked; } cases[] = {
        {1.0f, 0, true}, {0.3f, 0, false}, {0.3f, 1, true}};
    for (const Case &k : cases) {
        int32_t index = brick_at(12, false, k.opacity);
        fx.store->bricks[index].clickable = k.clickable;
        int32_t entity;
        EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), k.picked ? index : -1) << k.opacity;
        world_remove_brick(fx.store->bricks[index].object_id);
    }
}

TEST_F(Pick, RemotePlayersAlongARay)
{
    SessionView *sv = session_view();
    RemotePlayer &p = sv->players[3];
    p = {};
    p.in_use = 1;
    p.entity = -1;
    p.has_net_state = 1;
    p.net_target[2] = 20;  // feet at z = 20: front face at 19.25

    RaycastHit hit = {};
    ray_pick_players(&hit, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(hit.hit, 1);
    EXPECT_NEAR(hit.distance, 19.25, 1e-4);
    EXPECT_NEAR(hit.position[2], 19.25, 1e-4);
    EXPECT_EQ(hit.body, 0);

    RaycastHit nearer = {};
    nearer.hit = 1;
    nearer.distance = 10;
    nearer.body = 7;
    ray_pick_players(&nearer, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(nearer.body, 7);  // a nearer hit stays

    RaycastHit over = {};
    ray_pick_players(&over, {0, 6, 0}, {0, 0, 1});  // above the 5.25 tall box
    EXPECT_EQ(over.hit, 0);

    p.dead = 1;
    RaycastHit none = {};
    ray_pick_players(&none, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(none.hit, 0);
    p = {};
}

}  // namespace
