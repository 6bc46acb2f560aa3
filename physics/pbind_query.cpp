// Physics binding: shape casts (the library's convex sweeps) and shape collisions (its
// contact tests) with their collectors. A collector sees hits in the order the broad phase
// finds bodies; its early-out bounds what is still reported, so a call-back that lowers it
// to 0 ends the query.
#include "physics/pbind_impl.h"
#include <BulletCollision/CollisionShapes/btUniformScalingShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <cfloat>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

struct PbCastShapeCollector {
    float early_out;
    void *user;
    void (*reset)(void *);
    void (*hit)(void *, PbCastShapeCollector *, const PbShapeCastHit *);
};
struct PbCollideShapeCollector {
    float early_out;
    void *user;
    void (*reset)(void *);
    void (*hit)(void *, PbCollideShapeCollector *, const PbContactResult *);
};
static const float CAST_EARLY_OUT = 1.0f + FLT_EPSILON;
static const float COLLIDE_EARLY_OUT = FLT_MAX;

PbCastShapeCollector *pbind_cast_shape_collector_create(void *user, void (*reset)(void *),
                                                        void (*hit)(void *, PbCastShapeCollector *, const PbShapeCastHit *)) {
    return new PbCastShapeCollector{CAST_EARLY_OUT, user, reset, hit};
}
PbCollideShapeCollector *pbind_collide_shape_collector_create(void *user, void (*reset)(void *),
                                                              void (*hit)(void *, PbCollideShapeCollector *, const PbContactResult *)) {
    return new PbCollideShapeCollector{COLLIDE_EARLY_OUT, user, reset, hit};
}
void pbind_cast_shape_collector_destroy(PbCastShapeCollector *c) { delete c; }
void pbind_collide_shape_collector_destroy(PbCollideShapeCollector *c) { delete c; }
void pbind_cast_shape_collector_set_early_out(PbCastShapeCollector *c, float f) {
    if (c) c->early_out = f;
}
void pbind_collide_shape_collector_set_early_out(PbCollideShapeCollector *c, float f) {
    if (c) c->early_out = f;
}
float pbind_cast_shape_collector_get_early_out(const PbCastShapeCollector *c) { return c ? c->early_out : 0; }
void pbind_cast_shape_collector_reset(PbCastShapeCollector *c) {
    if (!c) return;
    c->early_out = CAST_EARLY_OUT;
    if (c->reset) c->reset(c->user);
}
void pbind_collide_shape_collector_reset(PbCollideShapeCollector *c) {
    if (!c) return;
    c->early_out = COLLIDE_EARLY_OUT;
    if (c->reset) c->reset(c->user);
}

void pbind_shape_cast_settings_init(PbShapeCastSettings *s) {
    *s = PbShapeCastSettings{true, false, 1.0e-4f, 1.0e-4f, PbVec3{}, false, false, false, false};
}
void pbind_collide_shape_settings_init(PbCollideShapeSettings *s) {
    *s = PbCollideShapeSettings{true, false, 1.0e-4f, 1.0e-4f, PbVec3{}, 0.0f, false};
}

// ---- shared pieces --------------------------------------------------------------------
struct QueryFilters {
    const PbPhysicsSystem *sys;
    const PbBroadPhaseLayerFilter *bpl;
    const PbObjectLayerFilter *layer;
    const PbBodyFilter *body;
    const PbShapeFilter *shape;
};

static PbBody *body_of(const btCollisionObject *o) { return o ? (PbBody *)o->getUserPointer() : nullptr; }

static bool filters_accept(const QueryFilters &f, const btBroadphaseProxy *proxy) {
    const PbBody *b = body_of((const btCollisionObject *)proxy->m_clientObject);
    if (!b) return false;
    if (f.layer && !f.layer->filter(f.layer->user, b->layer)) return false;
    if (f.bpl) {
        uint8_t bp = f.sys->bpl ? f.sys->bpl->map(f.sys->bpl->user, b->layer) : 0;
        if (!f.bpl->filter(f.bpl->user, bp)) return false;
    }
    if (f.body && (!f.body->by_id(f.body->user, b->id) || !f.body->locked(f.body->user, b))) return false;
    return true;
}

