// Framebuffer size handler of the renderer: takes a new drawable size from the
// platform layer and resizes the viewport and the scaled scene targets.
#pragma once

struct Renderer;

void renderer_apply_window_size(int width, int height);                 // drawable pixels; to the initialised renderer
void renderer_resize_window(Renderer *r, int width, int height);        // the same for a given renderer
