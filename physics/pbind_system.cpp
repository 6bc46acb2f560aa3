// Physics binding: set-up, call-back adapters, the physics system (stepping, settings,
// layer filtering, the contact listener) and ray casts over the rigid-body library.
// Contacts are combined as the world expects: friction sqrt(f1 f2), restitution max(r1, r2).
#include "physics/pbind_impl.h"
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

btVector3 pb_v(PbVec3 v) { return btVector3(v.x, v.y, v.z); }
PbVec3 pb_v(const btVector3 &v) { return PbVec3{(float)v.x(), (float)v.y(), (float)v.z(), 0}; }
btQuaternion pb_q(PbQuat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
PbQuat pb_q(const btQuaternion &q) { return PbQuat{(float)q.x(), (float)q.y(), (float)q.z(), (float)q.w()}; }

void pbind_register_default_allocator() {}
void pbind_factory_create() {}
void pbind_register_types() {}
void pbind_unregister_types() {}
void pbind_factory_destroy() {}

PbErrorText *pb_error(const char *msg) {
    PbErrorText *t = (PbErrorText *)malloc(sizeof(PbErrorText));
    if (!t) return nullptr;
    t->text = strdup(msg);
    return t;
}
const char *pbind_string_get(const PbErrorText *t) { return t && t->text ? t->text : ""; }
void pbind_string_free(PbErrorText *t) {
    if (!t) return;
    free(t->text);
    free(t);
}

// ---- adapters ------------------------------------------------------------------------
PbBroadPhaseLayerInterface *pbind_broad_phase_layer_interface_create(void *user, uint32_t (*count)(void *), uint8_t (*map)(void *, uint16_t)) {
    return new PbBroadPhaseLayerInterface{user, count, map};
}
void pbind_broad_phase_layer_interface_destroy(PbBroadPhaseLayerInterface *a) { delete a; }
PbObjectVsBroadPhaseLayerFilter *pbind_object_vs_broad_phase_layer_filter_create(void *user, bool (*f)(void *, uint16_t, uint8_t)) {
    return new PbObjectVsBroadPhaseLayerFilter{user, f};
}
void pbind_object_vs_broad_phase_layer_filter_destroy(PbObjectVsBroadPhaseLayerFilter *a) { delete a; }
PbObjectLayerPairFilter *pbind_object_layer_pair_filter_create(void *user, bool (*f)(void *, uint16_t, uint16_t)) {
    return new PbObjectLayerPairFilter{user, f};
}
void pbind_object_layer_pair_filter_destroy(PbObjectLayerPairFilter *a) { delete a; }
PbObjectLayerFilter *pbind_object_layer_filter_create(void *user, bool (*f)(void *, uint16_t)) { return new PbObjectLayerFilter{user, f}; }
void pbind_object_layer_filter_destroy(PbObjectLayerFilter *a) { delete a; }
PbBroadPhaseLayerFilter *pbind_broad_phase_layer_filter_create(void *user, bool (*f)(void *, uint8_t)) { return new PbBroadPhaseLayerFilter{user, f}; }
void pbind_broad_phase_layer_filter_destroy(PbBroadPhaseLayerFilter *a) { delete a; }
PbBodyFilter *pbind_body_filter_create(void *user, bool (*by_id)(void *, uint32_t), bool (*locked)(void *, const PbBody *)) {
    return new PbBodyFilter{user, by_id, locked};
}
void pbind_body_filter_destroy(PbBodyFilter *a) { delete a; }
PbContactListener *pbind_contact_listener_create(void *user, PbContactCallbacks cb) { return new PbContactListener{user, cb}; }
void pbind_contact_listener_destroy(PbContactListener *a) { delete a; }

static PbBody *body_of(const btCollisionObject *o) { return o ? (PbBody *)o->getUserPointer() : nullptr; }

static uint8_t broad_layer(const PbPhysicsSystem *s, uint16_t layer) { return s->bpl ? s->bpl->map(s->bpl->user, layer) : 0; }

// Layer filtering at the broad phase: both object-vs-broad-phase tests and the pair table.
static bool pair_allowed(const PbPhysicsSystem *s, const PbBody *a, const PbBody *b) {
    if (a->motion == PB_STATIC && b->motion == PB_STATIC) return false;
    if (s->ovb && (!s->ovb->filter(s->ovb->user, a->layer, broad_layer(s, b->layer)) ||
                   !s->ovb->filter(s->ovb->user, b->layer, broad_layer(s, a->layer))))
        return false;
    if (s->olp && !s->olp->filter(s->olp->user, a->layer, b->layer)) return false;
    return pb_groups_can_collide(a, b);
}

// A body the step moves: awake, and neither held nor parked. A step works only the pairs
// of these, so that two bodies neither of which moves (asleep, static or held) make no
// pair and count against no maximum.
static bool body_moving(const PbBody *b) {
    return b && b->motion != PB_STATIC && b->hold == PB_HOLD_NONE && b->rb->isActive();
}

bool PbOverlapFilter::needBroadphaseCollision(btBroadphaseProxy *p0, btBroadphaseProxy *p1) const {
    PbBody *a = body_of((const btCollisionObject *)p0->m_clientObject);
    PbBody *b = body_of((const btCollisionObject *)p1->m_clientObject);
    if (!a || !b) return true;
    return (body_moving(a) || body_moving(b)) && pair_allowed(sys, a, b);
}

// A pair whose bodies' bounds in the broad phase's trees no longer meet, waiting for the
// library's gradual clean-up of its table: it has no contacts and is no work.
static bool pair_stale(const btBroadphasePair &pair) {
    return !Intersect(((const btDbvtProxy *)pair.m_pProxy0)->leaf->volume, ((const btDbvtProxy *)pair.m_pProxy1)->leaf->volume);
}

static void clear_manifolds(btManifoldArray &arr) {
    for (int i = 0; i < arr.size(); i++) arr[i]->clearManifold();
}

// A pair that no longer touches: its contacts go, and the listener hears it stopped.
static void forget_contacts(btBroadphasePair &pair) {
    PbBody *b0 = body_of((const btCollisionObject *)pair.m_pProxy0->m_clientObject);
    PbBody *b1 = body_of((const btCollisionObject *)pair.m_pProxy1->m_clientObject);
    if (pair.m_algorithm) {
        static btManifoldArray arr;   // the step runs on one thread
        arr.resize(0);
        pair.m_algorithm->getAllContactManifolds(arr);
        clear_manifolds(arr);
    }
    if (pair.m_internalTmpValue && b0 && b1 && b0->sys->listener && b0->sys->listener->cb.removed) {
        PbSubShapeIdPair ids{b0->id, 0, b1->id, 0};
        b0->sys->listener->cb.removed(b0->sys->listener->user, &ids);
    }
    pair.m_internalTmpValue = 0;
}

// ---- held and parked bodies ---------------------------------------------------------------
// Fixed in the library: no mass (so it is solved as immovable and never integrated) and
// marked static (so it joins no island). Its velocity is kept for when it moves again.
static void set_fixed(btRigidBody *rb) {
    rb->setMassProps(0, btVector3(0, 0, 0));
    rb->updateInertiaTensor();
}

// The step leaves the body where it is, and it stays awake (it wants to move) until it is
// let go; its velocity is kept for then.
static void hold_body(PbPhysicsSystem *s, PbBody *b) {
    if (b->motion != PB_DYNAMIC || b->hold == PB_HOLD_HELD) return;
    b->hold = PB_HOLD_HELD;
    b->held_at = s->steps;
    set_fixed(b->rb);
    b->rb->forceActivationState(DISABLE_DEACTIVATION);
    s->held.push_back(b->id);
}

static void park_body(PbBody *b) {
    b->hold = PB_HOLD_PARKED;
    set_fixed(b->rb);
}

void pb_body_unhold(PbBody *b) {
    if (b->hold == PB_HOLD_NONE) return;
    bool held = b->hold == PB_HOLD_HELD;
    b->hold = PB_HOLD_NONE;
    pb_body_apply_mass(b);
    if (held) {
        b->rb->forceActivationState(ACTIVE_TAG);
        b->rb->setDeactivationTime(0);
        pb_body_apply_sleeping(b);
    }
}

// A moving body that is not at rest: it wakes the parked bodies it touches.
static bool body_stirring(const PbBody *b) {
    const btRigidBody *rb = b->rb;
    btScalar l = rb->getLinearSleepingThreshold(), a = rb->getAngularSleepingThreshold();
    return rb->getLinearVelocity().length2() > l * l || rb->getAngularVelocity().length2() > a * a;
}

// ---- the contact pass: validate, added / persisted, combine -----------------------------
static void near_callback(btBroadphasePair &pair, btCollisionDispatcher &disp, const btDispatcherInfo &info) {
    btCollisionObject *o0 = (btCollisionObject *)pair.m_pProxy0->m_clientObject;
    btCollisionObject *o1 = (btCollisionObject *)pair.m_pProxy1->m_clientObject;
    if (!disp.needsCollision(o0, o1)) return;
    PbBody *b0 = body_of(o0), *b1 = body_of(o1);
    // A kinematic body meets static and kinematic bodies only when it asked to.
    if (b0 && b1 && b0->motion != PB_DYNAMIC && b1->motion != PB_DYNAMIC &&
        !((b0->motion == PB_KINEMATIC && b0->kin_vs_nondyn) || (b1->motion == PB_KINEMATIC && b1->kin_vs_nondyn)))
        return;
    // Held, parked and static bodies do not meet each other: they all stay where they are.
    if (b0 && b1 && !body_moving(b0) && !body_moving(b1)) return;
    if (pair_stale(pair)) {
        forget_contacts(pair);
        return;
    }
    btCollisionDispatcher::defaultNearCallback(pair, disp, info);
    if (!pair.m_algorithm || !b0 || !b1) return;
    static btManifoldArray arr;   // reused: the contact pass runs on one thread
    PbPhysicsSystem *s = b0->sys;
    int &touching = pair.m_internalTmpValue;
    arr.resize(0);
    pair.m_algorithm->getAllContactManifolds(arr);
    if (s->sim_filter) pb_sim_shape_filter_apply(s, arr);
    btPersistentManifold *best = nullptr;
    int best_pt = -1, npoints = 0;
    uint32_t nmanifolds = 0;
    for (int i = 0; i < arr.size(); i++) {
        nmanifolds += arr[i]->getNumContacts() > 0;
        for (int j = 0; j < arr[i]->getNumContacts(); j++) {
            npoints++;
            if (!best || arr[i]->getContactPoint(j).getDistance() < best->getContactPoint(best_pt).getDistance()) {
                best = arr[i];
                best_pt = j;
            }
        }
    }
    // A pair whose contacts would take the solver past its share is left out of the step
    // whole, and its dynamic bodies are held where they are for it, so that none of them
    // moves without what it touches; they still touch.
    if (npoints > 0 && nmanifolds > s->max_contact_constraints - s->contact_constraints) {
        clear_manifolds(arr);
        s->errors |= PB_UPDATE_CONTACT_CONSTRAINTS_FULL;
        s->contact_constraints = s->max_contact_constraints;
        hold_body(s, b0);
        hold_body(s, b1);
        return;
    }
    if (npoints == 0) {
        if (touching && s->listener && s->listener->cb.removed) {
            PbSubShapeIdPair ids{b0->id, 0, b1->id, 0};
            s->listener->cb.removed(s->listener->user, &ids);
        }
        touching = 0;
        return;
    }
    // Body 1 of the call-backs is the body of the manifold's first object.
    bool swap = best->getBody0() != o0;
    PbBody *first = swap ? b1 : b0, *second = swap ? b0 : b1;
    const btManifoldPoint &cp = best->getContactPoint(best_pt);
    btVector3 base = first->rb->getWorldTransform().getOrigin();
    PbContactListener *l = s->listener;
    if (l && l->cb.validate) {
        PbContactResult r;
        r.point1 = pb_v(cp.getPositionWorldOnA() - base);
        r.point2 = pb_v(cp.getPositionWorldOnB() - base);
        r.penetration_axis = pb_v(-cp.m_normalWorldOnB * (btScalar)-cp.getDistance());
        r.penetration_depth = (float)-cp.getDistance();
        r.sub_shape_id1 = (uint32_t)(cp.m_index0 < 0 ? 0 : cp.m_index0);
        r.sub_shape_id2 = (uint32_t)(cp.m_index1 < 0 ? 0 : cp.m_index1);
        r.body_id2 = second->id;
        PbValidateResult v = l->cb.validate(l->user, first, second, pb_v(base), &r);
        if (v == PB_REJECT_ALL || v == PB_REJECT_CONTACT) {
            clear_manifolds(arr);   // stale contacts of the pair must not push this step
            touching = 0;
            return;
        }
    }
    PbContactSettings cs;
    cs.combined_friction = sqrtf(first->friction * second->friction);
    cs.combined_restitution = first->restitution > second->restitution ? first->restitution : second->restitution;
    cs.is_sensor = first->is_sensor || second->is_sensor;
    if (l) {
        PbContactManifold m;
        m.base_offset = pb_v(base);
        m.world_normal = pb_v(-cp.m_normalWorldOnB);
        m.penetration_depth = (float)-cp.getDistance();
        m.sub_shape_id1 = (uint32_t)(cp.m_index0 < 0 ? 0 : cp.m_index0);
        m.sub_shape_id2 = (uint32_t)(cp.m_index1 < 0 ? 0 : cp.m_index1);
        m.num_points = npoints;
        m.num_relative_points = best->getNumContacts() < 4 ? best->getNumContacts() : 4;
        for (int k = 0; k < m.num_relative_points; k++) {
            const btManifoldPoint &q = best->getContactPoint(k);
            m.relative_points1[k] = pb_v(q.getPositionWorldOnA() - base);
            m.relative_points2[k] = pb_v(q.getPositionWorldOnB() - base);
        }
        if (!touching && l->cb.added) l->cb.added(l->user, first, second, &m, &cs);
        else if (touching && l->cb.persisted) l->cb.persisted(l->user, first, second, &m, &cs);
    }
    touching = 1;
    if (cs.is_sensor) {
        clear_manifolds(arr);
        return;
    }
    s->contact_constraints += nmanifolds;
    s->contact_points += (uint32_t)npoints;
    for (int i = 0; i < arr.size(); i++)
        for (int j = 0; j < arr[i]->getNumContacts(); j++) {
            btManifoldPoint &p = arr[i]->getContactPoint(j);
            p.m_combinedFriction = cs.combined_friction;
            p.m_combinedRestitution = cs.combined_restitution;
        }
}

// ---- the bounded pairs ---------------------------------------------------------------------
// Every body whose bounds overlap p's, in both trees, is offered as a pair with it, as the
// library's own walk does. A pair counts against the maximum when it is new, or when it
// was there but not worked (p was not moving and neither was the other body); the walk
// ends at the first pair that would take the count past the maximum. A moving dynamic body
// turned away is held, and the pairs this walk made with bodies that do not move are taken
// back; a kinematic body is never turned away (no contact moves it).
bool PbBroadphase::offer_pairs(btDbvtProxy *p, bool was_moving) {
    PbPhysicsSystem *s = sys;
    btHashedOverlappingPairCache *cache = s->pairs;
    PbBody *b = body_of((const btCollisionObject *)p->m_clientObject);
    if (!b || b->hold != PB_HOLD_NONE) return true;   // its pairs are found when it is let go
    const bool moving = body_moving(b), bounded = b->motion != PB_KINEMATIC;
    const btDbvtVolume &vol = p->leaf->volume;
    uint32_t charged = 0;   // counted pairs with bodies that do not move
    bool refused = false;
    made.resize(0);
    for (int t = 0; t < 2 && !refused; t++) {
        if (!m_sets[t].m_root) continue;
        walk.resize(0);
        walk.push_back(m_sets[t].m_root);
        while (walk.size() && !refused) {
            const btDbvtNode *n = walk[walk.size() - 1];
            walk.pop_back();
            s->broad_visits++;
            if (!Intersect(n->volume, vol)) continue;
            if (n->isinternal()) {
                walk.push_back(n->childs[0]);
                walk.push_back(n->childs[1]);
                continue;
            }
            btDbvtProxy *q = (btDbvtProxy *)n->data;
            const PbBody *o = body_of((const btCollisionObject *)q->m_clientObject);
            if (q == p || !o) continue;
            const bool o_moving = body_moving(o);
            if ((!moving && !o_moving) || !pair_allowed(s, b, o)) continue;
            btBroadphasePair *held = cache->findPair(p, q);
            if (held && (was_moving || o_moving)) continue;   // counted already
            if (bounded && s->counted_pairs >= s->pair_budget) {
                refused = true;
                break;
            }
            if (!held) {
                cache->addOverlappingPair(p, q);
                m_newpairs++;
                if (!o_moving) made.push_back(q);
            }
            if (!o_moving) charged++;
            s->counted_pairs++;
        }
    }
    if (!refused) return true;
    s->errors |= s->counted_pairs >= s->max_body_pairs ? PB_UPDATE_BODY_PAIR_CACHE_FULL : PB_UPDATE_CONTACT_CONSTRAINTS_FULL;
    if (moving && b->motion == PB_DYNAMIC) {
        for (int i = 0; i < made.size(); i++) cache->removeOverlappingPair(p, made[i], s->dispatcher);
        s->counted_pairs -= charged;
        hold_body(s, b);
    }
    return false;
}

// The library puts a moved body back into its tree beside the one it lies nearest, and
// of two at the same distance always the second: bodies at one point (made there, or
// falling together) then each go one level below the last, and every move and walk costs
// the whole heap. The moving bodies' tree is kept here with the library's own rule and
// records, but a tie goes to either side by turns of a fixed sequence, which keeps such a
// heap about as deep as a balanced tree. Inner nodes are allocated as the library does.
static int side_of(const btDbvtNode *n) { return n->parent->childs[1] == n; }

// The library's own sequences too (the incremental tree passes, the stage and clean-up
// turns), so that a world emptied and filled again steps as a new one does.
void PbBroadphase::restart() {
    tie_bits = 0x9e3779b9u;
    for (int t = 0; t < 2; t++) m_sets[t].m_opath = 0;
    m_stageCurrent = 0;
    m_cid = 0;
    m_pid = 0;
    m_fixedleft = 0;
    m_updates_call = m_updates_done = 0;
    m_updates_ratio = 0;
}

int PbBroadphase::tie_side() {
    tie_bits ^= tie_bits << 13;
    tie_bits ^= tie_bits >> 17;
    tie_bits ^= tie_bits << 5;
    return (int)(tie_bits & 1);
}

void PbBroadphase::tree_insert(btDbvt &tree, btDbvtNode *leaf) {
    if (!tree.m_root) {
        tree.m_root = leaf;
        leaf->parent = nullptr;
        return;
    }
    btDbvtNode *root = tree.m_root;
    while (!root->isleaf()) {
        btScalar a = Proximity(leaf->volume, root->childs[0]->volume), b = Proximity(leaf->volume, root->childs[1]->volume);
        root = root->childs[a < b ? 0 : a > b ? 1 : tie_side()];
    }
    btDbvtNode *prev = root->parent;
    btDbvtNode *node = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
    node->parent = prev;
    Merge(leaf->volume, root->volume, node->volume);
    if (prev) prev->childs[side_of(root)] = node;
    else tree.m_root = node;
    node->childs[0] = root;
    root->parent = node;
    node->childs[1] = leaf;
    leaf->parent = node;
    for (; prev; node = prev, prev = node->parent) {
        if (prev->volume.Contain(node->volume)) break;
        Merge(prev->childs[0]->volume, prev->childs[1]->volume, prev->volume);
    }
}

void PbBroadphase::tree_remove(btDbvt &tree, btDbvtNode *leaf) {
    if (leaf == tree.m_root) {
        tree.m_root = nullptr;
        return;
    }
    btDbvtNode *parent = leaf->parent, *prev = parent->parent, *sibling = parent->childs[1 - side_of(leaf)];
    if (prev) prev->childs[side_of(parent)] = sibling;
    else tree.m_root = sibling;
    sibling->parent = prev;
    parent->~btDbvtNode();
    btAlignedFree(parent);
    for (; prev; prev = prev->parent) {
        const btDbvtVolume was = prev->volume;
        Merge(prev->childs[0]->volume, prev->childs[1]->volume, prev->volume);
        if (!NotEqual(was, prev->volume)) break;
    }
}

static void stage_unlink(btDbvtProxy *p, btDbvtProxy *&list) {
    if (p->links[0]) p->links[0]->links[1] = p->links[1];
    else list = p->links[1];
    if (p->links[1]) p->links[1]->links[0] = p->links[0];
}
static void stage_link(btDbvtProxy *p, btDbvtProxy *&list) {
    p->links[0] = nullptr;
    p->links[1] = list;
    if (list) list->links[0] = p;
    list = p;
}

// The library's own walks for new pairs are turned off around its calls (their switch is
// read nowhere else), and offer_pairs walks in their place.
btBroadphaseProxy *PbBroadphase::createProxy(const btVector3 &lo, const btVector3 &hi, int, void *user, int group, int mask,
                                             btDispatcher *) {
    if (!m_sets[0].m_root && !m_sets[1].m_root) restart();
    // The library's own steps, with the leaf put in by the rule above.
    btDbvtProxy *p = new (btAlignedAlloc(sizeof(btDbvtProxy), 16)) btDbvtProxy(lo, hi, user, group, mask);
    p->stage = m_stageCurrent;
    p->m_uniqueId = ++m_gid;
    btDbvtNode *leaf = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
    leaf->volume = btDbvtVolume::FromMM(lo, hi);
    leaf->data = p;
    leaf->childs[1] = nullptr;   // a leaf
    p->leaf = leaf;
    tree_insert(m_sets[0], leaf);
    m_sets[0].m_leaves++;
    stage_link(p, m_stageRoots[m_stageCurrent]);
    offer_pairs(p, false);
    return p;
}

// A body moving within the tree of moving bodies is moved here, as the library does it;
// a body coming from the fixed tree or jumping away is the library's own case.
void PbBroadphase::setAabb(btBroadphaseProxy *proxy, const btVector3 &lo, const btVector3 &hi, btDispatcher *d) {
    btDbvtProxy *p = (btDbvtProxy *)proxy;
    ATTRIBUTE_ALIGNED16(btDbvtVolume) box = btDbvtVolume::FromMM(lo, hi);
    bool moved = false;
    if (p->stage != STAGECOUNT && Intersect(p->leaf->volume, box)) {
        ++m_updates_call;
        if (!p->leaf->volume.Contain(box)) {
            btVector3 velocity(((p->m_aabbMax - p->m_aabbMin) / 2) * m_prediction);
            const btVector3 delta = lo - p->m_aabbMin;
            for (int i = 0; i < 3; i++)
                if (delta[i] < 0) velocity[i] = -velocity[i];
            box.SignedExpand(velocity);
            tree_remove(m_sets[0], p->leaf);
            p->leaf->volume = box;
            tree_insert(m_sets[0], p->leaf);
            ++m_updates_done;
            moved = true;
        }
        stage_unlink(p, m_stageRoots[p->stage]);
        p->m_aabbMin = lo;
        p->m_aabbMax = hi;
        p->stage = m_stageCurrent;
        stage_link(p, m_stageRoots[m_stageCurrent]);
        if (moved) m_needcleanup = true;
    } else {
        // The library marks the table for cleaning exactly when the body left its bounds.
        bool cleanup = m_needcleanup;
        m_needcleanup = false;
        m_deferedcollide = true;
        btDbvtBroadphase::setAabb(proxy, lo, hi, d);
        m_deferedcollide = false;
        moved = m_needcleanup;
        m_needcleanup = cleanup || moved;
    }
    if (moved) offer_pairs(p, body_moving(body_of((const btCollisionObject *)p->m_clientObject)));
}

// Before each step: bodies the last step put to sleep are parked; the pairs with a moving
// body are counted anew (a pair of two bodies that do not move is no work); a parked body
// touched by a moving body that is not at rest, or woken from outside, waits with the held
// ones; and held bodies are let go, longest held first, while their pairs fit. Each walk
// stops at its first refusal, so this costs the pair table, the moving bodies, the pairs
// let in and one refusal.
static const float k_settle_steps = 4;         // steps at rest a body let go needs before it may sleep
static const uint32_t k_room_share = 16;       // held bodies wait for room for 1/16 of the pairs ...
static const uint32_t k_longest_wait = 60;     // ... or this many steps

static void hold_pass(PbPhysicsSystem *s) {
    btAlignedObjectArray<btRigidBody *> &list = s->world->getNonStaticRigidBodies();
    for (int i = 0; i < list.size(); i++) {
        PbBody *b = body_of(list[i]);
        if (!b || b->motion != PB_DYNAMIC) continue;
        if (b->hold == PB_HOLD_NONE && list[i]->getActivationState() == ISLAND_SLEEPING) park_body(b);
        if (b->hold == PB_HOLD_PARKED && list[i]->isActive()) {
            hold_body(s, b);
        } else if (b->hold == PB_HOLD_PARKED) {   // still, as the library keeps its sleeping bodies
            list[i]->setLinearVelocity(btVector3(0, 0, 0));
            list[i]->setAngularVelocity(btVector3(0, 0, 0));
        } else if (b->hold == PB_HOLD_HELD && list[i]->getActivationState() != DISABLE_DEACTIVATION) {
            list[i]->forceActivationState(DISABLE_DEACTIVATION);
        }
    }
    uint32_t counted = 0;
    btBroadphasePairArray &pairs = s->pairs->getOverlappingPairArray();
    for (int i = pairs.size() - 1; i >= 0; i--) {   // a pair taken out is replaced by the last, seen already
        if (pair_stale(pairs[i])) {
            forget_contacts(pairs[i]);
            s->pairs->removeOverlappingPair(pairs[i].m_pProxy0, pairs[i].m_pProxy1, s->dispatcher);
            continue;
        }
        PbBody *a = body_of((const btCollisionObject *)pairs[i].m_pProxy0->m_clientObject);
        PbBody *c = body_of((const btCollisionObject *)pairs[i].m_pProxy1->m_clientObject);
        bool am = body_moving(a), cm = body_moving(c);
        counted += am || cm;
        if (!pairs[i].m_internalTmpValue) continue;   // not touching
        if (am && c && c->hold == PB_HOLD_PARKED && body_stirring(a)) hold_body(s, c);
        if (cm && a && a->hold == PB_HOLD_PARKED && body_stirring(c)) hold_body(s, a);
    }
    s->counted_pairs = counted;
    if (s->held.empty()) return;
    std::vector<uint32_t> queue;
    queue.swap(s->held);
    size_t i = 0;
    bool first = true;
    for (; i < queue.size(); i++) {
        PbBody *b = pb_lookup(s, queue[i]);
        if (!b || b->hold != PB_HOLD_HELD) continue;
        // Bodies let in one by one would keep waking what they join, which then cannot
        // sleep and free its pairs: they wait for room for a share of the pairs, or a
        // second at the most.
        if (s->counted_pairs >= s->pair_budget) break;
        if (first && s->pair_budget - s->counted_pairs < s->pair_budget / k_room_share && s->steps - b->held_at < k_longest_wait)
            break;
        first = false;
        btBroadphaseProxy *p = b->rb->getBroadphaseHandle();
        if (!p) continue;
        pb_body_unhold(b);
        // It stood still while held: at rest for a few steps now, it may sleep at once
        // (a body that falls or is pushed moves faster than that within those steps).
        b->rb->setDeactivationTime(btMax(btScalar(0), gDeactivationTime - k_settle_steps * s->damping_dt));
        if (!s->broadphase->offer_pairs((btDbvtProxy *)p, false)) {   // held again, first in line
            i++;
            break;
        }
    }
    s->held.insert(s->held.end(), queue.begin() + (long)i, queue.end());
}

// ---- the library world -------------------------------------------------------------------
void PbWorld::add_body(btRigidBody *rb) {
    addRigidBody(rb, 1, -1);
    int last = m_collisionObjects.size() - 1;
    const PbBody *b = body_of(rb);   // by its motion: a held body is marked static in the library too
    bool is_static = b ? b->motion == PB_STATIC : rb->isStaticObject();
    if (!is_static || last < 0 || rb->getWorldArrayIndex() != last) return;   // moving, or not taken (no shape)
    // Added last: out of the object list again, its proxy kept, its tags as the island pass
    // leaves every static body's (no island, no solver body).
    m_collisionObjects.pop_back();
    rb->setWorldArrayIndex(-1);
    rb->setIslandTag(-1);
    rb->setCompanionId(-2);
}

void PbWorld::remove_body(btRigidBody *rb) {
    if (PbBody *b = body_of(rb)) pb_body_unhold(b);
    if (rb->getWorldArrayIndex() >= 0) {
        removeRigidBody(rb);
        return;
    }
    btBroadphaseProxy *bp = rb->getBroadphaseHandle();
    if (!bp) return;
    m_broadphasePairCache->getOverlappingPairCache()->cleanProxyFromPairs(bp, m_dispatcher1);
    m_broadphasePairCache->destroyProxy(bp, m_dispatcher1);
    rb->setBroadphaseHandle(nullptr);
}

// A static body woken this way would have its box refreshed by every step's pass over the
// list, to the same box while it stays put; out of the list, it is refreshed here instead.
void PbWorld::wake(btRigidBody *rb) {
    bool was_active = rb->isActive();
    rb->activate(true);
    if (!was_active && rb->getWorldArrayIndex() < 0 && rb->getBroadphaseHandle()) updateSingleAabb(rb);
}

// ---- physics system ----------------------------------------------------------------------
static PbPhysicsSettings default_settings() {
    PbPhysicsSettings s;
    s.max_in_flight_body_pairs = 16384;
    s.step_listeners_batch_size = 8;
    s.step_listener_batches_per_job = 1;
    s.baumgarte = 0.2f;
    s.speculative_contact_distance = 0.02f;
    s.penetration_slop = 0.02f;
    s.linear_cast_threshold = 0.75f;
    s.linear_cast_max_penetration = 0.25f;
    s.manifold_tolerance = 1.0e-3f;
    s.max_penetration_distance = 0.2f;
    s.body_pair_cache_max_delta_position_sq = 1.0e-6f;
    s.body_pair_cache_cos_max_delta_rotation_div2 = 0.99984769515639123915701155881391f;
    s.contact_normal_cos_max_delta_rotation = 0.99619469809174553229501040247389f;
    s.contact_point_preserve_lambda_max_dist_sq = 1.0e-4f;
    s.num_velocity_steps = 10;
    s.num_position_steps = 2;
    s.min_velocity_for_restitution = 1.0f;
    s.time_before_sleep = 0.5f;
    s.point_velocity_sleep_threshold = 0.03f;
    s.deterministic_simulation = true;
    s.constraint_warm_start = true;
    s.use_body_pair_contact_cache = true;
    s.use_manifold_reduction = true;
    s.use_large_island_splitter = true;
    s.allow_sleeping = true;
    s.check_active_edges = true;
    return s;
}

// Sequential impulses need more passes than a solver with a separate position pass:
// every velocity step counts twice and every position step once, at least 12 in all,
// which keeps a dozen bricks standing at the game's gravity.
int pbind_solver_iterations(const PbPhysicsSettings *s) {
    int n = (int)s->num_velocity_steps * 2 + (int)s->num_position_steps;
    return n < 12 ? 12 : n;
}

static void apply_settings(PbPhysicsSystem *s) {
    btContactSolverInfo &si = s->world->getSolverInfo();
    si.m_numIterations = pbind_solver_iterations(&s->settings);
    si.m_erp = s->settings.baumgarte;
    si.m_linearSlop = s->settings.penetration_slop * 0.5f;
    si.m_restitutionVelocityThreshold = s->settings.min_velocity_for_restitution;
    // Stacks: two friction directions kept from step to step, full warm starting, and
    // penetration always resolved by the separate position pass, which adds no velocity.
    si.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
    si.m_warmstartingFactor = 1.0f;
    si.m_splitImpulse = true;
    si.m_splitImpulsePenetrationThreshold = 1.0f;
    if (s->settings.constraint_warm_start) si.m_solverMode |= SOLVER_USE_WARMSTARTING;
    else si.m_solverMode &= ~SOLVER_USE_WARMSTARTING;
    gDeactivationTime = s->settings.time_before_sleep;
    for (PbBody *b : s->bodies)
        if (b) pb_body_apply_sleeping(b);
}

PbPhysicsSystem *pbind_physics_system_create() {
    PbPhysicsSystem *s = new PbPhysicsSystem();
    s->settings = default_settings();
    s->gravity = btVector3(0, -9.81f, 0);
    s->damping_dt = 1.0f / 60.0f;
    return s;
}

void pbind_physics_system_init(PbPhysicsSystem *s, uint32_t max_bodies, uint32_t, uint32_t max_body_pairs,
                               uint32_t max_contact_constraints, PbBroadPhaseLayerInterface *bpl, PbObjectVsBroadPhaseLayerFilter *ovb,
                               PbObjectLayerPairFilter *olp) {
    if (!s || s->world) return;
    s->bpl = bpl;
    s->ovb = ovb;
    s->olp = olp;
    s->config = new btDefaultCollisionConfiguration();
    s->dispatcher = new btCollisionDispatcher(s->config);
    s->dispatcher->setNearCallback(near_callback);
    s->pairs = new btHashedOverlappingPairCache();
    s->max_body_pairs = max_body_pairs == 0 ? 1 : max_body_pairs;
    s->max_contact_constraints = max_contact_constraints == 0 ? 1 : max_contact_constraints;
    // Two convex bodies touch with one set of contacts: pairs kept within both limits leave
    // the contact limit to bodies of several parts, so that a step seldom holds a body whose
    // pairs it has already worked.
    s->pair_budget = std::min(s->max_body_pairs, s->max_contact_constraints);
    s->broadphase = new PbBroadphase(s->pairs);
    s->broadphase->sys = s;
    s->solver = new btSequentialImpulseConstraintSolver();
    s->world = new PbWorld(s->dispatcher, s->broadphase, s->solver, s->config);
    s->world->setForceUpdateAllAabbs(false);   // static bodies refresh their box only when moved
    s->overlap.sys = s;
    s->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&s->overlap);
    s->world->setGravity(s->gravity);
    s->max_bodies = max_bodies ? (max_bodies > PB_BODY_INDEX_MASK ? PB_BODY_INDEX_MASK : max_bodies) : 1;
    s->bodies.assign(s->max_bodies, nullptr);
    s->seq.assign(s->max_bodies, 0);
    s->free_list.reserve(s->max_bodies);
    for (uint32_t i = s->max_bodies; i > 0; i--) s->free_list.push_back(i - 1);
    apply_settings(s);
}



