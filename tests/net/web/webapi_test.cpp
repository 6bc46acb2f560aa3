// Web API client: reply readers, percent-encoding, service addresses, and the
// session file with sign-in against the test web API.
#include "net/web/webapi.h"

#include "net/game.h"

#include "platform/files.h"
#include "platform/http.h"
#include "platform/retry.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/saved_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Runs the reply readers, the form encoder, the address functions and the sign-in calls against
// tables of literal input and against a small web API that the test process hosts. The service
// address, the data directory, the timeouts and the environment are shared by the whole process,
// so tests set what they need before the calls under test. In the fixture tests a sign-in call
// sends a form to the peer, its reply is parsed into an AuthResult, and a replaced token goes on
// to the session file.
struct StringCase {
    const char *reply, *key;
    bool found;
    const char *value;   // buffer afterwards (it starts as "keep")
};

TEST(WebApiReaders, StringsByFirstKeyInDocumentOrder)
{
    // The search goes into nested objects and arrays and takes the first match in reading order,
    // so "inner" wins over "outer". Text ahead of the object is skipped. A false result has two
    // forms: an empty string empties the buffer, while a missing key, a wrong type or broken JSON
    // leaves "keep".
    const StringCase cases[] = {
        {"{\"user\":{\"username\":\"inner\"},\"username\":\"outer\"}", "username", true, "inner"},
        {"{\"username\":\"\"}", "username", false, ""},
        {"{\"username\":5}", "username", false, "keep"},
        {"{\"a\":1}", "username", false, "keep"},
        {"Warning: notice\n{\"username\":\"bob\"}", "username", true, "bob"},
        // What a text scan got wrong:
        {"{\"note\":\"say \\\"username\\\": \\\"evil\\\"\",\"username\":\"bob\"}", "username", true, "bob"},
        {"{\"username\":\"a\\\"b\"}", "username", true, "a\"b"},
        {"{\"username\":\"caf\\u00e9\"}", "username", true, "caf\xc3\xa9"},
        {"{\"list\":[{\"username\":\"in array\"}],\"username\":\"x\"}", "username", true, "in array"},
        {"<html><body>502 Bad Gateway</body></html>", "username", false, "keep"},
        {"{\"username\":\"unterminated", "username", false, "keep"},
        {nullptr, "username", false, "keep"},
    };
    for (const StringCase &c : cases) {
        char buf[32] = "keep";
        EXPECT_EQ(json_get_string(c.reply, c.key, buf, sizeof buf), c.found) << (c.reply ? c.reply : "null");
        EXPECT_STREQ(buf, c.value) << (c.reply ? c.reply : "null");
    }
    char small[4];
    EXPECT_TRUE(json_get_string("{\"k\":\"abcdef\"}", "k", small, sizeof small));
    EXPECT_STREQ(small, "abc");
    // Four bytes hold three and the terminator. After "ab" one byte is free but the accented
    // letter needs two in UTF-8, so it is dropped whole.
    EXPECT_TRUE(json_get_string("{\"k\":\"ab\\u00e9\"}", "k", small, sizeof small));
    EXPECT_STREQ(small, "ab");   // a cut never splits a character
}

TEST(WebApiReaders, BoolsIntsAndArrays)
{
    struct BoolCase { const char *reply; bool value; };
    // Only the literal true and the number 1 count here. The text "true" does not, nor does an
    // "ok" found inside another string or standing as the value.
    const BoolCase bools[] = {
        {"{\"ok\":true}", true},   {"{\"ok\":1}", true},      {"{\"ok\":false}", false},
        {"{\"ok\":0}", false},     {"{\"ok\":null}", false},  {"{\"ok\":\"true\"}", false},
        {"{}", false},             {"{\"msg\":\"\\\"ok\\\": true\"}", false},
        {"{\"ok\":\"ok\"}", false},
    };
    for (const BoolCase &c : bools) EXPECT_EQ(json_get_bool(c.reply, "ok"), c.value) << c.reply;

    struct IntCase { const char *reply; int value; };
    // The fallback -7 marks a field that could not be read. A whole number in quotes is accepted,
    // but 3.9 is not cut to 3 and 99999999999 is not clamped.
    const IntCase ints[] = {
        {"{\"n\":42}", 42},     {"{\"n\":\"42\"}", 42},   {"{\"n\":null}", -7},  {"{\"n\":-12}", -12},
        {"{\"n\":\"x\"}", -7},  {"{\"n\":true}", -7},     {"{}", -7},            {"{\"n\":3.9}", -7},
        {"{\"n\":99999999999}", -7},
    };
    for (const IntCase &c : ints) EXPECT_EQ(json_get_int(c.reply, "n", -7), c.value) << c.reply;

    // Starting from nines shows that the reader writes all four slots: an element that is no
    // number keeps its place as 0, and the slots past the end of the list become 0 as well.
    int arr[4] = {9, 9, 9, 9};
    json_get_int_array("{\"a\":[3,\"x\",5]}", "a", arr, 4);
    EXPECT_EQ((std::vector<int>(arr, arr + 4)), (std::vector<int>{3, 0, 5, 0}));
    json_get_int_array("{\"a\":null,\"b\":[1,2]}", "a", arr, 4);   // no array of another key
    EXPECT_EQ((std::vector<int>(arr, arr + 4)), (std::vector<int>{0, 0, 0, 0}));
    json_get_int_array("{\"a\":[1,2,3,4,5,6]}", "a", arr, 4);
    EXPECT_EQ((std::vector<int>(arr, arr + 4)), (std::vector<int>{1, 2, 3, 4}));
}

