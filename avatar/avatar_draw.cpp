// Avatar drawing inside the world pass: the local avatar (fading as the camera
// comes close), remote players with distance limits and a reduced animation
// rate far away, their accessories and held tools, world markers, spawn force
// fields, bricks shown as accessory or tool models, and the avatars' shadow
// casters and accessory glow lights.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "avatar/session_view.h"
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/tools.h"
#include "render/shadow.h"
#include "world/entity.h"
#include "world/instance.h"
#include "ui/hotbar.h"

#include <GL/glew.h>

// Draws avatars and what belongs to them in the world pass, and queues the same shapes as shadow
// casters and glow lights. Each of the three entry points, for drawing, casters and lights, turns
// a player's entity into a Placement, tests its squared distance from the local character, and
// then builds one matrix per body part. An active ragdoll replaces that path: the matrices then
// come from its physics bodies. Animation of remote players advances only while drawing, so the
// caster and light paths use the pose the model holds. Caster groups are renderer state and must
// be set before the draws or casters they cover.
constexpr double DRAW_DIST2 = 48400, ACCESSORY_DIST2 = 10000, GLOW_DIST2 = 14400, NEAR_ANIM_DIST2 = 2500,
                 FAR_ANIM_DIST2 = 14400;
// Model units to world units, applied to bodies, attachments and brick models alike, so that a
// worn accessory and one shown on a brick have the same size.
constexpr double AVATAR_SCALE = 0.5;

// The world markers the server's messages place, drawn here.
static struct {
    WorldMarker markers[WORLD_MARKERS];
} g_avatar_draw;

// Where an avatar stands and faces: its entity, or the character's feet.
struct Placement {
    double pos[3];
    double yaw;
};

// Fills the placement in both cases. The result tells whether it came from the entity (true) or
// from the character controller (false), so a caller that can do with the feet position may ignore
// it.
static bool local_placement(EntityPool *pool, Placement *out)
{
    const CharacterController *c = character_local();
    if (const SceneEntity *e = pool ? entity_get(pool, c->entity) : nullptr) {
        memcpy(out->pos, e->position, sizeof out->pos);
        out->yaw = e->rotation[1];
        return true;
    }
    out->pos[0] = c->position[0];
    out->pos[1] = c->position[1] - 2.625 + c->step_offset;   // as the entity would stand
    out->pos[2] = c->position[2];
    out->yaw = c->facing_yaw;
    return false;
}

// Remote players have no controller to fall back on: without an entity this returns false and
// leaves the placement unset, so callers must test the result before reading it.
static bool remote_placement(EntityPool *pool, const AvatarRemote *r, Placement *out)
{
    const SceneEntity *e = pool ? entity_get(pool, r->entity) : nullptr;
    if (!e) return false;
    memcpy(out->pos, e->position, sizeof out->pos);
    out->yaw = e->rotation[1];
    return true;
}

// Measured from the local character, not from the camera, so a free camera does not change which
// players are drawn. The result stays squared to save a root, and the limits are squares too:
// 48400 is 220 units, 14400 is 120, 10000 is 100 and 2500 is 50.
static double dist2_from_local(const double p[3])
{
    const CharacterController *c = character_local();
    double dx = p[0] - c->position[0], dy = p[1] - c->position[1], dz = p[2] - c->position[2];
    return dx * dx + dy * dy + dz * dz;
}

WorldMarker *world_markers() { return g_avatar_draw.markers; }

static uint32_t part_texture(int part, uint32_t shirt, uint32_t pants, uint32_t head)
{
    // Part 0 takes the head image, parts 1 to 3 the shirt and the remaining parts the pants.
    return part == 0 ? head : (part <= 3 ? shirt : pants);
}

static void draw_mesh(Renderer *r, GpuMesh *g, const Mat4 &m, uint32_t tex, int32_t mode, const float *view,
                      const float *proj, float opacity, const double c[3])
{
    // An opacity within a thousandth of 1 counts as solid and takes the opaque path, which has no
    // opacity argument.
    if (opacity >= 0.999f) render_mesh_draw_opaque(r, g, m.m, tex, mode, view, c[0], c[1], c[2], proj);
    else render_mesh_draw(r, g, m.m, tex, mode, view, opacity, c[0], c[1], c[2], proj);
}

