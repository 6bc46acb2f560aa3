// Dressing players from the server's player messages under a real context: the
// clothing images a join and an appearance change ask for, the textures their
// replies become in the remote slot or on the local avatar, and replies that
// are no longer wanted, which must neither dress the wrong player nor leak.
#include "avatar/avatar.h"
#include "avatar/character.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "net/world_reset.h"
#include "platform/request_tag.h"
#include "platform/worker.h"
#include "tests/support/game_peer.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/gl_context.h"
#include "tests/support/player_records.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "tests/support/world_fixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PlayersDress : ::testing::Test {
    WorldFixture world;
    std::string png = test_png_2x2();
    void SetUp() override
    {
        if (!test_gl_context_open()) GTEST_SKIP() << "no GL context";
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.connection.socket = -1;
        g_game.session.local_player_id = 1;
        world_set_loaded(true);
        fetch_recorder_install();
        players_reset();
        avatar_look_reset();
        api_set_base_url("http://site.test");
        g_fetches.clear();
    }
    void TearDown() override
    {
        players_reset();
        avatar_look_reset();
        fetch_recorder_remove();
        api_set_base_url(nullptr);
    }
    void server(uint8_t type, const std::string &p)
    {
        ASSERT_TRUE(net_dispatch(game_net(), type, (const uint8_t *)p.data(), (uint32_t)p.size())) << (int)type;
    }
    std::vector<RecordedFetch> clothing() const
    {
        std::vector<RecordedFetch> out;
        for (const RecordedFetch &f : g_fetches)
            if (f.cb == on_clothing_texture_loaded) out.push_back(f);
        return out;
    }
    static void reply(const RecordedFetch &f, const std::string &body)
    {
        f.cb(f.url.c_str(), (const unsigned char *)body.data(), body.size(), (void *)f.tag);
        worker_drain();   // the picture is decoded on the worker
    }
    // The clothing slot a request is tagged with: player row x 4 + part (row 0 the local player).
    static bool clothing_tag(const RecordedFetch &f, int row, int part)
    {
        RequestTag t = request_tag_read((const void *)f.tag);
        return t.kind == REQ_CLOTHING && t.slot == (uint32_t)(row * 4 + part);
    }
    static uint32_t *slot_texture(AvatarRemote *r, int part)
    {
        uint32_t *t[3] = {&r->shirt_texture, &r->pants_texture, &r->head_texture};
        return t[part];
    }
};

TEST_F(PlayersDress, AJoinAsksForTheThreeImagesAndAPngDressesTheSlot)
{
    PeerLook guest;
    guest.shirt = guest.pants = guest.head = 0;
    struct Case {
        int32_t id;
        PeerLook look;
        const char *urls[3];
    } cases[] = {
        {7, PeerLook{}, {"http://site.test/uploads/shirts/11.png", "http://site.test/uploads/pants/12.png",
                         "http://site.test/uploads/heads/13.png"}},
        {8, guest, {"http://site.test/uploads/shirts/guest.png", "http://site.test/uploads/pants/guest.png",
                    "http://site.test/uploads/heads/19.png"}},
    };
    for (const Case &k : cases) {
        g_fetches.clear();
        server(0x10, peer_player_record(k.id, "Bob", 4000 + k.id, k.look));
        int slot = player_find(k.id);
        ASSERT_GE(slot, 0);
        std::vector<RecordedFetch> got = clothing();
        ASSERT_EQ(got.size(), 3u) << k.id;
        for (int part = 0; part < 3; part++) {
            EXPECT_EQ(got[part].url, k.urls[part]) << k.id;
            EXPECT_TRUE(clothing_tag(got[part], slot + 1, part)) << k.id;
        }
        EXPECT_TRUE(avatar_remote(slot)->alive);

        // A PNG becomes the slot's texture; a garbage body leaves the part at 0.
        AvatarRemote *r = avatar_remote(slot);
        reply(got[0], png);
        EXPECT_NE(r->shirt_texture, 0u);
        EXPECT_TRUE(glIsTexture(r->shirt_texture));
        testing::internal::CaptureStderr();
        reply(got[1], "not an image at all");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->pants_texture, 0u);
        EXPECT_NE(err.find("Failed to decode clothing image"), std::string::npos);
        testing::internal::CaptureStderr();
        got[2].cb(got[2].url.c_str(), nullptr, 0, (void *)got[2].tag);
        worker_drain();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->head_texture, 0u);

        // The same reply again replaces the texture and deletes the old one.
        uint32_t old = r->shirt_texture;
        reply(got[0], png);
        EXPECT_NE(r->shirt_texture, 0u);
        EXPECT_NE(r->shirt_texture, old);
        EXPECT_FALSE(glIsTexture(old));
    }
}

