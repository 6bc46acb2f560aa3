// The platform's clock, user-data paths and whole-file reads and writes: what
// the modules need of the machine besides the window, usable before and without
// one.
#pragma once

#include <cstddef>
#include <cstdint>

// Clock
double platform_time();                                          // seconds since start-up
void platform_restart_clock();                                   // start time = now (end of platform_init)
double platform_monotonic_seconds();                             // the monotonic clock, from an arbitrary origin
int64_t platform_monotonic_ms();                                 // the same clock in whole milliseconds

// Paths and files
void platform_set_data_dir(const char *dir);                     // user-data directory ("" none)
bool platform_data_path(const char *name, char *buf, size_t size); // "<data dir>/<name>" or the plain name
char *platform_read_file(const char *path, size_t *out_len);     // whole file + NUL, or null; caller frees
char *platform_read_file_only(const char *path, size_t *out_len); // the same, without the "../" fallback
char *platform_read_file_nonempty(const char *path, size_t *out_len); // as platform_read_file; null for an empty file too
bool platform_write_file_atomic(const char *path, const char *data, size_t len, int mode); // temp + rename
bool platform_exe_path(char buf[1024]);                          // "/proc/self/exe"; false when unreadable
// The program a command line's first word names, as the shell found it: a word
// with a slash made absolute (against the working folder now, links resolved),
// else the first executable file of that name in PATH's folders. False: none.
bool platform_command_path(const char *argv0, char out[1024]);
// Zeroes a record in zero-initialised static memory or the heap (never a file
// mapping, nor static data with an initialiser: its untouched pages read the file),
// writing only the pages ever touched: a large static record not used yet stays out
// of memory.
void platform_zero(void *record, size_t size);
