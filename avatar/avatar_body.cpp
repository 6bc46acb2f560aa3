// The six-part avatar body: the part table and OBJ name aliases, the body OBJ
// reader (parsing apart from the GPU upload, at once or on the worker),
// composition of a drawn body from a legacy and a new source by style bits, the
// procedural animation and the part matrix. No state of its own: models live with their owners.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "avatar/avatar.h"
#include "avatar/obj_split.h"
#include "platform/log.h"
#include "world/mesh_work.h"
#include "platform/utf8.h"

// Row order is the part index used throughout: the alias table, PART_STYLE_BIT and the HEAD to
// LLEG enum follow the same order, so a reordering has to change all of them together.
const AvatarPartInfo avatar_part_table[AVATAR_PARTS] = {
    {"Head", {0, 8, 0}, {0, 9.25, 0}},
    {"Torso", {0, 6, 0}, {0, 6, 0}},
    {"Right Arm", {0, 7.5, 3}, {0, 5.5, 3}},
    {"Left Arm", {0, 7.5, -3}, {0, 5.5, -3}},
    {"Right Leg", {0, 4, 1}, {0, 2, 1}},
    {"Left Leg", {0, 4, -1}, {0, 2, -1}},
};

// Rows shorter than AVATAR_PART_NAMES are filled with null pointers, and body_part_of_name stops a
// row at its first null.
const char *const avatar_part_aliases[AVATAR_PARTS][AVATAR_PART_NAMES] = {
    {"Head", "head"},
    {"Torso", "torso", "Cube.004"},
    {"Right_Arm", "Right Arm", "RightArm", "right_arm", "right arm", "rightarm", "Cube"},
    {"Left_Arm", "Left Arm", "LeftArm", "left_arm", "left arm", "leftarm", "Cube.001"},
    {"Right_Leg", "Right Leg", "RightLeg", "right_leg", "right leg", "rightleg", "Cube.003"},
    {"Left_Leg", "Left Leg", "LeftLeg", "left_leg", "left leg", "leftleg", "Cube.002"},
};

// ---------------------------------------------------------------------------
// Body OBJ reader

static bool name_exact(const char *a, int n, const char *b) { return (int)strlen(b) == n && memcmp(a, b, n) == 0; }

// Equal when spaces, hyphens and underscores are skipped and A-Z folded.
static bool name_relaxed(const char *a, int n, const char *b)
{
    // The dot is not skipped, so "Right-Arm" matches "Right_Arm" while "Cube.001" stays distinct
    // from "Cube".
    auto skip = [](char c) { return c == ' ' || c == '-' || c == '_'; };
    int i = 0;
    const char *q = b;
    for (;;) {
        while (i < n && skip(a[i])) i++;
        while (*q && skip(*q)) q++;
        // Separators were skipped just before this test, so trailing ones don't count: "head_"
        // equals "head". Both names must run out together, otherwise a mere prefix would match.
        if (i == n || !*q) return i == n && !*q;
        if (ascii_lower(a[i]) != ascii_lower(*q)) return false;
        i++; q++;
    }
}

static int body_part_of_name(const char *name, int n)
{
    // The exact pass covers every part before the relaxed one starts, so an exact alias of a later
    // part beats a loose match on an earlier one.
    for (int pass = 0; pass < 2; pass++)
        for (int part = 0; part < AVATAR_PARTS; part++)
            for (const char *alias : avatar_part_aliases[part]) {
                if (!alias) break;
                if (pass == 0 ? name_exact(name, n, alias) : name_relaxed(name, n, alias)) return part;
            }
    return -1;
}

// Name callback for obj_split_read: the returned part index doubles as the object slot, so
// differently named objects that match one part share its slot.
static int body_select(void *, ObjSplit *s, const char *name, int n, bool)
{
    int part = body_part_of_name(name, n);
    if (part < 0) {
        log_info("[AvatarAnim] Unrecognized object '%.*s' (skipped)\n", n, name);
        return -1;
    }
    log_info("[AvatarAnim] Matched '%.*s' -> %s\n", n, name, avatar_part_table[part].name);
    s->objects[part].used = 1;
    return part;
}

