// Instance store: the brick, group, connector and script-part tables, their tree
// of containers, the script instance operations, brick removal and the shared
// primitive meshes. Bricks are looked up by object id through an index kept in
// step with the table, because removal moves the last brick into the hole.
#include "world/instance.h"


#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/audio.h"
#include "platform/files.h"
#include "platform/seeded_hash.h"
#include "world/material.h"
#include "world/shared_storage.h"
#include "platform/utf8.h"

// The world the calls below act on (its pools, physics, store and stream, and
// its clock), and the calls up that the game registers at start-up.
static struct {
    WorldContext context;
    WorldCallbacks calls;
    int64_t bricks_visited;   // by the passes over the brick table that count them
} g_instance;

WorldContext *world_ctx() { return &g_instance.context; }

SceneEntity *world_entity(int32_t index)
{
    return g_instance.context.pool ? entity_get(g_instance.context.pool, index) : nullptr;
}

void world_bind(EntityPool *pool, PhysicsWorld *physics, InstanceStore *store, WorldStreamState *stream)
{
    // The clock is carried over the bind. The rest of the context, the loaded flag and host
    // settings included, starts afresh.
    double (*clock)() = g_instance.context.clock;
    g_instance.context = WorldContext{};
    g_instance.context.pool = pool;
    g_instance.context.physics = physics;
    g_instance.context.store = store;
    g_instance.context.stream = stream;
    g_instance.context.clock = clock ? clock : platform_time;
}

// Null leaves an empty record, so each callback has to be tested before it is called, as
// world_online does.
void world_set_callbacks(const WorldCallbacks *calls) { g_instance.calls = calls ? *calls : WorldCallbacks{}; }
const WorldCallbacks *world_callbacks() { return &g_instance.calls; }
bool world_online() { return g_instance.calls.online && g_instance.calls.online(); }

bool world_simulates_bodies()
{
    const WorldHost &h = g_instance.context.host;
    // Offline there is no one else to simulate, so the answer is true; online it takes both
    // permission and a quality of at least 3.
    return !world_online() || (h.ownership_allowed && h.quality >= 3);
}

bool world_is_loaded() { return g_instance.context.loaded != 0; }
void world_set_loaded(bool loaded) { g_instance.context.loaded = loaded ? 1 : 0; }

void world_set_clock(double (*clock)()) { g_instance.context.clock = clock ? clock : platform_time; }
double world_now() { return g_instance.context.clock ? g_instance.context.clock() : platform_time(); }
// Going through a 64-bit integer makes the count wrap after 2^32 ms instead of overflowing the
// conversion: 4294968 s gives 704. Compare such times by unsigned difference.
uint32_t world_now_ms() { return (uint32_t)(int64_t)(world_now() * 1000.0); }

// ---- id, entity and simulated-here indexes ----

static bool bit_of(const uint64_t *bits, int32_t i) { return bits[i >> 6] >> (i & 63) & 1; }

static void bit_set(uint64_t *bits, int32_t i, bool on)
{
    // Brick 70 is bit 6 of word 1.
    uint64_t m = (uint64_t)1 << (i & 63);
    bits[i >> 6] = on ? bits[i >> 6] | m : bits[i >> 6] & ~m;
}

// The first brick index from from on whose bit is set, -1 none.
static int32_t bit_next(const InstanceStore *s, const uint64_t *bits, int32_t from)
{
    if (from < 0) from = 0;
    // The word count is rounded up, so 130 bricks are searched in 3 words.
    for (int32_t w = from >> 6; w < (s->brick_count + 63) >> 6; w++) {
        uint64_t word = bits[w];
        // In the first word the bits below from are masked off; later words are taken whole.
        if (w == from >> 6) word &= ~(uint64_t)0 << (from & 63);
        if (!word) continue;
        int32_t i = w * 64 + __builtin_ctzll(word);
        // The last word can reach past the table, so a bit found there is checked against the
        // count.
        return i < s->brick_count ? i : -1;
    }
    return -1;
}

static void here_bit_set(InstanceStore *s, int32_t i, bool here) { bit_set(s->here_bits, i, here); }

// The id index: one slot per distinct object id, holding the id's first holder in
// table order (what a scan of the table answers); the bricks that share an id are
// linked in a ring, so the next holder is found among them when the first goes.
// Slots come from a seed drawn for each world through a strong mix, so ids a
// server chooses cannot be aimed at one run of the table.
static uint32_t id_slot(const InstanceStore *s, int32_t id)
{
    // The id is made unsigned before widening, so a negative id does not spread its sign over the
    // upper half of the key.
    uint64_t x = seeded_hash_mix((uint64_t)(uint32_t)id ^ s->id_seed);
    return (uint32_t)(x >> (64 - BRICK_ID_SLOT_BITS));
}

static int32_t id_find_slot(const InstanceStore *s, int32_t id)
{
    uint32_t h = id_slot(s, id);
    // A stored 0 means an empty slot, which is why indices are kept plus one. The walk ends at the
    // id or at an empty slot, so the table must never fill up.
    while (s->id_index[h]) {
        if (s->id_key[h] == id) return (int32_t)h;
        h = (h + 1) & (BRICK_ID_SLOTS - 1);
    }
    return -1;
}

