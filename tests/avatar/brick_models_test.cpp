// Force-field fading, the tool mesh table and its local asset names, the
// accessory model cache of bricks (finding, creating, evicting, retrying), and
// the model boxes that accessory and tool bricks collide with. No GL: models
// are parsed without upload and downloads go to a recording hook.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "avatar/avatar.h"
#include "platform/retry.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "tests/support/fetch_recorder.h"

namespace {

class BrickModels : public ::testing::Test {
protected:
    InstanceStore *store = nullptr;
    EntityPool *pool = nullptr;
    void SetUp() override
    {
        store = new InstanceStore();
        pool = new EntityPool();
        world_bind(pool, nullptr, store, nullptr);
        fetch_recorder_install();
    }
    void TearDown() override
    {
        tool_meshes_reset();
        accessory_cache_reset();
        fetch_recorder_remove();
        world_bind(nullptr, nullptr, nullptr, nullptr);
        delete store;
        delete pool;
    }
    int add_brick(bool accessory, int32_t mesh_id, const char *tool_name = nullptr)
    {
        Brick b = {};
        b.object_id = store->brick_count + 1;
        b.entity = -1;
        b.accessory = accessory;
        b.mesh_id = mesh_id;
        if (tool_name) {
            b.tool = 1;
            snprintf(b.name, sizeof b.name, "%s", tool_name);
        }
        return brick_append(&b);
    }
};

TEST(ForceField, AlphaFadesOverTheLastMoments)
{
    struct Case {
        double t;
        float alpha;
    } cases[] = {
        {2.0, 0.95f},                              // 0.5 t capped at 1
        {1.5, 0.95f * 0.75f},
        {0.45, 0.95f * 0.225f},                    // the fade starts below 0.45 s
        {0.3, 0.95f * (0.3f / 0.45f) * 0.15f},
        {0.03, 0.95f * (0.03f / 0.45f) * 0.015f},
        {0.02, 0.0f},                              // nothing at 0.02 s or less
        {0.0, 0.0f},
        {-1.0, 0.0f},
        {NAN, 0.0f},
    };
    for (const Case &c : cases) EXPECT_NEAR(forcefield_alpha(c.t), c.alpha, 1e-6) << c.t;
}

TEST(MeshText, MarkupPagesAreRefused)
{
    struct Case {
        const char *text;
        bool mesh;
    } cases[] = {
        {"v 0 0 0\n", true},        {"", true},
        {"  \r\n\t", true},         {"<html>", false},
        {"\n\n  <!DOCTYPE", false}, {"\xEF\xBB\xBF <p>", false},
        {"\xEF\xBB\xBFv 1 2 3", true},
    };
    for (const Case &c : cases) EXPECT_EQ(mesh_text_not_markup(c.text, strlen(c.text)), c.mesh) << c.text;
}

TEST_F(BrickModels, ToolModelsComeFromTheToolsFolderOnly)
{
    tool_mesh_request("Sword");
    ASSERT_EQ(g_fetches.size(), 2u);
    EXPECT_EQ(g_fetches[0].url, "assets/tools/Sword.obj");
    EXPECT_EQ(g_fetches[1].url, "assets/tools/Sword_Tex.png");
    ToolMeshSlot *s = tool_mesh_find("Sword");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mesh_id, 0);
    tool_mesh_request("Sword");   // already known: nothing more
    EXPECT_EQ(g_fetches.size(), 2u);

    // Names from the server that would leave the folder keep a slot but load nothing.
    for (const char *bad : {"../secret", "a/b", "a\\b", "x..y"}) {
        g_fetches.clear();
        tool_mesh_request(bad);
        EXPECT_TRUE(g_fetches.empty()) << bad;
        EXPECT_NE(tool_mesh_find(bad), nullptr) << bad;
    }
    tool_mesh_request("");
    EXPECT_EQ(tool_mesh_find(""), nullptr);
}

TEST_F(BrickModels, ToolTableHoldsSixteenAndDropsTheRest)
{
    for (int i = 0; i < TOOL_MESH_SLOTS + 2; i++) tool_mesh_request(("Tool" + std::to_string(i)).c_str());
    EXPECT_NE(tool_mesh_find("Tool15"), nullptr);
    EXPECT_EQ(tool_mesh_find("Tool16"), nullptr);
    EXPECT_EQ(g_fetches.size(), 2u * TOOL_MESH_SLOTS);
    // A reply for a slot outside the table, or an error page, changes nothing.
    const char page[] = "<html>not found</html>";
    tool_mesh_loaded("", (const unsigned char *)page, sizeof page - 1, (void *)(intptr_t)0);
    tool_mesh_loaded("", (const unsigned char *)page, sizeof page - 1, (void *)(intptr_t)16);
    EXPECT_FALSE(tool_mesh_slot(0)->model.loaded);
}

TEST_F(BrickModels, AccessorySlotsFindCreateAndEvictUnshown)
{
    EXPECT_EQ(avatar_slot_find(0, true), -1);
    EXPECT_EQ(avatar_slot_find(77, false), -1);
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++) EXPECT_EQ(avatar_slot_find(1000 + i, true), i);
    EXPECT_EQ(avatar_slot_find(1005, true), 5);   // found, not created again
    // Full: entries whose id a brick shows stay; the first other one is taken.
    add_brick(true, 1000);
    add_brick(true, 1001);
    add_brick(false, 1002);   // a plain mesh brick with that id keeps nothing
    EXPECT_EQ(avatar_slot_find(2000, true), 2);
    EXPECT_EQ(accessory_cache_entry(2)->id, 2000);
    EXPECT_EQ(avatar_slot_find(1002, false), -1);
    for (int i = 0; i < ACCESSORY_CACHE_ENTRIES; i++) add_brick(true, accessory_cache_entry(i)->id);
    EXPECT_EQ(avatar_slot_find(3000, true), -1);   // every entry in use by a brick
}

