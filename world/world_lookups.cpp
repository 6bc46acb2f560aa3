// Values of the server's messages that arrived before their brick, kept until
// the world build adds it, and the weld links of message 0x05.
// Each list removes an entry by moving its last entry into the hole, and finds
// an id's entry through an index, so a brick's arrival costs the same however
// many values wait.
#include "world/world_lookups.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/seeded_hash.h"
#include "world/instance.h"

struct PendingAppearance {
    int32_t object_id, asset_id;
    uint8_t flags, textured;
    int32_t texture_ids[3];
};

struct PendingMaterial { int32_t object_id; uint8_t material; };

struct PendingHierarchy {
    int32_t object_id;
    int32_t parent;
    char name[32];
};

// A pending list's entries by object id: open addressing over at least twice the
// list's room, each slot the entry's position + 1 (0 empty). Slots come from a
// seed drawn for each world through a strong mix, as the brick id index's do, so
// ids a server chooses cannot be aimed at one run of the table.
constexpr int PENDING_SLOT_BITS = 13;
constexpr uint32_t PENDING_SLOTS = 1u << PENDING_SLOT_BITS;
static_assert(PENDING_SLOTS >= 2 * PENDING_APPEARANCE_MAX && PENDING_SLOTS >= 2 * PENDING_MATERIAL_MAX &&
              PENDING_SLOTS >= 2 * PENDING_HIERARCHY_MAX, "an index is at most half full");
struct PendingIndex {
    int32_t key[PENDING_SLOTS];
    int32_t at[PENDING_SLOTS];
};

// The values waiting for their brick, the weld links and their groups, and the
// brick index by id.
static struct {
    PendingAppearance appearance[PENDING_APPEARANCE_MAX];
    int32_t appearance_count;
    PendingMaterial material[PENDING_MATERIAL_MAX];
    int32_t material_count;
    PendingHierarchy hierarchy[PENDING_HIERARCHY_MAX];
    int32_t hierarchy_count;
    PendingIndex appearance_index, material_index, hierarchy_index;
    uint64_t pending_seed;                   // drawn when the first value is held; 0 after a reset
    NetLinkList links;
    WorldLinkSet link_set;                   // the weld groups of the links last read
    uint32_t pair_keys[2 * LINK_PAIR_MAX];   // hash set of lo << 16 | hi, plus one; 0 empty
    int32_t low_index[65536];                // brick index by the low 16 bits of its id; -1 none, -2 several
} g_world_lookups;

void net_lookups_clear() { memset(&g_world_lookups, 0, sizeof g_world_lookups); }

static uint32_t pending_home(int32_t id)
{
    uint64_t x = seeded_hash_mix((uint64_t)(uint32_t)id ^ g_world_lookups.pending_seed);
    return (uint32_t)(x >> (64 - PENDING_SLOT_BITS));
}

// The slot holding id, or the empty one where it would go.
static uint32_t pending_slot(const PendingIndex *x, int32_t id)
{
    uint32_t h = pending_home(id);
    while (x->at[h] && x->key[h] != id) h = (h + 1) & (PENDING_SLOTS - 1);
    return h;
}

// The position of id's entry in its list, -1 when it holds none.
static int32_t pending_find(const PendingIndex *x, int32_t id) { return x->at[pending_slot(x, id)] - 1; }

static void pending_index_put(PendingIndex *x, int32_t id, int32_t at)
{
    if (!g_world_lookups.pending_seed) g_world_lookups.pending_seed = seeded_hash_seed();
    uint32_t h = pending_slot(x, id);
    x->key[h] = id;
    x->at[h] = at + 1;
}

// Empties id's slot; the run after it moves back so probes stay unbroken.
static void pending_index_erase(PendingIndex *x, int32_t id)
{
    uint32_t hole = pending_slot(x, id);
    if (x->at[hole]) seeded_table_erase(x->key, x->at, PENDING_SLOTS - 1, hole, pending_home);
}

// Takes entry i out of a list of *count entries indexed by x: its last entry moves into the hole.
template <class Entry> static void pending_remove(PendingIndex *x, Entry *list, int32_t *count, int32_t i)
{
    pending_index_erase(x, list[i].object_id);
    int32_t last = --*count;
    if (i == last) return;
    list[i] = list[last];
    x->at[pending_slot(x, list[i].object_id)] = i + 1;
}

// The entry of id in a list indexed by x, a new one at its end when it holds none;
// null when the list is full.
template <class Entry> static Entry *pending_entry(PendingIndex *x, Entry *list, int32_t *count, int32_t max, int32_t id)
{
    int32_t i = pending_find(x, id);
    if (i >= 0) return &list[i];
    if (*count >= max) return nullptr;
    i = (*count)++;
    pending_index_put(x, id, i);
    return &list[i];
}

WorldLinkSet *world_link_set() { return &g_world_lookups.link_set; }

int32_t world_link_find(WorldLinkSet *set, int32_t i)
{
    while (set->parent[i] != i) {
        set->parent[i] = set->parent[set->parent[i]];
        i = set->parent[i];
    }
    return i;
}

