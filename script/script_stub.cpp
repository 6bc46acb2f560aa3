// Stand-in for the script engine until it lands: no scripts run, so no part is
// moved by scripts, none listens for clicks and the tick does nothing. Delete with it.
#include "script/script.h"

uint32_t script_get_part_flags(ScriptEngine *engine, int32_t entity) { return 0; }
bool script_part_is_clickable(ScriptEngine *engine, int32_t entity) { return false; }
float script_get_camera_fov(ScriptEngine *engine) { return 60.0f; }
void script_engine_tick(ScriptEngine *engine, float dt) {}
