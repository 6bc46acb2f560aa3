// Stand-in for the window layer until it lands: no window, windowed, and
// the multisampling choice only remembered. Delete with it.
#include "platform/platform.h"

static struct { int msaa; } g_stub = {4};

void platform_applied_size(int *w, int *h) { *w = 0; *h = 0; }
void platform_window_size(int *w, int *h) { *w = 0; *h = 0; }
void platform_set_fullscreen(bool) {}
bool platform_is_fullscreen() { return false; }

void platform_set_msaa(int samples)
{
    g_stub.msaa = samples < 1 ? 0 : samples <= 2 ? 2 : samples <= 4 ? 4 : 8;
}

int platform_get_msaa() { return g_stub.msaa; }