// The present parts of a body, far to near from the camera when translucent.
static void draw_body(Renderer *r, const AvatarModel *m, const Placement &pl, const float *view, const float *proj,
                      float opacity, uint32_t shirt, uint32_t pants, uint32_t head, const double colour[3])
{
    // The order array holds part numbers, while the matrices stay indexed by part number, so
    // sorting moves only the small indices.
    int order[AVATAR_PARTS], n = 0;
    Mat4 mats[AVATAR_PARTS];
    for (int i = 0; i < AVATAR_PARTS; i++) {
        if (!m->parts[i].present) continue;
        avatar_part_matrix(&mats[i], m, i, pl.yaw, AVATAR_SCALE, pl.pos[0], pl.pos[1], pl.pos[2]);
        order[n++] = i;
    }
    // Blended parts must be drawn from the back forward or a near part would hide the ones behind
    // it in the depth buffer. Solid bodies skip the sort, as the depth test settles them in any
    // order.
    if (opacity < 0.999f && n >= 2 && view) {
        // The translation column of the inverted view matrix is the camera's position in the
        // world, in the same space as the part matrices' translations compared with it below.
        Mat4 inv = mat4_inverse(*(const Mat4 *)view);
        double cam[3] = {inv.m[12], inv.m[13], inv.m[14]};
        auto d2 = [&](int i) {
            double s = 0;
            for (int a = 0; a < 3; a++) s += (mats[i].m[12 + a] - cam[a]) * (mats[i].m[12 + a] - cam[a]);
            return s;
        };
        // A stable sort keeps equally distant parts in part order, so they do not swap places from
        // frame to frame.
        std::stable_sort(order, order + n, [&](int a, int b) { return d2(a) > d2(b); });
    }
    for (int k = 0; k < n; k++) {
        int i = order[k];
        uint32_t tex = part_texture(i, shirt, pants, head);
        // Without a texture the mode drops to 0 and the part shows the plain body colour.
        draw_mesh(r, (GpuMesh *)&m->parts[i].mesh, mats[i], tex, tex ? 3 : 0, view, proj, opacity, colour);
    }
}

// The pick number is 0 for the local player and i + 1 for remote player i. It must agree with the
// group the caller uses for the body: remote 4 passes 5, which gives the same group as
// AVATAR_CASTER_LOCAL + 1 + 4.
void attachment_draw(Renderer *r, const AttachmentModel *model, uint32_t texture, const AvatarModel *avatar,
                     const float view[16], const float proj[16], int pick, double yaw, float opacity,
                     const double colour[3], const double position[3])
{
    if (!model || !model->loaded || opacity <= 0.001f) return;
    static const double WHITE[3] = {1, 1, 1};
    renderer_set_caster_group(r, AVATAR_CASTER_LOCAL + (uint32_t)pick);
    for (const AttachmentSlot &s : model->slots) {
        // A slot whose part is -1 is attached to nothing. The range test has to come before the
        // matrix call, which takes the part number as an index into the body.
        if (!s.uploaded || s.part < 0 || s.part >= AVATAR_PARTS) continue;
        Mat4 m;
        avatar_part_matrix(&m, avatar, s.part, yaw, AVATAR_SCALE, position[0], position[1], position[2]);
        // A textured accessory is drawn with white so that the wearer's body colour does not tint
        // its image; an untextured one takes the body colour.
        draw_mesh(r, (GpuMesh *)&s.gpu, m, texture, texture ? 5 : 0, view, proj, opacity, texture ? WHITE : colour);
    }
}

// Sets no caster group itself: the caller must have set the wearer's group first.
void attachment_queue_casters(Renderer *r, const AttachmentModel *model, const AvatarModel *avatar, double yaw,
                              const double position[3])
{
    if (!model || !model->loaded) return;
    for (const AttachmentSlot &s : model->slots) {
        if (!s.uploaded || s.part < 0 || s.part >= AVATAR_PARTS) continue;
        Mat4 m;
        avatar_part_matrix(&m, avatar, s.part, yaw, AVATAR_SCALE, position[0], position[1], position[2]);
        renderer_queue_shadow_caster(r, (GpuMesh *)&s.gpu, m.m);
    }
}

