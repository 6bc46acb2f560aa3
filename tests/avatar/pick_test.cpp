// Picking through the camera: bricks within reach of the character, bricks
// without bodies, see-through bricks, and remote players along a ray.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "world/streaming.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Character, camera, game state and session view are globals shared between tests, so SetUp puts
// each value the picks depend on into a known state.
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
        // The body is moved along with the position field, since writing the field alone leaves
        // the physics side where it was.
        physics_set_position(fx.physics, ch->body, {0, 2.625, 0});
        // The camera behind the character looks along +z through it.
        OrbitCamera *cam = camera_main();
        camera_defaults(cam);
        // Target height and zero pitch keep the view axis level at y = 2.625, the height at which
        // brick_at centres its bricks.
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
        // Ids follow the brick count, so they stay unique while bricks are only added. A test that
        // removes its brick gets the same id again for the next one.
        int32_t index = fx.add_brick(100 + fx.store->brick_count, "", CONTAINER_ROOT, true, 4, 4, 1);
        SceneEntity *e = entity_get(fx.pool, fx.store->bricks[index].entity);
        e->position[1] = 2.625;
        e->position[2] = z;
        e->opacity = opacity;
        // The body comes last, once the entity has its final position and opacity.
        if (with_body) brick_body_create(index);
        return index;
    }
};

TEST_F(Pick, ReachOfThirtyTwoUnits)
{
    // Bricks are 1 thick, so the one at 32 shows its face at 31.5 and the one at 33 at 32.5,
    // either side of the limit of 32.
    struct Case { double z; bool picked; } cases[] = {{10, true}, {32, true}, {33, false}};
    for (const Case &k : cases) {
        int32_t index = brick_at(k.z);
        int32_t entity = -1;
        int32_t got = world_pick_brick(&entity, true, 0, 0);
        EXPECT_EQ(got, k.picked ? index : -1) << k.z;
        if (k.picked) EXPECT_EQ(entity, fx.store->bricks[index].entity);
        // Left in place, the brick at 10 would hide the ones placed farther out.
        world_remove_brick(fx.store->bricks[index].object_id);
    }
}

TEST_F(Pick, NothingWhileDeadOrInMenus)
{
    brick_at(10);
    int32_t entity;
    // A successful pick first proves that the -1 results below come from the state being changed
    // and not from an empty view. Each state is put back before the next is tried, so one cause is
    // tested at a time.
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
    // Handle 0 means no body, which does not count as see-through.
    EXPECT_EQ(body_is_see_through(0), 0);
    int32_t entity;
    EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), wall);
    // A clickable see-through brick stops the ray.
    fx.store->bricks[glass].clickable = 1;
    EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), glass);
}

