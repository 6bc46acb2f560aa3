// HTTP client against our own test peer on 127.0.0.1: replies of any status, the
// body limit, time-outs, certificate checks, the session token across redirects,
// multipart bodies, the asynchronous queue and local asset paths.
#include "platform/http.h"

#include "platform/log.h"
#include "tests/support/http_peer.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What one asynchronous callback saw.
struct Got {
    // Counts deliveries, while the other fields are overwritten each time. Zero means the request
    // is still pending, and a count above one shows that a result was delivered twice.
    int calls = 0;
    bool during_request = false;   // ran before http_get_async returned
    bool on_main = false;
    std::string url;
    // Separates a null body from an empty one. Both leave body as "" and len as 0, so those two
    // fields cannot tell a failed request from an empty reply.
    bool has_body = false;
    std::string body;
    size_t len = 0;
};

// A plain bool is enough as long as callbacks run on the thread that sets it; on_main checks that
// thread separately.
bool g_requesting;
std::thread::id g_main;

// Copies the url and the body into the Got, so later checks do not depend on the callback's
// pointers. The Got passed as user must stay at the same address until the result is delivered.
void record_cb(const char *url, const unsigned char *body, size_t len, void *user)
{
    Got *g = (Got *)user;
    g->calls++;
    g->during_request = g_requesting;
    g->on_main = std::this_thread::get_id() == g_main;
    g->url = url ? url : "(null)";
    g->has_body = body != nullptr;
    // Building the string from pointer and length keeps zero bytes inside the body, and the null
    // test keeps a null pointer away from the string constructor.
    g->body = body ? std::string((const char *)body, len) : "";
    g->len = len;
}

// Raises the flag only around the call itself, so a callback that runs inside http_get_async
// records during_request as true and one that runs from a later pump records false.
void get_async(const std::string &url, Got *g)
{
    g_requesting = true;
    http_get_async(url.c_str(), record_cb, g);
    g_requesting = false;
}

