// Test stand-in for the screens and the session behind the overlay routers:
// every target call is logged as a short line ("menu_toggle"), open states and
// answers are whatever the test sets. The HUD's chat, name tags and toolbar are
// the real ones, emptied on install, in a window of 800 x 600.
#pragma once

#include <string>
#include <vector>

struct OverlayRecorder {
    std::vector<std::string> calls;
    bool gamepass = false, catalog = false, editor = false;
    bool friends_typing = false, friends_takes_press = false;
    bool menu = false, home = false, home_field = false, home_dialog = false;
    float panel[4] = {0, 0, 0, 0};          // x, y, w, h: where the friends panel is drawn (w 0: nowhere)
    bool online = false, joining = false, connected = false;   // the world's loaded fact is the world's own
    bool status_screen = false;             // the Disconnected or Kicked screen or the CPU-limit dialog
    int friend_action = 0, friend_user = 0;
    int remote_user = 0;                    // user id of the player a name tag names
    int catalog_result = -1, gamepass_result = -1;  // id of a finished purchase, -1 none
    bool catalog_bought = true, gamepass_bought = true;   // the outcome those report
    std::vector<std::vector<unsigned char>> sent;   // type byte, then the payload
    bool friends_on = false;

    std::string joined() const;             // calls joined by "; "
    bool called(const std::string &prefix) const;
};

void overlay_recorder_install(OverlayRecorder *r); // every target goes to r; routing state, toolbar and HUD reset
void overlay_recorder_remove();                    // stand-ins again
