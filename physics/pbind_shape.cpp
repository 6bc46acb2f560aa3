// Physics binding: reference-counted collision shapes with their volume, centre of mass
// and inertia (the library's own shapes carry none of these). Meshes own copies of their
// arrays; hulls, triangles and compounds are re-centred on their true centre of mass.
// Mutable compounds can gain, lose and move children after they are built.
#include "physics/pbind_impl.h"
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <LinearMath/btConvexHullComputer.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <tuple>

// Volumes and inertias below are single-precision floats, so a float pi loses nothing.
static const float PB_PI = 3.14159265358979f;

// Sizes start at zero, which the matching create function rejects, so a caller has to fill them in
// before creating the shape.
void pbind_sphere_shape_settings_init(PbSphereShapeSettings *s) { *s = PbSphereShapeSettings{0, 1000.0f, 0}; }
void pbind_box_shape_settings_init(PbBoxShapeSettings *s) { *s = PbBoxShapeSettings{0, 1000.0f, PbVec3{}, 0}; }
void pbind_cylinder_shape_settings_init(PbCylinderShapeSettings *s) { *s = PbCylinderShapeSettings{0, 1000.0f, 0, 0, 0}; }
void pbind_convex_hull_shape_settings_init(PbConvexHullShapeSettings *s) {
    *s = PbConvexHullShapeSettings{0, 1000.0f, nullptr, 0, 0, 0.05f, 1.0e-3f};
}
void pbind_mesh_shape_settings_init(PbMeshShapeSettings *s) { *s = PbMeshShapeSettings{}; }
// The rotation starts as the identity, so a caller who sets only shape and position gets an
// unrotated child.
void pbind_compound_sub_shape_init(PbSubShapeSettings *s) { *s = PbSubShapeSettings{nullptr, PbVec3{}, PbQuat{0, 0, 0, 1}, 0}; }
void pbind_static_compound_shape_settings_init(PbCompoundShapeSettings *s) { *s = PbCompoundShapeSettings{}; }
void pbind_mutable_compound_shape_settings_init(PbCompoundShapeSettings *s) { *s = PbCompoundShapeSettings{}; }
void pbind_capsule_shape_settings_init(PbCapsuleShapeSettings *s) { *s = PbCapsuleShapeSettings{0, 1000.0f, 0, 0}; }
void pbind_triangle_shape_settings_init(PbTriangleShapeSettings *s) { *s = PbTriangleShapeSettings{0, 1000.0f, PbVec3{}, PbVec3{}, PbVec3{}, 0}; }
void pbind_plane_shape_settings_init(PbPlaneShapeSettings *s) { *s = PbPlaneShapeSettings{0, PbVec3{0, 1, 0, 0}, 0, 1000.0f}; }

// Fills the fields common to the shapes and hands back one reference, which the caller owns. bt
// must not be null, since its user pointer is set here to lead from the library's shape back to
// this one. The radii are left to the caller, and so are the inertia and the centre of mass where
// they are not zero. Meshes do not come through here, because their library shape can only be
// built once the PbShape holds the arrays.
static PbShape *shape_new(PbShapeKind kind, uint64_t user, btCollisionShape *bt, float density, float volume) {
    PbShape *s = new PbShape();
    s->refs = 1;
    s->kind = kind;
    s->user_data = user;
    s->bt = bt;
    s->com = btVector3(0, 0, 0);
    s->density = density;
    s->volume = volume;
    s->inertia_unit = btVector3(0, 0, 0);
    s->mesh_array = nullptr;
    bt->setUserPointer(s);
    return s;
}

// Returns false so that a check can report and leave in one statement; the message is dropped when
// the caller passed no place for it.
static bool fail(PbErrorText **err, const char *msg) {
    if (err) *err = pb_error(msg);
    return false;
}