void pbind_physics_system_destroy(PbPhysicsSystem *s) {
    if (!s) return;
    if (s->world) {
        for (PbConstraint *c : s->constraints) {
            pb_constraint_detach(c);
            pbind_constraint_release(c);
        }
        s->constraints.clear();
        for (PbBody *b : s->bodies)
            if (b) pb_body_free(s, b);
        delete s->world;
        delete s->solver;
        delete s->broadphase;
        delete s->pairs;
        delete s->dispatcher;
        delete s->config;
    }
    delete s;
}

// Static bodies go into the library's tree of fixed bodies, where its steps would move
// them two frames after they were added: until then every query would also wade
// through them in the tree of moving bodies. The move is the library's own (its
// pairs stay as they are); a static body that is moved later goes back by itself.
static void settle_static_proxies(btDbvtBroadphase *bp) {
    const int fixed = btDbvtBroadphase::STAGECOUNT;
    bool moved = false;
    for (int stage = 0; stage < fixed; stage++) {
        btDbvtProxy *p = bp->m_stageRoots[stage];
        while (p) {
            btDbvtProxy *next = p->links[1];
            const PbBody *b = body_of((const btCollisionObject *)p->m_clientObject);
            if (b && b->motion == PB_STATIC) {
                if (p->links[0]) p->links[0]->links[1] = p->links[1];
                else bp->m_stageRoots[stage] = p->links[1];
                if (p->links[1]) p->links[1]->links[0] = p->links[0];
                p->links[0] = nullptr;
                p->links[1] = bp->m_stageRoots[fixed];
                if (bp->m_stageRoots[fixed]) bp->m_stageRoots[fixed]->links[0] = p;
                bp->m_stageRoots[fixed] = p;
                bp->m_sets[0].remove(p->leaf);
                p->leaf = bp->m_sets[1].insert(btDbvtVolume::FromMM(p->m_aabbMin, p->m_aabbMax), p);
                p->stage = fixed;
                moved = true;
            }
            p = next;
        }
    }
    if (!moved) return;
    bp->m_fixedleft = bp->m_sets[1].m_leaves;
    bp->m_needcleanup = true;
}

