// Place feed: one heap entity pool and instance store, one physics world that
// lives for the process, emptied (bodies and joints) before every input. The
// renderer is absent, so the reader's meshes stay unset.
#include "tests/support/place_feed.h"

#include "physics/physics.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/place_file.h"
#include "world/shared_storage.h"

#include <sched.h>

#include <chrono>
#include <cstring>
#include <vector>

void place_feed(const uint8_t *data, size_t size)
{
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    static PhysicsWorld *world = physics_world_create({0, -39.24, 0});
    if (!world) return;
    world_bind(pool, world, store, nullptr);
    physics_joints_clear(world);
    for (int i = 0; i < ENTITY_MAX; i++)
        if (pool->slots[i].in_use && pool->slots[i].body) physics_body_destroy(world, pool->slots[i].body);
    std::memset(pool, 0, sizeof *pool);
    instance_store_clear(store);
    if (size > 0) {
        std::vector<uint8_t> rest(data + 1, data + size);   // exactly the input's bytes, no terminator
        if (data[0] & 1) shared_storage_apply_sync(rest.data(), rest.size());
        else if (place_xml_load((const char *)rest.data(), rest.size(), pool, world) >= 0)
            physics_step(world, 1.0f / 60.0f);
    }
    world_bind(nullptr, nullptr, nullptr, nullptr);
}

bool place_load_wait(void (*step)(), int *frames)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);   // ends only a run that already failed
    int n = 0;
    while (place_load_state() == PLACE_LOAD_READING || place_load_state() == PLACE_LOAD_BUILDING) {
        if (std::chrono::steady_clock::now() > until) return false;
        step();
        n++;
        if (place_load_state() == PLACE_LOAD_READING) sched_yield();
    }
    if (frames) *frames = n;
    return true;
}
