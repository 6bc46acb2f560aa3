// Window-wide GL state the frame sets outside the renderer's passes: the
// multisample switch of the quality tier and the plain clear of the frames
// that draw no scene; and the updater's splash picture.
#pragma once

void render_set_multisample(bool on);                  // GL_MULTISAMPLE on or off
void render_clear_window(float r, float g, float b);   // the bound framebuffer's colour, opaque
void render_draw_splash(const char *image_path);       // the image over the current window, else the plain clear