void pbind_physics_system_optimize_broad_phase(PbPhysicsSystem *s) {
    if (!s || !s->world) return;
    settle_static_proxies(s->broadphase);
    s->broadphase->optimize();
}

void pbind_physics_system_refine_broad_phase(PbPhysicsSystem *s, int passes) {
    if (!s || !s->world || passes <= 0) return;
    s->broadphase->m_sets[0].optimizeIncremental(passes);
    s->broadphase->m_sets[1].optimizeIncremental(passes);
}

// Kinematic bodies move by their own velocity; the library reads the move as their velocity.
static void integrate_kinematic(PbBody *b, float dt) {
    btRigidBody *rb = b->rb;
    btVector3 v = rb->getLinearVelocity(), w = rb->getAngularVelocity();
    if (v.isZero() && w.isZero()) return;
    btTransform t;
    btTransformUtil::integrateTransform(rb->getWorldTransform(), v, w, dt, t);
    rb->setInterpolationWorldTransform(rb->getWorldTransform());
    rb->setWorldTransform(t);
    rb->activate(true);
}

static void clamp_velocity(PbBody *b) {
    btRigidBody *rb = b->rb;
    btVector3 v = rb->getLinearVelocity();
    btScalar l2 = v.length2();
    if (l2 > (btScalar)b->max_lin * b->max_lin) rb->setLinearVelocity(v * (b->max_lin / btSqrt(l2)));
    btVector3 w = rb->getAngularVelocity();
    l2 = w.length2();
    if (l2 > (btScalar)b->max_ang * b->max_ang) rb->setAngularVelocity(w * (b->max_ang / btSqrt(l2)));
}