// A field of the wrong type reads as missing (the reader's fallback), never as
// the number at the front of a text or a clamped one; a count (a balance, a
// number of plays, an id) is never negative. The same answer through every
// reader: the one-key readers and a reply parsed once.
TEST(WebApiReaders, AFieldOfTheWrongTypeReadsAsMissing)
{
    // The value is pasted into the reply as it stands, so the inner quotes in a row make it a JSON
    // text. 12.0 and 1e3 pass because they are whole numbers. The lowest int is written as a
    // subtraction because 2147483648 does not fit an int literal.
    struct Case {
        const char *value;
        int as_int, as_count;   // -99: missing
    } cases[] = {
        {"12", 12, 12},
        {"\"12\"", 12, 12},
        {"\"+12\"", 12, 12},
        {"12.0", 12, 12},
        {"1e3", 1000, 1000},
        {"0", 0, 0},
        {"-1", -1, -99},
        {"\"-3\"", -3, -99},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483647 - 1, -99},
        {"2147483648", -99, -99},
        {"-2147483649", -99, -99},
        {"\"99999999999\"", -99, -99},
        {"\"12abc\"", -99, -99},
        {"\"0x10\"", -99, -99},
        {"\" 12\"", -99, -99},
        {"\"12 \"", -99, -99},
        {"\"\"", -99, -99},
        {"\"-\"", -99, -99},
        {"12.5", -99, -99},
        {"true", -99, -99},
        {"null", -99, -99},
        {"[12]", -99, -99},
    };
    for (const Case &c : cases) {
        std::string reply = std::string("{\"v\":") + c.value + "}";
        SCOPED_TRACE(reply);
        EXPECT_EQ(json_get_int(reply.c_str(), "v", -99), c.as_int);
        EXPECT_EQ(json_get_count(reply.c_str(), "v", -99), c.as_count);
        // The parsed reply belongs to the caller and is freed at the end of each pass, after both
        // lookups have used it.
        ApiReply *r = api_reply_parse(reply.c_str());
        EXPECT_EQ(api_reply_int(r, "v", -99), c.as_int);
        EXPECT_EQ(api_reply_count(r, "v", -99), c.as_count);
        api_reply_free(r);
    }
}

TEST(WebApiReaders, QuotedAtAPosition)
{
    struct Case { const char *at, *value; };
    // The reader starts at the given position and steps over spaces and a colon, but not over a
    // line break. When no complete quoted text follows, the buffer is left alone.
    const Case cases[] = {
        {" : \"rank\"", "rank"},     {"\"a\\\"b\"", "a\"b"},  {"\"caf\\u00e9\"", "caf\xc3\xa9"},
        {"5", "keep"},               {"\"open", "keep"},       {"\n\"x\"", "keep"},
    };
    for (const Case &c : cases) {
        char buf[16] = "keep";
        json_read_quoted(c.at, buf, sizeof buf);
        EXPECT_STREQ(buf, c.value) << c.at;
    }
}

