// Tools without GL: definitions, which slot asks for a tool's icon and from
// where, tool names that never become paths, the place's give-on-join tools,
// and a tool mesh whose four URL variants fail falling back to the local asset.
#include "avatar/avatar.h"
#include "avatar/tools.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/world_fixture.h"
#include "ui/hotbar.h"
#include "world/instance.h"
#include "world/place_file.h"

#include "platform/retry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <string>

namespace {

// Fills toolbar slots, place tools or a brick, calls the tool code and checks which URLs it asks
// for. The fetch recorder stands in for the network: requests collect in g_fetches, and nothing
// comes back until a test passes one to fetch_recorder_answer, which may make the tool code ask
// for the next address. Definitions and mesh slots are process-wide, so the fixture resets them
// before and after each test. The two functions here supply the site addresses that the expected
// remote URLs begin with.
const char *asset_site() { return "http://assets.test"; }
const char *local_site() { return "http://local.test"; }

struct Tools : ::testing::Test {
    void SetUp() override
    {
        tools_reset();
        tool_meshes_reset();
        fetch_recorder_install();
        WorldCallbacks c = {};
        c.asset_base = asset_site;
        c.local_site = local_site;
        world_set_callbacks(&c);
    }
    void TearDown() override
    {
        tools_reset();
        tool_meshes_reset();
        fetch_recorder_remove();
        world_set_callbacks(nullptr);
    }
    // Writes the slot directly and requests nothing, so the test decides when loading starts. The
    // count only grows, to cover the highest index used.
    static void slot(int i, const char *name, int32_t icon = 0, int32_t mesh = 0)
    {
        Toolbar *tb = toolbar();
        std::snprintf(tb->slots[i].name, sizeof tb->slots[i].name, "%s", name);
        tb->slots[i].present = 1;
        tb->slots[i].icon_id = icon;
        tb->slots[i].mesh_id = mesh;
        if (tb->count < i + 1) tb->count = i + 1;
    }
    // Counts exact matches, so a request made twice shows as 2 and fails a check for 1.
    static int fetched(const std::string &url)
    {
        int n = 0;
        for (const RecordedFetch &f : g_fetches) n += f.url == url;
        return n;
    }
};

TEST_F(Tools, DefineKeepsTheIdsItIsNotGiven)
{
    tool_define("Sword", 5, 0);
    // An id of 0 means not given: this call adds mesh 7 and must leave icon 5 from the first one.
    tool_define("Sword", 0, 7);
    const ToolDefinition *d = tool_definition_find("Sword");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->icon_id, 5);
    EXPECT_EQ(d->mesh_id, 7);
    tool_define_if_named("", 1, 1);
    EXPECT_EQ(tool_definition_count(), 1);
    char name[8];
    // 39 names on top of Sword make 40. T35 would be entry 36, so its absence shows that the table
    // filled up before it.
    for (int i = 1; i < 40; i++) {
        std::snprintf(name, sizeof name, "T%d", i);
        tool_define(name, i, 0);
    }
    EXPECT_EQ(tool_definition_count(), TOOL_DEFINITIONS_MAX);   // a full table drops new names
    EXPECT_EQ(tool_definition_find("T35"), nullptr);
    tools_reset();
    EXPECT_EQ(tool_definition_count(), 0);
}

TEST_F(Tools, OnlyTheFirstSlotOfANameAsksForItsIcon)
{
    slot(0, "Sword");
    slot(1, "Torch");
    slot(2, "Sword");
    for (int i = 0; i < 3; i++) tool_load_icon(i);
    EXPECT_EQ(fetched("assets/tools/Sword.png"), 1);
    EXPECT_EQ(fetched("assets/tools/Torch.png"), 1);
    EXPECT_EQ(g_fetches.size(), 2u);
    // a slot that already shows an icon asks for nothing
    g_fetches.clear();
    // A nonzero texture is enough to mark the icon as loaded, so no GL texture is needed.
    toolbar()->slots[1].texture = 9;
    tool_load_icon(1);
    tool_load_icon(5);   // past the count
    EXPECT_TRUE(g_fetches.empty());
}

