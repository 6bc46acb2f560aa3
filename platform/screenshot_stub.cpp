// Stand-in for screenshots until they land: F2 does nothing. Delete with it.
#include "platform/screenshot.h"

void screenshot_take(GLFWwindow *) {}