static void id_insert(InstanceStore *s, int32_t id, int32_t index)
{
    // Zero means no seed yet, as after instance_store_clear. It has to be drawn before the first
    // id is placed, since each slot depends on it.
    if (!s->id_seed) s->id_seed = seeded_hash_seed();
    uint32_t h = id_slot(s, id);
    while (s->id_index[h] && s->id_key[h] != id) h = (h + 1) & (BRICK_ID_SLOTS - 1);
    if (!s->id_index[h]) {
        s->id_key[h] = id;
        s->id_index[h] = index + 1;
        // A brick that shares its id with no other is a ring of one, linked to itself; id_remove
        // and id_move test for that.
        s->id_ring_next[index] = s->id_ring_prev[index] = index;
        return;
    }
    // A further holder is linked in right after the first one, so the ring does not follow table
    // order.
    int32_t first = s->id_index[h] - 1, after = s->id_ring_next[first];
    s->id_ring_next[index] = after;
    s->id_ring_prev[index] = first;
    s->id_ring_next[first] = s->id_ring_prev[after] = index;
    // The slot must name the lowest index. A brick appended at the end never takes it over from an
    // earlier holder.
    if (index < first) s->id_index[h] = index + 1;
}

// Removes a slot; the run after it moves back so probes stay unbroken.
static void id_erase_slot(InstanceStore *s, uint32_t hole)
{
    seeded_table_erase(s->id_key, s->id_index, BRICK_ID_SLOTS - 1, hole, [s](int32_t id) { return id_slot(s, id); });
}

// Brick index leaves the index (before the table moves anything into its place).
static void id_remove(InstanceStore *s, int32_t index)
{
    // The id is read from the table, so this has to run while the leaving brick still stands at
    // index.
    int32_t h = id_find_slot(s, s->bricks[index].object_id);
    if (h < 0) return;
    int32_t next = s->id_ring_next[index], prev = s->id_ring_prev[index];
    // The last holder of an id takes the slot with it.
    if (next == index) {
        id_erase_slot(s, (uint32_t)h);
        return;
    }
    s->id_ring_next[prev] = next;
    s->id_ring_prev[next] = prev;
    s->id_ring_next[index] = s->id_ring_prev[index] = index;
    // When another holder is the first one, the slot is already right and only the links had to
    // change.
    if (s->id_index[h] - 1 != index) return;
    // Since the ring is unordered, all remaining holders are compared. If bricks 3, 7 and 5 share
    // an id and 3 goes, 5 becomes the first and the slot stores 6.
    int32_t first = next;
    for (int32_t k = s->id_ring_next[next]; k != next; k = s->id_ring_next[k])
        if (k < first) first = k;
    s->id_index[h] = first + 1;
}

// The brick at from now stands at to (a hole below it that removal fills).
static void id_move(InstanceStore *s, int32_t from, int32_t to)
{
    // The id is read at the new place, so the brick must be copied there before this call.
    int32_t h = id_find_slot(s, s->bricks[to].object_id);
    if (h < 0) return;
    int32_t next = s->id_ring_next[from], prev = s->id_ring_prev[from];
    if (next == from) {
        s->id_ring_next[to] = s->id_ring_prev[to] = to;
    } else {
        // The links travel with the brick, and both neighbours are turned to its new index. In a
        // ring of two they are the same brick, and both its links end at to.
        s->id_ring_next[to] = next;
        s->id_ring_prev[to] = prev;
        s->id_ring_next[prev] = s->id_ring_prev[next] = to;
    }
    int32_t first = s->id_index[h] - 1;
    // Moving down can put a brick ahead of the current first holder: with holders 4 and 9, moving
    // 9 to 2 makes the slot store 3.
    if (first == from || to < first) s->id_index[h] = to + 1;
}

// Rebuilds each index from the brick table alone, for use after bricks were written without the
// calls that keep them in step. The ring links need no clearing, because id_insert writes both for
// each brick.
void instance_store_reindex(InstanceStore *s)
{
    memset(s->id_index, 0, sizeof s->id_index);
    memset(s->brick_of_entity, 0, sizeof s->brick_of_entity);
    memset(s->here_bits, 0, sizeof s->here_bits);
    memset(s->unanchored_bits, 0, sizeof s->unanchored_bits);
    s->model_bricks = 0;
    for (int32_t i = 0; i < s->brick_count; i++) {
        s->model_bricks += s->bricks[i].tool || s->bricks[i].accessory;
        bit_set(s->unanchored_bits, i, !s->bricks[i].anchored);
        id_insert(s, s->bricks[i].object_id, i);
        here_bit_set(s, i, s->bricks[i].simulated_here);
        int32_t e = s->bricks[i].entity;
        // If two bricks name one entity, the one earlier in the table keeps it.
        if (e >= 0 && e < ENTITY_MAX && !s->brick_of_entity[e]) s->brick_of_entity[e] = i + 1;
    }
}

void instance_store_clear(InstanceStore *s)
{
    // This wipes the tables without releasing what they name: entities, bodies and joints have to
    // be dropped by the caller, because their handles are lost here.
    memset(s, 0, sizeof *s);
    weld_groups_mark_dirty();   // the groups spoke of the old table's indices
    connectors_reset();         // and the pairs that broke, of its bricks
    // After the wipe the entity would be 0, which is a real slot, so unused parts are set to -1.
    for (ScriptPart &p : s->parts) p.entity = -1;
}

int32_t brick_index_of(int32_t object_id)
{
    InstanceStore *s = g_instance.context.store;
    if (!s) return -1;
    int32_t h = id_find_slot(s, object_id);
    return h < 0 ? -1 : s->id_index[h] - 1;
}

int32_t brick_index_of_entity(int32_t entity)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || entity < 0 || entity >= ENTITY_MAX) return -1;
    int32_t i = s->brick_of_entity[entity] - 1;
    // The entry is checked against the brick itself, so one left behind by a changed table gives
    // -1 and not the wrong brick.
    return (i >= 0 && i < s->brick_count && s->bricks[i].entity == entity) ? i : -1;
}

Brick *brick_get(int32_t index)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || index < 0 || index >= s->brick_count) return nullptr;
    // The pointer names a place in the table. After brick_remove_at another brick may stand there,
    // so look it up again.
    return &s->bricks[index];
}

