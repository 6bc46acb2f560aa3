// Place file reader: small place files for its edge cases (storages and their
// parents, collision, connectors and anchored weld groups, value reads that
// must come from the value's own element, the respawn point and tools), and
// texts it must refuse. Every text is handed over in a buffer of exactly its
// length, so a read past the end shows under the sanitizers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "physics/physics.h"
#include "tests/support/turkish_locale.h"
#include "tests/support/world_fixture.h"
#include "world/place_file.h"
#include "platform/worker.h"
#include "world/shared_storage.h"

#include <sched.h>

static int32_t load(WorldFixture &f, const std::string &text)
{
    std::vector<char> exact(text.begin(), text.end());   // no terminating NUL
    return place_xml_load(exact.empty() ? nullptr : exact.data(), exact.size(), f.pool, f.physics);
}

static std::string place(const std::string &body) { return "<place>" + body + "</place>"; }

static std::string brick(const std::string &inner) { return "<object type=\"brick\">" + inner + "</object>"; }

static const char kBox[] = "<w>4</w><h>1</h><l>2</l>";

// The entities the load made, in allocation order.
static std::vector<SceneEntity *> entities(WorldFixture &f)
{
    std::vector<SceneEntity *> out;
    for (int i = 0; i < ENTITY_MAX; i++)
        if (SceneEntity *e = entity_get(f.pool, i)) out.push_back(e);
    return out;
}

// Every entity and body gone, as a world reset leaves them.
static void empty_pool(WorldFixture &f)
{
    physics_joints_clear(f.physics);
    for (SceneEntity *e : entities(f)) {
        if (e->body) physics_body_destroy(f.physics, e->body);
        entity_free(f.pool, e->index);
    }
}

TEST(PlaceFile, RefusesWhatIsNoPlace)
{
    WorldFixture f(true);
    struct { const char *what; std::string text; } cases[] = {
        {"empty", ""},
        {"truncated", place(brick(std::string(kBox) + "<x>1</x>")).substr(0, 40)},
        {"html page", "<!DOCTYPE html><html><head><title>404</title></head><body><p>Not found</p></body></html>"},
        {"garbage", "\x01\x02 not xml at all <<<"},
        {"xml without objects", "<place><respawn><y>3</y></respawn></place>"},
    };
    for (const auto &c : cases) EXPECT_EQ(load(f, c.text), -1) << c.what;
    EXPECT_EQ(place_xml_load(nullptr, 10, f.pool, f.physics), -1);
    EXPECT_EQ(place_xml_load("<a/>", 4, nullptr, f.physics), -1);
    EXPECT_EQ(place_xml_load("<a/>", 4, f.pool, nullptr), -1);
    EXPECT_EQ(f.pool->count, 0);
}

TEST(PlaceFile, ReadsOnlyTheGivenLength)
{
    WorldFixture f(true);
    std::string one = place(brick(kBox));
    std::string text = one + place(brick(kBox));   // a second document past the length
    std::vector<char> exact(text.begin(), text.end());
    EXPECT_EQ(place_xml_load(exact.data(), one.size(), f.pool, f.physics), 1);
}

TEST(PlaceFile, StorageHoldsTemplatesWithTheirModelsAndFolders)
{
    WorldFixture f(true);
    std::string text = place(
        "<object type=\"shared-storage\">"
        "  <object type=\"model\"><object type=\"brick\"><name>Wheel</name>" + std::string(kBox) + "</object>"
        "    <name>Car</name></object>"
        "  <object type=\"folder\"><name>Lib</name>"
        "    <object type=\"model\"><name>Inner</name>"
        "      <object type=\"sphere-brick\"><name>Ball</name><size><r>3</r></size><g>255</g></object></object></object>"
        "  <object type=\"cylinder-brick\"><name>Pipe</name><size><r>0.5</r><l>6</l></size>"
        "    <cancollide>false</cancollide><mesh-id>77</mesh-id></object>"
        "</object>"
        "<object type=\"server-storage\">" + brick(kBox) + "</object>" + brick(kBox));
    EXPECT_EQ(load(f, text), 1) << "only the brick outside both storages is in the world";

    ASSERT_EQ(shared_storage_model_count(), 3);
    EXPECT_STREQ(shared_storage_get_model(0)->name, "Car") << "the model's own name, after its first child";
    EXPECT_EQ(shared_storage_get_model(0)->parent, -1);
    EXPECT_STREQ(shared_storage_get_model(1)->name, "Inner");
    EXPECT_EQ(shared_storage_get_model(1)->parent, 2) << "folders are stored after models, and still found";
    EXPECT_STREQ(shared_storage_get_model(2)->name, "Lib");
    EXPECT_EQ(shared_storage_get_model(2)->is_folder, 1);

    ASSERT_EQ(shared_storage_part_count(), 3);
    const SharedStoragePart *wheel = shared_storage_get_part(0), *ball = shared_storage_get_part(1),
                            *pipe = shared_storage_get_part(2);
    EXPECT_STREQ(wheel->name, "Wheel");
    EXPECT_EQ(wheel->parent, 0);
    EXPECT_FLOAT_EQ(wheel->colour[0], 0.7f) << "a template without color is grey";
    EXPECT_FLOAT_EQ(wheel->size[0], 4.0f);
    EXPECT_EQ(ball->shape, 1);
    EXPECT_FLOAT_EQ(ball->colour[1], 0.7f) << "a bare g child is no colour: only \"color\" holds it";
    EXPECT_EQ(ball->parent, 1);
    EXPECT_FLOAT_EQ(ball->size[1], 6.0f);
    EXPECT_EQ(pipe->shape, 2);
    EXPECT_EQ(pipe->parent, -1);
    EXPECT_EQ(pipe->can_collide, 0);
    EXPECT_EQ(pipe->mesh_id, 77);
    EXPECT_FLOAT_EQ(pipe->size[0], 1.0f);
    EXPECT_FLOAT_EQ(pipe->size[1], 6.0f);
    EXPECT_EQ(shared_storage_find(-1, "pipe"), 2);
}

