// World set-up shared by the benchmarks (see bench_world.h).
#include "bench/support/bench_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "world/entity.h"
#include "world/instance.h"

// Helpers that put the bound world into a state the benchmarks can measure, plus a text generator
// that touches no world. A world must already be bound before a brick is added, since the append
// and the body creation take no world argument.
static bool answer_online() { return true; }

void bench_world_online()
{
    WorldCallbacks calls = *world_callbacks();
    calls.online = answer_online;
    world_set_callbacks(&calls);
}

int32_t bench_world_add_brick(EntityPool *pool, int32_t id, double x, double y, double z, float sx, float sy, float sz,
                              bool anchored)
{
    int32_t e = entity_alloc(pool);
    SceneEntity *se = entity_get(pool, e);
    se->position[0] = x, se->position[1] = y, se->position[2] = z;
    se->size[0] = sx, se->size[1] = sy, se->size[2] = sz;
    // Fields not set below stay zero. The entity's index goes into the record before the append,
    // and the body is made last because it needs the index the append returns.
    Brick b;
    std::memset(&b, 0, sizeof b);
    b.object_id = id;
    b.entity = e;
    b.anchored = anchored;
    b.physical = 1;
    b.size[0] = sx, b.size[1] = sy, b.size[2] = sz;
    b.parent = CONTAINER_ROOT;
    int32_t i = brick_append(&b);
    brick_body_create(i);
    return i;
}

std::string bench_grid_obj(int quads)
{
    std::string text;
    char line[96];
    int side = quads + 1;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", i * 0.5, std::sin(i * 0.1) * std::cos(j * 0.07), j * 0.5);
            text += line;
        }
    for (int j = 0; j < quads; j++)
        for (int i = 0; i < quads; i++) {
            // OBJ vertices count from 1, row by row. With quads = 2 a row has 3 vertices, so the
            // first cell gives a = 1, b = 2, c = 4, d = 5 and the faces 1 4 2 and 2 4 5.
            int a = j * side + i + 1, b = a + 1, c = a + side, d = c + 1;
            snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, c, b, b, c, d);
            text += line;
        }
    return text;
}
