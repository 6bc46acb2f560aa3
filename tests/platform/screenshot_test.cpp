// Screenshots: the digests against published vectors, the signed message's
// bytes, the upload as the test web peer receives it (its tag recomputed),
// the gates that keep a picture local, and file names that never replace.
#include "platform/screenshot.h"

#include "platform/digest.h"
#include "platform/http.h"
#include "tests/support/http_peer.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the SHA-256 and HMAC code, the signed message that uses them, and a screenshot both as a
// local file and as an upload. The fixture starts a web peer, points the upload hooks at it
// through g_identity, and moves into a temporary folder because pictures are saved under relative
// names. Uploads run as background jobs, so a test calls wait_jobs before it reads what the peer
// received. The main upload test decodes the received PNG and works the tag out again from the
// form's own fields.
std::string hex(const uint8_t *b, size_t n)
{
    std::string s(2 * n, 0);
    hex_lower(b, n, s.data());
    return s;
}

// Turns each pair of hex digits into one byte, so "a0" gives 0xA0; a last digit without a partner
// is dropped.
std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

TEST(Digests, Sha256AndHmacVectors)
{
    // The lengths matter: the 56-byte message leaves no room in its 64-byte block for the padding
    // and length, so it needs a second block, and the million letters run through many.
    struct Sha { std::string msg; const char *digest; } shas[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Sha &c : shas) {
        uint8_t d[32];
        sha256(c.msg.data(), c.msg.size(), d);
        EXPECT_EQ(hex(d, 32), c.digest) << c.msg.substr(0, 16);
    }
    // The last key, 131 bytes, is longer than the 64-byte block, so HMAC has to hash it before
    // use.
    struct Mac { std::string key, msg; const char *mac; } macs[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Mac &c : macs) {
        uint8_t d[32];
        hmac_sha256(c.key.data(), c.key.size(), c.msg.data(), c.msg.size(), d);
        EXPECT_EQ(hex(d, 32), c.mac) << c.msg;
    }
}

TEST(ScreenshotMessage, GoldenBytes)
{
    uint8_t nonce[16], sha[32], m[SHOT_MESSAGE_LEN];
    for (int i = 0; i < 16; i++) nonce[i] = (uint8_t)(0xA0 + i);
    for (int i = 0; i < 32; i++) sha[i] = (uint8_t)i;
    // A swapped field or byte order would show: 0x01020304 must come out as 04030201, and 1280,
    // which is 0x500, as 00050000. The fields add up to 7 + 4 + 4 + 8 + 16 + 4 + 4 + 32 = 79
    // bytes, with no padding between them.
    screenshot_message(m, 0x01020304, -2, 0x1122334455667788ull, nonce, 1280, 720, sha);
    EXPECT_EQ(hex(m, sizeof m), std::string("514753484f5431")                 // "QGSHOT1"
                                    + "04030201" + "feffffff"              // game id, user id
                                    + "8877665544332211"                   // time
                                    + "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"   // nonce
                                    + "00050000" + "d0020000"              // 1280 x 720
                                    + "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

// Who uploads, for the hooks: the test web peer's address and a signed-in player.
struct Identity { bool ok = true; std::string base; } g_identity;
// The site pointer borrows the buffer of g_identity.base, so it holds only until that string is
// changed or replaced.
bool test_upload_info(UploadSessionInfo *out)
{
    *out = {};
    if (!g_identity.ok) return false;
    *out = {1, 77, 42, "qgtok_shot", g_identity.base.c_str()};
    return true;
}
bool test_reply_ok(const char *reply) { return std::strstr(reply, "\"ok\":true") != nullptr; }
std::string g_builtin_site;   // the service site setting the hooks give
const char *test_builtin_site() { return g_builtin_site.c_str(); }

class ScreenshotUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = http_peer_start(false);
        ASSERT_NE(peer, nullptr);
        g_identity = {true, http_peer_url(peer, "/")};
        static const ScreenshotHooks hooks = {test_upload_info, test_reply_ok, test_builtin_site};
        g_builtin_site.clear();
        screenshot_set_hooks(&hooks);
        dir = test_temp_dir("shots");
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // The order matters: a running job may still use the hooks, the peer and the folder, so
        // the jobs end first, and the test leaves the folder before that is removed.
        wait_jobs();
        screenshot_set_hooks(nullptr);
        http_peer_stop(peer);
        EXPECT_EQ(chdir(old_cwd), 0);
        test_remove_tree(dir);
    }
    static void wait_jobs()
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);   // reached only by a job that never ends
        while (screenshot_jobs_running() > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A fatal assertion leaves only this function, so after a timeout the calling test still
        // runs on.
        ASSERT_EQ(screenshot_jobs_running(), 0);
    }
    static std::vector<uint8_t> picture(int w, int h)
    {
        std::vector<uint8_t> px((size_t)w * h * 3);
        // Neighbouring bytes differ, starting 0, 7, 14, 22, 29, so a shifted, flipped or
        // channel-swapped picture would not compare equal.
        for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + i / 3);
        return px;
    }
    HttpPeer *peer = nullptr;
    std::string dir;
    char old_cwd[1024];
};

