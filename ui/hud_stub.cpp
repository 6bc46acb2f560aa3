// Stand-in for the HUD's chat and script message until the HUD lands: lines
// are dropped. Delete with it.
#include "ui/hud_stub.h"

void hud_add_system_line(Hud *hud, const char *text) {}
void hud_clear_script_message(Hud *hud) {}
