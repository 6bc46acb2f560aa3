// Avatars: the six-part body model with its procedural animation, attachment
// models (accessories, tools, package extras) with glow points, and the local
// and remote looks that compose drawn bodies from templates and body packages.
// Main thread only; the OBJ readers keep parsing apart from the GL upload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vecmath.h"
#include "render/renderer.h"
#include "world/mesh.h"

// ---------------------------------------------------------------------------
// Body model and animation

constexpr int AVATAR_PARTS = 6;   // Head, Torso, Right Arm, Left Arm, Right Leg, Left Leg
constexpr int AVATAR_PART_NAMES = 12;

struct AvatarPartInfo {
    const char *name;      // as logged
    double pivot[3];       // joint, body units
    double centre[3];      // rest centre, body units
};
extern const AvatarPartInfo avatar_part_table[AVATAR_PARTS];
extern const char *const avatar_part_aliases[AVATAR_PARTS][AVATAR_PART_NAMES];  // null-padded

enum AvatarAnimState {
    AVATAR_IDLE = 0, AVATAR_WALK = 1, AVATAR_AIRBORNE = 2, AVATAR_DANCE1 = 3, AVATAR_DANCE2 = 4,
    AVATAR_DANCE3 = 5, AVATAR_REST_NO_TOOL = 6, AVATAR_CLIMB = 7, AVATAR_EMOTE = 8,
};

struct AvatarPart {
    GpuMesh mesh;
    double pivot[3];
    uint8_t present;       // the mesh holds geometry
};

struct AvatarModel {
    AvatarPart parts[AVATAR_PARTS];
    float walk_phase, dance_phase, climb_phase;   // radians
    int32_t state;                                // 0..8, last passed to avatar_anim_update
    uint8_t holding_tool;                         // raises the right arm
    uint8_t tracked;                              // head and arms posed from outside, not eased
    float speed;
    double rotation[AVATAR_PARTS][3];             // degrees about x, y, z
    double offset[AVATAR_PARTS][3];               // body units
};

int avatar_obj_parse(const char *text, size_t length, Mesh out[AVATAR_PARTS]); // CPU meshes per part; parts with geometry, 0 also for too large
bool avatar_obj_load(AvatarModel *model, const char *text, size_t length);     // zero, parse, upload; true when a part is present
void avatar_model_free(AvatarModel *model);                    // free present parts' GPU meshes, clear them (null ignored)
void avatar_model_clear(AvatarModel *model);                   // clear the parts without freeing (borrowed meshes)
void avatar_compose_parts(AvatarPart out[AVATAR_PARTS], const AvatarModel *legacy, const AvatarModel *fresh,
                          int32_t style);                      // part by style bit, falling back to the other source
void avatar_anim_update(AvatarModel *model, int32_t state, float speed, float dt); // one frame of animation
void avatar_part_matrix(Mat4 *out, const AvatarModel *model, int part, double yaw, double scale,
                        double x, double y, double z);         // world matrix of one part
Vec3 avatar_part_centre(int part);                             // rest centre; zero outside 0..5

// ---------------------------------------------------------------------------
// Attachment models

constexpr int ATTACHMENT_SLOTS = 6;
constexpr int ATTACHMENT_GLOWS = 8;

struct AttachmentSlot {
    GpuMesh gpu;
    Mesh mesh;             // CPU geometry, kept for bounds and colliders
    int32_t part;          // body part, -1 empty
    uint8_t uploaded;
};

struct GlowPoint {
    int32_t part;
    double centre[3];      // model units
    float radius;          // at least 0.08
    float anchor_u, anchor_v;
    double colour[3];      // 0..1
    uint8_t has_anchor, valid;
};

struct AttachmentModel {
    AttachmentSlot slots[ATTACHMENT_SLOTS];   // in file order
    GlowPoint glows[ATTACHMENT_GLOWS];
    int32_t slot_count, glow_count;
    uint8_t loaded;
    uint8_t *pixels;                          // RGBA, or null
    int32_t width, height;
};

// Parsing alone (no GL): slots keep their CPU meshes and body parts, uploaded 0.
void attachment_model_parse_obj(AttachmentModel *model, const char *text, size_t length);
void attachment_model_load_obj(AttachmentModel *model, const char *text, size_t length); // parse and upload; texture kept
void attachment_model_set_texture(AttachmentModel *model, const uint8_t *rgba, int32_t w, int32_t h); // copy, recolour glows
void attachment_model_upload(AttachmentModel *model);         // (re)upload every slot with geometry (null ignored)
void attachment_model_clear(AttachmentModel *model);          // free meshes and pixels, empty the record
void attachment_model_free(AttachmentModel *model);           // clear a present model
int attachment_name_base_length(const char *name, int length); // without a trailing ".digits" suffix
int attachment_part_of_name(const char *name, int length);     // body part of an object name, or -1
void attachment_glow_colours(AttachmentModel *model);          // glow colours from the texture
