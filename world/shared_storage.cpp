// Shared storage: the two template tables, their fill from the place reader
// and from the server's shared-storage message, and the lookups by name.
#include "world/shared_storage.h"

#include "physics/physics.h"
#include "platform/log.h"
#include "world/material.h"
#include "platform/utf8.h"


#include <cmath>
#include <cstdio>
#include <cstring>

// The two template tables: the models and their parts.
static struct {
    SharedStorageModel models[SHARED_MODEL_MAX];
    int32_t model_count;
    SharedStoragePart parts[SHARED_PART_MAX];
    int32_t part_count;
} g_shared_storage;

void shared_storage_clear() { memset(&g_shared_storage, 0, sizeof g_shared_storage); }

int32_t shared_storage_add_model(const SharedStorageModel *model)
{
    if (g_shared_storage.model_count >= SHARED_MODEL_MAX) return -1;
    g_shared_storage.models[g_shared_storage.model_count] = *model;
    return g_shared_storage.model_count++;
}

int32_t shared_storage_add_part(const SharedStoragePart *part)
{
    if (g_shared_storage.part_count >= SHARED_PART_MAX) return -1;
    g_shared_storage.parts[g_shared_storage.part_count] = *part;
    return g_shared_storage.part_count++;
}

static void copy_name(char out[32], const uint8_t *name, size_t n, const char *fallback)
{
    if (n == 0) {
        std::snprintf(out, 32, "%s", fallback);
        return;
    }
    size_t k = n < 31 ? n : 31;
    memcpy(out, name, k);
    out[k] = 0;
}

// A float from outside: non-finite values read as 0.
static float f32_at(const uint8_t *p)
{
    float v;
    memcpy(&v, p, 4);
    return std::isfinite(v) ? v : 0.0f;
}

static float unit(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

static int32_t i32_at(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static int16_t i16_at(const uint8_t *p) { return (int16_t)((uint16_t)p[0] | (uint16_t)p[1] << 8); }

// Message 0x2A, little-endian:
//   0  u16 model count M    2  u16 part count P    4  M model records, then P part records
// model record: u8 name length n, n name bytes, i16 parent, u8 is folder (nonzero = folder)
// part record: u8 name length n, n name bytes, then 65 bytes:
//   0 u8 shape   1 u8 flags (bit 0 can collide)   2 u8 material   3 f32 opacity   7 f32 glow
//   11 f32[3] position   23 f32[3] rotation   35 f32[3] size   47 f32[3] colour   59 i32 mesh id   63 i16 parent
// A 2- or 3-byte message is the older form that carries no records. Faces are not sent: zero.
void shared_storage_apply_sync(const uint8_t *payload, size_t length)
{
    shared_storage_clear();
    if (!payload || length <= 1) return;
    if (length < 4) {
        log_info("[Client] SharedStorage sync (legacy): %d part(s) (%zu byte msg)\n", 0, length);
        return;
    }
    const int32_t models = (uint16_t)i16_at(payload), parts = (uint16_t)i16_at(payload + 2);
    size_t at = 4;
    // Every announced model record is walked so the parts are read from where they
    // really start; only the first SHARED_MODEL_MAX are stored. A record that does not
    // fit ends the models, and no part record fits after it either.
    for (int32_t i = 0; i < models; i++) {
        if (at >= length) break;
        size_t n = payload[at];
        if (length - at < n + 4) break;
        const uint8_t *name = payload + at + 1;
        int16_t parent = i16_at(payload + at + 1 + n);
        if (g_shared_storage.model_count < SHARED_MODEL_MAX) {
            SharedStorageModel *m = &g_shared_storage.models[g_shared_storage.model_count++];
            m->in_use = 1;
            copy_name(m->name, name, n, "Model");
            m->parent = parent;
            m->is_folder = payload[at + 3 + n] ? 1 : 0;
        }
        at += n + 4;
    }
    for (int32_t i = 0; i < parts && g_shared_storage.part_count < SHARED_PART_MAX; i++) {
        if (at >= length) break;
        size_t n = payload[at];
        if (length - at < n + 66) break;
        const uint8_t *name = payload + at + 1, *b = payload + at + 1 + n;
        SharedStoragePart *p = &g_shared_storage.parts[g_shared_storage.part_count++];
        p->in_use = 1;
        copy_name(p->name, name, n, "Part");
        p->shape = b[0];
        p->can_collide = b[1] & 1;
        p->material = b[2] < MATERIAL_COUNT ? b[2] : (uint8_t)MATERIAL_PLASTIC;
        p->opacity = unit(f32_at(b + 3));
        p->glow = unit(f32_at(b + 7));
        for (int k = 0; k < 3; k++) {
            // held as the bodies of their clones will be, so a clone's entity and body agree
            p->position[k] = (float)physics_clamp_coord(f32_at(b + 11 + 4 * k));
            p->rotation[k] = std::fmod(f32_at(b + 23 + 4 * k), 360.0f);
            p->size[k] = (float)(2.0 * physics_clamp_extent(f32_at(b + 35 + 4 * k) / 2.0));
            p->colour[k] = f32_at(b + 47 + 4 * k);
        }
        p->mesh_id = i32_at(b + 59);
        p->parent = i16_at(b + 63);
        at += n + 66;
    }
    log_info("[Client] SharedStorage sync: %d model(s), %d part(s) (%zu byte msg)\n", g_shared_storage.model_count, g_shared_storage.part_count,
             length);
}

int32_t shared_storage_model_count() { return g_shared_storage.model_count; }
int32_t shared_storage_part_count() { return g_shared_storage.part_count; }

const SharedStorageModel *shared_storage_get_model(int32_t index)
{
    if (index < 0 || index >= g_shared_storage.model_count || !g_shared_storage.models[index].in_use) return nullptr;
    return &g_shared_storage.models[index];
}

const SharedStoragePart *shared_storage_get_part(int32_t index)
{
    if (index < 0 || index >= g_shared_storage.part_count || !g_shared_storage.parts[index].in_use) return nullptr;
    return &g_shared_storage.parts[index];
}

int32_t shared_storage_find(int32_t parent, const char *name)
{
    if (!name || !name[0]) return -1;
    for (int32_t i = 0; i < g_shared_storage.model_count; i++) {
        const SharedStorageModel &m = g_shared_storage.models[i];
        if (m.in_use && m.name[0] && m.parent == parent && ascii_casecmp(m.name, name) == 0) return -100 - i;
    }
    for (int32_t i = 0; i < g_shared_storage.part_count; i++) {
        const SharedStoragePart &p = g_shared_storage.parts[i];
        if (p.in_use && p.name[0] && p.parent == parent && ascii_casecmp(p.name, name) == 0) return i;
    }
    return -1;
}
