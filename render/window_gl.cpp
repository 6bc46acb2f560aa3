// Window-wide GL state of the frame (see window_gl.h).
#include "render/window_gl.h"

#include <GL/glew.h>

void render_set_multisample(bool on)
{
    if (on) glEnable(GL_MULTISAMPLE);
    else glDisable(GL_MULTISAMPLE);
}

void render_clear_window(float r, float g, float b)
{
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}
