// Screenshots: F2 saves the window's picture as a PNG in the install root and
// optionally uploads it.
#pragma once

struct GLFWwindow;

void screenshot_take(GLFWwindow *w);   // capture, save, start the cloud upload
