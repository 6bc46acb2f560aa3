// Stand-in for the home screen, loading screen and benchmark until they land.
#include "screens/screens.h"

#include <cstring>

HomeScreen g_home;
int32_t benchmark_fps_override;

void home_init(HomeScreen *home) { std::memset(home, 0, sizeof *home); }
void loading_screen_show(const char *) {}
