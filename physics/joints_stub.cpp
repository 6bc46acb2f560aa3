// Stand-in for the welded assemblies and joints until that module lands: the joint table
// stays empty, so nothing is ever welded or joined.
#include "physics/physics.h"
#include <cstring>

void physics_assemblies_apply(PhysicsWorld *) {}
void physics_assembly_split(PhysicsWorld *, uint32_t) {}
int physics_joint_find(PhysicsWorld *, int, int) { return 0; }
bool physics_joined(PhysicsWorld *w, int a, int b) {
    return w && a && b && a != b && w->assembly_ids[a] != 0 && w->assembly_ids[a] == w->assembly_ids[b];
}
void physics_joint_remove(PhysicsWorld *w, int joint) {
    if (w && joint > 0 && joint < PHYS_MAX_JOINTS) w->joints[joint].in_use = 0;
}
int physics_body_remove_joints(PhysicsWorld *, int) { return 0; }
void physics_joints_clear(PhysicsWorld *w) {
    if (!w) return;
    memset(w->joints, 0, sizeof(w->joints));
    memset(w->assembly_ids, 0, sizeof(w->assembly_ids));
    w->joint_count = 0;
}
void physics_joints_rebuild_constraints(PhysicsWorld *) {}
