// Body calibration and limb aim: calibration defaults, stated and measured
// sizes, and the pose that turns the head, aims the arms and crouches the legs
// of a tracked avatar.
#include <cmath>
#include <cstring>

#include "avatar/avatar.h"

// Works out body sizes in two units, metres and world units of 0.28 metres, and turns tracked head
// and hand positions into part rotations. Both calibration builders start from the default and
// replace just the values they can trust to be in range, so their result is complete whatever the
// input. avatar_apply_tracked_pose then takes such a calibration, brings the hands into the body's
// frame, aims the arms and bends the legs by how far the head has sunk below the calibrated
// height.
constexpr float METRES_PER_UNIT = 0.28f;
constexpr float BODY_HEIGHT_UNITS = 5.25f;
constexpr double RAD2DEG = 57.29577951308232;

void avatar_calibration_clear(BodyCalibration *c) { *c = {}; }

// Scale of a height in units with its limits, and the reaches that go with it.
static void calibration_scale(BodyCalibration *c, float height_units)
{
    // The default 1.7 metres are 6.07 units, which gives a scale of 1.156 and a reach of 2.31.
    // Scale stays within 0.5 to 2, and reach is twice the scale in all three branches.
    float s = height_units / BODY_HEIGHT_UNITS;
    if (s < 0.5f) {
        c->scale = 0.5f;
        c->left_reach = c->right_reach = 1.0f;
    } else if (s > 2.0f) {
        c->scale = 2.0f;
        c->left_reach = c->right_reach = 4.0f;
    } else {
        c->scale = s;
        c->left_reach = c->right_reach = 2 * s;
    }
}

void avatar_calibration_default(BodyCalibration *c)
{
    *c = {};
    c->valid = 1;
    c->height = c->span = 1.7f;
    c->height_units = c->span_units = 1.7f / METRES_PER_UNIT;
    calibration_scale(c, c->height_units);
}

void avatar_calibration_from_user(BodyCalibration *c, const TrackedPose *pose)
{
    avatar_calibration_default(c);
    if (!pose || !(pose->flags & POSE_STATED)) return;
    float h = pose->stated_height, s = pose->stated_span;
    // Values outside the limits, and NaN, fail the comparison and keep the default. Height and
    // span are judged separately, and the span does not affect scale or reach.
    if (h > 0.4f && h < 3.0f) {
        c->height = h;
        c->height_units = h / METRES_PER_UNIT;
        calibration_scale(c, c->height_units);
    }
    if (s > 0.3f && s < 4.0f) {
        c->span = s;
        c->span_units = s / METRES_PER_UNIT;
    }
}

void avatar_calibration_from_tracking(BodyCalibration *c, const TrackedPose *pose, bool use_hands, float feet_y)
{
    avatar_calibration_default(c);
    if (!pose || !(pose->flags & POSE_HEAD)) return;
    float d = pose->head_pos[1] - feet_y;
    if (!std::isfinite(d)) return;
    // A head less than one unit above the feet gets a fixed smallest body. Its height of exactly 1
    // also keeps avatar_apply_tracked_pose from crouching it.
    if (d < 1) {
        c->height_units = c->span_units = 1;
        c->height = c->span = METRES_PER_UNIT;
        c->scale = 0.5f;
        c->left_reach = c->right_reach = 1;
    } else {
        // Caps the height at 12 units, or 3.36 metres.
        d = std::fmin(d, 12.0f);
        c->height_units = c->span_units = d;
        c->height = c->span = METRES_PER_UNIT * d;
        calibration_scale(c, d);
    }
    if (use_hands && (pose->flags & POSE_LEFT_HAND) && (pose->flags & POSE_RIGHT_HAND)) {
        float dx = pose->left_pos[0] - pose->right_pos[0], dy = pose->left_pos[1] - pose->right_pos[1],
              dz = pose->left_pos[2] - pose->right_pos[2];
        float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Hands held closer together than half a unit say nothing about the arm span, so the span
        // stays equal to the height.
        if (r > 0.5f) {
            c->span_units = r;
            c->span = METRES_PER_UNIT * r;
        }
        float shoulder = feet_y + 3.75f;
        if (shoulder - pose->left_pos[1] > 0.55f * c->left_reach) c->left_reach = shoulder - pose->left_pos[1];
        if (shoulder - pose->right_pos[1] > 0.55f * c->right_reach) c->right_reach = shoulder - pose->right_pos[1];
    }
}

Vec3 avatar_world_to_body(double yaw, Vec3 point, Vec3 position)
{
    // Undoes the body's yaw, then doubles the result, as the body frame has two units to each
    // world unit. With yaw 90, a point one unit along +x from the position becomes (0, 0, 2).
    double a = -yaw * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    double x = point.x - position.x, y = point.y - position.y, z = point.z - position.z;
    return {2 * (c * x + s * z), 2 * y, 2 * (-s * x + c * z)};
}

static double wrap180(double a)
{
    a = std::fmod(a + 180.0, 360.0);
    // fmod keeps the sign of its input, so negative results are lifted by a full turn: 190 becomes
    // -170 and -190 becomes 170.
    if (a < 0) a += 360.0;
    return a - 180.0;
}