// Pumps until done() holds (bounded so that a fault fails the test, not the run).
template <class Done> void pump_until(Done done)
{
    // The steady clock does not jump when the system time is changed. Thirty seconds is far beyond
    // the short limits that the time-out test sets.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Pumping comes before the test of done(), so a result delivered in this pass ends the
        // loop without another sleep.
        http_pump_completions();
        if (done() || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Running out of time is not reported here. The caller's own checks on calls or bodies must
// follow, since some entries may still have calls at 0.
void pump_until_called(std::vector<Got> &gots)
{
    pump_until([&] {
        for (const Got &g : gots)
            if (g.calls == 0) return false;
        return true;
    });
}

// The body is heap memory owned by whoever holds the Reply and is released with std::free, either
// directly or through take.
struct Reply { char *body; size_t len; };

// Starts a new peer for each test, so counts of logged requests begin at zero and a test can
// compare them with exact numbers.
class Http : public ::testing::Test {
protected:
    HttpPeer *peer = nullptr;
    void SetUp() override
    {
        g_main = std::this_thread::get_id();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use peer
        // without checking it.
        ASSERT_TRUE(http_init());
        peer = http_peer_start(false);
        ASSERT_NE(peer, nullptr);
    }
    // Time-outs, the CA file and verbosity are not part of the fixture object and would carry over
    // into the next test, so they are reset here whether or not this test changed them.
    void TearDown() override
    {
        http_set_timeouts_ms(0, 0);
        http_set_ca_file(nullptr);
        http_peer_stop(peer);
        http_shutdown();
        http_init();   // the queue open again, as the next test finds it
        log_set_verbose(0);
    }
    std::string url(const std::string &path) { return http_peer_url(peer, path); }
    Reply get(const std::string &u)
    {
        Reply r = {nullptr, 0};
        r.body = http_get(u.c_str(), &r.len);
        return r;
    }
    // The one request the peer has seen (an empty record, and a failure, otherwise).
    HttpPeerRequest sole_request()
    {
        // Uses EXPECT because ASSERT cannot return from a function with a result. Handing back an
        // empty record lets the caller's field checks fail normally instead of indexing an empty
        // vector.
        std::vector<HttpPeerRequest> log = http_peer_requests(peer);
        EXPECT_EQ(log.size(), 1u);
        return log.size() == 1 ? log[0] : HttpPeerRequest{};
    }
};

// The reply's text ("(null)" for none); frees the reply.
std::string take(char *body, size_t len)
{
    // The placeholder makes a failed request show up as a readable text mismatch. The copy has to
    // be made before the free below, and the pointer must not be used after this call.
    std::string text = body ? std::string(body, len) : "(null)";
    std::free(body);
    return text;
}

// Any HTTP status counts as success for the client. A null body is kept for requests that got no
// usable reply at all, so callers cannot learn the status from the pointer.
TEST_F(Http, BlockingGetGivesBodiesOfAnyStatusAndFailsOnlyOnTransport)
{
    struct { std::string path; const char *body; } cases[] = {
        {"/status/404", "status 404"},
        {"/status/500", "status 500"},
        {"/bytes/0", ""},
        {"/anything", "ok"},
    };
    for (const auto &c : cases) {
        Reply r = get(url(c.path));
        // Holds for /bytes/0 too: an empty reply is a non-null pointer with length 0.
        ASSERT_NE(r.body, nullptr) << c.path;
        // Reads the terminator before take frees the body. It lies one past the counted bytes, so
        // for "status 404" the length is 10 and the zero is at index 10.
        EXPECT_EQ(r.body[r.len], '\0') << c.path;
        EXPECT_EQ(take(r.body, r.len), c.body) << c.path;
        EXPECT_STREQ(http_last_error(), "") << c.path;
    }
    std::vector<HttpPeerRequest> log = http_peer_requests(peer);
    // Fatal, because the next checks index the log. The blocking calls ran one after another, so
    // entry 0 belongs to /status/404.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].user_agent, "QuilGrove/1.0");
    EXPECT_FALSE(log[0].has_token);

    // A closed port fails; texts that are not web addresses give null without touching the error.
    HttpPeer *gone = http_peer_start(false);
    // The address is read while the peer still runs. Stopping the peer then leaves a well-formed
    // URL whose port nobody listens on.
    std::string closed = http_peer_url(gone, "/x");
    http_peer_stop(gone);
    EXPECT_EQ(get(closed).body, nullptr);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);
    // The error text left by the closed port must still be there after each of these, so a refused
    // address does not clear it. "HTTP//x" has the right letters but no colon, which catches a
    // check of the letters alone.
    for (const char *other : {"ftp://127.0.0.1/x", "assets/x.png", "HTTP//x", ""}) {
        EXPECT_EQ(get(other).body, nullptr) << other;
        EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK) << other;
    }
    // Starts at 7 so that the zero expected below must have been written by the refused call.
    size_t len = 7;
    EXPECT_EQ(http_post(url("/x").c_str(), nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);
    EXPECT_EQ(http_get(nullptr, &len), nullptr);
}

TEST_F(Http, BodyLimitTakesExactlyEightMebibytes)
{
    // 8388608 is 8 * 1024 * 1024. The pair of sizes pins the limit as inclusive: that many bytes
    // pass and one more fails.
    struct { long size; bool ok; } cases[] = {{8388608, true}, {8388609, false}};
    for (const auto &c : cases) {
        Reply r = get(url("/bytes/" + std::to_string(c.size)));
        if (c.ok) {
            ASSERT_NE(r.body, nullptr);
            EXPECT_EQ(r.len, (size_t)c.size);
            EXPECT_EQ(r.body[0], 'x');
            EXPECT_EQ(r.body[r.len - 1], 'x');
            EXPECT_EQ(r.body[r.len], '\0');
            EXPECT_STREQ(http_last_error(), "");
        } else {
            // A reply over the limit is dropped whole, not cut to the limit, and gives the same
            // error text as a failed connection.
            EXPECT_EQ(r.body, nullptr);
            EXPECT_EQ(r.len, 0u);
            EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);
        }
        // Serves both cases, since freeing the null pointer of the refused reply does nothing.
        std::free(r.body);
    }
}

TEST_F(Http, SlowPeerHitsTheTimeOut)
{
    // Short limits let the stalled request end quickly. The peer holds back its answer to /stall,
    // so only a time-out can finish these calls.
    http_set_timeouts_ms(2000, 300);
    EXPECT_EQ(get(url("/stall")).body, nullptr);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);

    std::vector<Got> gots(1);
    // The limits have to reach the asynchronous workers as well. There a time-out arrives as one
    // ordinary callback with a null body and length 0.
    get_async(url("/stall"), &gots[0]);
    pump_until_called(gots);
    EXPECT_EQ(gots[0].calls, 1);
    EXPECT_FALSE(gots[0].has_body);
    EXPECT_EQ(gots[0].len, 0u);
}

TEST_F(Http, SelfSignedCertificateIsRefused)
{
    HttpPeer *tls = http_peer_start(true);
    ASSERT_NE(tls, nullptr);
    // The last error has one general text for network failures, so it cannot show why the
    // connection failed. Verbose logging puts the reason on stdout, where the check for
    // "certificate" finds it.
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    Reply r = get(http_peer_url(tls, "/status/200"));
    // The capture ends before the checks, so that their failure messages reach the real output.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.body, nullptr);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);
    EXPECT_NE(out.find("certificate"), std::string::npos) << out;
    http_peer_stop(tls);
}

