// Instance store: the tree of groups, script parts and bricks with its container
// ids, finding, listing, creating, cloning and destroying, ray tests, removal,
// and the id index that must agree with a scan of the table across removals.
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/turkish_locale.h"
#include "tests/support/world_fixture.h"
#include "world/brick_mesh.h"
#include "world/shared_storage.h"

// Writes straight into the group table, so a test picks the index, and with it the container id,
// itself. Parents are not checked: a group may name one that is added later or not at all.
static void add_group(InstanceStore *s, int32_t i, const char *name, ContainerId parent)
{
    s->groups[i].in_use = 1;
    strncpy(s->groups[i].name, name, 63);
    s->groups[i].parent = parent;
    // group_count is one past the highest index used, not a number of groups. Adding groups 0 and
    // then 3 leaves it at 4, with slots 1 and 2 inside the range but not in use, so readers have
    // to test in_use.
    if (s->group_count <= i) s->group_count = i + 1;
}

// Models take stored indices in the order they are added, and stored index n has container id -100
// - n, so the third call makes -102. The parent is given as a stored index, with -1 for the top
// level, not as a container id.
static void add_stored_model(const char *name, int16_t parent, uint8_t folder)
{
    SharedStorageModel m;
    memset(&m, 0, sizeof m);
    m.in_use = 1;
    strncpy(m.name, name, 31);
    m.parent = parent;
    m.is_folder = folder;
    // An ASSERT in a helper returns from the helper alone; the calling test would carry on after
    // the failure.
    ASSERT_GE(shared_storage_add_model(&m), 0);
}

// Fills the script part table to its limit, then frees one part in the middle to see that the slot
// and its entity come back together.
TEST(InstanceTree, ScriptPartTableFillsWithoutTakingAnEntity)
{
    WorldFixture f;
    for (int i = 0; i < SCRIPT_PART_MAX; i++) ASSERT_GE(instance_part_create(), 0) << i;
    // The pool's count goes up with each allocation and does not go down on a free. An unchanged
    // value therefore shows that the refused part took no entity at all, not even one that was
    // handed straight back.
    int32_t allocated = f.pool->count;
    EXPECT_EQ(instance_part_create(), -1);
    EXPECT_EQ(f.pool->count, allocated);

    int32_t e = f.store->parts[5].entity;
    const SceneEntity *se = entity_get(f.pool, e);
    EXPECT_DOUBLE_EQ(se->position[1], 10.0);
    EXPECT_DOUBLE_EQ(se->size[0], 4.0);
    // Colours are doubles but the default comes from a float. 0.7f widened to double is not equal
    // to the double 0.7, so the expected value needs the same cast.
    EXPECT_DOUBLE_EQ(se->colour[0], (double)0.7f);
    EXPECT_EQ(se->snap, 1);
    EXPECT_STREQ(instance_part_name(e), "Part");
    EXPECT_EQ(instance_get_parent(e), CONTAINER_ROOT);
    // With the table full, part 5 leaves the one free slot, and its entity is the hole the pool
    // finds first, so the next create has to return the same entity index.
    instance_part_destroy(e);
    EXPECT_EQ(entity_get(f.pool, e), nullptr);
    EXPECT_EQ(instance_is_script_part(e), 0);
    EXPECT_EQ(instance_part_create(), e) << "the freed slot and entity are reused";
}