TEST(WebApiForms, UrlEncode)
{
    // cap is the size the encoder is told, not the real size of out below, so a short buffer can
    // be tried without a second array. With cap 8 "abcdef" stops after four characters and the
    // call returns false.
    struct Case { const char *in; size_t cap; const char *out; bool whole; };
    const Case cases[] = {
        {"a b", 32, "a%20b", true},       {"~", 32, "%7E", true},         {"abcdef", 8, "abcd", false},
        {"", 8, "", true},                {"A-z.0_9", 32, "A-z.0_9", true}, {"&=+ ", 32, "%26%3D%2B%20", true},
        {"\xc3\xa9", 32, "%C3%A9", true},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(url_encode(c.in, out, c.cap), c.whole) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // The longest token fits its encoded form.
    std::string token(API_TOKEN_MAX, '&');
    // Each '&' grows to %26, so this token takes three times its own length, the most that one
    // byte can need.
    ApiForm f;
    api_form_init(&f);
    api_form_add(&f, "session_token", token.c_str());
    EXPECT_FALSE(f.overflow);
    // The value alone is as long as the whole form may be, so it cannot fit behind the field
    // already added.
    api_form_add(&f, "more", std::string(API_FORM_CAPACITY, 'x').c_str());
    EXPECT_TRUE(f.overflow);   // refused, not cut
}

TEST(WebApiAddresses, BaseUrlHostsAndLocalMode)
{
    api_set_base_url("http://example.test/site///");
    EXPECT_STREQ(api_base_url(), "http://example.test/site");
    EXPECT_STREQ(asset_base_url(), "http://example.test/site");
    // Stripping the slashes leaves nothing, and that is kept as the service address while assets
    // fall back to the production site. Passing an empty address, as below, instead selects
    // production for both.
    api_set_base_url("///");
    EXPECT_STREQ(api_base_url(), "");
    EXPECT_STREQ(asset_base_url(), api_production_site());
    api_set_base_url("");
    EXPECT_STREQ(api_base_url(), api_production_site());
    EXPECT_TRUE(api_is_production());
    api_set_base_url(std::string(300, 'h').c_str());
    EXPECT_EQ(std::string(api_base_url()).size(), (size_t)API_BASE_URL_MAX);

    // The variables must be set before api_use_local_site, which takes the address from them.
    setenv("QG_LOCAL_SITE", "http://127.0.0.1:9/dev/", 1);
    setenv("QG_LOCAL_TCP", "", 1);
    api_use_local_site();
    EXPECT_STREQ(api_base_url(), "http://127.0.0.1:9/dev");
    EXPECT_STREQ(api_game_host(), "127.0.0.1");
    EXPECT_EQ(api_game_port(), 7777);
    EXPECT_STREQ(api_session_file_name(), "quilgrove_session_local.dat");
    EXPECT_STREQ(asset_base_url(), api_production_site());   // a local service holds no uploads
    // This returns the setting as it was written, with its last slash, whereas api_base_url drops
    // it so that a path can be joined on.
    EXPECT_STREQ(local_site_url(), "http://127.0.0.1:9/dev/");
    char url[64];
    EXPECT_TRUE(api_endpoint_url("auth.php", url, sizeof url));
    EXPECT_STREQ(url, "http://127.0.0.1:9/dev/api/auth.php");
    // The environment outlives the test, so the local settings are taken out again for the tests
    // that follow.
    unsetenv("QG_LOCAL_SITE");
    unsetenv("QG_LOCAL_TCP");
}

TEST(AuthReplies, ParseCases)
{
    const std::string long_token = "qgtok_" + std::string(400, 'z');
    struct Case { std::string reply; bool ok, needs_2fa; const char *token, *error; int user_id; };
    // A second factor is asked for only when a challenge comes with the flag; the token is then
    // withheld, though user id 4 is still read. The flag without a challenge is an ordinary
    // sign-in. "encrypted-token" wins over "token", and a token without a username signs nobody
    // in.
    const Case cases[] = {
        {"{\"requires_2fa\":true,\"challenge\":\"c1\",\"token\":\"qgtok_t\",\"username\":\"U\",\"user_id\":4}", false, true, "", "", 4},
        {"{\"token\":\"qgtok_t\",\"error\":\"who\"}", false, false, "", "who", 0},
        {"{\"encrypted-token\":\"qgtok_e\",\"token\":\"qgtok_t\",\"username\":\"U\",\"user_id\":\"9\"}", true, false, "qgtok_e", "", 9},
        {"{\"requires_2fa\":true,\"token\":\"qgtok_t\",\"username\":\"U\"}", true, false, "qgtok_t", "", 0},
        {"{\"token\":\"" + long_token + "\",\"username\":\"U\"}", false, false, "",
         "The service sent a session token longer than 383 characters", 0},
        {"{\"ok\":false,\"error\":\"expired\",\"expired\":true}", false, false, "", "expired", 0},
        // a user id that is not one reads as none
        {"{\"token\":\"qgtok_t\",\"username\":\"U\",\"user_id\":\"0x10\"}", true, false, "qgtok_t", "", 0},
        {"{\"token\":\"qgtok_t\",\"username\":\"U\",\"user_id\":-5}", true, false, "qgtok_t", "", 0},
    };
    for (const Case &c : cases) {
        AuthResult r = {};
        auth_parse_reply(&r, c.reply.c_str());
        EXPECT_EQ(r.ok != 0, c.ok) << c.reply;
        EXPECT_EQ(r.needs_2fa != 0, c.needs_2fa) << c.reply;
        EXPECT_STREQ(r.token, c.token) << c.reply;
        EXPECT_STREQ(r.error, c.error) << c.reply;
        EXPECT_EQ(r.user_id, c.user_id) << c.reply;
    }
    // 384 bytes hold the longest token, 383 characters, and its terminator. The long token has
    // 406, so it is refused and the buffer keeps its old text.
    char token[384] = "kept";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(session_store_token(("{\"encrypted-token\":\"" + long_token + "\"}").c_str(), token));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(token, "kept");
}

TEST(WebApiAddresses, AssetUrlsByKindAndTheirSites)
{
    SavedEnv site("QG_PRODUCTION_SITE");
    setenv("QG_PRODUCTION_SITE", "https://site.test", 1);
    api_set_base_url("http://localhost:8000");
    struct Case { int kind, id; const char *url; };
    // Kinds 0 and 2 give the meshes folder, 1 and 3 the accessories folder. A null address marks a
    // refusal: kind 4 is past the last one, and id 0 names no asset.
    const Case cases[] = {
        {0, 5, "https://site.test/uploads/meshes/5.png"},   // a local service holds no uploads
        {1, 5, "https://site.test/uploads/accessories/5.png"},
        {2, 6, "https://site.test/uploads/meshes/6.png"},
        {3, 6, "https://site.test/uploads/accessories/6.png"},
        {4, 6, nullptr},
        {0, 0, nullptr},
    };
    for (const Case &c : cases) {
        char url[128] = "";
        EXPECT_EQ(asset_mesh_texture_url(c.id, c.kind, url, sizeof url), c.url != nullptr) << c.kind;
        if (c.url) EXPECT_STREQ(url, c.url);
    }
    char url[128];
    ASSERT_TRUE(asset_decal_url(9, url, sizeof url));
    EXPECT_STREQ(url, "http://localhost:8000/uploads/decals/9.png");   // decals follow the service
    EXPECT_FALSE(asset_decal_url(0, url, sizeof url));
    // With a service that is not local, uploads come from that service itself. Only the accessory
    // retry still goes to the production site.
    api_set_base_url("http://cdn.test");
    ASSERT_TRUE(asset_mesh_texture_url(7, 0, url, sizeof url));
    EXPECT_STREQ(url, "http://cdn.test/uploads/meshes/7.png");
    ASSERT_TRUE(asset_accessory_retry_url(8, url, sizeof url));
    EXPECT_STREQ(url, "https://site.test/uploads/accessories/8.png");
    char tiny[8];
    EXPECT_FALSE(asset_decal_url(9, tiny, sizeof tiny));   // refused, not cut

    struct Tool { const char *name; bool ok; };
    // A name is refused if it holds a slash, a backslash or two dots in a row anywhere, since
    // these could lead out of a folder. Spaces are allowed.
    const Tool tools[] = {{"Sword", true}, {"", false}, {nullptr, false}, {"../x", false}, {"a/b", false},
                          {"a\\b", false}, {"a..b", false}, {"Rocket Launcher", true}};
    for (const Tool &t : tools) EXPECT_EQ(tool_name_loadable(t.name), t.ok) << (t.name ? t.name : "null");
    // The address is global, so it is put back before another test runs.
    api_set_base_url(nullptr);
}

// A private data directory and a test web API as the service.
class WebApiService : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_temp_dir("webapi");
        platform_set_data_dir(dir.c_str());
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        // The peer's address is known only once it runs. If it did not start, the assertion above
        // has already left SetUp, and GoogleTest skips the test body.
        api_set_base_url(web_peer_base_url(peer).c_str());
    }
    // Timeouts are reset because FailuresOfTheService shortens them. The data directory is
    // switched away before its tree is removed, so no setting points at a deleted folder.
    void TearDown() override
    {
        web_peer_stop(peer);
        http_set_timeouts_ms(0, 0);
        platform_set_data_dir("");
        test_remove_tree(dir);
    }
    std::string file(const char *name) { return dir + "/" + name; }
    std::string dir;
    // Started in SetUp and stopped in TearDown; tests use it but do not stop it.
    WebPeer *peer = nullptr;
};

