// Stand-in for the avatar editor screen until it lands: what the look loader
// asks of it. Delete with it.
#pragma once

struct EditorLook;

bool avatar_editor_take_saved(EditorLook *out);   // true once per successful save, with the saved look