// Covers setters and getters on a script part, then the same calls on a brick's entity and on
// entities that do not exist. Those return a fixed answer such as "cube", -1, null or
// CONTAINER_NONE.
TEST(InstanceTree, PartPropertiesAndNeutralAnswers)
{
    WorldFixture f;
    int32_t e = instance_part_create();
    instance_part_set_name(e, "a name that is much longer than sixty-three characters, so it must be cut short");
    EXPECT_EQ(strlen(instance_part_name(e)), 63u);
    // A null name is not an error: it puts back the default name.
    instance_part_set_name(e, nullptr);
    EXPECT_STREQ(instance_part_name(e), "Part");
    EXPECT_EQ(instance_set_collision_mode(e, "Medium-Precision"), 1);
    EXPECT_STREQ(instance_get_collision_mode(e), "medium");
    instance_set_texture2(e, 44);
    EXPECT_EQ(instance_get_texture2(e), 44);
    int32_t brick = f.add_brick(900, "Wall");
    int32_t be = f.store->bricks[brick].entity;
    EXPECT_EQ(instance_set_collision_mode(be, "high"), 0) << "bricks are not changed by scripts";
    EXPECT_STREQ(instance_get_collision_mode(be), "cube");
    EXPECT_EQ(instance_brick_object_id(be), 900);
    EXPECT_EQ(instance_brick_object_id(e), 0);
    EXPECT_EQ(instance_entity_of_object(900), be);
    // Object id 0 stands for no brick. It is what a script part reports as its object id, so
    // looking it up must find no entity.
    EXPECT_EQ(instance_entity_of_object(0), -1);
    EXPECT_STREQ(instance_brick_name(be), "Wall");
    EXPECT_EQ(instance_get_parent(12345), CONTAINER_NONE);
    EXPECT_STREQ(instance_get_collision_mode(-1), "cube");
    EXPECT_EQ(instance_part_name(be), nullptr);
    // Starts at 1 so that the 0 checked below must have been written by the call. The two null
    // pointers show that a caller may ask for one component alone, even when there is no velocity
    // to report.
    float x = 1;
    EXPECT_EQ(instance_get_velocity(e, &x, nullptr, nullptr), 0);
    EXPECT_EQ(x, 0.0f);
    int32_t out[4];
    EXPECT_EQ(instance_list_parts_checked(nullptr, 4), 0);
    EXPECT_EQ(instance_list_parts_checked(out, 0), 0);
    // The result is the number of entries written, with script parts ahead of bricks, although
    // this brick was made after the part.
    ASSERT_EQ(instance_list_parts_checked(out, 4), 2);
    EXPECT_EQ(out[0], e);
    EXPECT_EQ(out[1], be);
}

// The order of the list depends on the kind, not on creation: the brick is made first here and
// comes last. Kind 2 is a group, named by index; kind 1 is a script part or a brick, named by
// entity.
TEST(InstanceTree, ChildrenListGroupsThenPartsThenNamedBricks)
{
    WorldFixture f;
    f.add_brick(1, "Named");
    f.add_brick(2, "");
    add_group(f.store, 0, "Model", CONTAINER_ROOT);
    int32_t part = instance_part_create();
    add_group(f.store, 3, "Inner", 0);
    InstanceRef refs[8];
    // Three of the five instances qualify: group 0, the part and the first brick. The second brick
    // is left out for its empty name, and Inner because its parent is group 0.
    ASSERT_EQ(instance_get_children(CONTAINER_ROOT, refs, 8), 3);
    EXPECT_EQ(refs[0].kind, 2); EXPECT_EQ(refs[0].index, 0);
    EXPECT_EQ(refs[1].kind, 1); EXPECT_EQ(refs[1].entity, part);
    EXPECT_EQ(refs[2].kind, 1); EXPECT_EQ(refs[2].entity, f.store->bricks[0].entity);
    EXPECT_EQ(instance_get_children(CONTAINER_ROOT, refs, 2), 2) << "filling stops at max";
    ASSERT_EQ(instance_get_children(0, refs, 8), 1);
    EXPECT_EQ(refs[0].index, 3);
}

