// Stand-in for the game API modules until they land: no members beyond the
// engine's own, no tweens. Delete with it.
#include "script/engine.h"

void script_api_open(lua_State *, ScriptEngine *) {}
void script_api_tick(ScriptEngine *, float) {}
uint32_t script_api_part_tween_bits(ScriptEngine *, int32_t) { return 0; }
