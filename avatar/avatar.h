// Avatars: the six-part body model with its procedural animation, attachment
// models (accessories, tools, package extras) with glow points, and the local
// and remote looks that compose drawn bodies from templates and body packages.
// Main thread only; the OBJ readers keep parsing apart from the GL upload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/http.h"
#include "platform/retry.h"
#include "avatar/session_view.h"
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
// Reading beside the frame: the body OBJ (a download's, or a file shipped with the
// client, read there too) parsed on the worker; ready(user, read) runs on the main
// thread, where the owner checks its request tag and adopts the read into its
// model or frees it. A file read whose files are missing or empty gives a null read.
struct AvatarBodyRead;
typedef void (*AvatarBodyReadyFn)(void *user, AvatarBodyRead *read);
bool avatar_body_read_submit(const unsigned char *body, size_t length, AvatarBodyReadyFn ready,
                             void *user);                      // false: nothing taken (out of memory: load it at once)
bool avatar_body_file_submit(const char *path, const char *fallback, AvatarBodyReadyFn ready,
                             void *user);                      // path, else fallback (may be null); false: nothing taken
bool avatar_body_adopt(AvatarModel *model, AvatarBodyRead *read); // as avatar_obj_load; read freed
void avatar_body_read_free(AvatarBodyRead *read);              // a read nobody waits for any more (null ignored)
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
    uint32_t lod_ticket;                      // the level-of-detail job out for these meshes (0 none)
};

// Parsing alone (no GL): slots keep their CPU meshes and body parts, uploaded 0.
void attachment_model_parse_obj(AttachmentModel *model, const char *text, size_t length);
void attachment_model_load_obj(AttachmentModel *model, const char *text, size_t length); // parse and upload; texture kept
// Reading beside the frame: the OBJ parsed and each slot's level of detail made on
// the worker; ready(user, read) runs on the main thread, where the owner checks its
// request tag and adopts the read into its model or frees it.
struct AttachmentRead;
typedef void (*AttachmentReadyFn)(void *user, AttachmentRead *read);
bool attachment_read_submit(const unsigned char *body, size_t length, AttachmentReadyFn ready,
                            void *user);                       // false: nothing taken (out of memory: read it at once)
void attachment_model_adopt(AttachmentModel *model, AttachmentRead *read); // as load_obj; texture kept, read freed
void attachment_read_free(AttachmentRead *read);              // a read nobody waits for any more (null ignored)
// After a budget change: every slot's level of detail made again on the worker from
// a copy of its mesh and swapped in when ready (the old one drawn meanwhile). At
// the finish find(user) names the model the owner's tag still holds (null: none);
// a model read, cleared or given a newer job meanwhile takes nothing. Without the
// worker the model is uploaded again at once.
typedef AttachmentModel *(*AttachmentFindFn)(void *user);
void attachment_model_relod(AttachmentModel *model, AttachmentFindFn find, void *user);
void attachment_model_set_texture(AttachmentModel *model, const uint8_t *rgba, int32_t w, int32_t h); // copy, recolour glows
void attachment_model_upload(AttachmentModel *model);         // (re)upload every slot with geometry (null ignored)
void attachment_model_clear(AttachmentModel *model);          // free meshes and pixels, empty the record
void attachment_model_free(AttachmentModel *model);           // clear a present model
int attachment_name_base_length(const char *name, int length); // without a trailing ".digits" suffix
int attachment_part_of_name(const char *name, int length);     // body part of an object name, or -1
void attachment_glow_colours(AttachmentModel *model);          // glow colours from the texture

// Tracked poses and body calibration records (operations below)
enum {
    POSE_PRESENT = 1, POSE_HEAD = 2, POSE_LEFT_HAND = 4, POSE_RIGHT_HAND = 8, POSE_STATED = 16, POSE_CALIBRATED = 32,
};