TEST_F(Http, PostSendsTheFormWithoutAToken)
{
    size_t len = 0;
    char *body = http_post(url("/form").c_str(), "a=1&b=two%20words", &len);
    EXPECT_EQ(take(body, len), "ok");
    HttpPeerRequest q = sole_request();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.content_type, "application/x-www-form-urlencoded");
    // The form must arrive byte for byte: "%20" is neither decoded nor escaped a second time on
    // the way.
    EXPECT_EQ(q.body, "a=1&b=two%20words");
    EXPECT_FALSE(q.has_token);
}

TEST_F(Http, MultipartCarriesFieldsFileAndToken)
{
    // Includes a zero byte and a CR LF pair, which would damage the part if it were handled as a C
    // string or split at line ends.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 0, '\r', '\n', 0x1a, 0xff};
    std::string long_value(3000, 'v');   // longer than any fixed part buffer
    // Entries with a null name or a null value are left out. Of these four, "user" and "mac"
    // remain, and together with the file they make the three parts expected below.
    HttpFormField fields[] = {{"user", "7"}, {nullptr, "skipped"}, {"game", nullptr}, {"mac", long_value.c_str()}};
    size_t len = 0;
    // The null file name after "png" asks for the default, which the peer sees as "shot.png".
    char *body = http_post_multipart(url("/api/screenshots.php").c_str(), "tok-123", fields, 4, "png", nullptr, png,
                                     sizeof png, &len);
    EXPECT_EQ(take(body, len), "ok");

    HttpPeerRequest q = sole_request();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.token, "tok-123");
    // rfind with position 0 is a starts-with test. The rest of the boundary is checked only by its
    // length of 16 characters.
    EXPECT_EQ(q.content_type.rfind("multipart/form-data; boundary=QGSHOT", 0), 0u) << q.content_type;
    EXPECT_EQ(q.content_type.size(), std::strlen("multipart/form-data; boundary=QGSHOT") + 16);
    ASSERT_EQ(q.parts.size(), 3u);
    std::vector<HttpPeerPart> parts = q.parts;   // the peer orders them by name
    EXPECT_EQ(parts[0].name, "mac");
    EXPECT_EQ(parts[0].content, long_value);
    EXPECT_EQ(parts[1].name, "png");
    EXPECT_EQ(parts[1].filename, "shot.png");
    EXPECT_EQ(parts[1].content_type, "image/png");
    EXPECT_EQ(parts[1].content, std::string((const char *)png, sizeof png));
    EXPECT_EQ(parts[2].name, "user");
    EXPECT_EQ(parts[2].content, "7");

    // The URL, the file field and non-empty data are required.
    len = 5;
    // Each of the three calls has one bad argument and is otherwise complete, so a refusal can
    // have only one cause: no data, no file field name, then no URL.
    EXPECT_EQ(http_post_multipart(url("/x").c_str(), "t", fields, 1, "png", "a.png", png, 0, &len), nullptr);
    EXPECT_EQ(http_post_multipart(url("/x").c_str(), "t", fields, 1, nullptr, "a.png", png, 1, &len), nullptr);
    EXPECT_EQ(http_post_multipart(nullptr, "t", fields, 1, "png", "a.png", png, 1, &len), nullptr);
    EXPECT_EQ(len, 0u);
    // Still one request, the upload from above, so the refused calls did not reach the peer.
    EXPECT_EQ(http_peer_requests(peer).size(), 1u);
}