static bool shapes_accept(const QueryFilters &f, const PbShape *s1, uint32_t sub1, const PbBody *b, uint32_t sub2) {
    return !f.shape || !f.shape->two || f.shape->two(f.shape->user, pb_leaf_shape(s1, sub1), sub1, pb_leaf_shape(b->shape, sub2), sub2);
}

// Sub-shape of a hit: a compound's child or a mesh's triangle.
static uint32_t hit_sub_shape(const btCollisionWorld::LocalShapeInfo *info) {
    return info && info->m_triangleIndex >= 0 ? (uint32_t)info->m_triangleIndex : 0;
}

static btTransform from_matrix(const float m[16]) {
    btMatrix3x3 basis(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]);
    btQuaternion q;
    basis.getRotation(q);
    if (!(q.length2() > 1e-12f)) q = btQuaternion::getIdentity();
    q.normalize();
    return btTransform(q, btVector3(m[12], m[13], m[14]));
}

static bool finite_all(const float *v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The query's shape at its scale: the library's own, or a scaled view of it. Only uniform
// scales have one. A convex shape that collides is always seen through the view, which
// makes the library measure distances too, so shapes apart by up to the allowance count.
struct ScaledShape {
    btUniformScalingShape *scaled = nullptr;
    btCollisionShape *shape = nullptr;
    btScalar factor = 1;
    ~ScaledShape() { delete scaled; }
};
static bool scale_shape(const PbShape *s, PbVec3 scale, bool always_view, ScaledShape *out) {
    btVector3 k = pb_v(scale);
    if (k.isZero()) k = btVector3(1, 1, 1);
    if (!std::isfinite(k.x()) || !std::isfinite(k.y()) || !std::isfinite(k.z())) return false;
    if (fabsf((float)(k.x() - k.y())) > 1e-5f || fabsf((float)(k.x() - k.z())) > 1e-5f || !(k.x() > 0)) return false;
    out->factor = k.x();
    out->shape = s->bt;
    if (fabsf((float)k.x() - 1.0f) > 1e-6f || (always_view && s->bt->isConvex())) {
        if (!s->bt->isConvex()) return false;
        out->scaled = new btUniformScalingShape((btConvexShape *)s->bt, k.x());
        out->shape = out->scaled;
    }
    return true;
}

// ---- shape casts ----------------------------------------------------------------------
struct CastCallback : btCollisionWorld::ConvexResultCallback {
    QueryFilters f;
    const PbShapeCastQuery *q;
    btVector3 dir, base;
    bool any = false;
    PbShapeCastHit closest{};
    bool needsCollision(btBroadphaseProxy *proxy) const override { return filters_accept(f, proxy); }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult &r, bool normal_in_world) override {
        const PbBody *b = body_of(r.m_hitCollisionObject);
        PbCastShapeCollector *c = q->collector;
        float early = c ? c->early_out : (any ? closest.fraction : CAST_EARLY_OUT);
        float fraction = (float)r.m_hitFraction;
        uint32_t sub2 = hit_sub_shape(r.m_localShapeInfo);
        if (!b || !(fraction < early) || !shapes_accept(f, q->shape, 0, b, sub2)) return m_closestHitFraction;
        const btTransform &t = b->rb->getWorldTransform();
        btVector3 n = normal_in_world ? r.m_hitNormalLocal : t.getBasis() * r.m_hitNormalLocal;
        bool back = false;
        if (b->shape->kind == PB_SHAPE_MESH) {
            btVector3 face = t.getBasis() * pb_shape_local_normal(b->shape, sub2, btVector3(0, 0, 0));
            back = face.dot(dir) > 0;
            if (back && !q->settings.mBackFaceModeTriangles) return m_closestHitFraction;
        }
        PbShapeCastHit h{};
        h.contact.point1 = pb_v(r.m_hitPointLocal - base);   // the library reports the point in world space
        h.contact.point2 = h.contact.point1;
        h.contact.penetration_axis = pb_v(-n);
        h.contact.penetration_depth = 0;
        h.contact.sub_shape_id1 = 0;
        h.contact.sub_shape_id2 = sub2;
        h.contact.body_id2 = b->id;
        h.fraction = fraction;
        h.is_back_face_hit = back;
        any = true;
        if (c) c->hit(c->user, c, &h);
        else closest = h;
        // Bodies beyond the early-out are no longer tested; at 0 the broad phase stops.
        float next = c ? c->early_out : fraction;
        m_closestHitFraction = next < 1.0f ? (next > 0 ? next : 0) : 1.0f;
        return m_closestHitFraction;
    }
};

