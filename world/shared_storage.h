// Shared storage: the place's library of part templates that scripts clone at
// run time, in two fixed tables (models and folders, and the templates). The
// place reader and the server's shared-storage message each replace the whole
// content; the instance store and the script API read it. Main thread only.
#pragma once

#include <cstddef>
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
    int16_t parent;          // enclosing model or folder, -1 none
    float position[3], rotation[3], size[3], colour[3];   // rotation in degrees, full size, colour 0..1
    uint8_t shape, material; // shape 0 box, 1 sphere, 2 cylinder, 3 wedge
    int32_t can_collide;
    float opacity, glow;
    int32_t faces[6];        // top, bottom, front, back, left, right: 0 plain, 1 stud, 2 inlet
    int32_t mesh_id;
};

void shared_storage_clear();                                       // empty both tables
int32_t shared_storage_add_model(const SharedStorageModel *model); // index, -1 when full
int32_t shared_storage_add_part(const SharedStoragePart *part);    // index, -1 when full
void shared_storage_apply_sync(const uint8_t *payload, size_t length); // server message 0x2A replaces both tables
int32_t shared_storage_model_count();
const SharedStorageModel *shared_storage_get_model(int32_t index); // null when absent
int32_t shared_storage_part_count();
const SharedStoragePart *shared_storage_get_part(int32_t index);   // null when absent
int32_t shared_storage_find(int32_t parent, const char *name);     // -100-i model, i part, -1 none
