// Scene entity pool: allocation limits and reuse, lookups, and world matrices
// built from position, rotation and size or from an explicit matrix, through parents.
#include "world/entity.h"

#include <gtest/gtest.h>

#include <memory>

static std::unique_ptr<EntityPool> new_pool() { return std::make_unique<EntityPool>(); }

static void expect_point(const Mat4 &m, Vec3 local, Vec3 want)
{
    Vec4d p = mat4_mul_vec4(m, local.x, local.y, local.z, 1);
    EXPECT_NEAR(p.x, want.x, 1e-5);
    EXPECT_NEAR(p.y, want.y, 1e-5);
    EXPECT_NEAR(p.z, want.z, 1e-5);
}

TEST(EntityPool, FillsReusesLowestFreeSlotAndCountsAllocations)
{
    auto pool = new_pool();
    for (int i = 0; i < ENTITY_MAX; i++) ASSERT_EQ(entity_alloc(pool.get()), i);
    EXPECT_EQ(entity_alloc(pool.get()), -1);
    EXPECT_EQ(pool->count, ENTITY_MAX);
    EXPECT_EQ(pool->first_free, ENTITY_MAX) << "a full pool answers without a scan";

    entity_free(pool.get(), 4000);
    entity_free(pool.get(), 17);
    EXPECT_EQ(entity_alloc(pool.get()), 17);
    EXPECT_EQ(entity_alloc(pool.get()), 4000);
    EXPECT_EQ(entity_alloc(pool.get()), -1);
    EXPECT_EQ(pool->count, ENTITY_MAX + 2);

    // Bad indices are ignored by free.
    entity_free(pool.get(), -1);
    entity_free(pool.get(), ENTITY_MAX);
    EXPECT_EQ(entity_alloc(pool.get()), -1);
}

TEST(EntityPool, GetRejectsOutsideAndFreedIndices)
{
    auto pool = new_pool();
    int a = entity_alloc(pool.get());
    int b = entity_alloc(pool.get());
    entity_free(pool.get(), a);
    struct { int index; bool found; } cases[] = {{-1, false}, {ENTITY_MAX, false}, {INT32_MIN, false},
                                                 {a, false}, {b, true}, {5, false}};
    for (auto &c : cases) EXPECT_EQ(entity_get(pool.get(), c.index) != nullptr, c.found) << c.index;
    EXPECT_EQ(entity_get(pool.get(), b)->index, b);
}

TEST(EntityPool, AllocationResetsAReusedSlot)
{
    auto pool = new_pool();
    int i = entity_alloc(pool.get());
    SceneEntity *e = entity_get(pool.get(), i);
    e->position[0] = 9; e->size[1] = 7; e->colour[2] = 0.2; e->surface[3] = 2; e->texture3 = 44;
    e->decal_texture2[5] = 3; e->opacity = 0.1f; e->parent = 3; e->body = 12; e->snap = 1;
    e->is_static = 1; e->batched = 1; e->has_matrix = 1; e->matrix.m[0] = 5; e->material = 6;
    entity_free(pool.get(), i);
    EXPECT_EQ(pool->slots[i].body, 12);  // freeing leaves the data in place
    ASSERT_EQ(entity_alloc(pool.get()), i);

    EXPECT_EQ(e->index, i);
    EXPECT_EQ(e->position[0], 0.0);
    EXPECT_EQ(e->size[1], 1.0);
    EXPECT_EQ(e->colour[2], 1.0);
    EXPECT_EQ(e->surface[3], 0);
    EXPECT_EQ(e->texture3, 0);
    EXPECT_EQ(e->decal_texture2[5], 0);
    EXPECT_EQ(e->material, 0);
    EXPECT_EQ(e->opacity, 1.0f);
    EXPECT_EQ(e->mesh, nullptr);
    EXPECT_EQ(e->parent, -1);
    EXPECT_EQ(e->body, 0);
    EXPECT_EQ(e->snap + e->is_static + e->batched + e->has_matrix, 0);
    EXPECT_EQ(e->in_use, 1);
    EXPECT_EQ(e->matrix.m[0], 1.0f);
    EXPECT_EQ(e->matrix.m[1], 0.0f);

    e->is_static = 1; e->batched = 1; e->has_matrix = 1;
    entity_clear_batch_flags(e);
    EXPECT_EQ(e->is_static + e->batched, 0);
    EXPECT_EQ(e->has_matrix, 1);
}

