// Stand-in for tool definitions, tool icons and the brick push until the tools
// and vehicles module lands: nothing is defined, loaded or pushed.
#include "avatar/tools_stub.h"

void tool_define_if_named(const char *, int32_t, int32_t) {}
void tool_load_icon(int) {}
void brick_push_from_input(int32_t, float, float) {}