// Returns the seconds to advance, or -1 when this frame is to be skipped. At 60 units (3600
// squared) the limit is 0.1 s: with frames of 0.03 s the sum goes 0.03, 0.06, 0.09, each giving
// -1, and then 0.12 is returned whole, so no time is lost. Beyond 120 units the limit is 0.2 s.
float avatar_remote_anim_step(AvatarRemote *r, double dist2, double frame_time)
{
    if (dist2 <= NEAR_ANIM_DIST2) {
        // Clearing the sum here keeps time saved up at a distance from being added later, when the
        // player moves away again.
        r->anim_accum = 0;
        return (float)frame_time;
    }
    r->anim_accum += (float)frame_time;
    float limit = dist2 > FAR_ANIM_DIST2 ? 0.2f : 0.1f;
    if (r->anim_accum < limit) return -1;
    float step = r->anim_accum;
    r->anim_accum = 0;
    return step;
}

// One frame of a remote player's animation (or its tracked pose).
static void remote_animate(AvatarRemote *r, const Placement &pl, double dist2, double frame_time)
{
    r->model.holding_tool = r->tool_name[0] != 0;
    float step = avatar_remote_anim_step(r, dist2, frame_time);
    // A dead player's tracked pose is ignored and the state's animation runs instead.
    bool tracked = r->has_tracked_pose && !r->dead;
    if (tracked && step < 0) step = 0;   // a skipped update of a tracked player still applies its pose
    if (step < 0) return;
    if (tracked) {
        avatar_apply_tracked_pose(&r->model, &r->pose, &r->calibration, pl.yaw, pl.pos[0], pl.pos[1], pl.pos[2]);
        return;
    }
    // A zero step, as from a frame of no length, has nothing to advance.
    if (step <= 0) return;
    // Until a speed is known, a typical one for the state is assumed: 16 when walking, 12 when
    // climbing and 0 otherwise.
    float speed = r->speed_known ? r->speed : (r->state == AVATAR_WALK ? 16.0f : (r->state == AVATAR_CLIMB ? 12.0f : 0.0f));
    avatar_anim_update(&r->model, r->state, speed, step);
}

// ---- ragdolls: parts and accessory pieces follow their loose bodies

void ragdoll_part_matrix(Mat4 *out, const Ragdoll *rd, int part)
{
    *out = mat4_identity();
    // With no body to follow, the result stays the identity, which would put the part at the
    // world's origin. Callers that draw or queue therefore test the part's body first.
    if (!rd || part < 0 || part >= AVATAR_PARTS || !rd->part_bodies[part]) return;
    *out = mat4_multiply(physics_get_transform(world_ctx()->physics, rd->part_bodies[part]), rd->part_offsets[part]);
}

// Callers must have checked that the piece has a body; there is no test here. The offset is
// applied first, in the body's own space, and the body's transform then carries it into the world.
static Mat4 piece_matrix(const Ragdoll *rd, int i, int j)
{
    return mat4_multiply(physics_get_transform(world_ctx()->physics, rd->piece_bodies[i][j]), rd->piece_offsets[i][j]);
}

// Parts without a body are left out rather than drawn at the world's origin.
static void draw_ragdoll_body(Renderer *r, const AvatarModel *m, const Ragdoll *rd, const float *view,
                              const float *proj, float opacity, uint32_t shirt, uint32_t pants, uint32_t head,
                              const double colour[3])
{
    for (int i = 0; i < AVATAR_PARTS; i++) {
        if (!m->parts[i].present || !rd->part_bodies[i]) continue;
        Mat4 at;
        ragdoll_part_matrix(&at, rd, i);
        uint32_t tex = part_texture(i, shirt, pants, head);
        draw_mesh(r, (GpuMesh *)&m->parts[i].mesh, at, tex, tex ? 3 : 0, view, proj, opacity, colour);
    }
}