// Copies the brick to the end of the table and enters it in every index. Returns its place, or -1
// when there is no store or no room.
int32_t brick_append(const Brick *brick)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || s->brick_count >= BRICK_MAX) return -1;
    int32_t i = s->brick_count++;
    s->brick_changes++;
    // The copy comes before the index calls, so the table already holds the brick they enter.
    s->bricks[i] = *brick;
    s->model_bricks += brick->tool || brick->accessory;
    id_insert(s, brick->object_id, i);
    if (brick->entity >= 0 && brick->entity < ENTITY_MAX) s->brick_of_entity[brick->entity] = i + 1;
    here_bit_set(s, i, brick->simulated_here);
    bit_set(s->unanchored_bits, i, !brick->anchored);
    return i;
}

// The flag has to be changed through this call: written straight into the brick, it would leave
// here_bits behind and brick_next_simulated_here would walk the wrong bricks.
void brick_set_simulated_here(int32_t index, uint8_t here)
{
    Brick *b = brick_get(index);
    if (!b) return;
    if (b->simulated_here && !here) g_instance.context.store->body_changes++;   // a body it kept may go now
    b->simulated_here = here;
    here_bit_set(g_instance.context.store, index, here);
}

void bricks_visited_add(int64_t n) { g_instance.bricks_visited += n; }
int64_t bricks_visited() { return g_instance.bricks_visited; }

// To walk these bricks, start at 0 and pass the last answer plus 1 until -1 comes back.
int32_t brick_next_simulated_here(int32_t from)
{
    InstanceStore *s = g_instance.context.store;
    return s ? bit_next(s, s->here_bits, from) : -1;
}

void brick_set_anchored(int32_t index, uint8_t anchored)
{
    Brick *b = brick_get(index);
    if (!b) return;
    b->anchored = anchored ? 1 : 0;
    // The bit holds the opposite of the flag, so that brick_next_unanchored can skip whole words
    // of anchored bricks.
    bit_set(g_instance.context.store->unanchored_bits, index, !b->anchored);
}

int32_t brick_next_unanchored(int32_t from)
{
    InstanceStore *s = g_instance.context.store;
    return s ? bit_next(s, s->unanchored_bits, from) : -1;
}

// Returns the former index of the brick that was moved into i, or -1 when none moved or i was out
// of range. Indices held elsewhere must follow that move. The entity and body of the removed brick
// are left to the caller.
int32_t brick_remove_at(int32_t i)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || i < 0 || i >= s->brick_count) return -1;
    Brick &gone = s->bricks[i];
    s->model_bricks -= gone.tool || gone.accessory;
    // This comes first because id_remove reads the id from the place that is overwritten below.
    id_remove(s, i);
    // The entity's entry is cleared only if it points at this brick; another brick may have taken
    // it over.
    if (gone.entity >= 0 && gone.entity < ENTITY_MAX && s->brick_of_entity[gone.entity] == i + 1)
        s->brick_of_entity[gone.entity] = 0;
    int32_t last = --s->brick_count;
    s->brick_changes++;
    // Of 10 bricks, removing number 3 moves number 9 into its place and returns 9. Removing number
    // 9 moves nothing.
    if (last != i) {
        s->bricks[i] = s->bricks[last];
        Brick &moved = s->bricks[i];
        id_move(s, last, i);
        if (moved.entity >= 0 && moved.entity < ENTITY_MAX) s->brick_of_entity[moved.entity] = i + 1;
    }
    // Copying the last bit before clearing it also covers the removal of the last brick: its bit
    // is copied onto itself and then cleared.
    here_bit_set(s, i, bit_of(s->here_bits, last));
    here_bit_set(s, last, false);
    bit_set(s->unanchored_bits, i, bit_of(s->unanchored_bits, last));
    bit_set(s->unanchored_bits, last, false);
    memset(&s->bricks[last], 0, sizeof(Brick));
    weld_groups_mark_dirty();
    return last != i ? last : -1;
}

bool brick_is_baseplate_like(int32_t index)
{
    const Brick *b = brick_get(index);
    if (!b) return false;
    const float *sz = b->size;
    // A 64 x 4 x 64 brick counts, and so does 128 x 10 x 128, but 100 x 10 x 100 is too thick for
    // its width.
    return sz[0] >= 64 && sz[2] >= 64 && (sz[1] <= 4 || (sz[0] >= 128 && sz[2] >= 128));
}

int32_t loose_brick_find(int32_t entity)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || entity < 0) return -1;
    for (int32_t i = 0; i < s->loose_count; i++)
        if (s->loose[i].entity == entity) return i;
    return -1;
}

// Removes one entry with this id and says whether there was one. The last entry fills the gap, so
// the order is lost, and an id listed twice has to be taken twice.
static bool take_from_list(int32_t *list, int32_t *count, int32_t id)
{
    for (int32_t i = 0; i < *count; i++) {
        if (list[i] != id) continue;
        list[i] = list[--*count];
        return true;
    }
    return false;
}

bool pending_take_nonphysical(int32_t object_id)
{
    InstanceStore *s = g_instance.context.store;
    return s && take_from_list(s->pending_nonphysical, &s->pending_nonphysical_count, object_id);
}

bool pending_take_clickable(int32_t object_id)
{
    InstanceStore *s = g_instance.context.store;
    return s && take_from_list(s->pending_clickable, &s->pending_clickable_count, object_id);
}

// ---- helpers ----


ScriptPart *instance_script_part(int32_t entity)
{
    // Unused parts hold entity -1, so a negative entity is turned away before the search. The
    // search runs over the whole parts table.
    if (!g_instance.context.store || entity < 0) return nullptr;
    for (ScriptPart &p : g_instance.context.store->parts)
        if (p.used && p.entity == entity) return &p;
    return nullptr;
}

// An entity without a brick gives index -1, which brick_get turns into null.
static Brick *brick_of(int32_t entity) { return brick_get(brick_index_of_entity(entity)); }