TEST(PlaceFile, VisibilityCollisionAndSizeDecideEntitiesAndBodies)
{
    WorldFixture f(true);
    struct { const char *what; std::string inner; int entities; bool body; } cases[] = {
        {"plain", kBox, 1, true},
        {"invisible", std::string(kBox) + "<invisible>true</invisible>", 0, false},
        {"invisible but colliding", std::string(kBox) + "<invisible>true</invisible><cancollide>true</cancollide>", 1, true},
        {"visible, not colliding", std::string(kBox) + "<cancollide>false</cancollide>", 1, false},
        {"0.01 thick", "<w>4</w><h>0.01</h><l>2</l>", 0, false},
        {"no size", "", 0, false},
    };
    for (const auto &c : cases) {
        WorldFixture g(true);
        EXPECT_EQ(load(g, place(brick(c.inner))), c.entities) << c.what;
        std::vector<SceneEntity *> made = entities(g);
        ASSERT_EQ((int)made.size(), c.entities) << c.what;
        if (made.empty()) continue;
        EXPECT_EQ(made[0]->body != 0, c.body) << c.what;
        EXPECT_EQ(physics_count_bodies(g.physics), c.body ? 1 : 0) << c.what;
    }
}

// Values come from their own element: a rotation written first is no position, and
// numbers that are not finite read 0.
TEST(PlaceFile, ValuesComeFromTheirOwnElements)
{
    WorldFixture f(true);
    std::string text = place(
        brick("<rotation><x>0</x><y>90</y><z>0</z></rotation><position><x>5</x><y>2</y><z>-3</z></position>"
              "<color><r>255</r><g>0</g><b>51</b></color>" + std::string(kBox) + "<anchored>true</anchored>") +
        brick("<x>nan</x><y>1e999</y><z>7</z>" + std::string(kBox)) +
        "<object type=\"cylinder-brick\"><size><r>1</r><l>3</l></size></object>");
    ASSERT_EQ(load(f, text), 3);
    std::vector<SceneEntity *> e = entities(f);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_DOUBLE_EQ(e[0]->position[0], 5.0);
    EXPECT_DOUBLE_EQ(e[0]->position[2], -3.0);
    EXPECT_DOUBLE_EQ(e[0]->rotation[1], 90.0);
    EXPECT_DOUBLE_EQ(e[0]->colour[0], 1.0);
    EXPECT_DOUBLE_EQ(e[0]->colour[2], 0.2);
    EXPECT_EQ(e[0]->is_static, 1);
    EXPECT_DOUBLE_EQ(e[1]->position[0], 0.0);
    EXPECT_DOUBLE_EQ(e[1]->position[1], 0.0);
    EXPECT_DOUBLE_EQ(e[1]->position[2], 7.0);
    EXPECT_NEAR(e[2]->colour[0], 128 / 255.0, 1e-12) << "a world cylinder without color";
    EXPECT_DOUBLE_EQ(e[2]->size[1], 3.0);
}

// Surface names are read without case by ASCII rules: under a Turkish locale
// the C library would read "Inlet" as no inlet and draw the face smooth.
TEST(PlaceFile, SurfacesReadByAsciiRulesUnderATurkishLocale)
{
    WorldFixture f(true);
    TurkishLocale tr;
    ASSERT_TRUE(tr.active()) << "no Turkish locale under " QG_TEST_LOCALES;
    std::string text = place(brick(std::string(kBox) + "<surface><top>Inlet</top><bottom>STUDS</bottom>"
                                   "<front>inlet</front><back>Smooth</back><left>\xC4\xB0NLET</left>"
                                   "<right>Stud</right></surface>"));
    ASSERT_EQ(load(f, text), 1);
    std::vector<SceneEntity *> e = entities(f);
    ASSERT_EQ(e.size(), 1u);
    const int32_t want[6] = {2, 1, 2, 0, 0, 1};   // top, bottom, front, back, left, right
    for (int k = 0; k < 6; k++) EXPECT_EQ(e[0]->surface[k], want[k]) << k;
}

