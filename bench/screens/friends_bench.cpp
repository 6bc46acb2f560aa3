// Frames of the in-game menu with the friends panel polling a local web API
// that answers every call 100 ms late, its timers driven a second per frame so
// that every kind of call is asked for again and again: with the bar alone
// ("bar_", list and status calls) and with the list and a chat of 12 messages
// open over the menu ("open_", chat calls too); beside each the same menu
// frames with the panel disabled. Each ratio is the median over alternated
// rounds of the panel frames' time over the plain frames', GPU finish included
// in both; goals at most 1.1 with the bar, 1.2 open. "draws_figure_calls"
// counts the draw calls of one frame with the panel, "menu_draws" of one without.
#include "net/web/account_state.h"
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "screens/friends.h"
#include "screens/menu.h"
#include "ui/batch2d.h"
#include "ui/hud.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int W = 1280, H = 800;
constexpr int kRounds = 9;   // alternated rounds

// A web API on 127.0.0.1 that answers every request after 100 ms: a friends
// list, no pending requests, and a chat history.
struct SlowApi {
    int listener = -1, port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, accepted{0};
    std::thread loop;
};

std::string reply_for(const std::string &request)
{
    if (request.find("chat.php") != std::string::npos) {
        std::string s = "{\"messages\":[";
        for (int i = 0; i < 12; i++)
            s += std::string(i ? "," : "") + "{\"sender_id\":" + (i % 2 ? "9" : "5") +
                 ",\"message\":\"message number " + std::to_string(i) + " of the chat, long enough to wrap in its bubble\"}";
        return s + "]}";
    }
    if (request.find("action=pending") != std::string::npos) return "{\"outgoing\":[],\"incoming\":[]}";
    std::string s = "{\"friends\":[";
    for (int i = 0; i < 12; i++) s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(9 + i) + ",\"username\":\"Friend" + std::to_string(i) + "\",\"unread\":1}";
    return s + "]}";
}

void serve_one(int fd, SlowApi *api)
{
    char buf[8192];
    std::string req;
    ssize_t n;
    while (req.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) req.append(buf, (size_t)n);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string body = reply_for(req);
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!write(fd, out.data(), out.size());
    close(fd);
    api->served++;
}

bool api_start(SlowApi *api)
{
    api->stop = false;   // the benchmark function runs more than once
    api->served = api->accepted = 0;
    api->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (api->listener < 0 || bind(api->listener, (sockaddr *)&a, sizeof a) != 0 || listen(api->listener, 64) != 0 ||
        getsockname(api->listener, (sockaddr *)&a, &len) != 0)
        return false;
    api->port = ntohs(a.sin_port);
    api->loop = std::thread([api] {
        while (!api->stop) {
            int fd = accept(api->listener, nullptr, nullptr);
            if (fd < 0) continue;
            api->accepted++;
            if (api->stop) {
                close(fd);
                break;
            }
            std::thread(serve_one, fd, api).detach();
        }
    });
    return true;
}

void api_stop(SlowApi *api)
{
    api->stop = true;
    int poke = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)api->port);
    connect(poke, (sockaddr *)&a, sizeof a);
    close(poke);
    if (api->loop.joinable()) api->loop.join();
    close(api->listener);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // the last answers finish
}

double frame_seconds(GameSettings *s, FriendsPanel *p, bool panel)
{
    double t0 = glfwGetTime();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glClearColor(0.3f, 0.45f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    http_pump_completions();
    if (panel) friends_poll(p, 1.0f);
    settings_menu_draw(s, W, H);
    if (panel) friends_panel_draw(p, W, H);
    glFinish();
    return glfwGetTime() - t0;
}

void BM_FriendsPanelOverMenu(benchmark::State &state)
{
    GLFWwindow *win = bench_gl_window(W, H);
    if (!win || !bench_scratch_root("friends_bench") || !text_init()) {
        state.SkipWithError("no display or assets");
        return;
    }
    http_init();
    static SlowApi api;
    if (!api_start(&api)) {
        state.SkipWithError("no local socket");
        return;
    }
    api_set_base_url(("http://127.0.0.1:" + std::to_string(api.port)).c_str());
    asset_set_fetch([](const char *, HttpCallback, void *) {});   // avatar pictures stay out of the timing
    static Hud hud{};
    if (!hud.ready) hud_init(&hud);
    hud.icons[HUD_ICON_DARK] = hud.white_texture;
    settings_menu_set_gl(&hud);
    static GameSettings settings{};
    if (!settings_menu_is_open(&settings)) settings_menu_toggle(&settings);   // the function runs more than once
    FriendsPanel *p = friends_panel();
    friends_panel_init(p);
    friends_set_mask_texture(p, hud.white_texture);
    friends_set_mask_program(p, hud.quad_program, hud.quad_u_projection, hud.quad_u_tex, hud.quad_u_alpha, hud.quad_u_tint,
                             hud.quad_vao, hud.quad_vbo);
    account_sign_in("Bench", 5, "bench-token");
    friends_set_enabled(p, true);
    bool open = state.range(0) != 0;   // 1: the list and a chat open; 0: the bar alone, polling list and status
    if (open) {
        p->list_open = 1;
        friends_open_chat(p, 9, "Friend0");
    }
    // Warm-up: shaders compiled, glyphs cached, the first replies in.
    for (int i = 0; i < 40; i++) {
        frame_seconds(&settings, p, true);
        frame_seconds(&settings, p, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    batch2d_stats_reset();
    frame_seconds(&settings, p, true);
    int64_t panel_draws = batch2d_stats().draws, panel_shapes = batch2d_stats().shapes;
    batch2d_stats_reset();
    frame_seconds(&settings, p, false);
    int64_t menu_draws = batch2d_stats().draws;
    int frames = 0;   // of each kind per round: about a quarter of a second of menu frames
    for (double t = 0; t < 0.25 && frames < 2000; frames++) t += frame_seconds(&settings, p, false);
    frames = frames < 20 ? 20 : frames;
    auto run = [&](bool panel) {
        double t = 0;
        for (int i = 0; i < frames; i++) t += frame_seconds(&settings, p, panel);
        return t / frames;
    };
    int served0 = api.served;
    BenchRounds rounds = {};
    for (auto _ : state) rounds = bench_rounds_run(kRounds, [&] { return run(true); }, [&] { return run(false); });
    std::string key = open ? "open_" : "bar_";
    state.counters[key + "calls_answered"] = api.served - served0;
    bench_rounds_report(state, &rounds, open ? "open" : "bar", "ms", 1e3);
    state.counters[key + "goal"] = open ? 1.2 : 1.1;
    // draw calls of a frame with the panel, its shapes (each was a draw before the batched layer), the menu's alone
    state.counters[key + "draws_figure_calls"] = (double)panel_draws;
    state.counters[key + "draws_baseline_calls"] = (double)panel_shapes;
    state.counters[key + "menu_draws"] = (double)menu_draws;
    friends_set_enabled(p, false);
    api_stop(&api);
    for (int i = 0; i < 20 && friends_requests_in_flight() > 0; i++) {
        http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    friends_panel_init(p);
    api_set_base_url(nullptr);
    asset_set_fetch(nullptr);
}
BENCHMARK(BM_FriendsPanelOverMenu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
