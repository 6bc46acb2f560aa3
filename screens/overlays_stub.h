// Stand-in for the in-game menu and the avatar editor and catalog overlays
// until they land: each call is only noted. Delete with them.
#pragma once

struct OverlayStubRecord {
    int avatar_editor_opens, catalog_opens, menu_closes;
};

void overlay_open_avatar_editor(const char *token, const char *base_url, const double colour[3]); // opens over the game
void ingame_menu_close();
const OverlayStubRecord *overlay_stub_record();         // what was asked (tests)
