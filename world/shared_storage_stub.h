// Stand-in for shared storage until its module lands: the two template tables,
// their lookups and a fill used by the place reader and tests. Delete with it.
#pragma once

#include <cstdint>

constexpr int SHARED_MODEL_MAX = 128;
constexpr int SHARED_PART_MAX = 512;

struct SharedStorageModel {
    uint8_t in_use;
    char name[32];
    int16_t parent;          // enclosing model or folder, -1 directly in shared storage
    uint8_t is_folder;
};

struct SharedStoragePart {
    uint8_t in_use;
    char name[32];
    int16_t parent;
    float position[3], rotation[3], size[3], colour[3];
    uint8_t shape, material;
    int32_t can_collide;
    float opacity, glow;
    int32_t faces[6];
    int32_t mesh_id;
};

void shared_storage_clear();                                       // empty both tables
int32_t shared_storage_add_model(const SharedStorageModel *model); // index, -1 when full
int32_t shared_storage_add_part(const SharedStoragePart *part);    // index, -1 when full
int32_t shared_storage_model_count();
const SharedStorageModel *shared_storage_get_model(int32_t index); // null when absent
int32_t shared_storage_part_count();
const SharedStoragePart *shared_storage_get_part(int32_t index);   // null when absent
int32_t shared_storage_find(int32_t parent, const char *name);     // -100-i model, i part, -1 none
