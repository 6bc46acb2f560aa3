// Verbose flag and the two output channels of the client.
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

// Whether verbose lines are written.
static struct { int verbose; } g_log;

void log_set_verbose(int on) { g_log.verbose = on ? 1 : 0; }
int log_verbose() { return g_log.verbose; }

static void print_out(const char *fmt, va_list ap)
{
    std::vprintf(fmt, ap);
    std::fflush(stdout);
}

void log_info(const char *fmt, ...)
{
    if (!g_log.verbose) return;
    va_list ap;
    va_start(ap, fmt);
    print_out(fmt, ap);
    va_end(ap);
}

void log_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    print_out(fmt, ap);
    va_end(ap);
}

void log_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