bool pending_appearance_store(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                              const int32_t texture_ids[3])
{
    PendingAppearance *slot = pending_entry(&g_world_lookups.appearance_index, g_world_lookups.appearance,
                                            &g_world_lookups.appearance_count, PENDING_APPEARANCE_MAX, object_id);
    if (!slot) return false;
    *slot = {object_id, asset_id, flags, textured, {texture_ids[0], texture_ids[1], texture_ids[2]}};
    return true;
}

void pending_appearance_clear()
{
    g_world_lookups.appearance_count = 0;
    memset(&g_world_lookups.appearance_index, 0, sizeof g_world_lookups.appearance_index);
}

bool pending_appearance_wants_texture(int32_t asset_id)
{
    for (int32_t i = 0; i < g_world_lookups.appearance_count; i++) {
        const PendingAppearance &p = g_world_lookups.appearance[i];
        if (p.asset_id == asset_id && p.textured && p.flags < 0x40) return true;
    }
    return false;
}

bool net_take_pending_spawn_state(int32_t object_id, int32_t *asset_id, uint8_t *flags, uint8_t *textured,
                                  int32_t *t1, int32_t *t2, int32_t *t3)
{
    int32_t i = pending_find(&g_world_lookups.appearance_index, object_id);
    if (i < 0) return false;
    PendingAppearance p = g_world_lookups.appearance[i];
    pending_remove(&g_world_lookups.appearance_index, g_world_lookups.appearance, &g_world_lookups.appearance_count, i);
    *asset_id = p.asset_id; *flags = p.flags; *textured = p.textured;
    *t1 = p.texture_ids[0]; *t2 = p.texture_ids[1]; *t3 = p.texture_ids[2];
    return true;
}

bool pending_material_store(int32_t object_id, uint8_t material)
{
    PendingMaterial *slot = pending_entry(&g_world_lookups.material_index, g_world_lookups.material,
                                          &g_world_lookups.material_count, PENDING_MATERIAL_MAX, object_id);
    if (!slot) return false;
    *slot = {object_id, material};   // a later value replaces the held one
    return true;
}

uint8_t net_take_pending_flag(int32_t object_id)
{
    int32_t i = pending_find(&g_world_lookups.material_index, object_id);
    if (i < 0) return 0;
    uint8_t m = g_world_lookups.material[i].material;
    pending_remove(&g_world_lookups.material_index, g_world_lookups.material, &g_world_lookups.material_count, i);
    return m;
}

bool pending_hierarchy_store(int32_t object_id, int32_t parent, const char *name)
{
    // a later name and parent replace the held ones
    PendingHierarchy *slot = pending_entry(&g_world_lookups.hierarchy_index, g_world_lookups.hierarchy,
                                           &g_world_lookups.hierarchy_count, PENDING_HIERARCHY_MAX, object_id);
    if (!slot) return false;
    PendingHierarchy &h = *slot;
    memset(&h, 0, sizeof h);
    h.object_id = object_id;
    h.parent = parent;
    if (name) strncpy(h.name, name, sizeof h.name - 1);
    return true;
}

void net_apply_pending_hierarchy(int32_t object_id, int32_t brick_index)
{
    Brick *b = brick_get(brick_index);
    if (!b) return;
    int32_t i = pending_find(&g_world_lookups.hierarchy_index, object_id);
    if (i < 0) return;
    b->parent = g_world_lookups.hierarchy[i].parent;
    memcpy(b->name, g_world_lookups.hierarchy[i].name, sizeof b->name);
    b->name[sizeof b->name - 1] = 0;
    pending_remove(&g_world_lookups.hierarchy_index, g_world_lookups.hierarchy, &g_world_lookups.hierarchy_count, i);
    if (b->tool && world_callbacks()->tool_brick) world_callbacks()->tool_brick(brick_index);   // named now
}

static uint16_t rd_u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Inserts the unordered pair; false when it was already present.
static bool pair_insert(uint16_t a, uint16_t b)
{
    uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    uint32_t key = (lo << 16 | hi) + 1;
    uint32_t mask = 2 * LINK_PAIR_MAX - 1;
    uint32_t h = (key * 2654435761u) & mask;
    while (g_world_lookups.pair_keys[h]) {
        if (g_world_lookups.pair_keys[h] == key) return false;
        h = (h + 1) & mask;
    }
    g_world_lookups.pair_keys[h] = key;
    return true;
}

// A weld pair carries only the low 16 bits of each brick's object id. Once ids
// pass 65,535 several bricks can share those bits, so a network id n names the
// brick whose id has the low bits n only when exactly one brick has them; an
// ambiguous or unknown id names none (never a neighbouring id), and the pair
// is left unwelded rather than welding the wrong bricks.
static void low_index_build()
{
    memset(g_world_lookups.low_index, 0xFF, sizeof g_world_lookups.low_index);
    InstanceStore *s = world_ctx()->store;
    for (int32_t i = 0; s && i < s->brick_count && i < BRICK_MAX; i++) {
        int32_t &slot = g_world_lookups.low_index[(uint32_t)s->bricks[i].object_id & 0xFFFF];
        slot = slot == -1 ? i : -2;
    }
}