void ragdoll_draw_accessories(Renderer *r, const AttachmentModel models[AVATAR_ACCESSORIES],
                              const int32_t textures[AVATAR_ACCESSORIES], const Ragdoll *rd, const float view[16],
                              const float proj[16], int pick, const double colour[3])
{
    static const double WHITE[3] = {1, 1, 1};
    if (!rd || !rd->active) return;
    renderer_set_caster_group(r, AVATAR_CASTER_LOCAL + (uint32_t)pick);
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) {
        if (!models[i].loaded) continue;
        // The texture list may be null; the pieces are then drawn untextured in the body colour.
        uint32_t tex = textures ? (uint32_t)textures[i] : 0;
        for (int j = 0; j < ATTACHMENT_SLOTS; j++) {
            const AttachmentSlot &s = models[i].slots[j];
            if (!s.uploaded || !rd->piece_bodies[i][j]) continue;
            draw_mesh(r, (GpuMesh *)&s.gpu, piece_matrix(rd, i, j), tex, tex ? 5 : 0, view, proj, 1.0f,
                      tex ? WHITE : colour);
        }
    }
}

// As with the attachment casters, the wearer's caster group must already be set by the caller.
void ragdoll_queue_accessory_casters(Renderer *r, const AttachmentModel models[AVATAR_ACCESSORIES], const Ragdoll *rd)
{
    if (!rd || !rd->active) return;
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) {
        if (!models[i].loaded) continue;
        for (int j = 0; j < ATTACHMENT_SLOTS; j++)
            if (models[i].slots[j].uploaded && rd->piece_bodies[i][j])
                renderer_queue_shadow_caster(r, (GpuMesh *)&models[i].slots[j].gpu, piece_matrix(rd, i, j).m);
    }
}

static void queue_ragdoll_body(Renderer *r, const AvatarModel *m, const Ragdoll *rd)
{
    for (int i = 0; i < AVATAR_PARTS; i++) {
        if (!m->parts[i].present || !rd->part_bodies[i]) continue;
        Mat4 at;
        ragdoll_part_matrix(&at, rd, i);
        renderer_queue_shadow_caster(r, (GpuMesh *)&m->parts[i].mesh, at.m);
    }
}

static void draw_markers(Renderer *r, GpuMesh *sphere, const float *view, const float *proj)
{
    if (!sphere || !sphere->vao) return;
    // Markers belong to no avatar, so the group left by the last player drawn is replaced with 0.
    renderer_set_caster_group(r, 0);
    for (const WorldMarker &m : g_avatar_draw.markers) {
        if (!m.active) continue;
        // The scaling is applied before the translation, so it shrinks the sphere to 0.3 without
        // moving the marker.
        Mat4 at = mat4_multiply(mat4_translation({m.position[0], m.position[1], m.position[2]}),
                                mat4_scaling({0.3, 0.3, 0.3}));
        render_mesh_draw_opaque(r, sphere, at.m, 0, 0, view, 1.0, 0.9, 0.2, proj);
    }
}

static void draw_forcefields(Renderer *r, const AvatarRenderParams *p, const float *view, const float *proj)
{
    const CharacterController *c = character_local();
    // An active ragdoll has left the placement the field would be drawn at, so no field is shown
    // then, nor for a dead character.
    if (p->local_forcefield > 0 && !c->dead && !ragdoll_local()->active) {
        Placement pl;
        local_placement(p->pool, &pl);
        forcefield_draw(r, view, proj, p->local_forcefield, pl.pos);
    }
    for (int i = 0; i < AVATAR_REMOTE_MAX; i++) {
        const AvatarRemote *rp = avatar_remote(i);
        Placement pl;
        // The placement test comes last because it also fills the placement used below; the
        // cheaper tests rule out idle slots before any entity lookup.
        if (!rp->alive || rp->dead || rp->forcefield_time <= 0 || !remote_placement(p->pool, rp, &pl)) continue;
        forcefield_draw(r, view, proj, rp->forcefield_time, pl.pos);
    }
}

// T(entity position) x Rz x Ry x Rx (entity rotation) x S(0.5)
static Mat4 brick_model_matrix(const SceneEntity *e)
{
    // Read from right to left for a vertex: it is halved first, then turned about x, y and z, and
    // moved to the brick last.
    Mat4 m = mat4_translation({e->position[0], e->position[1], e->position[2]});
    m = mat4_multiply(m, mat4_rotation_z((float)e->rotation[2]));
    m = mat4_multiply(m, mat4_rotation_y((float)e->rotation[1]));
    m = mat4_multiply(m, mat4_rotation_x((float)e->rotation[0]));
    return mat4_multiply(m, mat4_scaling({AVATAR_SCALE, AVATAR_SCALE, AVATAR_SCALE}));
}

