// Test fixture for the world model: a bound entity pool, instance store and
// stream state (optionally a physics world), an injectable clock, and a writer
// of snapshot records byte by byte in the wire layout (little-endian, packed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/instance.h"
#include "world/world_build.h"

struct RecordSpec {
    uint32_t id = 1;
    uint8_t shape_byte = 0;
    uint8_t anchored = 1;
    float pos[3] = {0, 0, 0};
    float size[3] = {4, 1, 2};
    float colour[3] = {0.5f, 0.5f, 0.5f};
    uint8_t surface[6] = {0, 0, 0, 0, 0, 0};
    float rot[3] = {0, 0, 0};
    float glow = 0;
    float opacity = 1;
};

void put_u32(std::vector<uint8_t> &out, uint32_t v);
void put_u16(std::vector<uint8_t> &out, uint16_t v);
void put_f32(std::vector<uint8_t> &out, float v);
void put_record(std::vector<uint8_t> &out, const RecordSpec &r);              // 68 bytes
std::vector<uint8_t> snapshot_chunk(int32_t total, const std::vector<RecordSpec> &records);
// Frames of a world of a 400x1x400 anchored floor (id 1) and the extra bricks, and the spawn at (0, 4, 0).
std::string peer_floor_world(const std::vector<RecordSpec> &extra = {});
RecordSpec record_cube(uint32_t id, float x, float y, float z, float size); // an anchored cube brick
std::vector<uint8_t> links_payload(int32_t announced, const std::vector<std::pair<uint16_t, uint16_t>> &pairs);

// Fresh world records, bound for the duration of a test.
struct WorldFixture {
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
    PhysicsWorld *physics;
    explicit WorldFixture(bool with_physics = false);
    ~WorldFixture();
    int32_t add_brick(int32_t object_id, const char *name = "", ContainerId parent = CONTAINER_ROOT,
                      bool anchored = true, float sx = 4, float sy = 1, float sz = 2); // brick index
    void run_build(int max_frames = 100000);   // world_stream_step until built
};

// The world's answer to "is the game online", the other calls up kept; a WorldFixture starts and ends offline.
void test_world_online(bool on);

// Clock: frozen at a value, or advancing by a step at every read.
void test_clock_set(double now, double step_per_read = 0);
double test_clock();
int test_clock_reads();
