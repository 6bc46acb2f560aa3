// Attachment models: what an avatar wears or holds besides its body. An OBJ whose
// objects are named after body parts, plus "glow" objects that mark small lamps
// coloured from the model's texture, read at once or on the worker. The record
// owns its meshes and pixels.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "avatar/avatar.h"
#include "avatar/obj_split.h"
#include "platform/worker.h"
#include "world/mesh_work.h"
#include "platform/utf8.h"

static const struct {
    const char *name;
    int32_t part;
} attachment_part_names[] = {
    {"Hat", 0}, {"Torso", 1}, {"RightArm", 2}, {"Handle", 2}, {"LeftArm", 3}, {"RightLeg", 4}, {"LeftLeg", 5},
};

int attachment_name_base_length(const char *name, int n)
{
    int i = n;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
    if (i < n && i > 0 && name[i - 1] == '.') return i - 1;
    return n;
}

int attachment_part_of_name(const char *name, int n)
{
    if (!name || n <= 0) return -1;
    int base = attachment_name_base_length(name, n);
    for (const auto &e : attachment_part_names)
        if ((int)strlen(e.name) == base && memcmp(e.name, name, base) == 0) return e.part;
    return -1;
}

// Objects 0..5 of the split are the part objects in file order, 6..13 the glows.
constexpr int GLOW_OBJECT = ATTACHMENT_SLOTS;

struct AttachRead {
    int parts, glows;
    int32_t part_of[OBJ_SPLIT_OBJECTS];   // body part per object; -1 for a glow still to resolve
    int32_t recent, first;
};

static int attach_select(void *ctx, ObjSplit *s, const char *name, int n, bool g_line)
{
    if (g_line) return OBJ_SPLIT_KEEP;
    AttachRead *r = (AttachRead *)ctx;
    int base = attachment_name_base_length(name, n);
    if (base == 4 && ascii_ncasecmp(name, "glow", 4) == 0) {
        if (r->glows >= ATTACHMENT_GLOWS) return -1;
        int o = GLOW_OBJECT + r->glows++;
        s->objects[o].used = 1;
        s->objects[o].points_only = 1;
        r->part_of[o] = r->recent;
        return o;
    }
    int part = attachment_part_of_name(name, n);
    if (part < 0 || r->parts >= ATTACHMENT_SLOTS) return -1;
    int o = r->parts++;
    s->objects[o].used = 1;
    r->part_of[o] = part;
    r->recent = part;
    if (r->first < 0) r->first = part;
    return o;
}

void attachment_model_parse_obj(AttachmentModel *m, const char *text, size_t length)
{
    uint8_t *pixels = m->pixels;
    int32_t w = m->width, h = m->height;
    m->pixels = nullptr;
    attachment_model_clear(m);
    *m = {};
    m->pixels = pixels;
    m->width = w;
    m->height = h;
    for (AttachmentSlot &s : m->slots) s.part = -1;

    AttachRead r = {};
    r.recent = r.first = -1;
    ObjSplit s;
    if (obj_split_read(&s, text, length, attach_select, &r)) {
        for (int g = 0; g < r.glows; g++) {
            const SplitObject *o = &s.objects[GLOW_OBJECT + g];
            uint64_t n = o->points.count / 3;
            if (!n || m->glow_count >= ATTACHMENT_GLOWS) continue;
            GlowPoint *gp = &m->glows[m->glow_count++];
            double c[3] = {};
            for (uint64_t i = 0; i < n; i++)
                for (int a = 0; a < 3; a++) c[a] += o->points.data[i * 3 + a];
            for (int a = 0; a < 3; a++) gp->centre[a] = c[a] / (double)n;
            double r2 = 0;
            for (uint64_t i = 0; i < n; i++) {
                double d2 = 0;
                for (int a = 0; a < 3; a++) {
                    double d = o->points.data[i * 3 + a] - gp->centre[a];
                    d2 += d * d;
                }
                if (d2 > r2) r2 = d2;
            }
            gp->radius = (float)std::sqrt(r2);
            if (gp->radius < 0.08f) gp->radius = 0.08f;
            gp->colour[0] = gp->colour[1] = gp->colour[2] = 1.0;
            gp->valid = 1;
            gp->has_anchor = o->has_anchor;
            gp->anchor_u = o->anchor[0];
            gp->anchor_v = o->anchor[1];
            int32_t part = r.part_of[GLOW_OBJECT + g];
            gp->part = part >= 0 ? part : (r.first >= 0 ? r.first : 0);
        }
        bool uvs = s.uv.count > 0;
        for (int i = 0; i < r.parts; i++) {
            AttachmentSlot *slot = &m->slots[i];
            if (obj_split_take_mesh(&s, i, &slot->mesh, uvs)) slot->part = r.part_of[i];
        }
    }
    obj_split_free(&s);
    attachment_glow_colours(m);
    bool any_mesh = false;
    for (const AttachmentSlot &sl : m->slots) any_mesh = any_mesh || sl.part >= 0;
    m->loaded = any_mesh || m->glow_count > 0;
}