TEST_F(Http, SessionTokenNeverFollowsARedirectElsewhere)
{
    HttpPeer *other = http_peer_start(false);
    ASSERT_NE(other, nullptr);
    std::string port = std::to_string(std::atoi(url("").c_str() + std::strlen("http://127.0.0.1:")));
    // lands is the peer whose log should show the final request. It is the starting peer itself
    // for the localhost and same-origin cases.
    struct { std::string to; int code; HttpPeer *lands; const char *method; } cases[] = {
        // The upload's body goes with its token: a 307 or 308 elsewhere is followed as a GET without it.
        {http_peer_url(other, "/landed"), 307, other, "GET"},           // another port
        {"http://localhost:" + port + "/landed", 307, peer, "GET"},     // another host name
        {url("/landed"), 308, peer, "GET"},                             // the same origin, but plain http
        {http_peer_url(other, "/landed"), 302, other, "GET"},           // a 302 turns the POST into a GET
    };
    const unsigned char data[] = {1, 2, 3};
    for (const auto &c : cases) {
        // Logs grow over the cases, so progress is measured against the count before the upload.
        size_t before = http_peer_requests(c.lands).size();
        std::string from = url("/redirect?code=" + std::to_string(c.code) + "&to=" + c.to);
        size_t len = 0;
        char *body = http_post_multipart(from.c_str(), "secret-token", nullptr, 0, "png", "a.png", data, 3, &len);
        EXPECT_EQ(take(body, len), "ok") << c.to;
        std::vector<HttpPeerRequest> log = http_peer_requests(c.lands);
        // When lands is the starting peer, the /redirect request alone already makes the log
        // longer. The path check below is what proves that the redirect was followed.
        ASSERT_GT(log.size(), before) << c.to;
        const HttpPeerRequest &landed = log.back();
        EXPECT_EQ(landed.path, "/landed") << c.to;
        EXPECT_EQ(landed.method, c.method) << c.to;
        EXPECT_FALSE(landed.has_token) << c.to;
        EXPECT_TRUE(landed.parts.empty()) << c.to;
    }
    // The first hop carried the token; a redirect off the web fails the upload.
    for (const HttpPeerRequest &q : http_peer_requests(peer))
        if (q.path == "/redirect") EXPECT_EQ(q.token, "secret-token");
    // Following this target would hand the contents of a local file back as the server's reply.
    // The call must fail instead, and it accepts a null length pointer while doing so.
    std::string off = url("/redirect?code=307&to=file:///etc/passwd");
    EXPECT_EQ(http_post_multipart(off.c_str(), "secret-token", nullptr, 0, "png", "a.png", data, 3, nullptr), nullptr);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);
    // A token that could smuggle a header is never sent.
    size_t count = http_peer_requests(peer).size();
    // The CR LF would end the token's header line and turn the rest into a header of its own. The
    // unchanged request count shows that the call gives up before sending anything.
    EXPECT_EQ(http_post_multipart(url("/x").c_str(), "a\r\nX-Evil: 1", nullptr, 0, "png", "a.png", data, 3, nullptr),
              nullptr);
    EXPECT_EQ(http_peer_requests(peer).size(), count);

    // Requests without a token follow redirects as usual, file addresses excepted.
    Reply r = get(url("/redirect?to=" + http_peer_url(other, "/status/201")));
    // The text comes from the other peer, so a plain GET still crosses origins.
    EXPECT_EQ(take(r.body, r.len), "status 201");
    EXPECT_EQ(get(url("/redirect?to=file:///etc/hostname")).body, nullptr);
    http_peer_stop(other);
}

