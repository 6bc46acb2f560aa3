// Platform layer: the window and GL context, the paced main loop, the clock,
// the install root and user-data directory, and whole-file reads.
#pragma once

#include <cstddef>

double platform_time();                                          // seconds since start-up
void platform_set_data_dir(const char *dir);                     // user-data directory ("" none)
bool platform_data_path(const char *name, char *buf, size_t size); // "<data dir>/<name>" or the plain name
char *platform_read_file(const char *path, size_t *out_len);     // whole file + NUL, or null; caller frees
void platform_applied_size(int *w, int *h);                      // drawable size last handed to the renderer (0, 0 none)
void platform_window_size(int *w, int *h);                       // drawable size of the window (0, 0 none)
void platform_set_fullscreen(bool on);                           // primary monitor, or back to the saved rectangle
bool platform_is_fullscreen();                                   // the window is on a monitor
void platform_set_msaa(int samples);                             // 0, or 2, 4, 8 samples
int platform_get_msaa();                                         // current sample count