struct TrackedPose {
    uint8_t flags;                       // POSE_*
    float head_pos[3], head_rot[4];      // world position, quaternion x, y, z, w
    float left_pos[3], left_rot[4];
    float right_pos[3], right_rot[4];
    float stated_height, stated_span;    // metres
};

struct BodyCalibration {
    uint8_t valid;
    float height, span;                  // metres
    float height_units, span_units;      // world units (0.28 m each)
    float scale;                         // height in units / 5.25, 0.5..2
    float left_reach, right_reach;       // units
};

// ---------------------------------------------------------------------------
// Looks and loading: the local look, body templates, body packages, composed
// bodies of the local and remote players, accessories (all through the
// asynchronous fetch; callbacks run on the main thread)

constexpr int AVATAR_ACCESSORIES = 11;
constexpr int AVATAR_EMOTES = 8;
constexpr int AVATAR_PACKAGE_ENTRIES = 6;
constexpr int AVATAR_REMOTE_MAX = REMOTE_PLAYER_MAX;
// Downloaded avatar pictures (clothing, faces, accessory and tool images): refused
// from the header above 2048 a side, kept at most 1024 a side (a clothing sheet
// is about 600 a side, so only outsized uploads are scaled).
constexpr int AVATAR_PICTURE_MAX_SIDE = 2048;
constexpr int AVATAR_PICTURE_FIT = 1024;

struct LocalLook {
    char colour[8];                              // "#rrggbb"; "#eaeaea" by default
    int32_t shirt, pants, head;                  // item ids; 0 or less = guest images
    int32_t style;                               // 1 shirt, 2 pants, 4 head use the new template
    int32_t package;                             // body package id; 0 none
    int32_t accessories[AVATAR_ACCESSORIES];
    int32_t primary_accessory;                   // always accessories[0]
    int32_t emotes[AVATAR_EMOTES];
};

// A look as the avatar editor saves it.
struct EditorLook {
    char colour[8];
    int32_t shirt, pants, head;
    int32_t style, package;
    int32_t accessories[AVATAR_ACCESSORIES];
    int32_t primary_accessory;
};

struct AvatarPackageEntry {
    int32_t id;                                  // 0 free
    AvatarModel legacy, fresh;
    uint8_t legacy_loaded, new_loaded;
    uint32_t legacy_request, new_request;        // generation of the download out; 0 none
    RetryState legacy_retry, new_retry;          // failed downloads (platform/retry.h)
};

// What a remote player shows; slot n pairs with the session's remote player n.
struct AvatarRemote {
    uint8_t alive;
    int32_t player_id;
    AvatarModel model;                           // composed: borrows meshes
    int32_t style, package;
    uint32_t shirt_texture, pants_texture, head_texture;
    double body_colour[3];
    AttachmentModel accessories[AVATAR_ACCESSORIES];
    int32_t accessory_textures[AVATAR_ACCESSORIES];
    // set by the session from the server's messages
    int32_t entity;                              // scene entity at the feet; -1 none
    uint8_t dead;
    float transparency;                          // 0 visible .. 1 invisible
    int32_t state;                               // animation state as received
    float speed;                                 // received animation speed
    uint8_t speed_known;
    char tool_name[32];                          // held tool; empty none
    uint8_t has_tracked_pose;
    TrackedPose pose;
    BodyCalibration calibration;
    float anim_accum;                            // seconds since the last animation step (drawing)
    float forcefield_time;                       // seconds its force field still shows; set from the server
};

struct AvatarDrawInfo {
    const AvatarModel *model;
    uint32_t shirt_texture, pants_texture, head_texture;
    double body_colour[3];
};

typedef void (*AvatarFetchFn)(const char *url, HttpCallback cb, void *user);
void avatar_look_set_fetch(AvatarFetchFn fetch);   // asset_set_fetch: every asset download goes there
// The name the local player plays under (the session's), asked whenever the local
// entity is dressed: a guest's shows the guest picture. Registered by the game
// layer at start-up (game_register_world_callbacks); none registered: no name.
void avatar_look_set_name_source(const char *(*name)());
void avatar_fetch(const char *url, HttpCallback cb, void *user); // one download through that hook
int32_t avatar_accessory_id(int player, int slot);  // id worn in a slot (0 local, n remote n-1); 0 none
void avatar_look_reset();                           // free every owned model and forget the looks
void avatar_look_reset_local();                     // the account changed: the local look back to the guest's

