// Small maths shared by the world, physics glue, renderer, camera and avatars:
// Vec3 of doubles for positions and directions, Mat4 of floats (column-major,
// element 4*column + row) for everything that goes to OpenGL. Angles in degrees.
#pragma once

struct Vec3 { double x, y, z; };
struct Mat4 { float m[16]; };
struct Vec4d { double x, y, z, w; };

constexpr float QG_DEG2RAD = 0.017453292f;

Vec3 vec3_add(Vec3 a, Vec3 b);                 // a + b
Vec3 vec3_sub(Vec3 a, Vec3 b);                 // a - b
Vec3 vec3_scale(Vec3 a, double s);             // a * s
double vec3_length(Vec3 a);                    // Euclidean length
Vec3 vec3_normalize(Vec3 a);                   // unit vector, zero below length 1e-15
double vec3_dot(Vec3 a, Vec3 b);               // dot product
Vec3 vec3_cross(Vec3 a, Vec3 b);               // right-handed cross product

// A number from outside (a file, a message) narrowed to float32: not a number or
// infinite gives the field's fallback; a finite value beyond float range is held at
// +-FLT_MAX. The one place such narrowing happens.
float f32_from_double(double v, float fallback);

Mat4 mat4_identity();                          // identity
Mat4 mat4_translation(Vec3 t);                 // translation by t
Mat4 mat4_scaling(Vec3 s);                     // diagonal s.x, s.y, s.z, 1
Mat4 mat4_rotation_x(float degrees);           // rotation about +X
Mat4 mat4_rotation_y(float degrees);           // rotation about +Y
Mat4 mat4_rotation_z(float degrees);           // rotation about +Z
Mat4 mat4_multiply(Mat4 a, Mat4 b);            // a . b (b applied first)
Vec4d mat4_mul_vec4(Mat4 m, double x, double y, double z, double w); // m * (x, y, z, w)
Mat4 mat4_perspective(float fov_y_degrees, float aspect, float near_z, float far_z); // GL clip -1..1
Mat4 mat4_ortho(float left, float right, float bottom, float top, float near_z, float far_z);
Mat4 mat4_look_at(Vec3 eye, Vec3 target, Vec3 up);  // view matrix, camera looks down -z
Mat4 mat4_inverse(Mat4 m);                     // cofactor inverse; identity when singular