static bool finite3(PbVec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// As in the other create functions, the checks come before the library shape is allocated, so a
// failed call has nothing to free and leaves *out as it was.
bool pbind_sphere_shape_create(const PbSphereShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    float r = s->mRadius;
    // Written as !(r > 0) rather than r <= 0 so that NaN is rejected too.
    if (!(r > 0) || !std::isfinite(r)) return fail(err, "Invalid radius");
    PbShape *sh = shape_new(PB_SHAPE_SPHERE, s->user_data, new btSphereShape(r), s->mDensity, 4.0f / 3.0f * PB_PI * r * r * r);
    // inertia_unit is the diagonal inertia for a mass of one, to be scaled by the real mass later.
    // A solid sphere has 2/5 r squared: radius 2 gives 1.6 on each axis.
    sh->inertia_unit = btVector3(0.4f * r * r, 0.4f * r * r, 0.4f * r * r);
    sh->inner_radius = sh->outer_radius = r;
    *out = sh;
    return true;
}

bool pbind_box_shape_create(const PbBoxShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    PbVec3 h = s->mHalfExtent;
    if (!finite3(h)) return fail(err, "Invalid half extent");
    float mn = std::min(h.x, std::min(h.y, h.z));
    // The rounding radius has to fit inside the smallest half extent, or there would be no core
    // box left to round.
    if (s->mConvexRadius < 0 || mn < s->mConvexRadius || !(mn > 0)) return fail(err, "Invalid convex radius");
    btBoxShape *box = new btBoxShape(btVector3(h.x, h.y, h.z));
    // The library's box keeps its outer size when the margin changes, shrinking the core instead,
    // so the half extents with margin stay h. A zero radius still gets a thin margin.
    box->setMargin(s->mConvexRadius > 0 ? s->mConvexRadius : 0.001f);
    PbShape *sh = shape_new(PB_SHAPE_BOX, s->user_data, box, s->mDensity, 8.0f * h.x * h.y * h.z);
    // With half extents the usual 1/12 of the full sides squared becomes 1/3. Half extents of 1, 2
    // and 3 give (4 + 9) / 3 = 4.33 about x.
    sh->inertia_unit = btVector3((h.y * h.y + h.z * h.z) / 3.0f, (h.x * h.x + h.z * h.z) / 3.0f, (h.x * h.x + h.y * h.y) / 3.0f);
    sh->inner_radius = mn;
    sh->outer_radius = sqrtf(h.x * h.x + h.y * h.y + h.z * h.z);
    *out = sh;
    return true;
}

bool pbind_cylinder_shape_create(const PbCylinderShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    float r = s->mRadius, h = s->mHalfHeight;
    if (!(r > 0) || !(h > 0) || !std::isfinite(r) || !std::isfinite(h)) return fail(err, "Invalid height or radius");
    if (s->mConvexRadius < 0 || s->mConvexRadius > std::min(r, h)) return fail(err, "Invalid convex radius");
    // The library's default cylinder stands along y, so the radius goes in x and z and the half
    // height in y.
    btCylinderShape *cyl = new btCylinderShape(btVector3(r, h, r));
    cyl->setMargin(s->mConvexRadius > 0 ? s->mConvexRadius : 0.001f);
    PbShape *sh = shape_new(PB_SHAPE_CYLINDER, s->user_data, cyl, s->mDensity, 2.0f * PB_PI * r * r * h);
    // This is (3 r² + H²) / 12 with the full height H = 2h, hence the 4. Radius 1 and half height
    // 2 give 19 / 12 = 1.58 across the axis and 0.5 along it.
    float side = (3.0f * r * r + 4.0f * h * h) / 12.0f;
    sh->inertia_unit = btVector3(side, 0.5f * r * r, side);
    sh->inner_radius = std::min(r, h);
    sh->outer_radius = sqrtf(r * r + h * h);
    *out = sh;
    return true;
}

bool pbind_capsule_shape_create(const PbCapsuleShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    float r = s->mRadius, h = s->mHalfHeightOfCylinder;
    // A zero half height is allowed, unlike for the cylinder: the capsule is then a sphere, and
    // the formulas below reduce to the sphere's.
    if (!(r > 0) || !(h >= 0) || !std::isfinite(r) || !std::isfinite(h)) return fail(err, "Invalid height or radius");
    float vc = 2.0f * PB_PI * r * r * h, vs = 4.0f / 3.0f * PB_PI * r * r * r;
    // The library wants the full distance between the two cap centres, hence 2h.
    PbShape *sh = shape_new(PB_SHAPE_CAPSULE, s->user_data, new btCapsuleShape(r, 2.0f * h), s->mDensity, vc + vs);
    // Cylinder plus two hemispheres, each about the capsule's centre.
    float side = vc * (h * h / 3.0f + r * r / 4.0f) + vs * (0.4f * r * r + h * h + 0.75f * h * r);
    // Volumes stand in for masses in both sums, and the division by vc + vs below turns them into
    // inertia per unit mass. In the side term above, 0.75 h r comes from a hemisphere's centroid
    // lying 3/8 r beyond the end of the cylinder.
    float axis = vc * 0.5f * r * r + vs * 0.4f * r * r;
    sh->inertia_unit = btVector3(side, axis, side) / (vc + vs);
    sh->inner_radius = r;
    sh->outer_radius = r + h;
    *out = sh;
    return true;
}

bool pbind_triangle_shape_create(const PbTriangleShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    if (!finite3(s->mV1) || !finite3(s->mV2) || !finite3(s->mV3)) return fail(err, "Invalid triangle");
    if (!(s->mConvexRadius >= 0)) return fail(err, "Invalid convex radius");
    btVector3 a = pb_v(s->mV1), b = pb_v(s->mV2), c = pb_v(s->mV3);
    // The cross product is twice the area, so triangles under about 5e-7 square units are refused.
    // This also keeps the later normalising of the same product from dividing by zero.
    if ((b - a).cross(c - a).length2() < 1e-12f) return fail(err, "Degenerate triangle");
    btVector3 centre = (a + b + c) / 3;
    btTriangleShape *tri = new btTriangleShape(a - centre, b - centre, c - centre);
    tri->setMargin(s->mConvexRadius > 0 ? s->mConvexRadius : 0.001f);
    // A triangle has no volume, so both volume and unit inertia stay zero; a compound made only of
    // such children falls back to weighing them evenly.
    PbShape *sh = shape_new(PB_SHAPE_TRIANGLE, s->user_data, tri, s->mDensity, 0);
    sh->com = centre;
    sh->inner_radius = std::max(s->mConvexRadius, 0.01f);
    // The margin lies outside the triangle's corners, so it is added to the farthest one.
    sh->outer_radius = (float)std::max((a - centre).length(), std::max((b - centre).length(), (c - centre).length())) + s->mConvexRadius;
    *out = sh;
    return true;
}

bool pbind_plane_shape_create(const PbPlaneShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    btVector3 n = pb_v(s->mNormal);
    float len = (float)n.length();
    if (!finite3(s->mNormal) || !std::isfinite(s->mConstant) || !(len > 1e-6f)) return fail(err, "Invalid plane");
    float h = s->mHalfExtent;
    // The lower bound on h keeps the block larger than the margin it is inset by.
    if (!(h > 0.01f) || !std::isfinite(h)) return fail(err, "Invalid half extent");
    n /= len;
    // The constant is scaled with the normal so that n·x + c = 0 still describes the same plane.
    // Normal (0, 2, 0) with constant -4 becomes (0, 1, 0) with -2, the plane y = 2.
    float c = s->mConstant / len;
    // The solid under the plane, bounded: a block reaching h along the plane from the point
    // nearest the origin and 2 h below it, as a hull inset by its margin.
    const float margin = 0.001f;
    btVector3 t1, t2;
    btPlaneSpace1(n, t1, t2);
    // For the plane y = 2 with h = 10, top is at y = 2 and the centre at y = -8, so the block
    // spans y from -18 to 2.
    btVector3 top = n * -c, centre = top - n * h;
    btConvexHullShape *hull = new btConvexHullShape();
    for (int i = 0; i < 8; i++) {
        // The low two bits of i pick the side along t1 and t2, and the third picks the upper or
        // lower face. Corner 5, for instance, is on the +t1, -t2 side at the bottom.
        btVector3 p = top + t1 * ((i & 1) ? h - margin : margin - h) + t2 * ((i & 2) ? h - margin : margin - h) -
                      n * ((i & 4) ? 2 * h - margin : margin);
        hull->addPoint(p - centre, false);
    }
    // The points were added with the bounds update turned off, so the bounds must be computed once
    // here, after the last point.
    hull->recalcLocalAabb();
    hull->setMargin(margin);
    hull->initializePolyhedralFeatures();
    // With zero volume and zero density a plane adds no mass to a compound.
    PbShape *sh = shape_new(PB_SHAPE_PLANE, s->user_data, hull, 0, 0);
    sh->com = centre;
    sh->plane_normal = n;
    sh->plane_constant = c;
    sh->plane_half = h;
    sh->inner_radius = h;
    sh->outer_radius = h * 2.45f;   // past the block's corners
    *out = sh;
    return true;
}

// Volume, centre of mass and inertia of a closed hull, by tetrahedra from its first vertex.
static void hull_mass(const btConvexHullComputer &hc, float *volume, btVector3 *com, btVector3 *inertia_unit) {
    // Measuring from a vertex of the hull keeps the numbers small, and a face that passes through
    // that vertex contributes nothing.
    const btVector3 o = hc.vertices[0];
    double vol = 0, c[3] = {0, 0, 0};
    double cov[3][3] = {{0}};   // second moments about o
    for (int f = 0; f < hc.faces.size(); f++) {
        // Each face is cut into a fan of triangles around the source vertex of its first edge. The
        // walk stops when an edge leads back to that vertex.
        const btConvexHullComputer::Edge *e0 = &hc.edges[hc.faces[f]];
        const btConvexHullComputer::Edge *e = e0->getNextEdgeOfFace();
        btVector3 a = hc.vertices[e0->getSourceVertex()] - o;
        while (e->getTargetVertex() != e0->getSourceVertex()) {
            btVector3 b = hc.vertices[e->getSourceVertex()] - o, d = hc.vertices[e->getTargetVertex()] - o;
            double v6 = a.dot(b.cross(d));   // six times the signed volume of (o, a, b, d)
            vol += v6 / 6.0;
            const btVector3 p[3] = {a, b, d};
            // A tetrahedron's centroid is a quarter of the corner sum (o counts as zero) and its
            // volume is v6 / 6, which gives v6 / 24. With a, b and d the three unit axes, v6 is 1,
            // the volume 1/6, and the centroid after division 0.25 on each axis.
            for (int i = 0; i < 3; i++) c[i] += v6 / 24.0 * (a[i] + b[i] + d[i]);
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    double s = 0;
                    for (int k = 0; k < 3; k++) s += p[k][i] * p[k][j];
                    double t = (a[i] + b[i] + d[i]) * (a[j] + b[j] + d[j]);
                    // The exact integral of x_i x_j over a tetrahedron with one corner at o. For
                    // the unit-axes example the diagonal is 2 / 120 = 1/60; divided by the volume
                    // 1/6 and less 0.25 squared it leaves 0.0375, so the inertia about each axis
                    // is 0.075.
                    cov[i][j] += v6 / 120.0 * (s + t);
                }
            e = e->getNextEdgeOfFace();
        }
    }
    // The sums share the sign of the face winding, so dividing by the signed volume is right.
    btVector3 cm = vol != 0 ? btVector3(c[0] / vol, c[1] / vol, c[2] / vol) : btVector3(0, 0, 0);
    double m[3][3];   // second moments about the centre of mass; the diagonal is kept
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = vol != 0 ? cov[i][j] / vol - cm[i] * cm[j] : 0;
    // The sign may be dropped only now: the divisions above needed the signed volume to cancel the
    // sign of the sums.
    vol = fabs(vol);
    *volume = (float)vol;
    *com = cm + o;
    *inertia_unit = btVector3((float)(m[1][1] + m[2][2]), (float)(m[0][0] + m[2][2]), (float)(m[0][0] + m[1][1]));
}

