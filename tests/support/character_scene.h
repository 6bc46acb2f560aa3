// Physics scenes for the character controller: a real physics world with
// static and kinematic boxes, an entity pool and one character standing in it.
#pragma once

#include "avatar/camera.h"
#include "avatar/character.h"

struct CharacterScene {
    PhysicsWorld *world;
    EntityPool *pool;
    CharacterController ch;
    OrbitCamera cam;           // yaw 180: forward is +z
};

void character_scene_open(CharacterScene *s);                       // floor top at y = 0, character at the origin
void character_scene_close(CharacterScene *s);
int character_scene_box(CharacterScene *s, Vec3 centre, Vec3 size, int motion = 0, double yaw = 0); // body handle
void character_scene_place(CharacterScene *s, double x, double feet, double z); // stand the character there
void character_scene_run(CharacterScene *s, const InputState *in, int frames, float dt = 1.0f / 60);
