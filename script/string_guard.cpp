// placeholder
#include "script/engine.h"
// Defines script_string_guard with an empty body: the Lua state stays unchanged.
void script_string_guard(lua_State *) {}