static void pre_tick(btDynamicsWorld *world, btScalar dt) {
    PbPhysicsSystem *s = (PbPhysicsSystem *)world->getWorldUserInfo();
    btAlignedObjectArray<btRigidBody *> &list = s->world->getNonStaticRigidBodies();
    for (int i = 0; i < list.size(); i++) {
        if (!list[i]->isActive()) continue;
        PbBody *b = body_of(list[i]);
        if (b && b->motion == PB_DYNAMIC) clamp_velocity(b);
    }
}

uint32_t pbind_physics_system_update(PbPhysicsSystem *s, float dt, int) {
    if (!s || !s->world || !(dt > 0)) return 0;
    if (fabsf(dt - s->damping_dt) > 1e-6f) {
        s->damping_dt = dt;
        for (PbBody *b : s->bodies)
            if (b) pb_body_apply_damping(b, dt);
    }
    pb_constraints_prestep(s, dt);
    btAlignedObjectArray<btRigidBody *> &list = s->world->getNonStaticRigidBodies();
    for (int i = 0; i < list.size(); i++) {
        if (!list[i]->isKinematicObject()) continue;
        PbBody *b = body_of(list[i]);
        if (b && b->motion == PB_KINEMATIC) integrate_kinematic(b, dt);
    }
    s->steps++;
    hold_pass(s);
    s->contact_constraints = 0;
    s->contact_points = 0;
    s->world->setInternalTickCallback(pre_tick, s, true);
    s->world->stepSimulation(dt, 0, dt);
    for (int i = 0; i < list.size(); i++) {
        if (!list[i]->isActive()) continue;
        PbBody *b = body_of(list[i]);
        if (b && b->motion == PB_DYNAMIC) clamp_velocity(b);
    }
    if (s->activation) pb_report_activation(s);
    uint32_t errors = s->errors;
    s->errors = 0;
    return errors;
}

