// Test fixture for the world model: bound records, clock and record writer.
#include "tests/support/world_fixture.h"

#include "tests/support/game_peer.h"

#include <cstdlib>
#include <cstring>

#include "screens/status.h"
#include "world/world_lookups.h"
#include "world/shared_storage.h"

// Writes snapshot and link bytes for tests and sets up a world model for them to act on. The
// writers append to the caller's buffer, lowest byte first, and the larger ones are built from the
// smaller. The fixture allocates the records, binds them and installs a test clock; its destructor
// unbinds them before freeing the memory. In between, a test adds bricks directly or steps the
// stream until it is built. The clock is shared by the whole file, and each new fixture resets it.
void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put_f32(std::vector<uint8_t> &out, float v)
{
    // Copies the float's bits unchanged, so 1.0f goes out as 00 00 80 3F.
    uint32_t u;
    memcpy(&u, &v, 4);
    put_u32(out, u);
}

// The order of the fields is the layout: 4 bytes of id, 2 single bytes, 36 of position, size and
// colour, 6 of surfaces, 12 of rotation and 8 of glow and opacity make 68.
void put_record(std::vector<uint8_t> &out, const RecordSpec &r)
{
    put_u32(out, r.id);
    out.push_back(r.shape_byte);
    out.push_back(r.anchored);
    for (float v : r.pos) put_f32(out, v);
    for (float v : r.size) put_f32(out, v);
    for (float v : r.colour) put_f32(out, v);
    for (uint8_t v : r.surface) out.push_back(v);
    for (float v : r.rot) put_f32(out, v);
    put_f32(out, r.glow);
    put_f32(out, r.opacity);
}

std::vector<uint8_t> snapshot_chunk(int32_t total, const std::vector<RecordSpec> &records)
{
    std::vector<uint8_t> out;
    // The total is written as given, not counted from the records, so one chunk can carry part of
    // a larger world.
    put_u32(out, (uint32_t)total);
    for (const RecordSpec &r : records) put_record(out, r);
    return out;
}

std::vector<uint8_t> links_payload(int32_t announced, const std::vector<std::pair<uint16_t, uint16_t>> &pairs)
{
    std::vector<uint8_t> out;
    put_u32(out, (uint32_t)announced);
    for (auto &p : pairs) { put_u16(out, p.first); put_u16(out, p.second); }
    return out;
}

static double clock_now, clock_step;
static int clock_reads;

void test_clock_set(double now, double step_per_read)
{
    clock_now = now;
    clock_step = step_per_read;
    clock_reads = 0;
}

// Returns the time before stepping: set to 100 with a step of 0.5, it reads 100, then 100.5.
double test_clock()
{
    clock_reads++;
    double t = clock_now;
    clock_now += clock_step;
    return t;
}

int test_clock_reads() { return clock_reads; }

static bool answer_online() { return true; }

void test_world_online(bool on)
{
    // Starts from a copy of the current callbacks, because setting a fresh struct would drop the
    // others.
    WorldCallbacks calls = *world_callbacks();
    calls.online = on ? answer_online : nullptr;
    world_set_callbacks(&calls);
}

WorldFixture::WorldFixture(bool with_physics)
{
    pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    instance_store_clear(store);
    memset(&stream, 0, sizeof stream);
    physics = with_physics ? physics_world_create({0, -39.24, 0}) : nullptr;
    net_lookups_clear();
    shared_storage_clear();
    test_clock_set(100.0);
    world_bind(pool, physics, store, &stream);
    world_set_clock(test_clock);
    test_world_online(false);
    // An idle machine: the CPU-limit check of a load decides nothing by how busy the test machine is.
    status_set_cpu_source([] { return 0.0; });
    cpu_limit_reset();
    weld_groups_mark_dirty();
}

WorldFixture::~WorldFixture()
{
    world_free_stream_buffers();
    if (physics) physics_world_destroy(physics);
    // Unbinding comes before the frees below, so the world is not left bound to freed records.
    world_bind(nullptr, nullptr, nullptr, nullptr);
    world_set_clock(nullptr);
    test_world_online(false);
    status_set_cpu_source(nullptr);
    cpu_limit_reset();
    free(store);
    free(pool);
}

int32_t WorldFixture::add_brick(int32_t object_id, const char *name, ContainerId parent, bool anchored,
                                float sx, float sy, float sz)
{
    int32_t e = entity_alloc(pool);
    // With no entity to be had, nothing is appended and the caller gets -1.
    if (e < 0) return -1;
    SceneEntity *se = entity_get(pool, e);
    se->size[0] = sx; se->size[1] = sy; se->size[2] = sz;
    Brick b;
    memset(&b, 0, sizeof b);
    b.object_id = object_id;
    b.entity = e;
    b.anchored = anchored;
    b.physical = 1;
    b.textured = 1;
    b.size[0] = sx; b.size[1] = sy; b.size[2] = sz;
    b.parent = parent;
    // The last byte stays zero from the memset, so a name too long for the field is cut but still
    // terminated.
    strncpy(b.name, name, sizeof b.name - 1);
    return brick_append(&b);
}

// Gives up silently after max_frames, so a caller that needs a finished world must check
// stream.built.
void WorldFixture::run_build(int max_frames)
{
    for (int i = 0; i < max_frames && !stream.built; i++) world_stream_step();
}

std::string peer_floor_world(const std::vector<RecordSpec> &extra)
{
    RecordSpec floor;
    // The floor takes id 1, which is also the RecordSpec default, so extra bricks need ids of
    // their own.
    floor.id = 1;
    floor.anchored = true;
    floor.pos[1] = -0.5f;
    floor.size[0] = 400, floor.size[1] = 1, floor.size[2] = 400;
    std::vector<RecordSpec> records = {floor};
    records.insert(records.end(), extra.begin(), extra.end());
    std::vector<uint8_t> chunk = snapshot_chunk((int32_t)records.size(), records);
    return peer_frame(0x01, std::string(chunk.begin(), chunk.end())) + peer_frame(0x22, peer_f32s({0, 4, 0}));
}

RecordSpec record_cube(uint32_t id, float x, float y, float z, float size)
{
    RecordSpec r;
    r.id = id;
    r.pos[0] = x, r.pos[1] = y, r.pos[2] = z;
    r.size[0] = r.size[1] = r.size[2] = size;
    return r;
}