// Two hulls are computed: the exact one gives mass, face planes and radii, and the shrunk one
// gives the points used for collision. Both are moved so that the centre of mass is the origin.
bool pbind_convex_hull_shape_create(const PbConvexHullShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    if (!s->points || s->num_points < 4) return fail(err, "Too few points in hull");
    for (uint64_t i = 0; i < s->num_points; i++)
        if (!finite3(s->points[i])) return fail(err, "Invalid point in hull");
    btConvexHullComputer hc;
    hc.compute(&s->points[0].x, (int)sizeof(PbVec3), (int)s->num_points, 0, 0);
    // Points that all lie on a line or in a plane do not make a solid, and are caught here or by
    // the volume check below.
    if (hc.vertices.size() < 4 || hc.faces.size() < 4) return fail(err, "Too few faces in hull");
    float volume;
    btVector3 com, iu;
    hull_mass(hc, &volume, &com, &iu);
    if (!(volume > 1e-9f)) return fail(err, "Too few faces in hull");
    float margin = s->mMaxConvexRadius > 0 ? s->mMaxConvexRadius : 0.001f;
    // The collision hull is shrunk by its margin, which the library adds back around it.
    btConvexHullComputer shrunk;
    btScalar done = shrunk.compute(&s->points[0].x, (int)sizeof(PbVec3), (int)s->num_points, margin, 0.25f);
    // If shrinking failed or left too few points, the exact hull is used with the thin margin, so
    // that the shape does not swell by the full convex radius.
    const btConvexHullComputer &use = (done > 0 && shrunk.vertices.size() >= 4) ? shrunk : hc;
    if (&use == &hc) margin = 0.001f;
    btConvexHullShape *hull = new btConvexHullShape();
    // com is taken off the points here and kept in sh->com, which is how later code gets back to
    // the caller's frame.
    for (int i = 0; i < use.vertices.size(); i++) hull->addPoint(use.vertices[i] - com, false);
    hull->recalcLocalAabb();
    hull->setMargin(margin);
    hull->initializePolyhedralFeatures();
    PbShape *sh = shape_new(PB_SHAPE_HULL, s->user_data, hull, s->mDensity, volume);
    sh->com = com;
    sh->inertia_unit = iu;
    float inner = 1e30f, outer = 0;
    for (int f = 0; f < hc.faces.size(); f++) {
        const btConvexHullComputer::Edge *e0 = &hc.edges[hc.faces[f]];
        btVector3 n(0, 0, 0);
        const btConvexHullComputer::Edge *e = e0;
        do {   // Newell's normal of the face loop
            btVector3 a = hc.vertices[e->getSourceVertex()] - com, b = hc.vertices[e->getTargetVertex()] - com;
            n += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()), (a.x() - b.x()) * (a.y() + b.y()));
            e = e->getNextEdgeOfFace();
        } while (e != e0);
        // A sliver face has no reliable normal, so it yields no plane.
        if (n.length2() < 1e-20f) continue;
        n.normalize();
        float d = (float)n.dot(hc.vertices[e0->getSourceVertex()] - com);
        // The centre of mass is inside the hull, so an outward normal has a non-negative distance.
        // Flipping on the sign makes normals point outward whatever the winding; pb_shape_contains
        // relies on inside points giving n·p - d <= 0.
        if (d < 0) { n = -n; d = -d; }
        sh->planes.push_back(btVector4(n.x(), n.y(), n.z(), -d));
        inner = std::min(inner, d);
    }
    for (int i = 0; i < hc.vertices.size(); i++) outer = std::max(outer, (float)(hc.vertices[i] - com).length());
    // The smallest face distance is the largest sphere about the centre of mass that fits inside;
    // the fallback covers a hull whose faces were all skipped.
    sh->inner_radius = inner < 1e30f ? inner : 0.01f;
    sh->outer_radius = outer;
    *out = sh;
    return true;
}