TEST_F(PlayersDress, AppearanceAsksOnlyForWhatChangedAndRecomposesOnAStyleChange)
{
    avatar_load_body_templates();
    for (int which : {0, 1})
        fetch_recorder_reply(which ? "/assets/wasm/new.obj" : "/assets/wasm/avatar.obj",
                             test_read_file(which ? "assets/new.obj" : "assets/avatar.obj"));
    worker_drain();   // the bodies are read on the worker
    ASSERT_TRUE(avatar_template_loaded(0) && avatar_template_loaded(1));

    PeerLook look;
    look.style_word = 1;   // shirt parts from the new body, no package
    server(0x10, peer_player_record(7, "Bob", 4242, look));
    int slot = player_find(7);
    AvatarRemote *r = avatar_remote(slot);
    EXPECT_EQ(r->model.parts[1].mesh.vao, avatar_template(1)->parts[1].mesh.vao);
    EXPECT_EQ(r->model.parts[4].mesh.vao, avatar_template(0)->parts[4].mesh.vao);

    g_fetches.clear();
    look.shirt = 21;
    look.colour = "#0000ff";
    server(0x15, peer_player_body103(7, look));
    std::vector<RecordedFetch> got = clothing();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].url, "http://site.test/uploads/shirts/21.png");
    EXPECT_TRUE(clothing_tag(got[0], slot + 1, 0));
    EXPECT_DOUBLE_EQ(r->body_colour[2], 1.0);
    EXPECT_EQ(r->model.parts[1].mesh.vao, avatar_template(1)->parts[1].mesh.vao);

    g_fetches.clear();
    look.style_word = 2;   // now only the legs are new
    server(0x15, peer_player_body103(7, look));
    EXPECT_TRUE(clothing().empty());
    EXPECT_EQ(r->style, 2);
    EXPECT_EQ(r->model.parts[1].mesh.vao, avatar_template(0)->parts[1].mesh.vao);
    EXPECT_EQ(r->model.parts[4].mesh.vao, avatar_template(1)->parts[4].mesh.vao);
}

TEST_F(PlayersDress, RepliesNoLongerWantedAreDroppedAndLeavingFreesTheTextures)
{
    server(0x10, peer_player_record(7, "Bob", 4242));
    int slot = player_find(7);
    std::vector<RecordedFetch> bob = clothing();
    ASSERT_EQ(bob.size(), 3u);
    AvatarRemote *r = avatar_remote(slot);

    // Bob changes his shirt before the first one arrives: the old reply is stale.
    PeerLook look;
    look.shirt = 21;
    g_fetches.clear();
    server(0x15, peer_player_body103(7, look));
    ASSERT_EQ(clothing().size(), 1u);
    RecordedFetch shirt21 = clothing()[0];
    reply(bob[0], png);
    EXPECT_EQ(r->shirt_texture, 0u);
    reply(shirt21, png);
    reply(bob[2], png);
    uint32_t shirt = r->shirt_texture, head = r->head_texture;
    ASSERT_NE(shirt, 0u);
    ASSERT_NE(head, 0u);

    // Leaving deletes his textures; a reply after he left dresses nobody.
    server(0x12, peer_le32(7));
    EXPECT_FALSE(glIsTexture(shirt));
    EXPECT_FALSE(glIsTexture(head));
    reply(bob[1], png);
    EXPECT_EQ(r->pants_texture, 0u);

    // Carol takes the slot: Bob's late replies are not hers.
    PeerLook carol;
    carol.shirt = 31;
    carol.pants = 32;
    server(0x10, peer_player_record(9, "Carol", 4343, carol));
    ASSERT_EQ(player_find(9), slot);
    reply(bob[1], png);
    reply(shirt21, png);
    EXPECT_EQ(r->pants_texture, 0u);
    EXPECT_EQ(r->shirt_texture, 0u);
}