// An empty name matches nothing, so unnamed things cannot be found by name. Letter case is
// ignored.
static bool name_is(const char *a, const char *name) { return a[0] && ascii_casecmp(a, name) == 0; }

// The first field tells what was found: 0 nothing, 1 a script part or brick given by entity, 2 a
// group or stored model given by container id, 3 a stored part given by its index.
static InstanceRef ref_none() { return {0, -1, -1}; }

static void copy_name(char *dst, size_t size, const char *src)
{
    // At most size - 1 bytes are copied, which leaves room for the closing zero; a longer name is
    // cut.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// ---- table queries ----

int32_t instance_list_parts(int32_t *out, int32_t max)
{
    InstanceStore *s = g_instance.context.store;
    int32_t n = 0;
    if (!s) return 0;
    // Script parts come first, so when max is small it is bricks that are left out.
    for (const ScriptPart &p : s->parts)
        if (p.used && n < max) out[n++] = p.entity;
    for (int32_t i = 0; i < s->brick_count && n < max; i++)
        if (s->bricks[i].entity != -1) out[n++] = s->bricks[i].entity;
    return n;
}

int32_t instance_list_parts_checked(int32_t *out, int32_t max)
{
    if (!out || max < 1) return 0;
    return instance_list_parts(out, max);
}

int32_t instance_brick_object_id(int32_t entity)
{
    // A script part has no object id and answers 0, the same as an unknown entity.
    if (entity == -1 || instance_script_part(entity)) return 0;
    const Brick *b = brick_of(entity);
    return b ? b->object_id : 0;
}

int32_t instance_entity_of_object(int32_t object_id)
{
    // Id 0 stands for no object, so it is not looked up even if a brick carries it.
    if (object_id == 0) return -1;
    const Brick *b = brick_get(brick_index_of(object_id));
    return b ? b->entity : -1;
}

const char *instance_brick_name(int32_t entity)
{
    const Brick *b = brick_of(entity);
    return (b && b->name[0]) ? b->name : nullptr;
}

ContainerId instance_get_parent(int32_t entity)
{
    if (const ScriptPart *p = instance_script_part(entity)) return p->parent;
    if (const Brick *b = brick_of(entity)) return b->parent;
    return CONTAINER_NONE;
}

static const InstanceGroup *group_used(ContainerId c)
{
    InstanceStore *s = g_instance.context.store;
    // Negative ids stand for the root, storage or nothing, and are refused before the table is
    // read.
    if (!s || c < 0 || c >= GROUP_MAX || c >= s->group_count || !s->groups[c].in_use) return nullptr;
    return &s->groups[c];
}

ContainerId instance_group_parent(ContainerId c)
{
    if (c == CONTAINER_STORAGE) return CONTAINER_NONE;
    if (const InstanceGroup *g = group_used(c)) return g->parent;
    // A group id that is not in use, and a negative id above -100, are answered with the root.
    if (c > -100) return CONTAINER_ROOT;
    const SharedStorageModel *m = shared_storage_get_model(-100 - c);
    if (!m) return CONTAINER_NONE;
    // Stored model i is container -100 - i. For container -105 the model is 5; a parent index of 2
    // gives -102, and a negative one gives storage itself.
    return m->parent < 0 ? CONTAINER_STORAGE : -100 - m->parent;
}

const char *instance_group_name(ContainerId c)
{
    if (c == CONTAINER_STORAGE) return "SharedStorage";
    if (c <= -100) {
        const SharedStorageModel *m = shared_storage_get_model(-100 - c);
        if (!m) return nullptr;
        return m->name[0] ? m->name : (m->is_folder ? "Folder" : "Model");
    }
    if (const InstanceGroup *g = group_used(c)) return g->name[0] ? g->name : "Model";
    return nullptr;
}

static bool is_storage(ContainerId c) { return c == CONTAINER_STORAGE || c <= -100; }
// The reverse of that numbering: -105 gives 5, while storage itself gives -1, the parent of models
// at the top.
static int32_t storage_parent_index(ContainerId c) { return c == CONTAINER_STORAGE ? -1 : -c - 100; }

InstanceRef instance_find_child(ContainerId c, const char *name)
{
    InstanceStore *s = g_instance.context.store;
    if (!name || !name[0] || !s) return ref_none();
    if (is_storage(c)) {
        int32_t r = shared_storage_find(storage_parent_index(c), name);
        // One number carries both kinds of result: -100 and below is a model's container id, 0 and
        // above a part's index, and the negatives between mean nothing was found.
        if (r <= -100) return {2, -1, r};
        if (r < 0) return ref_none();
        return {3, -1, r};
    }
    // Groups are tried first, then script parts, then bricks, so when names clash the group wins,
    // and within a table the earlier entry.
    for (int32_t i = 0; i < s->group_count && i < GROUP_MAX; i++)
        if (s->groups[i].in_use && s->groups[i].parent == c && name_is(s->groups[i].name, name)) return {2, -1, i};
    for (const ScriptPart &p : s->parts)
        if (p.used && p.parent == c && name_is(p.name, name)) return {1, p.entity, -1};
    for (int32_t i = 0; i < s->brick_count; i++)
        if (s->bricks[i].parent == c && name_is(s->bricks[i].name, name)) return {1, s->bricks[i].entity, -1};
    return ref_none();
}

// True when walking up the group chain from start (at most 64 steps) meets container.
static bool chain_meets(ContainerId start, ContainerId container)
{
    InstanceStore *s = g_instance.context.store;
    ContainerId c = start;
    // The step limit ends the walk if groups are parents of each other in a circle.
    for (int step = 0; step < 64; step++) {
        // The test comes before the range check, so start itself counts as a match and a negative
        // container can be met as well.
        if (c == container) return true;
        if (c < 0 || c >= GROUP_MAX || !s->groups[c].in_use) return false;
        c = s->groups[c].parent;
    }
    return false;
}

static InstanceRef find_descendant(ContainerId c, const char *name, int depth)
{
    InstanceStore *s = g_instance.context.store;
    if (!name || !name[0] || !s) return ref_none();
    if (is_storage(c)) {
        InstanceRef r = instance_find_child(c, name);
        // A direct child wins over anything deeper; after that each child model is searched to its
        // end before the next one.
        if (r.kind || depth >= 64) return r;  // stored models that name each other stop here
        int32_t p = storage_parent_index(c);
        for (int32_t i = 0; i < shared_storage_model_count(); i++) {
            const SharedStorageModel *m = shared_storage_get_model(i);
            if (!m || m->parent != p) continue;
            r = find_descendant(-100 - i, name, depth + 1);
            if (r.kind) return r;
        }
        return ref_none();
    }
    // Outside storage a negative container takes in the whole world, so the name alone decides and
    // no chain is walked.
    bool all = c < 0;
    for (int32_t i = 0; i < s->group_count && i < GROUP_MAX; i++) {
        const InstanceGroup &g = s->groups[i];
        // A group is not its own descendant, even when it bears the name looked for.
        if (!g.in_use || i == c || !name_is(g.name, name)) continue;
        if (all || chain_meets(g.parent, c)) return {2, -1, i};
    }
    for (int32_t i = 0; i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        if (!name_is(b.name, name)) continue;
        if (all || chain_meets(b.parent, c)) return {1, b.entity, -1};
    }
    return ref_none();
}

InstanceRef instance_find_descendant(ContainerId c, const char *name) { return find_descendant(c, name, 0); }

// Writes at most max children and returns the number written, so a result equal to max may mean
// the list was cut short.
int32_t instance_get_children(ContainerId c, InstanceRef *out, int32_t max)
{
    InstanceStore *s = g_instance.context.store;
    if (!out || max < 1 || !s) return 0;
    int32_t n = 0;
    if (is_storage(c)) {
        int32_t p = storage_parent_index(c);
        for (int32_t i = 0; i < shared_storage_model_count() && n < max; i++) {
            const SharedStorageModel *m = shared_storage_get_model(i);
            if (m && m->parent == p) out[n++] = {2, -1, -100 - i};
        }
        for (int32_t i = 0; i < shared_storage_part_count() && n < max; i++) {
            const SharedStoragePart *sp = shared_storage_get_part(i);
            if (sp && sp->parent == p) out[n++] = {3, -1, i};
        }
        return n;
    }
    for (int32_t i = 0; i < s->group_count && i < GROUP_MAX && n < max; i++)
        if (s->groups[i].in_use && s->groups[i].parent == c) out[n++] = {2, -1, i};
    for (const ScriptPart &p : s->parts)
        if (p.used && p.parent == c && n < max) out[n++] = {1, p.entity, -1};
    // Bricks without a name are left out, although unnamed groups and script parts are listed.
    for (int32_t i = 0; i < s->brick_count && n < max; i++)
        if (s->bricks[i].parent == c && s->bricks[i].name[0]) out[n++] = {1, s->bricks[i].entity, -1};
    return n;
}

// ---- script parts ----

void primitive_desc_shape(PhysicsPartDesc *d, int32_t shape, float hx, float hy, float hz)
{
    d->half_extents[0] = hx; d->half_extents[1] = hy; d->half_extents[2] = hz;
    // The radius comes from the x half extent alone, so y and z do not change it for a sphere or
    // cylinder.
    d->radius = hx;
    if (shape == 3) {
        // wedge: the high edge runs along +z
        const float pts[6][3] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {-hx, -hy, hz},
                                 {hx, -hy, hz},   {-hx, hy, hz},  {hx, hy, hz}};
        d->shape_kind = PHYS_HULL;
        for (int i = 0; i < 6; i++)
            for (int k = 0; k < 3; k++) d->hull_points[i][k] = pts[i][k];
        d->hull_point_count = 6;
    } else if (shape == 1) {
        d->shape_kind = PHYS_SPHERE;
    } else if (shape == 2) {
        d->shape_kind = PHYS_CYLINDER;
    } else {
        // Any shape number other than 1, 2 or 3 collides as a box.
        d->shape_kind = PHYS_BOX;
    }
}