bool pbind_mesh_shape_create(const PbMeshShapeSettings *s, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    if (!s->vertices || !s->triangles || s->num_vertices == 0) return fail(err, "Need triangles to create a mesh shape!");
    std::vector<btVector3> verts(s->num_vertices);
    // Starting inside out lets the first vertex set both bounds. Only vertices used by a kept
    // triangle count, so stray ones do not enlarge the box.
    btVector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (uint64_t i = 0; i < s->num_vertices; i++) {
        const PbFloat3 &v = s->vertices[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return fail(err, "Invalid vertex in mesh");
        verts[i] = btVector3(v.x, v.y, v.z);
    }
    // Sanitise: drop triangles with an index out of range or repeated, and exact repeats
    // (the same corners in the same winding, whichever corner comes first).
    std::vector<int> tris;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, bool> seen;
    for (uint64_t t = 0; t < s->num_triangles; t++) {
        const uint32_t *ix = s->triangles[t].idx;
        if (ix[0] >= s->num_vertices || ix[1] >= s->num_vertices || ix[2] >= s->num_vertices) continue;
        if (ix[0] == ix[1] || ix[1] == ix[2] || ix[0] == ix[2]) continue;
        // Rotates the triple so that its smallest index comes first, which keeps the winding. (5,
        // 2, 9) and (9, 5, 2) both give (2, 9, 5) and count as repeats, while (2, 5, 9) faces the
        // other way and is kept.
        int first = (ix[1] < ix[0] && ix[1] < ix[2]) ? 1 : (ix[2] < ix[0] && ix[2] < ix[1]) ? 2 : 0;
        auto key = std::make_tuple(ix[first], ix[(first + 1) % 3], ix[(first + 2) % 3]);
        if (seen.count(key)) continue;
        seen[key] = true;
        for (int k = 0; k < 3; k++) {
            // Triangles are renumbered by the ones that were dropped: a triangle number used with
            // this shape refers to this list, not to the caller's input.
            tris.push_back((int)ix[k]);
            lo.setMin(verts[ix[k]]);
            hi.setMax(verts[ix[k]]);
        }
    }
    if (tris.empty()) return fail(err, "Need triangles to create a mesh shape!");
    PbShape *sh = new PbShape();
    // The arrays move into the shape before their addresses are taken below. The library keeps
    // pointers to them rather than copies, so they must not be resized or reallocated while the
    // mesh lives.
    sh->mesh_verts = std::move(verts);
    sh->mesh_tris = std::move(tris);
    btIndexedMesh im;
    im.m_numTriangles = (int)(sh->mesh_tris.size() / 3);
    im.m_triangleIndexBase = (const unsigned char *)sh->mesh_tris.data();
    im.m_triangleIndexStride = 3 * sizeof(int);
    im.m_numVertices = (int)sh->mesh_verts.size();
    im.m_vertexBase = (const unsigned char *)sh->mesh_verts.data();
    im.m_vertexStride = sizeof(btVector3);
    im.m_indexType = PHY_INTEGER;
    im.m_vertexType = PHY_FLOAT;
    sh->mesh_array = new btTriangleIndexVertexArray();
    sh->mesh_array->addIndexedMesh(im, PHY_INTEGER);
    // The second argument asks for the compressed form of the bounding volume tree, which is built
    // here from the arrays just described.
    btBvhTriangleMeshShape *mesh = new btBvhTriangleMeshShape(sh->mesh_array, true);
    mesh->setMargin(0.01f);
    btVector3 ext = hi - lo;
    sh->refs = 1;
    sh->kind = PB_SHAPE_MESH;
    sh->user_data = s->user_data;
    sh->bt = mesh;
    mesh->setUserPointer(sh);
    sh->com = btVector3(0, 0, 0);
    // A mesh has no closed volume: a body made dynamic from one weighs as its bounding box.
    sh->density = 1.0f;
    // The floor gives a flat mesh, whose box has no thickness, a volume above zero.
    sh->volume = std::max(1e-6f, (float)(ext.x() * ext.y() * ext.z()));
    btVector3 h = ext * 0.5f;
    sh->inertia_unit = btVector3((h.y() * h.y() + h.z() * h.z()) / 3, (h.x() * h.x() + h.z() * h.z()) / 3, (h.x() * h.x() + h.y() * h.y()) / 3);
    sh->inner_radius = 0.01f;
    sh->outer_radius = std::max(lo.length(), hi.length());
    *out = sh;
    return true;
}

// The library's compound with its tree of child bounds built once all children are in.
// Added one by one, the tree of children that come in spatial order (a welded tower, a
// wall) grows into a list: each addition, and every later contact test against the
// compound, then walks all the children. Built here in an order that keeps it
// balanced, it stays a tree of logarithmic depth.
struct PbCompoundTree : btCompoundShape {
    // False stops the library from keeping a tree of its own as children are added; tree_build
    // makes it afterwards.
    explicit PbCompoundTree(int capacity) : btCompoundShape(false, capacity) {}

    // With the tree gone, the library's add and remove calls skip their tree work. The tree was
    // placed in aligned memory, so it is destroyed and freed in two steps, and the children's node
    // pointers are cleared because their nodes went with it.
    void tree_drop() {
        if (!m_dynamicAabbTree) return;
        m_dynamicAabbTree->~btDbvt();
        btAlignedFree(m_dynamicAabbTree);
        m_dynamicAabbTree = nullptr;
        for (int i = 0; i < m_children.size(); i++) m_children[i].m_node = nullptr;
    }

    // Must run after the last child is added, since leaves hold child indices. It replaces any
    // earlier tree.
    void tree_build() {
        tree_drop();
        int n = m_children.size();
        // Allocated in the way the base class's destructor expects to free it. An empty compound
        // keeps an empty tree instead of none.
        m_dynamicAabbTree = new (btAlignedAlloc(sizeof(btDbvt), 16)) btDbvt();
        if (n == 0) return;
        // The children sorted along a curve through space that keeps neighbours together,
        // and the tree made by halving that order: balanced, each node over near neighbours.
        enum { ON_STACK = 32 };   // the few children most compounds have
        btDbvtVolume bounds_room[ON_STACK];
        std::pair<uint32_t, int> order_room[ON_STACK];
        std::vector<btDbvtVolume> bounds_heap;
        std::vector<std::pair<uint32_t, int>> order_heap;
        // 32 children still fit the stack arrays; the 33rd moves the work to the heap.
        if (n > ON_STACK) bounds_heap.resize((size_t)n), order_heap.resize((size_t)n);
        btDbvtVolume *bounds = n > ON_STACK ? bounds_heap.data() : bounds_room;
        std::pair<uint32_t, int> *order = n > ON_STACK ? order_heap.data() : order_room;
        btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
        for (int i = 0; i < n; i++) {
            btVector3 a, b;
            m_children[i].m_childShape->getAabb(m_children[i].m_transform, a, b);
            bounds[(size_t)i] = btDbvtVolume::FromMM(a, b);
            lo.setMin(bounds[(size_t)i].Center());
            hi.setMax(bounds[(size_t)i].Center());
        }
        btVector3 span = hi - lo;
        for (int i = 0; i < n; i++) {
            btVector3 c = bounds[(size_t)i].Center() - lo;
            uint32_t q[3];
            // Scales each centre to 0..1023 within the span of centres, so a child halfway along
            // gets 511. An axis on which the centres coincide gives 0, avoiding a division by
            // zero.
            for (int k = 0; k < 3; k++) q[k] = span[k] > 0 ? (uint32_t)std::min(1023.0f, c[k] / span[k] * 1023.0f) : 0;
            // The child index rides along as the second key, so children with equal codes sort in
            // a fixed order.
            order[(size_t)i] = {morton3(q[0], q[1], q[2]), i};
        }
        std::sort(order, order + n);
        m_dynamicAabbTree->m_root = tree_part(nullptr, order, n, bounds);
        // The leaf count is normally kept by the tree's own insertions, which were bypassed, so it
        // is set by hand.
        m_dynamicAabbTree->m_leaves = n;
    }

    // The node over count children of the sorted order: a leaf, or the two halves'.
    // Nodes are allocated as the tree's own insertions allocate them, so that it frees
    // and edits them as its own.
    btDbvtNode *tree_part(btDbvtNode *parent, const std::pair<uint32_t, int> *order, int count, const btDbvtVolume *bounds) {
        // Needs count of at least one, which holds because tree_build returns early for no
        // children and a split of two or more leaves neither half empty.
        btDbvtNode *node = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
        node->parent = parent;
        // The library recognises a leaf by its null second child. The data pointer shares storage
        // with the first child, so the clearing has to come before data is written below.
        node->childs[0] = node->childs[1] = nullptr;
        if (count == 1) {
            int i = order[0].second;
            node->volume = bounds[i];
            // A leaf carries its child's index, which the library's compound contact code reads
            // back to find the child.
            node->data = reinterpret_cast<void *>((size_t)i);
            // The link back to the leaf lets the library find and update this child's bounds if
            // the child is moved or removed.
            m_children[i].m_node = node;
            return node;
        }
        // Five children split into two and three, so sibling subtrees differ by at most one leaf.
        int half = count / 2;
        node->childs[0] = tree_part(node, order, half, bounds);
        node->childs[1] = tree_part(node, order + half, count - half, bounds);
        // A parent's bounds can only be merged once both halves have been built.
        Merge(node->childs[0]->volume, node->childs[1]->volume, node->volume);
        return node;
    }

    // x, y and z of 10 bits each interleaved
    static uint32_t morton3(uint32_t x, uint32_t y, uint32_t z) {
        // Moves the bits of v apart so that two empty places follow each one; v must fit in 10
        // bits. For example 3 (binary 11) becomes 9 (binary 1001), and morton3(3, 0, 1) is 9 | 4 =
        // 13.
        auto spread = [](uint32_t v) {
            v = (v | (v << 16)) & 0x030000FFu;
            v = (v | (v << 8)) & 0x0300F00Fu;
            v = (v | (v << 4)) & 0x030C30C3u;
            v = (v | (v << 2)) & 0x09249249u;
            return v;
        };
        return spread(x) | (spread(y) << 1) | (spread(z) << 2);
    }
};

// Mass properties and the library's children from the child poses; with recentre the
// centre of mass moves to the children's (weighted by mass, evenly when massless).
static void compound_rebuild(PbShape *sh, bool recentre) {
    size_t n = sh->children.size();
    double total = 0;
    // each child's own centre, in the shape's frame, and its mass: on the stack for the
    // few children most compounds have
    enum { ON_STACK = 32 };
    btTransform tf_room[ON_STACK];
    double mass_room[ON_STACK];
    std::vector<btTransform> tf_heap;
    std::vector<double> mass_heap;
    if (n > ON_STACK) tf_heap.resize(n), mass_heap.resize(n);
    btTransform *tf = n > ON_STACK ? tf_heap.data() : tf_room;
    double *mass = n > ON_STACK ? mass_heap.data() : mass_room;
    for (size_t i = 0; i < n; i++) {
        tf[i] = sh->child_pose[i];
        // A child's library shape is centred on its own centre of mass, so its pose has to be
        // shifted there from the child's original origin.
        tf[i].setOrigin(tf[i] * sh->children[i]->com);
        mass[i] = (double)sh->children[i]->density * sh->children[i]->volume;
        total += mass[i];
    }
    // Children without mass, such as planes and triangles, would make the weights divide by zero,
    // so each counts as one and the total becomes the number of children.
    bool even = !(total > 0);
    if (even) total = (double)n;
    if (recentre && n > 0) {
        btVector3 com(0, 0, 0);
        // This mean has to be finished before the loop below, which measures child positions from
        // sh->com.
        for (size_t i = 0; i < n; i++) com += tf[i].getOrigin() * (btScalar)((even ? 1.0 : mass[i]) / total);
        sh->com = com;
    }
    PbCompoundTree *cs = (PbCompoundTree *)sh->bt;
    // Dropped first, so that neither the removals nor the additions below maintain a tree that is
    // about to be replaced.
    cs->tree_drop();
    while (cs->getNumChildShapes() > 0) cs->removeChildShapeByIndex(cs->getNumChildShapes() - 1);
    sh->child_tf.clear();
    btMatrix3x3 inertia(0, 0, 0, 0, 0, 0, 0, 0, 0);
    float volume = 0, inner = 1e30f, outer = 0;
    for (size_t i = 0; i < n; i++) {
        PbShape *child = sh->children[i];
        btTransform t = tf[i];
        t.setOrigin(t.getOrigin() - sh->com);
        cs->addChildShape(t, child->bt);
        // Kept in step with children: entry i takes points of child i into the compound's centred
        // frame, and the contains and normal queries use its inverse.
        sh->child_tf.push_back(t);
        volume += child->volume;
        double m = even ? 1.0 : mass[i];
        const btMatrix3x3 &r = t.getBasis();
        btMatrix3x3 d(child->inertia_unit.x() * m, 0, 0, 0, child->inertia_unit.y() * m, 0, 0, 0, child->inertia_unit.z() * m);
        // Turns the child's diagonal inertia from its own axes to the compound's, which can
        // produce off-diagonal terms.
        btMatrix3x3 rot = r * d * r.transpose();
        btVector3 o = t.getOrigin();
        btScalar o2 = o.length2();
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) rot[a][b] += (btScalar)(m * ((a == b ? o2 : 0) - o[a] * o[b]));
        inertia = btMatrix3x3(inertia[0] + rot[0], inertia[1] + rot[1], inertia[2] + rot[2]);
        inner = std::min(inner, child->inner_radius);
        outer = std::max(outer, (float)o.length() + child->outer_radius);
    }
    cs->tree_build();
    sh->volume = volume;
    // Chosen so that density times volume gives back the children's total mass. Volumes 1 and 3 at
    // densities 1000 and 2000 weigh 7000, so the density is 7000 / 4 = 1750.
    sh->density = volume > 0 && !even ? (float)(total / volume) : 0.0f;
    if (even && n > 0) sh->density = sh->children[0]->density;
    // Divides by the same total that weighted the sum, giving inertia per unit mass. Only the
    // diagonal is kept.
    sh->inertia_unit = n > 0 ? btVector3(inertia[0][0], inertia[1][1], inertia[2][2]) / (btScalar)total : btVector3(0, 0, 0);
    sh->inner_radius = inner < 1e30f ? inner : 0.01f;
    sh->outer_radius = outer;
}