TEST(InstanceTree, FindDescendantFollowsGroupChains)
{
    WorldFixture f;
    add_group(f.store, 0, "A", CONTAINER_ROOT);
    add_group(f.store, 1, "B", 0);
    add_group(f.store, 2, "C", 1);
    add_group(f.store, 5, "Other", CONTAINER_ROOT);
    // The brick sits in C, which is in B, which is in A, so a search from the root or from A has
    // to climb several parents to accept it.
    f.add_brick(40, "Target", 2);
    int32_t part = instance_part_create();
    instance_part_set_name(part, "Hidden");
    int32_t target = f.store->bricks[0].entity;

    // A result fills the field that suits its kind: entity for kind 1, index for kind 2. The other
    // stays -1, and kind 0, nothing found, leaves both at -1.
    struct Case { ContainerId from; const char *name; int32_t kind, entity, index; } cases[] = {
        {CONTAINER_ROOT, "target", 1, target, -1},   // three groups deep, any case
        {0, "Target", 1, target, -1},
        {2, "Target", 1, target, -1},
        {5, "Target", 0, -1, -1},                    // not below that group
        {0, "C", 2, -1, 2},
        {2, "C", 0, -1, -1},                         // a group is not its own descendant
        {CONTAINER_ROOT, "Hidden", 0, -1, -1},       // script parts are not searched
        {CONTAINER_ROOT, "", 0, -1, -1},
    };
    for (const Case &c : cases) {
        InstanceRef r = instance_find_descendant(c.from, c.name);
        EXPECT_EQ(r.kind, c.kind) << c.from << " " << c.name;
        EXPECT_EQ(r.entity, c.entity) << c.from << " " << c.name;
        EXPECT_EQ(r.index, c.index) << c.from << " " << c.name;
    }
    // The direct child lookup does see script parts, unlike the descendant search above, so the
    // same part is found here by name.
    InstanceRef child = instance_find_child(CONTAINER_ROOT, "hidden");
    EXPECT_EQ(child.kind, 1);
    EXPECT_EQ(child.entity, part);
    EXPECT_EQ(instance_find_child(CONTAINER_ROOT, nullptr).kind, 0);
}

// Names match without case by ASCII rules: under a Turkish locale the C library
// would not fold I and i.
TEST(InstanceTree, NamesMatchByAsciiRulesUnderATurkishLocale)
{
    WorldFixture f;
    f.add_brick(40, "Item");
    f.add_brick(41, "SpawnPoint");
    add_group(f.store, 0, "Inlet", CONTAINER_ROOT);
    add_stored_model("SpawnPoint", -1, 0);
    add_stored_model("Items", -1, 1);
    // The names are stored before the locale changes, so it is the lookups that run under it.
    TurkishLocale tr;
    ASSERT_TRUE(tr.active()) << "no Turkish locale under " QG_TEST_LOCALES;
    struct Case { const char *name; int32_t kind, entity, index; } cases[] = {
        {"item", 1, f.store->bricks[0].entity, -1},
        {"ITEM", 1, f.store->bricks[0].entity, -1},
        {"SPAWNPOINT", 1, f.store->bricks[1].entity, -1},
        {"INLET", 2, -1, 0},
        {"\xC4\xB0tem", 0, -1, -1},   // the dotted capital I is no i
    };
    for (const Case &c : cases) {
        InstanceRef r = instance_find_child(CONTAINER_ROOT, c.name);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.entity, c.entity) << c.name;
        EXPECT_EQ(r.index, c.index) << c.name;
    }
    // SpawnPoint was added first and is stored 0, giving -100; Items is stored 1, giving -101. The
    // first argument, -1, is the top level, while a result of -1 means not found.
    EXPECT_EQ(shared_storage_find(-1, "SPAWNPOINT"), -100);
    EXPECT_EQ(shared_storage_find(-1, "items"), -101);
    EXPECT_EQ(shared_storage_find(-1, "spawnpo\xC4\xB1nt"), -1) << "the dotless i is no I";
}

TEST(InstanceTree, GroupNamesAndParentsAcrossContainers)
{
    WorldFixture f;
    add_group(f.store, 0, "", CONTAINER_ROOT);
    add_group(f.store, 1, "Car", 0);
    add_stored_model("", -1, 1);       // stored 0: unnamed folder
    add_stored_model("Tree", 0, 0);    // stored 1 inside it
    struct Case { ContainerId c; const char *name; ContainerId parent; } cases[] = {
        {CONTAINER_STORAGE, "SharedStorage", CONTAINER_NONE},
        {0, "Model", CONTAINER_ROOT},
        {1, "Car", 0},
        {7, nullptr, CONTAINER_ROOT},
        {-100, "Folder", CONTAINER_STORAGE},
        {-101, "Tree", -100},
        {-150, nullptr, CONTAINER_NONE},
    };
    for (const Case &c : cases) {
        const char *name = instance_group_name(c.c);
        if (c.name) EXPECT_STREQ(name, c.name) << c.c;
        else EXPECT_EQ(name, nullptr) << c.c;
        EXPECT_EQ(instance_group_parent(c.c), c.parent) << c.c;
    }
}