// Makes a body that does not move at the entity's place and returns its handle without storing it
// in the entity; 0 means none was made. The caller must have checked that there is a physics
// world.
int32_t primitive_static_body(const SceneEntity *e, int32_t shape, float hx, float hy, float hz, float friction,
                              float restitution)
{
    PhysicsPartDesc d;
    memset(&d, 0, sizeof d);
    d.motion_kind = PHYS_STATIC;
    for (int k = 0; k < 3; k++) d.position[k] = e->position[k];
    d.restitution = restitution;
    d.friction = friction;
    primitive_desc_shape(&d, shape, hx, hy, hz);
    int32_t body = physics_body_create(g_instance.context.physics, &d);
    // The description is given only a position, so a turned part has its rotation set once the
    // body exists.
    if (body && (e->rotation[0] != 0 || e->rotation[1] != 0 || e->rotation[2] != 0))
        physics_set_rotation(g_instance.context.physics, body, {e->rotation[0], e->rotation[1], e->rotation[2]});
    return body;
}

// Call this after a change of size, shape or the collide flag: the body is not altered but
// destroyed and made again from the current values.
static void part_rebuild_body(ScriptPart *p)
{
    SceneEntity *e = world_entity(p->entity);
    if (!e) return;
    if (e->body) {
        physics_body_destroy(g_instance.context.physics, e->body);
        e->body = 0;
    }
    // The old body is already gone here, so a part that does not collide ends up with none.
    if (!p->collide || !g_instance.context.physics) return;
    float h[3];
    // A size of 4 gives a half extent of 2; a size of 0 gives 0.01, so the shape never becomes
    // flat or negative.
    for (int k = 0; k < 3; k++) h[k] = fmaxf((float)(e->size[k] * 0.5), 0.01f);
    e->body = primitive_static_body(e, p->shape, h[0], h[1], h[2], 1.0f, 0.3f);
}