TEST_F(PlayersDress, LocalTagsDressTheLocalAvatarAndTheOwnAppearanceReDressesIt)
{
    for (int part = 0; part < 3; part++) avatar_clothing_request(0, part, 0);   // the start-up images
    std::vector<RecordedFetch> start = clothing();
    ASSERT_EQ(start.size(), 3u);
    for (const RecordedFetch &f : start) reply(f, png);
    AvatarDrawInfo info;
    avatar_local_draw_info(&info);
    for (uint32_t t : {info.shirt_texture, info.pants_texture, info.head_texture}) {
        EXPECT_NE(t, 0u);
        EXPECT_TRUE(glIsTexture(t));
    }

    // The server's appearance for the local id re-dresses the local avatar.
    PeerLook look;
    look.shirt = 41;
    look.style_word = 8 * 3 + 5;
    g_fetches.clear();
    server(0x15, peer_player_body103(1, look));
    EXPECT_EQ(avatar_local_look()->shirt, 41);
    EXPECT_EQ(avatar_local_look()->style, 5);
    EXPECT_EQ(avatar_local_look()->package, 3);
    EXPECT_EQ(avatar_local_look()->emotes[7], 907);
    EXPECT_STREQ(avatar_local_look()->colour, "#ff8000");
    std::vector<RecordedFetch> got = clothing();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].url, "http://site.test/uploads/shirts/41.png");
    EXPECT_TRUE(clothing_tag(got[0], 0, 0));

    // A late start-up image no longer matches what the look asked for.
    uint32_t before = info.shirt_texture;
    reply(start[0], png);
    avatar_local_draw_info(&info);
    EXPECT_EQ(info.shirt_texture, before);
    reply(got[0], png);
    avatar_local_draw_info(&info);
    EXPECT_NE(info.shirt_texture, before);
    EXPECT_FALSE(glIsTexture(before));

    // The avatar picture, which the local entity shows; a newer one replaces it.
    int32_t self = entity_alloc(world.pool);
    ASSERT_GE(self, 0);
    character_local()->entity = self;
    reply({"", on_clothing_texture_loaded, (intptr_t)avatar_picture_tag()}, png);
    SceneEntity *e = entity_get(world.pool, self);
    uint32_t picture = (uint32_t)e->texture;
    EXPECT_TRUE(glIsTexture(picture));
    EXPECT_EQ(e->texture_mode, 3);
    reply({"", on_clothing_texture_loaded, (intptr_t)avatar_picture_tag()}, png);
    EXPECT_NE((uint32_t)e->texture, picture);
    EXPECT_FALSE(glIsTexture(picture));
    character_local()->entity = -1;
}

// The spawn asks again for the local images that are not textures: one whose
// download failed, and none whose request is still out or that is dressed.
TEST_F(PlayersDress, TheSpawnAsksAgainForTheLocalImagesNotDressed)
{
    const int32_t none[AVATAR_ACCESSORIES] = {};
    avatar_set_look("#ff0000", 3, 4, 5, none);
    std::vector<RecordedFetch> first = clothing();
    ASSERT_EQ(first.size(), 3u);
    g_fetches.clear();
    world_set_spawn(0, 5, 0);
    EXPECT_TRUE(clothing().empty()) << "all three still out";

    reply(first[0], png);   // the shirt is dressed
    testing::internal::CaptureStderr();
    first[1].cb(first[1].url.c_str(), nullptr, 0, (void *)first[1].tag);   // the pants fail
    testing::internal::GetCapturedStderr();
    g_fetches.clear();
    world_set_spawn(0, 5, 0);
    std::vector<RecordedFetch> again = clothing();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].url, "http://site.test/uploads/pants/4.png");
    EXPECT_TRUE(clothing_tag(again[0], 0, 1));
    g_fetches.clear();
    world_set_spawn(0, 5, 0);
    EXPECT_TRUE(clothing().empty()) << "the pants' new request is out, the head's first one too";
}

}  // namespace