// Returns how many parts yielded a mesh. It makes no GPU call, which is what lets body_read_work
// run it on the worker. Old contents of out are overwritten, not freed, and a failed read leaves
// all six meshes empty.
int avatar_obj_parse(const char *text, size_t length, Mesh out[AVATAR_PARTS])
{
    for (int i = 0; i < AVATAR_PARTS; i++) out[i] = {};
    ObjSplit s;
    int parts = 0;
    if (obj_split_read(&s, text, length, body_select, nullptr))
        for (int i = 0; i < AVATAR_PARTS; i++)
            if (obj_split_take_mesh(&s, i, &out[i], true)) parts++;
    obj_split_free(&s);
    return parts;
}

// Zero the model and upload the parsed parts (freed here); true when a part is present.
static bool upload_parts(AvatarModel *model, Mesh meshes[AVATAR_PARTS])
{
    *model = {};
    int present = 0;
    for (int i = 0; i < AVATAR_PARTS; i++) {
        AvatarPart *p = &model->parts[i];
        memcpy(p->pivot, avatar_part_table[i].pivot, sizeof p->pivot);
        // A part with no vertices, no indices or a failed upload stays absent, but the others
        // still load.
        if (meshes[i].vertex_count && meshes[i].index_count && render_mesh_upload_checked(&meshes[i], &p->mesh)) {
            p->present = 1;
            present++;
        } else {
            log_info("[AvatarAnim] Part '%s' has no geometry\n", avatar_part_table[i].name);
        }
        // Freed whether or not the upload worked. avatar_body_adopt later has
        // avatar_body_read_free call mesh_free on the same meshes, so this relies on mesh_free
        // leaving them fit to be freed again.
        mesh_free(&meshes[i]);
    }
    log_info("[AvatarAnim] Loaded %d/6 parts\n", present);
    return present > 0;
}

// Parses and uploads within the call. The model is zeroed without releasing GPU meshes it already
// holds, so free those first with avatar_model_free.
bool avatar_obj_load(AvatarModel *model, const char *text, size_t length)
{
    Mesh meshes[AVATAR_PARTS];
    avatar_obj_parse(text, length, meshes);
    return upload_parts(model, meshes);
}

// One background read, from submission to adoption. The job callbacks cast their void pointer
// straight to this type, which fits a pointer to body only while body is the first member.
struct AvatarBodyRead {
    MeshTextJob body;              // first: the text the worker reads
    Mesh meshes[AVATAR_PARTS];     // parsed there
    AvatarBodyReadyFn ready;
    void *user;
};

static void body_read_work(void *p)
{
    AvatarBodyRead *r = (AvatarBodyRead *)p;
    if (!r->body.text) return;
    avatar_obj_parse((const char *)r->body.text, r->body.length, r->meshes);
    free(r->body.text);
    // Nulling the pointer keeps avatar_body_read_free from freeing the text twice. The length
    // stays as it was because body_read_finish still tests it.
    r->body.text = nullptr;
}

void avatar_body_read_free(AvatarBodyRead *r)
{
    if (!r) return;
    free(r->body.text);
    for (Mesh &m : r->meshes) mesh_free(&m);
    free(r);
}

// Releases the read without calling ready, so the user pointer gets no notice on this path.
static void body_read_discard(void *p) { avatar_body_read_free((AvatarBodyRead *)p); }

static void body_read_finish(void *p)
{
    AvatarBodyRead *r = (AvatarBodyRead *)p;
    // Both values are copied out first because r may be freed before the call. ready then owns a
    // non-null r and must pass it to avatar_body_adopt or avatar_body_read_free. Text that held no
    // usable part still arrives as a non-null read.
    AvatarBodyReadyFn ready = r->ready;
    void *user = r->user;
    if (!r->body.length) {   // there was no text to parse: a file job's files could not be read
        avatar_body_read_free(r);
        r = nullptr;
    }
    ready(user, r);
}

static AvatarBodyRead *body_read_new(AvatarBodyReadyFn ready, void *user)
{
    // Zeroed memory gives a null text and empty meshes, the state the work and free functions
    // expect if nothing gets parsed.
    AvatarBodyRead *r = ready ? (AvatarBodyRead *)calloc(1, sizeof *r) : nullptr;
    if (!r) return nullptr;
    r->ready = ready;
    r->user = user;
    return r;
}

