// Place file reader over pugixml. The document's meaning: objects by their type
// attribute (model, folder, brick, sphere-brick, cylinder-brick, wedge-brick),
// storages by an enclosing object of type shared-storage (templates) or
// server-storage (ignored), connectors naming bodies of this load by index. Each
// value is read from the element's own child or from its named container.
#include "world/place_file.h"

#include "physics/physics.h"
#include "platform/utf8.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/material.h"
#include "world/shared_storage.h"

#include <pugixml.hpp>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum Where : uint8_t { IN_WORLD, IN_SHARED, IN_SERVER };

struct Group {               // a model or folder inside shared storage
    pugi::xml_node node;
    int32_t parent;          // enclosing group in this list, -1 none
    uint8_t is_folder;
    int32_t stored;          // index in the model table, -1 not stored
};

struct Found {               // an element to read, with its enclosing group
    pugi::xml_node node;
    int32_t group;
};

struct BodyEntry {
    int32_t entity, body;
    uint8_t anchored;
};

struct Walk {                // one open element of the document walk
    pugi::xml_node node;
    Where where;
    int32_t group;
};

} // namespace

static struct {
    pugi::xml_document doc;
    // scratch, reused by every load
    std::vector<Group> groups;
    std::vector<Found> templates[4];   // box, sphere, cylinder, wedge
    std::vector<pugi::xml_node> world[4];
    std::vector<pugi::xml_node> connectors, tools;
    pugi::xml_node respawn;
    std::vector<Walk> stack;
    BodyEntry bodies[PLACE_BODY_MAX];
    int32_t body_count;
    int32_t pair_a[PLACE_CONNECTOR_MAX], pair_b[PLACE_CONNECTOR_MAX];
    ConnectorDesc descs[PLACE_CONNECTOR_MAX];
    int32_t pair_count;
    int32_t weld_parent[PLACE_BODY_MAX];
    uint8_t group_anchored[PLACE_BODY_MAX];
    PlaceExtras extras;
} P;

static const char *const kShapeTypes[4] = {"brick", "sphere-brick", "cylinder-brick", "wedge-brick"};

// ---- value reads ----------------------------------------------------------------------

// The value's element: inside the container when it has one, else the own child.
static pugi::xml_node value_node(pugi::xml_node obj, const char *container, const char *key)
{
    if (container) {
        pugi::xml_node c = obj.child(container);
        if (c) return c.child(key);
    }
    return obj.child(key);
}

// strtod from the start of the text; missing, unparsable or non-finite reads 0.
static double text_number(pugi::xml_node n)
{
    if (!n) return 0.0;
    double v = std::strtod(n.child_value(), nullptr);
    return std::isfinite(v) ? v : 0.0;
}