static btTransform child_pose(PbVec3 pos, PbQuat rot) {
    btQuaternion q = pb_q(rot);
    // An all-zero rotation cannot be normalised, so it is taken as no rotation.
    if (q.length2() < 1e-12f) q = btQuaternion::getIdentity();
    q.normalize();
    return btTransform(q, pb_v(pos));
}

static bool compound_create(const PbCompoundShapeSettings *s, bool is_mutable, PbShape **out, PbErrorText **err) {
    if (!s || !out) return fail(err, "No settings");
    if (!is_mutable && (!s->sub_shapes || s->num_sub_shapes == 0)) return fail(err, "Compound needs a sub shape!");
    // A mutable compound may start empty, and a null array counts as empty whatever its stated
    // length.
    uint64_t n = s->sub_shapes ? s->num_sub_shapes : 0;
    for (uint64_t i = 0; i < n; i++)
        if (!s->sub_shapes[i].mShape || !finite3(s->sub_shapes[i].mPosition)) return fail(err, "Invalid sub shape");
    PbShape *sh = shape_new(PB_SHAPE_COMPOUND, s->user_data, new PbCompoundTree((int)n), 0, 0);
    sh->mutable_compound = is_mutable;
    sh->children.reserve(n);
    sh->child_pose.reserve(n);
    sh->child_user.reserve(n);
    sh->child_tf.reserve(n);
    for (uint64_t i = 0; i < n; i++) {
        const PbSubShapeSettings &c = s->sub_shapes[i];
        // The compound takes its own reference for each entry, so a shape listed twice is held
        // twice and the caller may release its own afterwards.
        pbind_shape_add_ref(c.mShape);
        sh->children.push_back(c.mShape);
        sh->child_pose.push_back(child_pose(c.mPosition, c.mRotation));
        sh->child_user.push_back(c.mUserData);
    }
    compound_rebuild(sh, true);
    *out = sh;
    return true;
}

