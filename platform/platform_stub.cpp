// Stand-in for the window layer until it lands; delete with it.
#include "platform/platform.h"

void platform_applied_size(int *w, int *h) { *w = 0; *h = 0; }
