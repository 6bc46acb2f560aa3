// Avatar drawing through the world pass's callback: the local avatar in its
// body colour, hidden when the camera is close; remote players within range;
// the spawn force field, world markers, and bricks shown as accessory or tool
// models once those arrive.
#include "tests/render/scene_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "net/web/account_state.h"
#include "net/game.h"
#include "physics/physics.h"
#include "platform/files.h"
#include "platform/worker.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/test_png.h"
#include "world/brick_mesh.h"
#include "world/instance.h"

namespace {


// OBJ text of one named box object centred at c with half extent h; `before`
// vertices were written earlier in the same file (indices are file-wide).
std::string obj_box(const char *name, Vec3 c, float h, unsigned before = 0)
{
    Mesh m{};
    mesh_make_box(&m, h, h, h);
    std::string t = std::string("o ") + name + "\n";
    char line[160];
    for (uint64_t v = 0; v < m.vertex_count; v++) {
        snprintf(line, sizeof line, "v %g %g %g\nvn %g %g %g\n", m.positions[v * 3] + c.x, m.positions[v * 3 + 1] + c.y,
                 m.positions[v * 3 + 2] + c.z, m.normals[v * 3], m.normals[v * 3 + 1], m.normals[v * 3 + 2]);
        t += line;
    }
    for (uint64_t i = 0; i < m.index_count; i += 3) {
        unsigned a = m.indices[i] + 1 + before, b = m.indices[i + 1] + 1 + before, d = m.indices[i + 2] + 1 + before;
        snprintf(line, sizeof line, "f %u//%u %u//%u %u//%u\n", a, a, b, b, d, d);
        t += line;
    }
    mesh_free(&m);
    return t;
}

std::string read_source(const char *rel)
{
    size_t len = 0;
    char *t = platform_read_file((std::string(QG_SOURCE_DIR) + "/" + rel).c_str(), &len);
    std::string s = t ? std::string(t, len) : std::string();
    free(t);
    return s;
}

class AvatarDraw : public RenderScene {
protected:
    AvatarRenderParams params{};
    InstanceStore *store = nullptr;
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        g_fetches.clear();
        store = new InstanceStore();
        world_bind(pool, nullptr, store, nullptr);
        game_register_world_callbacks();   // bricks reach the avatar's models through the game
        avatar_look_reset();
        fetch_recorder_install();
        avatar_load_body_templates();   // answered with the source tree's bodies
        for (int which = 0; which < 2; which++)
            fetch_recorder_reply(which ? "/assets/wasm/new.obj" : "/assets/wasm/avatar.obj",
                                 read_source(which ? "assets/new.obj" : "assets/avatar.obj"));
        worker_drain();   // the bodies are read on the worker
        const int32_t none[AVATAR_ACCESSORIES] = {};
        avatar_set_look("#ff0000", 0, 0, 0, none);
        CharacterController *c = character_local();
        c->entity = -1;
        c->position[0] = 0; c->position[1] = 2.625; c->position[2] = 0;
        c->facing_yaw = 0;
        camera_main()->distance = 10;
        look({12, 2.6, 0}, {0, 2.6, 0});
        params.view = &view;
        params.projection = &proj;
        params.frame_time = 1.0 / 60;
        params.renderer = r;
        params.pool = pool;
        g_fetches.clear();
    }
    void TearDown() override
    {
        avatar_look_reset();
        tool_meshes_reset();
        accessory_cache_reset();
        forcefield_release();
        for (int i = 0; i < WORLD_MARKERS; i++) world_markers()[i] = {};
        fetch_recorder_remove();
        world_bind(nullptr, nullptr, nullptr, nullptr);
        delete store;
        RenderScene::TearDown();
    }
    // A brick with a red box entity at p.
    Brick *add_brick(Vec3 p)
    {
        SceneEntity *e = add_box(p, {1, 1, 1}, {1, 0, 0});
        Brick b = {};
        b.object_id = store->brick_count + 1;
        b.entity = e->index;
        b.size[0] = b.size[1] = b.size[2] = 1;
        return brick_get(brick_append(&b));
    }
    std::vector<unsigned char> draw_frame()
    {
        renderer_begin_frame(r);
        renderer_begin_scene(r);
        render_world_pass(r, pool, view.m, proj.m, avatar_render_pass, &params);
        glFinish();
        return read_scene();
    }
    Rgb draw_at(Vec3 p)
    {
        std::vector<unsigned char> px = draw_frame();
        int x, y;
        project(p, &x, &y);
        return pixel(px, x, y);
    }
};