// Each shape kind reads exactly its own size children, and cylinders and wedges
// their position and colour only from their containers.
TEST(PlaceFile, EachShapeReadsItsOwnSizeChildren)
{
    const std::string red_first = "<r>200</r><g>0</g><b>0</b><x>9</x><y>9</y><z>9</z>";
    struct {
        const char *what;
        std::string object;
        int made;
        double size[3], position[3], red;
    } cases[] = {
        {"cylinder without size: its defaults, not the colour's red",
         "<object type=\"cylinder-brick\">" + red_first + "</object>", 1, {2, 2, 2}, {0, 0, 0}, 128 / 255.0},
        {"cylinder with size", "<object type=\"cylinder-brick\"><size><r>3</r><l>5</l></size>"
         "<position><x>1</x><y>2</y><z>3</z></position><color><r>51</r></color></object>", 1, {6, 5, 6}, {1, 2, 3}, 0.2},
        {"cylinder's size without r", "<object type=\"cylinder-brick\"><size><l>5</l></size>" + red_first + "</object>",
         0, {}, {}, 0},
        {"sphere without any radius is skipped", "<object type=\"sphere-brick\">" + red_first + "</object>", 0, {}, {}, 0},
        {"sphere whose size has no r is skipped", "<object type=\"sphere-brick\"><size></size></object>", 0, {}, {}, 0},
        {"sphere with size", "<object type=\"sphere-brick\"><size><r>2</r></size>" + red_first + "</object>", 1,
         {4, 4, 4}, {9, 9, 9}, 200 / 255.0},
        {"sphere with an own r and a color container", "<object type=\"sphere-brick\"><r>1.5</r>"
         "<color><r>0</r></color></object>", 1, {3, 3, 3}, {0, 0, 0}, 0},
        {"wedge without size: its defaults, own w ignored", "<object type=\"wedge-brick\"><w>9</w>" + red_first + "</object>",
         1, {4, 1, 2}, {0, 0, 0}, 128 / 255.0},
        {"wedge with size", "<object type=\"wedge-brick\"><size><w>3</w><h>2</h><l>1</l></size></object>", 1,
         {3, 2, 1}, {0, 0, 0}, 128 / 255.0},
        {"box reads its own w, h, l", "<object type=\"brick\"><w>3</w><h>2</h><l>1</l>" + red_first + "</object>", 1,
         {3, 2, 1}, {9, 9, 9}, 200 / 255.0},
    };
    for (const auto &c : cases) {
        WorldFixture f(true);
        ASSERT_EQ(load(f, place(c.object)), c.made) << c.what;
        std::vector<SceneEntity *> e = entities(f);
        ASSERT_EQ((int)e.size(), c.made) << c.what;
        if (!c.made) continue;
        for (int k = 0; k < 3; k++) {
            EXPECT_DOUBLE_EQ(e[0]->size[k], c.size[k]) << c.what << " size " << k;
            EXPECT_DOUBLE_EQ(e[0]->position[k], c.position[k]) << c.what << " position " << k;
        }
        EXPECT_NEAR(e[0]->colour[0], c.red, 1e-12) << c.what;
    }
}

