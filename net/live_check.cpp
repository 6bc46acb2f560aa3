// Live configuration: the service's small key=value text that can forbid
// clients to simulate bodies for the server. Fetched through the asynchronous
// queue, so a slow or absent site never stalls a frame; the site's address is
// the QG_PRODUCTION_SITE environment setting (empty or "off" turns it off).
#include "net/game.h"

#include "platform/http.h"
#include "platform/log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char kBuiltinProductionSite[] = "https://quilgrove.com";

static struct {
    unsigned char in_flight;
} g_live;

const char *api_production_site()
{
    const char *env = std::getenv("QG_PRODUCTION_SITE");
    if (!env) return kBuiltinProductionSite;
    if (std::strcmp(env, "off") == 0) return "";
    return env;
}

static bool word_is(const char *s, size_t n, const char *word)
{
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[i]) != word[i]) return false;
    return true;
}

static void trim(const char **s, const char **e)
{
    while (*s < *e && std::isspace((unsigned char)**s)) (*s)++;
    while (*e > *s && std::isspace((unsigned char)(*e)[-1])) (*e)--;
}

bool live_config_parse(const char *text, size_t len, LiveConfig *out)
{
    std::memset(out, 0, sizeof *out);
    if (!text) return false;
    if (len > 8191) len = 8191;
    const char *p = text, *end = text + len;
    while (p < end) {
        const char *line = p;
        while (p < end && *p != '\r' && *p != '\n') p++;
        const char *line_end = p;
        while (p < end && (*p == '\r' || *p == '\n')) p++;
        trim(&line, &line_end);
        if (line == line_end || *line == '#' || *line == ';') continue;
        const char *eq = (const char *)std::memchr(line, '=', (size_t)(line_end - line));
        if (!eq) continue;
        const char *ks = line, *ke = eq, *vs = eq + 1, *ve = line_end;
        trim(&ks, &ke);
        trim(&vs, &ve);
        if (ks == ke || vs == ve) continue;
        size_t kn = (size_t)(ke - ks), vn = (size_t)(ve - vs);
        if (word_is(ks, kn, "tickrate") || word_is(ks, kn, "tick_rate")) {
            char num[16];
            if (vn >= sizeof num) continue;
            std::memcpy(num, vs, vn);
            num[vn] = 0;
            char *stop = nullptr;
            long v = std::strtol(num, &stop, 10);
            if (*stop == 0 && v >= 1 && v <= 240) {
                out->has_tickrate = 1;
                out->tickrate = (int32_t)v;
            }
        } else if (word_is(ks, kn, "allow_netown") || word_is(ks, kn, "netown")) {
            if (word_is(vs, vn, "1") || word_is(vs, vn, "true") || word_is(vs, vn, "yes") || word_is(vs, vn, "on")) {
                out->allow_netown = 1;
                out->has_allow_netown = 1;
            } else if (word_is(vs, vn, "0") || word_is(vs, vn, "false") || word_is(vs, vn, "no") ||
                       word_is(vs, vn, "off")) {
                out->allow_netown = 0;
                out->has_allow_netown = 1;
            }
        }
    }
    return out->has_tickrate || out->has_allow_netown;
}

void live_check_apply(const LiveConfig *cfg)
{
    GameSession &s = g_game.session;
    s.live_settings_received = 1;
    if (!cfg->has_allow_netown) return;
    if (cfg->allow_netown == s.allow_netown) return;
    s.allow_netown = cfg->allow_netown;
    log_info("[Live] allow_netown=%d\n", (int)s.allow_netown);
    if (!s.allow_netown) world_physics_rebuild();   // ends local simulation of owned bodies
    if (net_connected(&g_game.connection) && s.protocol_level > 1) net_send_client_version(&g_game);
}

static void on_live_config(const char *, const unsigned char *body, size_t len, void *)
{
    g_live.in_flight = 0;
    LiveConfig cfg;
    if (!body || !live_config_parse((const char *)body, len, &cfg)) return;   // keep the old values
    live_check_apply(&cfg);
}

void live_check_update()
{
    const char *site = api_production_site();
    if (!site[0] || g_live.in_flight) return;
    char url[512];
    if (std::snprintf(url, sizeof url, "%s/engine/qg-live.txt", site) >= (int)sizeof url) return;
    g_live.in_flight = 1;
    http_get_async(url, on_live_config, nullptr);
}

bool live_check_in_flight() { return g_live.in_flight != 0; }