// Pairs with a moving body, as the next step counts them.
uint32_t pbind_physics_system_get_num_body_pairs(const PbPhysicsSystem *s) {
    if (!s || !s->pairs) return 0;
    const btBroadphasePairArray &pairs = s->pairs->getOverlappingPairArray();
    uint32_t n = 0;
    for (int i = 0; i < pairs.size(); i++)
        n += !pair_stale(pairs[i]) && (body_moving(body_of((const btCollisionObject *)pairs[i].m_pProxy0->m_clientObject)) ||
                                       body_moving(body_of((const btCollisionObject *)pairs[i].m_pProxy1->m_clientObject)));
    return n;
}
uint32_t pbind_physics_system_get_num_held_bodies(const PbPhysicsSystem *s) {
    if (!s || !s->world) return 0;
    const btAlignedObjectArray<btRigidBody *> &list = s->world->getNonStaticRigidBodies();
    uint32_t n = 0;
    for (int i = 0; i < list.size(); i++) {
        const PbBody *b = body_of(list[i]);
        n += b && b->hold == PB_HOLD_HELD;
    }
    return n;
}
uint64_t pbind_physics_system_get_num_broad_phase_visits(const PbPhysicsSystem *s) { return s ? s->broad_visits : 0; }
uint32_t pbind_physics_system_get_num_contact_constraints(const PbPhysicsSystem *s) { return s ? s->contact_constraints : 0; }
uint32_t pbind_physics_system_get_num_contact_points(const PbPhysicsSystem *s) { return s ? s->contact_points : 0; }

