// World set-up shared by the benchmarks (see bench_world.h).
#include "bench/support/bench_world.h"

#include "world/instance.h"

static bool answer_online() { return true; }

void bench_world_online()
{
    WorldCallbacks calls = *world_callbacks();
    calls.online = answer_online;
    world_set_callbacks(&calls);
}