// A request that carries the session token, in its header (an upload) or in its
// form body (every web API call), keeps it, and its body, across a redirect only
// to its own https origin; anywhere else, plain http included, the redirect is
// followed as a GET that carries neither. 301, 302 and 303 turn a POST into a GET
// even at home.
TEST_F(Http, SecretsFollowARedirectOnlyToTheirOwnHttpsOrigin)
{
    // The two TLS peers run side by side on different ports, which makes them different https
    // origins on the same host.
    HttpPeer *tls = http_peer_start(true), *tls_other = http_peer_start(true), *other = http_peer_start(false);
    ASSERT_NE(tls, nullptr);
    ASSERT_NE(tls_other, nullptr);
    ASSERT_NE(other, nullptr);
    std::string dir = test_temp_dir("http_ca");
    // Both self-signed certificates go into one PEM file. Without it the https requests would be
    // refused during the handshake and no redirect would be seen.
    ASSERT_TRUE(test_write_file(dir + "/ca.pem", test_read_file(http_peer_cert_path(tls)) +
                                                     test_read_file(http_peer_cert_path(tls_other))));
    http_set_ca_file((dir + "/ca.pem").c_str());

    // The values index both to_names and lands_at, so all three must keep the same order.
    enum To { SAME, OTHER_HTTPS, OTHER_HTTP };
    const char *const to_names[] = {"the same origin", "another https origin", "another http origin"};
    const std::string form = "action=validate&token=qgtok_secret";
    const unsigned char png[] = {1, 2, 3};
    for (bool https : {false, true}) {
        HttpPeer *from = https ? tls : peer;
        // The middle entry must be an https peer other than the start. From tls that is tls_other;
        // from the plain peer, tls will do.
        HttpPeer *lands_at[] = {from, https ? tls_other : tls, other};
        for (int code : {301, 302, 303, 307, 308}) {
            for (To to : {SAME, OTHER_HTTPS, OTHER_HTTP}) {
                // Plain http is not home even when the redirect returns to the same host and port.
                bool home = https && to == SAME;
                // Example: https to itself with 307 keeps the POST and its body. With 302 it is
                // still home but becomes a GET without a body, and to tls_other even 307 loses the
                // body.
                bool keeps_body = home && (code == 307 || code == 308);
                std::string start = http_peer_url(from, "/redirect?code=" + std::to_string(code) +
                                                            "&to=" + http_peer_url(lands_at[to], "/landed"));
                for (bool upload : {false, true}) {
                    SCOPED_TRACE(std::string(https ? "https " : "http ") + std::to_string(code) + " to " +
                                 to_names[to] + (upload ? ", token in the header" : ", token in the form"));
                    size_t before = http_peer_requests(lands_at[to]).size();
                    size_t len = 0;
                    char *body = upload ? http_post_multipart(start.c_str(), "qgtok_secret", nullptr, 0, "png",
                                                              "a.png", png, sizeof png, &len)
                                        : http_post(start.c_str(), form.c_str(), &len);
                    EXPECT_EQ(take(body, len), "ok");
                    std::vector<HttpPeerRequest> log = http_peer_requests(lands_at[to]);
                    // Reports and goes on rather than aborting, so the remaining combinations
                    // still run, and log.back() below is not called on an empty log.
                    if (log.size() <= before) {
                        ADD_FAILURE() << "the redirect was not followed";
                        continue;
                    }
                    const HttpPeerRequest &landed = log.back();
                    EXPECT_EQ(landed.path, "/landed");
                    EXPECT_EQ(landed.method, keeps_body ? "POST" : "GET");
                    // The header depends on the origin alone, not on the method: an upload
                    // redirected home with 301 arrives as a GET that still has its token.
                    EXPECT_EQ(landed.has_token, upload && home);
                    // The peer lists an upload's body as parts and a form as raw text. The form
                    // contains the token, so an empty body also shows that the token was left
                    // behind.
                    if (upload) EXPECT_EQ(landed.parts.size(), keeps_body ? 1u : 0u);
                    else EXPECT_EQ(landed.body, keeps_body ? form : "");
                }
            }
        }
    }

    // A queued POST (how the web API calls go) is held to the same rule.
    std::vector<Got> gots(2);
    // The first request leaves its plain http origin and loses its form; the second stays on one
    // https origin and keeps it.
    http_post_async(url("/redirect?code=307&to=" + http_peer_url(other, "/landed")).c_str(), form.c_str(), record_cb,
                    &gots[0]);
    http_post_async(http_peer_url(tls, "/redirect?code=307&to=" + http_peer_url(tls, "/landed")).c_str(),
                    form.c_str(), record_cb, &gots[1]);
    pump_until_called(gots);
    EXPECT_EQ(gots[0].body, "ok");
    EXPECT_EQ(gots[1].body, "ok");
    // The two queued requests may finish in either order, but they land on different peers, so the
    // last entry of each log is unambiguous.
    EXPECT_EQ(http_peer_requests(other).back().body, "");
    EXPECT_EQ(http_peer_requests(other).back().method, "GET");
    EXPECT_EQ(http_peer_requests(tls).back().body, form);

    // Cleared here and not left to TearDown, because the file it names is removed a few lines
    // below.
    http_set_ca_file(nullptr);
    http_peer_stop(tls);
    http_peer_stop(tls_other);
    http_peer_stop(other);
    test_remove_tree(dir);
}

// Many more requests than slots (a server announcing many players at once):
// every call returns at once, the ones beyond the slots wait in order and
// start as slots free, and every one is delivered on the pumping thread.
TEST_F(Http, RequestsBeyondTheSlotsWaitAndAllArrive)
{
    const int n = 150;
    // Sized once and not grown afterwards, because the pending requests hold pointers to its
    // elements.
    std::vector<Got> gots(n);
    for (int i = 0; i < n; i++) get_async(url("/n/" + std::to_string(i)), &gots[i]);
    // No web result may arrive before the first pump, even if the peer has already answered some
    // of the requests.
    for (int i = 0; i < n; i++) EXPECT_EQ(gots[i].calls, 0) << i;

    pump_until_called(gots);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(gots[i].calls, 1) << i;
        EXPECT_TRUE(gots[i].on_main) << i;
        EXPECT_FALSE(gots[i].during_request) << i;
        // The number in the path ties each result to its own request, so a mix-up between slots
        // would show here.
        EXPECT_EQ(gots[i].url, url("/n/" + std::to_string(i))) << i;
        EXPECT_EQ(gots[i].body, "ok") << i;
    }
    // Further pumps must not deliver a finished result again.
    for (int k = 0; k < 5; k++) http_pump_completions();
    for (int i = 0; i < n; i++) EXPECT_EQ(gots[i].calls, 1) << i;
    EXPECT_EQ(http_peer_requests(peer).size(), (size_t)n);
}

