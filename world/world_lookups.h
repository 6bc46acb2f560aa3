// What the world keeps of the server's messages for bricks: the lists of
// values that arrived before their brick (appearance, material, name and
// parent), the weld link list of message 0x05, and id, angle and text helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vecmath.h"

constexpr int PENDING_APPEARANCE_MAX = 4096;
constexpr int PENDING_MATERIAL_MAX = 4096;
constexpr int PENDING_HIERARCHY_MAX = 4096;
constexpr int LINK_PAIR_MAX = 8192;

struct NetLinkList {
    int32_t count;
    uint16_t a[LINK_PAIR_MAX], b[LINK_PAIR_MAX];   // network ids of the welded bricks
    int32_t id_a[LINK_PAIR_MAX], id_b[LINK_PAIR_MAX]; // object ids they named when read, 0 none
};

// Union-find of the link phase over the first bricks of the table.
struct WorldLinkSet {
    int32_t member_count;
    int32_t parent[8192];
    uint8_t anchored[8192];      // the member itself is anchored
    uint8_t root_anchored[8192]; // the root holds an anchored member
};
WorldLinkSet *world_link_set();                                    // the link phase's union-find
int32_t world_link_find(WorldLinkSet *set, int32_t i);             // root with path halving

void net_lookups_clear();                                          // world reset: every pending list and the links
bool pending_appearance_store(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                              const int32_t texture_ids[3]);       // replaces the id's entry; false when full
void pending_appearance_clear();                                   // world reset
bool pending_appearance_wants_texture(int32_t asset_id);          // a held textured mesh appearance names it
bool net_take_pending_spawn_state(int32_t object_id, int32_t *asset_id, uint8_t *flags, uint8_t *textured,
                                  int32_t *t1, int32_t *t2, int32_t *t3); // true and removed when listed
bool pending_material_store(int32_t object_id, uint8_t material); // false when full
uint8_t net_take_pending_flag(int32_t object_id);                  // material byte, 0 when not listed
bool pending_hierarchy_store(int32_t object_id, int32_t parent, const char *name); // false when full
void net_apply_pending_hierarchy(int32_t object_id, int32_t brick_index); // parent and name onto the brick
bool net_read_part_links(const uint8_t *payload, size_t length);   // message 0x05; builds the link set
const NetLinkList *net_link_list();                                // the weld links last read
int32_t net_instance_index(uint16_t network_id);                   // the one brick those low 16 bits name, -1 none or two
int32_t net_instance_body(int32_t object_id);                      // body of the brick, 0 none
bool net_decode_ref(int32_t ref, int32_t *entity, int32_t *container); // false while the named brick has not arrived
Vec3 euler_unwrap_towards(Vec3 current, Vec3 target);              // target within 180 of current per axis
void world_free_stream_buffers();                                  // snapshot and link buffers, build state