TEST_F(BrickModels, AccessoryRequestsOnceAndRetriesTheTextureOnce)
{
    accessory_model_request(42);
    ASSERT_EQ(g_fetches.size(), 2u);
    EXPECT_NE(g_fetches[0].url.find("/uploads/accessories/42.obj"), std::string::npos);
    EXPECT_NE(g_fetches[1].url.find("/uploads/accessories/42.png"), std::string::npos);
    accessory_model_request(42);   // both in flight
    EXPECT_EQ(g_fetches.size(), 2u);

    HttpCallback tex_cb = g_fetches[1].cb;
    void *model_tag = (void *)g_fetches[0].tag, *tex_tag = (void *)g_fetches[1].tag;
    g_fetches.clear();
    const unsigned char junk[] = "not an image";
    tex_cb("", junk, sizeof junk, tex_tag);   // not a PNG: asked once more from the service's site
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_NE(g_fetches[0].url.find("/uploads/accessories/42.png"), std::string::npos);
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(42, false));
    EXPECT_NE(e->texture_request, 0u);
    tex_cb("", nullptr, 0, tex_tag);             // the retry failed too: no third try
    EXPECT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(e->texture_request, 0u);
    tex_cb("", junk, sizeof junk, tex_tag);      // answered already: ignored
    tex_cb("", junk, sizeof junk, (void *)(intptr_t)42);   // a value no request made: ignored
    EXPECT_EQ(g_fetches.size(), 1u);

    // Failed downloads let a later request try both again, once the retry rule's wait is over.
    static double now = 50.0;
    retry_set_clock([] { return now; });
    accessory_brick_model_loaded("", nullptr, 0, model_tag);
    EXPECT_EQ(e->model_request, 0u);
    g_fetches.clear();
    accessory_model_request(42);
    EXPECT_TRUE(g_fetches.empty()) << "asked for again at once";
    now += retry_delay_seconds(2);
    accessory_model_request(42);
    ASSERT_EQ(g_fetches.size(), 2u);
    EXPECT_NE(g_fetches[0].url.find("42.obj"), std::string::npos);
    retry_set_clock(nullptr);
}

// A download still out when its entry is emptied and taken again neither ends
// the entry's current download nor counts as its failure.
TEST_F(BrickModels, AReplyForAnEntryTakenAgainIsDropped)
{
    accessory_model_request(42);
    ASSERT_EQ(g_fetches.size(), 2u);
    RecordedFetch old_model = g_fetches[0], old_image = g_fetches[1];
    accessory_cache_reset();
    g_fetches.clear();
    accessory_model_request(42);
    ASSERT_EQ(g_fetches.size(), 2u);
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(42, false));
    fetch_recorder_answer(old_model, "");
    fetch_recorder_answer(old_image, "");
    EXPECT_NE(e->model_request, 0u) << "the current download is still awaited";
    EXPECT_NE(e->texture_request, 0u);
    EXPECT_EQ(e->retry.failures, 0);
    EXPECT_EQ(g_fetches.size(), 2u) << "no fallback asked for a stale reply";
    fetch_recorder_answer(g_fetches[0], "");
    EXPECT_EQ(e->model_request, 0u);
    EXPECT_EQ(e->retry.failures, 1);
}

TEST_F(BrickModels, ModelBoxesAroundOriginOrCentre)
{
    const char obj[] = "o Hat\nv 1 2 3\nv 3 6 -1\nv 2 4 1\nf 1 2 3\n";
    AttachmentModel m = {};
    attachment_model_parse_obj(&m, obj, sizeof obj - 1);
    double c[3], box[8][3];
    ASSERT_TRUE(model_bounds_center(&m, c));
    EXPECT_DOUBLE_EQ(c[0], 2);
    EXPECT_DOUBLE_EQ(c[1], 4);
    EXPECT_DOUBLE_EQ(c[2], 1);
    ASSERT_TRUE(model_bounds_box(&m, nullptr, box));   // accessory: about the origin, halved
    EXPECT_DOUBLE_EQ(box[0][0], 0.5);
    EXPECT_DOUBLE_EQ(box[0][1], 1.0);
    EXPECT_DOUBLE_EQ(box[0][2], -0.5);
    EXPECT_DOUBLE_EQ(box[7][0], 1.5);
    EXPECT_DOUBLE_EQ(box[7][1], 3.0);
    EXPECT_DOUBLE_EQ(box[7][2], 1.5);
    ASSERT_TRUE(model_bounds_box(&m, c, box));         // tool: about its own centre
    EXPECT_DOUBLE_EQ(box[0][0], -0.5);
    EXPECT_DOUBLE_EQ(box[7][1], 1.0);
    EXPECT_DOUBLE_EQ(box[7][2], 1.0);
    attachment_model_clear(&m);
    AttachmentModel empty = {};
    EXPECT_FALSE(model_bounds_center(&empty, c));
    EXPECT_EQ(c[0], 0);
    EXPECT_FALSE(model_bounds_box(&empty, nullptr, box));
}

}  // namespace