TEST_F(AvatarDraw, LocalAvatarInItsColourFadesOutClose)
{
    Rgb torso = draw_at({0, 3.0, 0});
    EXPECT_GT(torso.r, torso.g + 0.25f);
    EXPECT_GT(torso.r, torso.b + 0.25f);
    Rgb beside = draw_at({0, 3.0, 4});
    EXPECT_LT(beside.r, beside.b);           // the sky beside it
    camera_main()->distance = 0.5f;         // close up: not drawn at all
    Rgb hidden = draw_at({0, 3.0, 0});
    EXPECT_NEAR(hidden.r, beside.r, 0.05f);
    params.skip_local = 1;
    camera_main()->distance = 10;
    hidden = draw_at({0, 3.0, 0});
    EXPECT_NEAR(hidden.r, beside.r, 0.05f);
}

// Without an entity the avatar stands at the character's feet, lifted by the
// step it is climbing as the entity would be.
TEST_F(AvatarDraw, LocalAvatarWithoutAnEntityStandsOnTheStepOffset)
{
    CharacterController *c = character_local();
    struct Case { float offset; double y; bool body; } cases[] = {
        {0, 0.3, true}, {1.2f, 0.3, false}, {1.2f, 1.5, true}, {-1.2f, 0.3, true},
    };
    for (const Case &k : cases) {
        c->step_offset = k.offset;
        Rgb px = draw_at({0, k.y, 0});
        EXPECT_EQ(px.r > px.b + 0.25f, k.body) << k.offset << " at " << k.y;
    }
    c->step_offset = 0;
}

TEST_F(AvatarDraw, RemotePlayersDrawWithinRangeAndWhenVisible)
{
    params.skip_local = 1;
    AvatarRemote *rp = avatar_remote(5);
    rp->alive = 1;
    rp->entity = entity_alloc(pool);
    SceneEntity *e = entity_get(pool, rp->entity);
    e->position[0] = 0; e->position[1] = 0; e->position[2] = 0;
    rp->body_colour[1] = 1.0;   // green
    avatar_compose_remote_body(5);
    Rgb bg = draw_at({0, 3.0, 4});
    Rgb seen = draw_at({0, 3.0, 0});
    EXPECT_GT(seen.g, seen.b + 0.3f);       // the green body, not the sky
    rp->transparency = 1.0f;
    Rgb gone = draw_at({0, 3.0, 0});
    EXPECT_NEAR(gone.b, bg.b, 0.05f);
    rp->transparency = 0;
    character_local()->position[0] = 230;   // beyond 220 units from the local player
    gone = draw_at({0, 3.0, 0});
    EXPECT_NEAR(gone.b, bg.b, 0.05f);
    character_local()->position[0] = 0;
}

TEST_F(AvatarDraw, ForceFieldAddsLightAroundTheAvatar)
{
    forcefield_init();
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(g_fetches[0].url, "assets/forcefield.obj");
    std::string shell = read_source("assets/forcefield.obj");
    forcefield_mesh_loaded("", (const unsigned char *)shell.data(), shell.size(), nullptr);
    worker_drain();   // parsed on the worker
    ASSERT_TRUE(forcefield_ready());
    Vec3 edge = {0, 2.6, 2.9};   // near the shell's silhouette, beside the body
    Rgb plain = draw_at(edge);
    params.local_forcefield = 2.0f;
    Rgb shielded = draw_at(edge);
    EXPECT_GT(shielded.g, plain.g + 0.1f);
    EXPECT_GE(shielded.b, plain.b);
    params.local_forcefield = 0.02f;   // too little left to show
    Rgb gone = draw_at(edge);
    EXPECT_NEAR(gone.g, plain.g, 0.02f);
    character_local()->dead = 1;
    params.local_forcefield = 2.0f;
    gone = draw_at(edge);
    EXPECT_NEAR(gone.g, plain.g, 0.02f);
    character_local()->dead = 0;

    // A remote player's field shows only while its time is positive.
    params.local_forcefield = 0;
    AvatarRemote *rp = avatar_remote(3);
    rp->alive = 1;
    rp->entity = entity_alloc(pool);
    rp->forcefield_time = 1.0f;
    Rgb remote = draw_at(edge);
    EXPECT_GT(remote.g, plain.g + 0.1f);
    // The state the world pass relies on afterwards.
    GLboolean depth_write = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_write);
    EXPECT_TRUE(depth_write);
}