void pbind_physics_system_set_gravity(PbPhysicsSystem *s, PbVec3 g) {
    if (!s) return;
    s->gravity = pb_v(g);
    if (!s->world) return;
    s->world->setGravity(s->gravity);
    for (PbBody *b : s->bodies)
        if (b && b->motion == PB_DYNAMIC) {
            b->rb->setGravity(s->gravity * b->gravity_factor);
            pb_body_apply_sleeping(b);
        }
}
PbVec3 pbind_physics_system_get_gravity(const PbPhysicsSystem *s) { return s ? pb_v(s->gravity) : PbVec3{}; }
void pbind_physics_system_get_physics_settings(const PbPhysicsSystem *s, PbPhysicsSettings *out) {
    if (s && out) *out = s->settings;
}
void pbind_physics_system_set_physics_settings(PbPhysicsSystem *s, const PbPhysicsSettings *in) {
    if (!s || !in) return;
    s->settings = *in;
    if (s->world) apply_settings(s);
}
void pbind_physics_system_set_contact_listener(PbPhysicsSystem *s, PbContactListener *l) {
    if (s) s->listener = l;
}
PbBodyInterface *pbind_physics_system_get_body_interface(PbPhysicsSystem *s) { return (PbBodyInterface *)s; }
PbBodyLockInterface *pbind_physics_system_get_body_lock_interface(PbPhysicsSystem *s) { return (PbBodyLockInterface *)s; }
PbNarrowPhaseQuery *pbind_physics_system_get_narrow_phase_query(PbPhysicsSystem *s) { return (PbNarrowPhaseQuery *)s; }
uint32_t pbind_physics_system_get_num_bodies(const PbPhysicsSystem *s) { return s ? s->num_bodies : 0; }