LocalLook *avatar_local_look();                     // the one local look
const EditorLook *avatar_editor_look();             // last look applied from the editor
void avatar_set_look(const char *colour, int32_t shirt, int32_t pants, int32_t head,
                     const int32_t accessories[AVATAR_ACCESSORIES]);  // the single entry that changes the local look
void avatar_apply_editor_look(const EditorLook *saved); // take a saved look and re-dress (the game tells the server)
void avatar_load_body_templates();                  // request what is still missing, then the package
void avatar_load_local_templates();                 // templates still missing from the shipped files
void avatar_package_request(int32_t package);       // entry for the package, both OBJs requested
void avatar_compose_body(AvatarModel *out, int32_t style, int32_t package); // borrow parts from the sources
void avatar_compose_local_body();
void avatar_compose_remote_body(int n);             // remote slot 0..95
void avatar_recompose_all();                        // local and every alive remote
void avatar_load_accessories(int player, const int32_t ids[AVATAR_ACCESSORIES]); // 0 local, n remote n-1
void avatar_load_accessories_fwd(int player, const int32_t ids[AVATAR_ACCESSORIES]);
void avatar_clothing_request(int player, int part, int32_t id); // 0 local, n remote n-1; part 0 shirt, 1 pants, 2 head; id < 1 guest
void avatar_request_clothing();                     // the local images whose ids changed or that are not textures yet
void *avatar_picture_tag();                         // user value of a download of the local avatar picture; earlier ones become stale
void avatar_local_draw_info(AvatarDrawInfo *out);   // requests templates, fills the descriptor
struct BenchmarkAvatars;
const BenchmarkAvatars *avatar_benchmark_walkers(const AvatarDrawInfo *local); // the benchmark's walkers dressed as local (null: boxes)
AvatarModel *avatar_local_model();                  // composed local body
AttachmentModel *avatar_local_accessories();        // [11]
const int32_t *avatar_local_accessory_textures();   // [11] GL names, 0 none
void avatar_apply_local_colour();                   // the local entity shows the (guest) picture in the look's colour
AvatarModel *avatar_template(int which);            // 0 legacy, 1 new
bool avatar_template_loaded(int which);
AvatarPackageEntry *avatar_package_entry(int i);    // 0..5, or null
AvatarRemote *avatar_remote(int n);                 // 0..95, or null
void avatar_remote_release(int n);                  // free a removed player's accessories and textures, clear its slot
void avatar_accessories_reupload();                 // after a triangle budget change: the local, remote and brick accessory models, made again on the worker

// Download callbacks (HttpCallback): bytes missing or length 0 on failure. Each
// takes only the reply of the request its slot has out (platform/request_tag.h);
// pictures are decoded on the worker and become textures in the decode's finish.
void avatar_body_template_loaded(const char *url, const unsigned char *body, size_t len, void *user); // tagged REQ_BODY_TEMPLATE, slot 0 legacy, 1 new
void avatar_package_body_loaded(const char *url, const unsigned char *body, size_t len, void *user);  // tagged REQ_BODY_PACKAGE, slot entry x 2 (+1 new)
void avatar_accessory_loaded(const char *url, const unsigned char *body, size_t len, void *user);    // tagged REQ_ACCESSORY_MODEL
void on_accessory_texture_loaded(const char *url, const unsigned char *body, size_t len, void *user); // tagged REQ_ACCESSORY_TEXTURE
void avatar_picture_loaded(const char *url, const unsigned char *body, size_t len, void *user);      // guest picture (the local asset; user unused)
void on_clothing_texture_loaded(const char *url, const unsigned char *body, size_t len, void *tag); // tag from avatar_clothing_request or avatar_picture_tag