static ScriptPart *part_slot_new(int32_t *entity_out)
{
    InstanceStore *s = g_instance.context.store;
    if (!s || !g_instance.context.pool) return nullptr;
    ScriptPart *slot = nullptr;
    // The part slot is found before an entity is allocated, so a full parts table does not leave
    // an entity behind.
    for (ScriptPart &p : s->parts)
        if (!p.used) { slot = &p; break; }
    if (!slot) return nullptr;
    int32_t e = entity_alloc(g_instance.context.pool);
    if (e < 0) return nullptr;
    SceneEntity *se = entity_get(g_instance.context.pool, e);
    se->position[0] = 0; se->position[1] = 10; se->position[2] = 0;
    se->size[0] = 4; se->size[1] = 1; se->size[2] = 2;
    // The float 0.7 widened to double is slightly below the double 0.7, so the two do not compare
    // equal.
    se->colour[0] = se->colour[1] = se->colour[2] = (double)0.7f;
    se->glow = 0;
    se->opacity = 1;
    se->snap = 1;
    se->mesh = primitive_mesh_get(0);
    entity_clear_batch_flags(se);
    memset(slot, 0, sizeof *slot);
    slot->used = 1;
    slot->entity = e;
    strcpy(slot->name, "Part");
    slot->collide = 1;
    slot->parent = CONTAINER_ROOT;
    *entity_out = e;
    return slot;
}

int32_t instance_part_create()
{
    int32_t e = -1;
    ScriptPart *p = part_slot_new(&e);
    if (!p) return -1;
    // part_slot_new leaves the part without a body; it gets its first one here, from the default
    // size and place.
    part_rebuild_body(p);
    return e;
}

// Acts on script parts alone; a brick's entity is ignored, since bricks leave through
// brick_remove_at.
void instance_part_destroy(int32_t entity)
{
    ScriptPart *p = instance_script_part(entity);
    if (!p) return;
    if (SceneEntity *e = world_entity(entity)) {
        // The body goes before the entity is freed, because world_entity no longer finds a freed
        // slot and the handle would be lost.
        if (e->body) physics_body_destroy(g_instance.context.physics, e->body);
        e->body = 0;
    }
    entity_free(g_instance.context.pool, entity);
    p->used = 0;
    p->entity = -1;
}

int32_t instance_is_script_part(int32_t entity) { return instance_script_part(entity) ? 1 : 0; }

const char *instance_part_name(int32_t entity)
{
    const ScriptPart *p = instance_script_part(entity);
    if (!p) return nullptr;
    return p->name[0] ? p->name : "Part";
}

void instance_part_set_name(int32_t entity, const char *text)
{
    if (ScriptPart *p = instance_script_part(entity)) copy_name(p->name, sizeof p->name, text ? text : "Part");
}

void instance_part_set_collide(int32_t entity, int32_t flag)
{
    if (ScriptPart *p = instance_script_part(entity)) {
        // Any flag other than 0 means yes. The rebuild then adds or removes the body to match.
        p->collide = flag != 0;
        part_rebuild_body(p);
    }
}

// A script part's or a brick's shape: what is drawn and what collides both
// follow it. A brick drawn by a mesh or model of its own, or not drawn, keeps
// that look; its body is made again from the new shape.
void instance_part_set_shape(int32_t entity, int32_t shape)
{
    ScriptPart *p = instance_script_part(entity);
    // An entity is treated either as a script part or as a brick, so at most one of p and b is set
    // below.
    int32_t brick = p ? -1 : brick_index_of_entity(entity);
    Brick *b = brick_get(brick);
    if (!p && !b) return;
    SceneEntity *e = world_entity(entity);
    uint8_t &held = p ? p->shape : b->shape;
    // A brick showing the primitive of its old shape has no look of its own and may change mesh.
    // The test needs the old shape, so it runs before held is written.
    if (e && (p || e->mesh == primitive_mesh_get(held))) {
        e->mesh = primitive_mesh_get(shape);
        if (b) entity_clear_batch_flags(e);
    }
    // Written before the bodies are made again, because part_rebuild_body reads the shape from the
    // part.
    held = (uint8_t)shape;
    if (p) part_rebuild_body(p);
    else if (e && e->body) brick_physics_rebuild(brick);
    else brick_physics_refresh(brick);
}

void instance_part_set_parent(int32_t entity, ContainerId container)
{
    if (ScriptPart *p = instance_script_part(entity)) p->parent = container;
}


int32_t instance_set_collision_mode(int32_t entity, const char *text)
{
    ScriptPart *p = instance_script_part(entity);
    if (!p) return 0;
    // The mode is stored for script parts alone; for a brick or an unknown entity the function
    // returns 0 and changes nothing.
    p->collision_mode = collision_mode_from_name(text);
    return 1;
}

// Copies position, rotation, size, colour and the surfaces through texture 3.
static void copy_look(SceneEntity *dst, const SceneEntity *src)
{
    memcpy(dst->position, src->position, sizeof dst->position);
    memcpy(dst->rotation, src->rotation, sizeof dst->rotation);
    memcpy(dst->size, src->size, sizeof dst->size);
    memcpy(dst->colour, src->colour, sizeof dst->colour);
    // One block copy takes every member from surface to texture3, so it depends on their order in
    // SceneEntity. A member added between them is copied too, while mesh, parent and body come
    // later and must stay out: a copied body handle would be shared by two entities.
    const size_t from = offsetof(SceneEntity, surface);
    const size_t to = offsetof(SceneEntity, texture3) + sizeof(int32_t);
    memcpy((char *)dst + from, (const char *)src + from, to - from);
}