// All slots share one matrix and their part numbers are ignored: no body is there to attach to, so
// the model is shown assembled as authored.
static void draw_model_at(Renderer *r, const AttachmentModel *model, const Mat4 &m, uint32_t texture,
                          const float *view, const float *proj)
{
    for (const AttachmentSlot &s : model->slots)
        if (s.uploaded)
            render_mesh_draw_opaque(r, (GpuMesh *)&s.gpu, m.m, texture, texture ? 5 : 0, view, 1, 1, 1, proj);
}

// Bricks shown as models, in one pass over the bricks: an accessory's whole
// model at the brick's centre; a tool's model around its own centre in place of
// the brick, which is hidden once the model is there.
static void draw_brick_models(Renderer *r, EntityPool *pool, const float *view, const float *proj)
{
    const InstanceStore *st = world_ctx()->store;
    if (st->model_bricks <= 0) return;   // none to draw: no pass over the bricks
    // The whole count is added up front, since the loop below touches each brick once.
    bricks_visited_add(st->brick_count);
    for (int32_t i = 0; i < st->brick_count; i++) {
        const Brick *b = &st->bricks[i];
        if (b->accessory) {
            const AccessoryModelCacheEntry *c = accessory_cache_entry(avatar_slot_find(b->mesh_id, false));
            const SceneEntity *e = pool ? entity_get(pool, b->entity) : nullptr;
            if (c && c->model.loaded && e) {
                renderer_set_caster_group(r, AVATAR_CASTER_ACCESSORY_BRICKS);
                draw_model_at(r, &c->model, brick_model_matrix(e), (uint32_t)c->texture, view, proj);
            }
        }
        // Not an else branch: a brick flagged as both accessory and tool goes through both halves.
        // A tool is looked up by name, so an unnamed one is passed over.
        if (!b->tool || !b->name[0]) continue;
        // The copy guarantees a terminator: a name that fills its array would otherwise make the
        // lookup read past the end.
        char name[sizeof b->name];
        memcpy(name, b->name, sizeof name);
        name[sizeof name - 1] = 0;
        ToolMeshSlot *s = tool_mesh_find(name);
        SceneEntity *e = pool ? entity_get(pool, b->entity) : nullptr;
        if (!s || !s->model.loaded || !e) continue;
        // Written to the entity itself. It comes after the checks above so that the brick stays
        // visible until its model can take its place.
        e->opacity = 0;
        // Has to run before the centre is read below.
        tool_mesh_collider(s);   // the centre, derived once per model
        const double *c = s->collider_centre;
        // Moving by minus the centre happens first, so the model's centre lands on the brick's
        // position and turns about it. With a centre of (0, 2, 0), a vertex at (0, 4, 0) becomes
        // (0, 2, 0), is halved to (0, 1, 0) and ends one unit above an unrotated brick.
        Mat4 m = mat4_multiply(brick_model_matrix(e), mat4_translation({-c[0], -c[1], -c[2]}));
        renderer_set_caster_group(r, AVATAR_CASTER_TOOL_BRICKS);
        draw_model_at(r, &s->model, m, (uint32_t)s->texture, view, proj);
    }
}