TEST(EntityPool, WorldMatrix)
{
    auto pool = new_pool();
    int parent = entity_alloc(pool.get());
    int child = entity_alloc(pool.get());
    int freed = entity_alloc(pool.get());
    entity_free(pool.get(), freed);
    SceneEntity *p = entity_get(pool.get(), parent), *c = entity_get(pool.get(), child);
    Mat4 m;

    // Fresh entity and bad indices give the identity.
    for (int index : {parent, -1, ENTITY_MAX, freed}) {
        entity_world_matrix(&m, pool.get(), index);
        for (int k = 0; k < 16; k++) EXPECT_EQ(m.m[k], (k % 5 == 0) ? 1.0f : 0.0f) << index;
    }

    p->position[0] = 1; p->position[1] = 2; p->position[2] = 3;
    p->rotation[1] = 90;
    p->size[0] = p->size[1] = p->size[2] = 2;
    entity_world_matrix(&m, pool.get(), parent);
    expect_point(m, {0.5, 0, 0}, {1, 2, 2});

    // Rotations compose Rz * Ry * Rx: X first, then Y, then Z.
    c->rotation[0] = 90; c->rotation[2] = 90;
    entity_world_matrix(&m, pool.get(), child);
    expect_point(m, {0, 1, 0}, {0, 0, 1});
    expect_point(m, {1, 0, 0}, {0, 1, 0});

    struct {
        bool has_matrix;
        int parent;
        Vec3 local, want;
    } cases[] = {
        // Explicit matrix (translate by 10 on x): position, rotation and size ignored.
        {true, -1, {0, 0, 0}, {10, 0, 0}},
        // Explicit matrix under the parent: the parent still applies.
        {true, parent, {0, 0, 0}, {1 + 0, 2, 3 - 2 * 10}},
        // Parent freed, or outside the pool: contributes the identity.
        {true, freed, {1, 0, 0}, {11, 0, 0}},
        {true, 9000, {1, 0, 0}, {11, 0, 0}},
        // Parented local transform: child scaled by 0.5 then the parent's transform.
        {false, parent, {1, 0, 0}, {1, 2, 2}},
    };
    for (auto &k : cases) {
        c->has_matrix = k.has_matrix;
        c->parent = k.parent;
        c->rotation[0] = c->rotation[2] = 0;
        c->size[0] = c->size[1] = c->size[2] = 0.5;
        c->position[0] = c->position[1] = c->position[2] = 0;
        c->matrix = mat4_translation({10, 0, 0});
        entity_world_matrix(&m, pool.get(), child);
        SCOPED_TRACE(k.parent);
        expect_point(m, k.local, k.want);
    }

    // A grandparent applies too: moving it moves the child.
    int grand = entity_alloc(pool.get());
    entity_get(pool.get(), grand)->position[0] = 100;
    p->parent = grand;
    c->parent = parent;
    c->has_matrix = 0;
    entity_world_matrix(&m, pool.get(), child);
    expect_point(m, {1, 0, 0}, {101, 2, 2});

    // A cycle of parents does not hang or overflow the stack: the walk ends
    // after as many links as the pool has slots, half of them the parent's.
    p->parent = child;
    c->parent = parent;
    c->has_matrix = 0;
    p->rotation[1] = 0;
    p->size[0] = p->size[1] = p->size[2] = 1;
    c->size[0] = c->size[1] = c->size[2] = 1;
    entity_world_matrix(&m, pool.get(), child);
    expect_point(m, {0, 0, 0}, {ENTITY_MAX / 2 * 1.0, ENTITY_MAX / 2 * 2.0, ENTITY_MAX / 2 * 3.0});
}
