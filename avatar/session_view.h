// The view record that the camera and picking read and the frame writes: the
// matrices of the last drawn frame, the free camera, the remote players seen
// through the camera and the framebuffer size.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

constexpr int REMOTE_PLAYER_MAX = 96;   // player slots of every per-player table

struct FreeCamera {
    uint8_t mode;              // 0 off, 1 free camera, 2 further mode
    uint8_t player_controls;   // mode 1 with this set lets the character move
    uint8_t look_at, follow;   // with player controls: turn to the character; keep the offset to it
    uint8_t follow_capture;    // follow was turned on: take the offset afresh
    double position[3];
    double follow_offset[3];   // position minus the camera target
    float yaw, pitch;          // degrees
    float hide;                // the local avatar's hide amount: 0 shown .. 1 hidden
};

struct RemotePlayer {
    uint8_t in_use;
    int32_t player_id;
    int32_t entity;            // feet of the avatar
    uint8_t dead;
    uint8_t has_net_state;     // the network target below is known
    float interp_progress;     // 1 = reached
    double net_target[3];
    double velocity[3];
};

struct SessionView {
    uint8_t published;         // view, projection and eye below belong to the last drawn frame
    Mat4 view, projection;
    double eye[3];             // where the view looks from
    FreeCamera freecam;
    RemotePlayer players[REMOTE_PLAYER_MAX];
    int32_t fb_width, fb_height;   // renderer framebuffer, pixels
};

SessionView *session_view();   // the one record (never null)