// The copy is a script part even when the source is a brick, so it has no object id. Returns its
// entity, or -1 when the source is missing or no part can be made.
int32_t instance_clone_part(int32_t entity)
{
    const SceneEntity *src = world_entity(entity);
    if (!src) return -1;
    int32_t copy = instance_part_create();
    if (copy < 0) return -1;
    SceneEntity *dst = world_entity(copy);
    src = world_entity(entity);
    copy_look(dst, src);
    ScriptPart *cp = instance_script_part(copy);
    const ScriptPart *sp = instance_script_part(entity);
    const Brick *sb = sp ? nullptr : brick_of(entity);
    if (sp) {
        memcpy(cp->name, sp->name, sizeof cp->name);
        cp->shape = sp->shape;
        cp->collide = sp->collide;
        cp->parent = sp->parent;
        cp->mesh_id = sp->mesh_id;
        cp->collision_mode = sp->collision_mode;
    } else if (sb) {
        // An unnamed brick leaves the copy with the name it was created with, Part.
        if (sb->name[0]) copy_name(cp->name, sizeof cp->name, sb->name);
        cp->shape = sb->shape;
        cp->mesh_id = sb->mesh_id;
        cp->collision_mode = sb->collision_mode;
        cp->parent = sb->parent;
    }
    if (sp || sb) {
        dst->mesh = src->mesh;
        // The body made at creation had the default size and shape, so it is replaced once the
        // look, shape and collide flag are copied.
        part_rebuild_body(cp);
    }
    instance_push_transform(copy);
    return copy;
}

int32_t instance_clone_stored_part(int32_t stored_index)
{
    const SharedStoragePart *t = shared_storage_get_part(stored_index);
    if (!t) return -1;
    int32_t copy = instance_part_create();
    if (copy < 0) return -1;
    SceneEntity *e = world_entity(copy);
    ScriptPart *p = instance_script_part(copy);
    for (int k = 0; k < 3; k++) {
        e->position[k] = t->position[k];
        e->rotation[k] = t->rotation[k];
        e->size[k] = t->size[k];
        e->colour[k] = t->colour[k];
    }
    e->opacity = t->opacity;
    e->glow = t->glow;
    e->material = t->material;
    for (int k = 0; k < 6; k++) e->surface[k] = t->faces[k];
    e->mesh = primitive_mesh_get(t->shape);
    entity_clear_batch_flags(e);
    p->shape = t->shape;
    // The copy goes to the root, whatever model the stored part belonged to.
    p->parent = CONTAINER_ROOT;
    p->collide = t->can_collide != 0;
    p->mesh_id = t->mesh_id;
    copy_name(p->name, sizeof p->name, t->name);
    // Runs after size, rotation, shape and collide are set, since the new body is made from all of
    // them.
    part_rebuild_body(p);
    instance_push_transform(copy);
    return copy;
}

// ---- parts and bricks alike ----

static int32_t texture_id_of(int32_t entity, int k)
{
    // The index k runs from 0 to 2, one for each of the texture getters below.
    if (const ScriptPart *p = instance_script_part(entity)) return p->texture_ids[k];
    if (const Brick *b = brick_of(entity)) return b->texture_ids[k];
    return 0;
}

int32_t instance_get_mesh_id(int32_t entity)
{
    if (const ScriptPart *p = instance_script_part(entity)) return p->mesh_id;
    if (const Brick *b = brick_of(entity)) return b->mesh_id;
    return 0;
}

int32_t instance_get_texture1(int32_t entity) { return texture_id_of(entity, 0); }
int32_t instance_get_texture2(int32_t entity) { return texture_id_of(entity, 1); }
int32_t instance_get_texture3(int32_t entity) { return texture_id_of(entity, 2); }

const char *instance_get_collision_mode(int32_t entity)
{
    if (const ScriptPart *p = instance_script_part(entity)) return collision_mode_name(p->collision_mode);
    if (const Brick *b = brick_of(entity)) return collision_mode_name(b->collision_mode);
    return "cube";
}

// Gives the centre and half extents without regard to rotation, so for a turned part this is not
// the box it fills in the world. Null outputs are skipped, and when the entity is missing nothing
// is written.
int32_t instance_get_bounds(int32_t entity, float *x, float *y, float *z, float *hx, float *hy, float *hz)
{
    const SceneEntity *e = world_entity(entity);
    if (!e) return 0;
    if (x) *x = (float)e->position[0];
    if (y) *y = (float)e->position[1];
    if (z) *z = (float)e->position[2];
    if (hx) *hx = (float)(e->size[0] * 0.5);
    if (hy) *hy = (float)(e->size[1] * 0.5);
    if (hz) *hz = (float)(e->size[2] * 0.5);
    return 1;
}

static int32_t body_of(int32_t entity)
{
    const SceneEntity *e = world_entity(entity);
    // Without a physics world the answer is 0 as well, so callers need to test only this one
    // value.
    return (e && g_instance.context.physics) ? e->body : 0;
}

static int32_t out_vec(Vec3 v, bool ok, float *x, float *y, float *z)
{
    // On failure the outputs are set to zero, so a caller that ignores the result still reads
    // defined values.
    if (!ok) v = {0, 0, 0};
    if (x) *x = (float)v.x;
    if (y) *y = (float)v.y;
    if (z) *z = (float)v.z;
    return ok ? 1 : 0;
}

int32_t instance_get_velocity(int32_t entity, float *x, float *y, float *z)
{
    int32_t b = body_of(entity);
    return out_vec(b ? physics_get_linear_velocity(g_instance.context.physics, b) : Vec3{0, 0, 0}, b != 0, x, y, z);
}

