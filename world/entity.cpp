// Scene entity pool: allocation of the lowest free slot (the scan starts above the
// slots known to be taken), constant-time lookup, and world matrices composed
// through the parent chain.
#include "world/entity.h"

#include <cstddef>
#include <cstring>

int32_t entity_alloc(EntityPool *pool)
{
    // The scan starts above the slots known to be taken, so filling the pool
    // costs one pass in all and a full pool answers at once.
    int32_t from = pool->first_free < 0 ? 0 : pool->first_free;
    for (int32_t i = from; i < ENTITY_MAX; i++) {
        SceneEntity *e = &pool->slots[i];
        if (e->in_use) continue;
        pool->first_free = i + 1;
        memset(e, 0, sizeof *e);
        e->index = i;
        e->size[0] = e->size[1] = e->size[2] = 1.0;
        e->colour[0] = e->colour[1] = e->colour[2] = 1.0;
        e->opacity = 1.0f;
        e->parent = -1;
        e->matrix = mat4_identity();
        e->in_use = 1;
        pool->count++;
        return i;
    }
    pool->first_free = ENTITY_MAX;
    return -1;
}

void entity_free(EntityPool *pool, int32_t index)
{
    if ((uint32_t)index >= (uint32_t)ENTITY_MAX) return;
    pool->slots[index].in_use = 0;
    if (index < pool->first_free) pool->first_free = index;
}

SceneEntity *entity_get(EntityPool *pool, int32_t index)
{
    if ((uint32_t)index >= (uint32_t)ENTITY_MAX) return nullptr;
    SceneEntity *e = &pool->slots[index];
    return e->in_use ? e : nullptr;
}

void entity_clear_batch_flags(SceneEntity *e)
{
    static_assert(offsetof(SceneEntity, batched) == offsetof(SceneEntity, is_static) + 1,
                  "static and batched must be adjacent");
    uint16_t zero = 0;
    memcpy(&e->is_static, &zero, sizeof zero);
}

static Mat4 local_matrix(const SceneEntity *e)
{
    if (e->has_matrix) return e->matrix;
    Mat4 m = mat4_translation({e->position[0], e->position[1], e->position[2]});
    m = mat4_multiply(m, mat4_rotation_z((float)e->rotation[2]));
    m = mat4_multiply(m, mat4_rotation_y((float)e->rotation[1]));
    m = mat4_multiply(m, mat4_rotation_x((float)e->rotation[0]));
    return mat4_multiply(m, mat4_scaling({e->size[0], e->size[1], e->size[2]}));
}

void entity_world_matrix(Mat4 *out, const EntityPool *pool, int32_t index)
{
    // world(i) = world(parent) x local(i): walk up the chain multiplying on the
    // left. A chain longer than the pool can only be a cycle; the walk stops there.
    Mat4 m = mat4_identity();
    for (int n = 0; (uint32_t)index < (uint32_t)ENTITY_MAX && n < ENTITY_MAX; n++) {
        const SceneEntity *e = &pool->slots[index];
        if (!e->in_use) break;
        m = mat4_multiply(local_matrix(e), m);
        index = e->parent;
    }
    *out = m;
}
