// Physics binding: an estimate of how two bodies leave a contact, without stepping the
// world. Sequential impulses over the manifold's points, normal and friction, for the
// given number of iterations; the bodies themselves are not changed.
#include "physics/pbind_impl.h"
#include <cmath>

namespace {

// Working copy of one body's state in world space. The solver changes only v and w here, which is
// how the real bodies stay untouched.
struct EstimateBody {
    btVector3 v, w, com;
    btScalar inv_mass;
    btMatrix3x3 inv_inertia;
};

// A kinematic body keeps its velocity but gets zero inverse mass and inertia, so it can push the
// other body without being slowed itself.
EstimateBody estimate_body(const PbBody *b) {
    EstimateBody e;
    const btRigidBody *rb = b->rb;
    e.com = rb->getWorldTransform().getOrigin();
    bool moving = b->motion != PB_STATIC;
    e.v = moving ? rb->getLinearVelocity() : btVector3(0, 0, 0);
    e.w = moving ? rb->getAngularVelocity() : btVector3(0, 0, 0);
    bool dynamic = b->motion == PB_DYNAMIC;   // kinematic and static bodies take no impulse
    e.inv_mass = dynamic ? rb->getInvMass() : 0;
    e.inv_inertia = dynamic ? rb->getInvInertiaTensorWorld() : btMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0);
    return e;
}

// Inverse effective mass of the pair along a direction at the lever arms.
btScalar inv_effective_mass(const EstimateBody &a, const EstimateBody &b, const btVector3 &ra, const btVector3 &rb, const btVector3 &d) {
    btVector3 ca = ra.cross(d), cb = rb.cross(d);
    return a.inv_mass + b.inv_mass + ca.dot(a.inv_inertia * ca) + cb.dot(b.inv_inertia * cb);
}

// The impulse acts on b and its opposite on a, which matches relative_speed: a positive impulse
// along d raises b's speed relative to a.
void apply(EstimateBody &a, EstimateBody &b, const btVector3 &ra, const btVector3 &rb, const btVector3 &impulse) {
    a.v -= impulse * a.inv_mass;
    a.w -= a.inv_inertia * ra.cross(impulse);
    b.v += impulse * b.inv_mass;
    b.w += b.inv_inertia * rb.cross(impulse);
}

btScalar relative_speed(const EstimateBody &a, const EstimateBody &b, const btVector3 &ra, const btVector3 &rb, const btVector3 &d) {
    return (b.v + b.w.cross(rb) - a.v - a.w.cross(ra)).dot(d);
}

}  // namespace

void pbind_estimate_collision_response(const PbBody *b1, const PbBody *b2, const PbContactManifold *m, PbCollisionEstimationResult *out,
                                       float combined_friction, float combined_restitution, float min_velocity_for_restitution,
                                       uint32_t iterations) {
    if (!out) return;
    *out = PbCollisionEstimationResult{};
    if (!b1 || !b2 || !m) return;
    EstimateBody a = estimate_body(b1), b = estimate_body(b2);
    btVector3 n = pb_v(m->world_normal);
    // Written as a negated test so that a NaN normal also takes the fallback, as does one too
    // short to normalise.
    if (!(n.length2() > 1e-12f)) n = btVector3(0, 1, 0);
    n.normalize();
    btVector3 t1, t2;
    btPlaneSpace1(n, t1, t2);
    // The fixed arrays below hold four points, so the count is clamped to 0..4 before it indexes
    // them.
    int count = m->num_relative_points < 0 ? 0 : m->num_relative_points > 4 ? 4 : m->num_relative_points;
    btVector3 base = pb_v(m->base_offset), ra[4], rb[4];
    btScalar target[4], k_normal[4], k_t1[4], k_t2[4];
    for (int i = 0; i < count; i++) {
        // The point between the two bodies' contact points.
        btVector3 p = base + (pb_v(m->relative_points1[i]) + pb_v(m->relative_points2[i])) * 0.5f;
        ra[i] = p - a.com;
        rb[i] = p - b.com;
        btScalar approach = relative_speed(a, b, ra[i], rb[i], n);   // negative while closing
        // The rebound speed is fixed here, before any impulse changes the velocities. With
        // restitution 0.5 and a threshold of 1, an approach of -4 gives a target of 2, while -0.5
        // gives 0.
        target[i] = approach < -min_velocity_for_restitution ? -combined_restitution * approach : 0;
        k_normal[i] = inv_effective_mass(a, b, ra[i], rb[i], n);
        k_t1[i] = inv_effective_mass(a, b, ra[i], rb[i], t1);
        k_t2[i] = inv_effective_mass(a, b, ra[i], rb[i], t2);
    }
    float normal_sum[4] = {}, friction1[4] = {}, friction2[4] = {};
    for (uint32_t it = 0; it < iterations; it++) {
        for (int i = 0; i < count; i++) {
            // Friction first, bounded by the normal impulse found so far.
            btScalar limit = combined_friction * normal_sum[i];
            // normal_sum is still zero on the first pass, so friction starts with the second; a
            // single iteration returns no friction.
            if (limit > 0) {
                const btVector3 *dirs[2] = {&t1, &t2};
                const btScalar ks[2] = {k_t1[i], k_t2[i]};
                float *acc[2] = {&friction1[i], &friction2[i]};
                for (int d = 0; d < 2; d++) {
                    if (!(ks[d] > 0)) continue;
                    btScalar lambda = -relative_speed(a, b, ra[i], rb[i], *dirs[d]) / ks[d];
                    btScalar total = *acc[d] + lambda;
                    // The limit applies to the accumulated impulse, separately for each tangent,
                    // and only the difference is applied. With a limit of 2, a sum of 1.5 and a
                    // step of 1, the total becomes 2 and 0.5 is applied.
                    total = total < -limit ? -limit : total > limit ? limit : total;
                    lambda = total - *acc[d];
                    *acc[d] = (float)total;
                    apply(a, b, ra[i], rb[i], *dirs[d] * lambda);
                }
            }
            if (!(k_normal[i] > 0)) continue;
            // Solves for the impulse that brings this point to its target speed. From -4 to 2 with
            // an inverse mass of 1 takes 6; later points disturb the result, hence the iterations.
            btScalar lambda = (target[i] - relative_speed(a, b, ra[i], rb[i], n)) / k_normal[i];
            btScalar total = normal_sum[i] + lambda;
            // A step may be negative and take back earlier impulse, but only down to zero: a sum
            // of 3 with a step of -5 applies -3.
            if (total < 0) total = 0;   // contacts push, never pull
            lambda = total - normal_sum[i];
            normal_sum[i] = (float)total;
            apply(a, b, ra[i], rb[i], n * lambda);
        }
    }
    // With no points or no iterations these are the starting velocities, and a static body reports
    // zero.
    out->linear_velocity1 = pb_v(a.v);
    out->angular_velocity1 = pb_v(a.w);
    out->linear_velocity2 = pb_v(b.v);
    out->angular_velocity2 = pb_v(b.w);
    out->tangent1 = pb_v(t1);
    out->tangent2 = pb_v(t2);
    out->num_impulses = count;
    // The friction values are signed amounts along tangent1 and tangent2, in the order of the
    // manifold's points.
    for (int i = 0; i < count; i++) out->impulses[i] = PbCollisionImpulse{normal_sum[i], friction1[i], friction2[i]};
}