TEST_F(WebApiService, SessionFileReadWriteAndMode)
{
    // The name depends on the mode, since local mode has a file of its own, so it is asked for
    // here and not written out.
    const std::string path = file(api_session_file_name());
    struct Case { const char *content; bool found; const char *token; };
    // The token ends at the first carriage return or line feed, and what follows is ignored. With
    // no token on the first line the load fails and the "x" in the buffer is cleared.
    const Case cases[] = {
        {"qgtok_abc\n", true, "qgtok_abc"}, {"qgtok_abc\r\nmore", true, "qgtok_abc"}, {"", false, ""}, {"\n", false, ""},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(test_write_file(path, c.content, 0600));
        char buf[384] = "x";
        EXPECT_EQ(session_load(buf, sizeof buf), c.found) << c.content;
        EXPECT_STREQ(buf, c.token);
    }
    // One byte has room for the terminator only, so even a good file could give no token.
    char one[1];
    EXPECT_FALSE(session_load(one, 1));
    // Nothing waits on a FIFO, nor takes a token from a directory or an oversized file.
    for (TestSpecialFile kind : {TEST_FIFO, TEST_DIRECTORY, TEST_OVERSIZED}) {
        // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would
        // hang here. The oversized file is one byte above the limit.
        ASSERT_TRUE(test_make_special_file(path, kind, "qgtok_abc\n", AUTH_SESSION_FILE_MAX_BYTES + 1));
        char buf[384] = "x";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(session_load(buf, sizeof buf)) << test_special_file_name(kind);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(buf, "") << test_special_file_name(kind);
        // The refusal must also be reported on standard error with the path, so that a user can
        // find the file in the way.
        EXPECT_NE(err.find("[Files] " + path), std::string::npos) << err;
    }
    test_remove_tree(path);

    // An older file with loose permissions is replaced, not rewritten in place.
    ASSERT_TRUE(test_write_file(path, "old", 0644));
    ASSERT_TRUE(session_save("qgtok_new"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The old file had mode 0644. Only the owner may read the new one, because the token in it is
    // enough to sign in.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test_read_file(path), "qgtok_new");
    EXPECT_FALSE(session_save(""));
    session_delete();
    EXPECT_FALSE(test_path_exists(path));
    session_delete();   // a missing file is no error
}

TEST_F(WebApiService, SignInWithPasswordSecondFactorAndSavedToken)
{
    // Each of these characters has a meaning in a form body. Sent without escaping, '&' would
    // start another field, and '+' would arrive as a space.
    const std::string odd = "qgtok_&=+ %x";
    // The fields are login name, password, shown name, user id, token, replacement token,
    // challenge and code. The empty ones switch off rotation or the second factor for that
    // account.
    web_peer_add_account(peer, {"ann & co", "p=w+d &x", "Ann", 7, odd, "", "", ""});
    web_peer_add_account(peer, {"bo", "pw", "Bo", 8, "qgtok_bo", "", "ch&al=1 +", "123 456"});

    AuthResult r = auth_login("ann & co", "p=w+d &x");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.username, "Ann");
    EXPECT_EQ(r.user_id, 7);
    EXPECT_EQ(std::string(r.token), odd);

    r = auth_login("bo", "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.needs_2fa);
    EXPECT_STREQ(r.challenge, "ch&al=1 +");
    // The challenge is read from r during the call; r is overwritten only after the call has
    // returned.
    r = auth_login_2fa(r.challenge, "123 456");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.token, "qgtok_bo");

    r = auth_login("ann & co", "wrong");
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.error, "Invalid username or password");

    // The odd token goes out to the service and back into the file unchanged.
    ASSERT_TRUE(session_save(odd.c_str()));
    char buf[384];
    ASSERT_TRUE(session_load(buf, sizeof buf));
    // This account has no replacement token, so validating hands back the one that was sent.
    r = auth_validate(buf);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.token), odd);

    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    // The five requests are two logins, the second factor, the failed login and the validation, in
    // that order. This must stop the test on a mismatch, as the fixed indexes below rely on it.
    ASSERT_EQ(log.size(), 5u);
    for (const WebPeerRequest &q : log) {
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/api/auth.php");
        EXPECT_EQ(q.query, "");   // nothing secret in an address
    }
    EXPECT_EQ(log[0].form["username"], "ann & co");
    EXPECT_EQ(log[0].form["password"], "p=w+d &x");
    EXPECT_EQ(log[2].form["action"], "login_2fa");
    EXPECT_EQ(log[2].form["challenge"], "ch&al=1 +");
    EXPECT_EQ(log[4].form["action"], "validate");
    EXPECT_EQ(log[4].form["token"], odd);
    // Only action and token are sent, so a validation carries no left-over login fields.
    EXPECT_EQ(log[4].form.size(), 2u);
}