// Numbers beyond what a field can hold: a coordinate is held at the clamp the
// body has too (so the entity and its body agree), an angle is taken modulo a
// turn, a size is held to what a body takes, and a value that is not finite
// reads the field's default.
TEST(PlaceFile, HugeNumbersAreHeldBeforeTheyAreNarrowed)
{
    struct {
        const char *what;
        std::string inner;
        double position[3], rotation_y;
    } cases[] = {
        {"1e300 and -1e300", "<position><x>1e300</x><y>2</y><z>-1e300</z></position>", {1e6, 2, -1e6}, 0},
        {"just past the clamp", "<position><x>1000000.5</x></position>", {1e6, 0, 0}, 0},
        {"nan, inf and overflow", "<position><x>nan</x><y>inf</y><z>1e999</z></position>", {0, 0, 0}, 0},
        {"a huge angle", "<rotation><y>1e300</y></rotation>", {0, 0, 0}, std::fmod(1e300, 360.0)},
        {"an angle over a turn", "<rotation><y>450</y></rotation>", {0, 0, 0}, 90},
        {"an infinite angle", "<rotation><y>-inf</y></rotation>", {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        WorldFixture f(true);
        ASSERT_EQ(load(f, place(brick(std::string(kBox) + c.inner + "<anchored>true</anchored>"))), 1) << c.what;
        SceneEntity *e = entities(f)[0];
        Vec3 body = physics_get_position(f.physics, e->body);
        double at[3] = {body.x, body.y, body.z};
        for (int k = 0; k < 3; k++) {
            EXPECT_DOUBLE_EQ(e->position[k], c.position[k]) << c.what << " " << k;
            EXPECT_NEAR(at[k], e->position[k], 1e-3 * (1 + std::fabs(e->position[k]))) << c.what << ": the body agrees";
        }
        EXPECT_NEAR(e->rotation[1], c.rotation_y, 1e-9) << c.what;
    }

    WorldFixture f(true);
    ASSERT_EQ(load(f, place(brick("<w>1e300</w><h>1</h><l>inf</l>") + brick("<w>1e300</w><h>1</h><l>2</l>"))), 1)
        << "an infinite size is no size";
    SceneEntity *e = entities(f)[0];
    EXPECT_DOUBLE_EQ(e->size[0], 2 * PHYS_MAX_SIZE);
    EXPECT_DOUBLE_EQ(physics_slot(f.physics, e->body)->half_extents[0], PHYS_MAX_SIZE) << "entity and body agree";
}

// The respawn point, templates and connectors carry only checked numbers.
TEST(PlaceFile, RespawnTemplatesAndConnectorsAreChecked)
{
    struct { const char *what; std::string respawn; double at[3]; } spawns[] = {
        {"huge", "<respawn><x>1e300</x><y>5</y><z>-1e300</z></respawn>", {1e6, 5, -1e6}},
        {"not finite keeps the default", "<respawn><x>nan</x><y>inf</y><z>1e999</z></respawn>", {0, 5, 0}},
    };
    for (const auto &s : spawns) {
        WorldFixture g(true);
        ASSERT_EQ(load(g, place(brick(kBox) + s.respawn)), 1) << s.what;
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(place_xml_extras()->respawn[k], s.at[k]) << s.what << " " << k;
    }

    WorldFixture f(true);
    std::string text = place(
        "<object type=\"shared-storage\"><object type=\"brick\"><name>Far</name>"
        "<position><x>1e300</x><y>nan</y><z>-3e38</z></position><rotation><x>1e300</x></rotation>"
        "<size><w>1e300</w><h>1</h><l>1</l></size></object></object>" +
        brick(kBox) + brick(kBox) +
        "<connector type=\"hinge\"><a>0</a><b>1</b><axis><x>1e300</x><y>nan</y></axis>"
        "<limitsMin>-1e300</limitsMin><limitsMax>1e300</limitsMax><torque>nan</torque></connector>");
    ASSERT_EQ(load(f, text), 2);
    const SharedStoragePart *t = shared_storage_get_part(0);
    ASSERT_TRUE(t);
    EXPECT_FLOAT_EQ(t->position[0], 1e6f);
    EXPECT_FLOAT_EQ(t->position[1], 0.0f);
    EXPECT_FLOAT_EQ(t->position[2], -1e6f);
    EXPECT_TRUE(std::isfinite(t->rotation[0]));
    EXPECT_FLOAT_EQ(t->size[0], (float)(2 * PHYS_MAX_SIZE));
    EXPECT_EQ(place_xml_extras()->joints_made, 1) << "the hinge is made with held values";
}

TEST(PlaceFile, ConnectorsJoinTheBodiesOfThisLoadInListOrder)
{
    WorldFixture f(true);
    // entities already in the pool, with a hole the load's first entity fills
    for (int i = 0; i < 3; i++) entity_alloc(f.pool);
    entity_free(f.pool, 1);
    std::string text = place(
        "<object type=\"sphere-brick\"><size><r>1</r></size><position><y>9</y></position></object>" +
        brick(std::string(kBox) + "<anchored>true</anchored>") +
        "<connector type=\"hinge\"><a>0</a><b>1</b><axis><x>0</x><y>1</y><z>0</z></axis></connector>"
        "<connector><a>0</a><b>2</b></connector>"
        "<connector><a>-1</a><b>0</b></connector>");
    ASSERT_EQ(load(f, text), 2);
    const PlaceExtras *x = place_xml_extras();
    EXPECT_EQ(x->connectors_seen, 1) << "connectors naming no body of the load are not seen";
    EXPECT_EQ(x->joints_made, 1);
    SceneEntity *box = entity_get(f.pool, 1), *ball = entity_get(f.pool, 3);
    ASSERT_TRUE(box && ball) << "the box is listed first, in the freed slot";
    EXPECT_FALSE(physics_is_dynamic(f.physics, box->body));
    EXPECT_TRUE(physics_is_dynamic(f.physics, ball->body)) << "a hinge does not anchor";
    EXPECT_GT(physics_joint_find(f.physics, box->body, ball->body), 0);
}

// Bricks and connectors inside another brick (read after the walk passes the outer
// one) take their places in document order as if they stood side by side; a later
// child of the same name, and one inside a second container, are not read.
TEST(PlaceFile, NestedBricksAndConnectorsReadAsTheirOrderSays)
{
    auto nested = [](bool inside) {
        std::string ball = "<object type=\"sphere-brick\"><size><r>1</r></size><position><x>3</x></position></object>";
        std::string inner = brick(std::string(kBox) + "<position><x>5</x></position>") +
                            "<connector type=\"hinge\"><a>1</a><b>2</b></connector>";
        std::string outer = std::string(kBox) + "<position><x>1</x></position><position><x>9</x></position>"
                            "<color><r>255</r></color><color><g>255</g></color><size><w>8</w><h>1</h><l>2</l></size>";
        std::string after = brick(std::string(kBox) + "<position><x>7</x></position>");
        std::string text = inside ? brick(outer + inner) + after + ball : brick(outer) + inner + after + ball;
        return place(text + "<connector><a>0</a><b>2</b></connector>");
    };
    std::vector<std::vector<double>> seen[2];
    int joints[2], connectors[2];
    for (int inside = 0; inside < 2; inside++) {
        WorldFixture f(true);
        ASSERT_EQ(load(f, nested(inside)), 4) << inside;
        for (SceneEntity *e : entities(f))
            seen[inside].push_back({e->position[0], e->size[0], e->colour[0], e->colour[1], (double)physics_is_dynamic(f.physics, e->body)});
        joints[inside] = place_xml_extras()->joints_made;
        connectors[inside] = place_xml_extras()->connectors_seen;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(joints[0], joints[1]);
    EXPECT_EQ(connectors[1], 2);
    ASSERT_EQ(seen[1].size(), 4u);
    EXPECT_EQ(seen[1][0], (std::vector<double>{1, 8, 1, 0, 1})) << "the first position, colour and size";
    EXPECT_EQ(seen[1][1][0], 5) << "the nested box, listed after the outer one and before the next";
    EXPECT_EQ(seen[1][2][0], 7);
    EXPECT_EQ(seen[1][3][0], 3) << "the ball after the boxes";
}

TEST(PlaceFile, AnchoredWeldGroupBecomesStaticAndKeepsItsShapes)
{
    WorldFixture f(true);
    // Bodies go boxes first, then balls, then wedges: 0 and 1 the boxes, 2 the
    // ball, 3 and 4 the wedges.
    std::string text = place(
        brick(std::string(kBox) + "<anchored>true</anchored>") + brick(std::string(kBox) + "<y>1</y>") +
        "<object type=\"wedge-brick\"><size><w>2</w><h>1</h><l>2</l></size><position><y>2</y></position></object>"
        "<object type=\"wedge-brick\"><position><y>8</y></position></object>"
        "<object type=\"sphere-brick\"><size><r>1</r></size><position><y>4</y></position></object>"
        "<connector><a>0</a><b>1</b></connector><connector type=\"weld\"><a>1</a><b>3</b></connector>"
        "<connector type=\"weld\"><a>1</a><b>2</b></connector>");
    ASSERT_EQ(load(f, text), 5);
    std::vector<SceneEntity *> e = entities(f);
    ASSERT_EQ(e.size(), 5u);
    const PhysicsBodySlot *anchored = physics_slot(f.physics, e[0]->body);
    ASSERT_NE(anchored, nullptr);
    for (int i = 0; i < 4; i++) {
        EXPECT_FALSE(physics_is_dynamic(f.physics, e[i]->body)) << i;
        const PhysicsBodySlot *s = physics_slot(f.physics, e[i]->body);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_FLOAT_EQ(s->mass, anchored->mass) << i << ": massless as the anchored brick";
        EXPECT_FLOAT_EQ(s->restitution, 0.3f) << i << " (a loose ball bounces at 0.5)";
    }
    EXPECT_EQ(physics_slot(f.physics, e[2]->body)->shape_kind, PHYS_SPHERE) << "the ball";
    EXPECT_TRUE(physics_is_dynamic(f.physics, e[4]->body)) << "the wedge outside the group";
    EXPECT_EQ(place_xml_extras()->joints_made, 0) << "an anchored group needs no welds";
    EXPECT_EQ(physics_slot(f.physics, e[3]->body)->shape_kind, PHYS_HULL) << "the welded wedge stays a wedge";
    EXPECT_DOUBLE_EQ(e[4]->size[0], 4.0) << "a wedge without size";
}

// A loose weld group is made one compound body at once, and a lone brick is made
// already turned; each stands where the same brick would stand if it had its own body
// first, turned after, and the welds merged them.
TEST(PlaceFile, LooseWeldGroupIsOneCompoundAsMergingWouldMakeIt)
{
    WorldFixture f(true);
    std::string text = place(
        brick(std::string(kBox) + "<position><x>1</x><y>2</y><z>3</z></position>") +
        brick(std::string(kBox) + "<position><x>5</x><y>2</y><z>3</z></position><rotation><y>30</y></rotation>") +
        "<object type=\"wedge-brick\"><size><w>2</w><h>1</h><l>2</l></size><position><x>1</x><y>3</y><z>3</z></position></object>"
        "<object type=\"sphere-brick\"><size><r>1</r></size><position><y>9</y></position></object>" +
        brick(std::string(kBox) + "<position><x>20</x></position><rotation><x>10</x><y>45</y><z>-20</z></rotation>") +
        "<connector><a>0</a><b>1</b></connector><connector type=\"weld\"><a>1</a><b>4</b></connector>"
        "<connector type=\"hinge\"><a>3</a><b>0</b></connector>");
    ASSERT_EQ(load(f, text), 5);
    // the body list (and the entities) hold the boxes first, then the sphere, then the wedge
    std::vector<SceneEntity *> e = entities(f);
    ASSERT_EQ(e.size(), 5u);
    SceneEntity *ball = e[3], *wedge = e[4];
    EXPECT_EQ(place_xml_extras()->joints_made, 3);

    // the reference: each brick its own body first, the welds merged at a batch's end
    WorldFixture ref(true);
    std::vector<int> bodies;
    for (SceneEntity *x : e) {
        PhysicsPartDesc d;
        std::memset(&d, 0, sizeof d);
        int32_t shape = x == ball ? 1 : x == wedge ? 3 : 0;
        primitive_desc_shape(&d, shape, (float)(x->size[0] / 2), (float)(x->size[1] / 2), (float)(x->size[2] / 2));
        d.motion_kind = PHYS_DYNAMIC;
        for (int k = 0; k < 3; k++) d.position[k] = x->position[k];
        d.mass = physics_slot(f.physics, x->body)->mass;
        d.restitution = physics_slot(f.physics, x->body)->restitution;
        d.friction = 0.8f;
        int h = physics_body_create(ref.physics, &d);
        physics_set_rotation(ref.physics, h, {x->rotation[0], x->rotation[1], x->rotation[2]});
        bodies.push_back(h);
    }
    physics_batch_begin(ref.physics);
    physics_joint_create(ref.physics, bodies[0], bodies[1], nullptr);
    physics_joint_create(ref.physics, bodies[1], bodies[4], nullptr);
    ConnectorDesc hinge;
    std::memset(&hinge, 0, sizeof hinge);
    hinge.kind = PHYS_JOINT_HINGE;
    physics_joint_create(ref.physics, bodies[3], bodies[0], &hinge);
    physics_batch_end(ref.physics);
    for (size_t i = 0; i < e.size(); i++) {
        SCOPED_TRACE(i);
        const PhysicsBodySlot *got = physics_slot(f.physics, e[i]->body), *want = physics_slot(ref.physics, bodies[i]);
        ASSERT_TRUE(got && want);
        EXPECT_EQ(got->assembly_member, want->assembly_member);
        EXPECT_EQ(got->assembly_anchor, want->assembly_anchor);
        EXPECT_EQ(physics_is_dynamic(f.physics, e[i]->body), physics_is_dynamic(ref.physics, bodies[i]));
        Mat4 tg = physics_get_transform(f.physics, e[i]->body), tw = physics_get_transform(ref.physics, bodies[i]);
        for (int k = 0; k < 16; k++) EXPECT_NEAR(tg.m[k], tw.m[k], 1e-4) << k;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(got->local_offset[k], want->local_offset[k], 1e-4);
    }
    EXPECT_TRUE(physics_same_assembly(f.physics, e[0]->body, e[1]->body));
    EXPECT_TRUE(physics_same_assembly(f.physics, e[0]->body, wedge->body));
    EXPECT_FALSE(physics_same_assembly(f.physics, e[0]->body, e[2]->body)) << "the box outside the group";
    EXPECT_FALSE(physics_same_assembly(f.physics, e[0]->body, ball->body)) << "a hinge does not merge";
    EXPECT_TRUE(physics_joint_exists(f.physics, physics_joint_find(f.physics, ball->body, e[0]->body)));
    EXPECT_EQ(physics_count_bodies(f.physics), 5);
}

// Numbers read exactly as the C library reads them, whatever their form.
TEST(PlaceFile, NumbersReadAsTheLibraryReadsThem)
{
    const char *const texts[] = {"1.25", "-0.5", "  7", "\n\t3.", ".5", "-.75", "+2.5", "0.1", "123456.789012345",
                                 "1234567890123456789", "0.30000000000000004", "1e2", "2.5E-3", "0x10", "12abc",
                                 "1.2.3", "-0", "inf", "nan", "", ".", "5e", "999999999999999"};
    for (const char *t : texts) {
        SCOPED_TRACE(std::string("\"") + t + "\"");
        WorldFixture f(true);
        ASSERT_EQ(load(f, place(brick(std::string(kBox) + "<position><x>" + t + "</x></position>"))), 1);
        double want = physics_clamp_coord(std::strtod(t, nullptr));
        double got = entities(f)[0]->position[0];
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " against " << want;
    }
}

TEST(PlaceFile, RespawnAndTools)
{
    WorldFixture f(true);
    struct { const char *what; std::string extra; double at[3]; } spawns[] = {
        {"none", "", {0, 5, 0}},
        {"only y", "<respawn><y>12</y></respawn>", {0, 12, 0}},
        {"x after the element", "<respawn><y>12</y></respawn><x>40</x>", {0, 12, 0}},
        {"all three", "<respawn><x>1</x><y>2</y><z>3.5</z></respawn>", {1, 2, 3.5}},
    };
    for (const auto &s : spawns) {
        WorldFixture g(true);
        ASSERT_EQ(load(g, place(brick(kBox) + s.extra)), 1) << s.what;
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(place_xml_extras()->respawn[k], s.at[k]) << s.what;
    }

    std::string tools = place(
        brick(kBox) +
        "<object type=\"tool\"><isPreset>False</isPreset><name></name><preset>Sword</preset>"
        "<icon-id>11</icon-id><mesh-id>12</mesh-id><giveOnJoin>false</giveOnJoin></object>"
        "<object type=\"tool\"><isPreset>true</isPreset><name>Mine</name><preset>Rocket</preset>"
        "<icon-id>5</icon-id></object>"
        "<object type=\"tool\"><name>Custom</name><isPreset>f</isPreset></object>"
        "<object type=\"tool\"><enabled>true</enabled></object>");
    ASSERT_EQ(load(f, tools), 1);
    const PlaceExtras *x = place_xml_extras();
    ASSERT_EQ(x->tool_count, 3) << "a tool without any name is skipped";
    EXPECT_STREQ(x->tools[0].name, "Sword");
    EXPECT_EQ(x->tools[0].icon_id, 11);
    EXPECT_EQ(x->tools[0].mesh_id, 12);
    EXPECT_EQ(x->tools[0].is_preset, 0);
    EXPECT_EQ(x->tools[0].give_on_join, 0);
    EXPECT_STREQ(x->tools[1].name, "Rocket");
    EXPECT_EQ(x->tools[1].icon_id, 0);
    EXPECT_EQ(x->tools[1].give_on_join, 1);
    EXPECT_STREQ(x->tools[2].name, "Custom");
}

// ---- loads spread over frames ------------------------------------------------------------

// One frame's step at a time until the load ends; what count() grew by in each building
// frame is noted (the clock reads unless told; the worker's reading is waited for, in
// this test only).
static PlaceLoadState run_frames(WorldFixture &f, std::vector<int> *per_frame = nullptr,
                                 const std::function<int()> &count = test_clock_reads)
{
    for (int guard = 0; guard < 2000000; guard++) {
        int before = count();
        PlaceLoadState st = place_load_step(f.pool, f.physics);
        if (st == PLACE_LOAD_READING) {
            sched_yield();
            continue;
        }
        if (per_frame) per_frame->push_back(count() - before);
        if (st != PLACE_LOAD_BUILDING) return st;
    }
    return place_load_state();
}

static std::string many_bricks(int n, bool welded)
{
    std::string body;
    for (int i = 0; i < n; i++)
        body += brick(std::string(kBox) + "<position><x>" + std::to_string(i * 5) + "</x></position>" +
                      (i % 10 == 0 ? "<anchored>true</anchored>" : ""));
    for (int i = 0; welded && i + 1 < n; i++)
        if ((i + 1) % 10 != 0) body += "<connector><a>" + std::to_string(i) + "</a><b>" + std::to_string(i + 1) + "</b></connector>";
    for (int i = 1; welded && i + 1 < n; i += 10)
        body += "<connector type=\"hinge\"><a>" + std::to_string(i) + "</a><b>" + std::to_string(i + 9) + "</b></connector>";
    return place(body);
}

TEST(PlaceLoad, BuildsOverFramesWithinTheBudgetAsOneCallWould)
{
    std::string text = many_bricks(1000, true);   // the bricks alone take several frames
    WorldFixture whole(true);
    ASSERT_EQ(load(whole, text), 1000);
    int joints = place_xml_extras()->joints_made;
    int bodies = physics_count_bodies(whole.physics);

    WorldFixture f(true);
    test_clock_set(0.0, 0.0005);   // each clock read is half a millisecond later
    ASSERT_TRUE(place_load_start(text.data(), text.size()));
    EXPECT_EQ(place_load_state(), PLACE_LOAD_READING);
    std::vector<int> reads;
    ASSERT_EQ(run_frames(f, &reads), PLACE_LOAD_DONE) << place_load_error();
    EXPECT_GT(reads.size(), 4u) << "the build is spread over frames";
    // the start read and one per few items until 6 ms have passed: at most 14 reads (6.5 ms)
    for (size_t i = 0; i < reads.size(); i++) EXPECT_LE(reads[i], 14) << "frame " << i;
    EXPECT_EQ(place_load_bricks(), 1000);
    EXPECT_EQ(place_xml_extras()->joints_made, joints);
    EXPECT_EQ(physics_count_bodies(f.physics), bodies);
    EXPECT_EQ((int)entities(f).size(), 1000);
    place_load_cancel(f.physics);
    EXPECT_EQ(place_load_state(), PLACE_LOAD_IDLE);
}

// A weld group big enough to take most of a frame does not follow other building in
// one: the small groups before it finish a frame, and its compound is the only body
// its own frame makes.
TEST(PlaceLoad, ABigWeldGroupStartsAFrameOfItsOwn)
{
    const int pairs = 60, big = 1100;
    std::string body;
    for (int i = 0; i < 2 * pairs + big; i++)
        body += brick(std::string(kBox) + "<position><x>" + std::to_string((i % 40) * 3) + "</x><y>" +
                      std::to_string(1 + i / 40) + "</y></position>");
    for (int i = 0; i < pairs; i++)
        body += "<connector><a>" + std::to_string(2 * i) + "</a><b>" + std::to_string(2 * i + 1) + "</b></connector>";
    for (int i = 2 * pairs; i + 1 < 2 * pairs + big; i++)
        body += "<connector><a>" + std::to_string(i) + "</a><b>" + std::to_string(i + 1) + "</b></connector>";
    std::string text = place(body);

    WorldFixture f(true);
    test_clock_set(0.0, 0.0005);   // a group a clock read: about a dozen small groups a frame
    ASSERT_TRUE(place_load_start(text.data(), text.size()));
    auto compounds = [&] {
        int n = 0;
        for (uint32_t h = 1; h < f.physics->high_water; h++) n += f.physics->slots[h].in_use && f.physics->slots[h].assembly_anchor;
        return n;
    };
    std::vector<int> made;         // the compounds each building frame made
    ASSERT_EQ(run_frames(f, &made, compounds), PLACE_LOAD_DONE) << place_load_error();
    ASSERT_EQ(compounds(), pairs + 1) << "each group is one compound";
    // the big group's root is the last body, so its compound is the last one made
    size_t last = made.size();
    while (last > 0 && made[last - 1] == 0) last--;
    ASSERT_GT(last, 1u);
    EXPECT_EQ(made[last - 1], 1) << "the big group's frame makes its compound alone";
    EXPECT_GT(made[last - 2], 1) << "small groups share frames";
    place_load_cancel(f.physics);
}

// The reading runs on the shared background worker, whose finished jobs the game's
// frame pumps: a load is taken whether the pump ran before or after, and a load
// dropped before or after the pump leaves nothing behind (the sanitizers watch).
TEST(PlaceLoad, ReadingOnTheWorkerWhateverThePumpDid)
{
    WorldFixture f(true);
    std::string text = many_bricks(50, true);
    for (int pump_first = 0; pump_first < 2; pump_first++) {
        SCOPED_TRACE(pump_first);
        ASSERT_TRUE(place_load_start(text.data(), text.size()));
        if (pump_first) worker_drain();   // reading done and its finish run before the frame looks
        EXPECT_EQ(run_frames(f), PLACE_LOAD_DONE) << place_load_error();
        EXPECT_EQ(place_load_bricks(), 50);
        worker_drain();
        place_load_cancel(f.physics);
        empty_pool(f);

        ASSERT_TRUE(place_load_start(text.data(), text.size()));
        if (pump_first) worker_drain();
        place_load_cancel(f.physics);   // dropped: read or not
        worker_drain();
        EXPECT_EQ(place_load_step(f.pool, f.physics), PLACE_LOAD_IDLE);
    }
    // a second load while the first is still on the worker, its text taken over
    ASSERT_TRUE(place_load_start(text.data(), text.size()));
    char *own = (char *)std::malloc(text.size());
    std::memcpy(own, text.data(), text.size());
    ASSERT_TRUE(place_load_take(own, text.size()));
    EXPECT_EQ(run_frames(f), PLACE_LOAD_DONE);
    EXPECT_EQ(place_load_bricks(), 50);
    worker_drain();
}

TEST(PlaceLoad, AFullPoolEndsTheBricks)
{
    WorldFixture f(true);
    for (int i = 0; i < ENTITY_MAX - 5; i++) entity_alloc(f.pool);
    std::string text = many_bricks(40, false);
    ASSERT_EQ(load(f, text), 5) << "only the free entities are used";
    EXPECT_EQ(f.pool->first_free, ENTITY_MAX);
}

TEST(PlaceLoad, RefusesFilesBeyondTheCapsWithAMessage)
{
    WorldFixture f(true);
    std::string big(PLACE_FILE_MAX_BYTES + 1, ' ');
    EXPECT_FALSE(place_load_start(big.data(), big.size()));
    EXPECT_EQ(place_load_state(), PLACE_LOAD_FAILED);
    EXPECT_NE(std::string(place_load_error()).find("Place file is too large (32.0 MB; the limit is 32 MB)"), std::string::npos)
        << place_load_error();
    EXPECT_EQ(place_xml_load(big.data(), big.size(), f.pool, f.physics), -1);
    char *own = (char *)std::malloc(big.size());
    std::memcpy(own, big.data(), big.size());
    EXPECT_FALSE(place_load_take(own, big.size())) << "refused, and its text freed";
    EXPECT_EQ(place_load_state(), PLACE_LOAD_FAILED);
    big.clear();
    big.shrink_to_fit();

    std::string many = "<place>";
    for (int64_t i = 0; i < PLACE_ELEMENT_MAX; i++) many += "<a/>";
    many += "</place>";   // one element over the cap, counting the place element
    ASSERT_TRUE(place_load_start(many.data(), many.size())) << "counted on the worker, not here";
    EXPECT_EQ(run_frames(f), PLACE_LOAD_FAILED);
    EXPECT_STREQ(place_load_error(), "Place file has too many elements (more than 524288)");
    EXPECT_EQ(f.pool->count, 0);

    // exactly at the cap, with a declaration, a comment and closing tags that are no elements
    std::string fits = "<?xml version=\"1.0\"?><!-- note --><place>";
    for (int64_t i = 0; i + 1 < PLACE_ELEMENT_MAX; i++) fits += "<a></a>";
    fits += "</place>";
    ASSERT_TRUE(place_load_start(fits.data(), fits.size()));
    EXPECT_EQ(run_frames(f), PLACE_LOAD_FAILED) << "no object in it";
    EXPECT_STREQ(place_load_error(), "") << "not refused for its elements";

    ASSERT_TRUE(place_load_start("<broken", 7));
    EXPECT_EQ(run_frames(f), PLACE_LOAD_FAILED);
    EXPECT_STREQ(place_load_error(), "") << "a text that does not parse has no message of its own";
    place_load_cancel(f.physics);
}

TEST(PlaceLoad, CancelDropsALoadUnderWay)
{
    WorldFixture f(true);
    std::string text = many_bricks(200, true);
    ASSERT_TRUE(place_load_start(text.data(), text.size()));
    place_load_cancel(f.physics);   // while the worker reads: its reading is thrown away
    EXPECT_EQ(place_load_state(), PLACE_LOAD_IDLE);
    EXPECT_EQ(place_load_step(f.pool, f.physics), PLACE_LOAD_IDLE);

    test_clock_set(0.0, 0.0005);
    ASSERT_TRUE(place_load_start(text.data(), text.size()));
    PlaceLoadState st;
    while ((st = place_load_step(f.pool, f.physics)) == PLACE_LOAD_READING) sched_yield();
    ASSERT_EQ(st, PLACE_LOAD_BUILDING);
    place_load_cancel(f.physics);   // half built: the rest is never built
    int made = (int)entities(f).size();
    EXPECT_LT(made, 200);
    EXPECT_EQ(place_load_step(f.pool, f.physics), PLACE_LOAD_IDLE);
    EXPECT_EQ((int)entities(f).size(), made);
    EXPECT_EQ(f.physics->batch_depth, 0) << "no batch is left open";
}