// A queued POST carries its form without a token and leaves the blocking
// calls' last error alone; what cannot be sent calls back at once.
TEST_F(Http, AsyncPostSendsTheFormAndNeverTouchesTheLastError)
{
    HttpPeer *gone = http_peer_start(false);
    std::string closed = http_peer_url(gone, "/x");
    http_peer_stop(gone);
    EXPECT_EQ(get(closed).body, nullptr);
    // Fatal, because the later check that the error text is unchanged means something only if
    // there was an error to begin with.
    ASSERT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);

    std::vector<Got> gots(4);
    // Set by hand, since get_async covers only GET requests.
    g_requesting = true;
    http_post_async(url("/form").c_str(), "a=1&b=two%20words", record_cb, &gots[0]);
    http_post_async(closed.c_str(), "a=1", record_cb, &gots[1]);
    http_post_async(url("/form").c_str(), nullptr, record_cb, &gots[2]);
    http_post_async("assets/file", "a=1", record_cb, &gots[3]);
    g_requesting = false;
    // Checked before any pumping: a null form and an address that is not a web URL are both
    // reported from inside the call, with a null body.
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(gots[i].calls, 1) << i;
        EXPECT_TRUE(gots[i].during_request) << i;
        EXPECT_FALSE(gots[i].has_body) << i;
    }
    pump_until_called(gots);
    EXPECT_EQ(gots[0].body, "ok");
    EXPECT_FALSE(gots[1].has_body);
    EXPECT_STREQ(http_last_error(), HTTP_ERROR_NETWORK);   // the worker's success wrote nothing
    // Only the first of the four requests reaches this peer, which is why a single log entry is
    // expected.
    HttpPeerRequest q = sole_request();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(q.body, "a=1&b=two%20words");
    EXPECT_FALSE(q.has_token);
}

TEST_F(Http, AsyncReportsFailuresAndCutsLongUrls)
{
    HttpPeer *gone = http_peer_start(false);
    std::string closed = http_peer_url(gone, "/x");
    http_peer_stop(gone);

    std::string base = url("/");
    // Pads the base so that the whole URL is exactly 3000 characters long, whatever the number of
    // digits in the port.
    std::string long_url = base + std::string(3000 - base.size(), 'a');
    std::vector<Got> gots(3);
    get_async(closed, &gots[0]);
    get_async(long_url, &gots[1]);
    get_async(url("/status/404"), &gots[2]);
    // The closed port is no exception: its failure waits for a pump too, unlike an address that
    // cannot be sent at all.
    for (const Got &g : gots) EXPECT_EQ(g.calls, 0);
    pump_until_called(gots);

    EXPECT_EQ(gots[0].calls, 1);
    EXPECT_FALSE(gots[0].has_body);
    // The callback gets the shortened URL, not the one that was asked for. 2047 characters and a
    // terminator fill 2048 bytes.
    EXPECT_EQ(gots[1].url, long_url.substr(0, 2047));
    EXPECT_EQ(gots[1].body, "ok");
    EXPECT_EQ(gots[2].body, "status 404");
    // The path begins at the last character of base, its slash. With a 23-character base it starts
    // at index 22 and is 2047 - 22 = 2025 characters long.
    std::string cut_path = long_url.substr(base.size() - 1, 2047 - (base.size() - 1));
    bool cut_seen = false;
    for (const HttpPeerRequest &q : http_peer_requests(peer)) cut_seen = cut_seen || q.path == cut_path;
    EXPECT_TRUE(cut_seen);
}