// ---------------------------------------------------------------------------
// Tracked poses and body calibration: remote players whose head and hands are
// tracked get their head turned, arms aimed and legs crouched from the pose.

void avatar_calibration_clear(BodyCalibration *c);              // all zero, not valid
void avatar_calibration_default(BodyCalibration *c);            // 1.7 m tall and wide
void avatar_calibration_from_user(BodyCalibration *c, const TrackedPose *pose); // defaults, then stated values
void avatar_calibration_from_tracking(BodyCalibration *c, const TrackedPose *pose, bool use_hands, float feet_y);
Vec3 avatar_world_to_body(double yaw, Vec3 point, Vec3 position);  // (point - position) turned by -yaw, times 2
void avatar_aim_arm(AvatarModel *model, int arm, Vec3 target);      // arm 2 or 3 towards a body-space point
void avatar_apply_tracked_pose(AvatarModel *model, const TrackedPose *pose, const BodyCalibration *cal,
                               double yaw, double x, double y, double z); // head, arms, legs from the pose

// ---------------------------------------------------------------------------
// Drawing: the world pass's avatar callback, shadow casters and glow lights

struct EntityPool;
struct Ragdoll;

struct AvatarRenderParams {
    uint8_t skip_local;                  // the local avatar's normal drawing is skipped
    const Mat4 *view, *projection;       // may be null
    double frame_time;                   // seconds
    Renderer *renderer;                  // the game's renderer
    EntityPool *pool;                    // entities of the players and bricks
    float local_forcefield;              // seconds the local spawn force field still shows
    GpuMesh *marker_sphere;              // radius-1 sphere of the world markers; null when not built
};

constexpr uint32_t AVATAR_CASTER_LOCAL = 16000001;   // remote player i: + 1 + i
constexpr uint32_t AVATAR_CASTER_ACCESSORY_BRICKS = 16000121;
constexpr uint32_t AVATAR_CASTER_TOOL_BRICKS = 16000122;

// World markers: points the server highlights, drawn as small yellow spheres.
constexpr int WORLD_MARKERS = 8;
struct WorldMarker {
    uint8_t active;
    double position[3];
};
WorldMarker *world_markers();                        // the 8 entries

float avatar_remote_anim_step(AvatarRemote *r, double dist2, double frame_time); // step to animate by, or -1 to skip
void avatar_render_pass(void *params);               // RenderDrawCallback: AvatarRenderParams
void avatar_queue_shadow_casters(Renderer *r, EntityPool *pool);
void avatar_queue_glow_lights(Renderer *r, EntityPool *pool);
void attachment_draw(Renderer *r, const AttachmentModel *model, uint32_t texture, const AvatarModel *avatar,
                     const float view[16], const float proj[16], int pick, double yaw, float opacity,
                     const double colour[3], const double position[3]); // each uploaded slot at its body part
void attachment_queue_casters(Renderer *r, const AttachmentModel *model, const AvatarModel *avatar, double yaw,
                              const double position[3]);
void attachment_queue_glow_lights(Renderer *r, const AttachmentModel *model, const AvatarModel *avatar,
                                  const Ragdoll *rd, int accessory, double yaw, const double position[3]); // rd: null or inactive = on the body
void ragdoll_part_matrix(Mat4 *out, const Ragdoll *rd, int part);   // body transform x offset; identity without a body
void ragdoll_draw_accessories(Renderer *r, const AttachmentModel models[AVATAR_ACCESSORIES],
                              const int32_t textures[AVATAR_ACCESSORIES], const Ragdoll *rd, const float view[16],
                              const float proj[16], int pick, const double colour[3]); // pieces with bodies, opaque
void ragdoll_queue_accessory_casters(Renderer *r, const AttachmentModel models[AVATAR_ACCESSORIES], const Ragdoll *rd);

