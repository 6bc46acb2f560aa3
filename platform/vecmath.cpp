// Vector and matrix maths: pure functions on values, no state, no allocation.
#include "platform/vecmath.h"

#include <cfloat>
#include <cmath>

// Vector arithmetic in doubles, and 4x4 float matrices built, multiplied, applied and inverted for
// placing and viewing a scene. Matrices act on column vectors, so translation sits in elements 12
// to 14 and the right-hand factor of a product acts first. The view matrix rests on the subtract,
// cross, normalise and dot helpers, and the three rotations share one builder. Degenerate input to
// normalisation or inversion gives a zero vector or the identity, so callers get no error signal.
Vec3 vec3_add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 vec3_sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 vec3_scale(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
float f32_from_double(double v, float fallback)
{
    if (!std::isfinite(v)) return fallback;
    // Converting a double beyond float's range is undefined in C++, so the limits are tested
    // before the cast: 1e39 gives FLT_MAX.
    return v > (double)FLT_MAX ? FLT_MAX : v < -(double)FLT_MAX ? -FLT_MAX : (float)v;
}

double vec3_length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
double vec3_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 vec3_normalize(Vec3 a)
{
    double len = vec3_length(a);
    // A NaN length fails this test, so NaN components pass through to the result.
    if (len < 1e-15) return {0, 0, 0};
    return {a.x / len, a.y / len, a.z / len};
}

Vec3 vec3_cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Mat4 mat4_identity()
{
    Mat4 r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Mat4 mat4_translation(Vec3 t)
{
    Mat4 r = mat4_identity();
    r.m[12] = (float)t.x;
    r.m[13] = (float)t.y;
    r.m[14] = (float)t.z;
    return r;
}

Mat4 mat4_scaling(Vec3 s)
{
    Mat4 r = {};
    r.m[0] = (float)s.x;
    r.m[5] = (float)s.y;
    r.m[10] = (float)s.z;
    r.m[15] = 1.0f;
    return r;
}

// A rotation about one axis turns axis u towards axis v (x: y to z, y: z to x,
// z: x to y); column-major, so m[col * 4 + row].
static Mat4 axis_rotation(float degrees, int u, int v)
{
    float a = degrees * QG_DEG2RAD, c = std::cos(a), s = std::sin(a);
    Mat4 r = mat4_identity();
    // A diagonal element is 4 * u + u, hence u * 5. For x (u 1, v 2) the cosines land in 5 and 10,
    // s in 6 and -s in 9.
    r.m[u * 5] = c; r.m[u * 4 + v] = s; r.m[v * 4 + u] = -s; r.m[v * 5] = c;
    return r;
}

Mat4 mat4_rotation_x(float degrees) { return axis_rotation(degrees, 1, 2); }
// The order 2, 0 matters: swapping the axes would reverse the turn.
Mat4 mat4_rotation_y(float degrees) { return axis_rotation(degrees, 2, 0); }
Mat4 mat4_rotation_z(float degrees) { return axis_rotation(degrees, 0, 1); }

// Column j of the product is a applied to column j of b; written as four
// column lanes so the compiler can vectorise it.
Mat4 mat4_multiply(Mat4 a, Mat4 b)
{
    Mat4 r;
    for (int j = 0; j < 4; j++) {
        float c0[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; k++) {
            float bk = b.m[4 * j + k];
            for (int i = 0; i < 4; i++) c0[i] += a.m[4 * k + i] * bk;
        }
        for (int i = 0; i < 4; i++) r.m[4 * j + i] = c0[i];
    }
    return r;
}

Vec4d mat4_mul_vec4(Mat4 m, double x, double y, double z, double w)
{
    Vec4d r;
    // With w 1 the translation column moves a point; with w 0 it drops out, as a direction needs.
    // The result is not divided by w.
    r.x = m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12] * w;
    r.y = m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13] * w;
    r.z = m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14] * w;
    r.w = m.m[3] * x + m.m[7] * y + m.m[11] * z + m.m[15] * w;
    return r;
}

Mat4 mat4_perspective(float fov_y_degrees, float aspect, float near_z, float far_z)
{
    float t = std::tan(fov_y_degrees * QG_DEG2RAD * 0.5f);
    Mat4 r = {};
    r.m[0] = 1.0f / (aspect * t);
    r.m[5] = 1.0f / t;
    // With near 1 and far 3 these are -2 and -3: z -1 gives -1 over w 1, and z -3 gives 3 over w
    // 3, the two ends of the clip range. Equal planes would divide by zero.
    r.m[10] = -(far_z + near_z) / (far_z - near_z);
    r.m[11] = -1.0f;
    r.m[14] = -(2.0f * far_z * near_z) / (far_z - near_z);
    return r;
}

