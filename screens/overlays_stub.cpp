// Stand-in: the overlay openers only note the call.
#include "screens/overlays_stub.h"

static OverlayStubRecord g_overlay_stub;

void overlay_open_catalog(const char *, const char *, const double *) { g_overlay_stub.catalog_opens++; }
void ingame_menu_close() { g_overlay_stub.menu_closes++; }

const OverlayStubRecord *overlay_stub_record() { return &g_overlay_stub; }
