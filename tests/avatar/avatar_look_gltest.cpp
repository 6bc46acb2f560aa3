// Avatar looks under a real context: the downloads a look starts, templates and
// body packages composed into drawn bodies (and kept valid when the package
// cache evicts), accessories kept across slot swaps, and the look sent as 0x84.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "avatar/avatar.h"
#include "net/web/account_state.h"
#include "net/protocol/connection.h"
#include "net/game.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/request_tag.h"
#include "platform/retry.h"
#include "platform/worker.h"
#include "render/texture.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_obj.h"
#include "tests/support/test_png.h"
#include "tests/support/saved_env.h"
#include "world/instance.h"

namespace {


std::string read_asset(const char *path)
{
    size_t len = 0;
    char *t = platform_read_file(path, &len);
    std::string s = t ? std::string(t, len) : std::string();
    free(t);
    return s;
}

struct AvatarLook : ::testing::Test {
    void SetUp() override
    {
        if (!test_gl_context_open()) GTEST_SKIP() << "no GL context";
        avatar_look_reset();
        fetch_recorder_install();
        api_set_base_url("http://site.test");
        account_reset();
        g_fetches.clear();
    }
    void TearDown() override
    {
        avatar_look_reset();
        fetch_recorder_remove();
        account_reset();
    }
    bool fetched(const std::string &url) const
    {
        for (const RecordedFetch &f : g_fetches)
            if (f.url == url) return true;
        return false;
    }
    void deliver(const char *url, const std::string &body, void *user, HttpCallback cb)
    {
        cb(url, (const unsigned char *)body.data(), body.size(), user);
    }
    // The templates' requests answered with the shipped bodies (or the given texts).
    void load_templates(const std::string &legacy = read_asset("assets/avatar.obj"),
                        const std::string &fresh = read_asset("assets/new.obj"))
    {
        avatar_load_body_templates();
        fetch_recorder_reply("/assets/wasm/avatar.obj", legacy);
        fetch_recorder_reply("/assets/wasm/new.obj", fresh);
        worker_drain();   // the bodies are read on the worker
    }
    // Answers the one recorded request for the URL; false when there is none.
    const RecordedFetch *find(const std::string &url) const
    {
        for (const RecordedFetch &f : g_fetches)
            if (f.url == url) return &f;
        return nullptr;
    }
    bool answer(const std::string &url, const std::string &body)
    {
        for (const RecordedFetch &f : g_fetches)
            if (f.url == url) {
                fetch_recorder_answer(f, body);
                return true;
            }
        return false;
    }
};

const int32_t NO_ACCESSORIES[AVATAR_ACCESSORIES] = {};

TEST_F(AvatarLook, GuestLookRequestsGuestImagesAndBothTemplates)
{
    avatar_set_look(nullptr, 0, 0, 0, NO_ACCESSORIES);
    EXPECT_STREQ(avatar_local_look()->colour, "#eaeaea");
    for (const char *u : {"http://site.test/uploads/shirts/guest.png", "http://site.test/uploads/pants/guest.png",
                          "http://site.test/uploads/heads/19.png", "http://site.test/assets/wasm/avatar.obj",
                          "http://site.test/assets/wasm/new.obj"})
        EXPECT_TRUE(fetched(u)) << u;
    EXPECT_EQ(g_fetches.size(), 5u);
    // Requested templates are not asked for again.
    g_fetches.clear();
    avatar_load_body_templates();
    EXPECT_TRUE(g_fetches.empty());

    // Signed in, an id of 0 keeps the positive one; the colour text sets the body colour.
    account_sign_in("Ann", 77, "qgtok_ann");
    avatar_set_look("#ff8000", 15, 0, 0, NO_ACCESSORIES);
    g_fetches.clear();
    avatar_set_look("#ff8000", 0, 0, 0, NO_ACCESSORIES);
    EXPECT_EQ(avatar_local_look()->shirt, 15);
    EXPECT_TRUE(fetched("http://site.test/uploads/shirts/15.png"));   // its texture is still 0
    AvatarDrawInfo drawn;
    avatar_local_draw_info(&drawn);
    EXPECT_NEAR(drawn.body_colour[0], 1.0, 1e-9);
    EXPECT_NEAR(drawn.body_colour[1], 128 / 255.0, 1e-9);
    avatar_set_look("#zz", 0, 0, 0, NO_ACCESSORIES);
    avatar_local_draw_info(&drawn);
    EXPECT_NEAR(drawn.body_colour[2], 234 / 255.0, 1e-9);
}

TEST_F(AvatarLook, StyleSevenNeverAsksForTheLegacyTemplate)
{
    avatar_local_look()->style = 7;
    avatar_load_body_templates();
    EXPECT_FALSE(fetched("http://site.test/assets/wasm/avatar.obj"));
    EXPECT_TRUE(fetched("http://site.test/assets/wasm/new.obj"));
    avatar_local_look()->style = 9;   // read as 0
    avatar_set_look(nullptr, 0, 0, 0, NO_ACCESSORIES);
    EXPECT_EQ(avatar_local_look()->style, 0);
    EXPECT_TRUE(fetched("http://site.test/assets/wasm/avatar.obj"));
}

TEST_F(AvatarLook, TemplatesComposeTheLocalBodyAndBadRepliesKeepIt)
{
    avatar_local_look()->style = 1;
    load_templates();
    ASSERT_TRUE(avatar_template_loaded(0));
    ASSERT_TRUE(avatar_template_loaded(1));
    const AvatarModel *local = avatar_local_model();
    for (int i = 0; i < AVATAR_PARTS; i++) {
        ASSERT_TRUE(local->parts[i].present) << i;
        const AvatarModel *src = avatar_template(i >= 1 && i <= 3 ? 1 : 0);
        EXPECT_EQ(local->parts[i].mesh.vao, src->parts[i].mesh.vao) << i;
    }
    // Replies no request is out for change nothing and print nothing: the same
    // request answered again, the user values of an older scheme, a tag of another kind.
    uint32_t served = avatar_template(1)->parts[2].mesh.vao;
    testing::internal::CaptureStderr();
    fetch_recorder_reply("/assets/wasm/new.obj", "o Nothing\nv 0 0 0\n");
    avatar_body_template_loaded("", nullptr, 0, (void *)1);
    avatar_body_template_loaded("", nullptr, 0, request_tag_make(REQ_BODY_PACKAGE, 1, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(avatar_template_loaded(1));
    EXPECT_EQ(avatar_template(1)->parts[2].mesh.vao, served) << "kept, not reloaded";

    // An unparsable template is replaced by the shipped body.
    const std::string legacy = read_asset("assets/avatar.obj");
    avatar_look_reset();
    g_fetches.clear();
    avatar_local_look()->style = 1;
    testing::internal::CaptureStderr();
    load_templates(legacy, "o Nothing\nv 0 0 0\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to parse avatar body template"), std::string::npos);
    EXPECT_TRUE(avatar_template_loaded(1)) << "the shipped body in its place";
    for (int i = 0; i < AVATAR_PARTS; i++) {
        ASSERT_TRUE(local->parts[i].present) << i;
        EXPECT_EQ(local->parts[i].mesh.vao, avatar_template(i >= 1 && i <= 3 ? 1 : 0)->parts[i].mesh.vao);
        EXPECT_TRUE(glIsVertexArray(local->parts[i].mesh.vao));
    }

    // Without the shipped files an unparsable reply leaves the template unloaded
    // and the legacy body stands in.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string bare = test_temp_dir("look_unshipped");
    ASSERT_EQ(chdir(bare.c_str()), 0);
    avatar_look_reset();
    g_fetches.clear();
    avatar_local_look()->style = 1;
    testing::internal::CaptureStderr();
    load_templates(legacy, "o Nothing\nv 0 0 0\n");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(avatar_template_loaded(0));
    EXPECT_FALSE(avatar_template_loaded(1));
    for (int i = 0; i < AVATAR_PARTS; i++) {
        ASSERT_TRUE(local->parts[i].present) << i;   // fell back to the legacy body
        EXPECT_EQ(local->parts[i].mesh.vao, avatar_template(0)->parts[i].mesh.vao);
    }
    world_set_clock(nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    test_remove_tree(bare);
}

TEST_F(AvatarLook, ShippedBodiesStandInWhenTheSiteCannotServeThem)
{
    avatar_local_look()->style = 1;
    avatar_load_body_templates();   // both asked of the site
    ASSERT_TRUE(fetched("http://site.test/assets/wasm/avatar.obj"));
    ASSERT_TRUE(fetched("http://site.test/assets/wasm/new.obj"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(answer("http://site.test/assets/wasm/avatar.obj", ""));
    EXPECT_TRUE(answer("http://site.test/assets/wasm/new.obj", ""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load avatar body template"), std::string::npos);
    ASSERT_TRUE(avatar_template_loaded(0));
    ASSERT_TRUE(avatar_template_loaded(1));
    const AvatarModel *local = avatar_local_model();
    for (int i = 0; i < AVATAR_PARTS; i++) {
        ASSERT_TRUE(local->parts[i].present) << i;
        EXPECT_TRUE(glIsVertexArray(local->parts[i].mesh.vao)) << i;
    }
    g_fetches.clear();
    avatar_load_body_templates();
    EXPECT_FALSE(fetched("http://site.test/assets/wasm/new.obj")) << "nothing left to ask for";

    // An offline world reads them on the worker, asking the site for nothing.
    avatar_look_reset();
    g_fetches.clear();
    avatar_load_local_templates();
    EXPECT_FALSE(avatar_template_loaded(1)) << "read beside the frame";
    worker_drain();
    EXPECT_TRUE(avatar_template_loaded(0));
    EXPECT_TRUE(avatar_template_loaded(1));
    EXPECT_TRUE(g_fetches.empty());
}

// How often the worker parsed a body with a head: the verbose lines of its reads.
size_t head_reads(const std::string &out)
{
    size_t n = 0;
    for (size_t at = 0; (at = out.find("-> Head\n", at)) != std::string::npos; at++) n++;
    return n;
}

// The shipped bodies of an offline world are read and parsed on the worker, once
// however often they are asked for while the read is out, and compose the local
// body as a load at once would; without the files nothing is read and nothing
// printed, and the site is still asked.
TEST_F(AvatarLook, AnOfflineWorldsShippedBodiesAreReadOnceOnTheWorker)
{
    avatar_local_look()->style = 1;
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 5; frame++) avatar_load_local_templates();
    const AvatarModel *local = avatar_local_model();
    EXPECT_FALSE(avatar_template_loaded(0));
    EXPECT_FALSE(avatar_template_loaded(1));
    EXPECT_FALSE(local->parts[1].present) << "nothing drawn before the read finishes";
    worker_drain();
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    EXPECT_EQ(head_reads(out), 2u) << "one read of each file";
    ASSERT_TRUE(avatar_template_loaded(0));
    ASSERT_TRUE(avatar_template_loaded(1));
    const std::string fresh = read_asset("assets/new.obj");
    AvatarModel at_once = {};
    ASSERT_TRUE(avatar_obj_load(&at_once, fresh.data(), fresh.size()));
    for (int i = 0; i < AVATAR_PARTS; i++) {
        ASSERT_TRUE(local->parts[i].present) << i;
        EXPECT_EQ(local->parts[i].mesh.vao, avatar_template(i >= 1 && i <= 3 ? 1 : 0)->parts[i].mesh.vao) << i;
        EXPECT_TRUE(glIsVertexArray(local->parts[i].mesh.vao)) << i;
        EXPECT_EQ(avatar_template(1)->parts[i].mesh.index_count, at_once.parts[i].mesh.index_count) << i;
    }
    avatar_model_free(&at_once);
    EXPECT_TRUE(g_fetches.empty());

    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string bare = test_temp_dir("look_shipped_missing");
    ASSERT_EQ(chdir(bare.c_str()), 0);
    avatar_look_reset();
    testing::internal::CaptureStderr();
    avatar_load_local_templates();
    worker_drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(avatar_template_loaded(0));
    EXPECT_FALSE(avatar_template_loaded(1));
    avatar_load_body_templates();
    EXPECT_TRUE(fetched("http://site.test/assets/wasm/new.obj")) << "left to the download";
    ASSERT_EQ(chdir(cwd), 0);
    test_remove_tree(bare);
}

std::atomic<bool> g_worker_held, g_worker_release;
void hold_worker(void *)
{
    g_worker_held = true;
    while (!g_worker_release) std::this_thread::yield();
}
void no_finish(void *) {}

// With the worker's queue full the shipped bodies are read and stored at once, as
// downloaded ones are.
TEST_F(AvatarLook, AFullWorkerQueueReadsTheShippedBodiesAtOnce)
{
    g_worker_held = g_worker_release = false;
    ASSERT_TRUE(worker_submit(hold_worker, no_finish, nullptr, nullptr));
    while (!g_worker_held) std::this_thread::yield();
    int queued = 0;
    while (queued <= WORKER_QUEUE_MAX && worker_submit(no_finish, no_finish, nullptr, nullptr)) queued++;
    avatar_load_local_templates();
    bool loaded = avatar_template_loaded(0) && avatar_template_loaded(1);
    bool drawn = avatar_local_model()->parts[1].present;
    g_worker_release = true;   // before any check can end the test
    worker_drain();
    EXPECT_EQ(queued, WORKER_QUEUE_MAX);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(drawn);
}

// The site's template, read on the worker before a shipped read was asked for, is
// stored first: the shipped body finishing after it does not replace it. The
// other template, with no site body yet, takes the shipped one.
TEST_F(AvatarLook, ASiteTemplateStoredWhileTheShippedReadIsOutIsKept)
{
    avatar_load_body_templates();
    const std::string site_new = test_grid_obj(6, "Head");   // a head only, unlike the shipped body
    ASSERT_EQ(fetch_recorder_reply("/assets/wasm/new.obj", site_new), 1);   // being read
    avatar_load_local_templates();
    worker_drain();
    ASSERT_TRUE(avatar_template_loaded(1));
    const AvatarModel *t = avatar_template(1);
    EXPECT_TRUE(t->parts[0].present);
    EXPECT_EQ(t->parts[0].mesh.index_count, 6 * 6 * 2 * 3);
    for (int i = 1; i < AVATAR_PARTS; i++) EXPECT_FALSE(t->parts[i].present) << i << ": the shipped body's";
    EXPECT_TRUE(avatar_template_loaded(0)) << "the shipped legacy body";
    EXPECT_TRUE(avatar_template(0)->parts[1].present);
}

// A reset while the shipped reads are out drops them; reads asked for after the
// reset are not refused as already out, and only they are stored.
TEST_F(AvatarLook, ShippedReadsOutAtAResetAreDropped)
{
    avatar_load_local_templates();
    avatar_look_reset();
    worker_drain();
    EXPECT_FALSE(avatar_template_loaded(0));
    EXPECT_FALSE(avatar_template_loaded(1));
    for (int i = 0; i < AVATAR_PARTS; i++) EXPECT_FALSE(avatar_local_model()->parts[i].present) << i;

    log_set_verbose(1);
    testing::internal::CaptureStdout();
    avatar_load_local_templates();
    avatar_look_reset();
    avatar_load_local_templates();   // the newer request
    worker_drain();
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    EXPECT_EQ(head_reads(out), 4u) << "both pairs were read";
    size_t stored = 0;
    for (size_t at = 0; (at = out.find("[Avatar] new body ready", at)) != std::string::npos; at++) stored++;
    EXPECT_EQ(stored, 1u) << "only the newer read is stored";
    EXPECT_TRUE(avatar_template_loaded(0));
    EXPECT_TRUE(avatar_template_loaded(1));
}

// Offline: every try fails. Asked for by every frame's draw, the template is
// fetched again only after the retry rule's growing waits, and the failure is
// printed once per try, not once a frame.
TEST_F(AvatarLook, AFailingTemplateIsAskedForOnTheRetryRuleNotEveryFrame)
{
    static double now = 100.0;
    retry_set_clock([] { return now; });
    avatar_local_look()->style = 7;   // the new template only
    // In a folder without the shipped bodies, which would otherwise stand in at the first failure.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string bare = test_temp_dir("look_retry_unshipped");
    ASSERT_EQ(chdir(bare.c_str()), 0);
    testing::internal::CaptureStderr();
    int fetches = 0;
    for (int frame = 0; frame < 12 * 60 * 60; frame++, now += 1.0 / 60) {   // twelve minutes at 60 fps
        g_fetches.clear();
        avatar_load_body_templates();
        for (const RecordedFetch &f : g_fetches) {
            ASSERT_EQ(f.url, "http://site.test/assets/wasm/new.obj");
            fetches++;
            fetch_recorder_answer(f, "");
        }
    }
    std::string err = testing::internal::GetCapturedStderr();
    size_t printed = 0;
    for (size_t at = 0; (at = err.find("Failed to load avatar body template", at)) != std::string::npos; at++) printed++;
    EXPECT_EQ(fetches, RETRY_MAX_TRIES);
    EXPECT_EQ(printed, (size_t)RETRY_MAX_TRIES);
    EXPECT_FALSE(avatar_template_loaded(1));
    ASSERT_EQ(chdir(cwd), 0);
    test_remove_tree(bare);
    // A body that does come (from the shipped files) is taken once read.
    avatar_load_local_templates();
    worker_drain();
    EXPECT_TRUE(avatar_template_loaded(1));
    retry_set_clock(nullptr);
}

TEST_F(AvatarLook, PackagesReplaceSourcesAndEvictionKeepsBodiesValid)
{
    load_templates();
    ASSERT_TRUE(avatar_template_loaded(0) && avatar_template_loaded(1));
    const std::string legacy_body = read_asset("assets/avatar.obj");
    LocalLook *L = avatar_local_look();
    L->package = 12;
    L->style = 5;
    avatar_load_body_templates();
    EXPECT_TRUE(fetched("http://site.test/uploads/packages/12_legacy.obj"));
    EXPECT_TRUE(fetched("http://site.test/uploads/packages/12_new.obj"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(answer("http://site.test/uploads/packages/12_legacy.obj", legacy_body));
    ASSERT_TRUE(answer("http://site.test/uploads/packages/12_new.obj", ""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load package body 12"), std::string::npos);
    AvatarPackageEntry *e = avatar_package_entry(0);
    ASSERT_EQ(e->id, 12);
    const AvatarModel *local = avatar_local_model();
    // Style 5: head, torso and arms new (from the new template), legs from the package's legacy body.
    EXPECT_EQ(local->parts[1].mesh.vao, avatar_template(1)->parts[1].mesh.vao);
    EXPECT_EQ(local->parts[0].mesh.vao, avatar_template(1)->parts[0].mesh.vao);
    EXPECT_EQ(local->parts[4].mesh.vao, e->legacy.parts[4].mesh.vao);

    // A remote player on the same package; five more packages fill the cache
    // and a sixth evicts entry 0, which both bodies borrow from.
    AvatarRemote *r = avatar_remote(3);
    r->alive = 1;
    r->package = 12;
    r->style = 0;
    avatar_compose_remote_body(3);
    EXPECT_EQ(r->model.parts[1].mesh.vao, e->legacy.parts[1].mesh.vao);   // style 0: all legacy
    g_fetches.clear();
    for (int p = 50; p < 56; p++) {
        avatar_package_request(p);
        ASSERT_TRUE(answer("http://site.test/uploads/packages/" + std::to_string(p) + "_legacy.obj", legacy_body));
    }
    // Every present part of a composed body belongs to a model that is still loaded.
    auto owned = [](uint32_t vao) {
        for (int w = 0; w < 2; w++)
            for (const AvatarPart &p : avatar_template(w)->parts)
                if (avatar_template_loaded(w) && p.present && p.mesh.vao == vao) return true;
        for (int i = 0; i < AVATAR_PACKAGE_ENTRIES; i++) {
            const AvatarPackageEntry *q = avatar_package_entry(i);
            for (int k = 0; k < AVATAR_PARTS; k++)
                if ((q->legacy_loaded && q->legacy.parts[k].present && q->legacy.parts[k].mesh.vao == vao) ||
                    (q->new_loaded && q->fresh.parts[k].present && q->fresh.parts[k].mesh.vao == vao))
                    return true;
        }
        return false;
    };
    for (const AvatarModel *m : {local, (const AvatarModel *)&r->model})
        for (int i = 0; i < AVATAR_PARTS; i++) {
            ASSERT_TRUE(m->parts[i].present) << i;
            EXPECT_TRUE(owned(m->parts[i].mesh.vao)) << i;
        }
    // The next composition after the eviction asked for package 12 again.
    EXPECT_TRUE(fetched("http://site.test/uploads/packages/12_legacy.obj"));
    bool twelve_loaded = false;
    for (int i = 0; i < AVATAR_PACKAGE_ENTRIES; i++)
        twelve_loaded = twelve_loaded || (avatar_package_entry(i)->id == 12 && avatar_package_entry(i)->legacy_loaded);
    EXPECT_FALSE(twelve_loaded);
}

TEST_F(AvatarLook, AccessoriesFollowTheirIdsAcrossSlots)
{
    const std::string hat = "o Hat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[2] = 501;
    ids[5] = 502;
    avatar_load_accessories(0, ids);
    EXPECT_TRUE(fetched("http://site.test/uploads/accessories/501.obj"));
    EXPECT_TRUE(fetched("http://site.test/uploads/accessories/502.png"));
    ASSERT_EQ(g_fetches.size(), 4u);
    void *model2 = (void *)g_fetches[0].tag, *model5 = (void *)g_fetches[2].tag;
    deliver("", hat, model2, avatar_accessory_loaded);
    deliver("", hat + "o Torso\nf 1 2 3\n", model5, avatar_accessory_loaded);
    AttachmentModel *acc = avatar_local_accessories();
    EXPECT_FALSE(acc[2].loaded) << "read on the worker";
    worker_drain();
    ASSERT_TRUE(acc[2].loaded);
    ASSERT_TRUE(acc[5].loaded);
    uint32_t vao2 = acc[2].slots[0].gpu.vao;

    g_fetches.clear();
    std::swap(ids[2], ids[5]);
    avatar_load_accessories(0, ids);
    EXPECT_TRUE(g_fetches.empty());
    EXPECT_EQ(acc[5].slots[0].gpu.vao, vao2);
    EXPECT_EQ(acc[2].slot_count, 2);

    // Replies for slots past 10, players not alive or values no request made are ignored.
    deliver("", hat, request_tag_make(REQ_ACCESSORY_MODEL, 11, 1), avatar_accessory_loaded);
    deliver("", hat, request_tag_make(REQ_ACCESSORY_MODEL, 4 * AVATAR_ACCESSORIES + 1, 1), avatar_accessory_loaded);
    deliver("", hat, (void *)(intptr_t)2, avatar_accessory_loaded);
    EXPECT_FALSE(avatar_remote(3)->accessories[1].loaded);
    ids[5] = 0;
    avatar_load_accessories(0, ids);
    EXPECT_FALSE(acc[5].loaded);
}

TEST_F(AvatarLook, AccessoryImageThatIsNoPngIsAskedForOnceMoreFromTheServiceSite)
{
    SavedEnv site("QG_PRODUCTION_SITE");
    setenv("QG_PRODUCTION_SITE", "https://site.prod", 1);
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[3] = 77;
    avatar_load_accessories(0, ids);
    ASSERT_EQ(g_fetches.size(), 2u);
    void *image = (void *)g_fetches[1].tag;
    g_fetches.clear();
    deliver("", "<html>Not found</html>", image, on_accessory_texture_loaded);
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(g_fetches[0].url, "https://site.prod/uploads/accessories/77.png");
    EXPECT_EQ((void *)g_fetches[0].tag, image);
    g_fetches.clear();
    deliver("", "", image, on_accessory_texture_loaded);       // the retry failed too
    EXPECT_TRUE(g_fetches.empty());
    deliver("", test_png_2x2(), image, on_accessory_texture_loaded);
    worker_drain();   // decoded on the worker
    EXPECT_NE(avatar_local_accessory_textures()[3], 0);
}

// Accessories come from the web API's asset site: a local service holds no
// uploads, so theirs are asked of the production site while clothing and
// bodies still come from the local service.
TEST_F(AvatarLook, AccessoriesOfALocalServiceComeFromTheProductionSite)
{
    SavedEnv site("QG_PRODUCTION_SITE");
    setenv("QG_PRODUCTION_SITE", "https://site.prod", 1);
    api_set_base_url("http://127.0.0.1:9");
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[1] = 61;
    avatar_load_accessories(0, ids);
    EXPECT_TRUE(fetched("https://site.prod/uploads/accessories/61.obj"));
    EXPECT_TRUE(fetched("https://site.prod/uploads/accessories/61.png"));
    avatar_clothing_request(0, 0, 8);
    EXPECT_TRUE(fetched("http://127.0.0.1:9/uploads/shirts/8.png"));
}

// A download still out when its slot's accessory is replaced, or when its
// player leaves and another takes the slot, fills nothing.
TEST_F(AvatarLook, LateAccessoryRepliesNeverReachTheCurrentWearer)
{
    const std::string hat = "o Hat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[1] = 601;
    avatar_load_accessories(0, ids);
    ASSERT_EQ(g_fetches.size(), 2u);
    RecordedFetch old_model = g_fetches[0], old_image = g_fetches[1];
    g_fetches.clear();
    ids[1] = 602;   // replaced before the first one came
    avatar_load_accessories(0, ids);
    ASSERT_EQ(g_fetches.size(), 2u);
    fetch_recorder_answer(old_model, hat);
    fetch_recorder_answer(old_image, test_png_2x2());
    EXPECT_FALSE(avatar_local_accessories()[1].loaded) << "601's model on the 602 slot";
    EXPECT_EQ(avatar_local_accessory_textures()[1], 0);
    fetch_recorder_answer(g_fetches[0], hat);
    EXPECT_TRUE(avatar_local_accessories()[1].loaded);

    // Remote player 2 asks for an accessory and leaves; a new player takes the slot.
    AvatarRemote *r = avatar_remote(1);
    r->alive = 1;
    g_fetches.clear();
    int32_t theirs[AVATAR_ACCESSORIES] = {};
    theirs[0] = 700;
    avatar_load_accessories(2, theirs);
    ASSERT_EQ(g_fetches.size(), 2u);
    RecordedFetch left_model = g_fetches[0], left_image = g_fetches[1];
    avatar_remote_release(1);
    r->alive = 1;   // the next player in that slot, wearing nothing yet
    fetch_recorder_answer(left_model, hat);
    fetch_recorder_answer(left_image, test_png_2x2());
    EXPECT_FALSE(r->accessories[0].loaded);
    EXPECT_EQ(r->accessory_textures[0], 0);
    // Even when the newcomer wears the same item, the old request stays stale.
    g_fetches.clear();
    avatar_load_accessories(2, theirs);
    fetch_recorder_answer(left_model, hat);
    EXPECT_FALSE(r->accessories[0].loaded);
    fetch_recorder_answer(g_fetches[0], hat);
    EXPECT_TRUE(r->accessories[0].loaded);
}

TEST_F(AvatarLook, EditorLookIsSentAsMessage0x84OnlyWhenConnected)
{
    EditorLook saved = {"#12ab34", 11, 12, 13, 5, 12, {}, 0};
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) saved.accessories[i] = 100 + i;
    g_game.connection.socket = -1;
    g_game.session.online = 0;
    game_apply_editor_look(&saved);   // offline: the look changes, nothing is sent
    EXPECT_EQ(avatar_local_look()->shirt, 11);
    EXPECT_EQ(avatar_editor_look()->primary_accessory, 100);

    int other = game_peer_pair(&g_game.connection);
    ASSERT_GE(other, 0);
    g_game.session.online = 1;
    saved.shirt = 21;
    game_apply_editor_look(&saved);
    std::vector<GamePeerFrame> f = game_peer_read_frames(other, 1);
    net_close(&g_game.connection);
    close(other);
    g_game.session.online = 0;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, 0x84);
    auto be32 = [](uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; };
    std::string want = "#12ab34" + be32(21) + be32(12) + be32(13) + be32(101);
    for (int i = 0; i < AVATAR_ACCESSORIES; i++) want += be32(100 + i);
    for (int e : {100, 101, 102, 0, 0, 0, 0, 0}) want += be32(e);
    EXPECT_EQ(f[0].payload, want);
}

// Clothing replies are decoded on the worker: the texture appears when the
// decode finishes on the main thread, only for the image the slot still asks
// for, refused from the header above 2048 a side and kept at most 1024 a side.
TEST_F(AvatarLook, ClothingIsDecodedOnTheWorkerForTheImageStillAskedFor)
{
    auto shirt = [] {
        AvatarDrawInfo info;
        avatar_local_draw_info(&info);
        return info.shirt_texture;
    };
    avatar_set_look(nullptr, 21, 0, 0, NO_ACCESSORIES);
    const RecordedFetch *f21 = find("http://site.test/uploads/shirts/21.png");
    ASSERT_NE(f21, nullptr);
    std::string red = test_png_solid(1500, 600, 255, 0, 0);
    f21->cb(f21->url.c_str(), (const unsigned char *)red.data(), red.size(), (void *)f21->tag);
    EXPECT_EQ(shirt(), 0u) << "decoded beside the frame, not inside the download's callback";
    worker_drain();
    uint32_t first = shirt();
    ASSERT_NE(first, 0u);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(texture_get_size((int32_t)first, &w, &h));
    EXPECT_EQ(w, AVATAR_PICTURE_FIT);
    EXPECT_EQ(h, 410);   // its shape kept

    // The look asks for another shirt while the last one decodes: that decode is dropped.
    avatar_set_look(nullptr, 22, 0, 0, NO_ACCESSORIES);
    const RecordedFetch f22 = *find("http://site.test/uploads/shirts/22.png");
    std::string blue = test_png_solid(64, 64, 0, 0, 255);
    f22.cb(f22.url.c_str(), (const unsigned char *)blue.data(), blue.size(), (void *)f22.tag);
    avatar_set_look(nullptr, 23, 0, 0, NO_ACCESSORIES);
    worker_drain();
    EXPECT_EQ(shirt(), first);
    fetch_recorder_answer(f22, blue);   // and a late reply for it too
    EXPECT_EQ(shirt(), first);
    fetch_recorder_answer(*find("http://site.test/uploads/shirts/23.png"), blue);
    EXPECT_NE(shirt(), first);
    EXPECT_TRUE(glIsTexture(shirt()));
    EXPECT_FALSE(glIsTexture(first));

    // Too large from the header: refused, reported, the texture kept. A failed
    // download is not asked for again by the frames that follow.
    uint32_t kept = shirt();
    struct Case {
        int32_t id;
        std::string body;
        const char *message;
    } cases[] = {
        {24, test_png_solid(AVATAR_PICTURE_MAX_SIDE + 1, 4, 0, 255, 0), "Failed to decode clothing image"},
        {25, "", "Failed to load clothing image"},
    };
    for (const Case &c : cases) {
        avatar_set_look(nullptr, c.id, 0, 0, NO_ACCESSORIES);
        std::string url = "http://site.test/uploads/shirts/" + std::to_string(c.id) + ".png";
        testing::internal::CaptureStderr();
        fetch_recorder_answer(*find(url), c.body);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string(c.message) + " " + url), std::string::npos) << err;
        EXPECT_EQ(shirt(), kept) << c.id;
    }
    g_fetches.clear();
    for (int frame = 0; frame < 600; frame++) shirt();
    EXPECT_TRUE(g_fetches.empty());
}

// A remote player's image still decoding when the player leaves dresses nobody,
// not even the next player in the slot.
TEST_F(AvatarLook, ARemoteImageDecodingWhenItsPlayerLeavesIsDropped)
{
    AvatarRemote *r = avatar_remote(4);
    r->alive = 1;
    avatar_clothing_request(5, 1, 31);
    const RecordedFetch f = *find("http://site.test/uploads/pants/31.png");
    std::string png = test_png_2x2();
    f.cb(f.url.c_str(), (const unsigned char *)png.data(), png.size(), (void *)f.tag);
    avatar_remote_release(4);
    r->alive = 1;
    worker_drain();
    EXPECT_EQ(r->pants_texture, 0u);
    avatar_clothing_request(5, 1, 31);   // the newcomer wears the same
    fetch_recorder_answer(g_fetches.back(), png);
    EXPECT_NE(r->pants_texture, 0u);
    r->alive = 0;
}

// The same for an accessory's image: replaced while it decodes, it fills nothing.
TEST_F(AvatarLook, AnAccessoryImageReplacedWhileItDecodesIsDropped)
{
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[4] = 801;
    avatar_load_accessories(0, ids);
    const RecordedFetch image = *find("http://site.test/uploads/accessories/801.png");
    std::string png = test_png_2x2();
    image.cb(image.url.c_str(), (const unsigned char *)png.data(), png.size(), (void *)image.tag);
    EXPECT_EQ(avatar_local_accessory_textures()[4], 0) << "decoded on the worker";
    ids[4] = 802;
    avatar_load_accessories(0, ids);
    worker_drain();
    EXPECT_EQ(avatar_local_accessory_textures()[4], 0);
    EXPECT_EQ(avatar_local_accessories()[4].pixels, nullptr);
    fetch_recorder_answer(*find("http://site.test/uploads/accessories/802.png"), png);
    EXPECT_NE(avatar_local_accessory_textures()[4], 0);
    EXPECT_EQ(avatar_local_accessories()[4].width, 2);
}

// Accessory models are read and decimated on the worker: what is drawn then equals
// what reading and uploading at once gives; a model whose slot was given another
// accessory while it was read, or whose look was reset, fills nothing.
TEST_F(AvatarLook, AccessoryModelsReadOnTheWorkerDrawAsAtOnceAndLateOnesAreDropped)
{
    const std::string hat = test_grid_obj(30, "Hat");   // 1800 triangles
    render_set_mesh_budget(300);
    AttachmentModel at_once = {};
    attachment_model_load_obj(&at_once, hat.data(), hat.size());
    int32_t ids[AVATAR_ACCESSORIES] = {};
    ids[4] = 801;
    avatar_load_accessories(0, ids);
    const RecordedFetch first = *find("http://site.test/uploads/accessories/801.obj");
    deliver(first.url.c_str(), hat, (void *)first.tag, first.cb);
    AttachmentModel *acc = avatar_local_accessories();
    EXPECT_FALSE(acc[4].loaded) << "being read";
    ids[4] = 802;   // replaced meanwhile
    avatar_load_accessories(0, ids);
    worker_drain();
    EXPECT_FALSE(acc[4].loaded) << "801's model on the 802 slot";
    ASSERT_TRUE(answer("http://site.test/uploads/accessories/802.obj", hat));
    ASSERT_TRUE(acc[4].loaded);
    ASSERT_EQ(acc[4].slot_count, at_once.slot_count);
    const GpuMesh &got = acc[4].slots[0].gpu, &want = at_once.slots[0].gpu;
    EXPECT_EQ(got.index_count, want.index_count);
    EXPECT_LT(got.index_count, 1800 * 3);
    EXPECT_EQ(got.cpu_index_count, 1800 * 3);
    EXPECT_EQ(got.radius, want.radius);
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(got.min[a], want.min[a]) << a;
        EXPECT_EQ(got.max[a], want.max[a]) << a;
    }
    EXPECT_EQ(acc[4].slots[0].mesh.index_count, 1800u * 3);   // the CPU mesh keeps every triangle
    attachment_model_free(&at_once);
    render_set_mesh_budget(0);

    // A body template being read when the look is reset.
    avatar_load_body_templates();
    const RecordedFetch body = *find("http://site.test/assets/wasm/new.obj");
    deliver(body.url.c_str(), read_asset("assets/new.obj"), (void *)body.tag, body.cb);
    avatar_look_reset();
    worker_drain();
    EXPECT_FALSE(avatar_template_loaded(1));
}

AttachmentModel g_owned;        // the one model the re-decimation test's owner holds
bool g_owner_holds;
AttachmentModel *owned_model(void *) { return g_owner_holds ? &g_owned : nullptr; }

// A budget change makes a model's levels again on the worker: the old one is drawn
// until the new one is swapped in, and it equals an upload at once under that budget;
// of two jobs out only the newer one lands; a model read again meanwhile, or one
// its owner no longer holds, takes nothing.
TEST_F(AvatarLook, AModelsLevelsAreMadeAgainOnTheWorkerAndSwappedWhenReady)
{
    const std::string hat = test_grid_obj(30, "Hat");   // 1800 triangles
    render_set_mesh_budget(0);
    g_owned = {};
    g_owner_holds = true;
    attachment_model_load_obj(&g_owned, hat.data(), hat.size());
    ASSERT_EQ(g_owned.slot_count, 1);
    const GpuMesh &drawn = g_owned.slots[0].gpu;
    uint32_t old_vao = drawn.vao;

    render_set_mesh_budget(300);
    AttachmentModel at_once = {};
    attachment_model_load_obj(&at_once, hat.data(), hat.size());
    attachment_model_relod(&g_owned, owned_model, nullptr);
    EXPECT_EQ(drawn.vao, old_vao) << "the old level is drawn meanwhile";
    EXPECT_EQ(drawn.index_count, 1800 * 3);
    worker_drain();
    EXPECT_EQ(drawn.index_count, at_once.slots[0].gpu.index_count);
    EXPECT_LT(drawn.index_count, 1800 * 3);
    EXPECT_EQ(drawn.cpu_index_count, 1800 * 3);
    EXPECT_EQ(drawn.radius, at_once.slots[0].gpu.radius);
    EXPECT_TRUE(g_owned.slots[0].uploaded);
    attachment_model_free(&at_once);

    attachment_model_relod(&g_owned, owned_model, nullptr);   // for 300, then at once for none
    render_set_mesh_budget(0);
    attachment_model_relod(&g_owned, owned_model, nullptr);
    worker_drain();
    EXPECT_EQ(drawn.index_count, 1800 * 3) << "the newer job's level";

    render_set_mesh_budget(300);
    attachment_model_relod(&g_owned, owned_model, nullptr);
    const std::string small = test_grid_obj(4, "Hat");
    attachment_model_load_obj(&g_owned, small.data(), small.size());   // read again meanwhile
    worker_drain();
    EXPECT_EQ(drawn.index_count, 32 * 3);
    EXPECT_EQ(g_owned.slots[0].mesh.index_count, 32u * 3);

    render_set_mesh_budget(0);
    attachment_model_load_obj(&g_owned, hat.data(), hat.size());
    render_set_mesh_budget(300);
    attachment_model_relod(&g_owned, owned_model, nullptr);
    g_owner_holds = false;
    worker_drain();
    EXPECT_EQ(drawn.index_count, 1800 * 3) << "no owner: nothing swapped";
    attachment_model_free(&g_owned);
    render_set_mesh_budget(0);
}

// Body downloads answer only the request their slot has out: a template asked
// for before a reset, and a package download of an entry that was evicted and
// taken again meanwhile, fill nothing.
TEST_F(AvatarLook, BodyRepliesOfReplacedRequestsAreDropped)
{
    const std::string fresh = read_asset("assets/new.obj"), legacy = read_asset("assets/avatar.obj");
    avatar_load_body_templates();
    const RecordedFetch before = *find("http://site.test/assets/wasm/new.obj");
    avatar_look_reset();
    g_fetches.clear();
    avatar_load_body_templates();
    fetch_recorder_answer(before, fresh);
    EXPECT_FALSE(avatar_template_loaded(1));
    ASSERT_TRUE(answer("http://site.test/assets/wasm/new.obj", fresh));
    EXPECT_TRUE(avatar_template_loaded(1));

    for (int p = 1; p <= AVATAR_PACKAGE_ENTRIES; p++) avatar_package_request(p);
    const RecordedFetch first = *find("http://site.test/uploads/packages/1_legacy.obj");
    avatar_package_request(40);   // takes entry 0 from package 1
    avatar_package_request(1);    // and package 1 takes it back: a new request
    AvatarPackageEntry *e = avatar_package_entry(0);
    ASSERT_EQ(e->id, 1);
    fetch_recorder_answer(first, legacy);
    EXPECT_FALSE(e->legacy_loaded);
    EXPECT_NE(e->legacy_request, 0u) << "the current request is still out";
    fetch_recorder_answer(g_fetches[g_fetches.size() - 2], legacy);   // 1_legacy again, the current one
    EXPECT_EQ(g_fetches[g_fetches.size() - 2].url, "http://site.test/uploads/packages/1_legacy.obj");
    EXPECT_TRUE(e->legacy_loaded);
}

// Another account, or nobody: the last account's clothes, accessories and look
// are taken off the local player, its replies still out are dropped, the guest
// clothes are asked for, and the next account does not keep its item ids.
TEST_F(AvatarLook, AnAccountChangeTakesOffTheLastAccountsLook)
{
    account_sign_in("Ann", 77, "qgtok_ann");
    int32_t gear[AVATAR_ACCESSORIES] = {};
    gear[0] = 900;
    EditorLook saved = {"#ff8000", 15, 16, 17, 1, 0, {}, 0};
    memcpy(saved.accessories, gear, sizeof gear);
    avatar_apply_editor_look(&saved);
    std::string png = test_png_2x2();
    ASSERT_TRUE(answer("http://site.test/uploads/shirts/15.png", png));
    ASSERT_TRUE(answer("http://site.test/uploads/accessories/900.obj", "o Hat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_TRUE(answer("http://site.test/uploads/accessories/900.png", png));
    AvatarDrawInfo info;
    avatar_local_draw_info(&info);
    uint32_t ann_shirt = info.shirt_texture;
    ASSERT_NE(ann_shirt, 0u);
    ASSERT_TRUE(avatar_local_accessories()[0].loaded);
    const RecordedFetch pants = *find("http://site.test/uploads/pants/16.png");

    g_fetches.clear();
    account_sign_out();
    const LocalLook *L = avatar_local_look();
    EXPECT_EQ(L->shirt, 0);
    EXPECT_EQ(L->pants, 0);
    EXPECT_EQ(L->head, 0);
    EXPECT_EQ(L->accessories[0], 0);
    EXPECT_EQ(L->style, 0);
    EXPECT_STREQ(L->colour, "#eaeaea");
    EXPECT_EQ(avatar_editor_look()->colour[0], 0);
    EXPECT_FALSE(avatar_local_accessories()[0].loaded);
    EXPECT_EQ(avatar_local_accessory_textures()[0], 0);
    avatar_local_draw_info(&info);
    EXPECT_EQ(info.shirt_texture, 0u);
    EXPECT_FALSE(glIsTexture(ann_shirt));
    for (const char *u : {"http://site.test/uploads/shirts/guest.png", "http://site.test/uploads/pants/guest.png",
                          "http://site.test/uploads/heads/19.png"})
        EXPECT_TRUE(fetched(u)) << u;
    fetch_recorder_answer(pants, png);   // Ann's trousers, late
    avatar_local_draw_info(&info);
    EXPECT_EQ(info.pants_texture, 0u);

    // Bob signs in and his look names no shirt: he does not keep Ann's.
    account_sign_in("Bob", 88, "qgtok_bob");
    g_fetches.clear();
    avatar_set_look("#00ff00", 0, 0, 0, NO_ACCESSORIES);
    EXPECT_EQ(avatar_local_look()->shirt, 0);
    EXPECT_TRUE(fetched("http://site.test/uploads/shirts/guest.png"));
    EXPECT_FALSE(fetched("http://site.test/uploads/shirts/15.png"));
}

// Tool images and the images of accessories shown on bricks are decoded on
// the worker too, and dropped when their slot was emptied meanwhile.
TEST_F(AvatarLook, ToolAndBrickModelImagesAreDecodedOnTheWorker)
{
    std::string png = test_png_solid(4, 2, 0, 255, 0);
    tool_mesh_request("Sword");
    ASSERT_EQ(g_fetches.size(), 2u);
    const RecordedFetch image = *find("assets/tools/Sword_Tex.png");
    image.cb(image.url.c_str(), (const unsigned char *)png.data(), png.size(), (void *)image.tag);
    EXPECT_EQ(tool_mesh_find("Sword")->texture, 0) << "decoded on the worker";
    worker_drain();
    EXPECT_NE(tool_mesh_find("Sword")->texture, 0);
    EXPECT_EQ(tool_mesh_find("Sword")->model.width, 4);
    image.cb(image.url.c_str(), (const unsigned char *)png.data(), png.size(), (void *)image.tag);
    tool_meshes_reset();
    tool_mesh_request("Sword");
    worker_drain();
    EXPECT_EQ(tool_mesh_find("Sword")->texture, 0) << "the emptied slot's decode filled the new one";
    g_fetches.clear();

    accessory_model_request(42);
    ASSERT_EQ(g_fetches.size(), 2u);   // the brick model's obj and png
    const RecordedFetch brick_image = g_fetches[1];
    ASSERT_NE(brick_image.url.find("/uploads/accessories/42.png"), std::string::npos) << brick_image.url;
    brick_image.cb(brick_image.url.c_str(), (const unsigned char *)png.data(), png.size(), (void *)brick_image.tag);
    AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(42, false));
    EXPECT_EQ(e->texture, 0);
    EXPECT_NE(e->texture_request, 0u) << "still awaited while it decodes";
    worker_drain();
    EXPECT_NE(e->texture, 0);
    EXPECT_EQ(e->texture_request, 0u);
    tool_meshes_reset();
    accessory_cache_reset();
}

// A triangle budget change uploads every accessory model again under the new
// budget: the local avatar's, a remote player's and a brick's cached one.
TEST_F(AvatarLook, ABudgetChangeUploadsEveryAccessoryAgain)
{
    std::string obj = "o Hat\n";
    char line[80];
    const int n = 40;   // 3200 triangles
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) {
            std::snprintf(line, sizeof line, "v %d %d %d\n", i, (i * j) % 3, j);
            obj += line;
        }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, c, b, b, c, d);
            obj += line;
        }
    AccessoryModelCacheEntry *entry = accessory_cache_entry(avatar_slot_find(700, true));
    ASSERT_NE(entry, nullptr);
    AttachmentModel *models[] = {&avatar_local_accessories()[0], &avatar_remote(5)->accessories[3], &entry->model};
    auto triangles = [](const AttachmentModel *m) {
        for (const AttachmentSlot &s : m->slots)
            if (s.uploaded) return (int)s.gpu.index_count / 3;
        return 0;
    };
    for (AttachmentModel *m : models) {
        attachment_model_load_obj(m, obj.data(), obj.size());
        ASSERT_TRUE(m->loaded);
        EXPECT_EQ(triangles(m), 3200);
    }
    render_set_mesh_budget(400);
    avatar_accessories_reupload();
    worker_drain();   // each model's levels are made again on the worker
    for (AttachmentModel *m : models) {
        EXPECT_GT(triangles(m), 0);
        EXPECT_LE(triangles(m), 800) << "decimated under the budget";
    }
    render_set_mesh_budget(0);
    avatar_accessories_reupload();
    worker_drain();
    for (AttachmentModel *m : models) EXPECT_EQ(triangles(m), 3200);
    attachment_model_free(models[0]);
    avatar_remote_release(5);
    accessory_cache_reset();
}

}  // namespace