bool pbind_static_compound_shape_create(const PbCompoundShapeSettings *s, PbShape **out, PbErrorText **err) {
    return compound_create(s, false, out, err);
}
bool pbind_mutable_compound_shape_create(const PbCompoundShapeSettings *s, PbShape **out, PbErrorText **err) {
    return compound_create(s, true, out, err);
}

// The gate for the editing functions: null, other kinds and static compounds are turned away, and
// the call then does nothing.
static bool editable(const PbShape *c) { return c && c->kind == PB_SHAPE_COMPOUND && c->mutable_compound; }

// Returns the new child's index, or 0xffffffff when refused. As with the other edits, the centre
// of mass stays where it was until adjust_center_of_mass is called, so existing children do not
// shift in the compound's frame.
uint32_t pbind_mutable_compound_shape_add_shape(PbShape *c, PbVec3 pos, PbQuat rot, PbShape *child, uint32_t user_data) {
    if (!editable(c) || !child || child == c || !finite3(pos)) return 0xffffffffu;
    pbind_shape_add_ref(child);
    c->children.push_back(child);
    c->child_pose.push_back(child_pose(pos, rot));
    c->child_user.push_back(user_data);
    compound_rebuild(c, false);
    return (uint32_t)(c->children.size() - 1);
}
// Later children move down by one: after removing index 1 of three, the old index 2 is 1, so
// indices held by the caller go stale.
void pbind_mutable_compound_shape_remove_shape(PbShape *c, uint32_t index) {
    if (!editable(c) || index >= c->children.size()) return;
    PbShape *child = c->children[index];
    c->children.erase(c->children.begin() + index);
    c->child_pose.erase(c->child_pose.begin() + index);
    c->child_user.erase(c->child_user.begin() + index);
    compound_rebuild(c, false);
    // Released last, because until the rebuild the library's compound still points at the child's
    // shape, which this may delete.
    pbind_shape_release(child);
}
// A null child, or the one already there, means move only. For a real swap the new child is
// referenced before it is stored and the old one released only after the rebuild has stopped using
// it.
void pbind_mutable_compound_shape_modify_shape2(PbShape *c, uint32_t index, PbVec3 pos, PbQuat rot, PbShape *child) {
    if (!editable(c) || index >= c->children.size() || !finite3(pos) || child == c) return;
    PbShape *old = c->children[index];
    if (child && child != old) {
        pbind_shape_add_ref(child);
        c->children[index] = child;
    }
    c->child_pose[index] = child_pose(pos, rot);
    compound_rebuild(c, false);
    if (child && child != old) pbind_shape_release(old);
}
void pbind_mutable_compound_shape_modify_shape(PbShape *c, uint32_t index, PbVec3 pos, PbQuat rot) {
    pbind_mutable_compound_shape_modify_shape2(c, index, pos, rot, nullptr);
}
// This moves the origin of the centred frame. Bodies using the compound are not told: read the old
// centre first, then pass it to notify_shape_changed for each such body.
void pbind_mutable_compound_shape_adjust_center_of_mass(PbShape *c) {
    if (editable(c)) compound_rebuild(c, true);
}

