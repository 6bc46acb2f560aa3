// A physics world at the game's gravity for scene tests, with helpers that add boxes
// and step it at 60 steps a second.
#pragma once
#include "physics/physics.h"
#include <cstring>

struct World {
    PhysicsWorld *w = physics_world_create(Vec3{0, -39.24, 0});
    ~World() { physics_world_destroy(w); }
    int box(Vec3 p, Vec3 half, int motion = PHYS_DYNAMIC, float restitution = 0) {
        PhysicsPartDesc d;
        memset(&d, 0, sizeof(d));
        d.motion_kind = motion;
        d.shape_kind = PHYS_BOX;
        d.position[0] = p.x;
        d.position[1] = p.y;
        d.position[2] = p.z;
        d.half_extents[0] = half.x;
        d.half_extents[1] = half.y;
        d.half_extents[2] = half.z;
        d.restitution = restitution;
        return physics_body_create(w, &d);
    }
    int plate() { return box(Vec3{0, -0.5, 0}, Vec3{256, 0.5, 256}, PHYS_STATIC); }
    void run(int steps) {
        for (int i = 0; i < steps; i++) physics_step(w, 1.0f / 60.0f);
    }
    Vec3 pos(int b) { return physics_get_position(w, b); }
};