TEST_F(WebApiService, ValidateRotatesOnlyPrefixedTokens)
{
    // The replacement starts with qgtok_, so it is adopted and saved. The one of the next account
    // does not, so that sign-in succeeds with its old token and writes no file.
    web_peer_add_account(peer, {"", "", "Cy", 9, "qgtok_old", "qgtok_new", "", ""});
    web_peer_add_account(peer, {"", "", "Di", 10, "qgtok_di", "unprefixed", "", ""});
    AuthResult r = auth_validate("qgtok_old");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.token, "qgtok_new");
    EXPECT_EQ(test_read_file(file(api_session_file_name())), "qgtok_new");
    r = auth_validate("qgtok_di");
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.token, "qgtok_di");
    // Still the first account's token: the second validation left the file as it was.
    EXPECT_EQ(test_read_file(file(api_session_file_name())), "qgtok_new");
    r = auth_validate("qgtok_unknown");
    EXPECT_FALSE(r.ok);
}

// Time in seconds as the retry code sees it. It has static storage so that the clock lambda can
// read it without a capture.
double g_save_clock;

// A replacement token whose save fails (a folder stands where the file goes, as
// a full disk would refuse it) is used at once, said on standard error, and
// written once the retry rule allows, however long the folder stays: the tries
// go on a minute apart at the most; a sign-out in between writes nothing back.
TEST_F(WebApiService, ARotatedTokenWhoseSaveFailsIsWrittenLater)
{
    retry_set_clock([] { return g_save_clock; });
    // A failed ASSERT returns from the test at once, so a plain call at the end could be missed
    // and later tests would keep the made-up clock.
    struct ClockBack { ~ClockBack() { retry_set_clock(nullptr); } } clock_back;   // on every way out
    web_peer_add_account(peer, {"", "", "Cy", 9, "qgtok_old", "qgtok_new", "", ""});
    web_peer_add_account(peer, {"", "", "Di", 10, "qgtok_di", "qgtok_di2", "", ""});
    const std::string path = file(api_session_file_name());
    const double step = 0.5;   // a check every half second of the made-up clock
    // With a check every 0.5 seconds these are 1, 260 and 1200 checks, from a folder gone at once
    // to one that outlasts many of the longest waits.
    for (double present_for : {0.5, 130.0, 600.0}) {
        SCOPED_TRACE(present_for);
        g_save_clock = 0;
        // The round before ended with a saved file at this path, and mkdir fails where something
        // already exists.
        unlink(path.c_str());
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        testing::internal::CaptureStderr();
        AuthResult r = auth_validate("qgtok_old");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.ok);
        EXPECT_STREQ(r.token, "qgtok_new");
        EXPECT_NE(err.find(api_message(AUTH_MSG_SESSION_NOT_SAVED)), std::string::npos) << err;
        // A true result means that a token still waits to be written, so it must stay true as long
        // as the folder blocks the path.
        for (; g_save_clock < present_for; g_save_clock += step)
            ASSERT_TRUE(session_save_retry(false)) << "still unsaved at " << g_save_clock;
        ASSERT_EQ(rmdir(path.c_str()), 0);
        EXPECT_FALSE(test_path_exists(path)) << "nothing written before the next try falls due";
        // Counts the wait from the moment the path is free. The 600 second bound in the loop ends
        // the test if the save never happens.
        double removed = g_save_clock;
        while (session_save_retry(false) && g_save_clock < removed + 600) g_save_clock += step;
        EXPECT_EQ(test_read_file(path), "qgtok_new");
        // The constant is in milliseconds and the clock in seconds, hence the division.
        EXPECT_LE(g_save_clock, removed + (double)RETRY_LONGEST_MS / 1000.0) << "the next try comes within the longest wait";
        EXPECT_FALSE(session_save_retry(true));
    }

    // Signed out before the retry: the replaced account's token stays unwritten.
    session_delete();
    // The file written in the last round has just been deleted with the session, which frees the
    // name for the folder.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(auth_validate("qgtok_di").token, "qgtok_di2");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rmdir(path.c_str()), 0);
    // Signing out while the save still waits drops the token as well, so the check below finds
    // nothing to write although the folder is gone.
    session_delete();
    g_save_clock = 100;
    EXPECT_FALSE(session_save_retry(true));
    EXPECT_FALSE(test_path_exists(path));
}