TEST_F(Tools, AnIconIdAsksTheDecalCacheNotTheToolsFolder)
{
    slot(0, "Sword");
    // The slot itself starts with icon id 0, so the 42 found there afterwards was copied from this
    // definition.
    tool_define("Sword", 42, 0);
    tool_load_icon(0);
    EXPECT_EQ(fetched("assets/tools/Sword.png"), 0);
    EXPECT_EQ(toolbar()->slots[0].icon_id, 42);   // kept for the next try while the image loads
    EXPECT_EQ(toolbar()->slots[0].texture, 0u);
}

TEST_F(Tools, ToolNamesNeverFormAPath)
{
    // Both kinds of separator and any double dot are refused, even in x..y, where the dots do not
    // step up a folder.
    const char *names[] = {"../options", "a/b", "a\\b", "..", "x..y"};
    for (const char *n : names) {
        // Run again for each name, so the toolbar and the recorded requests of one name cannot
        // affect the next.
        SetUp();
        slot(0, n);
        tool_load_icon(0);
        tool_mesh_request(n);
        EXPECT_TRUE(g_fetches.empty()) << n;
    }
}

TEST_F(Tools, FourFailedMeshUrlsFallBackToTheLocalAsset)
{
    slot(0, "Sword", 0, 31);
    tool_mesh_request("Sword");
    ToolMeshSlot *s = tool_mesh_find("Sword");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mesh_id, 31);
    const std::string expected[] = {
        "http://assets.test/uploads/meshes/31.obj", "http://assets.test/uploads/accessories/31.obj",
        "http://local.test/uploads/meshes/31.obj", "http://local.test/uploads/accessories/31.obj"};
    EXPECT_EQ(fetched("http://assets.test/uploads/meshes/31.png"), 1);   // the texture beside the mesh
    for (const std::string &url : expected) {
        ASSERT_EQ(fetched(url), 1) << url;
        // Loops over a copy, because answering a request can append the next one to g_fetches and
        // invalidate its iterators. The HTML text holds no mesh, so it counts as a failure just as
        // an empty reply does.
        for (const RecordedFetch &f : std::vector<RecordedFetch>(g_fetches))
            if (f.url == url) fetch_recorder_answer(f, "<html>not found</html>");
    }
    // Mesh id 0 marks a slot that has given up on the remote mesh and uses the local model.
    EXPECT_EQ(s->mesh_id, 0);
    EXPECT_EQ(fetched("assets/tools/Sword.obj"), 1);
    EXPECT_EQ(fetched("assets/tools/Sword_Tex.png"), 1);
}

// After the fallback to the local model, equipping the tool again asks for
// nothing until the retry rule's wait has passed (1 s, then 2 s, ...).
TEST_F(Tools, AToolOnItsLocalModelIsNotDownloadedAgainOnEveryEquip)
{
    // Static, because a lambda without captures can reach it and still be passed as a plain
    // function.
    static double now = 10;
    retry_set_clock([] { return now; });
    slot(0, "Sword", 0, 31);
    auto fail_remote = [] {
        // Each round answers the requests present at its start, and later rounds catch those the
        // answers caused. Eight rounds are more than the four mesh addresses need.
        for (int round = 0; round < 8; round++)
            for (const RecordedFetch &f : std::vector<RecordedFetch>(g_fetches))
                if (f.url.rfind("http://", 0) == 0) {
                    // Erased before it is answered, so no request gets two replies. The URL and
                    // tag together pick out the right entry.
                    g_fetches.erase(std::find_if(g_fetches.begin(), g_fetches.end(),
                                                 [&](const RecordedFetch &g) { return g.url == f.url && g.tag == f.tag; }));
                    fetch_recorder_answer(f, "");
                }
    };
    auto remote = [] {
        int n = 0;
        for (const RecordedFetch &f : g_fetches) n += f.url.rfind("http://", 0) == 0;
        return n;
    };
    tool_mesh_request("Sword");
    fail_remote();
    ToolMeshSlot *s = tool_mesh_find("Sword");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mesh_id, 0) << "on the local model";
    EXPECT_EQ(fetched("assets/tools/Sword.obj"), 1);
    g_fetches.clear();
    for (int equip = 0; equip < 20; equip++) tool_mesh_request("Sword");
    EXPECT_TRUE(g_fetches.empty());
    // The clock goes from 10 to 11, exactly the first wait of 1 s, so the retry must be allowed at
    // the limit itself.
    now += 1.0;
    tool_mesh_request("Sword");
    EXPECT_EQ(remote(), 2) << "one more round: the first mesh address and its image";
    fail_remote();
    g_fetches.clear();
    // The second failure came at 11, so the next try is due at 13: nothing may go out at 12.5, and
    // the half second added below reaches it.
    now += 1.5;
    for (int equip = 0; equip < 20; equip++) tool_mesh_request("Sword");
    EXPECT_TRUE(g_fetches.empty()) << "the second wait is 2 s";
    now += 0.5;
    tool_mesh_request("Sword");
    EXPECT_EQ(remote(), 2);
    // TearDown does not touch the clock, so the test puts the default back itself.
    retry_set_clock(nullptr);
}