Mat4 mat4_ortho(float left, float right, float bottom, float top, float near_z, float far_z)
{
    Mat4 r = {};
    // Each pair of bounds must differ. Left 0 and right 800 give scale 0.0025 and offset -1, so 0
    // maps to -1 and 800 to 1.
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = -2.0f / (far_z - near_z);
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(far_z + near_z) / (far_z - near_z);
    r.m[15] = 1.0f;
    return r;
}

Mat4 mat4_look_at(Vec3 eye, Vec3 target, Vec3 up)
{
    Vec3 f = vec3_normalize(vec3_sub(target, eye));
    // An up parallel to the view direction leaves s and u zero, and the matrix singular.
    Vec3 s = vec3_normalize(vec3_cross(f, up));
    Vec3 u = vec3_cross(s, f);
    Mat4 r = {};
    r.m[0] = (float)s.x; r.m[4] = (float)s.y; r.m[8] = (float)s.z;
    r.m[1] = (float)u.x; r.m[5] = (float)u.y; r.m[9] = (float)u.z;
    r.m[2] = (float)-f.x; r.m[6] = (float)-f.y; r.m[10] = (float)-f.z;
    // The eye is projected in doubles before narrowing, and lands on the origin.
    r.m[12] = (float)-vec3_dot(s, eye);
    r.m[13] = (float)-vec3_dot(u, eye);
    r.m[14] = (float)vec3_dot(f, eye);
    r.m[15] = 1.0f;
    return r;
}

// Cofactor inverse over four-float lanes: each lane group is one column of
// the adjugate, built from the 2x2 minors of the lower rows. The determinant
// is taken along the first column.
typedef float Lane4 __attribute__((vector_size(16)));

static Lane4 lane(float a, float b, float c, float d) { return Lane4{a, b, c, d}; }

Mat4 mat4_inverse(Mat4 in)
{
    const float *m = in.m;
    auto e = [m](int col, int row) { return m[4 * col + row]; };

    float c00 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3), c02 = e(1, 2) * e(3, 3) - e(3, 2) * e(1, 3);
    float c03 = e(1, 2) * e(2, 3) - e(2, 2) * e(1, 3), c04 = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
    float c06 = e(1, 1) * e(3, 3) - e(3, 1) * e(1, 3), c07 = e(1, 1) * e(2, 3) - e(2, 1) * e(1, 3);
    float c08 = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2), c10 = e(1, 1) * e(3, 2) - e(3, 1) * e(1, 2);
    float c11 = e(1, 1) * e(2, 2) - e(2, 1) * e(1, 2), c12 = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
    float c14 = e(1, 0) * e(3, 3) - e(3, 0) * e(1, 3), c15 = e(1, 0) * e(2, 3) - e(2, 0) * e(1, 3);
    float c16 = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2), c18 = e(1, 0) * e(3, 2) - e(3, 0) * e(1, 2);
    float c19 = e(1, 0) * e(2, 2) - e(2, 0) * e(1, 2), c20 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
    float c22 = e(1, 0) * e(3, 1) - e(3, 0) * e(1, 1), c23 = e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1);

    // Lane i leaves out input column i. Lanes 0 and 1 both need the minor of columns 2 and 3, so
    // it appears twice.
    Lane4 f0 = lane(c00, c00, c02, c03), f1 = lane(c04, c04, c06, c07), f2 = lane(c08, c08, c10, c11);
    Lane4 f3 = lane(c12, c12, c14, c15), f4 = lane(c16, c16, c18, c19), f5 = lane(c20, c20, c22, c23);
    Lane4 v0 = lane(e(1, 0), e(0, 0), e(0, 0), e(0, 0)), v1 = lane(e(1, 1), e(0, 1), e(0, 1), e(0, 1));
    Lane4 v2 = lane(e(1, 2), e(0, 2), e(0, 2), e(0, 2)), v3 = lane(e(1, 3), e(0, 3), e(0, 3), e(0, 3));
    Lane4 sign_a = lane(1, -1, 1, -1), sign_b = lane(-1, 1, -1, 1);
    Lane4 col[4] = {
        (v1 * f0 - v2 * f1 + v3 * f2) * sign_a,
        (v0 * f0 - v2 * f3 + v3 * f4) * sign_b,
        (v0 * f1 - v1 * f3 + v3 * f5) * sign_a,
        (v0 * f2 - v1 * f4 + v2 * f5) * sign_b,
    };

    // First column of m against the first row of the adjugate.
    float det = e(0, 0) * col[0][0] + e(0, 1) * col[1][0] + e(0, 2) * col[2][0] + e(0, 3) * col[3][0];
    // The limit is absolute: a uniform scale of 0.001 has determinant 1e-9 and is inverted, while
    // 0.0001 has 1e-12 and gives the identity.
    if (std::fabs(det) < 1e-10f) return mat4_identity();
    float inv_det = 1.0f / det;
    Mat4 r;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) r.m[4 * j + i] = col[j][i] * inv_det;
    return r;
}