bool pbind_narrow_phase_query_cast_shape(PbNarrowPhaseQuery *nq, const PbShapeCastQuery *q) {
    PbPhysicsSystem *s = (PbPhysicsSystem *)nq;
    if (!s || !s->world || !q || !q->shape || !q->shape->bt->isConvex()) return false;
    if (!finite_all(q->start, 16) || !finite_all(&q->direction.x, 3) || !finite_all(&q->base_offset.x, 3)) return false;
    ScaledShape shape;
    if (!scale_shape(q->shape, q->scale, false, &shape)) return false;
    btTransform from = from_matrix(q->start);
    from.setOrigin(from * (q->shape->com * shape.factor));
    btTransform to = from;
    to.setOrigin(from.getOrigin() + pb_v(q->direction));
    CastCallback cb;
    cb.f = QueryFilters{s, q->broad_phase_layer_filter, q->object_layer_filter, q->body_filter, q->shape_filter};
    cb.q = q;
    cb.dir = pb_v(q->direction);
    cb.base = pb_v(q->base_offset);
    if (q->collector) cb.m_closestHitFraction = q->collector->early_out < 1.0f ? btMax(q->collector->early_out, 0.0f) : 1.0f;
    if (cb.m_closestHitFraction <= 0) return false;
    s->world->convexSweepTest((const btConvexShape *)shape.shape, from, to, cb, 0);
    return cb.any;
}

// ---- shape collisions -------------------------------------------------------------------
struct CollideCallback : btCollisionWorld::ContactResultCallback {
    QueryFilters f;
    const btCollisionObject *self;
    btVector3 base;
    float max_separation;
    std::vector<PbContactResult> hits;   // every contact point found, reduced afterwards
    bool needsCollision(btBroadphaseProxy *proxy) const override { return filters_accept(f, proxy); }
    btScalar addSingleResult(btManifoldPoint &cp, const btCollisionObjectWrapper *w0, int, int index0, const btCollisionObjectWrapper *w1,
                             int, int index1) override {
        bool self_first = w0->getCollisionObject() == self;
        const PbBody *b = body_of((self_first ? w1 : w0)->getCollisionObject());
        if (!b || cp.getDistance() > max_separation) return 0;
        PbContactResult h{};
        btVector3 on_self = self_first ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB();
        btVector3 on_body = self_first ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
        btVector3 n = self_first ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;   // from the body towards the query shape
        float depth = (float)-cp.getDistance();
        h.point1 = pb_v(on_self - base);
        h.point2 = pb_v(on_body - base);
        h.penetration_axis = pb_v(-n * depth);
        h.penetration_depth = depth;
        h.sub_shape_id1 = (uint32_t)(self_first ? btMax(index0, 0) : btMax(index1, 0));
        h.sub_shape_id2 = (uint32_t)(self_first ? btMax(index1, 0) : btMax(index0, 0));
        h.body_id2 = b->id;
        hits.push_back(h);
        return 0;
    }
};

