// Brick lookups by object id whatever ids the server sends, each against a
// standard hash map (std::unordered_map) of the same ids doing the same lookups,
// in alternated rounds (the median of the rounds' ratios; "ratio", goal below):
// - BM_LookupsWithARepeatedId: the connector pass (world_update_constraints over
//   2,048 connectors) and one 0x28 of 1,000 position records, over 8,191 bricks of
//   which two share an id; the map's side looks up both bricks of each connector
//   and reads whether each runs here, then reads each record and writes its
//   position into a plain array of the bricks' positions;
// - BM_LookupsWithCollidingIds: a lookup of every brick of 8,192 whose ids are the
//   multiples of a fixed multiplicative hash's inverse (one slot under that hash);
//   the map looks up the same ids.
// "sequential_ratio" (no goal) is the client's same work over the same world with
// ordinary ids (every id its own, or 1 to 8,192) against the aimed ids: a record
// of what the ids alone cost, kept beside the goal.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
constexpr double GOAL_REPEATED = 8, GOAL_COLLIDING = 2;   // the ratios against the map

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

// The baseline's records of one world: each id's first holder in table order, as
// std::unordered_map keeps the first of equal keys emplaced, and plain arrays of
// what the connector pass and the records read and write.
struct MapWorld {
    std::unordered_map<int32_t, int32_t> index;
    std::vector<uint8_t> here;
    std::vector<float> position;   // 3 a brick
    std::vector<int32_t> connector_ids;   // 2 a connector
    explicit MapWorld(const LookupWorld &w)
    {
        const InstanceStore *s = w.store;
        index.reserve((size_t)s->brick_count);
        for (int32_t i = 0; i < s->brick_count; i++) {
            index.emplace(s->bricks[i].object_id, i);
            here.push_back(s->bricks[i].simulated_here);
            const SceneEntity *e = entity_get(w.pool, s->bricks[i].entity);
            for (int k = 0; k < 3; k++) position.push_back((float)e->position[k]);
        }
        for (int32_t c = 0; c < s->connector_count; c++)
            connector_ids.push_back(s->connectors[c].brick_a), connector_ids.push_back(s->connectors[c].brick_b);
    }
    int32_t find(int32_t id) const
    {
        auto it = index.find(id);
        return it == index.end() ? -1 : it->second;
    }
    // Both bricks of every connector and whether both run here; then every record's
    // brick and its new position.
    int64_t pass(const std::string &update)
    {
        int64_t both = 0;
        for (size_t c = 0; c + 1 < connector_ids.size(); c += 2) {
            int32_t a = find(connector_ids[c]), b = find(connector_ids[c + 1]);
            both += a >= 0 && b >= 0 && here[(size_t)a] && here[(size_t)b];
        }
        const uint8_t *q = (const uint8_t *)update.data();
        uint16_t count;
        std::memcpy(&count, q, 2);   // little-endian, as this machine
        for (int r = 0; r < count; r++) {
            const uint8_t *rec = q + 2 + 17 * r;
            int32_t id;
            std::memcpy(&id, rec, 4);
            int32_t i = find(id);
            if (i < 0 || !(rec[4] & 0x01)) continue;
            std::memcpy(&position[(size_t)i * 3], rec + 5, 12);
        }
        return both;
    }
};

void BM_LookupsWithARepeatedId(benchmark::State &state)
{
    // the last brick repeats the first brick's id, or has its own
    LookupWorld repeated(kRepeatBricks, [](int i) { return i == kRepeatBricks - 1 ? 1 : i + 1; });
    add_connectors(repeated);
    LookupWorld distinct(kRepeatBricks, [](int i) { return i + 1; });
    add_connectors(distinct);
    std::string repeated_update = update_payload(repeated), distinct_update = update_payload(distinct);
    MapWorld map(repeated);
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
    int64_t both = 0;
    auto base = [&] { return bench_seconds_per_run([&] { both += map.pass(repeated_update); }, inner); };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state), sequential = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n, [&] { return work(repeated, repeated_update); }, base);
        bench_rounds_pair_run(&sequential, n++, [&] { return work(repeated, repeated_update); },
                              [&] { return work(distinct, distinct_update); });
    }
    benchmark::DoNotOptimize(both);
    repeated.bind();
    state.counters["first_holder"] = brick_index_of(1);   // 0: the first brick in table order answers
    state.counters["map_first_holder"] = map.find(1);     // the same from the map
    state.counters["bricks"] = kRepeatBricks;
    state.counters["connectors"] = kConnectors;
    state.counters["records"] = kRecords;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    bench_rounds_report(state, bench_rounds_pairs_end(&sequential), "sequential", "ms", 1e3);
    state.counters["goal"] = GOAL_REPEATED;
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
    MapWorld map(aimed);
    const int inner = 20;
    int64_t found = 0, map_found = 0;
    auto pass = [&](LookupWorld &w) {
        w.bind();
        return bench_seconds_per_run([&] { found += lookup_pass(w); }, inner);
    };
    auto base = [&] {
        return bench_seconds_per_run(
            [&] {
                for (int32_t i = 0; i < aimed.store->brick_count; i++) map_found += map.find(aimed.store->bricks[i].object_id) == i;
            },
            inner);
    };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state), easy = bench_rounds_pairs_for(state);
    int64_t n = 0, passes = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n, [&] { return pass(aimed); }, base);
        bench_rounds_pair_run(&easy, n++, [&] { return pass(aimed); }, [&] { return pass(sequential); });
        passes += 3 * inner;
    }
    state.counters["lookups_per_pass"] = kCollidingBricks;
    state.counters["found_share"] = passes ? (double)found / ((double)passes * kCollidingBricks) : 0;   // 1: every lookup right
    state.counters["map_found_share"] = n ? (double)map_found / ((double)n * inner * kCollidingBricks) : 0;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    bench_rounds_report(state, bench_rounds_pairs_end(&easy), "sequential", "ms", 1e3);
    state.counters["goal"] = GOAL_COLLIDING;
}
BENCHMARK(BM_LookupsWithCollidingIds)->Unit(benchmark::kMillisecond);

}  // namespace
