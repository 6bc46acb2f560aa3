// Stand-in ragdolls: active and lifetime only, no bodies. Delete with the
// character extras' ragdolls.
#include "avatar/ragdoll_stub.h"

// Keeps a death timer per avatar: a start marks the record active, updates count it down, and
// expiry or revival clears it. Storage is static, so records begin inactive and pointers to them
// stay valid.
static struct {
    Ragdoll local;
    Ragdoll remote[AVATAR_REMOTE_MAX];
} g_ragdolls;

Ragdoll *ragdoll_local() { return &g_ragdolls.local; }
Ragdoll *ragdoll_remote(int slot) { return slot >= 0 && slot < AVATAR_REMOTE_MAX ? &g_ragdolls.remote[slot] : nullptr; }

void avatar_ragdoll_start(Ragdoll *rd, const AvatarModel *, const AttachmentModel *, double, const double *,
                          const double *)
{
    // An active record keeps its running timer, so a repeated start cannot extend it.
    if (!rd || rd->active) return;
    rd->active = 1;
    rd->lifetime = 4.0f;
}

void ragdoll_update(Ragdoll *rd, bool keep, float dt)
{
    if (!rd || !rd->active) return;
    rd->lifetime -= dt;
    if (rd->lifetime <= 0 || !keep) ragdoll_destroy(rd);
}

void ragdoll_destroy(Ragdoll *rd)
{
    if (rd) *rd = Ragdoll{};
}