TEST(InstanceTree, SharedStorageSearchAndClone)
{
    WorldFixture f;
    add_stored_model("Folder", -1, 1);
    // Stored 1 names parent 2 before stored 2 exists. The add has to accept that, or the cycle
    // could not be built.
    add_stored_model("Loop", 2, 0);    // stored 1 and 2 name each other as parents
    add_stored_model("Back", 1, 0);
    add_stored_model("Sub", 0, 0);     // stored 3 inside the folder
    SharedStoragePart t;
    memset(&t, 0, sizeof t);
    t.in_use = 1;
    strcpy(t.name, "Sword");
    t.parent = 0;
    t.shape = 1;
    t.can_collide = 0;
    t.position[1] = 3;
    t.size[0] = t.size[1] = t.size[2] = 2;
    t.opacity = 0.5f;
    t.faces[2] = 2;
    ASSERT_EQ(shared_storage_add_part(&t), 0);
    InstanceRef r = instance_find_descendant(CONTAINER_STORAGE, "sword");
    // Kind 3 is a stored part, and its index counts stored parts, apart from the stored models.
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(instance_find_descendant(CONTAINER_STORAGE, "nothing").kind, 0);
    // -101 is stored 1, one half of the cycle. A name that matches nothing makes the search follow
    // parents for as long as it will, so a missing bound would hang here.
    EXPECT_EQ(instance_find_descendant(-101, "nothing").kind, 0) << "a parent cycle ends the search";
    InstanceRef refs[4];
    // Stored models come before stored parts: Sub is stored 3, hence -103, then the sword as part
    // 0.
    ASSERT_EQ(instance_get_children(-100, refs, 4), 2);
    EXPECT_EQ(refs[0].kind, 2);
    EXPECT_EQ(refs[0].index, -103);
    EXPECT_EQ(refs[1].kind, 3);
    EXPECT_EQ(refs[1].index, 0);

    // Cloning makes a live script part, the first in this store, so its record is parts[0]. The
    // look goes to the entity, with faces becoming surface, while collide and shape go to the part
    // record.
    int32_t e = instance_clone_stored_part(0);
    ASSERT_GE(e, 0);
    const SceneEntity *se = entity_get(f.pool, e);
    EXPECT_DOUBLE_EQ(se->position[1], 3.0);
    EXPECT_FLOAT_EQ(se->opacity, 0.5f);
    EXPECT_EQ(se->surface[2], 2);
    EXPECT_STREQ(instance_part_name(e), "Sword");
    EXPECT_EQ(f.store->parts[0].collide, 0);
    EXPECT_EQ(f.store->parts[0].shape, 1);
    EXPECT_EQ(instance_clone_stored_part(9), -1);
}

// The source is a brick but the clone is a script part, so name, parent and mesh id have to cross
// from one table to the other. Parent 4 is a group that was not added; the id is copied as it is.
TEST(InstanceTree, CloneCopiesLookAndIdentity)
{
    WorldFixture f;
    int32_t bi = f.add_brick(70, "Crate", 4);
    Brick &b = f.store->bricks[bi];
    b.shape = 2;
    b.mesh_id = 321;
    SceneEntity *src = entity_get(f.pool, b.entity);
    src->position[0] = 5;
    src->rotation[2] = 30;
    src->glow = 0.4f;
    src->material = 6;
    src->decal_faces = 3;
    src->texture3 = 99;
    int32_t e = instance_clone_part(b.entity);
    ASSERT_GE(e, 0);
    const SceneEntity *c = entity_get(f.pool, e);
    EXPECT_DOUBLE_EQ(c->position[0], 5.0);
    EXPECT_DOUBLE_EQ(c->rotation[2], 30.0);
    EXPECT_FLOAT_EQ(c->glow, 0.4f);
    EXPECT_EQ(c->material, 6);
    EXPECT_EQ(c->decal_faces, 3);
    EXPECT_EQ(c->texture3, 99);
    EXPECT_STREQ(instance_part_name(e), "Crate");
    EXPECT_EQ(instance_get_parent(e), 4);
    EXPECT_EQ(instance_get_mesh_id(e), 321);
    EXPECT_EQ(instance_clone_part(-1), -1);
}

