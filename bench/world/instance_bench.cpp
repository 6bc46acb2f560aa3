// Brick lookups by object id whatever ids the server sends, each against the same
// work over ordinary ids in alternated rounds (the median of the rounds' ratios):
// - BM_LookupsWithARepeatedId: the connector pass (world_update_constraints over
//   2,048 connectors) and one 0x28 of 1,000 position records, over 8,191 bricks of
//   which two share an id, against the same world where every id is its own;
// - BM_LookupsWithCollidingIds: a lookup of every brick of 8,192 whose ids are the
//   multiples of a fixed multiplicative hash's inverse (one slot under that hash),
//   against 8,192 sequential ids.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/bench_rounds.h"

#include "net/game.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/wire.h"
#include "physics/physics.h"
#include "world/instance.h"

namespace {

// One world's records; bind() makes it the world the calls act on.
struct LookupWorld {
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream = {};
    PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
    template <typename Id> LookupWorld(int bricks, Id id_of)
    {
        instance_store_clear(store);
        bind();
        for (int i = 0; i < bricks; i++) {
            int32_t e = entity_alloc(pool);
            SceneEntity *se = entity_get(pool, e);
            se->position[0] = (i % 128) * 4.0, se->position[2] = (i / 128) * 4.0;
            se->size[0] = se->size[1] = se->size[2] = 2;
            Brick b = {};
            b.object_id = id_of(i), b.entity = e, b.anchored = 1, b.physical = 1;
            b.size[0] = b.size[1] = b.size[2] = 2;
            b.parent = CONTAINER_ROOT;
            brick_append(&b);
        }
    }
    ~LookupWorld()
    {
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(physics);
        free(store);
        free(pool);
    }
    void bind() { world_bind(pool, physics, store, &stream); }
};

constexpr int kRepeatBricks = 8191, kConnectors = 2048, kRecords = 1000;

// Hinges between neighbouring bricks (none simulated here: the pass joins nothing).
void add_connectors(LookupWorld &w)
{
    InstanceStore *s = w.store;
    for (int c = 0; c < kConnectors; c++) {
        Connector &k = s->connectors[c];
        k = Connector{};
        k.brick_a = s->bricks[(4 * c) % kRepeatBricks].object_id;
        k.brick_b = s->bricks[(4 * c + 1) % kRepeatBricks].object_id;
        k.desc.kind = 1;
        k.desc.axis[1] = 1;
        k.active = 1;
    }
    s->connector_count = kConnectors;
}

// One 0x28 of kRecords position records for bricks spread over the table.
std::string update_payload(const LookupWorld &w)
{
    std::string p(2 + kRecords * 17, '\0');
    uint8_t *q = (uint8_t *)p.data();
    net_put_u16(q, kRecords);
    for (int r = 0; r < kRecords; r++) {
        uint8_t *rec = q + 2 + 17 * r;
        const Brick &b = w.store->bricks[(r * 8) % kRepeatBricks];
        net_put_i32(rec, b.object_id);
        rec[4] = 0x01;
        const SceneEntity *e = entity_get(w.pool, b.entity);
        for (int k = 0; k < 3; k++) net_put_f32(rec + 5 + 4 * k, (float)e->position[k] + 0.5f);
    }
    return p;
}

void BM_LookupsWithARepeatedId(benchmark::State &state)
{
    // the last brick repeats the first brick's id, or has its own
    LookupWorld repeated(kRepeatBricks, [](int i) { return i == kRepeatBricks - 1 ? 1 : i + 1; });
    add_connectors(repeated);
    LookupWorld distinct(kRepeatBricks, [](int i) { return i + 1; });
    add_connectors(distinct);
    std::string repeated_update = update_payload(repeated), distinct_update = update_payload(distinct);
    std::unique_ptr<GameState> g(new GameState());
    NetContext net = game_net_of(g.get());
    const int inner = 5;
    auto work = [&](LookupWorld &w, const std::string &update) {
        w.bind();
        return bench_seconds_per_run(
            [&] {
                world_update_constraints();
                net_dispatch(&net, 0x28, (const uint8_t *)update.data(), (uint32_t)update.size());
            },
            inner);
    };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, [&] { return work(repeated, repeated_update); },
                              [&] { return work(distinct, distinct_update); });
    }
    repeated.bind();
    state.counters["first_holder"] = brick_index_of(1);   // 0: the first brick in table order answers
    state.counters["bricks"] = kRepeatBricks;
    state.counters["connectors"] = kConnectors;
    state.counters["records"] = kRecords;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_LookupsWithARepeatedId)->Unit(benchmark::kMillisecond);

constexpr int kCollidingBricks = 8192;

// x = x (2 - a x) doubles the correct low bits of a's inverse modulo 2^32.
uint32_t odd_inverse(uint32_t a)
{
    uint32_t x = a;
    for (int k = 0; k < 5; k++) x *= 2u - a * x;
    return x;
}

int64_t lookup_pass(LookupWorld &w)
{
    int64_t found = 0;
    for (int32_t i = 0; i < w.store->brick_count; i++) found += brick_index_of(w.store->bricks[i].object_id) == i;
    return found;
}

void BM_LookupsWithCollidingIds(benchmark::State &state)
{
    static const uint32_t inverse = odd_inverse(2654435761u);
    LookupWorld aimed(kCollidingBricks, [](int i) { return (int32_t)((uint32_t)(i + 1) * inverse); });
    LookupWorld sequential(kCollidingBricks, [](int i) { return i + 1; });
    const int inner = 20;
    int64_t found = 0;
    auto pass = [&](LookupWorld &w) {
        w.bind();
        return bench_seconds_per_run([&] { found += lookup_pass(w); }, inner);
    };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0, passes = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, [&] { return pass(aimed); }, [&] { return pass(sequential); });
        passes += 2 * inner;
    }
    state.counters["lookups_per_pass"] = kCollidingBricks;
    state.counters["found_share"] = passes ? (double)found / ((double)passes * kCollidingBricks) : 0;   // 1: every lookup right
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_LookupsWithCollidingIds)->Unit(benchmark::kMillisecond);

}  // namespace