TEST_F(Http, PublicOnlyDownloadsNeverConnectToInternalAddresses)
{
    std::vector<Got> gots(3);
    http_get_async_public(url("/bytes/4").c_str(), record_cb, &gots[0]);
    http_get_async_public("assets/a.bin", record_cb, &gots[1]);   // no local files
    // The same URL through the ordinary call succeeds, so the refusal above comes from the public
    // variant and not from the peer.
    get_async(url("/bytes/4"), &gots[2]);
    pump_until_called(gots);
    EXPECT_FALSE(gots[0].has_body) << "127.0.0.1 is refused once resolved";
    EXPECT_FALSE(gots[1].has_body);
    EXPECT_EQ(gots[2].body, "xxxx");
    EXPECT_EQ(http_peer_requests(peer).size(), 1u);

    struct Case { const char *address; int family; bool internal; } cases[] = {
        {"127.0.0.1", AF_INET, true},  {"10.0.0.1", AF_INET, true},      {"172.16.5.5", AF_INET, true},
        {"172.32.0.1", AF_INET, false}, {"192.168.1.1", AF_INET, true},  {"169.254.169.254", AF_INET, true},
        {"100.64.0.1", AF_INET, true}, {"0.0.0.0", AF_INET, true},       {"224.0.0.1", AF_INET, true},
        {"8.8.8.8", AF_INET, false},   {"::1", AF_INET6, true},          {"fe80::1", AF_INET6, true},
        {"fd00::1", AF_INET6, true},   {"::ffff:127.0.0.1", AF_INET6, true}, {"2001:4860::8888", AF_INET6, false},
    };
    for (const Case &c : cases) {
        // sockaddr_storage is large and aligned enough for both families. The family field must be
        // filled in because it tells the reader which layout follows.
        sockaddr_storage ss = {};
        if (c.family == AF_INET) {
            ((sockaddr_in *)&ss)->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &((sockaddr_in *)&ss)->sin_addr), 1);
        } else {
            ((sockaddr_in6 *)&ss)->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &((sockaddr_in6 *)&ss)->sin6_addr), 1);
        }
        EXPECT_EQ(http_address_is_internal((const sockaddr *)&ss), c.internal) << c.address;
    }
}

// A callback that queues the next download from inside the pump (which must not hold the queue lock).
struct Chain { std::string next_url; Got first, second; };

void chain_cb(const char *url, const unsigned char *body, size_t len, void *user)
{
    Chain *c = (Chain *)user;
    record_cb(url, body, len, &c->first);
    http_get_async(c->next_url.c_str(), record_cb, &c->second);
}

TEST_F(Http, CallbacksMayQueueMoreDownloads)
{
    Chain c;
    c.next_url = url("/second");
    http_get_async(url("/first").c_str(), chain_cb, &c);
    // Waiting for the second result is enough, as it can only have been queued by the first
    // callback.
    pump_until([&] { return c.second.calls > 0; });
    EXPECT_EQ(c.first.calls, 1);
    EXPECT_EQ(c.second.calls, 1);
    EXPECT_EQ(c.second.body, "ok");
    EXPECT_TRUE(c.second.on_main);
}

TEST_F(Http, ShutdownLeavesARunningWorkerItsOwnResult)
{
    std::vector<Got> gots(2);
    get_async(url("/stall"), &gots[0]);
    http_shutdown();                      // waits briefly, then leaves the worker running
    http_peer_release(peer);
    http_shutdown();                      // the worker ends and frees its own result
    for (int k = 0; k < 5; k++) http_pump_completions();
    // A request still running at shutdown is dropped: its callback does not run, even after the
    // peer has answered and the queue has been pumped.
    EXPECT_EQ(gots[0].calls, 0);
    ASSERT_EQ(http_peer_requests(peer).size(), 1u);

    // After shutdown a download fails at once instead of starting a worker.
    get_async(url("/x"), &gots[1]);
    EXPECT_EQ(gots[1].calls, 1);
    EXPECT_FALSE(gots[1].has_body);
    ASSERT_TRUE(http_init());
}