// The rays run along y = 0, while new parts start at height 10, so the parts are moved down first.
// A part is 4 wide on x: the near one at 10 spans 8 to 12, the half transparent one at 5 spans 3
// to 7.
TEST(InstanceTree, RayAgainstPartsKeepsTheNearestHit)
{
    WorldFixture f;
    int32_t near_part = instance_part_create();
    int32_t far_part = instance_part_create();
    int32_t clear_part = instance_part_create();
    entity_get(f.pool, near_part)->position[0] = 10;
    entity_get(f.pool, far_part)->position[0] = 20;
    entity_get(f.pool, clear_part)->position[0] = 5;
    entity_get(f.pool, clear_part)->opacity = 0.5f;
    for (int32_t e : {near_part, far_part, clear_part}) entity_get(f.pool, e)->position[1] = 0;
    float d = -1;
    int32_t hit = -1;
    // After the two outputs come a flag, the origin, the direction and the longest distance. With
    // the flag at 1 the half transparent part is passed over and the hit is at 10 - 2 = 8; with 0
    // that part is the one hit.
    ASSERT_EQ(instance_raycast_parts(&d, &hit, 1, 0, 0, 0, 1, 0, 0, 100), 1);
    EXPECT_EQ(hit, near_part);
    EXPECT_FLOAT_EQ(d, 8.0f);
    ASSERT_EQ(instance_raycast_parts(&d, &hit, 0, 0, 0, 0, 1, 0, 0, 100), 1);
    EXPECT_EQ(hit, clear_part);
    EXPECT_EQ(instance_raycast_parts(&d, &hit, 1, 0, 0, 0, 1, 0, 0, 7), 0) << "beyond the max distance";
    ASSERT_EQ(instance_raycast_parts(&d, &hit, 1, 10, 0, 0, 0, 1, 0, 100), 1);
    EXPECT_EQ(hit, near_part);
    EXPECT_FLOAT_EQ(d, 0.0f) << "a ray starting inside reports 0";
}

TEST(InstanceTree, RemovalMovesTheLastBrickIntoTheHole)
{
    WorldFixture f;
    f.add_brick(1);
    f.add_brick(2);
    f.add_brick(3);
    // Both entities are read before the removal, since slot 0 then holds another brick and slot 2
    // is past the end.
    int32_t e1 = f.store->bricks[0].entity, e3 = f.store->bricks[2].entity;
    world_remove_brick(1);
    ASSERT_EQ(f.store->brick_count, 2);
    EXPECT_EQ(f.store->bricks[0].object_id, 3);
    // The moved brick keeps its id and entity, but its table index changes from 2 to 0. Both
    // lookups must follow, and an index held across a removal may name another brick.
    EXPECT_EQ(brick_index_of(3), 0);
    EXPECT_EQ(brick_index_of(1), -1);
    EXPECT_EQ(brick_index_of_entity(e3), 0);
    EXPECT_EQ(entity_get(f.pool, e1), nullptr);
    world_remove_brick(12345);  // no such brick: nothing happens
    EXPECT_EQ(f.store->brick_count, 2);
}

