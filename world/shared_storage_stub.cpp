// Stand-in for shared storage until its module lands: fixed template tables
// with the lookups the instance store uses. Delete with it.
#include "world/shared_storage_stub.h"

#include <strings.h>

#include <cstring>

// Entries are copied in and appended, and only a clear takes them out, so an index or pointer
// handed out keeps naming the same entry until then.
static struct {
    SharedStorageModel models[SHARED_MODEL_MAX];
    int32_t model_count;
    SharedStoragePart parts[SHARED_PART_MAX];
    int32_t part_count;
} S;

void shared_storage_clear() { memset(&S, 0, sizeof S); }

int32_t shared_storage_add_model(const SharedStorageModel *model)
{
    if (S.model_count >= SHARED_MODEL_MAX) return -1;
    S.models[S.model_count] = *model;
    return S.model_count++;
}

int32_t shared_storage_add_part(const SharedStoragePart *part)
{
    if (S.part_count >= SHARED_PART_MAX) return -1;
    S.parts[S.part_count] = *part;
    return S.part_count++;
}

int32_t shared_storage_model_count() { return S.model_count; }
int32_t shared_storage_part_count() { return S.part_count; }

const SharedStorageModel *shared_storage_get_model(int32_t index)
{
    // An entry added with in_use 0 still takes an index and counts, so a loop up to the count must
    // expect null.
    if (index < 0 || index >= S.model_count || !S.models[index].in_use) return nullptr;
    return &S.models[index];
}

const SharedStoragePart *shared_storage_get_part(int32_t index)
{
    if (index < 0 || index >= S.part_count || !S.parts[index].in_use) return nullptr;
    return &S.parts[index];
}

int32_t shared_storage_find(int32_t parent, const char *name)
{
    if (!name || !name[0]) return -1;
    for (int32_t i = 0; i < S.model_count; i++) {
        const SharedStorageModel &m = S.models[i];
        // Models are searched before parts, so a model wins over a part of the same name and
        // parent, ignoring case. Model 5 returns -105, and -100 - (-105) gives 5 back; model
        // results start at -100, clear of the -1 for none.
        if (m.in_use && m.name[0] && m.parent == parent && strcasecmp(m.name, name) == 0) return -100 - i;
    }
    for (int32_t i = 0; i < S.part_count; i++) {
        const SharedStoragePart &p = S.parts[i];
        if (p.in_use && p.name[0] && p.parent == parent && strcasecmp(p.name, name) == 0) return i;
    }
    return -1;
}