// strtol (base 10) from the start of the text, held to int32; missing reads 0.
static int32_t text_int(pugi::xml_node n)
{
    if (!n) return 0;
    long long v = std::strtoll(n.child_value(), nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

static bool text_starts(pugi::xml_node n, const char *prefix)
{
    return n && std::strncmp(n.child_value(), prefix, std::strlen(prefix)) == 0;
}

static bool text_starts_nocase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

static double unit(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

// A size read from the file, held to what the physics world accepts.
static double extent(double v) { return v > 2.0 * PHYS_MAX_SIZE ? 2.0 * PHYS_MAX_SIZE : v; }

// The name child's text, trailing blanks removed, cut to size - 1 bytes; false when empty.
static bool read_name(pugi::xml_node obj, char *out, size_t size)
{
    const char *t = obj.child("name").child_value();
    size_t n = std::strlen(t);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\r' || t[n - 1] == '\n')) n--;
    utf8_copy(out, (int)size, t, (int)n);
    return out[0] != 0;
}

static void read_vec(pugi::xml_node obj, const char *container, bool own_allowed, double out[3])
{
    static const char *const axes[3] = {"x", "y", "z"};
    pugi::xml_node c = obj.child(container);
    for (int k = 0; k < 3; k++) out[k] = c ? text_number(c.child(axes[k])) : own_allowed ? text_number(obj.child(axes[k])) : 0.0;
}

// Colour from the color container, else the own r, g, b children, else the default.
static void read_colour(pugi::xml_node obj, double fallback, double out[3])
{
    static const char *const keys[3] = {"r", "g", "b"};
    pugi::xml_node c = obj.child("color");
    pugi::xml_node from = c ? c : (obj.child("r") || obj.child("g") || obj.child("b")) ? obj : pugi::xml_node();
    for (int k = 0; k < 3; k++) {
        if (!from) {
            out[k] = fallback;
            continue;
        }
        int32_t v = text_int(from.child(keys[k]));
        out[k] = (v < 0 ? 0 : v > 255 ? 255 : v) / 255.0;
    }
}

static int32_t surface_code(pugi::xml_node n)
{
    if (!n) return 0;
    const char *t = n.child_value();
    return text_starts_nocase(t, "stud") ? 1 : text_starts_nocase(t, "inlet") ? 2 : 0;
}

static void read_faces(pugi::xml_node obj, int32_t out[6])
{
    static const char *const faces[6] = {"top", "bottom", "front", "back", "left", "right"};
    for (int k = 0; k < 6; k++) out[k] = surface_code(value_node(obj, "surface", faces[k]));
}

// A size value: inside "size" when there is one (missing reads 0), else the own
// child, else the kind's default.
static double read_size(pugi::xml_node obj, const char *key, double fallback)
{
    pugi::xml_node s = obj.child("size");
    if (s) return extent(text_number(s.child(key)));
    pugi::xml_node own = obj.child(key);
    return own ? extent(text_number(own)) : fallback;
}

static bool any_nonzero(const double v[3]) { return v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0; }

// ---- the document walk ------------------------------------------------------------------

// One pass in document order sorting the elements this reader reads into their lists.
// Iterative, so a deeply nested file cannot exhaust the stack.
static bool collect(pugi::xml_node root)
{
    P.groups.clear();
    for (int k = 0; k < 4; k++) P.templates[k].clear(), P.world[k].clear();
    P.connectors.clear();
    P.tools.clear();
    P.stack.clear();
    bool any_object = false;
    P.respawn = pugi::xml_node();
    P.stack.push_back({root, IN_WORLD, -1});
    while (!P.stack.empty()) {
        Walk w = P.stack.back();
        P.stack.pop_back();
        pugi::xml_node n = w.node;
        Where where = w.where;
        int32_t group = w.group;
        if (n.type() == pugi::node_element) {
            const char *name = n.name();
            if (std::strcmp(name, "object") == 0) {
                any_object = true;
                const char *type = n.attribute("type").value();
                if (std::strcmp(type, "shared-storage") == 0) {
                    where = IN_SHARED;
                } else if (std::strcmp(type, "server-storage") == 0) {
                    if (where != IN_SHARED) where = IN_SERVER;
                } else if (std::strcmp(type, "model") == 0 || std::strcmp(type, "folder") == 0) {
                    if (where == IN_SHARED) {
                        P.groups.push_back({n, group, (uint8_t)(type[0] == 'f'), -1});
                        group = (int32_t)P.groups.size() - 1;
                    } else {
                        group = -1;   // a model outside shared storage holds no template
                    }
                } else if (std::strcmp(type, "tool") == 0) {
                    P.tools.push_back(n);
                } else {
                    for (int k = 0; k < 4; k++) {
                        if (std::strcmp(type, kShapeTypes[k]) != 0) continue;
                        if (where == IN_SHARED) P.templates[k].push_back({n, group});
                        else if (where == IN_WORLD) P.world[k].push_back(n);
                    }
                }
            } else if (std::strcmp(name, "connector") == 0) {
                P.connectors.push_back(n);
            } else if (!P.respawn && std::strcmp(name, "respawn") == 0) {
                P.respawn = n;
            }
        }
        // children pushed last first, so they come off in document order
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
            if (c.type() == pugi::node_element) P.stack.push_back({c, where, group});
    }
    return any_object;
}

// The respawn point: (0, 5, 0), each of x, y, z replaced by the respawn element's own child.
static void read_respawn()
{
    static const char *const axes[3] = {"x", "y", "z"};
    double *out = P.extras.respawn;
    out[0] = 0.0, out[1] = 5.0, out[2] = 0.0;
    for (int k = 0; k < 3 && P.respawn; k++)
        if (pugi::xml_node v = P.respawn.child(axes[k])) out[k] = (float)text_number(v);
}

// ---- what templates and world bricks read alike ------------------------------------------

struct Common {              // what every template and world brick reads the same way
    double position[3], rotation[3], colour[3];
    double glow, opacity;
    uint8_t material, anchored;
};

static void read_common(pugi::xml_node o, double colour_fallback, Common *c)
{
    read_vec(o, "position", true, c->position);
    read_vec(o, "rotation", false, c->rotation);
    read_colour(o, colour_fallback, c->colour);
    c->glow = unit(text_number(o.child("glow")));
    pugi::xml_node alpha = o.child("alpha");
    c->opacity = alpha ? unit(text_number(alpha)) : 1.0;
    c->material = material_from_name(o.child("material").child_value());
    c->anchored = text_starts(o.child("anchored"), "true");
}

// ---- shared storage -----------------------------------------------------------------------

static void store_groups()
{
    for (int pass = 0; pass < 2; pass++) {   // models first, then folders
        for (Group &g : P.groups) {
            if (g.is_folder != pass) continue;
            SharedStorageModel m;
            std::memset(&m, 0, sizeof m);
            m.in_use = 1;
            m.parent = -1;
            m.is_folder = g.is_folder;
            if (!read_name(g.node, m.name, sizeof m.name)) std::strcpy(m.name, g.is_folder ? "Folder" : "Model");
            g.stored = shared_storage_add_model(&m);
        }
    }
    // parents once every group has its index, so a folder stored after its models still counts
    for (const Group &g : P.groups) {
        if (g.stored < 0 || g.parent < 0) continue;
        int32_t parent = P.groups[(size_t)g.parent].stored;
        SharedStorageModel *m = (SharedStorageModel *)shared_storage_get_model(g.stored);
        if (m) m->parent = (int16_t)parent;
    }
}

static int16_t group_index(int32_t group) { return group < 0 ? -1 : (int16_t)P.groups[(size_t)group].stored; }

static void store_templates()
{
    for (int shape = 0; shape < 4; shape++) {
        for (const Found &f : P.templates[shape]) {
            if (shared_storage_part_count() >= SHARED_PART_MAX) return;
            pugi::xml_node o = f.node;
            SharedStoragePart t;
            std::memset(&t, 0, sizeof t);
            t.in_use = 1;
            t.shape = (uint8_t)shape;
            t.parent = group_index(f.group);
            Common c;
            read_common(o, 0.7, &c);
            for (int k = 0; k < 3; k++) {
                t.position[k] = (float)c.position[k];
                t.rotation[k] = (float)c.rotation[k];
                t.colour[k] = (float)c.colour[k];
            }
            t.opacity = (float)c.opacity;
            t.glow = (float)c.glow;
            t.material = c.material;
            t.can_collide = text_starts(o.child("invisible"), "true") ? 0 : 1;
            if (pugi::xml_node cc = o.child("cancollide")) {
                if (text_starts(cc, "true")) t.can_collide = 1;
                else if (text_starts(cc, "false")) t.can_collide = 0;
            }
            if (!read_name(o, t.name, sizeof t.name)) std::strcpy(t.name, "Part");
            read_faces(o, t.faces);
            bool sized = o.child("size");
            if (shape == 0 || shape == 3) {
                const char *keys[3] = {"w", "h", "l"};
                const double fallback[3] = {4, 1, 2};
                for (int k = 0; k < 3; k++)
                    t.size[k] = sized ? (float)std::fmax(read_size(o, keys[k], 0), 0.1) : (float)fallback[k];
            } else {
                double r = sized ? std::fmax(read_size(o, "r", 0), 0.1) : 1.0;
                double l = shape == 1 ? 2 * r : sized ? std::fmax(read_size(o, "l", 0), 0.1) : 2.0;
                t.size[0] = t.size[2] = (float)(2 * r);
                t.size[1] = (float)l;
            }
            pugi::xml_node mesh_id = o.child("mesh-id");
            t.mesh_id = mesh_id ? text_int(mesh_id) : text_int(o.child("mesh").child("id"));
            shared_storage_add_part(&t);
        }
    }
}

// ---- world bricks ------------------------------------------------------------------------

static SceneEntity *new_entity(EntityPool *pool, const Common &c, const double size[3])
{
    int32_t index = entity_alloc(pool);
    SceneEntity *e = entity_get(pool, index);
    if (!e) return nullptr;
    for (int k = 0; k < 3; k++) {
        e->position[k] = c.position[k];
        e->size[k] = size[k];
        e->colour[k] = c.colour[k];
    }
    e->glow = (float)c.glow;
    e->opacity = (float)c.opacity;
    e->material = c.material;
    return e;
}

// Body of a primitive brick; the entity keeps 0 when the world cannot make one.
static void add_body(PhysicsWorld *world, SceneEntity *e, int32_t shape, const double half[3], bool anchored,
                     float mass, float restitution, const double rotation[3])
{
    PhysicsPartDesc d;
    std::memset(&d, 0, sizeof d);
    primitive_desc_shape(&d, shape, (float)half[0], (float)half[1], (float)half[2]);
    d.motion_kind = anchored ? PHYS_STATIC : PHYS_DYNAMIC;
    for (int k = 0; k < 3; k++) d.position[k] = e->position[k];
    d.mass = anchored ? 0.0f : mass;
    d.restitution = restitution;
    d.friction = 0.8f;
    e->body = physics_body_create(world, &d);
    if (!e->body) return;
    if (rotation && any_nonzero(rotation)) {
        for (int k = 0; k < 3; k++) e->rotation[k] = rotation[k];
        physics_set_rotation(world, e->body, {rotation[0], rotation[1], rotation[2]});
    }
    if (P.body_count < PLACE_BODY_MAX) P.bodies[P.body_count++] = {e->index, e->body, (uint8_t)anchored};
}

static int32_t load_boxes(EntityPool *pool, PhysicsWorld *world)
{
    int32_t count = 0;
    for (pugi::xml_node o : P.world[0]) {
        Common c;
        read_common(o, 0.0, &c);
        bool visible = !text_starts(o.child("invisible"), "true");
        bool collides;
        if (pugi::xml_node cc = o.child("cancollide")) {
            if (text_starts(cc, "true")) collides = true;
            else if (!visible) continue;
            else collides = !text_starts(cc, "false");
        } else {
            if (!visible) continue;
            collides = true;
        }
        double size[3] = {read_size(o, "w", 0), read_size(o, "h", 0), read_size(o, "l", 0)};
        double half[3] = {size[0] / 2, size[1] / 2, size[2] / 2};
        if (half[0] < 0.01 || half[1] < 0.01 || half[2] < 0.01) continue;
        SceneEntity *e = new_entity(pool, c, size);
        if (!e) continue;
        for (int k = 0; k < 3; k++) e->rotation[k] = c.rotation[k];
        read_faces(o, e->surface);
        if (visible) e->mesh = primitive_mesh_get(0);
        char name[64];
        read_name(o, name, sizeof name);
        e->is_static = visible && c.anchored && std::strcmp(name, "DISPLAY_UI") != 0;
        if (collides)
            add_body(world, e, 0, half, c.anchored, (float)(size[0] * size[1] * size[2] * 2), 0.3f, c.rotation);
        count++;
    }
    return count;
}

// Spheres, cylinders and wedges: anchored ones are static bodies, and drawn in the
// static batch when they neither glow nor show through.
static int32_t load_round(EntityPool *pool, PhysicsWorld *world, int32_t shape)
{
    int32_t count = 0;
    for (pugi::xml_node o : P.world[shape]) {
        Common c;
        read_common(o, shape == 1 ? 0.0 : 128.0 / 255.0, &c);
        double size[3], half[3];
        float mass, restitution = 0.3f;
        const double *rotation = nullptr;
        if (shape == 1) {
            // the radius lives in "size"; an own r child is the radius only when the
            // colour does not come from the own r, g, b children
            pugi::xml_node r = o.child("size") ? o.child("size").child("r") : o.child("color") ? o.child("r") : pugi::xml_node();
            double radius = r || o.child("size") ? extent(text_number(r)) : 1.0;
            if (radius <= 0.01) continue;
            size[0] = size[1] = size[2] = 2 * radius;
            half[0] = half[1] = half[2] = radius;
            mass = (float)(2 * 4.188787 * radius * radius * radius);
            restitution = 0.5f;
            c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0;
        } else if (shape == 2) {
            double r = read_size(o, "r", 1.0), l = read_size(o, "l", 2.0);
            if (r <= 0.01 || l <= 0.01) continue;
            size[0] = size[2] = 2 * r, size[1] = l;
            half[0] = half[2] = r, half[1] = l / 2;
            mass = (float)(3.14159 * r * r * l * 2);
            c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0;
        } else {
            double w = read_size(o, "w", 4.0), h = read_size(o, "h", 1.0), l = read_size(o, "l", 2.0);
            if (w <= 0.01 || h <= 0.01 || l <= 0.01) continue;
            size[0] = w, size[1] = h, size[2] = l;
            half[0] = w / 2, half[1] = h / 2, half[2] = l / 2;
            mass = (float)(w * h * l);
            c.glow = 0.0, c.opacity = 1.0;   // wedges show neither glow nor transparency
            rotation = c.rotation;
        }
        SceneEntity *e = new_entity(pool, c, size);
        if (!e) continue;
        e->mesh = primitive_mesh_get(shape);
        e->is_static = c.anchored && c.glow < 0.05 && c.opacity >= 0.99;
        add_body(world, e, shape, half, c.anchored, mass, restitution, rotation);
        count++;
    }
    return count;
}

// ---- connectors ----------------------------------------------------------------------------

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

static void read_connectors()
{
    P.pair_count = 0;
    P.extras.connectors_seen = 0;
    for (pugi::xml_node o : P.connectors) {
        int32_t a = text_int(o.child("a")), b = text_int(o.child("b"));
        if (a < 0 || b < 0 || a >= P.body_count || b >= P.body_count) continue;
        P.extras.connectors_seen++;
        if (P.pair_count >= PLACE_CONNECTOR_MAX) continue;
        ConnectorDesc &d = P.descs[P.pair_count];
        std::memset(&d, 0, sizeof d);
        d.kind = connector_kind(o.attribute("type").value());
        read_vec(o, "axis", true, d.axis);
        if (o.child("point")) {
            read_vec(o, "point", false, d.point);
            d.has_point = 1;
        }
        d.limits_min = (float)text_number(o.child("limitsMin"));
        d.limits_max = (float)text_number(o.child("limitsMax"));
        d.stiffness = (float)text_number(o.child("stiffness"));
        d.damping = (float)text_number(o.child("damping"));
        d.motor = (float)text_number(o.child("motor"));
        d.torque = (float)text_number(o.child("torque"));
        P.pair_a[P.pair_count] = a;
        P.pair_b[P.pair_count] = b;
        P.pair_count++;
    }
}

static int32_t weld_root(int32_t i)
{
    while (P.weld_parent[i] != i) {
        P.weld_parent[i] = P.weld_parent[P.weld_parent[i]];
        i = P.weld_parent[i];
    }
    return i;
}

// Weld groups holding an anchored brick become static as a whole (each body keeps
// its shape); the other connectors become joints in one batch.
static void build_joints(PhysicsWorld *world)
{
    P.extras.joints_made = 0;
    if (P.extras.connectors_seen == 0 || P.body_count == 0) return;
    for (int32_t i = 0; i < P.body_count; i++) P.weld_parent[i] = i, P.group_anchored[i] = 0;
    for (int32_t p = 0; p < P.pair_count; p++) {
        if (P.descs[p].kind != 0) continue;
        int32_t ra = weld_root(P.pair_a[p]), rb = weld_root(P.pair_b[p]);
        if (ra != rb) P.weld_parent[ra] = rb;
    }
    for (int32_t i = 0; i < P.body_count; i++)
        if (P.bodies[i].anchored) P.group_anchored[weld_root(i)] = 1;
    for (int32_t i = 0; i < P.body_count; i++) {
        if (P.bodies[i].anchored || !P.group_anchored[weld_root(i)]) continue;
        physics_make_static(world, P.bodies[i].body);
        P.bodies[i].anchored = 1;
    }
    physics_batch_begin(world);
    for (int32_t p = 0; p < P.pair_count; p++) {
        const BodyEntry &a = P.bodies[P.pair_a[p]], &b = P.bodies[P.pair_b[p]];
        if (P.descs[p].kind == 0 && P.group_anchored[weld_root(P.pair_a[p])]) continue;
        if (!a.body || !b.body) continue;
        if (physics_joint_create(world, a.body, b.body, &P.descs[p]) > 0) P.extras.joints_made++;
    }
    physics_batch_end(world);
}

// ---- tools ---------------------------------------------------------------------------------

static bool begins_false(pugi::xml_node n)
{
    const char c = n.child_value()[0];
    return c == 'F' || c == 'f';
}

static void read_tools()
{
    PlaceExtras &x = P.extras;
    x.tool_count = 0;
    for (pugi::xml_node o : P.tools) {
        if (x.tool_count >= PLACE_TOOL_MAX) break;
        PlaceTool t;
        std::memset(&t, 0, sizeof t);
        char name[32];
        read_name(o, name, sizeof name);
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
        x.tools[x.tool_count++] = t;
    }
}

// ---- the load ---------------------------------------------------------------------------

int32_t place_xml_load(const char *text, size_t length, EntityPool *pool, PhysicsWorld *world)
{
    if (!text || !length || !pool || !world) return -1;
    pugi::xml_parse_result parsed = P.doc.load_buffer(text, length, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !collect(P.doc)) {
        P.doc.reset();
        return -1;
    }
    shared_storage_clear();
    store_groups();
    store_templates();
    P.body_count = 0;
    int32_t bricks = load_boxes(pool, world);
    for (int shape = 1; shape < 4; shape++) bricks += load_round(pool, world, shape);
    read_connectors();
    build_joints(world);
    read_tools();
    read_respawn();
    P.doc.reset();
    return bricks;
}

const PlaceExtras *place_xml_extras() { return &P.extras; }
