// Stand-in for the HUD's chat and script message until the HUD lands. Delete with it.
#pragma once

struct Hud;

void hud_add_system_line(Hud *hud, const char *text);   // a system line in the chat: dropped here
void hud_clear_script_message(Hud *hud);                // the scripts' message text: none here