// On true the job holds the read until finish or discard runs. On false the read is already gone,
// and the caller keeps responsibility for user.
bool avatar_body_read_submit(const unsigned char *body, size_t length, AvatarBodyReadyFn ready, void *user)
{
    AvatarBodyRead *r = body_read_new(ready, user);
    if (!r) return false;
    if (mesh_text_submit(&r->body, body, length, body_read_work, body_read_finish, body_read_discard)) return true;
    free(r);
    return false;
}

// Unreadable files are reported by ready receiving a null read, not by this return value, which
// only covers submission.
bool avatar_body_file_submit(const char *path, const char *fallback, AvatarBodyReadyFn ready, void *user)
{
    AvatarBodyRead *r = body_read_new(ready, user);
    if (!r) return false;
    if (mesh_file_submit(&r->body, path, fallback, body_read_work, body_read_finish, body_read_discard)) return true;
    free(r);
    return false;
}

// Consumes r, which must not be null and is invalid afterwards, even when the result is false.
bool avatar_body_adopt(AvatarModel *model, AvatarBodyRead *r)
{
    bool present = upload_parts(model, r->meshes);
    avatar_body_read_free(r);
    return present;
}

void avatar_model_free(AvatarModel *model)
{
    if (!model) return;
    for (AvatarPart &p : model->parts)
        if (p.present) render_mesh_free(&p.mesh);
    avatar_model_clear(model);
}

// Forgets the parts without releasing their GPU meshes, for a model whose meshes belong elsewhere.
// Pose and animation phases are left alone.
void avatar_model_clear(AvatarModel *model)
{
    if (!model) return;
    for (AvatarPart &p : model->parts) p = {};
}

// Style bit that governs each part: head 4, torso and arms 1, legs 2.
static const int32_t PART_STYLE_BIT[AVATAR_PARTS] = {4, 1, 1, 1, 2, 2};

// Style 5 (4 + 1) takes head, torso and arms from fresh and legs from legacy. Either model may be
// null. A part missing from the preferred source comes from the other; if both lack it, out[i] is
// not written, so the caller must initialise out.
void avatar_compose_parts(AvatarPart out[AVATAR_PARTS], const AvatarModel *legacy, const AvatarModel *fresh,
                          int32_t style)
{
    for (int i = 0; i < AVATAR_PARTS; i++) {
        const AvatarModel *first = (style & PART_STYLE_BIT[i]) ? fresh : legacy;
        const AvatarModel *second = first == fresh ? legacy : fresh;
        // This copies the mesh handle, not the geometry, so the source model must outlive the
        // composed parts and they must not be freed separately.
        if (first && first->parts[i].present) out[i] = first->parts[i];
        else if (second && second->parts[i].present) out[i] = second->parts[i];
    }
}

// ---------------------------------------------------------------------------
// Animation

constexpr double TWO_PI = 6.283185307179586;

// Moves cur by the given share of the remaining distance: 0 towards 90 with factor 0.5 gives 45,
// then 67.5. Within 0.001 it snaps to the target, so a resting part reaches the exact zeros that
// avatar_part_matrix tests for.
static void avatar_ease_vec3(double cur[3], const double target[3], double factor)
{
    double d2 = 0;
    for (int a = 0; a < 3; a++) {
        cur[a] += (target[a] - cur[a]) * factor;
        double d = target[a] - cur[a];
        d2 += d * d;
    }
    if (d2 < 1e-6)
        for (int a = 0; a < 3; a++) cur[a] = target[a];
}

static float decay_phase(float phase, double rate, double dt)
{
    // Exponential decay gives the same result for two steps of 0.05 as for one of 0.1, so it does
    // not depend on frame rate.
    phase = (float)(phase * std::exp(-rate * dt));
    return std::fabs(phase) < 0.01f ? 0.0f : phase;
}

enum { HEAD = 0, TORSO = 1, RARM = 2, LARM = 3, RLEG = 4, LLEG = 5 };

static void set3(double v[3], double x, double y, double z) { v[0] = x; v[1] = y; v[2] = z; }