TEST_F(WebApiService, FailuresOfTheService)
{
    // An HTML error page where JSON belongs reads as a refusal.
    web_peer_set_reply(peer, "auth.php:login", {500, "<html><b>Fatal error</b> {oops}</html>", "text/html"});
    // Since the readers skip text ahead of an object, {oops} gives them a brace to try. It is no
    // JSON, so no field is read and no error text is found.
    AuthResult r = auth_login("a", "b");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.needs_2fa);
    EXPECT_STREQ(r.error, "");
    // A reply with a token but no user name is no sign-in.
    web_peer_set_reply(peer, "auth.php:login_2fa", {200, "{\"token\":\"qgtok_x\",\"error\":\"no user\"}", "application/json"});
    r = auth_login_2fa("c", "d");
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.error, "no user");
    // The token in the reply is withheld, so a caller that overlooks ok cannot go on to use it.
    EXPECT_STREQ(r.token, "");
    // A service that never answers is a network error.
    web_peer_hold(peer, "auth.php:validate");
    // Short limits make the held request fail within a fraction of a second; TearDown resets them.
    http_set_timeouts_ms(200, 300);
    r = auth_validate("qgtok_any");
    EXPECT_FALSE(r.ok);
    // The prepared reply for this action still stands and would be a refusal anyway. What matters
    // is that null arguments end in a result.
    r = auth_login_2fa(nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    // No sign-in reply can come from this address, so the error text is the client's own and not
    // one from the service.
    api_set_base_url("ftp://127.0.0.1:1");
    r = auth_login("a", "b");
    EXPECT_STREQ(r.error, "Network error");
}