// The id index must give exactly what a scan of the table gives, also with
// repeated ids, through any sequence of appends and removals; and it answers from
// its own slots whatever ids come: one slot per id, holding the id's first brick,
// and no long run of taken slots, also for ids chosen to collide under a fixed
// multiplicative hash (multiples of its multiplier's inverse).
TEST(InstanceTree, IdIndexAgreesWithAScan)
{
    enum Ids { SEQUENTIAL, REPEATED, AIMED };
    // Starting from the multiplier itself works because an odd number squared is 1 modulo 8, so
    // three low bits are right at once. Each round doubles them: 6, 12, 24, 48, so four rounds
    // already cover 32 bits. Unsigned wraparound supplies the modulus.
    uint32_t inverse = 2654435761u;   // x = x (2 - a x) doubles the correct low bits
    for (int k = 0; k < 5; k++) inverse *= 2u - 2654435761u * inverse;
    for (Ids ids : {SEQUENTIAL, REPEATED, AIMED}) {
        WorldFixture f;
        // Fixed seeds make a failing step repeat on the next run.
        std::mt19937 rng(ids == REPEATED ? 7 : 3);
        int32_t next_id = -500;
        uint32_t next_multiple = 0;
        for (int step = 0; step < 3000; step++) {
            // About two steps in three add, until the table holds 200 bricks and the step must
            // remove. An empty table forces an add, which also keeps the remainder by brick_count
            // below from dividing by zero.
            bool add = f.store->brick_count < 200 && (rng() % 3 != 0 || f.store->brick_count == 0);
            // Repeated ids run from -20 to 129, so up to 200 bricks must share some. Aimed id k
            // times the multiplier gives back k, at most 3000 here, so the top 20 bits of every
            // product are zero and a hash taken from them would pile up. The id advances on
            // removal steps too.
            int32_t id = ids == REPEATED ? (int32_t)(rng() % 150) - 20
                       : ids == AIMED    ? (int32_t)(++next_multiple * inverse)
                                         : (next_id += 13);
            if (add) f.add_brick(id);
            else world_remove_brick(f.store->bricks[rng() % f.store->brick_count].object_id);
            for (int32_t probe : {id, id + 1, id - 1}) {
                int32_t scan = -1;
                // Stops at the first match, so for repeated ids the lowest index is expected. A
                // removal can change it: with ids 7, 5, 5, removing 7 moves the last 5 into slot
                // 0, and the answer for 5 goes from 1 to 0.
                for (int32_t i = 0; i < f.store->brick_count && scan < 0; i++)
                    if (f.store->bricks[i].object_id == probe) scan = i;
                ASSERT_EQ(brick_index_of(probe), scan) << "step " << step << " id " << probe;
            }
            for (int32_t i = 0; i < f.store->brick_count; i++)
                ASSERT_EQ(brick_index_of_entity(f.store->bricks[i].entity), i);
            if (step % 25 != 0) continue;
            std::map<int32_t, std::vector<int32_t>> slots;   // id: the first bricks its slots hold
            int32_t run = 0, longest = 0;
            // Walks the slots twice so that a run going over the end into the start is measured
            // whole. Slots are collected in the first pass alone, or each would appear twice.
            for (int32_t h = 0; h < 2 * BRICK_ID_SLOTS; h++) {
                // A slot holds the brick index plus one, leaving 0 for an empty slot; brick 0 is
                // stored as 1. The mask wraps h correctly because the slot count is a power of
                // two.
                int32_t held = f.store->id_index[h & (BRICK_ID_SLOTS - 1)];
                if (held && h < BRICK_ID_SLOTS) slots[f.store->id_key[h]].push_back(held - 1);
                run = held ? run + 1 : 0;
                longest = run > longest ? run : longest;
            }
            ASSERT_LE(longest, 32) << "step " << step;
            std::map<int32_t, int32_t> first;
            // emplace keeps an entry that is already there, so each id stays with its lowest
            // index.
            for (int32_t i = 0; i < f.store->brick_count; i++) first.emplace(f.store->bricks[i].object_id, i);
            // Equal sizes rule out slots left behind for ids no longer in the table. This must
            // come before the loop below, where slots[held_id] would insert an empty entry for a
            // missing id.
            ASSERT_EQ(slots.size(), first.size()) << "step " << step;
            for (const auto &[held_id, index] : first)
                ASSERT_EQ(slots[held_id], std::vector<int32_t>{index}) << "step " << step << " id " << held_id;
        }
    }
}
