// Physics scenes for the character controller (see character_scene.h).
#include "tests/support/character_scene.h"

#include <cstdlib>

void character_scene_open(CharacterScene *s)
{
    s->world = physics_world_create({0, -39.24, 0});
    // Zeroed memory from calloc, so character_scene_close must release it with free.
    s->pool = static_cast<EntityPool *>(std::calloc(1, sizeof(EntityPool)));
    character_init(&s->ch, s->pool, s->world);
    camera_defaults(&s->cam);
    s->cam.yaw = 180;
    // Centred at -0.5 and 1 thick, so its top lies at y = 0.
    character_scene_box(s, {0, -0.5, 0}, {400, 1, 400});
    character_scene_place(s, 0, 0, 0);
}

void character_scene_close(CharacterScene *s)
{
    physics_world_free(s->world);
    std::free(s->pool);
    s->world = nullptr;
    s->pool = nullptr;
}

int character_scene_box(CharacterScene *s, Vec3 centre, Vec3 size, int motion, double yaw)
{
    PhysicsPartDesc d = {};
    d.motion_kind = motion;
    d.shape_kind = PHYS_BOX;
    d.position[0] = centre.x;
    d.position[1] = centre.y;
    d.position[2] = centre.z;
    // The description takes half sizes: the floor's 400 becomes 200.
    d.half_extents[0] = size.x / 2;
    d.half_extents[1] = size.y / 2;
    d.half_extents[2] = size.z / 2;
    d.mass = 1;
    int body = physics_body_create(s->world, &d);
    if (yaw != 0) physics_set_rotation(s->world, body, {0, yaw, 0});
    return body;
}

void character_scene_place(CharacterScene *s, double x, double feet, double z)
{
    s->ch.position[0] = x;
    // The position is the body's centre, so feet at 0 put it one half height up.
    s->ch.position[1] = feet + CHARACTER_HALF_HEIGHT;
    s->ch.position[2] = z;
    s->ch.velocity[0] = s->ch.velocity[1] = s->ch.velocity[2] = 0;
    // Set by hand, without looking for a floor; the caller must choose a spot that has one.
    s->ch.grounded = 1;
    s->ch.facing_yaw = 270;  // already facing +z
}

void character_scene_run(CharacterScene *s, const InputState *in, int frames, float dt)
{
    // The same input is given every frame, so a pressed key counts as held throughout; 60 frames
    // at the default dt make one second.
    for (int i = 0; i < frames; i++) character_update(&s->ch, in, &s->cam, s->world, s->pool, dt);
}