void avatar_anim_update(AvatarModel *m, int32_t state, float speed, float dt)
{
    m->state = state;
    m->speed = speed;
    // A non-finite, zero or negative dt becomes 0, and a long frame counts as 0.1, so a stall of
    // 0.5 cannot make the pose leap.
    double t = (std::isfinite(dt) && dt > 0) ? (dt > 0.1f ? 0.1 : (double)dt) : 0.0;
    double sp = std::isfinite(speed) ? speed : 0.0;

    if (state == AVATAR_WALK) {
        // Speed 16 advances 6.4 radians per second, about one stride cycle. With t capped at 0.1,
        // the single wrap below is enough up to a speed of about 157.
        m->walk_phase = (float)(m->walk_phase + sp * t * 0.4);
        if (m->walk_phase > TWO_PI) m->walk_phase = (float)(m->walk_phase - TWO_PI);
    } else {
        m->walk_phase = decay_phase(m->walk_phase, 12, t);
    }
    // A climber slower than this keeps its phase, so the motion resumes where it paused; the phase
    // decays only after leaving the climb state.
    if (state == AVATAR_CLIMB && std::fabs(sp) > 0.5) {
        m->climb_phase = (float)(m->climb_phase + t * std::fabs(sp) * 0.55);
        if (m->climb_phase > TWO_PI) m->climb_phase = (float)(m->climb_phase - TWO_PI);
    } else if (state != AVATAR_CLIMB) {
        m->climb_phase = decay_phase(m->climb_phase, 10, t);
    }
    bool dancing = state >= AVATAR_DANCE1 && state <= AVATAR_DANCE3;
    // Changing directly from one dance to another keeps the phase; any other state resets it, so
    // the next dance starts from its beginning.
    m->dance_phase = dancing ? (float)(m->dance_phase + 8 * t) : 0.0f;

    // Targets start at zero, so a part or state not set below eases back to the rest pose.
    double rot[AVATAR_PARTS][3] = {}, off[AVATAR_PARTS][3] = {};
    // a and b run from 0 to 1, half a cycle apart. At walk_phase pi/2, a is 1 and b is 0: right
    // arm 35, left arm -35, right leg -25, left leg 25.
    double a = (std::sin(m->walk_phase) + 1) / 2, b = (std::sin(m->walk_phase + M_PI) + 1) / 2;
    double ph = m->dance_phase;
    switch (state) {
    case AVATAR_WALK:
        set3(rot[HEAD], 0, 4 * a - 2, 1);
        set3(off[HEAD], 0.02, 0, 0);
        set3(rot[RARM], 0, 0, 70 * a - 35);
        set3(rot[LARM], 0, 0, 70 * b - 35);
        set3(rot[RLEG], 0, -2, 25 - 50 * a);
        set3(rot[LLEG], 0, 2, 25 - 50 * b);
        break;
    case AVATAR_AIRBORNE:
        set3(rot[HEAD], 0, 0, 5);
        set3(off[HEAD], 0.04, -0.04, 0);
        set3(rot[RARM], 5, 5, 170);
        set3(rot[LARM], -5, -5, 170);
        set3(rot[RLEG], 0, -2, 5);
        set3(rot[LLEG], 0, 2, -5);
        break;
    case AVATAR_DANCE1: {
        // Arms swing around 90 for two sine cycles, then around 180 for two.
        bool first_half = std::fmod(ph, 8 * M_PI) < 4 * M_PI;
        double s = std::sin(ph);
        set3(rot[RARM], 0, 0, first_half ? 90 + 45 * s : 180 + 60 * s);
        set3(rot[LARM], 0, 0, first_half ? 90 - 45 * s : 180 - 60 * s);
        set3(rot[RLEG], 0, 0, 60 * std::sin(ph / 2));
        set3(rot[LLEG], 0, 0, -60 * std::sin(ph / 2));
        break;
    }
    case AVATAR_DANCE2: {
        // The arm targets swap abruptly every half cycle; the easing at the end turns that into a
        // swing.
        bool up = std::fmod(ph, TWO_PI) < M_PI;
        set3(rot[HEAD], 0, 0, 15 * std::sin(2 * ph));
        set3(rot[RARM], 0, 0, up ? 180 : 0);
        set3(rot[LARM], 0, 0, up ? 0 : 180);
        set3(rot[RLEG], 0, 0, 40 * std::sin(ph));
        set3(rot[LLEG], 0, 0, -40 * std::sin(ph));
        break;
    }
    case AVATAR_DANCE3:
        // Sine against cosine puts the arms a quarter cycle apart, while both legs move together.
        set3(rot[HEAD], 0, 0, 20 * std::sin(0.75 * ph));
        set3(rot[RARM], 0, 0, 90 + 90 * std::sin(1.5 * ph));
        set3(rot[LARM], 0, 0, 90 + 90 * std::cos(1.5 * ph));
        set3(rot[RLEG], 0, 0, 30 * std::sin(ph));
        set3(rot[LLEG], 0, 0, 30 * std::sin(ph));
        break;
    case AVATAR_CLIMB:
        if (std::fabs(sp) >= 0.5) {
            double c = (std::sin(m->climb_phase) + 1) / 2, d = (std::sin(m->climb_phase + M_PI) + 1) / 2;
            set3(rot[RARM], 0, 10, 165 - 65 * c);
            set3(rot[LARM], 0, -10, 165 - 65 * d);
            set3(rot[RLEG], 0, -5, 35 - 70 * c);
            set3(rot[LLEG], 0, 5, 35 - 70 * d);
        } else {
            set3(rot[RARM], 0, 10, 145);
            set3(rot[LARM], 0, -10, 145);
            set3(rot[RLEG], 0, -4, 10);
            set3(rot[LLEG], 0, 4, 10);
        }
        break;
    default:
        break;
    }
    // Placed after the switch so the tool pose overrides the right arm of whichever state was
    // chosen.
    if (m->holding_tool && state != AVATAR_REST_NO_TOOL) set3(rot[RARM], 0, 0, 90);

    // Easing shares derived from elapsed time: at t = 0.1, rotations cover about 89% of the gap
    // and offsets about 83%. At t = 0 both are 0.
    double fr = 1 - std::exp(-22 * t), fo = 1 - std::exp(-18 * t);
    for (int i = 0; i < AVATAR_PARTS; i++) {
        // While tracked, head and arms keep whatever rotation and offset they hold; torso and legs
        // still animate.
        if (m->tracked && (i == HEAD || i == RARM || i == LARM)) continue;
        avatar_ease_vec3(m->rotation[i], rot[i], fr);
        avatar_ease_vec3(m->offset[i], off[i], fo);
    }
}