void pbind_shape_add_ref(PbShape *s) {
    if (s) s->refs.fetch_add(1);
}
void pbind_shape_release(PbShape *s) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference and
    // just one caller goes on to delete.
    if (!s || s->refs.fetch_sub(1) != 1) return;
    // The library shape goes first, since it points into the mesh array or at the children's
    // shapes. Releasing the children may in turn delete them, through nested compounds as well.
    delete s->bt;
    delete s->mesh_array;
    for (PbShape *c : s->children) pbind_shape_release(c);
    delete s;
}
uint32_t pbind_shape_get_ref_count(const PbShape *s) { return s ? s->refs.load() : 0; }
uint64_t pbind_shape_get_user_data(const PbShape *s) { return s ? s->user_data : 0; }
void pbind_shape_set_user_data(PbShape *s, uint64_t v) {
    if (s) s->user_data = v;
}
// Null gets a valid default in these getters, so a result of box, convex or zero does not prove
// that a shape was passed.
PbShapeKind pbind_shape_get_kind(const PbShape *s) { return s ? s->kind : PB_SHAPE_BOX; }
PbVec3 pbind_shape_get_center_of_mass(const PbShape *s) { return s ? pb_v(s->com) : PbVec3{}; }
float pbind_shape_get_volume(const PbShape *s) { return s ? s->volume : 0; }
float pbind_shape_get_density(const PbShape *s) { return s ? s->density : 0; }
uint32_t pbind_mesh_shape_get_triangle_count(const PbShape *s) { return s ? (uint32_t)(s->mesh_tris.size() / 3) : 0; }
uint32_t pbind_compound_shape_get_num_sub_shapes(const PbShape *s) { return s ? (uint32_t)s->children.size() : 0; }
// The pointer is borrowed: no reference is added, so a caller who keeps it past the compound's
// life must add one.
PbShape *pbind_compound_shape_get_sub_shape(const PbShape *s, uint32_t i) {
    return s && i < s->children.size() ? s->children[i] : nullptr;
}
bool pbind_shape_is_mutable_compound(const PbShape *s) { return s && s->kind == PB_SHAPE_COMPOUND && s->mutable_compound; }

PbShapeType pbind_shape_get_type(const PbShape *s) {
    if (!s) return PB_TYPE_CONVEX;
    switch (s->kind) {
    case PB_SHAPE_MESH: return PB_TYPE_MESH;
    case PB_SHAPE_COMPOUND: return PB_TYPE_COMPOUND;
    case PB_SHAPE_PLANE: return PB_TYPE_PLANE;
    default: return PB_TYPE_CONVEX;
    }
}
PbShapeSubType pbind_shape_get_sub_type(const PbShape *s) {
    // Indexed by PbShapeKind, so the entries have to follow the enum's order. The assert below
    // checks only their number, not their order.
    static const PbShapeSubType by_kind[] = {PB_SUB_SPHERE,          PB_SUB_BOX,     PB_SUB_CYLINDER,
                                             PB_SUB_CONVEX_HULL,     PB_SUB_MESH,    PB_SUB_STATIC_COMPOUND,
                                             PB_SUB_CAPSULE,         PB_SUB_TRIANGLE, PB_SUB_PLANE};
    static_assert(sizeof by_kind / sizeof by_kind[0] == PB_SHAPE_PLANE + 1, "one sub-type per shape kind");
    if (!s) return PB_SUB_SPHERE;
    // The table can name only the static compound, so the flag is tested first.
    return s->mutable_compound ? PB_SUB_MUTABLE_COMPOUND : by_kind[s->kind];
}
// Goes down one level only, and returns the shape itself when sub is not a valid child index.
const PbShape *pb_leaf_shape(const PbShape *s, uint32_t sub) {
    return s && s->kind == PB_SHAPE_COMPOUND && sub < s->children.size() ? s->children[sub] : s;
}
uint64_t pbind_shape_get_sub_shape_user_data(const PbShape *s, uint32_t sub) {
    if (!s) return 0;
    if (s->kind == PB_SHAPE_COMPOUND) return sub < s->child_user.size() ? s->child_user[sub] : 0;
    return s->user_data;
}
// Sub-shape ids here are plain child indices with nothing packed behind them, so the remainder is
// zero.
uint32_t pbind_compound_shape_get_sub_shape_index(const PbShape *s, uint32_t sub, uint32_t *remainder) {
    if (remainder) *remainder = 0;
    return s && s->kind == PB_SHAPE_COMPOUND && sub < s->children.size() ? sub : 0;
}

// Whether a convex shape holds the point (meshes hold nothing): the sub-shape, or -1.
int pb_shape_contains(const PbShape *s, const btVector3 &p) {
    switch (s->kind) {
    case PB_SHAPE_SPHERE: return p.length() <= ((const btSphereShape *)s->bt)->getRadius() ? 0 : -1;
    case PB_SHAPE_BOX: {
        btVector3 h = ((const btBoxShape *)s->bt)->getHalfExtentsWithMargin();
        return fabsf((float)p.x()) <= h.x() && fabsf((float)p.y()) <= h.y() && fabsf((float)p.z()) <= h.z() ? 0 : -1;
    }
    case PB_SHAPE_CYLINDER: {
        btVector3 h = ((const btCylinderShape *)s->bt)->getHalfExtentsWithMargin();
        return fabsf((float)p.y()) <= h.y() && p.x() * p.x() + p.z() * p.z() <= h.x() * h.x() ? 0 : -1;
    }
    case PB_SHAPE_HULL:
        // The planes point outward, so being in front of a single one puts the point outside.
        for (const btVector4 &pl : s->planes)
            if (pl.x() * p.x() + pl.y() * p.y() + pl.z() * p.z() + pl.w() > 0) return -1;
        return 0;
    case PB_SHAPE_CAPSULE: {
        const btCapsuleShape *c = (const btCapsuleShape *)s->bt;
        // The nearest point on the capsule's core segment; the point is inside when it is within
        // one radius of it.
        btScalar y = btClamped(p.y(), -c->getHalfHeight(), c->getHalfHeight());
        return (p - btVector3(0, y, 0)).length() <= c->getRadius() ? 0 : -1;
    }
    case PB_SHAPE_PLANE: {
        // The plane's equation is in the caller's frame, so the centre is added back first. With h
        // = 10 a point counts as inside from the surface (d = 0) down to d = -20.
        float d = (float)s->plane_normal.dot(p + s->com) + s->plane_constant;
        return d <= 0 && d >= -2 * s->plane_half ? 0 : -1;
    }
    case PB_SHAPE_TRIANGLE:
    case PB_SHAPE_MESH: return -1;
    case PB_SHAPE_COMPOUND:
        // Children may overlap; the first one in list order wins. A hit inside a nested compound
        // is reported as the index of the outer child.
        for (size_t i = 0; i < s->children.size(); i++)
            if (pb_shape_contains(s->children[i], s->child_tf[i].invXform(p)) >= 0) return (int)i;
        return -1;
    }
    return -1;
}