// A held request is answered as usual once the test releases it.
TEST_F(WebApiService, AHeldRequestIsAnsweredOnceReleased)
{
    web_peer_add_account(peer, {"", "", "Held", 4, "qgtok_held", "", "", ""});
    web_peer_hold(peer, "auth.php:validate");
    // auth_validate blocks this thread until the reply comes, so the release has to come from
    // another one.
    std::thread release([this] {
        // Once the request has come (a minute only ends a run that already failed).
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The peer lists a request while it still holds it. Waiting for that entry makes sure the
        // release comes after the request arrived and was really held.
        while (web_peer_requests(peer).empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        web_peer_release(peer, "auth.php:validate");
    });
    AuthResult r = auth_validate("qgtok_held");
    // Joined before anything is checked, because destroying a thread that is still joinable ends
    // the whole program.
    release.join();
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ(r.username, "Held");
}

TEST_F(WebApiService, LocalModeKeepsItsOwnSessionFile)
{
    // Replaces the address from SetUp: api_use_local_site takes this variable, so the local mode
    // talks to the same peer.
    setenv("QG_LOCAL_SITE", web_peer_base_url(peer).c_str(), 1);
    api_use_local_site();
    web_peer_add_account(peer, {"", "", "Lo", 3, "qgtok_lo", "qgtok_lo2", "", ""});
    EXPECT_TRUE(auth_validate("qgtok_lo").ok);
    // Validation saves only a replaced token, so the account is given one, and the place where it
    // lands shows which file the mode uses.
    EXPECT_EQ(test_read_file(file("quilgrove_session_local.dat")), "qgtok_lo2");
    EXPECT_FALSE(test_path_exists(file("quilgrove_session.dat")));
    unsetenv("QG_LOCAL_SITE");
}

}  // namespace
