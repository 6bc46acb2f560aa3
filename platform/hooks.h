// Hooks of modules this client does not contain: game initialisation keeps
// their calls in its order of operations, and each does nothing.
#pragma once

void hook_noop_init();                          // game initialisation: nothing
void stub_module_init();                        // game initialisation: nothing