bool pbind_narrow_phase_query_collide_shape(PbNarrowPhaseQuery *nq, const PbCollideShapeQuery *q) {
    PbPhysicsSystem *s = (PbPhysicsSystem *)nq;
    if (!s || !s->world || !q || !q->shape) return false;
    if (!finite_all(q->transform, 16) || !finite_all(&q->base_offset.x, 3) || !std::isfinite(q->settings.mMaxSeparationDistance)) return false;
    ScaledShape shape;
    if (!scale_shape(q->shape, q->scale, true, &shape)) return false;
    btTransform t = from_matrix(q->transform);
    t.setOrigin(t * (q->shape->com * shape.factor));
    btCollisionObject self;
    self.setCollisionShape(shape.shape);
    self.setWorldTransform(t);
    CollideCallback cb;
    cb.f = QueryFilters{s, q->broad_phase_layer_filter, q->object_layer_filter, q->body_filter, q->shape_filter};
    cb.self = &self;
    cb.base = pb_v(q->base_offset);
    cb.max_separation = btMax(q->settings.mMaxSeparationDistance, 0.0f);
    cb.m_closestDistanceThreshold = cb.max_separation;
    // Candidates from the broad phase, widened by the separation allowance, then each pair.
    struct Candidates : btBroadphaseAabbCallback {
        const QueryFilters *f;
        std::vector<btCollisionObject *> found;
        bool process(const btBroadphaseProxy *proxy) override {
            if (filters_accept(*f, proxy)) found.push_back((btCollisionObject *)proxy->m_clientObject);
            return true;
        }
    } near;
    near.f = &cb.f;
    btVector3 lo, hi, pad(cb.max_separation, cb.max_separation, cb.max_separation);
    shape.shape->getAabb(t, lo, hi);
    s->broadphase->aabbTest(lo - pad, hi + pad, near);
    for (btCollisionObject *o : near.found) s->world->contactPairTest(&self, o, cb);
    // One hit per body and sub-shape pair, its deepest point, in the order they were found.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, size_t> deepest;
    std::vector<PbContactResult> hits;
    for (const PbContactResult &h : cb.hits) {
        auto key = std::make_tuple(h.body_id2, h.sub_shape_id1, h.sub_shape_id2);
        auto it = deepest.find(key);
        if (it == deepest.end()) {
            deepest[key] = hits.size();
            hits.push_back(h);
        } else if (h.penetration_depth > hits[it->second].penetration_depth) {
            hits[it->second] = h;
        }
    }
    bool any = false;
    PbCollideShapeCollector *c = q->collector;
    for (const PbContactResult &h : hits) {
        const PbBody *b = pb_lookup(s, h.body_id2);
        if (!shapes_accept(cb.f, q->shape, h.sub_shape_id1, b, h.sub_shape_id2)) continue;
        if (c && !(-h.penetration_depth < c->early_out)) continue;
        any = true;
        if (!c) break;   // without a collector only whether something is hit counts
        c->hit(c->user, c, &h);
    }
    return any;
}

// ---- ray batches ------------------------------------------------------------------------
// Each ray is the single ray cast's: the broad phase followed with a box a little wider than
// a point (so that bodies whose bounds hold the start are met too), a convex body holding
// the start the hit at once, the others the library's exact test where its own walk would
// reach them, in its order; the first of equal hits stays. Rays near one another meet the
// same few bodies, so those are gathered in one walk, in the order the ray walks meet them.
static const int BATCH_CANDIDATES = 32;   // past this a shared walk costs more than each ray's own

// A body the batch's rays may meet: its leaf, and the filters' answer once asked (-1 not yet).
struct RayCandidate {
    const btDbvtNode *leaf;
    int wanted;
};

struct BatchRayResult : btCollisionWorld::ClosestRayResultCallback {
    const QueryFilters *f;
    uint32_t sub_shape = 0;
    BatchRayResult(const btVector3 &a, const btVector3 &b) : ClosestRayResultCallback(a, b) {}
    bool needsCollision(btBroadphaseProxy *proxy) const override { return filters_accept(*f, proxy); }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult &r, bool normal_in_world) override {
        if (r.m_hitFraction >= m_closestHitFraction) return m_closestHitFraction;   // first of equals stays
        const PbBody *b = body_of(r.m_collisionObject);
        uint32_t sub = 0;
        if (r.m_localShapeInfo) {
            if (b && b->shape->kind == PB_SHAPE_COMPOUND && r.m_localShapeInfo->m_shapePart == -1)
                sub = (uint32_t)r.m_localShapeInfo->m_triangleIndex;
            else if (b && b->shape->kind == PB_SHAPE_COMPOUND)
                sub = 0xffffffffu;   // a mesh inside a compound: child not known
            else
                sub = (uint32_t)r.m_localShapeInfo->m_triangleIndex;
        }
        const PbShapeFilter *sf = f->shape;
        if (sf && sf->one && !sf->one(sf->user, pb_leaf_shape(b->shape, sub), sub)) return m_closestHitFraction;
        sub_shape = sub;
        return ClosestRayResultCallback::addSingleResult(r, normal_in_world);
    }
};