// ---------------------------------------------------------------------------
// Spawn force fields: an additive shell around a character that fades out over
// its last 0.45 s. The mesh is read from "assets/forcefield.obj" at client start.

float forcefield_alpha(double t);                    // shell alpha for t seconds left; 0 when nothing is drawn
void forcefield_init();                              // program from the shader cache, mesh requested
void forcefield_mesh_loaded(const char *url, const unsigned char *body, size_t len, void *user); // HttpCallback
bool forcefield_ready();                             // mesh and program both present
void forcefield_draw(Renderer *r, const float view[16], const float proj[16], double t, const double position[3]);
void forcefield_release();                           // free the mesh and the program

// ---------------------------------------------------------------------------
// Tool meshes: up to 16 tool models by tool name, read from the local tool
// assets, drawn in hands and in place of bricks that represent a tool.

constexpr int TOOL_MESH_SLOTS = 16;

struct ToolMeshSlot {
    char name[32];                 // empty: free
    AttachmentModel model;         // loaded flag: the mesh is ready
    int32_t texture;               // GL texture of the tool's image, 0 until loaded
    int32_t mesh_id;               // id the mesh was requested with; 0 the local asset
    int32_t mesh_attempt, texture_attempt;
    uint32_t generation;           // bumped when the slot is reused: older replies are dropped
    int32_t fallback_of;           // every download of this mesh id failed: the local model stands in
    RetryState retry;              // when that mesh id may be downloaded again
    uint8_t collider_ready;        // the collider cache below is derived from the model
    uint8_t reading;               // the downloaded model is being read on the worker
    double collider_centre[3];     // centre of the model's vertex box
    double collider_corners[8][3]; // 0.5 x (vertex - centre) box corners
};

ToolMeshSlot *tool_mesh_slot(int i);                 // 0..15, or null
ToolMeshSlot *tool_mesh_find(const char *name);      // slot of a non-empty name, or null
void tool_mesh_request(const char *name);            // a slot for the tool's mesh id exists and is loading
void tool_load_model(int slot, const char *name);    // the local ".obj" and "_Tex.png" of a tool; unsafe names load nothing
bool tool_mesh_fetch(int slot, bool texture);        // the URL variant of the slot's attempt; false when none
void tool_mesh_loaded(const char *url, const unsigned char *body, size_t len, void *user);    // user: tool_mesh_tag
void tool_texture_loaded(const char *url, const unsigned char *body, size_t len, void *user); // user: tool_mesh_tag
void *tool_mesh_tag(int slot);                       // a download's REQ_TOOL_MESH tag: slot and its generation
AttachmentModel *tool_mesh_model_of(void *tag);      // the model of the slot a tag names while it holds that tool
bool tool_mesh_collider(ToolMeshSlot *slot);         // derive the collider cache once; false without geometry
void brick_physics_rebuild_named(const char *name);  // bodies of every tool brick of the name
void tool_brick_register(int32_t brick);             // its tool's model requested; its own body rebuilt when the model is there
bool brick_model_corners(int32_t index, double out[8][3]); // box of the accessory or tool model a brick shows
void accessory_brick_shown(int32_t accessory_id, int32_t brick); // model requested; its own body rebuilt when placed (-1: none)
void tool_meshes_reset();                            // free every model, empty the table
bool model_bounds_center(const AttachmentModel *model, double out[3]); // centre of the vertex box; false without vertices
bool model_bounds_box(const AttachmentModel *model, const double *centre, double out[8][3]); // 0.5 x (v - centre) corners
bool avatar_png_body(const unsigned char *body, size_t len); // at least 8 bytes starting 137 'P'
// A model's image, decoded flipped on the worker within the avatar picture limits;
// done gets the pixels (null when refused or broken) on the main thread. False: not started.
bool avatar_model_texture_decode(const unsigned char *body, size_t len, void (*done)(void *user, unsigned char *rgba, int w, int h),
                                 void *user);