// Outward normal at a point near the surface, in the shape's centred frame.
btVector3 pb_shape_local_normal(const PbShape *s, uint32_t sub, const btVector3 &p) {
    switch (s->kind) {
    case PB_SHAPE_SPHERE: return p.length2() > 1e-12f ? p.normalized() : btVector3(0, 1, 0);
    case PB_SHAPE_BOX: {
        btVector3 h = ((const btBoxShape *)s->bt)->getHalfExtentsWithMargin();
        int axis = 0;
        float best = -1e30f;
        for (int i = 0; i < 3; i++) {
            // Signed distance to the nearer face on this axis, negative inside; the largest picks
            // the face closest to the surface. For half extents (1, 2, 1) and point (0.9, 1.5, 0)
            // the values are -0.1, -0.5 and -1, so x is chosen.
            float d = fabsf((float)p[i]) - (float)h[i];
            if (d > best) { best = d; axis = i; }
        }
        btVector3 n(0, 0, 0);
        n[axis] = p[axis] >= 0 ? 1 : -1;
        return n;
    }
    case PB_SHAPE_CYLINDER: {
        btVector3 h = ((const btCylinderShape *)s->bt)->getHalfExtentsWithMargin();
        float radial = sqrtf((float)(p.x() * p.x() + p.z() * p.z()));
        // Compares the distance past the cap with the distance past the side. Near the axis there
        // is no radial direction to divide by, so the cap is used.
        if (fabsf((float)p.y()) - (float)h.y() > radial - (float)h.x() || radial < 1e-6f) return btVector3(0, p.y() >= 0 ? 1 : -1, 0);
        return btVector3(p.x() / radial, 0, p.z() / radial);
    }
    case PB_SHAPE_HULL: {
        btVector3 n(0, 1, 0);
        float best = -1e30f;
        for (const btVector4 &pl : s->planes) {
            float d = (float)(pl.x() * p.x() + pl.y() * p.y() + pl.z() * p.z() + pl.w());
            if (d > best) { best = d; n = btVector3(pl.x(), pl.y(), pl.z()); }
        }
        return n;
    }
    case PB_SHAPE_MESH: {
        // Widened before multiplying so that a huge sub cannot wrap round and pass the check. A
        // zero vector tells the caller there is no normal.
        if ((size_t)sub * 3 + 2 >= s->mesh_tris.size()) return btVector3(0, 0, 0);
        const btVector3 &a = s->mesh_verts[s->mesh_tris[sub * 3]], &b = s->mesh_verts[s->mesh_tris[sub * 3 + 1]],
                        &c = s->mesh_verts[s->mesh_tris[sub * 3 + 2]];
        // The direction follows the corner winding and p plays no part, so reversed triangles give
        // reversed normals.
        btVector3 n = (b - a).cross(c - a);
        return n.length2() > 1e-20f ? n.normalized() : btVector3(0, 0, 0);
    }
    case PB_SHAPE_CAPSULE: {
        const btCapsuleShape *c = (const btCapsuleShape *)s->bt;
        btVector3 d = p - btVector3(0, btClamped(p.y(), -c->getHalfHeight(), c->getHalfHeight()), 0);
        return d.length2() > 1e-12f ? d.normalized() : btVector3(0, p.y() >= 0 ? 1 : -1, 0);
    }
    case PB_SHAPE_TRIANGLE: {
        const btTriangleShape *t = (const btTriangleShape *)s->bt;
        btVector3 n = (t->m_vertices1[1] - t->m_vertices1[0]).cross(t->m_vertices1[2] - t->m_vertices1[0]).normalized();
        return n.dot(p) < 0 ? -n : n;   // the face the point is on
    }
    case PB_SHAPE_PLANE: return s->plane_normal;
    case PB_SHAPE_COMPOUND: {
        if (sub >= s->children.size()) return btVector3(0, 0, 0);
        const btTransform &t = s->child_tf[sub];
        // The point is taken into the child's frame, and the result is only rotated back, since a
        // direction must not pick up the child's offset.
        return t.getBasis() * pb_shape_local_normal(s->children[sub], 0, t.invXform(p));
    }
    }
    return btVector3(0, 1, 0);
}

// To be called after a body's shape has changed its centre of mass, with the centre it had before.
// The body's transform sits at the centre of mass, so it must move for the geometry to stay in
// place.
void pbind_body_interface_notify_shape_changed(PbBodyInterface *bi, uint32_t id, PbVec3 previous_com, bool update_mass, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    btTransform t = b->rb->getWorldTransform();
    // Undoes the old offset to find the shape's original origin, then applies the new one.
    // Unrotated, a body at y = 5 with the old centre at y = 1 has its origin at 4; a new centre at
    // y = 3 puts the body at 7.
    btVector3 origin = t.getOrigin() - t.getBasis() * pb_v(previous_com);
    t.setOrigin(origin + t.getBasis() * b->shape->com);
    b->rb->setCollisionShape(b->shape->bt);
    b->rb->setWorldTransform(t);
    // Without this the library would interpolate from the old centre to the new one, and the body
    // would seem to slide.
    b->rb->setInterpolationWorldTransform(t);
    if (update_mass) pb_body_apply_mass(b);
    // Bounds can only be refreshed for a body that is in the world and has a broadphase entry.
    if (b->added && b->rb->getBroadphaseHandle()) b->sys->world->updateSingleAabb(b->rb);
    if (a == PB_ACTIVATE && b->motion != PB_STATIC && b->added) b->rb->activate(true);
}