TEST_F(AvatarDraw, WorldMarkersAreSmallYellowSpheres)
{
    params.skip_local = 1;
    Mesh m{};
    ASSERT_TRUE(mesh_make_sphere(&m, 24, 16, 1.0f));
    GpuMesh sphere{};
    ASSERT_TRUE(render_mesh_upload(&m, &sphere));
    mesh_free(&m);
    params.marker_sphere = &sphere;
    Rgb bg = draw_at({0, 3, 0});
    world_markers()[2] = {1, {0, 3, 0}};
    Rgb marker = draw_at({0, 3, 0});
    EXPECT_GT(marker.r, marker.b + 0.3f);
    EXPECT_GT(marker.g, marker.b + 0.3f);
    Rgb outside = draw_at({0, 3, 0.6});   // the sphere is 0.3 across
    EXPECT_NEAR(outside.b, bg.b, 0.05f);
    world_markers()[2].active = 0;
    Rgb gone = draw_at({0, 3, 0});
    EXPECT_NEAR(gone.b, bg.b, 0.05f);
    render_mesh_free(&sphere);
}

TEST_F(AvatarDraw, BricksShowTheirToolOrAccessoryModelOnceLoaded)
{
    params.skip_local = 1;
    Brick *b = add_brick({0, 3, 0});
    appearance_assign(b->object_id, 0, 0x40, 0, 0, 0, 0);   // a tool brick, as the server makes one
    ASSERT_TRUE(b->tool);
    snprintf(b->name, sizeof b->name, "Sword");
    tool_brick_register(0);
    ASSERT_EQ(g_fetches.size(), 2u);
    Rgb box = draw_at({0, 3, 0});
    EXPECT_GT(box.r, box.g + 0.3f);          // the red brick while the model loads
    Rgb beside = draw_at({0, 3, 0.8});
    double corners[8][3];
    EXPECT_FALSE(brick_model_corners(0, corners));

    // A model far from its own origin (x 8..12) is drawn around its centre at half size.
    fetch_recorder_reply("Sword.obj", obj_box("Handle", {10, 0, 0}, 2.0f));
    worker_drain();   // read on the worker
    ASSERT_TRUE(tool_mesh_find("Sword")->model.loaded);
    Rgb model = draw_at({0, 3, 0});
    EXPECT_GT(model.g, box.g + 0.3f);        // white, not red
    Rgb wider = draw_at({0, 3, 0.8});        // the model is 2 across, the brick 1
    EXPECT_GT(wider.r, beside.r + 0.2f);
    EXPECT_EQ(entity_get(pool, b->entity)->opacity, 0.0f);
    ASSERT_TRUE(brick_model_corners(0, corners));
    EXPECT_DOUBLE_EQ(corners[0][0], -1.0);
    EXPECT_DOUBLE_EQ(corners[7][2], 1.0);

    // A second brick shows an accessory: nothing until its model arrives, then
    // a hat and a leg, whatever body parts they belong to, around its centre.
    Brick *a = add_brick({0, 3, -3.5});
    appearance_assign(a->object_id, 55, 0x80, 0, 0, 0, 0);
    EXPECT_TRUE(a->accessory);
    EXPECT_EQ(entity_get(pool, a->entity)->opacity, 0.0f);   // only the model is drawn for it
    Rgb empty = draw_at({0, 3, -3.5});
    Rgb empty_low = draw_at({0, 2, -3.5});
    EXPECT_LT(empty.r, empty.b);                             // nothing yet: the sky
    EXPECT_FALSE(brick_model_corners(1, corners));
    std::string obj = obj_box("Hat", {0, 0, 0}, 0.5f) + obj_box("LeftLeg", {0, -2, 0}, 0.5f, 24);
    fetch_recorder_reply("55.obj", obj);
    worker_drain();   // read on the worker
    const AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(55, false));
    ASSERT_TRUE(e && e->model.loaded);
    Rgb hat = draw_at({0, 3, -3.5});
    Rgb leg = draw_at({0, 2, -3.5});
    EXPECT_GT(hat.r, empty.r + 0.3f);
    EXPECT_GT(leg.r, empty_low.r + 0.3f);
    ASSERT_TRUE(brick_model_corners(1, corners));
    EXPECT_DOUBLE_EQ(corners[0][1], -1.25);
    EXPECT_DOUBLE_EQ(corners[7][1], 0.25);
}

