// Owned-body reports: net_send_owned_bodies over a world of 8,192 bricks of
// which 64 are simulated here (every body due, as after the 0.25 s resend),
// beside a baseline loop that reads the same 64 bodies through the physics
// binding, packs the same 52-byte records and sends them the same way
// ("read_pack_ratio": how many times slower than that loop, the median of
// alternated rounds; goal at most 2).
#include "net/game.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/wire.h"
#include "physics/physics.h"
#include "world/instance.h"
#include "world/world_build.h"

#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The stride of 128 in bench() ties these counts together: 8192 / 128 = 64 unanchored bricks,
// which exactly fill bodies and ids. Raising kBricks or shrinking the stride without raising
// kOwned would write past both arrays.
static const int kBricks = 8192, kOwned = 64;

// Simulated time in seconds, handed to the world through bench_clock; it moves only when report()
// advances it, so resends do not depend on real time.
static double g_clock = 100.0;
static double bench_clock() { return g_clock; }

struct OwnedBench {
    GameState *g;
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
    PhysicsWorld *physics;
    int peer;
    // Parallel arrays in table order: entry i holds the body and the object id of the i-th owned
    // brick, so the baseline never searches the brick table.
    int bodies[kOwned];
    int32_t ids[kOwned];
};

// Owned bricks spread through the table (every 128th); the rest anchored.
static OwnedBench *bench()
{
    // Built on the first call and kept for the whole process, so both benchmarks share one world
    // and one connection.
    static OwnedBench *b = nullptr;
    if (b) return b;
    b = new OwnedBench();
    b->pool = new EntityPool();
    b->store = new InstanceStore();
    instance_store_clear(b->store);
    b->physics = physics_world_create({0, -39.24, 0});
    world_bind(b->pool, b->physics, b->store, &b->stream);
    world_set_clock(bench_clock);
    WorldHost &h = world_ctx()->host;
    bench_world_online();
    h.ownership_allowed = 1, h.quality = 3, h.protocol_level = 2;
    int owned = 0;
    for (int i = 0; i < kBricks; i++) {
        int32_t e = entity_alloc(b->pool);
        SceneEntity *se = entity_get(b->pool, e);
        Brick br = {};
        br.object_id = i + 1;
        br.entity = e;
        br.anchored = i % 128 != 0;
        br.physical = 1;
        for (int k = 0; k < 3; k++) br.size[k] = se->size[k] = 2;
        // A grid of 128 columns by 64 rows, 4 apart with bricks 2 wide, so neighbours do not
        // touch: brick 130 lands at x = 8, z = 4.
        se->position[0] = (i % 128) * 4.0, se->position[2] = (i / 128) * 4.0;
        int32_t index = brick_append(&br);
        if (!br.anchored) {
            brick_make_dynamic(index, 1);
            b->bodies[owned] = se->body;
            b->ids[owned] = br.object_id;
            physics_set_linear_velocity(b->physics, se->body, {1, 2, 3});
            owned++;
        }
    }
    b->g = new GameState();
    GameState *g = b->g;
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    // Both ends must be non-blocking because one thread writes and reads: drain() would otherwise
    // wait forever once the pair is empty.
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    int size = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    g->connection.socket = pair[0];
    g->connection.state = NET_STATE_CONNECTED;
    b->peer = pair[1];
    g->session.online = 1;
    g->session.protocol_level = 2;
    g->settings.gfx_quality = 3;
    world_set_loaded(true);
    return b;
}

// Discards what was sent, stopping when read finds nothing more; without it the socket buffer
// would fill up over the iterations.
static void drain(int fd)
{
    static char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {}
}

static int report()
{
    OwnedBench *b = bench();
    // Longer than the 0.25 s resend, so each call finds all 64 bodies due although nothing here
    // steps the physics.
    g_clock += 0.3;
    NetContext net = game_net_of(b->g);
    net_send_owned_bodies(&net);
    drain(b->peer);
    return 1;
}

static int read_and_pack()
{
    OwnedBench *b = bench();
    static uint8_t out[2 + kOwned * OWNED_RECORD_SIZE];
    for (int i = 0; i < kOwned; i++) {
        int body = b->bodies[i];
        Vec3 p = physics_get_position(b->physics, body), r, lin, ang;
        physics_get_rotation(b->physics, body, &r);
        lin = physics_get_linear_velocity(b->physics, body);
        ang = physics_get_angular_velocity(b->physics, body);
        const Vec3 v[4] = {p, r, lin, ang};
        // Records follow the 2-byte count, so record 1 starts at byte 54. Each is a 4-byte id and
        // four 12-byte vectors, the last float ending at byte 52.
        uint8_t *rec = out + 2 + OWNED_RECORD_SIZE * i;
        net_put_i32(rec, b->ids[i]);
        for (int a = 0; a < 4; a++) {
            net_put_f32(rec + 4 + 12 * a, (float)v[a].x);
            net_put_f32(rec + 8 + 12 * a, (float)v[a].y);
            net_put_f32(rec + 12 + 12 * a, (float)v[a].z);
        }
    }
    net_put_u16(out, kOwned);
    net_send(&b->g->connection, 0x86, out, sizeof out);
    drain(b->peer);
    return 1;
}

static void BM_ReadAndPackBaseline(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(read_and_pack());
}
BENCHMARK(BM_ReadAndPackBaseline)->Unit(benchmark::kMicrosecond);

static void BM_SendOwnedBodies(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(report());
    // The ratio comes from these separate rounds, not from the loop above.
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [] { return bench_seconds_per_run([] { benchmark::DoNotOptimize(report()); }, 300); },
        [] { return bench_seconds_per_run([] { benchmark::DoNotOptimize(read_and_pack()); }, 300); });
    bench_rounds_report(state, &r, "read_pack", "us", 1e6);
    // Only reported beside the ratio; nothing here fails when it is exceeded.
    state.counters["read_pack_goal"] = 2;
}
BENCHMARK(BM_SendOwnedBodies)->Unit(benchmark::kMicrosecond);