void avatar_aim_arm(AvatarModel *m, int arm, Vec3 t)
{
    if (!m || (arm != 2 && arm != 3)) return;
    const double *j = avatar_part_table[arm].pivot;
    Vec3 v = {t.x - j[0], t.y - j[1], t.z - j[2]};
    double len = vec3_length(v);
    // A target on the shoulder pivot has no direction, so the arm is taken to hang straight down.
    Vec3 u = len > 1e-4 ? vec3_scale(v, 1 / len) : Vec3{0, -1, 0};
    double ul = vec3_length(u);
    double ax = 0, az = 0, hang;
    if (ul < 1e-5) {
        hang = -u.y;
    } else {
        u = vec3_scale(u, 1 / ul);
        ax = std::atan2(-u.z, std::fmax(std::sqrt(u.x * u.x + u.y * u.y), 1e-5)) * RAD2DEG;
        az = std::atan2(u.x, -u.y) * RAD2DEG;
        hang = -u.y;
    }
    double *rot = m->rotation[arm];
    // Lets a nearly hanging arm settle into rest, with different limits by its last rotation so
    // that it does not flicker between the two. At a hang of 0.8, an arm already near rest gets a
    // weight of about 0.82, a raised one about 0.03.
    double k = std::fabs(rot[0]) + std::fabs(rot[2]) < 10 ? (hang - 0.58) / 0.3 : (hang - 0.78) / 0.18;
    double w = 0;
    if (k >= 0) {
        double kk = std::fmin(k, 1.0);
        w = (3 - 2 * kk) * kk * kk;
    }
    rot[0] = wrap180(ax * (1 - w));
    rot[1] = 0;
    rot[2] = wrap180(az * (1 - w));
    for (double &o : m->offset[arm]) o = 0;
}

// Quaternion (x, y, z, w) applied to v: v + 2w (q x v) + 2 q x (q x v).
static Vec3 quat_rotate(const float q[4], Vec3 v)
{
    Vec3 qv = {q[0], q[1], q[2]};
    Vec3 t = vec3_cross(qv, v);
    return vec3_add(vec3_add(v, vec3_scale(t, 2.0 * q[3])), vec3_scale(vec3_cross(qv, t), 2.0));
}

void avatar_apply_tracked_pose(AvatarModel *m, const TrackedPose *pose, const BodyCalibration *cal, double yaw,
                               double x, double y, double z)
{
    if (!m || !pose) return;
    // Leaves the model untouched, since one non-finite value would spread into the rotations.
    if (!std::isfinite(yaw) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    BodyCalibration temp = {};
    if (!cal || !cal->valid) {
        // The default height of 1.7 metres in units. The substitute is declared outside this block
        // because cal points to it until the end.
        temp.height_units = 6.071429f;
        cal = &temp;
    }
    Vec3 pos = {x, y, z};
    if (pose->flags & POSE_HEAD) {
        Vec3 f = quat_rotate(pose->head_rot, {0, 0, -1});
        double c = std::cos(-yaw * M_PI / 180.0), s = std::sin(-yaw * M_PI / 180.0);
        double xx = c * f.x + s * f.z, zz = c * f.z - s * f.x;
        // Rounding can push the value just past 1, where asin would return NaN.
        double fy = f.y < -1 ? -1 : (f.y > 1 ? 1 : f.y);
        m->rotation[0][0] = 0;
        m->rotation[0][1] = std::atan2(-zz, xx) * RAD2DEG;
        m->rotation[0][2] = std::asin(fy) * RAD2DEG;
        for (double &o : m->offset[0]) o = 0;
    }
    if (pose->flags & POSE_LEFT_HAND)
        avatar_aim_arm(m, 3, avatar_world_to_body(yaw, {pose->left_pos[0], pose->left_pos[1], pose->left_pos[2]}, pos));
    if (pose->flags & POSE_RIGHT_HAND)
        avatar_aim_arm(m, 2, avatar_world_to_body(yaw, {pose->right_pos[0], pose->right_pos[1], pose->right_pos[2]}, pos));
    if (m->state == AVATAR_WALK) {
        // The legs swing between 28 and -28 degrees, half a cycle apart. The values are assigned,
        // so the crouch below adds to a fresh stride.
        double a = (std::sin(m->walk_phase) + 1) / 2, b = (std::sin(m->walk_phase + M_PI) + 1) / 2;
        const double rl[3] = {0, -2, 28 - 56 * a}, ll[3] = {0, 2, 28 - 56 * b};
        memcpy(m->rotation[4], rl, sizeof rl);
        memcpy(m->rotation[5], ll, sizeof ll);
        for (double &o : m->offset[4]) o = 0;
        for (double &o : m->offset[5]) o = 0;
    }
    if ((pose->flags & POSE_HEAD) && cal->height_units > 1) {
        // Bending starts below 92 percent of the calibrated height and is complete at 50 percent.
        // At 71 percent c is 0.5: the legs turn by 29 degrees and the torso drops by 0.675.
        double h = (pose->head_pos[1] - y) / cal->height_units;
        if (h < 0.92) {
            double c = std::fmin((0.92 - h) / 0.42, 1.0);
            if (c > 0.01) {
                m->rotation[4][1] += -6 * c;
                m->rotation[4][2] += 58 * c;
                m->rotation[5][1] += 6 * c;
                m->rotation[5][2] += 58 * c;
                m->offset[1][0] = 0;
                m->offset[1][1] = -1.35 * c;
                m->offset[1][2] = 0.35 * c;
                m->offset[0][1] += -1.35 * c;
                m->offset[0][2] += 0.2 * c;
            }
        }
    }
    m->holding_tool = 0;
    m->tracked = 1;
}
