// Physics binding: debug drawing. The library draws shapes, boxes and constraint frames
// as lines into a debug renderer, which hands each line to the caller's call-back.
#include "physics/pbind_impl.h"

// Bullet calls these overrides while it draws, and drawLine is the only one that reaches the
// call-back, with user passed along. Bullet reads mode back through getDebugMode to choose what to
// draw, so the draw functions below set it before they start.
struct PbDebugRenderer : btIDebugDraw {
    void *user;
    void (*line)(void *, PbVec3, PbVec3, uint32_t);
    int mode = DBG_DrawWireframe;
    void drawLine(const btVector3 &from, const btVector3 &to, const btVector3 &colour) override {
        uint32_t rgba = 0xff000000u;
        // Red goes in the lowest byte, then green and blue, under a fixed opaque alpha. Clamping
        // stops a channel from spilling into its neighbour. Orange (1, 0.5, 0) gives 255, 128 and
        // 0, so 0xff0080ff.
        for (int i = 0; i < 3; i++) rgba |= (uint32_t)(btClamped(colour[i], (btScalar)0, (btScalar)1) * 255.0f + 0.5f) << (8 * i);
        line(user, pb_v(from), pb_v(to), rgba);
    }
    void drawContactPoint(const btVector3 &, const btVector3 &, btScalar, int, const btVector3 &) override {}
    void reportErrorWarning(const char *) override {}
    void draw3dText(const btVector3 &, const char *) override {}
    void setDebugMode(int m) override { mode = m; }
    int getDebugMode() const override { return mode; }
};

PbDebugRenderer *pbind_debug_renderer_create(void *user, void (*line)(void *, PbVec3, PbVec3, uint32_t)) {
    PbDebugRenderer *r = new PbDebugRenderer();
    r->user = user;
    r->line = line;
    return r;
}
void pbind_debug_renderer_destroy(PbDebugRenderer *r) { delete r; }

void pbind_body_draw_settings_init(PbBodyDrawSettings *s) {
    if (!s) return;
    *s = PbBodyDrawSettings{};
    s->mDrawShape = true;
    s->mDrawShapeColor = PB_COLOR_MOTION_TYPE;
}

// Static bodies are grey in either mode. In sleep mode a kinematic body is coloured by activity
// like a dynamic one; other mode values fall through to the motion colours.
static btVector3 body_colour(const PbBody *b, uint8_t mode) {
    if (b->motion == PB_STATIC) return btVector3(0.5f, 0.5f, 0.5f);
    if (mode == PB_COLOR_SLEEP) return b->rb->isActive() ? btVector3(1, 0, 0) : btVector3(0, 0, 1);
    return b->motion == PB_KINEMATIC ? btVector3(0, 1, 0) : btVector3(1, 0.5f, 0);
}

void pbind_physics_system_draw_bodies(PbPhysicsSystem *s, const PbBodyDrawSettings *st, PbDebugRenderer *r) {
    if (!s || !s->world || !st || !r || !r->line) return;
    // The world's debug draw calls fetch their drawer from the world, so it is attached for this
    // pass only and detached at the end. The world then keeps no pointer to a renderer the caller
    // may destroy.
    s->world->setDebugDrawer(r);
    r->mode = btIDebugDraw::DBG_DrawWireframe;
    for (const PbBody *b : s->bodies) {
        if (!b || !b->added) continue;
        btVector3 colour = body_colour(b, st->mDrawShapeColor);
        const btTransform &t = b->rb->getWorldTransform();
        if (st->mDrawShape) s->world->debugDrawObject(t, b->shape->bt, colour);
        if (st->mDrawBoundingBox) {
            btVector3 lo, hi;
            b->rb->getCollisionShape()->getAabb(t, lo, hi);
            r->drawAabb(lo, hi, colour);
        }
        if (st->mDrawCenterOfMassTransform) r->drawTransform(t, 0.5f);
        if (st->mDrawWorldTransform) {
            btTransform origin = t;
            // The body transform sits at the centre of mass, so the shape's offset is rotated into
            // world space and subtracted. With com (0, 1, 0), a quarter turn about z and a centre
            // at (5, 0, 0), the origin is (6, 0, 0).
            origin.setOrigin(t.getOrigin() - t.getBasis() * b->shape->com);
            r->drawTransform(origin, 0.5f);
        }
        if (st->mDrawVelocity && b->motion != PB_STATIC)
            r->drawLine(t.getOrigin(), t.getOrigin() + b->rb->getLinearVelocity(), btVector3(1, 1, 0));
    }
    s->world->setDebugDrawer(nullptr);
}

void pbind_physics_system_draw_constraints(PbPhysicsSystem *s, PbDebugRenderer *r) {
    if (!s || !s->world || !r || !r->line) return;
    s->world->setDebugDrawer(r);
    // debugDrawConstraint tests these two flags to decide on frames and limits.
    r->mode = btIDebugDraw::DBG_DrawConstraints | btIDebugDraw::DBG_DrawConstraintLimits;
    for (const PbConstraint *c : s->constraints)
        if (c->kind != PB_C_DISTANCE) s->world->debugDrawConstraint(c->bt);   // ours has no frames to draw
    s->world->setDebugDrawer(nullptr);
    r->mode = btIDebugDraw::DBG_DrawWireframe;
}
