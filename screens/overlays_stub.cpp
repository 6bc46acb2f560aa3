// Stand-in: the overlay openers only note the call.
#include "screens/overlays_stub.h"

static OverlayStubRecord g_overlay_stub;

void overlay_open_avatar_editor(const char *, const char *, const double *) { g_overlay_stub.avatar_editor_opens++; }

const OverlayStubRecord *overlay_stub_record() { return &g_overlay_stub; }
