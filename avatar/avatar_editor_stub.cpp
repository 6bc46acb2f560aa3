// Stand-in for the avatar editor screen (see avatar_editor_stub.h): nothing is
// ever saved.
#include "avatar/avatar_editor_stub.h"

bool avatar_editor_take_saved(EditorLook *) { return false; }