// The ids of the non-static bodies in the simulation (the active ones when asked), in no set
// order: passes over moving bodies cost nothing for the static ones. Everything is read off
// the library's records (the list holds no static body; each body carries its id and user
// data in its user indices), so a sleeping body costs one record.
uint32_t pbind_physics_system_get_moving_bodies(const PbPhysicsSystem *s, bool active_only, uint32_t *ids, uint64_t *user_data,
                                                uint32_t max) {
    if (!s || !s->world || !ids) return 0;
    const btAlignedObjectArray<btRigidBody *> &list = s->world->getNonStaticRigidBodies();
    uint32_t n = 0;
    for (int i = 0; i < list.size() && n < max; i++) {
        const btRigidBody *rb = list[i];
        if (active_only) {
            int st = rb->getActivationState();
            if (st != ACTIVE_TAG && st != DISABLE_DEACTIVATION && st != WANTS_DEACTIVATION) continue;
        }
        if (!rb->getUserPointer()) continue;
        if (user_data) user_data[n] = (uint64_t)(uint32_t)rb->getUserIndex2() | (uint64_t)(uint32_t)rb->getUserIndex3() << 32;
        ids[n++] = (uint32_t)rb->getUserIndex();
    }
    return n;
}

void pbind_physics_system_add_constraint(PbPhysicsSystem *s, PbConstraint *c) {
    if (!s || !s->world || !c || c->sys) return;
    pbind_constraint_add_ref(c);
    c->sys = s;
    s->constraints.push_back(c);
    s->world->addConstraint(c->bt, true);
    s->world->wake(c->b1->rb);
    s->world->wake(c->b2->rb);
}

void pbind_physics_system_remove_constraint(PbPhysicsSystem *s, PbConstraint *c) {
    if (!s || !c || c->sys != s) return;
    for (size_t i = 0; i < s->constraints.size(); i++)
        if (s->constraints[i] == c) {
            s->constraints[i] = s->constraints.back();
            s->constraints.pop_back();
            break;
        }
    pb_constraint_detach(c);
    pbind_constraint_release(c);
}

