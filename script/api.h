// Script game API as the game sees it: the camera and movement settings that
// the scripts steer, read by the character, the camera and the projection
// every frame, and the camera the game reports back. Main thread only; every
// entry point accepts a null engine.
#pragma once

#include <cstdint>

struct ScriptEngine;
struct CharacterController;
struct OrbitCamera;

void script_get_movement_settings(ScriptEngine *engine, CharacterController *character,
                                  OrbitCamera *camera);              // gravity, speeds, mode, zoom limits; nulls skipped
void script_set_camera_state(ScriptEngine *engine, double x, double y, double z, float yaw, float pitch, float roll,
                             float fov);                             // the camera in use this frame
bool script_get_camera_override(ScriptEngine *engine, float *x, float *y, float *z, float *yaw, float *pitch,
                                float *roll, float *fov);             // false while the scripts leave the camera alone