TEST_F(AvatarDraw, RemotePlayersHoldTheirTool)
{
    params.skip_local = 1;
    AvatarRemote *rp = avatar_remote(1);
    rp->alive = 1;
    rp->entity = entity_alloc(pool);
    rp->body_colour[1] = 1.0;
    avatar_compose_remote_body(1);
    snprintf(rp->tool_name, sizeof rp->tool_name, "Lamp");
    std::vector<unsigned char> before = draw_frame();
    ASSERT_NE(tool_mesh_find("Lamp"), nullptr);   // drawing in a hand asks for the model
    fetch_recorder_reply("Lamp.obj", obj_box("Handle", {0, 0, 0}, 1.5f));
    worker_drain();   // read on the worker
    auto changed = [&](const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); i += 4) n += std::abs(a[i] - b[i]) > 50;   // red: white against green and sky
        return n;
    };
    EXPECT_GT(changed(before, draw_frame()), 30);   // a white block in the right hand
    character_local()->position[0] = 110;          // beyond 100 units: the body only
    std::vector<unsigned char> far_body = draw_frame();
    rp->tool_name[0] = 0;
    EXPECT_EQ(changed(far_body, draw_frame()), 0);
    character_local()->position[0] = 0;
}

// The guest picture start-up loads is shipped with the build: a guest's local
// entity wears it in white, and it is the guest's figure (its light grey body
// in the middle over the blue-grey ground).
TEST_F(AvatarDraw, TheShippedGuestPictureDressesAGuest)
{
    std::string png = read_source("assets/guestavatar.png");
    ASSERT_FALSE(png.empty()) << "assets/guestavatar.png is generated by the build";
    CharacterController *c = character_local();
    c->entity = entity_alloc(pool);
    SceneEntity *e = entity_get(pool, c->entity);
    snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Guest1234");
    avatar_picture_loaded("assets/guestavatar.png", (const unsigned char *)png.data(), png.size(), nullptr);
    worker_drain();
    EXPECT_EQ(e->texture_mode, 1);
    ASSERT_NE(e->texture, 0);
    EXPECT_DOUBLE_EQ(e->colour[0], 1.0);
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, (GLuint)e->texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 128);
    std::vector<unsigned char> px((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto at = [&](int x, int y) { return &px[((size_t)y * w + x) * 4]; };
    const unsigned char *body = at(64, 32), *ground = at(4, 4);   // rows bottom first: the body is low in the file
    EXPECT_GT(body[0], 220);
    EXPECT_NEAR(body[0], body[2], 4) << "a neutral grey";
    EXPECT_GT(ground[2], ground[0] + 20) << "a blue-grey ground";
    EXPECT_EQ(ground[3], 255);
    g_game.session.player_name[0] = 0;
    c->entity = -1;
}

TEST_F(AvatarDraw, LocalEntityShowsThePictureInTheLooksColour)
{
    CharacterController *c = character_local();
    c->entity = entity_alloc(pool);
    SceneEntity *e = entity_get(pool, c->entity);
    e->colour[0] = 0.2, e->colour[1] = 0.6, e->colour[2] = 1.0;
    std::string png = test_png_2x2();
    snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Guest4021");
    avatar_apply_local_colour();   // no pictures yet: unchanged
    EXPECT_EQ(e->texture_mode, 0);
    EXPECT_DOUBLE_EQ(e->colour[2], 1.0);

    on_clothing_texture_loaded("", (const unsigned char *)png.data(), png.size(), avatar_picture_tag());
    worker_drain();                // decoded on the worker
    avatar_apply_local_colour();   // a guest without the guest picture still shows the avatar picture
    EXPECT_EQ(e->texture_mode, 3);
    EXPECT_DOUBLE_EQ(e->colour[0], 1.0);   // "#ff0000"
    EXPECT_DOUBLE_EQ(e->colour[1], 0.0);
    avatar_picture_loaded("", (const unsigned char *)png.data(), png.size(), nullptr);
    worker_drain();   // applies itself once decoded
    EXPECT_EQ(e->texture_mode, 1);
    EXPECT_NE(e->texture, 0);
    EXPECT_DOUBLE_EQ(e->colour[1], 1.0);   // white

    snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Builder");
    const int32_t none[AVATAR_ACCESSORIES] = {};
    avatar_set_look("#00ff00", 0, 0, 0, none);   // setting the look dresses the entity again
    EXPECT_EQ(e->texture_mode, 3);
    EXPECT_DOUBLE_EQ(e->colour[0], 0.0);
    EXPECT_DOUBLE_EQ(e->colour[1], 1.0);

    // Another account: the avatar picture is deleted, and the entity does not keep its name.
    int32_t shown = e->texture;
    account_sign_in("Ann", 5, "qgtok_ann");
    EXPECT_FALSE(glIsTexture((uint32_t)shown));
    EXPECT_EQ(e->texture, 0);
    account_reset();
    g_game.session.player_name[0] = 0;
    c->entity = -1;
}

TEST_F(AvatarDraw, RagdollPartsFollowTheirBodiesAndPartsWithoutOneStayHidden)
{
    params.skip_local = 1;
    PhysicsWorld *world = physics_world_create({0, -39.24, 0});
    ASSERT_NE(world, nullptr);
    world_bind(pool, world, store, nullptr);
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_BOX;
    d.position[0] = 0, d.position[1] = 3, d.position[2] = -5;
    d.half_extents[0] = d.half_extents[1] = d.half_extents[2] = 0.5;
    int body = physics_body_create(world, &d);
    ASSERT_NE(body, 0);

    AvatarRemote *rp = avatar_remote(2);
    rp->alive = 1;
    rp->entity = entity_alloc(pool);
    rp->body_colour[1] = 1.0;
    avatar_compose_remote_body(2);
    Rgb standing = draw_at({0, 3, 0});
    Rgb aside = draw_at({0, 3, -5});
    EXPECT_GT(standing.g, standing.b + 0.3f);

    // Only the torso has a body: it is drawn there, about its own centre; the rest is not drawn.
    Ragdoll *rd = ragdoll_remote(2);
    rd->active = 1;
    rd->part_bodies[1] = body;
    Vec3 c = avatar_part_centre(1);
    rd->part_offsets[1] = mat4_multiply(mat4_scaling({0.5, 0.5, 0.5}), mat4_translation({-c.x, -c.y, -c.z}));
    Mat4 at;
    ragdoll_part_matrix(&at, rd, 1);
    EXPECT_NEAR(at.m[13], 3.0 - 0.5 * c.y, 1e-4);   // the body's place times the part's offset
    ragdoll_part_matrix(&at, rd, 0);
    EXPECT_EQ(at.m[13], 0.0f);   // no body: the identity
    Rgb fallen = draw_at({0, 3, -5});
    Rgb gone = draw_at({0, 3, 0});
    EXPECT_LT(aside.g, aside.b);             // the sky there before
    EXPECT_GT(fallen.g, fallen.b + 0.3f);    // the green torso now
    EXPECT_NEAR(gone.b, aside.b, 0.05f);     // and only sky where the body stood

    renderer_set_caster_group(r, 0);
    r->caster_count = 0;
    avatar_queue_shadow_casters(r, pool);
    EXPECT_EQ(r->caster_count, 1);   // the torso alone
    ragdoll_destroy(rd);
    world_bind(pool, nullptr, store, nullptr);
    physics_world_free(world);
}

}  // namespace