int32_t instance_get_angular_velocity(int32_t entity, float *x, float *y, float *z)
{
    int32_t b = body_of(entity);
    return out_vec(b ? physics_get_angular_velocity(g_instance.context.physics, b) : Vec3{0, 0, 0}, b != 0, x, y, z);
}

void instance_set_velocity(int32_t entity, float x, float y, float z)
{
    if (int32_t b = body_of(entity)) physics_set_linear_velocity(g_instance.context.physics, b, {x, y, z});
}

void instance_set_angular_velocity(int32_t entity, float x, float y, float z)
{
    if (int32_t b = body_of(entity)) physics_set_angular_velocity(g_instance.context.physics, b, {x, y, z});
}

void static_batch_hook() {}

void instance_clear_dirty(int32_t entity)
{
    SceneEntity *e = world_entity(entity);
    // Most calls find both flags clear and stop here, so the hook runs only when a flag was really
    // taken away.
    if (!e || !(e->is_static || e->batched)) return;
    entity_clear_batch_flags(e);
    static_batch_hook();
}

// Makes the entity's position and rotation take effect at once: in the body, if there is one, and
// in a brick's smoothing state. Call it after writing them directly.
void instance_push_transform(int32_t entity)
{
    SceneEntity *e = world_entity(entity);
    if (!e) return;
    instance_clear_dirty(entity);
    if (e->body && g_instance.context.physics) {
        physics_set_position(g_instance.context.physics, e->body, {e->position[0], e->position[1], e->position[2]});
        physics_set_rotation(g_instance.context.physics, e->body, {e->rotation[0], e->rotation[1], e->rotation[2]});
        // The speeds are cleared so that the body rests at its new place and does not carry on
        // with its earlier motion.
        physics_set_linear_velocity(g_instance.context.physics, e->body, {0, 0, 0});
        physics_set_angular_velocity(g_instance.context.physics, e->body, {0, 0, 0});
    }
    if (Brick *b = brick_of(entity)) {
        for (int k = 0; k < 3; k++) {
            // Start and target are made equal, so smoothing has no older position to draw the
            // brick back to.
            b->smooth.start_pos[k] = b->smooth.target_pos[k] = e->position[k];
            b->smooth.start_rot[k] = b->smooth.target_rot[k] = e->rotation[k];
        }
        b->smooth.progress = 1;
    }
}

void instance_sync(int32_t entity)
{
    if (ScriptPart *p = instance_script_part(entity)) {
        // A script part's body is made anew, which takes in a changed size; pushing the transform
        // would move the body but not resize it.
        part_rebuild_body(p);
        return;
    }
    SceneEntity *e = world_entity(entity);
    if (!e) return;
    instance_clear_dirty(entity);
    // The brick keeps its own float copy of the size, used by checks such as
    // brick_is_baseplate_like, so it has to follow the entity.
    if (Brick *b = brick_of(entity))
        for (int k = 0; k < 3; k++) b->size[k] = (float)e->size[k];
}

// Cuts the ray with the box's three pairs of faces and keeps the stretch that lies inside all of
// them. The box is not rotated. The distance is in multiples of d, so d must have length 1 for
// world units.
bool ray_intersect_box(float *distance, float max_distance, const float o[3], const float d[3],
                       const float c[3], const float h[3])
{
    // The stretch starts at 0, so a ray that begins inside the box hits at distance 0 and faces
    // behind the origin do not count.
    float tn = 0, tf = max_distance;
    for (int k = 0; k < 3; k++) {
        float off = o[k] - c[k];
        // A ray parallel to these faces never crosses them, and dividing would blow up, so it is
        // enough to ask whether it runs between them.
        if (fabsf(d[k]) < 1e-8f) {
            if (off < -h[k] || off > h[k]) return false;
            continue;
        }
        float t1 = (c[k] - h[k] - o[k]) / d[k];
        float t2 = (c[k] + h[k] - o[k]) / d[k];
        // A ray in the negative direction meets the far face first, so the two are put in order.
        if (t1 > t2) { float t = t1; t1 = t2; t2 = t; }
        if (t1 > tn) tn = t1;
        if (t2 < tf) tf = t2;
        // The ray left one pair of faces before it entered another, so it misses. From 0 along x,
        // a box at 10 with half extent 2 is entered at 8 and left at 12.
        if (tn > tf) return false;
    }
    if (distance) *distance = tn;
    return tn <= max_distance && tf >= 0;
}

// Tests script parts alone, each as an unrotated box, and reports the nearest. The outputs are
// written only on a hit.
int32_t instance_raycast_parts(float *distance, int32_t *entity, int32_t opaque_only,
                               float ox, float oy, float oz, float dx, float dy, float dz, float max_distance)
{
    if (!g_instance.context.store) return 0;
    const float o[3] = {ox, oy, oz}, d[3] = {dx, dy, dz};
    float best = max_distance;
    int32_t hit = -1;
    for (const ScriptPart &p : g_instance.context.store->parts) {
        if (!p.used) continue;
        const SceneEntity *e = world_entity(p.entity);
        // With opaque_only set, a part counts from opacity 0.999 up, which leaves room for
        // rounding just below 1.
        if (!e || (opaque_only && e->opacity < 0.999f)) continue;
        const float c[3] = {(float)e->position[0], (float)e->position[1], (float)e->position[2]};
        const float h[3] = {(float)(e->size[0] * 0.5), (float)(e->size[1] * 0.5), (float)(e->size[2] * 0.5)};
        float t;
        // The comparison is strict, so of two parts at the same distance the earlier one wins, and
        // a part exactly at max_distance is not hit.
        if (ray_intersect_box(&t, max_distance, o, d, c, h) && t < best) { best = t; hit = p.entity; }
    }
    if (hit < 0) return 0;
    if (distance) *distance = best;
    if (entity) *entity = hit;
    return 1;
}

// ---- removal ----
