// Tool meshes: the 16 tool models known by tool name, downloaded by the mesh id
// the toolbar or the place's definitions give (four URL variants, then the
// local tool asset) or read from the local tool assets, with their texture
// images; their bounds (the collider of tool bricks and the centre they are
// drawn around), and the held-tool draw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avatar/avatar.h"
#include "avatar/tools.h"
#include "net/web/webapi.h"
#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/retry.h"
#include "render/texture.h"
#include "world/brick_mesh.h"
#include "ui/hotbar.h"
#include "world/instance.h"


// The tool meshes, by slot.
static struct {
    ToolMeshSlot slots[TOOL_MESH_SLOTS];
} g_tool_meshes;

ToolMeshSlot *tool_mesh_slot(int i) { return i >= 0 && i < TOOL_MESH_SLOTS ? &g_tool_meshes.slots[i] : nullptr; }

ToolMeshSlot *tool_mesh_find(const char *name)
{
    if (!name || !name[0]) return nullptr;
    for (ToolMeshSlot &s : g_tool_meshes.slots)
        if (s.name[0] && strncmp(s.name, name, sizeof s.name - 1) == 0) return &s;
    return nullptr;
}

// The mesh id of a tool: the first toolbar slot of the name that has one, else
// the place's definition (0: the local asset).
static int32_t tool_mesh_id(const char *name)
{
    const Toolbar *tb = toolbar();
    for (int i = 0; i < tb->count && i < TOOLBAR_SLOTS; i++)
        if (tb->slots[i].mesh_id && strncmp(tb->slots[i].name, name, 31) == 0) return tb->slots[i].mesh_id;
    const ToolDefinition *d = tool_definition_find(name);
    return d ? d->mesh_id : 0;
}

void *tool_mesh_tag(int slot)
{
    const ToolMeshSlot *s = tool_mesh_slot(slot);
    return s ? request_tag_make(REQ_TOOL_MESH, (uint32_t)slot, s->generation) : nullptr;
}

void tool_mesh_request(const char *name)
{
    if (!name || !name[0]) return;
    int32_t mesh_id = tool_mesh_id(name);
    ToolMeshSlot *s = tool_mesh_find(name);
    if (s && s->mesh_id == mesh_id) return;
    // A mesh id whose downloads all failed keeps its local model until the
    // retry rule allows another round (never on every equip).
    bool again = s && mesh_id && s->fallback_of == mesh_id;
    if (again && !retry_may_try(&s->retry)) return;
    if (s) {
        uint32_t gen = s->generation;
        RetryState retry = again ? s->retry : RetryState{};
        attachment_model_free(&s->model);
        texture_delete_name(&s->texture);
        *s = {};
        s->generation = gen;
        s->fallback_of = again ? mesh_id : 0;
        s->retry = retry;
    } else {
        for (ToolMeshSlot &f : g_tool_meshes.slots)
            if (!f.name[0]) {
                s = &f;
                break;
            }
        if (!s) return;
    }
    int slot = (int)(s - g_tool_meshes.slots);
    s->generation++;
    snprintf(s->name, sizeof s->name, "%s", name);
    s->mesh_id = mesh_id;
    s->mesh_attempt = s->texture_attempt = 0;
    if (!mesh_id) {
        tool_load_model(slot, s->name);
        return;
    }
    if (!tool_mesh_fetch(slot, false)) tool_mesh_loaded(nullptr, nullptr, 0, tool_mesh_tag(slot));
    if (!tool_mesh_fetch(slot, true)) tool_texture_loaded(nullptr, nullptr, 0, tool_mesh_tag(slot));
}

bool tool_mesh_fetch(int slot, bool texture)
{
    ToolMeshSlot *s = tool_mesh_slot(slot);
    if (!s || !s->mesh_id) return false;
    char url[BRICK_MESH_URL_MAX];
    if (!brick_mesh_url(url, s->mesh_id, texture ? s->texture_attempt : s->mesh_attempt)) return false;
    if (texture) {
        char *obj = strstr(url, ".obj");
        if (obj) memcpy(obj, ".png", 4);
        avatar_fetch(url, tool_texture_loaded, tool_mesh_tag(slot));
    } else {
        avatar_fetch(url, tool_mesh_loaded, tool_mesh_tag(slot));
    }
    return true;
}