// The argument must point to an AvatarRenderParams; a null one, or one without a renderer, draws
// nothing.
void avatar_render_pass(void *arg)
{
    const AvatarRenderParams *p = (const AvatarRenderParams *)arg;
    if (!p || !p->renderer) return;
    Renderer *r = p->renderer;
    const float *view = p->view ? p->view->m : nullptr, *proj = p->projection ? p->projection->m : nullptr;
    // The pass sets the depth and blend state it needs rather than relying on what was drawn
    // before, and does not put the earlier state back.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);

    AvatarDrawInfo info;
    // This call also asks for body templates that are not loaded yet, so drawing each frame is
    // what drives their retries after a failed download.
    avatar_local_draw_info(&info);
    const AvatarModel *local = info.model;
    const Ragdoll *local_rd = ragdoll_local();
    // The head part being present stands for a composed body. The ragdoll is drawn whole whatever
    // the camera fade and skip_local say, as those are read only in the other branch.
    if (local->parts[0].present && local_rd->active) {
        renderer_set_caster_group(r, AVATAR_CASTER_LOCAL);
        draw_ragdoll_body(r, local, local_rd, view, proj, 1.0f, info.shirt_texture, info.pants_texture,
                          info.head_texture, info.body_colour);
        ragdoll_draw_accessories(r, avatar_local_accessories(), avatar_local_accessory_textures(), local_rd, view, proj,
                                 0, info.body_colour);
    } else if (local->parts[0].present && !p->skip_local) {
        // The two fades multiply: a freecam hide of 0.25 and a camera fade of 0.8 leave an opacity
        // of 0.75 x 0.8 = 0.6.
        float k = (1.0f - session_view()->freecam.hide) * camera_local_avatar_fade(camera_main());
        if (k > 0.01f) {
            Placement pl;
            // The result is ignored on purpose: without an entity the body is drawn at the
            // character's feet.
            local_placement(p->pool, &pl);
            renderer_set_caster_group(r, AVATAR_CASTER_LOCAL);
            draw_body(r, local, pl, view, proj, k, info.shirt_texture, info.pants_texture, info.head_texture,
                      info.body_colour);
            AttachmentModel *acc = avatar_local_accessories();
            const int32_t *tex = avatar_local_accessory_textures();
            for (int i = 0; i < AVATAR_ACCESSORIES; i++)
                attachment_draw(r, &acc[i], (uint32_t)tex[i], local, view, proj, 0, pl.yaw, k, info.body_colour, pl.pos);
            if (const char *tool = hotbar_equipped_tool_name())
                tool_draw_held(r, tool, local, view, proj, 0, pl.yaw, k, pl.pos);
        }
    }

    for (int i = 0; i < AVATAR_REMOTE_MAX; i++) {
        AvatarRemote *rp = avatar_remote(i);
        Placement pl;
        // An entity is needed even for a ragdolled player, because the distance limits are
        // measured to it.
        if (!rp->alive || !remote_placement(p->pool, rp, &pl)) continue;
        float f = 1.0f - rp->transparency;
        double d2 = dist2_from_local(pl.pos);
        // A player skipped here is not animated either, so the model keeps its last pose until it
        // comes back into range.
        if (f <= 0.01f || d2 > DRAW_DIST2) continue;
        // Each remote slot has its own caster group, one above the local player's: slot 0 gets
        // AVATAR_CASTER_LOCAL + 1. The caster queue uses the same numbers, and the two must stay
        // in step.
        renderer_set_caster_group(r, AVATAR_CASTER_LOCAL + 1 + (uint32_t)i);
        if (const Ragdoll *rd = ragdoll_remote(i); rd && rd->active) {
            draw_ragdoll_body(r, &rp->model, rd, view, proj, f, rp->shirt_texture, rp->pants_texture, rp->head_texture,
                              rp->body_colour);
            if (d2 <= ACCESSORY_DIST2)
                ragdoll_draw_accessories(r, rp->accessories, rp->accessory_textures, rd, view, proj, i + 1,
                                         rp->body_colour);
            // The ragdoll has replaced the animated body, so neither the animation nor the placed
            // body may run as well, or the player would appear twice.
            continue;
        }
        // Must precede the draws below: the body, the accessories and the held tool all take their
        // matrices from the pose this leaves in the model.
        remote_animate(rp, pl, d2, p->frame_time);
        draw_body(r, &rp->model, pl, view, proj, f, rp->shirt_texture, rp->pants_texture, rp->head_texture,
                  rp->body_colour);
        if (d2 <= ACCESSORY_DIST2) {
            for (int k = 0; k < AVATAR_ACCESSORIES; k++)
                attachment_draw(r, &rp->accessories[k], (uint32_t)rp->accessory_textures[k], &rp->model, view, proj,
                                i + 1, pl.yaw, f, rp->body_colour, pl.pos);
            if (rp->tool_name[0]) tool_draw_held(r, rp->tool_name, &rp->model, view, proj, i + 1, pl.yaw, f, pl.pos);
        }
    }

    draw_markers(r, p->marker_sphere, view, proj);
    draw_forcefields(r, p, view, proj);
    // The brick pass reads the store without testing it, so the test belongs here.
    if (view && proj && world_ctx()->store && world_ctx()->store->brick_count > 0) {
        draw_brick_models(r, p->pool, view, proj);
    }
}

