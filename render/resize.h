// Framebuffer size handler of the renderer: takes a new drawable size from the
// platform layer and resizes the viewport and the scaled scene targets.
#pragma once

void renderer_apply_window_size(int width, int height);   // drawable pixels
