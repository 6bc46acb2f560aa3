// Stand-in for the CPU-limit test and prompt until the screens land: the load is
// never too high, so the prompt never shows. Delete with it.
#include "screens/cpu_limit_stub.h"

bool cpu_limit_due() { return false; }
bool cpu_limit_prompt_showing() { return false; }
void cpu_limit_prompt_raise() {}