// Casters carry no opacity: a half-faded body casts the same shadow as a solid one.
static void queue_body(Renderer *r, const AvatarModel *m, const Placement &pl)
{
    for (int i = 0; i < AVATAR_PARTS; i++) {
        if (!m->parts[i].present) continue;
        Mat4 mat;
        avatar_part_matrix(&mat, m, i, pl.yaw, AVATAR_SCALE, pl.pos[0], pl.pos[1], pl.pos[2]);
        renderer_queue_shadow_caster(r, (GpuMesh *)&m->parts[i].mesh, mat.m);
    }
}

// Repeats the tests and limits of the render pass so that shadows match what is drawn; a limit
// changed in one place must change in the other. The local camera fade is left out, so the shadow
// stays when the camera comes close and the body fades.
void avatar_queue_shadow_casters(Renderer *r, EntityPool *pool)
{
    const AvatarModel *local = avatar_local_model();
    const Ragdoll *local_rd = ragdoll_local();
    Placement pl;
    if (local_rd->active) {
        renderer_set_caster_group(r, AVATAR_CASTER_LOCAL);
        queue_ragdoll_body(r, local, local_rd);
        ragdoll_queue_accessory_casters(r, avatar_local_accessories(), local_rd);
    } else if (1.0f - session_view()->freecam.hide > 0.01f && local_placement(pool, &pl)) {
        // Unlike drawing, this needs the entity: the feet fallback returns false and the local
        // player then casts nothing.
        renderer_set_caster_group(r, AVATAR_CASTER_LOCAL);
        queue_body(r, local, pl);
        AttachmentModel *acc = avatar_local_accessories();
        for (int i = 0; i < AVATAR_ACCESSORIES; i++) attachment_queue_casters(r, &acc[i], local, pl.yaw, pl.pos);
        if (const char *tool = hotbar_equipped_tool_name()) tool_queue_held_casters(r, tool, local, pl.yaw, pl.pos);
    }
    for (int i = 0; i < AVATAR_REMOTE_MAX; i++) {
        AvatarRemote *rp = avatar_remote(i);
        if (!rp->alive || !remote_placement(pool, rp, &pl) || 1.0f - rp->transparency <= 0.01f) continue;
        double d2 = dist2_from_local(pl.pos);
        if (d2 > DRAW_DIST2) continue;
        renderer_set_caster_group(r, AVATAR_CASTER_LOCAL + 1 + (uint32_t)i);
        if (const Ragdoll *rd = ragdoll_remote(i); rd && rd->active) {
            queue_ragdoll_body(r, &rp->model, rd);
            if (d2 <= ACCESSORY_DIST2) ragdoll_queue_accessory_casters(r, rp->accessories, rd);
            continue;
        }
        // The tracked pose is set from the placement just read, so it can be applied again without
        // harm. State animations are not advanced here, since adding the frame time a second time
        // would run them too fast.
        if (rp->has_tracked_pose && !rp->dead)
            avatar_apply_tracked_pose(&rp->model, &rp->pose, &rp->calibration, pl.yaw, pl.pos[0], pl.pos[1], pl.pos[2]);
        queue_body(r, &rp->model, pl);
        if (d2 <= ACCESSORY_DIST2) {
            for (int k = 0; k < AVATAR_ACCESSORIES; k++)
                attachment_queue_casters(r, &rp->accessories[k], &rp->model, pl.yaw, pl.pos);
            if (rp->tool_name[0]) tool_queue_held_casters(r, rp->tool_name, &rp->model, pl.yaw, pl.pos);
        }
    }
}

// Where a glow point's part is on a ragdoll: the first piece of that part with a
// body, else the body part's own body; false when neither has one.
static bool ragdoll_glow_matrix(Mat4 *m, const AttachmentModel *model, const Ragdoll *rd, int accessory, int part)
{
    // An accessory number out of range skips the search, leaving the body part as the fallback.
    for (int j = 0; accessory >= 0 && accessory < AVATAR_ACCESSORIES && j < ATTACHMENT_SLOTS; j++) {
        const AttachmentSlot &s = model->slots[j];
        if (s.uploaded && s.part == part && rd->piece_bodies[accessory][j]) {
            *m = piece_matrix(rd, accessory, j);
            return true;
        }
    }
    // The part number must already be in range; the glow loop checks it before calling.
    if (!rd->part_bodies[part]) return false;
    ragdoll_part_matrix(m, rd, part);
    return true;
}

