// The avatar preview under a real context: it draws only inside its rectangle
// and puts the avatar picture on a torso without a shirt; its camera input;
// what a base URL change reloads; replies for ids no longer asked for; and
// the toolbar icons read from local files.
#include "tests/render/scene_fixture.h"

#include "avatar/avatar.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "avatar/tools.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "ui/hotbar.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string read_source(const char *rel) { return test_read_file(std::string(QG_SOURCE_DIR) + "/" + rel); }

std::string solid_png(unsigned char r, unsigned char g, unsigned char b)
{
    unsigned char px[4 * 4 * 4];
    for (int i = 0; i < 16; i++) px[i * 4] = r, px[i * 4 + 1] = g, px[i * 4 + 2] = b, px[i * 4 + 3] = 255;
    return test_png(4, 4, px);
}

class Preview : public RenderScene {
protected:
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        ASSERT_TRUE(test_write_file("assets/avatar.obj", read_source("assets/avatar.obj")));
        ASSERT_TRUE(test_write_file("assets/new.obj", read_source("assets/new.obj")));
        ASSERT_TRUE(test_write_file("assets/avatar.png", solid_png(0, 255, 0)));
        avatar_preview_release();
        fetch_recorder_install();
    }
    void TearDown() override
    {
        if (r) {
            drain();
            avatar_preview_release();
            fetch_recorder_remove();
        }
        RenderScene::TearDown();
    }
    // Every request still open fails, so its reply record is freed.
    static void drain()
    {
        std::vector<RecordedFetch> open;
        open.swap(g_fetches);
        for (const RecordedFetch &f : open) fetch_recorder_answer(f, "");
    }
    static int fetched(const std::string &url)
    {
        int n = 0;
        for (const RecordedFetch &f : g_fetches) n += f.url == url;
        return n;
    }
};

TEST_F(Preview, DrawsOnlyInsideItsRectangleWithThePictureOnABareTorso)
{
    avatar_preview_set("http://site.test", "#ffffff", 0, 0, 0, nullptr, 0, 0);
    worker_drain();   // the templates are read on the worker
    ASSERT_TRUE(avatar_preview_view().has_body);
    ASSERT_NE(avatar_preview_view().picture, 0u);
    EXPECT_TRUE(g_fetches.empty());   // shirt 0, pants 0, head 0 and no accessories ask for nothing
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    float yaw = 0, pitch = 0, distance = 6;
    double light_before = r->light_dir[0];
    r->fog_on = 1;
    avatar_preview_draw(r, W, H, &yaw, &pitch, &distance, 32, 16, 64, 96, 0.0f, 42, nullptr, false, false, nullptr,
                        nullptr);
    std::vector<unsigned char> px = read_window();
    auto at = [&](int x, int y_from_top) {
        const unsigned char *p = &px[((size_t)(H - 1 - y_from_top) * W + x) * 4];
        return Rgb{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    };
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 4) {
            bool inside = x >= 32 && x < 96 && y >= 16 && y < 112;
            Rgb c = at(x, y);
            bool magenta = c.r > 0.95f && c.g < 0.05f && c.b > 0.95f;
            if (!inside) ASSERT_TRUE(magenta) << x << "," << y;
            else ASSERT_FALSE(magenta) << x << "," << y;
        }
    // The torso stands in the middle of the rectangle and shows the green picture.
    Rgb torso = at(64, 60);
    EXPECT_GT(torso.g, torso.r + 0.2f);
    EXPECT_GT(torso.g, torso.b + 0.2f);
    EXPECT_EQ(r->light_dir[0], light_before);   // the lighting override is undone
    EXPECT_EQ(r->fog_on, 1);
}

TEST_F(Preview, CameraDragClampsPitchAndSpinsOnlyForShortFrames)
{
    float yaw = 10, pitch = 0, lx = 100, ly = 50;
    EXPECT_TRUE(avatar_preview_camera_input(&yaw, &pitch, 0.016f, true, true, &lx, &ly, 200, 50));
    EXPECT_FLOAT_EQ(yaw, 10 - 45);   // 100 pixels right turn by -45 degrees
    EXPECT_EQ(lx, 200);
    avatar_preview_camera_input(&yaw, &pitch, 0.016f, false, true, &lx, &ly, 200, 1000);
    EXPECT_EQ(pitch, 55);
    avatar_preview_camera_input(&yaw, &pitch, 0.016f, false, true, &lx, &ly, 200, -1000);
    EXPECT_EQ(pitch, -25);
    struct Case { float dt; float turned; } cases[] = {{0.05f, 1.1f}, {0.2f, 0}, {0, 0}, {-0.01f, 0}};
    for (const Case &k : cases) {
        float y2 = 0, p2 = 0;
        avatar_preview_camera_input(&y2, &p2, k.dt, true, false, nullptr, nullptr, 0, 0);
        EXPECT_NEAR(y2, k.turned, 1e-5) << k.dt;
    }
}

