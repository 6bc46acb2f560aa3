// Stand-in for the HUD's chat, script message and name colours until the HUD lands. Delete with it.
#pragma once

struct Hud;

void hud_add_system_line(Hud *hud, const char *text);   // a system line in the chat: dropped here
void hud_clear_script_message(Hud *hud);                // the scripts' message text: none here
void hud_set_name_color(Hud *hud, const char *name, bool set, float r, float g, float b); // name colour table: nothing here
