// The game's side of the signed-in account: the in-game menu's actions (reset
// the character, leave the place, open the avatar editor or the catalog) and
// the screenshot-upload identity of the place being played. Both read and
// change the game session, so they live here rather than in the web client.
#pragma once

#include "platform/screenshot.h"

#define MENU_MSG_RESPAWN_DISABLED "Respawn is disabled in this place"

void menu_action(int code);                             // the in-game menu's codes 2-5 (MenuAction); others do nothing
bool session_upload_info(UploadSessionInfo *out);       // the screenshot-upload identity, or false and zeroed
