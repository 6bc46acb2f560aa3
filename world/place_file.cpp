// Place file reader over pugixml. The document's meaning: objects by their type
// attribute (model, folder, brick, sphere-brick, cylinder-brick, wedge-brick),
// storages by an enclosing object of type shared-storage (templates) or
// server-storage (ignored), connectors naming bodies of this load by index.
// Reading (parse and every value, checked) touches no shared state and runs on a
// worker; building (storage, entities, bodies, joints) runs on the main thread in
// budgeted steps.
#include "world/place_file.h"

#include "physics/physics.h"
#include "platform/utf8.h"
#include "platform/worker.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/material.h"
#include "world/shared_storage.h"

#include <pugixml.hpp>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum Where : uint8_t { IN_WORLD, IN_SHARED, IN_SERVER };

struct GroupRec {            // a model or folder inside shared storage
    char name[32];
    int32_t parent;          // enclosing group in this list, -1 none
    uint8_t is_folder;
    int32_t stored;          // index in the model table, -1 not stored (set by the build)
};

struct TemplateRec {
    SharedStoragePart part;  // parent left -1; group names the enclosing group
    int32_t group;
};

struct BrickRec {            // a world brick as it will be built, every number checked
    double position[3], rotation[3], size[3], half[3], colour[3];
    float glow, opacity, mass, restitution;
    int32_t faces[6];
    uint8_t shape, material, anchored, visible, collides, is_static;
};

struct ConnectorRec {
    int32_t a, b;            // indices into the load's body list, checked by the build
    ConnectorDesc desc;
};

// What reading a place text gives: all the build needs, no document nodes.
struct PlaceRead {
    std::vector<GroupRec> groups;
    std::vector<TemplateRec> templates;
    std::vector<BrickRec> bricks;      // boxes, spheres, cylinders, wedges, each in document order
    std::vector<ConnectorRec> connectors;
    PlaceTool tools[PLACE_TOOL_MAX];
    int32_t tool_count;
    double respawn[3];
    char error[160];                   // why the text was refused; "" for a parse failure
    double seconds;                    // processor time the reading took
};

struct BodyEntry {
    int32_t entity, body;
    uint8_t anchored;
};

struct Level {               // what the elements at one depth of the document walk sit in
    Where where;
    int32_t group;
};

// Storage; the connectors kept and the weld groups they make (by the body each brick
// will have); the bricks, a welded group's parts without bodies of their own; one
// compound body per loose welded group; the welds and other joints (one batch); the
// batch's end; the broad phase's trees refined.
enum Phase : uint8_t { PH_STORAGE, PH_CONNECT, PH_GROUPS, PH_BRICKS, PH_ASSEMBLIES, PH_WELDS, PH_JOINTS, PH_MERGE, PH_REFINE, PH_END };

enum JobStage : int { JOB_RUNNING, JOB_DONE, JOB_ABANDONED };

// A reading on the background worker. The worker reads the text and then marks the job
// done; the main thread may then take the reading out (or drop the job). The record goes
// when both the main thread let go of it and the worker's finish (or discard) ran, in
// whichever order: both happen on the main thread.
struct PlaceJob {
    std::atomic<int> stage;
    char *text;              // the load's own text (malloc), freed by the worker once read
    size_t length;
    bool ok;
    bool let_go;             // the main thread took the reading or dropped the job
    bool finished;           // the worker's finish or discard ran
    PlaceRead read;
};

} // namespace

// The main thread's load under way and the scratch tables of the build.
static struct {
    PlaceJob *job;                     // a worker's reading under way
    PlaceRead *read;                   // what is being built
    PlaceLoadState state;
    Phase phase;
    int32_t index;                     // next item of the phase
    uint8_t pool_full;                 // no entity was free: the rest of the bricks are skipped
    uint8_t batch_open;
    PhysicsWorld *batch_world;         // the world whose batch is open
    int32_t bricks;
    double step_start, budget;         // budget < 0: no limit
    Phase frame_phase;                 // where this frame's step began
    int32_t frame_index;
    BodyEntry bodies[PLACE_BODY_MAX];          // by the body index connectors name; body 0 when none was made
    int32_t body_count;                        // body indices given out (bricks that collide)
    int32_t planned_bodies;                    // body indices the bricks will take
    int32_t body_brick[PLACE_BODY_MAX];        // the brick each body index belongs to
    int32_t pair_a[PLACE_CONNECTOR_MAX], pair_b[PLACE_CONNECTOR_MAX];
    ConnectorDesc descs[PLACE_CONNECTOR_MAX];
    int32_t pair_count;
    int32_t weld_parent[PLACE_BODY_MAX];
    int32_t group_size[PLACE_BODY_MAX];        // by weld root
    uint8_t group_anchored[PLACE_BODY_MAX];    // by weld root: holds an anchored brick, so static as a whole
    int32_t group_start[PLACE_BODY_MAX + 1];   // a root's members in group_members, by body index
    int32_t group_members[PLACE_BODY_MAX];
    int32_t refine_passes;                     // broad phase passes still to make
    PlaceExtras extras;
    char error[160];
    double read_seconds;
} g_place_load;

static const char *const kShapeTypes[4] = {"brick", "sphere-brick", "cylinder-brick", "wedge-brick"};

// ---- numbers: every value from the file is checked before it is narrowed -----------------

