// Vector and matrix maths: pure functions on values, no state, no allocation.
#include "platform/vecmath.h"

#include <cmath>

Vec3 vec3_add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 vec3_sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 vec3_scale(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double vec3_length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
double vec3_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 vec3_normalize(Vec3 a)
{
    double len = vec3_length(a);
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

Mat4 mat4_rotation_x(float degrees)
{
    float a = degrees * QG_DEG2RAD, c = std::cos(a), s = std::sin(a);
    Mat4 r = mat4_identity();
    r.m[5] = c; r.m[6] = s; r.m[9] = -s; r.m[10] = c;
    return r;
}

Mat4 mat4_rotation_y(float degrees)
{
    float a = degrees * QG_DEG2RAD, c = std::cos(a), s = std::sin(a);
    Mat4 r = mat4_identity();
    r.m[0] = c; r.m[2] = -s; r.m[8] = s; r.m[10] = c;
    return r;
}

Mat4 mat4_rotation_z(float degrees)
{
    float a = degrees * QG_DEG2RAD, c = std::cos(a), s = std::sin(a);
    Mat4 r = mat4_identity();
    r.m[0] = c; r.m[1] = s; r.m[4] = -s; r.m[5] = c;
    return r;
}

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
    r.m[10] = -(far_z + near_z) / (far_z - near_z);
    r.m[11] = -1.0f;
    r.m[14] = -(2.0f * far_z * near_z) / (far_z - near_z);
    return r;
}

Mat4 mat4_ortho(float left, float right, float bottom, float top, float near_z, float far_z)
{
    Mat4 r = {};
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
    Vec3 s = vec3_normalize(vec3_cross(f, up));
    Vec3 u = vec3_cross(s, f);
    Mat4 r = {};
    r.m[0] = (float)s.x; r.m[4] = (float)s.y; r.m[8] = (float)s.z;
    r.m[1] = (float)u.x; r.m[5] = (float)u.y; r.m[9] = (float)u.z;
    r.m[2] = (float)-f.x; r.m[6] = (float)-f.y; r.m[10] = (float)-f.z;
    r.m[12] = (float)-vec3_dot(s, eye);
    r.m[13] = (float)-vec3_dot(u, eye);
    r.m[14] = (float)vec3_dot(f, eye);
    r.m[15] = 1.0f;
    return r;
}

Mat4 mat4_inverse(Mat4 in)
{
    const float *m = in.m;
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Determinant along the first column (elements 0..3).
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (std::fabs(det) < 1e-10f) return mat4_identity();
    float inv_det = 1.0f / det;
    Mat4 r;
    for (int i = 0; i < 16; i++) r.m[i] = inv[i] * inv_det;
    return r;
}
