// Stand-in for the avatar editor and catalog overlays
// until they land: each call is only noted. Delete with them.
#pragma once

struct OverlayStubRecord {
    int avatar_editor_opens, catalog_opens;
};

void overlay_open_avatar_editor(const char *token, const char *base_url, const double colour[3]); // opens over the game
const OverlayStubRecord *overlay_stub_record();         // what was asked (tests)
