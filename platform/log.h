// Progress and error lines: tagged progress lines ("[Audio] ...") go to standard
// output only with the verbose flag ("-v"); failures always go to standard error.
// A channel whose reader has gone (a closed pipe) is written no more.
#pragma once

void log_set_verbose(int on);                          // set from "-v" / "--verbose" at start-up
int log_verbose();                                     // non-zero when progress lines are printed
void log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));   // stdout, verbose only
void log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // stderr, always
void log_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // stdout, always: a one-shot run's result