// ---------------------------------------------------------------------------
// Placement

void avatar_part_matrix(Mat4 *out, const AvatarModel *m, int part, double yaw, double scale, double x, double y,
                        double z)
{
    // The factor multiplied in last acts on a vertex first, so the body is scaled, then turned by
    // yaw, then moved to x, y, z. A null model or out-of-range part gets just this placement.
    Mat4 w = mat4_multiply(mat4_translation({x, y, z}), mat4_rotation_y((float)yaw));
    w = mat4_multiply(w, mat4_scaling({scale, scale, scale}));
    if (m && part >= 0 && part < AVATAR_PARTS) {
        const double *r = m->rotation[part], *o = m->offset[part];
        // Applied inside the scaling, so offsets are in model units and grow with the body.
        if (o[0] != 0 || o[1] != 0 || o[2] != 0) w = mat4_multiply(w, mat4_translation({o[0], o[1], o[2]}));
        if (r[0] != 0 || r[1] != 0 || r[2] != 0) {
            const double *j = avatar_part_table[part].pivot;
            // Read from the bottom up: shift the pivot to the origin, rotate about x, y, then z,
            // and shift back. Without the two shifts a limb would swing about the model origin
            // instead of its joint.
            w = mat4_multiply(w, mat4_translation({j[0], j[1], j[2]}));
            w = mat4_multiply(w, mat4_rotation_z((float)r[2]));
            w = mat4_multiply(w, mat4_rotation_y((float)r[1]));
            w = mat4_multiply(w, mat4_rotation_x((float)r[0]));
            w = mat4_multiply(w, mat4_translation({-j[0], -j[1], -j[2]}));
        }
    }
    *out = w;
}

// The centre is in unscaled model space; an invalid index gives the origin.
Vec3 avatar_part_centre(int part)
{
    if (part < 0 || part >= AVATAR_PARTS) return {0, 0, 0};
    const double *c = avatar_part_table[part].centre;
    return {c[0], c[1], c[2]};
}