// On an active ragdoll the yaw and position are unused and the lights follow the loose bodies
// instead.
void attachment_queue_glow_lights(Renderer *r, const AttachmentModel *model, const AvatarModel *avatar,
                                  const Ragdoll *rd, int accessory, double yaw, const double position[3])
{
    if (!model) return;
    bool ragdolled = rd && rd->active;
    // The count is also held to the array's size, so a larger one cannot read past the glows.
    for (int g = 0; g < model->glow_count && g < ATTACHMENT_GLOWS; g++) {
        const GlowPoint *gp = &model->glows[g];
        if (!gp->valid || gp->part < 0 || gp->part >= AVATAR_PARTS) continue;
        Mat4 m;
        if (ragdolled) {
            if (!ragdoll_glow_matrix(&m, model, rd, accessory, gp->part)) continue;
        } else {
            avatar_part_matrix(&m, avatar, gp->part, yaw, AVATAR_SCALE, position[0], position[1], position[2]);
        }
        // The fourth component of 1 makes the matrix's translation apply, giving a world position.
        Vec4d at = mat4_mul_vec4(m, gp->centre[0], gp->centre[1], gp->centre[2], 1);
        // The length of the first column is the scale along x, taken as the scale for all axes.
        double s = std::sqrt((double)m.m[0] * m.m[0] + (double)m.m[1] * m.m[1] + (double)m.m[2] * m.m[2]);
        // A nearly collapsed matrix would give no usable scale, so 1 is used instead.
        if (s < 0.01) s = 1;
        // At scale 0.5 a glow of radius 2 reaches 2 x 0.5 x 6 = 6 units, while one of radius 1
        // would reach 3 and is raised to the minimum of 4.
        float radius = (float)std::max(4.0, gp->radius * s * 6);
        // With a lamp range mode on, the reach is capped at 18 when 1 to 8 glow lamps are allowed
        // and at 36 for other settings: a reach of 30 becomes 18 or stays 30.
        if (r->lamp_range_mode > 0) radius = std::min(radius, r->max_glow_lamps >= 1 && r->max_glow_lamps <= 8 ? 18.0f : 36.0f);
        double lum = 0.2126 * gp->colour[0] + 0.7152 * gp->colour[1] + 0.0722 * gp->colour[2];
        double c[3];
        // Pushes each channel away from the luminance to strengthen the hue, clamps it and then
        // brightens it. For (1, 0.5, 0) the luminance is about 0.57, the channels become 1, about
        // 0.41 and 0, and the light gets about (3.5, 1.42, 0). Greys keep their hue, as their
        // channels equal the luminance.
        for (int a = 0; a < 3; a++) c[a] = std::clamp((gp->colour[a] - lum) * 2.35 + lum, 0.0, 1.0) * 3.5;
        const double pos[3] = {at.x, at.y, at.z};
        renderer_add_glow_light(r, radius, 1.0f, pos, c);
    }
}

// Glow reaches further than the accessories themselves: between 100 and 120 units a remote
// player's accessories are no longer drawn, yet their light still falls on the world.
void avatar_queue_glow_lights(Renderer *r, EntityPool *pool)
{
    const AvatarModel *local = avatar_local_model();
    Placement pl;
    if (local->parts[0].present) {
        // The feet fallback is good enough for a light, so the result is not tested.
        local_placement(pool, &pl);
        AttachmentModel *acc = avatar_local_accessories();
        for (int i = 0; i < AVATAR_ACCESSORIES; i++)
            attachment_queue_glow_lights(r, &acc[i], local, ragdoll_local(), i, pl.yaw, pl.pos);
    }
    for (int i = 0; i < AVATAR_REMOTE_MAX; i++) {
        AvatarRemote *rp = avatar_remote(i);
        if (!rp->alive || !remote_placement(pool, rp, &pl) || dist2_from_local(pl.pos) > GLOW_DIST2) continue;
        for (int k = 0; k < AVATAR_ACCESSORIES; k++)
            attachment_queue_glow_lights(r, &rp->accessories[k], &rp->model, ragdoll_remote(i), k, pl.yaw, pl.pos);
    }
}