// Local names: only regular files below ./assets, relative and without "..".
class HttpLocal : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so this must be a writable array. Afterwards it
    // holds the real directory name.
    char root[64] = "/tmp/qg_http_local_XXXXXX";
    char saved[PATH_MAX] = "";
    void SetUp() override
    {
        g_main = std::this_thread::get_id();
        // The old directory has to be saved before chdir. Asset names are relative to the working
        // directory, so the test moves the whole process into its own tree.
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        ASSERT_NE(mkdtemp(root), nullptr);
        ASSERT_EQ(chdir(root), 0);
        ASSERT_EQ(mkdir("assets", 0755), 0);
        ASSERT_EQ(mkdir("assets/sub", 0755), 0);
        ASSERT_EQ(mkdir("assets/dir", 0755), 0);
        write("assets/a.bin", std::string("ab\0cd", 5));
        write("assets/sub/b.txt", "bee");
        write("assets/empty", "");
        write("secret.txt", "secret");
        // A link's target is resolved from the directory that holds the link, so this one leads
        // from assets to secret.txt beside it.
        ASSERT_EQ(symlink("../secret.txt", "assets/escape"), 0);
        ASSERT_EQ(symlink("sub/b.txt", "assets/inner"), 0);
        // Opening a FIFO for reading normally blocks until a writer appears, so a reader that does
        // not check the file type could hang here.
        ASSERT_EQ(mkfifo("assets/fifo", 0644), 0);
        // 64 << 20 is 67108864 bytes, and this file is one byte longer.
        ASSERT_TRUE(test_make_special_file("assets/huge.xml", TEST_OVERSIZED, "<place>", (64LL << 20) + 1));
    }
    void TearDown() override
    {
        // Files and links go first, because rmdir removes only empty directories.
        for (const char *f : {"assets/a.bin", "assets/sub/b.txt", "assets/empty", "secret.txt", "assets/escape",
                              "assets/inner", "assets/fifo", "assets/huge.xml"})
            unlink(f);
        rmdir("assets/sub");
        rmdir("assets/dir");
        rmdir("assets");
        EXPECT_EQ(chdir(saved), 0);
        rmdir(root);
    }
    static void write(const char *path, const std::string &bytes)
    {
        FILE *f = std::fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

TEST_F(HttpLocal, ReadsOnlyAssetFilesAndAlwaysCallsBackAtOnce)
{
    // Names the same file as the first case, so it is refused for the form of its path and not for
    // what it points to.
    std::string absolute = std::string(root) + "/assets/a.bin";
    struct { std::string path; bool ok; std::string body; } cases[] = {
        {"assets/a.bin", true, std::string("ab\0cd", 5)},
        {"assets/sub/b.txt", true, "bee"},
        {"assets/inner", true, "bee"},            // a link that stays inside
        {"assets/empty", true, ""},
        {"assets/missing.png", false, ""},
        {absolute, false, ""},
        {"assets/../secret.txt", false, ""},
        {"assets/sub/../a.bin", false, ""},
        {"secret.txt", false, ""},
        {"./assets/a.bin", false, ""},
        {"assets/escape", false, ""},             // a link that leads out
        {"assets/dir", false, ""},
        {"assets/fifo", false, ""},
        {"assets/huge.xml", false, ""},           // past the largest body an asset's reader takes
        {"", false, ""},
    };
    for (const auto &c : cases) {
        // Can live inside the loop because the callback for a local name runs before get_async
        // returns.
        Got g;
        get_async(c.path, &g);
        EXPECT_EQ(g.calls, 1) << c.path;
        EXPECT_TRUE(g.during_request) << c.path;
        EXPECT_EQ(g.url, c.path) << c.path;
        // The flag is what separates the empty file from the missing one, as both have an empty
        // text and length 0.
        EXPECT_EQ(g.has_body, c.ok) << c.path;
        EXPECT_EQ(g.body, c.body) << c.path;
        EXPECT_EQ(g.len, c.body.size()) << c.path;
    }
    Got g;
    g_requesting = true;
    http_get_async(nullptr, record_cb, &g);
    http_get_async("assets/a.bin", nullptr, &g);   // no callback: nothing happens
    g_requesting = false;
    // The one call comes from the null URL, which is reported like any other failure. The request
    // without a callback adds nothing.
    EXPECT_EQ(g.calls, 1);
    EXPECT_FALSE(g.has_body);
}

// A callback may take its body over, also while another delivery (a local file, read at
// once) runs inside it; nobody else's body can be taken, nor one body twice.
struct Taken { unsigned char *outer, *inner, *not_delivering, *again; size_t outer_len, inner_len; };

// Taking the body makes the Taken its owner, so the pointer stays valid after the callback and the
// test must free it.
void take_inner_cb(const char *, const unsigned char *body, size_t len, void *user)
{
    Taken *t = (Taken *)user;
    t->inner = http_take_body(body);
    t->inner_len = len;
}

void take_outer_cb(const char *, const unsigned char *body, size_t len, void *user)
{
    Taken *t = (Taken *)user;
    // The local file is delivered before this returns, so t->inner is already set on the next
    // line.
    http_get_async("assets/sub/b.txt", take_inner_cb, t);
    t->not_delivering = http_take_body(t->inner);
    // The outer delivery must be the current one again once the nested one has ended, or this
    // would give null.
    t->outer = http_take_body(body);
    t->outer_len = len;
    t->again = http_take_body(body);
}

TEST_F(HttpLocal, ACallbackMayTakeItsBody)
{
    Taken t = {};
    http_get_async("assets/a.bin", take_outer_cb, &t);
    // Fatal, since the strings below are built from both pointers.
    ASSERT_TRUE(t.outer && t.inner);
    EXPECT_EQ(std::string((const char *)t.outer, t.outer_len), std::string("ab\0cd", 5));
    EXPECT_EQ(std::string((const char *)t.inner, t.inner_len), "bee");
    EXPECT_EQ(t.not_delivering, nullptr);
    EXPECT_EQ(t.again, nullptr);
    std::free(t.outer);
    std::free(t.inner);
    EXPECT_EQ(http_take_body(nullptr), nullptr);
}

}  // namespace
