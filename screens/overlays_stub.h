// Stand-in for the in-game menu and the catalog overlay
// until they land: each call is only noted. Delete with them.
#pragma once

struct OverlayStubRecord {
    int catalog_opens, menu_closes;
};

void overlay_open_catalog(const char *token, const char *base_url, const double colour[3]);
void ingame_menu_close();
const OverlayStubRecord *overlay_stub_record();         // what was asked (tests)