TEST_F(Tools, ANewMeshIdReplacesTheSlotAndDropsOldReplies)
{
    slot(0, "Sword", 0, 31);
    tool_mesh_request("Sword");
    // A copy, because g_fetches grows with the later requests and a reference into it could
    // dangle.
    RecordedFetch old = g_fetches.front();
    tool_mesh_request("Sword");
    EXPECT_EQ(g_fetches.size(), 2u);   // the same id: nothing new
    toolbar()->slots[0].mesh_id = 32;
    tool_mesh_request("Sword");
    ToolMeshSlot *s = tool_mesh_find("Sword");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mesh_id, 32);
    EXPECT_EQ(fetched("http://assets.test/uploads/meshes/32.obj"), 1);
    size_t before = g_fetches.size();
    fetch_recorder_answer(old, "");   // the reply for id 31 comes late: no retry, no change
    EXPECT_EQ(g_fetches.size(), before);
    // Attempt 0 means the slot still waits on the first address for id 32; counting the late
    // failure would have moved it on.
    EXPECT_EQ(s->mesh_attempt, 0);
}

TEST_F(Tools, GiveOnJoinToolsFillTheOfflineToolbar)
{
    PlaceTool tools[3] = {};
    std::snprintf(tools[0].name, sizeof tools[0].name, "Sword");
    tools[0].enabled = tools[0].give_on_join = 1;
    std::snprintf(tools[1].name, sizeof tools[1].name, "Trowel");
    tools[1].enabled = 1;   // not given on join
    std::snprintf(tools[2].name, sizeof tools[2].name, "Bomb");
    tools[2].enabled = tools[2].give_on_join = 1;
    tools[2].icon_id = 4, tools[2].mesh_id = 9;
    tools_register_place(tools, 3, false);   // online: defined only
    EXPECT_EQ(toolbar()->count, 0);
    EXPECT_EQ(tool_definition_count(), 3);
    // Slots are packed in order: Trowel is skipped, so Bomb lands in slot 1 although it is entry
    // 2. Sword has no mesh id and goes straight to its local model.
    tools_register_place(tools, 3, true);
    ASSERT_EQ(toolbar()->count, 2);
    EXPECT_STREQ(toolbar()->slots[0].name, "Sword");
    EXPECT_STREQ(toolbar()->slots[1].name, "Bomb");
    EXPECT_EQ(toolbar()->slots[1].mesh_id, 9);
    EXPECT_NE(tool_mesh_find("Bomb"), nullptr);
    EXPECT_EQ(fetched("assets/tools/Sword.obj"), 1);
}

TEST_F(Tools, ToolBricksDefineTheirToolUnderTheirName)
{
    WorldFixture f;
    int32_t i = f.add_brick(3, "Blade");
    Brick *b = brick_get(i);
    b->tool = 1;
    b->mesh_id = 44;
    tool_brick_register(i);
    ASSERT_NE(tool_definition_find("Blade"), nullptr);
    EXPECT_EQ(tool_definition_find("Blade")->mesh_id, 44);
    EXPECT_EQ(fetched("http://assets.test/uploads/meshes/44.obj"), 1);
    // The brick keeps its index and mesh id; only the name changes, so the second registration has
    // to read the name afresh.
    std::snprintf(b->name, sizeof b->name, "Axe");   // renamed: registered again under the new name
    tool_brick_register(i);
    EXPECT_NE(tool_definition_find("Axe"), nullptr);
    EXPECT_NE(tool_mesh_find("Axe"), nullptr);
}

} // namespace