// A slot's mesh uploaded anew, with its level of detail and keep when they were
// made beforehand (lod null: made here; made false: none could be); the old GPU
// mesh is freed once the new one is up. False: the slot has no GPU mesh now.
static bool slot_upload(AttachmentSlot *s, const Mesh *lod, GpuMesh *keep, bool made)
{
    GpuMesh fresh = {};
    bool ok = lod ? made && render_mesh_upload_prepared(&s->mesh, lod, keep, &fresh)
                  : render_mesh_upload_lod(&s->mesh, &fresh);
    render_mesh_free(&s->gpu);
    s->gpu = fresh;
    s->uploaded = ok ? 1 : 0;
    if (ok && s->mesh.uvs) s->gpu.has_uvs = 1;
    return ok;
}

// Every slot of a parsed model uploaded, each with its level of detail when one
// was made beforehand (lods null: made here); slots that fail to upload are emptied.
static void upload_parsed(AttachmentModel *m, MeshLod *lods, const uint8_t *made)
{
    m->slot_count = 0;
    for (int i = 0; i < ATTACHMENT_SLOTS; i++) {
        AttachmentSlot &s = m->slots[i];
        int32_t part = s.part;
        s.part = -1;
        if (part < 0 || !s.mesh.vertex_count || !s.mesh.index_count) continue;
        if (!slot_upload(&s, lods ? &lods[i].lod : nullptr, lods ? &lods[i].keep : nullptr, made && made[i])) continue;
        s.part = part;
        m->slot_count++;
    }
    m->loaded = m->slot_count > 0 || m->glow_count > 0;
}

void attachment_model_load_obj(AttachmentModel *m, const char *text, size_t length)
{
    attachment_model_parse_obj(m, text, length);
    upload_parsed(m, nullptr, nullptr);
}

struct AttachmentRead {
    MeshTextJob body;                      // first: the text the worker reads
    AttachmentModel model;                 // parsed there: no pixels, nothing uploaded
    MeshLod lods[ATTACHMENT_SLOTS];        // each slot's level of detail (empty: the slot's mesh is drawn) and keep;
                                           // full stays empty, the slot's mesh being the full one
    uint8_t made[ATTACHMENT_SLOTS];
    int32_t budget;                        // the triangle budget the levels were made for
    AttachmentReadyFn ready;
    void *user;
};

static void read_work(void *p)
{
    AttachmentRead *r = (AttachmentRead *)p;
    attachment_model_parse_obj(&r->model, (const char *)r->body.text, r->body.length);
    free(r->body.text);
    r->body.text = nullptr;
    for (int i = 0; i < ATTACHMENT_SLOTS; i++) {
        const AttachmentSlot &s = r->model.slots[i];
        if (s.part >= 0) r->made[i] = mesh_lod_build_keep(&s.mesh, r->budget, &r->lods[i].lod, &r->lods[i].keep) ? 1 : 0;
    }
}

void attachment_read_free(AttachmentRead *r)
{
    if (!r) return;
    free(r->body.text);
    attachment_model_clear(&r->model);
    for (MeshLod &l : r->lods) mesh_lod_free(&l);
    free(r);
}

static void read_discard(void *p) { attachment_read_free((AttachmentRead *)p); }

static void read_finish(void *p)
{
    AttachmentRead *r = (AttachmentRead *)p;
    r->ready(r->user, r);
}

bool attachment_read_submit(const unsigned char *body, size_t length, AttachmentReadyFn ready, void *user)
{
    if (!ready) return false;
    AttachmentRead *r = (AttachmentRead *)calloc(1, sizeof *r);
    if (!r) return false;
    for (AttachmentSlot &s : r->model.slots) s.part = -1;
    r->budget = render_mesh_budget();
    r->ready = ready;
    r->user = user;
    if (mesh_text_submit(&r->body, body, length, read_work, read_finish, read_discard)) return true;
    free(r);
    return false;
}

void attachment_model_adopt(AttachmentModel *m, AttachmentRead *r)
{
    uint8_t *pixels = m->pixels;
    int32_t w = m->width, h = m->height;
    m->pixels = nullptr;
    attachment_model_clear(m);
    *m = r->model;
    r->model = {};
    m->pixels = pixels;
    m->width = w;
    m->height = h;
    attachment_glow_colours(m);
    // A budget changed while it was read: the levels are made for the one in effect.
    bool current = r->budget == render_mesh_budget();
    upload_parsed(m, current ? r->lods : nullptr, r->made);
    attachment_read_free(r);
}

// A model's levels of detail for a new budget, made from copies of its slots' meshes.
struct AttachmentRelod {
    AttachmentFindFn find;
    void *user;
    uint32_t ticket;
    int32_t budget;
    MeshLod slots[ATTACHMENT_SLOTS];   // full: the copy (empty for a slot without geometry)
    uint8_t made[ATTACHMENT_SLOTS];
};