TEST_F(Preview, ABaseChangeReloadsImagesAndAccessoriesAndStaleRepliesAreDropped)
{
    int32_t acc[AVATAR_ACCESSORIES] = {5, 0, 6};
    avatar_preview_set("http://a.test", "#123456", 11, 12, 13, acc, 0, 0);
    EXPECT_EQ(fetched("http://a.test/uploads/shirts/11.png"), 1);
    EXPECT_EQ(fetched("http://a.test/uploads/accessories/6.obj"), 1);
    drain();
    avatar_preview_set("http://a.test", "#123456", 11, 12, 13, acc, 0, 0);
    EXPECT_TRUE(g_fetches.empty());   // nothing changed
    avatar_preview_set("http://b.test", "#123456", 11, 12, 13, acc, 0, 0);
    for (const char *u : {"http://b.test/uploads/shirts/11.png", "http://b.test/uploads/pants/12.png",
                          "http://b.test/uploads/heads/13.png", "http://b.test/uploads/accessories/5.obj",
                          "http://b.test/uploads/accessories/5.png", "http://b.test/uploads/accessories/6.png"})
        EXPECT_EQ(fetched(u), 1) << u;

    // A package replaced before its reply arrives: the late reply is ignored.
    drain();
    avatar_preview_set("http://b.test", "#123456", 11, 12, 13, acc, 0, 7);
    std::vector<RecordedFetch> first;
    first.swap(g_fetches);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].url, "http://b.test/uploads/packages/7_legacy.obj");
    avatar_preview_set("http://b.test", "#123456", 11, 12, 13, acc, 0, 8);
    std::string body = read_source("assets/avatar.obj");
    for (const RecordedFetch &f : first)
        if (f.url.find("/packages/") != std::string::npos) fetch_recorder_answer(f, body);
    EXPECT_EQ(avatar_preview_view().package_id, 8);
    // a shirt reply for an id no longer asked for leaves the shirt empty
    drain();
    avatar_preview_set("http://b.test", "#123456", 14, 12, 13, acc, 0, 8);
    std::vector<RecordedFetch> shirts;
    shirts.swap(g_fetches);
    avatar_preview_set("http://b.test", "#123456", 15, 12, 13, acc, 0, 8);
    for (const RecordedFetch &f : shirts) fetch_recorder_answer(f, solid_png(255, 0, 0));
    EXPECT_EQ(avatar_preview_view().shirt, 0u);
}

// How often the worker parsed a body with a head: the verbose lines of its reads.
size_t head_reads(const std::string &out)
{
    size_t n = 0;
    for (size_t at = 0; (at = out.find("-> Head\n", at)) != std::string::npos; at++) n++;
    return n;
}

// The shipped templates are read and parsed on the worker, once however many
// sets ask while the read is out, and the body is composed in the style last
// asked for when they finish; each falls back to its second file; reads still
// out when the preview is released fill nothing.
TEST_F(Preview, ShippedTemplatesAreReadOnTheWorkerAndDroppedAfterARelease)
{
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 4; frame++) avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 7, 0);
    EXPECT_FALSE(avatar_preview_view().has_body) << "read beside the frame";
    worker_drain();
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    EXPECT_EQ(head_reads(out), 2u) << "one read of each template";
    EXPECT_TRUE(avatar_preview_view().has_body);
    EXPECT_EQ(avatar_preview_view().style, 7);

    avatar_preview_release();
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 0, 0);
    avatar_preview_release();   // the editor closed while they are read
    worker_drain();
    EXPECT_FALSE(avatar_preview_view().has_body);

    // Only the second files: the preview reads those; none at all: no body, and
    // the next set asks again.
    ASSERT_EQ(unlink("assets/avatar.obj"), 0);
    ASSERT_EQ(unlink("assets/new.obj"), 0);
    for (const char *dir : {"website", "website/uploads", "website/uploads/packages"}) mkdir(dir, 0755);
    ASSERT_TRUE(test_write_file("website/uploads/packages/new.obj", read_source("assets/new.obj")));
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 7, 0);
    worker_drain();
    EXPECT_TRUE(avatar_preview_view().has_body) << "the new body from its second file";
    avatar_preview_release();
    ASSERT_EQ(unlink("website/uploads/packages/new.obj"), 0);
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 7, 0);
    worker_drain();
    EXPECT_FALSE(avatar_preview_view().has_body);
    ASSERT_TRUE(test_write_file("assets/new.obj", read_source("assets/new.obj")));
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 7, 0);
    worker_drain();
    EXPECT_TRUE(avatar_preview_view().has_body);
}