void tool_load_model(int slot, const char *name)
{
    if (!tool_mesh_slot(slot)) return;
    // The name comes from the server: it never leaves the tools folder.
    if (!tool_name_loadable(name)) {
        log_info("[Tool] no local model for an unsafe tool name\n");
        return;
    }
    char url[96];
    void *user = tool_mesh_tag(slot);
    if (snprintf(url, sizeof url, "assets/tools/%s.obj", name) < (int)sizeof url)
        avatar_fetch(url, tool_mesh_loaded, user);
    if (snprintf(url, sizeof url, "assets/tools/%s_Tex.png", name) < (int)sizeof url)
        avatar_fetch(url, tool_texture_loaded, user);
}

// The slot of a reply, while it still holds the tool it was asked for.
static ToolMeshSlot *reply_slot(void *user)
{
    RequestTag t = request_tag_read(user);
    ToolMeshSlot *s = t.kind == REQ_TOOL_MESH ? tool_mesh_slot((int)t.slot) : nullptr;
    return s && s->name[0] && s->generation == t.generation ? s : nullptr;
}

AttachmentModel *tool_mesh_model_of(void *tag)
{
    ToolMeshSlot *s = reply_slot(tag);
    return s ? &s->model : nullptr;
}

// A model in the slot: the tool's retry rule is met and the bricks that show it
// get colliders from it.
static void tool_mesh_ready(ToolMeshSlot *s)
{
    bool was_ready = s->collider_ready;
    if (s->mesh_id) {
        retry_succeeded(&s->retry);
        s->fallback_of = 0;
    }
    s->collider_ready = 0;
    if (s->model.loaded && !was_ready) brick_physics_rebuild_named(s->name);
}

// The model read on the worker, for the slot that still holds the tool it was asked for.
static void tool_mesh_read(void *user, AttachmentRead *read)
{
    ToolMeshSlot *s = reply_slot(user);
    if (!s || !s->reading) return attachment_read_free(read);
    s->reading = 0;
    attachment_model_adopt(&s->model, read);
    tool_mesh_ready(s);
}

void tool_mesh_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    ToolMeshSlot *s = reply_slot(user);
    if (!s) return;
    int slot = (int)(s - g_tool_meshes.slots);
    if (body && len > 1 && mesh_text_not_markup((const char *)body, len)) {
        if (s->reading) return;   // a read of the same request is on the worker
        if (attachment_read_submit(body, len, tool_mesh_read, user)) {
            s->reading = 1;
            return;
        }
        attachment_model_load_obj(&s->model, (const char *)body, len);
        tool_mesh_ready(s);
        return;
    }
    if (!s->mesh_id) return;
    // The next URL variant, and after the last the local asset of the name.
    while (s->mesh_attempt < 3) {
        s->mesh_attempt++;
        if (tool_mesh_fetch(slot, false)) return;
    }
    s->fallback_of = s->mesh_id;
    retry_failed(&s->retry);
    s->mesh_id = 0;
    tool_load_model(slot, s->name);
}

bool avatar_png_body(const unsigned char *body, size_t len)
{
    return body && len >= 8 && body[0] == 137 && body[1] == 'P';
}

bool avatar_model_texture_decode(const unsigned char *body, size_t len, PictureDecodedFn done, void *user)
{
    static const PictureLimits LIMITS = {AVATAR_PICTURE_MAX_SIDE, AVATAR_PICTURE_FIT, AVATAR_PICTURE_FIT, true};
    return picture_decode_async(body, len, &LIMITS, done, user);
}

uint32_t avatar_model_texture(AttachmentModel *model, const unsigned char *rgba, int w, int h)
{
    if (!rgba) return 0;
    uint32_t tex = texture_create_from_pixels(rgba, w, h, 4);
    attachment_model_set_texture(model, rgba, w, h);
    return tex;
}

// The decoded image, on the main thread: only while the slot holds the tool it was asked for.
static void tool_texture_decoded(void *user, unsigned char *rgba, int w, int h)
{
    ToolMeshSlot *s = reply_slot(user);
    if (!s) return;
    if (uint32_t tex = avatar_model_texture(&s->model, rgba, w, h)) {
        texture_delete_name(&s->texture);
        s->texture = (int32_t)tex;
    }
}

void tool_texture_loaded(const char *, const unsigned char *body, size_t len, void *user)
{
    ToolMeshSlot *s = reply_slot(user);
    if (!s) return;
    if (!avatar_png_body(body, len)) {
        int slot = (int)(s - g_tool_meshes.slots);
        while (s->mesh_id && s->texture_attempt <= 2) {
            s->texture_attempt++;
            if (tool_mesh_fetch(slot, true)) return;
        }
        return;
    }
    avatar_model_texture_decode(body, len, tool_texture_decoded, user);
}

