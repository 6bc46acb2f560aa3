// Stand-in for the HUD's chat, script message and name colours until the HUD
// lands: lines and colours are dropped. Delete with it.
#include "ui/hud_stub.h"

void hud_add_system_line(Hud *hud, const char *text) {}
void hud_clear_script_message(Hud *hud) {}
void hud_set_name_color(Hud *hud, const char *name, bool set, float r, float g, float b) {}