// One ray of a batch: its set-up as the library's ray walk has it, and what it has met.
struct BatchRay : btBroadphaseRayCallback {
    BatchRayResult result;
    btTransform from_tf, to_tf;
    btVector3 from, reach_lo, reach_hi;   // reach: the widening of the walk's box
    const PbBody *inside = nullptr;
    uint32_t inside_sub = 0;
    BatchRay(const QueryFilters *f, const btVector3 &a, const btVector3 &b) : result(a, b), from(a) {
        result.f = f;
        result.m_flags = btTriangleRaycastCallback::kF_FilterBackfaces;
        from_tf.setIdentity();
        from_tf.setOrigin(a);
        to_tf.setIdentity();
        to_tf.setOrigin(b);
        btVector3 dir = b - a;
        dir.normalize();
        for (int i = 0; i < 3; i++) {
            m_rayDirectionInverse[i] = dir[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / dir[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0;
        }
        m_lambda_max = dir.dot(b - a);
        // Wider than the rounding of any bound near the start.
        btScalar far = 0;
        for (int i = 0; i < 3; i++) far = btMax(far, btFabs(a[i]));
        btScalar e = btScalar(1e-3) + far * btScalar(1e-6);
        reach_lo = btVector3(-e, -e, -e);
        reach_hi = btVector3(e, e, e);
    }
    // Whether the walk of the widened box reaches a leaf (its ancestors' bounds hold it, so
    // they pass whenever it does).
    bool reaches(const btDbvtNode *leaf) const {
        const btVector3 bounds[2] = {leaf->volume.Mins() - reach_hi, leaf->volume.Maxs() - reach_lo};
        btScalar tmin = 1;
        return btRayAabb2(from, m_rayDirectionInverse, m_signs, bounds, tmin, 0, m_lambda_max);
    }
    // A leaf the walk reached; wanted caches the filters' answer (-1 not asked yet).
    void meet(const btDbvtNode *leaf, int *wanted) {
        btBroadphaseProxy *proxy = (btBroadphaseProxy *)leaf->data;
        auto accepted = [&] {
            if (*wanted < 0) *wanted = result.needsCollision(proxy);
            return *wanted != 0;
        };
        if (Intersect(leaf->volume, from) && accepted()) {
            const PbBody *b = body_of((const btCollisionObject *)proxy->m_clientObject);
            int child = pb_shape_contains(b->shape, b->rb->getWorldTransform().invXform(from));
            if (child >= 0) {
                inside = b;
                inside_sub = (uint32_t)child;
            }
        }
        if (inside || result.m_closestHitFraction == 0) return;   // the answer no longer depends on the ray
        const btVector3 bounds[2] = {leaf->volume.Mins(), leaf->volume.Maxs()};
        btScalar tmin = 1;
        if (!btRayAabb2(from, m_rayDirectionInverse, m_signs, bounds, tmin, 0, m_lambda_max)) return;
        if (!accepted()) return;
        btCollisionObject *o = (btCollisionObject *)proxy->m_clientObject;
        btCollisionWorld::rayTestSingle(from_tf, to_tf, o, o->getCollisionShape(), o->getWorldTransform(), result);
    }
    bool process(const btBroadphaseProxy *proxy) override {
        int wanted = -1;
        meet(((const btDbvtProxy *)proxy)->leaf, &wanted);
        return true;
    }
    PbRayCastHit answer() const {
        PbRayCastHit h{false, PB_INVALID_BODY, 1.0f, 0, 0};
        const PbBody *b = inside ? inside : result.hasHit() ? body_of(result.m_collisionObject) : nullptr;
        if (!b) return h;
        h.hit = true;
        h.body_id = b->id;
        h.fraction = inside ? 0.0f : (float)result.m_closestHitFraction;
        h.sub_shape_id = inside ? inside_sub : result.sub_shape;
        h.user_data = b->user_data;
        return h;
    }
};

// The leaves of both trees whose bounds touch the box, in the order the ray walks meet them
// (the moving bodies' tree first, each depth first, the second child first); false when
// there are more than max.
static bool gather_leaves(const btDbvtBroadphase *bp, const btDbvtVolume &box, RayCandidate *out, int max, int *n) {
    btAlignedObjectArray<const btDbvtNode *> stack;
    *n = 0;
    for (int set = 0; set < 2; set++) {
        if (!bp->m_sets[set].m_root) continue;
        stack.push_back(bp->m_sets[set].m_root);
        while (stack.size()) {
            const btDbvtNode *node = stack[stack.size() - 1];
            stack.pop_back();
            if (!Intersect(node->volume, box)) continue;
            if (node->isinternal()) {
                stack.push_back(node->childs[0]);
                stack.push_back(node->childs[1]);
            } else {
                if (*n == max) return false;
                out[(*n)++] = RayCandidate{node, -1};
            }
        }
    }
    return true;
}

static bool finite_vec(PbVec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

uint32_t pbind_narrow_phase_query_cast_rays(PbNarrowPhaseQuery *nq, const PbRayCastBatch *b) {
    if (!b || !b->hits) return 0;
    PbPhysicsSystem *s = (PbPhysicsSystem *)nq;
    for (uint32_t i = 0; i < b->count; i++) b->hits[i] = PbRayCastHit{false, PB_INVALID_BODY, 1.0f, 0, 0};
    if (!s || !s->world || !b->origins || !b->directions) return 0;
    QueryFilters f{s, b->broad_phase_layer_filter, b->object_layer_filter, b->body_filter, b->shape_filter};
    uint32_t hits = 0;
    // Rays go in groups of up to 32. A group whose rays' boxes together touch at most 32
    // bodies shares one walk of the broad phase; any other group, or one holding a ray no
    // box bounds, walks ray by ray.
    const uint32_t GROUP = 32;
    for (uint32_t start = 0; start < b->count; start += GROUP) {
        uint32_t n = btMin(GROUP, b->count - start);
        RayCandidate near[BATCH_CANDIDATES];
        int found = 0;
        bool shared = n > 1;
        btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
        for (uint32_t i = start; shared && i < start + n; i++) {
            shared = finite_vec(b->origins[i]) && finite_vec(b->directions[i]);
            btVector3 a = pb_v(b->origins[i]), d = pb_v(b->directions[i]);
            // The widening and the rounding of the walk's tests stay well inside this margin.
            btScalar pad = btScalar(2e-3) + (a.length() + d.length()) * btScalar(1e-4);
            btVector3 p(pad, pad, pad);
            lo.setMin(a - p);
            lo.setMin(a + d - p);
            hi.setMax(a + p);
            hi.setMax(a + d + p);
        }
        shared = shared && gather_leaves(s->broadphase, btDbvtVolume::FromMM(lo, hi), near, BATCH_CANDIDATES, &found);
        for (uint32_t i = start; i < start + n; i++) {
            btVector3 from = pb_v(b->origins[i]), to = from + pb_v(b->directions[i]);
            BatchRay ray(&f, from, to);
            if (shared) {
                for (int k = 0; k < found; k++)
                    if (ray.reaches(near[k].leaf)) ray.meet(near[k].leaf, &near[k].wanted);
            } else {
                s->broadphase->rayTest(from, to, ray, ray.reach_lo, ray.reach_hi);
            }
            b->hits[i] = ray.answer();
            hits += b->hits[i].hit;
        }
    }
    return hits;
}