TEST_F(Pick, BricksWithoutBodies)
{
    // With no body for the cast to hit, the brick is found by its own box. A faint one is passed
    // over unless it is clickable.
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

// Bricks whose bodies lie off the ray (made with the brick moved aside), so the cast
// meets none and every brick's own box decides; welded ones share a compound body.
struct OffTheCast : Pick {
    // Cases fill this by position, so the field order matters. welded_to_wall needs with_body as
    // well, because the weld joins the brick's body.
    struct Spec {
        double z;
        float opacity;
        uint8_t clickable, script_clickable, with_body, welded_to_wall;
    };
    // The callback receives nothing but an entity, so it reads its answer from this static. It
    // holds one entity, which limits a case to one script-clickable brick.
    static inline int32_t clickable_entity = -1;
    static bool script_clicks(int32_t entity) { return entity == clickable_entity; }
    // Copied while the fixture is constructed, before build installs its own callback, so TearDown
    // can restore the original set.
    WorldCallbacks saved = *world_callbacks();
    void TearDown() override
    {
        world_set_callbacks(&saved);
        clickable_entity = -1;
        Pick::TearDown();
    }
    // Gives the brick a body at x while its entity stays where it was. The half extents 2, 2 and
    // 0.5 match the 4 x 4 x 1 brick.
    int32_t body_aside(int32_t index, double x)
    {
        SceneEntity *e = entity_get(fx.pool, fx.store->bricks[index].entity);
        PhysicsPartDesc d = {};
        d.motion_kind = PHYS_DYNAMIC;
        d.shape_kind = PHYS_BOX;
        d.position[0] = x, d.position[1] = 2.625, d.position[2] = e->position[2];
        d.half_extents[0] = d.half_extents[1] = 2, d.half_extents[2] = 0.5;
        d.mass = 1;
        return e->body = physics_body_create(fx.physics, &d);
    }
    // The bricks of specs in order, then an opaque wall off the ray for the welds.
    void build(const std::vector<Spec> &specs)
    {
        WorldCallbacks calls = saved;
        calls.part_script_clickable = script_clicks;
        world_set_callbacks(&calls);
        for (size_t k = 0; k < specs.size(); k++) {
            const Spec &sp = specs[k];
            int32_t index = brick_at(sp.z, false, sp.opacity);
            fx.store->bricks[index].clickable = sp.clickable;
            if (sp.script_clickable) clickable_entity = fx.store->bricks[index].entity;
            // Bodies stand 10 apart and are 4 wide, so they touch neither each other nor the ray
            // at x = 0.
            if (sp.with_body) ASSERT_NE(body_aside(index, 100 + 10 * (double)k), 0);
        }
        // Added after the specs so that brick k in the store is still specs[k]. This relies on the
        // store being empty when build starts.
        int32_t wall = brick_at(0, false);
        SceneEntity *we = entity_get(fx.pool, fx.store->bricks[wall].entity);
        we->position[0] = -60;
        int32_t wall_body = body_aside(wall, -60);
        for (size_t k = 0; k < specs.size(); k++) {
            if (!specs[k].welded_to_wall) continue;
            int32_t body = entity_get(fx.pool, fx.store->bricks[k].entity)->body;
            ASSERT_NE(physics_joint_create(fx.physics, wall_body, body, nullptr), 0);
            // Without a shared assembly the welded case would not test what its name says.
            ASSERT_TRUE(physics_same_assembly(fx.physics, wall_body, body));
        }
    }
};

TEST_F(OffTheCast, NearestBrickThatStopsTheRayIsPicked)
{
    const float glass = 0.2f;
    // The pairs with swapped order show that distance decides and not the place in the store. The
    // welded glass at 10 is picked because its assembly holds an opaque brick.
    struct Case {
        const char *name;
        std::vector<Spec> bricks;
        int32_t picked;   // index into bricks, -1 none
    } cases[] = {
        {"see-through before a wall", {{10, glass, 0, 0, 1, 0}, {20, 1, 0, 0, 1, 0}}, 1},
        {"the wall listed first", {{20, 1, 0, 0, 1, 0}, {10, glass, 0, 0, 1, 0}}, 0},
        {"only see-through: the sky", {{10, glass, 0, 0, 1, 0}, {14, glass, 0, 0, 1, 0}}, -1},
        {"a clickable see-through one", {{10, glass, 1, 0, 1, 0}, {20, 1, 0, 0, 1, 0}}, 0},
        {"clickable for a script", {{20, 1, 0, 0, 1, 0}, {10, glass, 0, 1, 1, 0}}, 1},
        {"welded to an opaque brick", {{10, glass, 0, 0, 1, 1}, {20, 1, 0, 0, 1, 0}}, 0},
        {"bodiless faint before a wall", {{10, 0.3f, 0, 0, 0, 0}, {20, 1, 0, 0, 1, 0}}, 1},
        {"bodiless solid behind glass", {{10, glass, 0, 0, 1, 0}, {25, 1, 0, 0, 0, 0}}, 1},
        {"nearer of two walls", {{25, 1, 0, 0, 1, 0}, {15, 1, 0, 0, 1, 0}, {10, glass, 0, 0, 1, 0}}, 1},
    };
    for (const Case &c : cases) {
        build(c.bricks);
        int32_t entity = -1;
        EXPECT_EQ(world_pick_brick(&entity, true, 0, 0), c.picked) << c.name;
        // The stop table answers as the stop test asked body by body.
        ray_stops_fill();
        // The loop also covers the weld wall and bodiless bricks, so body 0 is compared too.
        for (int32_t i = 0; i < fx.store->brick_count; i++) {
            int32_t body = entity_get(fx.pool, fx.store->bricks[i].entity)->body;
            EXPECT_EQ(ray_stops_blocks(body), ray_body_blocks(body)) << c.name << " brick " << i;
        }
        while (fx.store->brick_count > 0) world_remove_brick(fx.store->bricks[0].object_id);
        // An entity index may be used again in the next case, which would make an unrelated brick
        // clickable.
        clickable_entity = -1;
    }
}

TEST_F(Pick, RemotePlayersAlongARay)
{
    SessionView *sv = session_view();
    RemotePlayer &p = sv->players[3];
    p = {};
    p.in_use = 1;
    // With no scene entity, the player's place comes from the network target set below.
    p.entity = -1;
    p.has_net_state = 1;
    // The box reaches 0.75 in front of its centre, hence 20 - 0.75 = 19.25.
    p.net_target[2] = 20;  // feet at z = 20: front face at 19.25

    RaycastHit hit = {};
    ray_pick_players(&hit, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(hit.hit, 1);
    EXPECT_NEAR(hit.distance, 19.25, 1e-4);
    EXPECT_NEAR(hit.position[2], 19.25, 1e-4);
    EXPECT_EQ(hit.body, 0);

    // The hit is both input and output: a player replaces it only when closer, and 19.25 is not
    // closer than 10.
    RaycastHit nearer = {};
    nearer.hit = 1;
    nearer.distance = 10;
    nearer.body = 7;
    ray_pick_players(&nearer, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(nearer.body, 7);  // a nearer hit stays

    RaycastHit over = {};
    ray_pick_players(&over, {0, 6, 0}, {0, 0, 1});  // above the 5.25 tall box
    EXPECT_EQ(over.hit, 0);

    // The same ray hit this player at the start, so the miss is due to the dead flag alone.
    p.dead = 1;
    RaycastHit none = {};
    ray_pick_players(&none, {0, 2, 0}, {0, 0, 1});
    EXPECT_EQ(none.hit, 0);
    // SetUp does not clear player slots, so this one is emptied here for later tests.
    p = {};
}

}  // namespace