static uint32_t g_relod_tickets;   // the last ticket given; tickets are never 0

static void relod_work(void *p)
{
    AttachmentRelod *j = (AttachmentRelod *)p;
    for (int i = 0; i < ATTACHMENT_SLOTS; i++)
        if (j->slots[i].full.vertex_count) j->made[i] = mesh_lod_make(&j->slots[i], j->budget) ? 1 : 0;
}

static void relod_discard(void *p)
{
    AttachmentRelod *j = (AttachmentRelod *)p;
    for (MeshLod &l : j->slots) mesh_lod_free(&l);
    free(j);
}

static void relod_finish(void *p)
{
    AttachmentRelod *j = (AttachmentRelod *)p;
    AttachmentModel *m = j->find(j->user);
    if (m && m->lod_ticket == j->ticket) {
        m->lod_ticket = 0;
        for (int i = 0; i < ATTACHMENT_SLOTS; i++)
            if (j->slots[i].full.vertex_count) slot_upload(&m->slots[i], &j->slots[i].lod, &j->slots[i].keep, j->made[i]);
    }
    relod_discard(j);
}

void attachment_model_relod(AttachmentModel *m, AttachmentFindFn find, void *user)
{
    if (!m) return;
    AttachmentRelod *j = find ? (AttachmentRelod *)calloc(1, sizeof *j) : nullptr;
    bool copied = j != nullptr;
    for (int i = 0; copied && i < ATTACHMENT_SLOTS; i++) {
        const Mesh &mesh = m->slots[i].mesh;
        if (mesh.vertex_count && mesh.index_count) copied = mesh_copy(&mesh, &j->slots[i].full);
    }
    if (copied) {
        j->find = find;
        j->user = user;
        j->budget = render_mesh_budget();
        j->ticket = ++g_relod_tickets ? g_relod_tickets : ++g_relod_tickets;
        if (worker_submit(relod_work, relod_finish, relod_discard, j)) {
            m->lod_ticket = j->ticket;   // an older job out for the model now takes nothing
            return;
        }
    }
    if (j) relod_discard(j);
    attachment_model_upload(m);
}

void attachment_model_set_texture(AttachmentModel *m, const uint8_t *rgba, int32_t w, int32_t h)
{
    if (!m || !rgba || w <= 0 || h <= 0) return;
    size_t bytes = (size_t)w * (size_t)h * 4;
    uint8_t *p = (uint8_t *)malloc(bytes);
    if (!p) return;
    memcpy(p, rgba, bytes);
    free(m->pixels);
    m->pixels = p;
    m->width = w;
    m->height = h;
    attachment_glow_colours(m);
}

void attachment_model_upload(AttachmentModel *m)
{
    if (!m) return;
    for (AttachmentSlot &s : m->slots)
        if (s.mesh.vertex_count && s.mesh.index_count) slot_upload(&s, nullptr, nullptr, true);
}

void attachment_model_clear(AttachmentModel *m)
{
    for (AttachmentSlot &s : m->slots) {
        render_mesh_free(&s.gpu);
        mesh_free(&s.mesh);
        s.part = -1;
        s.uploaded = 0;
    }
    free(m->pixels);
    m->pixels = nullptr;
    m->width = m->height = 0;
    memset(m->glows, 0, sizeof m->glows);
    m->slot_count = m->glow_count = 0;
    m->loaded = 0;
    m->lod_ticket = 0;
}

void attachment_model_free(AttachmentModel *m)
{
    if (m) attachment_model_clear(m);
}

static double wrap01(double v)
{
    v -= std::floor(v);
    return (v >= 1.0 || v < 0.0) ? 0.0 : v;
}

void attachment_glow_colours(AttachmentModel *m)
{
    if (!m->pixels || m->width < 1 || m->height < 1 || m->glow_count < 1) return;
    for (int g = 0; g < m->glow_count && g < ATTACHMENT_GLOWS; g++) {
        GlowPoint *gp = &m->glows[g];
        if (!gp->valid) continue;
        if (!gp->has_anchor) {
            gp->colour[0] = gp->colour[1] = gp->colour[2] = 1.0;
            continue;
        }
        double sum[3] = {};
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                double v = wrap01(gp->anchor_v + (double)dy / m->height);
                double u = wrap01(gp->anchor_u + (double)dx / m->width);
                int col = (int)(u * (m->width - 1) + 0.5), row = (int)(v * (m->height - 1) + 0.5);
                col = col < 0 ? 0 : (col >= m->width ? m->width - 1 : col);
                row = row < 0 ? 0 : (row >= m->height ? m->height - 1 : row);
                const uint8_t *t = &m->pixels[((size_t)row * m->width + col) * 4];
                for (int a = 0; a < 3; a++) sum[a] += t[a] / 255.0;
            }
        for (int a = 0; a < 3; a++) gp->colour[a] = sum[a] / 9.0;
    }
}