// The vertex box of every slot's geometry, optionally around a centre.
static bool model_vertex_box(const AttachmentModel *m, const double *centre, double lo[3], double hi[3])
{
    bool any = false;
    for (int a = 0; a < 3; a++) lo[a] = 1e300, hi[a] = -1e300;
    for (const AttachmentSlot &s : m->slots) {
        for (uint64_t v = 0; s.mesh.positions && v < s.mesh.vertex_count; v++) {
            for (int a = 0; a < 3; a++) {
                double x = s.mesh.positions[v * 3 + a];
                if (centre) x = 0.5 * (x - centre[a]);
                lo[a] = x < lo[a] ? x : lo[a];
                hi[a] = x > hi[a] ? x : hi[a];
            }
            any = true;
        }
    }
    return any;
}

bool model_bounds_center(const AttachmentModel *m, double out[3])
{
    double lo[3], hi[3];
    out[0] = out[1] = out[2] = 0;
    if (!m || !model_vertex_box(m, nullptr, lo, hi)) return false;
    for (int a = 0; a < 3; a++) out[a] = 0.5 * (lo[a] + hi[a]);
    return true;
}

bool model_bounds_box(const AttachmentModel *m, const double *centre, double out[8][3])
{
    static const double ORIGIN[3] = {0, 0, 0};
    double lo[3], hi[3];
    if (!m || !model_vertex_box(m, centre ? centre : ORIGIN, lo, hi)) return false;
    for (int i = 0; i < 8; i++) {
        out[i][0] = i & 1 ? hi[0] : lo[0];
        out[i][1] = i & 2 ? hi[1] : lo[1];
        out[i][2] = i & 4 ? hi[2] : lo[2];
    }
    return true;
}

bool tool_mesh_collider(ToolMeshSlot *s)
{
    if (!s || !s->model.loaded) return false;
    if (s->collider_ready) return true;
    model_bounds_center(&s->model, s->collider_centre);
    if (!model_bounds_box(&s->model, s->collider_centre, s->collider_corners)) return false;
    s->collider_ready = 1;
    return true;
}

void brick_physics_rebuild_named(const char *name)
{
    const InstanceStore *st = world_ctx()->store;
    if (!name || !name[0] || !st) return;
    for (int32_t i = 0; i < st->brick_count; i++) {
        const Brick *b = &st->bricks[i];
        if (b->tool && b->name[0] && strncmp(b->name, name, sizeof b->name) == 0) brick_physics_rebuild(i);
    }
}

void tool_meshes_reset()
{
    for (ToolMeshSlot &s : g_tool_meshes.slots) {
        uint32_t gen = s.generation + 1;   // replies still on their way find nothing
        attachment_model_free(&s.model);
        texture_delete_name(&s.texture);
        s = {};
        s.generation = gen;
    }
}

void tool_draw_held(Renderer *r, const char *name, const AvatarModel *avatar, const float view[16],
                    const float proj[16], int pick, double yaw, float opacity, const double position[3])
{
    static const double WHITE[3] = {1, 1, 1};
    ToolMeshSlot *s = tool_mesh_find(name);
    if (!s) tool_mesh_request(name);
    if (s && s->model.loaded)
        attachment_draw(r, &s->model, (uint32_t)s->texture, avatar, view, proj, pick, yaw, opacity, WHITE, position);
}

void tool_queue_held_casters(Renderer *r, const char *name, const AvatarModel *avatar, double yaw,
                             const double position[3])
{
    const ToolMeshSlot *s = tool_mesh_find(name);
    if (s && s->model.loaded) attachment_queue_casters(r, &s->model, avatar, yaw, position);
}

// A brick that names a tool needs a body from the tool's model: its own, at
// once when the model is there; the model's arrival (tool_mesh_ready) builds
// every brick of the name once. Other bricks of the name keep theirs, so a
// message naming K bricks builds K bodies.
void tool_brick_register(int32_t index)
{
    const Brick *b = brick_get(index);
    if (!b || !b->tool || !b->name[0]) return;
    char name[sizeof b->name];
    memcpy(name, b->name, sizeof name);
    name[sizeof name - 1] = 0;
    if (b->mesh_id) tool_define(name, 0, b->mesh_id);
    const ToolMeshSlot *before = tool_mesh_find(name);
    bool had_model = before && before->model.loaded;
    uint32_t generation = before ? before->generation : 0;
    tool_mesh_request(name);
    // A model that came inside the request has built this brick with the others.
    const ToolMeshSlot *s = tool_mesh_find(name);
    if (had_model && s == before && s->generation == generation && s->model.loaded) brick_physics_rebuild(index);
}