// A plain decimal (blanks, a sign, at most 15 digits around one point, no exponent)
// read exactly as strtod reads it: its digits as an integer are exact in a double and
// so is the power of ten, so one division rounds as strtod does. False for anything
// else (strtod reads that).
static bool plain_decimal(const char *t, double *out)
{
    while (*t == ' ' || (*t >= '\t' && *t <= '\r')) t++;
    bool negative = *t == '-';
    if (*t == '-' || *t == '+') t++;
    static const double kTens[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t digits = 0;
    int count = 0, after_point = -1;
    for (;; t++) {
        if (*t >= '0' && *t <= '9') {
            if (++count > 15) return false;
            digits = digits * 10 + (uint64_t)(*t - '0');
            if (after_point >= 0) after_point++;
        } else if (*t == '.' && after_point < 0) {
            after_point = 0;
        } else {
            break;
        }
    }
    if (count == 0 || *t == 'e' || *t == 'E' || *t == 'x' || *t == 'X') return false;
    double v = (double)digits / kTens[after_point > 0 ? after_point : 0];
    *out = negative ? -v : v;
    return true;
}

// strtod from the start of the text, unchecked (may be infinite or not a number); missing reads 0.
static double text_number(pugi::xml_node n)
{
    if (!n) return 0.0;
    const char *t = n.child_value();
    double v;
    return plain_decimal(t, &v) ? v : std::strtod(t, nullptr);
}

// strtol (base 10) from the start of the text, held to int32; missing reads 0. Up to
// 18 digits are read here, exactly as strtoll reads them; longer ones by strtoll.
static int32_t text_int(pugi::xml_node n)
{
    if (!n) return 0;
    const char *t = n.child_value();
    const char *p = t;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    long long v = 0;
    int count = 0;
    for (; *p >= '0' && *p <= '9' && count < 18; p++, count++) v = v * 10 + (*p - '0');
    if (*p >= '0' && *p <= '9') v = std::strtoll(t, nullptr, 10);
    else if (negative) v = -v;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// The field kinds. A value that is not finite (nan, inf, or too large for a double)
// reads the field's default: 0, or the one given. A finite one is held: a
// coordinate by the clamp bodies share, an angle modulo a turn, a full size to
// twice the largest half extent a body takes, a fraction to 0 .. 1.
static double coord(double v) { return physics_clamp_coord(v); }
static double angle(double v) { return std::isfinite(v) ? std::fmod(v, 360.0) : 0.0; }
static double extent(double v) { return std::isfinite(v) ? 2.0 * physics_clamp_extent(v / 2.0) : 0.0; }
static double unit(double v, double fallback) { return !std::isfinite(v) ? fallback : v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

static bool text_starts(pugi::xml_node n, const char *prefix)
{
    return n && std::strncmp(n.child_value(), prefix, std::strlen(prefix)) == 0;
}

static bool text_starts_nocase(const char *text, const char *prefix)
{
    return ascii_ncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The child names the reader looks up, as small numbers: a name is matched once,
// where the document walk meets it, and every look-up after that is an array read.
// The first sixteen are the names read inside a container (x inside position).
enum Key : uint8_t {
    K_X, K_Y, K_Z, K_R, K_G, K_B, K_W, K_H, K_L, K_TOP, K_BOTTOM, K_FRONT, K_BACK, K_LEFT, K_RIGHT, K_ID,
    K_POSITION, K_ROTATION, K_COLOR, K_SIZE, K_SURFACE, K_MESH, K_AXIS, K_POINT,   // the containers
    K_NAME, K_GLOW, K_ALPHA, K_MATERIAL, K_ANCHORED, K_INVISIBLE, K_CANCOLLIDE, K_MESH_ID,
    K_A, K_LIMITS_MIN, K_LIMITS_MAX, K_STIFFNESS, K_DAMPING, K_MOTOR, K_TORQUE,
    K_COUNT, K_NONE = 0xff
};
constexpr int KEY_INNER = K_POSITION;                 // keys below are read inside containers
constexpr int CONTAINERS = K_NAME - K_POSITION;

// Equal texts; inline, as the names compared are short and most differ at once.
static inline bool same(const char *a, const char *b)
{
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static uint8_t key_of(const char *n)
{
    if (!n[0]) return K_NONE;
    if (!n[1]) {
        switch (n[0]) {
        case 'x': return K_X;
        case 'y': return K_Y;
        case 'z': return K_Z;
        case 'r': return K_R;
        case 'g': return K_G;
        case 'b': return K_B;
        case 'w': return K_W;
        case 'h': return K_H;
        case 'l': return K_L;
        case 'a': return K_A;
        default: return K_NONE;
        }
    }
    switch (n[0]) {
    case 'a': return same(n, "anchored") ? K_ANCHORED : same(n, "alpha") ? K_ALPHA : same(n, "axis") ? K_AXIS : K_NONE;
    case 'b': return same(n, "bottom") ? K_BOTTOM : same(n, "back") ? K_BACK : K_NONE;
    case 'c': return same(n, "color") ? K_COLOR : same(n, "cancollide") ? K_CANCOLLIDE : K_NONE;
    case 'd': return same(n, "damping") ? K_DAMPING : K_NONE;
    case 'f': return same(n, "front") ? K_FRONT : K_NONE;
    case 'g': return same(n, "glow") ? K_GLOW : K_NONE;
    case 'i': return same(n, "id") ? K_ID : same(n, "invisible") ? K_INVISIBLE : K_NONE;
    case 'l': return same(n, "left") ? K_LEFT : same(n, "limitsMin") ? K_LIMITS_MIN : same(n, "limitsMax") ? K_LIMITS_MAX : K_NONE;
    case 'm': return same(n, "material") ? K_MATERIAL : same(n, "mesh") ? K_MESH : same(n, "mesh-id") ? K_MESH_ID
                     : same(n, "motor") ? K_MOTOR : K_NONE;
    case 'n': return same(n, "name") ? K_NAME : K_NONE;
    case 'p': return same(n, "position") ? K_POSITION : same(n, "point") ? K_POINT : K_NONE;
    case 'r': return same(n, "rotation") ? K_ROTATION : same(n, "right") ? K_RIGHT : K_NONE;
    case 's': return same(n, "size") ? K_SIZE : same(n, "surface") ? K_SURFACE : same(n, "stiffness") ? K_STIFFNESS : K_NONE;
    case 't': return same(n, "top") ? K_TOP : same(n, "torque") ? K_TORQUE : K_NONE;
    default: return K_NONE;
    }
}

// An element's children by key: the first child of each name, and inside the first
// container of each name the first child of each inner name, as the document's own
// look-ups by name would find them. Filled either while the document walk passes
// the element's children (add, add_inner) or by listing them (list).
struct Obj {
    pugi::xml_node node;
    uint64_t have;                                  // bit per key with a child
    uint16_t inner_have[CONTAINERS];                // bit per inner key, by container
    int8_t open;                                    // container whose children add_inner takes, -1 none
    pugi::xml_node kids[K_COUNT];
    pugi::xml_node inner[CONTAINERS][KEY_INNER];

    void reset(pugi::xml_node n)
    {
        node = n;
        have = 0;
        std::memset(inner_have, 0, sizeof inner_have);
        open = -1;
    }
    void add(uint8_t key, pugi::xml_node c)
    {
        open = -1;
        if (key == K_NONE || (have >> key & 1)) return;   // a later child of a name is not read
        have |= (uint64_t)1 << key;
        kids[key] = c;
        if (key >= K_POSITION && key < K_NAME) open = (int8_t)(key - K_POSITION);
    }
    void add_inner(uint8_t key, pugi::xml_node c)
    {
        if (open < 0 || key >= KEY_INNER || (inner_have[open] >> key & 1)) return;
        inner_have[open] |= (uint16_t)(1u << key);
        inner[open][key] = c;
    }
    void list(pugi::xml_node n)
    {
        reset(n);
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            const char *name = c.name();
            if (!name[0]) continue;   // text
            add(key_of(name), c);
            if (open < 0) continue;
            for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) add_inner(key_of(g.name()), g);
        }
    }
    pugi::xml_node get(uint8_t key) const { return have >> key & 1 ? kids[key] : pugi::xml_node(); }
    bool has(uint8_t key) const { return have >> key & 1; }
    // The key's child inside the container, which must be there.
    pugi::xml_node in(uint8_t container, uint8_t key) const
    {
        int c = container - K_POSITION;
        return inner_have[c] >> key & 1 ? inner[c][key] : pugi::xml_node();
    }
    // Inside the container when there is one, else (when allowed) the own child.
    pugi::xml_node in_or_own(uint8_t container, uint8_t key, bool own_allowed) const
    {
        return has(container) ? in(container, key) : own_allowed ? get(key) : pugi::xml_node();
    }
};

// The name child's text, trailing blanks removed, cut to size - 1 bytes; false when empty.
static bool place_xml_read_name(pugi::xml_node name, char *out, size_t size)
{
    const char *t = name.child_value();
    size_t n = std::strlen(t);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\r' || t[n - 1] == '\n')) n--;
    utf8_copy(out, (int)size, t, (int)n);
    return out[0] != 0;
}

// x, y, z inside the container, else (when allowed) the own children, else 0; each
// through the field kind's check.
static void read_vec(const Obj &obj, uint8_t container, bool own_allowed, double (*check)(double), double out[3])
{
    for (int k = 0; k < 3; k++) out[k] = check(text_number(obj.in_or_own(container, (uint8_t)(K_X + k), own_allowed)));
}

// Colour from the color container, else (when allowed) the own r, g, b children,
// else the default.
static void read_colour(const Obj &obj, bool own_allowed, double fallback, double out[3])
{
    bool inside = obj.has(K_COLOR);
    bool own = !inside && own_allowed && (obj.has(K_R) || obj.has(K_G) || obj.has(K_B));
    for (int k = 0; k < 3; k++) {
        if (!inside && !own) {
            out[k] = fallback;
            continue;
        }
        int32_t v = text_int(obj.in_or_own(K_COLOR, (uint8_t)(K_R + k), true));
        out[k] = (v < 0 ? 0 : v > 255 ? 255 : v) / 255.0;
    }
}

static int32_t place_xml_surface_code(pugi::xml_node n)
{
    if (!n) return 0;
    const char *t = n.child_value();
    return text_starts_nocase(t, "stud") ? 1 : text_starts_nocase(t, "inlet") ? 2 : 0;
}

// top, bottom, front, back, left, right inside "surface", else the own children.
static void read_faces(const Obj &obj, int32_t out[6])
{
    for (int k = 0; k < 6; k++) out[k] = place_xml_surface_code(obj.in_or_own(K_SURFACE, (uint8_t)(K_TOP + k), true));
}

// A size child inside "size" (missing reads 0), or the kind's default without "size".
static double size_child(const Obj &obj, uint8_t key, double fallback)
{
    return obj.has(K_SIZE) ? extent(text_number(obj.in(K_SIZE, key))) : fallback;
}

static bool any_nonzero(const double v[3]) { return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0; }

// ---- reading: what templates and world bricks read alike -----------------------------------

struct Common {              // what every template and world brick reads the same way
    double position[3], rotation[3], colour[3];
    double glow, opacity;
    uint8_t material, anchored;
};

// own_position, own_colour: position and colour may come from the object's own
// x, y, z and r, g, b children or only from their containers (templates take an
// own position but their colour only from "color").
static void read_common(const Obj &o, bool own_position, bool own_colour, double colour_fallback, Common *c)
{
    read_vec(o, K_POSITION, own_position, coord, c->position);
    read_vec(o, K_ROTATION, false, angle, c->rotation);
    read_colour(o, own_colour, colour_fallback, c->colour);
    c->glow = unit(text_number(o.get(K_GLOW)), 0.0);
    pugi::xml_node alpha = o.get(K_ALPHA);
    c->opacity = alpha ? unit(text_number(alpha), 1.0) : 1.0;
    c->material = material_from_name(o.get(K_MATERIAL).child_value());
    c->anchored = text_starts(o.get(K_ANCHORED), "true");
}

// A template of shared storage; false when the table is full.
static bool read_template(const Obj &o, int32_t shape, int32_t group, PlaceRead *out)
{
    if ((int)out->templates.size() >= SHARED_PART_MAX) return false;
    TemplateRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.group = group;
    SharedStoragePart &t = rec.part;
    t.in_use = 1;
    t.shape = (uint8_t)shape;
    t.parent = -1;
    Common c;
    read_common(o, true, false, 0.7, &c);
    for (int k = 0; k < 3; k++) {
        t.position[k] = (float)c.position[k];   // checked: within the coordinate clamp
        t.rotation[k] = (float)c.rotation[k];
        t.colour[k] = (float)c.colour[k];
    }
    t.opacity = (float)c.opacity;
    t.glow = (float)c.glow;
    t.material = c.material;
    t.can_collide = text_starts(o.get(K_INVISIBLE), "true") ? 0 : 1;
    if (pugi::xml_node cc = o.get(K_CANCOLLIDE)) {
        if (text_starts(cc, "true")) t.can_collide = 1;
        else if (text_starts(cc, "false")) t.can_collide = 0;
    }
    if (!place_xml_read_name(o.get(K_NAME), t.name, sizeof t.name)) std::strcpy(t.name, "Part");
    read_faces(o, t.faces);
    bool sized = o.has(K_SIZE);
    if (shape == 0 || shape == 3) {
        const uint8_t keys[3] = {K_W, K_H, K_L};
        const double fallback[3] = {4, 1, 2};
        for (int k = 0; k < 3; k++)
            t.size[k] = sized ? (float)std::fmax(size_child(o, keys[k], 0), 0.1) : (float)fallback[k];
    } else {
        double r = sized ? std::fmax(size_child(o, K_R, 0), 0.1) : 1.0;
        double l = shape == 1 ? 2 * r : sized ? std::fmax(size_child(o, K_L, 0), 0.1) : 2.0;
        t.size[0] = t.size[2] = (float)(2 * r);
        t.size[1] = (float)l;
    }
    pugi::xml_node mesh_id = o.get(K_MESH_ID);
    t.mesh_id = mesh_id ? text_int(mesh_id) : text_int(o.has(K_MESH) ? o.in(K_MESH, K_ID) : pugi::xml_node());
    out->templates.push_back(rec);
    return true;
}

// ---- reading: world bricks -----------------------------------------------------------------

static void brick_common(BrickRec *b, const Common &c, const double size[3], int32_t shape)
{
    for (int k = 0; k < 3; k++) {
        b->position[k] = c.position[k];
        b->rotation[k] = c.rotation[k];
        b->colour[k] = c.colour[k];
        b->size[k] = size[k];
        b->half[k] = size[k] / 2;
    }
    b->glow = (float)c.glow;
    b->opacity = (float)c.opacity;
    b->material = c.material;
    b->anchored = c.anchored;
    b->shape = (uint8_t)shape;
    b->visible = 1;
    b->collides = 1;
    b->restitution = 0.3f;
}

// Box bricks read w, h, l as their own children or inside "size".
static bool read_box(const Obj &o, BrickRec *b)
{
    Common c;
    read_common(o, true, true, 0.0, &c);
    bool visible = !text_starts(o.get(K_INVISIBLE), "true");
    bool collides;
    if (pugi::xml_node cc = o.get(K_CANCOLLIDE)) {
        if (text_starts(cc, "true")) collides = true;
        else if (!visible) return false;
        else collides = !text_starts(cc, "false");
    } else {
        if (!visible) return false;
        collides = true;
    }
    double size[3];
    for (int k = 0; k < 3; k++) size[k] = extent(text_number(o.in_or_own(K_SIZE, (uint8_t)(K_W + k), true)));
    if (size[0] / 2 < 0.01 || size[1] / 2 < 0.01 || size[2] / 2 < 0.01) return false;
    brick_common(b, c, size, 0);
    read_faces(o, b->faces);
    b->visible = visible;
    b->collides = collides;
    char name[64];
    place_xml_read_name(o.get(K_NAME), name, sizeof name);
    b->is_static = visible && c.anchored && std::strcmp(name, "DISPLAY_UI") != 0;
    b->mass = f32_from_double(size[0] * size[1] * size[2] * 2, 1.0f);
    return true;
}

// Spheres, cylinders and wedges; each kind reads exactly its own size children.
// Anchored ones are static bodies, and drawn in the static batch when they neither
// glow nor show through.
static bool read_round(const Obj &o, int32_t shape, BrickRec *b)
{
    Common c;
    double size[3];
    double mass;
    if (shape == 1) {
        // The radius is "r" inside "size"; an own r child is the radius only when
        // the colour sits in its container (else it is the colour's red). No radius:
        // no sphere.
        read_common(o, true, true, 0.0, &c);
        pugi::xml_node r = o.has(K_SIZE) ? o.in(K_SIZE, K_R) : o.has(K_COLOR) ? o.get(K_R) : pugi::xml_node();
        if (!r) return false;
        double radius = extent(text_number(r));
        if (!(radius > 0.01)) return false;
        size[0] = size[1] = size[2] = 2 * radius;
        mass = 2 * 4.188787 * radius * radius * radius;
        c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0;
    } else if (shape == 2) {
        // r and l only inside "size"; position and colour only from their containers.
        read_common(o, false, false, 128.0 / 255.0, &c);
        double r = size_child(o, K_R, 1.0), l = size_child(o, K_L, 2.0);
        if (!(r > 0.01) || !(l > 0.01)) return false;
        size[0] = size[2] = 2 * r, size[1] = l;
        mass = 3.14159 * r * r * l * 2;
        c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0;
    } else {
        // w, h, l only inside "size"; position, rotation and colour from their containers.
        read_common(o, false, false, 128.0 / 255.0, &c);
        double w = size_child(o, K_W, 4.0), h = size_child(o, K_H, 1.0), l = size_child(o, K_L, 2.0);
        if (!(w > 0.01) || !(h > 0.01) || !(l > 0.01)) return false;
        size[0] = w, size[1] = h, size[2] = l;
        mass = w * h * l;
        c.glow = 0.0, c.opacity = 1.0;   // wedges show neither glow nor transparency
    }
    brick_common(b, c, size, shape);
    b->restitution = shape == 1 ? 0.5f : 0.3f;
    b->mass = f32_from_double(mass, 1.0f);
    b->is_static = c.anchored && c.glow < 0.05 && c.opacity >= 0.99;
    return true;
}

// ---- reading: connectors and tools -------------------------------------------------------

static uint8_t connector_kind(const char *type)
{
    static const struct { const char *prefix; uint8_t kind; } kinds[] = {
        {"hinge", 1}, {"ball", 2}, {"slider", 3}, {"rod", 4}, {"spring", 5}, {"rope", 6},
        {"nocollide", 7}, {"nocollision", 7},
    };
    for (const auto &k : kinds)
        if (std::strncmp(type, k.prefix, std::strlen(k.prefix)) == 0) return k.kind;
    return 0;
}

// False for a connector that names no body.
static bool read_connector(const Obj &o, ConnectorRec *rec)
{
    std::memset(rec, 0, sizeof *rec);
    rec->a = text_int(o.get(K_A));
    rec->b = text_int(o.get(K_B));
    if (rec->a < 0 || rec->b < 0 || rec->a >= PLACE_BODY_MAX || rec->b >= PLACE_BODY_MAX) return false;
    ConnectorDesc &d = rec->desc;
    d.kind = connector_kind(o.node.attribute("type").value());
    read_vec(o, K_AXIS, true, coord, d.axis);
    if (o.has(K_POINT)) {
        read_vec(o, K_POINT, false, coord, d.point);
        d.has_point = 1;
    }
    d.limits_min = f32_from_double(text_number(o.get(K_LIMITS_MIN)), 0.0f);
    d.limits_max = f32_from_double(text_number(o.get(K_LIMITS_MAX)), 0.0f);
    d.stiffness = f32_from_double(text_number(o.get(K_STIFFNESS)), 0.0f);
    d.damping = f32_from_double(text_number(o.get(K_DAMPING)), 0.0f);
    d.motor = f32_from_double(text_number(o.get(K_MOTOR)), 0.0f);
    d.torque = f32_from_double(text_number(o.get(K_TORQUE)), 0.0f);
    return true;
}

static bool begins_false(pugi::xml_node n)
{
    const char c = n.child_value()[0];
    return c == 'F' || c == 'f';
}

static void read_tools(const std::vector<pugi::xml_node> &tools, PlaceRead *out)
{
    out->tool_count = 0;
    for (pugi::xml_node o : tools) {
        if (out->tool_count >= PLACE_TOOL_MAX) break;
        PlaceTool t;
        std::memset(&t, 0, sizeof t);
        char name[32];
        place_xml_read_name(o.child("name"), name, sizeof name);
        const char *preset = o.child("preset").child_value();
        utf8_copy(t.preset, sizeof t.preset, preset, -1);
        t.is_preset = !begins_false(o.child("isPreset"));
        t.enabled = !begins_false(o.child("enabled"));
        t.give_on_join = !begins_false(o.child("giveOnJoin"));
        if (!t.is_preset) {
            t.icon_id = text_int(o.child("icon-id"));
            t.mesh_id = text_int(o.child("mesh-id"));
            std::snprintf(t.name, sizeof t.name, "%s", name[0] ? name : t.preset);
        } else {
            std::snprintf(t.name, sizeof t.name, "%s", t.preset[0] ? t.preset : name);
        }
        if (!t.name[0]) continue;
        out->tools[out->tool_count++] = t;
    }
}

// ---- reading: the document walk ------------------------------------------------------------

struct Found {               // a template to read, with its enclosing group
    pugi::xml_node node;
    int32_t group;
};

// A world brick or a connector in document order: read by the walk (or, when it sits
// inside another one the walk is reading, after it), kept or dropped.
enum ItemState : uint8_t { ITEM_LATER, ITEM_KEPT, ITEM_DROPPED };
struct Item {
    pugi::xml_node node;
    int32_t brick;           // a kept brick's record in the reader's list of its shape
    uint8_t state;
};

constexpr int SCAN_CONNECTOR = 4;   // what the walk is reading: a brick shape 0-3, or a connector

// One pass over the document in its order (the library's own walk, which keeps no
// stack of ours: a deeply nested file cannot exhaust it), sorting elements into their
// lists and reading each world brick and connector while it passes their children.
struct Reader : pugi::xml_tree_walker {
    PlaceRead *out;
    std::vector<Level> levels;              // levels[d]: where and group of the elements at depth d
    std::vector<Found> templates[4];
    std::vector<Item> items[5];             // world bricks by shape, then connectors
    std::vector<BrickRec> bricks[4];        // kept world bricks by shape, named by their items
    std::vector<pugi::xml_node> tools;
    pugi::xml_node respawn;
    int32_t kept[4];                        // world bricks kept so far, by shape
    bool any_object;
    int scan_depth;                         // depth of the element being read, -1 none
    int scan_kind;
    size_t scan_item;
    Obj scan;

    // The element being read has no more children: read it.
    void finish_scan()
    {
        Item &it = items[scan_kind][scan_item];
        bool ok;
        if (scan_kind == SCAN_CONNECTOR) {
            ConnectorRec rec;
            ok = read_connector(scan, &rec);
            if (ok) out->connectors.push_back(rec);
        } else {
            BrickRec b;
            std::memset(&b, 0, sizeof b);
            ok = scan_kind == 0 ? read_box(scan, &b) : read_round(scan, scan_kind, &b);
            if (ok) {
                it.brick = (int32_t)bricks[scan_kind].size();
                bricks[scan_kind].push_back(b);
                kept[scan_kind]++;
            }
        }
        it.state = ok ? ITEM_KEPT : ITEM_DROPPED;
        scan_depth = -1;
    }

    // A world brick (shape 0-3) or a connector: read while the walk passes its children.
    void begin_item(pugi::xml_node n, int kind, int depth)
    {
        if (kind < SCAN_CONNECTOR) {
            // A load builds no more bricks than the pool holds, boxes first: once that
            // many of this shape and those before it are kept, the rest are not read.
            int32_t before = 0;
            for (int k = 0; k <= kind; k++) before += kept[k];
            if (before >= ENTITY_MAX) return;
        }
        if (scan_depth >= 0) {
            items[kind].push_back({n, -1, ITEM_LATER});   // inside the one being read: read after the walk
            return;
        }
        items[kind].push_back({n, -1, ITEM_KEPT});
        scan_depth = depth;
        scan_kind = kind;
        scan_item = items[kind].size() - 1;
        scan.reset(n);
    }

    bool for_each(pugi::xml_node &n) override
    {
        int d = depth();
        if (scan_depth >= 0 && d <= scan_depth) finish_scan();
        const char *name = n.name();
        if (!name[0]) return true;   // text: nothing to sort, no children
        if (scan_depth >= 0) {
            if (d == scan_depth + 1) scan.add(key_of(name), n);
            else if (d == scan_depth + 2) scan.add_inner(key_of(name), n);
        }
        if (levels.size() < (size_t)d + 2) levels.resize((size_t)d + 2);
        Level here = levels[(size_t)d];
        visit(n, name, d, &here);
        levels[(size_t)d + 1] = here;
        return true;
    }

    // One element: sorted into its list; where and group become those of its children.
    void visit(pugi::xml_node n, const char *name, int depth, Level *level)
    {
        if (name[0] != 'o' && name[0] != 'c' && name[0] != 'r') return;   // none of the names below
        if (same(name, "object")) {
            any_object = true;
            const char *type = n.attribute("type").value();
            if (same(type, "shared-storage")) {
                level->where = IN_SHARED;
            } else if (same(type, "server-storage")) {
                if (level->where != IN_SHARED) level->where = IN_SERVER;
            } else if (same(type, "model") || same(type, "folder")) {
                if (level->where == IN_SHARED) {
                    GroupRec g;
                    std::memset(&g, 0, sizeof g);
                    g.parent = level->group;
                    g.is_folder = type[0] == 'f';
                    g.stored = -1;
                    if (!place_xml_read_name(n.child("name"), g.name, sizeof g.name)) std::strcpy(g.name, g.is_folder ? "Folder" : "Model");
                    out->groups.push_back(g);
                    level->group = (int32_t)out->groups.size() - 1;
                } else {
                    level->group = -1;   // a model outside shared storage holds no template
                }
            } else if (same(type, "tool")) {
                tools.push_back(n);
            } else {
                for (int k = 0; k < 4; k++) {
                    if (!same(type, kShapeTypes[k])) continue;
                    if (level->where == IN_SHARED) templates[k].push_back({n, level->group});
                    else if (level->where == IN_WORLD) begin_item(n, k, depth);
                }
            }
        } else if (same(name, "connector")) {
            begin_item(n, SCAN_CONNECTOR, depth);
        } else if (!respawn && same(name, "respawn")) {
            respawn = n;
        }
    }
};

// The items the walk left for later, read in document order with those it read.
static void read_later(Reader *rd, PlaceRead *out)
{
    std::vector<ConnectorRec> connectors;
    bool later = false;
    for (const Item &it : rd->items[SCAN_CONNECTOR]) later = later || it.state == ITEM_LATER;
    if (later) {
        // the walk's connectors interleaved with the later ones, each in its place
        size_t next = 0;
        for (const Item &it : rd->items[SCAN_CONNECTOR]) {
            if (it.state == ITEM_KEPT) {
                connectors.push_back(out->connectors[next++]);
            } else if (it.state == ITEM_LATER) {
                Obj o;
                o.list(it.node);
                ConnectorRec rec;
                if (read_connector(o, &rec)) connectors.push_back(rec);
            }
        }
        out->connectors.swap(connectors);
    }
    // bricks past the first the pool can hold (boxes first) are not read
    int32_t before = 0;
    for (int shape = 0; shape < 4; shape++) {
        for (Item &it : rd->items[shape]) {
            if (it.state == ITEM_KEPT) before++;
            if (it.state != ITEM_LATER) continue;
            it.state = ITEM_DROPPED;
            if (before >= ENTITY_MAX) continue;
            Obj o;
            o.list(it.node);
            BrickRec b;
            std::memset(&b, 0, sizeof b);
            if (!(shape == 0 ? read_box(o, &b) : read_round(o, shape, &b))) continue;
            it.state = ITEM_KEPT;
            it.brick = (int32_t)rd->bricks[shape].size();
            rd->bricks[shape].push_back(b);
            before++;
        }
    }
}

// The respawn point: (0, 5, 0), each of x, y, z replaced by the respawn element's own
// child, a coordinate (so held like a body's), an unreadable one keeping its default.
static void read_respawn(pugi::xml_node respawn, PlaceRead *out)
{
    static const char *const axes[3] = {"x", "y", "z"};
    out->respawn[0] = 0.0, out->respawn[1] = 5.0, out->respawn[2] = 0.0;
    for (int k = 0; k < 3 && respawn; k++) {
        pugi::xml_node v = respawn.child(axes[k]);
        double d = text_number(v);
        if (v && std::isfinite(d)) out->respawn[k] = coord(d);
    }
}

// ---- reading: the whole text -------------------------------------------------------------

// Elements in the text: each "<" that opens a tag (not a closing tag, comment,
// declaration or processing instruction). Stops counting past the cap.
static int64_t count_elements(const char *text, size_t length)
{
    // in blocks, each a branch-free pass the compiler can widen; the cap is checked between them
    const size_t block = (size_t)1 << 16;
    const unsigned char *t = (const unsigned char *)text;
    int64_t n = 0;
    for (size_t start = 0; start + 1 < length && n <= PLACE_ELEMENT_MAX; start += block) {
        size_t end = start + block < length - 1 ? start + block : length - 1;   // a "<" needs a byte after it
        int64_t count = 0;
        for (size_t i = start; i < end; i++)
            count += (t[i] == '<') & (t[i + 1] != '/') & (t[i + 1] != '!') & (t[i + 1] != '?');
        n += count;
    }
    return n;
}

// The caps, checked before anything is parsed; false with the message set.
static bool within_caps(size_t length, char *error, size_t size)
{
    if (length > PLACE_FILE_MAX_BYTES) {
        std::snprintf(error, size, "Place file is too large (%.1f MB; the limit is %d MB)", length / 1048576.0,
                      (int)(PLACE_FILE_MAX_BYTES >> 20));
        return false;
    }
    return true;
}

// Parses the text and reads every value the build needs. Any thread: it touches
// nothing outside out. False when the text is refused or is not a place.
// Processor time of the calling thread: the worker's reading is not charged for
// the time other threads had the core.
static double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// in_place: the text is the reader's own, so the parse may work inside it.
static bool place_read(const char *text, size_t length, bool in_place, PlaceRead *out)
{
    double t0 = thread_seconds();
    out->error[0] = 0;
    bool ok = within_caps(length, out->error, sizeof out->error);
    int64_t elements = ok ? count_elements(text, length) : 0;
    if (ok && elements > PLACE_ELEMENT_MAX) {
        std::snprintf(out->error, sizeof out->error, "Place file has too many elements (more than %lld)",
                      (long long)PLACE_ELEMENT_MAX);
        ok = false;
    }
    if (ok) {
        pugi::xml_document *doc = new pugi::xml_document();
        Reader *rd = new Reader();
        rd->out = out;
        rd->levels.assign(1, Level{IN_WORLD, -1});
        std::memset(rd->kept, 0, sizeof rd->kept);
        rd->any_object = false;
        rd->scan_depth = -1;
        // Room for as many bricks and connectors as the text could hold (up to what a load
        // keeps), so that the lists are not moved to fresh memory as they grow; room not
        // written to is never touched.
        size_t room = (size_t)elements;
        for (int k = 0; k < 4; k++) {
            rd->items[k].reserve(room);
            rd->bricks[k].reserve(room < (size_t)ENTITY_MAX ? room : (size_t)ENTITY_MAX);
        }
        rd->items[SCAN_CONNECTOR].reserve(room);
        out->connectors.reserve(room < (size_t)PLACE_CONNECTOR_MAX ? room : (size_t)PLACE_CONNECTOR_MAX);
        // An element's text is kept in the element itself: half the nodes to make.
        const unsigned options = pugi::parse_default | pugi::parse_embed_pcdata;
        pugi::xml_parse_result parsed =
            in_place ? doc->load_buffer_inplace(const_cast<char *>(text), length, options, pugi::encoding_utf8)
                     : doc->load_buffer(text, length, options, pugi::encoding_utf8);
        ok = parsed && doc->traverse(*rd);
        if (ok && rd->scan_depth >= 0) rd->finish_scan();
        ok = ok && rd->any_object;
        if (ok) {
            read_later(rd, out);
            for (int shape = 0; shape < 4; shape++) {
                bool room = true;
                for (const Found &f : rd->templates[shape]) {
                    Obj o;
                    o.list(f.node);
                    if (!(room = read_template(o, shape, f.group, out))) break;
                }
                if (!room) break;
            }
            // A load can build no more bricks than the pool holds; the rest are not kept.
            size_t kept = 0;
            for (int shape = 0; shape < 4; shape++)
                for (const Item &it : rd->items[shape]) kept += it.state == ITEM_KEPT;
            out->bricks.reserve(kept < (size_t)ENTITY_MAX ? kept : (size_t)ENTITY_MAX);
            for (int shape = 0; shape < 4; shape++) {
                const std::vector<Item> &items = rd->items[shape];
                for (size_t i = 0; i < items.size() && out->bricks.size() < (size_t)ENTITY_MAX; i++)
                    if (items[i].state == ITEM_KEPT) out->bricks.push_back(rd->bricks[shape][(size_t)items[i].brick]);
            }
            read_tools(rd->tools, out);
            read_respawn(rd->respawn, out);
        }
        delete rd;
        delete doc;
    }
    out->seconds = thread_seconds() - t0;
    return ok;
}

// ---- building: budget --------------------------------------------------------------------

static bool out_of_budget() { return g_place_load.budget >= 0.0 && world_now() - g_place_load.step_start >= g_place_load.budget; }

// A weld group this big becomes its compound in most of a frame: it waits for a frame
// that begins with it rather than follow other building in one.
constexpr int32_t BIG_GROUP = 1024;

// ---- building: shared storage ------------------------------------------------------------

static void store_storage(PlaceRead *r)
{
    shared_storage_clear();
    for (int pass = 0; pass < 2; pass++) {   // models first, then folders
        for (GroupRec &g : r->groups) {
            if (g.is_folder != pass) continue;
            SharedStorageModel m;
            std::memset(&m, 0, sizeof m);
            m.in_use = 1;
            m.parent = -1;
            m.is_folder = g.is_folder;
            std::memcpy(m.name, g.name, sizeof m.name);
            g.stored = shared_storage_add_model(&m);
        }
    }
    // parents once every group has its index, so a folder stored after its models still counts
    for (const GroupRec &g : r->groups) {
        if (g.stored < 0 || g.parent < 0) continue;
        int32_t parent = r->groups[(size_t)g.parent].stored;
        SharedStorageModel *m = (SharedStorageModel *)shared_storage_get_model(g.stored);
        if (m) m->parent = (int16_t)parent;
    }
    for (TemplateRec &t : r->templates) {
        t.part.parent = t.group < 0 ? -1 : (int16_t)r->groups[(size_t)t.group].stored;
        shared_storage_add_part(&t.part);
    }
}

// ---- building: world bricks --------------------------------------------------------------

static int32_t weld_root(int32_t i)
{
    while (g_place_load.weld_parent[i] != i) {
        g_place_load.weld_parent[i] = g_place_load.weld_parent[g_place_load.weld_parent[i]];
        i = g_place_load.weld_parent[i];
    }
    return i;
}

// A loose weld group of two or more: its bricks become one compound body at once.
static bool in_loose_group(int32_t body)
{
    int32_t root = weld_root(body);
    return g_place_load.group_size[root] >= 2 && !g_place_load.group_anchored[root];
}

// The weld groups the kept welds make among the body indices the bricks will take; a
// group holding an anchored brick is static as a whole (each body keeps its shape).
static void plan_groups(const PlaceRead *r)
{
    int32_t n = 0;
    for (size_t i = 0; i < r->bricks.size() && n < PLACE_BODY_MAX; i++) {
        if (!r->bricks[i].collides) continue;
        g_place_load.body_brick[n] = (int32_t)i;
        g_place_load.bodies[n] = {-1, 0, r->bricks[i].anchored};
        n++;
    }
    g_place_load.planned_bodies = n;
    for (int32_t i = 0; i < n; i++) g_place_load.weld_parent[i] = i, g_place_load.group_size[i] = 0, g_place_load.group_anchored[i] = 0;
    for (int32_t p = 0; p < g_place_load.pair_count; p++) {
        if (g_place_load.descs[p].kind != 0) continue;
        int32_t ra = weld_root(g_place_load.pair_a[p]), rb = weld_root(g_place_load.pair_b[p]);
        if (ra != rb) g_place_load.weld_parent[ra] = rb;
    }
    for (int32_t i = 0; i < n; i++) {
        int32_t root = weld_root(i);
        g_place_load.group_size[root]++;
        if (g_place_load.bodies[i].anchored) g_place_load.group_anchored[root] = 1;
    }
    // each loose group's members in body order: a counting sort on the root
    std::memset(g_place_load.group_start, 0, sizeof(int32_t) * (size_t)(n + 1));
    for (int32_t i = 0; i < n; i++)
        if (in_loose_group(i)) g_place_load.group_start[weld_root(i) + 1]++;
    for (int32_t i = 0; i < n; i++) g_place_load.group_start[i + 1] += g_place_load.group_start[i];
    static int32_t fill[PLACE_BODY_MAX];
    std::memset(fill, 0, sizeof(int32_t) * (size_t)n);
    for (int32_t i = 0; i < n; i++) {
        if (!in_loose_group(i)) continue;
        int32_t root = weld_root(i);
        g_place_load.group_members[g_place_load.group_start[root] + fill[root]++] = i;
    }
}

// Entity and (when it collides) body of one brick; false when no entity was free. A
// brick of a loose weld group gets a part without a body (the group's compound comes
// later); one of an anchored group is static from the start.
static bool build_brick(EntityPool *pool, PhysicsWorld *world, const BrickRec &b)
{
    SceneEntity *e = entity_get(pool, entity_alloc(pool));
    if (!e) return false;
    for (int k = 0; k < 3; k++) {
        e->position[k] = b.position[k];
        e->rotation[k] = b.rotation[k];
        e->size[k] = b.size[k];
        e->colour[k] = b.colour[k];
    }
    e->glow = b.glow;
    e->opacity = b.opacity;
    e->material = b.material;
    std::memcpy(e->surface, b.faces, sizeof e->surface);
    if (b.visible) e->mesh = primitive_mesh_get(b.shape);
    e->is_static = b.is_static;
    g_place_load.bricks++;
    if (!b.collides) return true;
    int32_t index = g_place_load.body_count++;
    bool indexed = index < g_place_load.planned_bodies;
    bool group_static = indexed && g_place_load.group_anchored[weld_root(index)];
    bool part = indexed && in_loose_group(index);
    // Everything but the inline hull points, which are read only up to hull_point_count
    // (a wedge's six are written below): clearing those too cost more than the rest.
    PhysicsPartDesc d;
    const size_t hull_begin = offsetof(PhysicsPartDesc, hull_points), hull_end = offsetof(PhysicsPartDesc, hull_point_count);
    std::memset(&d, 0, hull_begin);
    std::memset((char *)&d + hull_end, 0, sizeof d - hull_end);
    primitive_desc_shape(&d, b.shape, (float)b.half[0], (float)b.half[1], (float)b.half[2]);
    d.motion_kind = b.anchored || group_static ? PHYS_STATIC : PHYS_DYNAMIC;
    for (int k = 0; k < 3; k++) d.position[k] = e->position[k];
    // A brick held static by its anchored weld group takes what an anchored box takes.
    d.mass = b.anchored || group_static ? 0.0f : b.mass;
    d.restitution = group_static && !b.anchored ? 0.3f : b.restitution;
    d.friction = 0.8f;
    Vec3 turn = {b.rotation[0], b.rotation[1], b.rotation[2]};
    e->body = part ? physics_part_create(world, &d)
              : any_nonzero(b.rotation) ? physics_body_create_turned(world, &d, turn)
                                        : physics_body_create(world, &d);
    if (indexed) g_place_load.bodies[index] = {e->index, e->body, (uint8_t)(b.anchored || group_static)};
    return true;
}

// One loose weld group's parts made one compound body.
static void build_assembly(EntityPool *pool, PhysicsWorld *world, int32_t root)
{
    static int parts[PLACE_BODY_MAX];
    static Vec3 positions[PLACE_BODY_MAX], rotations[PLACE_BODY_MAX];
    static int32_t which[PLACE_BODY_MAX];
    int n = 0;
    for (int32_t m = g_place_load.group_start[root]; m < g_place_load.group_start[root + 1]; m++) {
        int32_t body = g_place_load.group_members[m];
        if (!g_place_load.bodies[body].body) continue;
        const BrickRec &b = g_place_load.read->bricks[(size_t)g_place_load.body_brick[body]];
        parts[n] = g_place_load.bodies[body].body;
        positions[n] = {b.position[0], b.position[1], b.position[2]};
        rotations[n] = {b.rotation[0], b.rotation[1], b.rotation[2]};
        which[n++] = body;
    }
    if (n == 0 || !physics_assembly_create(world, parts, positions, rotations, n)) return;
    for (int i = 0; i < n; i++) {
        if (parts[i]) continue;   // its slot was freed
        BodyEntry &entry = g_place_load.bodies[which[i]];
        if (SceneEntity *e = entity_get(pool, entry.entity)) e->body = 0;
        entry.body = 0;
    }
}

// ---- building: connectors ----------------------------------------------------------------

static void joint_for_pair(PhysicsWorld *world, int32_t p)
{
    if (g_place_load.pair_a[p] >= g_place_load.body_count || g_place_load.pair_b[p] >= g_place_load.body_count) return;
    const BodyEntry &a = g_place_load.bodies[g_place_load.pair_a[p]], &b = g_place_load.bodies[g_place_load.pair_b[p]];
    if (!a.body || !b.body) return;
    if (physics_joint_create(world, a.body, b.body, &g_place_load.descs[p]) > 0) g_place_load.extras.joints_made++;
}

static void batch_open(PhysicsWorld *world)
{
    if (g_place_load.batch_open) return;
    physics_batch_begin(world);
    g_place_load.batch_open = 1;
    g_place_load.batch_world = world;
}

static void batch_close(PhysicsWorld *world)
{
    if (!g_place_load.batch_open) return;
    g_place_load.batch_open = 0;
    physics_batch_end(world);
}

// One phase's items from g_place_load.index; false when the budget ran out first.
static bool run_phase(EntityPool *pool, PhysicsWorld *world)
{
    PlaceRead *r = g_place_load.read;
    switch (g_place_load.phase) {
    case PH_STORAGE:
        store_storage(r);
        g_place_load.body_count = 0;
        g_place_load.bricks = 0;
        g_place_load.pool_full = 0;
        return true;
    case PH_CONNECT: {
        // The body indices the bricks will take: one per brick that collides.
        int32_t planned = 0;
        for (const BrickRec &b : r->bricks) planned += b.collides;
        if (planned > PLACE_BODY_MAX) planned = PLACE_BODY_MAX;
        g_place_load.pair_count = 0;
        g_place_load.extras.connectors_seen = 0;
        for (const ConnectorRec &c : r->connectors) {
            if (c.a >= planned || c.b >= planned) continue;
            g_place_load.extras.connectors_seen++;
            if (g_place_load.pair_count >= PLACE_CONNECTOR_MAX) continue;
            g_place_load.descs[g_place_load.pair_count] = c.desc;
            g_place_load.pair_a[g_place_load.pair_count] = c.a;
            g_place_load.pair_b[g_place_load.pair_count] = c.b;
            g_place_load.pair_count++;
        }
        return true;
    }
    case PH_GROUPS:
        plan_groups(r);
        return true;
    case PH_BRICKS:
        while (g_place_load.index < (int32_t)r->bricks.size() && !g_place_load.pool_full) {
            if ((g_place_load.index & 15) == 0 && out_of_budget()) return false;
            if (!build_brick(pool, world, r->bricks[(size_t)g_place_load.index])) g_place_load.pool_full = 1;   // the rest are skipped
            g_place_load.index++;
        }
        return true;
    case PH_ASSEMBLIES:
        // A group at a time; one too big for any frame goes alone, in a frame of its own.
        while (g_place_load.index < g_place_load.body_count && g_place_load.index < g_place_load.planned_bodies) {
            int32_t body = g_place_load.index;
            if (weld_root(body) != body || g_place_load.group_start[body] == g_place_load.group_start[body + 1]) {
                g_place_load.index++;
                continue;
            }
            bool big = g_place_load.group_start[body + 1] - g_place_load.group_start[body] > BIG_GROUP;
            if (out_of_budget() || (big && g_place_load.budget >= 0.0 && (g_place_load.phase != g_place_load.frame_phase || g_place_load.index != g_place_load.frame_index))) return false;
            build_assembly(pool, world, body);
            g_place_load.index++;
        }
        return true;
    case PH_WELDS:
        // The welds and then the other joints in one batch: its end merges and builds
        // constraints once. An anchored group needs no welds.
        while (g_place_load.index < g_place_load.pair_count) {
            if ((g_place_load.index & 63) == 0 && out_of_budget()) return false;
            int32_t p = g_place_load.index++;
            if (g_place_load.descs[p].kind != 0 || g_place_load.pair_a[p] >= g_place_load.planned_bodies || g_place_load.group_anchored[weld_root(g_place_load.pair_a[p])]) continue;
            batch_open(world);
            joint_for_pair(world, p);
        }
        return true;
    case PH_JOINTS:
        while (g_place_load.index < g_place_load.pair_count) {
            if ((g_place_load.index & 63) == 0 && out_of_budget()) return false;
            int32_t p = g_place_load.index++;
            if (g_place_load.descs[p].kind == 0) continue;
            batch_open(world);
            joint_for_pair(world, p);
        }
        return true;
    case PH_MERGE:
        batch_close(world);
        physics_apply_pending_assemblies(world);
        g_place_load.refine_passes = g_place_load.body_count / 8;   // the step's own upkeep refines the trees further
        return true;
    case PH_REFINE:
        // The broad phase's trees as insertion left them, improved a share a frame.
        while (g_place_load.refine_passes > 0) {
            if (out_of_budget()) return false;
            int passes = g_place_load.refine_passes < 128 ? g_place_load.refine_passes : 128;
            physics_refine_broadphase(world, passes);
            g_place_load.refine_passes -= passes;
        }
        return true;
    case PH_END:
        return true;
    }
    return true;
}

static void build_begin(PlaceRead *r)
{
    g_place_load.read = r;
    g_place_load.state = PLACE_LOAD_BUILDING;
    g_place_load.phase = PH_STORAGE;
    g_place_load.index = 0;
    g_place_load.extras.joints_made = 0;
    g_place_load.extras.connectors_seen = 0;
    g_place_load.pair_count = 0;
}

static void build_end(PhysicsWorld *)
{
    PlaceExtras &x = g_place_load.extras;
    std::memcpy(x.tools, g_place_load.read->tools, sizeof x.tools);
    x.tool_count = g_place_load.read->tool_count;
    for (int k = 0; k < 3; k++) x.respawn[k] = g_place_load.read->respawn[k];
    delete g_place_load.read;
    g_place_load.read = nullptr;
    g_place_load.state = PLACE_LOAD_DONE;
}

// Runs phases until the end or the budget; the state after.
static PlaceLoadState build_step(EntityPool *pool, PhysicsWorld *world, double budget)
{
    g_place_load.step_start = world_now();
    g_place_load.budget = budget;
    g_place_load.frame_phase = g_place_load.phase;
    g_place_load.frame_index = g_place_load.index;
    while (g_place_load.phase != PH_END) {
        if (!run_phase(pool, world)) return g_place_load.state;
        g_place_load.phase = (Phase)(g_place_load.phase + 1);
        g_place_load.index = 0;
    }
    build_end(world);
    return g_place_load.state;
}

static void fail(const char *error)
{
    std::snprintf(g_place_load.error, sizeof g_place_load.error, "%s", error);
    g_place_load.state = PLACE_LOAD_FAILED;
}

// ---- the worker --------------------------------------------------------------------------

static void job_free(PlaceJob *j)
{
    std::free(j->text);
    delete j;
}

static void job_finished(void *job)
{
    PlaceJob *j = (PlaceJob *)job;
    j->finished = true;
    if (j->let_go) job_free(j);
}

static void job_let_go(PlaceJob *j)
{
    j->let_go = true;
    if (j->finished) job_free(j);
}

static void place_work(void *job)
{
    PlaceJob *j = (PlaceJob *)job;
    if (j->stage.load() == JOB_RUNNING) j->ok = place_read(j->text, j->length, true, &j->read);
    // the text goes here, not in the frame that takes the reading
    std::free(j->text);
    j->text = nullptr;
    int expected = JOB_RUNNING;
    j->stage.compare_exchange_strong(expected, JOB_DONE);
}

// ---- the contract ------------------------------------------------------------------------

void place_load_cancel(PhysicsWorld *world)
{
    if (g_place_load.job) {
        int expected = JOB_RUNNING;
        g_place_load.job->stage.compare_exchange_strong(expected, JOB_ABANDONED);   // a reading not begun is skipped
        job_let_go(g_place_load.job);
        g_place_load.job = nullptr;
    }
    if (g_place_load.batch_open) {
        g_place_load.batch_open = 0;
        if (world && world == g_place_load.batch_world) physics_batch_end(world);
    }
    g_place_load.batch_world = nullptr;
    delete g_place_load.read;
    g_place_load.read = nullptr;
    g_place_load.state = PLACE_LOAD_IDLE;
}

// Drops the load under way and checks the new text; true (the error set) when refused.
static bool load_refused(const char *text, size_t length)
{
    place_load_cancel(g_place_load.batch_world);
    g_place_load.error[0] = 0;
    if (!text || !length) {
        fail("");
        return true;
    }
    char error[160];
    if (!within_caps(length, error, sizeof error)) {
        fail(error);
        return true;
    }
    return false;
}

// The worker reads the text, which the job owns from here.
static bool load_submit(char *text, size_t length)
{
    PlaceJob *j = new PlaceJob();
    j->stage.store(JOB_RUNNING);
    j->text = text;
    j->length = length;
    if (!worker_submit(place_work, job_finished, job_finished, j)) {
        job_free(j);
        fail("Place file could not be read (the background worker is busy)");
        return false;
    }
    g_place_load.job = j;
    g_place_load.state = PLACE_LOAD_READING;
    return true;
}

bool place_load_start(const char *text, size_t length)
{
    if (load_refused(text, length)) return false;
    char *copy = (char *)std::malloc(length);
    if (!copy) {
        fail("Place file is too large to hold in memory");
        return false;
    }
    std::memcpy(copy, text, length);
    return load_submit(copy, length);
}

bool place_load_take(char *text, size_t length)
{
    if (load_refused(text, length)) {
        std::free(text);
        return false;
    }
    return load_submit(text, length);
}

PlaceLoadState place_load_step(EntityPool *pool, PhysicsWorld *world)
{
    if (g_place_load.state == PLACE_LOAD_READING) {
        if (!g_place_load.job || g_place_load.job->stage.load() != JOB_DONE) return g_place_load.state;
        PlaceJob *j = g_place_load.job;
        g_place_load.job = nullptr;
        g_place_load.read_seconds = j->read.seconds;
        bool ok = j->ok;
        if (!ok) fail(j->read.error);
        PlaceRead *r = ok ? new PlaceRead() : nullptr;
        if (ok) std::swap(*r, j->read);
        job_let_go(j);
        if (!ok) return g_place_load.state;
        if (!pool || !world) {
            delete r;
            fail("");
            return g_place_load.state;
        }
        build_begin(r);
        // the taking of the reading counts as this frame's work; building starts here too
    }
    if (g_place_load.state != PLACE_LOAD_BUILDING) return g_place_load.state;
    return build_step(pool, world, PLACE_BUILD_BUDGET);
}

PlaceLoadState place_load_state() { return g_place_load.state; }
const char *place_load_error() { return g_place_load.error; }
int32_t place_load_bricks() { return g_place_load.bricks; }
double place_load_read_seconds() { return g_place_load.read_seconds; }

int32_t place_xml_load(const char *text, size_t length, EntityPool *pool, PhysicsWorld *world)
{
    if (!text || !length || !pool || !world) return -1;
    place_load_cancel(world);
    g_place_load.error[0] = 0;
    PlaceRead *r = new PlaceRead();
    if (!place_read(text, length, false, r)) {
        fail(r->error);
        delete r;
        return -1;
    }
    g_place_load.read_seconds = r->seconds;
    build_begin(r);
    build_step(pool, world, -1.0);
    return g_place_load.bricks;
}

const PlaceExtras *place_xml_extras() { return &g_place_load.extras; }