static int32_t low_index_resolve(uint16_t network_id)
{
    if (network_id == 0) return -1;
    int32_t i = g_world_lookups.low_index[network_id];
    return i >= 0 ? i : -1;
}

// Message 0x05: int32 pair count, then that many {u16 network id a, u16 b}.
// The count is trusted only as far as the payload holds whole pairs.
bool net_read_part_links(const uint8_t *payload, size_t length)
{
    if (!payload || length < 4) return false;
    int32_t announced = (int32_t)(payload[0] | payload[1] << 8 | payload[2] << 16 | (uint32_t)payload[3] << 24);
    size_t present = (length - 4) / 4;
    size_t pairs = announced > 0 ? (size_t)announced : 0;
    if (pairs > present) pairs = present;
    g_world_lookups.links.count = 0;
    memset(g_world_lookups.pair_keys, 0, sizeof g_world_lookups.pair_keys);
    InstanceStore *s = world_ctx()->store;
    low_index_build();
    for (size_t i = 0; i < pairs && g_world_lookups.links.count < LINK_PAIR_MAX; i++) {
        uint16_t a = rd_u16(payload + 4 + 4 * i), b = rd_u16(payload + 6 + 4 * i);
        if (!pair_insert(a, b)) continue;
        int32_t ia = low_index_resolve(a), ib = low_index_resolve(b);
        g_world_lookups.links.a[g_world_lookups.links.count] = a;
        g_world_lookups.links.b[g_world_lookups.links.count] = b;
        g_world_lookups.links.id_a[g_world_lookups.links.count] = ia >= 0 ? s->bricks[ia].object_id : 0;
        g_world_lookups.links.id_b[g_world_lookups.links.count] = ib >= 0 ? s->bricks[ib].object_id : 0;
        g_world_lookups.links.count++;
    }
    if (!s || s->brick_count == 0 || g_world_lookups.links.count == 0) return false;
    WorldLinkSet *set = world_link_set();
    int32_t n = s->brick_count < 8192 ? s->brick_count : 8192;
    set->member_count = n;
    for (int32_t i = 0; i < n; i++) {
        set->parent[i] = i;
        set->anchored[i] = s->bricks[i].anchored;
        set->root_anchored[i] = 0;
    }
    for (int32_t i = 0; i < g_world_lookups.links.count; i++) {
        int32_t a = low_index_resolve(g_world_lookups.links.a[i]), b = low_index_resolve(g_world_lookups.links.b[i]);
        if (a < 0 || b < 0 || a >= n || b >= n) continue;
        int32_t ra = world_link_find(set, a), rb = world_link_find(set, b);
        if (ra != rb) set->parent[ra] = rb;
    }
    for (int32_t i = 0; i < n; i++)
        if (set->anchored[i]) set->root_anchored[world_link_find(set, i)] = 1;
    return true;
}

const NetLinkList *net_link_list() { return &g_world_lookups.links; }

int32_t net_instance_index(uint16_t network_id)
{
    low_index_build();
    return low_index_resolve(network_id);
}

int32_t net_instance_body(int32_t object_id)
{
    WorldContext *w = world_ctx();
    const Brick *b = brick_get(brick_index_of(object_id));
    const SceneEntity *e = (b && w->pool) ? entity_get(w->pool, b->entity) : nullptr;
    return e ? e->body : 0;
}

// An instance reference of the server: negative names a container by its low
// 31 bits; 0 or bit 30 set names nothing; otherwise a brick's object id.
bool net_decode_ref(int32_t ref, int32_t *entity, int32_t *container)
{
    *entity = -1;
    *container = CONTAINER_NONE;
    if (ref < 0) {
        *container = (int32_t)((uint32_t)ref & 0x7FFFFFFFu);
        return true;
    }
    if (ref == 0 || (ref & 0x40000000)) return true;
    const Brick *b = brick_get(brick_index_of(ref));
    if (!b) return false;
    *entity = b->entity;
    return true;
}

static double unwrap(double current, double target)
{
    if (!std::isfinite(current) || !std::isfinite(target)) return target;
    double d = target - current;
    double turns = std::floor((d + 180.0) / 360.0);
    return target - turns * 360.0;
}

Vec3 euler_unwrap_towards(Vec3 current, Vec3 target)
{
    return {unwrap(current.x, target.x), unwrap(current.y, target.y), unwrap(current.z, target.z)};
}

void world_free_stream_buffers()
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s) return;
    free(s->buffer);
    free(s->links_buffer);
    s->buffer = nullptr;
    s->links_buffer = nullptr;
    s->links_size = 0;
    s->record_count = 0;
    s->records_done = 0;
    s->building = 0;
    s->bodies_phase = 0;
    s->body_index = 0;
    s->refine_passes = 0;
    s->read_offset = 0;
    s->size = 0;
    s->link_phase_active = 0;
    s->link_phase = 0;
    s->spawn_pending = 0;
    s->spawn_received = 0;
}
