// Stand-in for the renderer's framebuffer size handler until it lands; delete with it.
#include "render/resize.h"

void renderer_apply_window_size(int, int) {}