TEST_F(ScreenshotUpload, FormCarriesTheNineFieldsAndATagTheServiceCanRecompute)
{
    const int w = 320, h = 180;
    std::vector<uint8_t> px = picture(w, h);
    ASSERT_TRUE(screenshot_cloud_save(px.data(), w, h));
    wait_jobs();
    std::vector<HttpPeerRequest> reqs = http_peer_requests(peer);
    ASSERT_EQ(reqs.size(), 1u);
    const HttpPeerRequest &r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/screenshots.php");   // the base's trailing '/' is not doubled
    EXPECT_EQ(r.token, "qgtok_shot");
    // The peer hands the parts back sorted by name.
    std::map<std::string, HttpPeerPart> part;
    for (const HttpPeerPart &p : r.parts) part[p.name] = p;
    // Nine fields and the PNG file. The count is taken from the list, since the map would merge
    // parts of the same name.
    ASSERT_EQ(r.parts.size(), 10u);
    EXPECT_EQ(part["action"].content, "upload");
    EXPECT_EQ(part["game_id"].content, "42");
    EXPECT_EQ(part["user_id"].content, "77");
    EXPECT_EQ(part["w"].content, "320");
    EXPECT_EQ(part["h"].content, "180");
    EXPECT_EQ(part["png"].filename, "shot.png");
    const std::string &nonce = part["nonce"].content, &sha_hex = part["rgb_sha"].content, &mac_hex = part["mac"].content;
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mac_hex.size(), 64u);

    // What the service does: the pixels of the PNG, their digest, the message, the MAC.
    int pw, ph, comp;
    const std::string &png = part["png"].content;
    unsigned char *decoded = stbi_load_from_memory((const unsigned char *)png.data(), (int)png.size(), &pw, &ph, &comp, 3);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    uint8_t sha[32];
    // The digest covers the raw RGB bytes, not the PNG file, so it does not depend on how the
    // picture was compressed.
    sha256(decoded, px.size(), sha);
    stbi_image_free(decoded);
    EXPECT_EQ(hex(sha, 32), sha_hex);
    uint8_t key[32], msg[SHOT_MESSAGE_LEN], mac[32];
    const char label[] = "QuilGrove-Screenshot-Integrity-v1!";   // the service's copy of the setting
    // The key is the digest of the label's 34 characters; sizeof would give 35 and take in the
    // closing zero byte.
    sha256(label, 34, key);
    std::string nonce_bytes = unhex(nonce);
    screenshot_message(msg, 42, 77, std::stoull(part["ts"].content), (const uint8_t *)nonce_bytes.data(), w, h, sha);
    hmac_sha256(key, 32, msg, sizeof msg, mac);
    EXPECT_EQ(hex(mac, 32), mac_hex);
}

TEST_F(ScreenshotUpload, GatesKeepThePictureLocal)
{
    std::vector<uint8_t> tall = picture(300, 720), big = picture(5120, 2880), ok = picture(320, 180);
    EXPECT_FALSE(screenshot_cloud_save(tall.data(), 300, 720));
    EXPECT_FALSE(screenshot_cloud_save(big.data(), 5120, 2880));
    // One row less than the 320 x 180 that is accepted further down, so this pins the lower bound
    // on height.
    EXPECT_FALSE(screenshot_cloud_save(ok.data(), 320, 179));
    g_identity.ok = false;   // offline, on the menus, or cloud screenshots off
    EXPECT_FALSE(screenshot_cloud_save(ok.data(), 320, 180));
    setenv("QG_SHOT_KEY_LABEL", "too short", 1);   // an unusable label setting: nothing is sent
    g_identity.ok = true;
    // True here does not mean sent; the empty request list at the end is what shows that nothing
    // left.
    EXPECT_TRUE(screenshot_cloud_save(ok.data(), 320, 180));
    // The jobs end before the label setting is taken away, so none of them can run without it.
    wait_jobs();
    unsetenv("QG_SHOT_KEY_LABEL");
    EXPECT_TRUE(http_peer_requests(peer).empty());
}

// An identity without a site goes to the site setting, and to nowhere when that is off.
TEST_F(ScreenshotUpload, WithoutASiteTheSettingDecides)
{
    std::vector<uint8_t> px = picture(320, 180);
    // Copied before the clear, because the same address becomes the site setting below.
    std::string peer_site = g_identity.base;
    g_identity.base.clear();
    EXPECT_FALSE(screenshot_cloud_save(px.data(), 320, 180)) << "the setting is off: no upload";
    wait_jobs();
    EXPECT_TRUE(http_peer_requests(peer).empty());
    g_builtin_site = peer_site;
    ASSERT_TRUE(screenshot_cloud_save(px.data(), 320, 180));
    wait_jobs();
    EXPECT_EQ(http_peer_requests(peer).size(), 1u);
}

TEST_F(ScreenshotUpload, SecondPictureInTheSameSecondGetsItsOwnName)
{
    std::vector<uint8_t> a = picture(64, 32), b(64 * 32 * 3, 200);
    char first[64], second[64];
    ASSERT_TRUE(screenshot_save(a.data(), 64, 32, first, sizeof first));
    // No time is set here: the calls follow at once and so normally share a second, and if they do
    // not, the names differ anyway.
    ASSERT_TRUE(screenshot_save(b.data(), 64, 32, second, sizeof second));
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind("screenshot_", 0), 0u);
    int w, h, c;
    unsigned char *back = stbi_load(first, &w, &h, &c, 3);
    ASSERT_NE(back, nullptr);
    // Read back after the second save, the first file must still hold its own pixels.
    EXPECT_EQ(std::memcmp(back, a.data(), a.size()), 0);
    stbi_image_free(back);
    back = stbi_load(second, &w, &h, &c, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0], 200);
    stbi_image_free(back);
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(".")) files += e.path().extension() == ".png";
    EXPECT_EQ(files, 2);   // no temporary file left behind
}

}  // namespace