uint32_t avatar_model_texture(AttachmentModel *model, const unsigned char *rgba, int w, int h); // decoded pixels into the model and a texture (0 none)
void tool_draw_held(Renderer *r, const char *name, const AvatarModel *avatar, const float view[16],
                    const float proj[16], int pick, double yaw, float opacity, const double position[3]);
void tool_queue_held_casters(Renderer *r, const char *name, const AvatarModel *avatar, double yaw,
                             const double position[3]);

// ---------------------------------------------------------------------------
// Avatar preview: a turning avatar of its own (local templates, package,
// clothing and accessories downloaded by id) drawn into a rectangle of a
// screen, for the avatar editor and the catalog; works outside a game.

struct AvatarPreviewView {                           // what tests read of the preview
    bool has_body;
    int32_t package_id, style;
    uint32_t shirt, pants, head, picture;            // GL textures, 0 none
    const char *colour;
};
AvatarPreviewView avatar_preview_view();
void avatar_preview_force_reload();                  // the editor opened: the next set reloads everything
void avatar_preview_set(const char *base_url, const char *colour, int32_t shirt, int32_t pants, int32_t head,
                        const int32_t *accessories, int32_t style, int32_t body_package); // accessories: [11] or null
void avatar_preview_draw(Renderer *r, int window_w, int window_h, float *yaw, float *pitch, float *distance,
                         float x, float y, float w, float h, float frame_time, float fov, const double *target,
                         bool auto_spin, bool dragging, float *last_x, float *last_y); // rectangle y from the top
bool avatar_preview_camera_input(float *yaw, float *pitch, float frame_time, bool auto_spin, bool dragging,
                                 float *last_x, float *last_y, float cursor_x, float cursor_y); // true while dragging
void avatar_preview_upload_models();                 // after a budget change: the accessories' levels of detail, made again on the worker
void avatar_preview_release();                       // every model and texture freed, state as at start
uint32_t preview_texture_from_png(AttachmentModel *model, const unsigned char *bytes, size_t len); // 0 on failure
void preview_load_avatar_picture();                  // the first local picture that decodes; tried once until a release
void preview_compose(int32_t style);                 // the preview body from the package or the templates
void avatar_package_loaded(const char *url, const unsigned char *body, size_t len, void *user);          // preview package OBJ
void avatar_accessory_model_loaded(const char *url, const unsigned char *body, size_t len, void *user);  // preview accessory OBJ
void avatar_texture_loaded(const char *url, const unsigned char *body, size_t len, void *user);          // preview clothing or accessory image

// ---------------------------------------------------------------------------
// Accessory models of bricks that show an accessory: 32 entries keyed by id.

constexpr int ACCESSORY_CACHE_ENTRIES = 32;

struct AccessoryModelCacheEntry {
    int32_t id;                    // 0: free
    AttachmentModel model;
    int32_t texture;               // GL texture, 0 none
    uint32_t model_request, texture_request; // generation of the download (and decode) out; 0 none
    uint8_t retried;               // the texture was asked once more from the service's own site
    RetryState retry;              // failed downloads of either: when they may be asked for again
    uint8_t placement_computed;
    double placement[8][3];        // model_bounds_box corners, centre the origin
};

int avatar_slot_find(int32_t accessory_id, bool create); // entry index 0..31, or -1
AccessoryModelCacheEntry *accessory_cache_entry(int i);  // 0..31, or null
void accessory_model_request(int32_t accessory_id);      // model and texture requested once (again on the retry rule)
void accessory_brick_model_loaded(const char *url, const unsigned char *body, size_t len, void *user); // tagged REQ_ACCESSORY_MODEL, slot the entry
void on_character_texture_loaded(const char *url, const unsigned char *body, size_t len, void *user);  // tagged REQ_ACCESSORY_TEXTURE, slot the entry
void accessory_bricks_rebuild(int32_t accessory_id);     // bodies of the bricks that show it
void accessory_cache_reupload();                         // after a triangle budget change: every loaded entry's model, made again on the worker
void accessory_cache_reset();                            // free every model and texture, empty the table
