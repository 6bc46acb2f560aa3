// Empty hooks of absent modules; safe before game initialisation and any
// number of times.
#include "platform/hooks.h"

void hook_noop_init() {}
void stub_module_init() {}
