// Avatar drawing through the world pass's callback: the local avatar in its
// body colour, hidden when the camera is close; remote players within range.
#include "tests/render/scene_fixture.h"

#include <string>

#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "platform/platform.h"

namespace {

void no_fetch(const char *, HttpCallback, void *) {}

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
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        avatar_look_reset();
        avatar_look_set_fetch(no_fetch);
        for (int which = 0; which < 2; which++) {
            std::string body = read_source(which ? "assets/new.obj" : "assets/avatar.obj");
            avatar_body_template_loaded("", (const unsigned char *)body.data(), body.size(), (void *)(intptr_t)which);
        }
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
    }
    void TearDown() override
    {
        avatar_look_reset();
        avatar_look_set_fetch(nullptr);
        RenderScene::TearDown();
    }
    Rgb draw_at(Vec3 p)
    {
        renderer_begin_frame(r);
        renderer_begin_scene(r);
        render_world_pass(r, pool, view.m, proj.m, avatar_render_pass, &params);
        glFinish();
        std::vector<unsigned char> px = read_scene();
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

}  // namespace
