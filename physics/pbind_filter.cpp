// Physics binding: the filters that refine the layer rules (shape filters of queries, the
// simulation's sub-shape filter, collision groups) and the body activation listener,
// which turns the library's activation states into one sleep or wake report per edge.
#include "physics/pbind_impl.h"

PbShapeFilter *pbind_shape_filter_create(void *user, bool (*one)(void *, const PbShape *, uint32_t),
                                         bool (*two)(void *, const PbShape *, uint32_t, const PbShape *, uint32_t)) {
    return new PbShapeFilter{user, one, two};
}
void pbind_shape_filter_destroy(PbShapeFilter *a) { delete a; }

PbSimShapeFilter *pbind_sim_shape_filter_create(void *user, bool (*f)(void *, const PbBody *, const PbShape *, uint32_t, const PbBody *,
                                                                      const PbShape *, uint32_t)) {
    return new PbSimShapeFilter{user, f};
}
void pbind_sim_shape_filter_destroy(PbSimShapeFilter *a) { delete a; }
void pbind_physics_system_set_sim_shape_filter(PbPhysicsSystem *s, PbSimShapeFilter *f) {
    if (s) s->sim_filter = f;
}

static uint32_t sub_id(int index) { return index < 0 ? 0 : (uint32_t)index; }

// Contact points whose sub-shapes the filter rejects leave the manifold before anything
// else sees them, so the pair touches only where the filter allows.
void pb_sim_shape_filter_apply(PbPhysicsSystem *s, btManifoldArray &arr) {
    const PbSimShapeFilter *f = s->sim_filter;
    if (!f || !f->filter) return;
    for (int i = 0; i < arr.size(); i++) {
        btPersistentManifold *m = arr[i];
        const PbBody *b0 = (const PbBody *)m->getBody0()->getUserPointer();
        const PbBody *b1 = (const PbBody *)m->getBody1()->getUserPointer();
        if (!b0 || !b1) continue;
        for (int j = m->getNumContacts() - 1; j >= 0; j--) {
            const btManifoldPoint &p = m->getContactPoint(j);
            uint32_t s0 = sub_id(p.m_index0), s1 = sub_id(p.m_index1);
            if (!f->filter(f->user, b0, pb_leaf_shape(b0->shape, s0), s0, b1, pb_leaf_shape(b1->shape, s1), s1))
                m->removeContactPoint(j);
        }
    }
}

// ---- collision groups ------------------------------------------------------------------
PbGroupFilter *pbind_group_filter_create(void *user, bool (*can_collide)(void *, PbCollisionGroup, PbCollisionGroup)) {
    PbGroupFilter *f = new PbGroupFilter();
    f->refs = 1;
    f->user = user;
    f->can_collide = can_collide;
    return f;
}
void pb_group_filter_release(PbGroupFilter *f) {
    if (f && f->refs.fetch_sub(1) == 1) delete f;
}
// The caller's reference only: a body still holding the filter keeps it alive.
void pbind_group_filter_destroy(PbGroupFilter *a) { pb_group_filter_release(a); }
void pbind_collision_group_init(PbCollisionGroup *g) {
    if (g) *g = PbCollisionGroup{nullptr, PB_INVALID_GROUP, PB_INVALID_GROUP};
}

static bool group_asks(const PbCollisionGroup &own, const PbCollisionGroup &other) {
    PbCollisionGroup a{nullptr, own.group_id, own.sub_group_id}, b{nullptr, other.group_id, other.sub_group_id};
    return own.filter->can_collide(own.filter->user, a, b);
}
bool pb_groups_can_collide(const PbBody *a, const PbBody *b) {
    if (a->group.filter) return group_asks(a->group, b->group);
    if (b->group.filter) return group_asks(b->group, a->group);
    return true;
}

void pbind_body_set_collision_group(PbBody *b, const PbCollisionGroup *g) {
    if (!b || !g) return;
    if (g->filter) g->filter->refs.fetch_add(1);
    pb_group_filter_release(b->group.filter);
    b->group = *g;
    if (!b->added) return;
    // Pairs are filtered when they form: the body forms its pairs again under the new group.
    int state = b->rb->getActivationState();
    b->sys->world->remove_body(b->rb);
    b->sys->world->add_body(b->rb);
    if (b->motion != PB_STATIC) b->rb->forceActivationState(state);
}
void pbind_body_get_collision_group(const PbBody *b, PbCollisionGroup *out) {
    if (!out) return;
    if (b) *out = b->group;
    else pbind_collision_group_init(out);
}

// ---- body activation listener ------------------------------------------------------------
PbBodyActivationListener *pbind_body_activation_listener_create(void *user, void (*activated)(void *, uint32_t, uint64_t),
                                                                void (*deactivated)(void *, uint32_t, uint64_t)) {
    return new PbBodyActivationListener{user, activated, deactivated};
}
void pbind_body_activation_listener_destroy(PbBodyActivationListener *a) { delete a; }
static bool body_awake(const PbBody *b) { return b->added && b->motion != PB_STATIC && b->rb->isActive(); }

void pbind_physics_system_set_body_activation_listener(PbPhysicsSystem *s, PbBodyActivationListener *l) {
    if (!s) return;
    // A new listener hears of changes from now on, not of what is awake already.
    if (l != s->activation)
        for (PbBody *b : s->bodies)
            if (b) b->reported_active = body_awake(b);
    s->activation = l;
}

// A body taken out of the simulation counts as asleep; a new body awake as just woken.
void pb_report_activation(PbPhysicsSystem *s) {
    PbBodyActivationListener *l = s->activation;
    if (!l) return;
    for (PbBody *b : s->bodies) {
        if (!b) continue;
        bool active = body_awake(b);
        if (active == b->reported_active) continue;
        b->reported_active = active;
        if (active && l->activated) l->activated(l->user, b->id, b->user_data);
        else if (!active && l->deactivated) l->deactivated(l->user, b->id, b->user_data);
    }
}