// The local picture files are read once until the next release, not by every draw.
TEST_F(Preview, TheLocalPictureIsReadOnceUntilARelease)
{
    ASSERT_EQ(unlink("assets/avatar.png"), 0);   // the test's own root: both copies
    unlink("assets/guestavatar.png");
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(avatar_preview_view().picture, 0u);
    ASSERT_TRUE(test_write_file("assets/avatar.png", solid_png(0, 255, 0)));
    for (int frame = 0; frame < 3; frame++) preview_load_avatar_picture();
    EXPECT_EQ(avatar_preview_view().picture, 0u);
    avatar_preview_release();
    avatar_preview_set("http://a.test", "#ffffff", 0, 0, 0, nullptr, 0, 0);
    EXPECT_NE(avatar_preview_view().picture, 0u);
}

// Images come back decoded on the worker; one whose id is replaced while it
// decodes, or asked for before a release, fills nothing.
TEST_F(Preview, ImagesAreDecodedOnTheWorkerForTheIdStillAskedFor)
{
    int32_t acc[AVATAR_ACCESSORIES] = {0, 9};
    avatar_preview_set("http://a.test", "#123456", 21, 0, 0, acc, 0, 0);
    std::vector<RecordedFetch> first;
    first.swap(g_fetches);
    ASSERT_EQ(first.size(), 3u);   // the shirt, the accessory's model and image
    std::string red = solid_png(255, 0, 0);
    const RecordedFetch &shirt = first[0];
    shirt.cb(shirt.url.c_str(), (const unsigned char *)red.data(), red.size(), (void *)shirt.tag);
    EXPECT_EQ(avatar_preview_view().shirt, 0u) << "decoded beside the frame";
    worker_drain();
    EXPECT_NE(avatar_preview_view().shirt, 0u);

    fetch_recorder_answer(first[2], red);   // the accessory's image, with no model yet

    // Replaced while decoding.
    avatar_preview_set("http://a.test", "#123456", 22, 0, 0, acc, 0, 0);
    RecordedFetch s22 = g_fetches.back();
    s22.cb(s22.url.c_str(), (const unsigned char *)red.data(), red.size(), (void *)s22.tag);
    avatar_preview_set("http://a.test", "#123456", 23, 0, 0, acc, 0, 0);
    worker_drain();
    EXPECT_EQ(avatar_preview_view().shirt, 0u);

    // Asked for before a release: the same id asked again after it is not that request.
    RecordedFetch s23 = g_fetches.back();
    avatar_preview_release();
    g_fetches.clear();
    avatar_preview_set("http://a.test", "#123456", 23, 0, 0, nullptr, 0, 0);
    fetch_recorder_answer(s23, red);
    EXPECT_EQ(avatar_preview_view().shirt, 0u);
    fetch_recorder_answer(g_fetches.back(), red);
    EXPECT_NE(avatar_preview_view().shirt, 0u);
}

// Icons from local files: every slot of the name takes it; a tool named "A.b"
// keeps its dot; textures no slot shows any more are let go.
TEST_F(Preview, LocalToolIconsGoToEverySlotOfTheirName)
{
    tools_reset();
    Toolbar *tb = toolbar();
    const char *names[] = {"Sword", "A", "Sword", "A.b"};
    for (int i = 0; i < 4; i++) {
        std::snprintf(tb->slots[i].name, 32, "%s", names[i]);
        tb->slots[i].present = 1;
    }
    tb->count = 4;
    std::string png = solid_png(10, 20, 30);
    tool_icon_loaded("assets/tools/Sword.png", (const unsigned char *)png.data(), png.size(), (void *)0);
    EXPECT_NE(tb->slots[0].texture, 0u);
    EXPECT_EQ(tb->slots[2].texture, tb->slots[0].texture);
    EXPECT_EQ(tb->slots[0].width, 4);
    tool_icon_loaded("assets/tools/A.b.png", (const unsigned char *)png.data(), png.size(), (void *)3);
    EXPECT_NE(tb->slots[3].texture, 0u);
    EXPECT_EQ(tb->slots[1].texture, 0u);   // "A" is another tool
    uint32_t sword = tb->slots[0].texture;
    tool_icon_loaded("assets/tools/Sword.png", (const unsigned char *)png.data(), png.size(), (void *)0);
    EXPECT_NE(tb->slots[0].texture, sword);
    EXPECT_FALSE(glIsTexture(sword));   // the replaced icon is deleted
    uint32_t last = tb->slots[0].texture;
    tools_reset();
    EXPECT_FALSE(glIsTexture(last));
}

} // namespace
