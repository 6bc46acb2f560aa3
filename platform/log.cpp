// Verbose flag and the two output channels of the client. A channel whose
// reader has gone (a closed pipe: "quilgrove -v | head") is written no more;
// the client goes on without it (SIGPIPE is ignored from start-up).
#include "platform/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// Whether verbose lines are written, and which channels lost their reader.
static struct { int verbose; bool out_closed, err_closed; } g_log;

void log_set_verbose(int on) { g_log.verbose = on ? 1 : 0; }
int log_verbose() { return g_log.verbose; }

// One line to a channel; after EPIPE the channel is left alone, any other
// failure (a full disk) is tried again with the next line.
static void write_line(FILE *f, bool *closed, const char *fmt, va_list ap)
{
    if (*closed) return;
    errno = 0;
    std::vfprintf(f, fmt, ap);
    std::fflush(f);
    if (!std::ferror(f)) return;
    if (errno == EPIPE) *closed = true;
    std::clearerr(f);
}

static void print_out(const char *fmt, va_list ap) { write_line(stdout, &g_log.out_closed, fmt, ap); }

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
    write_line(stderr, &g_log.err_closed, fmt, ap);
    va_end(ap);
}
