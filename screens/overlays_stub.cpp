// Stand-in: the overlay openers and the HUD notification only note the call.
#include "screens/overlays_stub.h"

#include <cstdio>

static OverlayStubRecord g_overlay_stub;

void overlay_open_avatar_editor(const char *, const char *, const double *) { g_overlay_stub.avatar_editor_opens++; }
void overlay_open_catalog(const char *, const char *, const double *) { g_overlay_stub.catalog_opens++; }
void ingame_menu_close() { g_overlay_stub.menu_closes++; }

void hud_notify(const char *text, float seconds)
{
    std::snprintf(g_overlay_stub.notification, sizeof g_overlay_stub.notification, "%s", text ? text : "");
    g_overlay_stub.notification_seconds = seconds;
}

const OverlayStubRecord *overlay_stub_record() { return &g_overlay_stub; }
