// Live configuration: the service's small key=value text that can forbid
// clients to simulate bodies for the server. Fetched through the asynchronous
// queue, so a slow or absent site never stalls a frame; the site is the web
// client's api_production_site (QG_PRODUCTION_SITE; empty or "off" turns it off).
#include "net/game.h"

#include "platform/http.h"
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Whether the live configuration's check is out.
static struct {
    unsigned char in_flight;
} g_live_check;

void live_check_apply(const LiveConfig *cfg)
{
    GameSession &s = g_game.session;
    s.live_settings_received = 1;
    if (!cfg->has_allow_netown) return;
    if (cfg->allow_netown == s.allow_netown) return;
    s.allow_netown = cfg->allow_netown;
    log_info("[Live] allow_netown=%d\n", (int)s.allow_netown);
    if (!s.allow_netown) world_physics_rebuild();   // ends local simulation of owned bodies
    if (net_connected(&g_game.connection) && s.protocol_level > 1) net_send_client_version(game_net());
}

static void on_live_config(const char *, const unsigned char *body, size_t len, void *)
{
    g_live_check.in_flight = 0;
    LiveConfig cfg;
    if (!body || !live_config_parse((const char *)body, len, &cfg)) return;   // keep the old values
    live_check_apply(&cfg);
}

void live_check_update()
{
    const char *site = api_production_site();
    if (!site[0] || g_live_check.in_flight) return;
    char url[512];
    if (std::snprintf(url, sizeof url, "%s/engine/qg-live.txt", site) >= (int)sizeof url) return;
    g_live_check.in_flight = 1;
    http_get_async(url, on_live_config, nullptr);
}

bool live_check_in_flight() { return g_live_check.in_flight != 0; }
