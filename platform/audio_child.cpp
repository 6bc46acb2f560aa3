// The music decoding child: outside music runs through libraries not made for
// hostile input, so they read it in a process of their own, which the client can
// kill and which can take nothing of the client with it. The child is the
// decoding program installed beside the client (audio_decoder_main.cpp), started
// through posix_spawn with a fixed argv and environment and no descriptor of the
// client's but its three: its standard input a socket on which one file comes,
// its standard output a pipe, its standard error /dev/null. It sets its own
// kernel limits and system call filter before it reads a byte. The client reads
// the pipe without blocking, a slice at a time, and checks every field of the
// reply (platform/audio_wire.h).
//
// A start costs the loader and the decoder libraries, more than a short track's
// decode, so after each decode one spare child is started ahead and waits,
// limits and filter set, for the next file; a decode hands its file to the
// spare when there is a live one, else to a child started there and then. A
// child takes one file: the memory file holding it is sent over the socket and
// takes the socket's place, so nothing more can reach it. The memory file is
// written a slice a step, so that a large local file holds the worker no longer
// than a decode's slice does.
//
// The bound on a child is on its own work: the wall-clock time from the
// hand-over, less the time it waited for a busy worker to read its full pipe. A
// valid long track plays however many jobs the worker has, while a child that
// hangs or spins without filling the pipe is killed; one that fills it can only
// gain as often as its bounded reply fills a pipe.
#include "platform/audio.h"
#include "platform/audio_wire.h"
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static const size_t kStepBytes = 8u << 20;        // read by one step at most
static const size_t kFileSliceBytes = 1u << 20;   // of the file written into its memory file by one step
static const int kPipeBytes = 1 << 20;            // the pipe's buffer, asked for; the kernel may give less

struct AudioChild {
    pid_t pid;          // 0 while its file is still being written: no process yet
    int in;             // the socket its file goes through, until it is handed over
    int out;            // the pipe's read end, nonblocking
    int exited;         // a pidfd, readable once the child has exited; -1 when the kernel has none
    // The file until it is handed over: the caller's bytes, written a slice a
    // step into the memory file (both there while file_bytes is).
    unsigned char *file_bytes;
    size_t file_size, file_written;
    int file;
    // The bound, on the module's clock: the time it has worked since the
    // hand-over, and when it was last looked at.
    int64_t worked, seen;
    AudioWireReply reply;
    size_t reply_got;
    int16_t *samples;
    size_t expected, got;   // sample bytes the reply states, and read so far
    bool output_over;       // the pipe reached its end
    bool killed, reaped, broken;
    int status;             // the wait status once reaped
};

static struct {
    int64_t (*clock)();
    // Taken by the worker's decodes and the audio module's start and shutdown.
    std::mutex lock;
    char program[1024];     // a test's stand-in; "" for the default
    char found[1024];       // the decoding program beside the client, found at start-up; "" when not looked for
    bool spares_on;
    AudioChild *spare;      // idle, waiting for a file; at most one
} g_audio_child;

static void spare_end(AudioChild *spare) { audio_child_end(spare, nullptr, nullptr, nullptr); }

void audio_child_set_program(const char *path)
{
    AudioChild *stale = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_audio_child.lock);
        std::snprintf(g_audio_child.program, sizeof g_audio_child.program, "%s", path ? path : "");
        std::swap(stale, g_audio_child.spare);   // it runs the program before
    }
    spare_end(stale);
}

void audio_child_set_clock(int64_t (*now_ms)()) { g_audio_child.clock = now_ms; }

static int64_t child_now() { return g_audio_child.clock ? g_audio_child.clock() : platform_monotonic_ms(); }

// ---- the client's side ----

// The decoding program in the folder of the binary at `exe`.
static bool program_beside(const char *exe, char out[1024])
{
    const char *slash = std::strrchr(exe, '/');
    if (!slash) return false;
    int n = std::snprintf(out, 1024, "%.*s/" AUDIO_DECODER_PROGRAM, (int)(slash - exe), exe);
    return n > 0 && n < 1024;
}

void audio_child_locate(const char *argv0)
{
    char exe[1024], found[1024] = "";
    if (!platform_exe_path(exe) && !platform_command_path(argv0, exe)) exe[0] = 0;
    if (exe[0] && !program_beside(exe, found)) found[0] = 0;
    std::lock_guard<std::mutex> hold(g_audio_child.lock);
    std::snprintf(g_audio_child.found, sizeof g_audio_child.found, "%s", found);
}

// The program started: a test's stand-in, the one found at start-up, else (a
// test or benchmark program, which never looks) the one beside this program.
static bool child_program(char out[1024])
{
    if (g_audio_child.program[0] || g_audio_child.found[0]) {
        std::snprintf(out, 1024, "%s", g_audio_child.program[0] ? g_audio_child.program : g_audio_child.found);
        return true;
    }
    char exe[1024];
    return platform_exe_path(exe) && program_beside(exe, out);
}

// A descriptor of ours never sits at 0-2, where the child's plumbing goes.
static int above_standard(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

static pid_t child_spawn(const char *program, int in, int out_write)
{
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Its own process group (a killed child takes what it started along), signals
    // as a fresh program has them (the client ignores some), no descriptor but 0-2.
    bool ready = posix_spawn_file_actions_adddup2(&fa, in, 0) == 0 &&
                 posix_spawn_file_actions_adddup2(&fa, out_write, 1) == 0 &&
                 posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0 &&
                 posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                 posix_spawnattr_setpgroup(&attr, 0) == 0 &&
                 posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                     POSIX_SPAWN_SETPGROUP) == 0;
    char arg[] = AUDIO_CHILD_ARG, locale[] = "LC_ALL=C";
    char *argv[] = {(char *)program, arg, nullptr};
    char *envp[] = {locale, nullptr};
    pid_t pid = -1;
    if (ready && posix_spawn(&pid, program, &fa, &attr, argv, envp) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A child started and left waiting for its file; null when none could be started.
static AudioChild *child_begin(const char *program)
{
    AudioChild *c = (AudioChild *)std::calloc(1, sizeof *c);
    if (!c) return nullptr;
    c->in = c->out = c->exited = -1;
    int sockets[2] = {-1, -1}, fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) {
        c->in = above_standard(sockets[0]);
        sockets[1] = above_standard(sockets[1]);
    }
    if (pipe2(fds, O_CLOEXEC) == 0) {
        c->out = above_standard(fds[0]);
        fds[1] = above_standard(fds[1]);
    }
    if (c->in >= 0 && sockets[1] >= 0 && c->out >= 0 && fds[1] >= 0 && fcntl(c->out, F_SETFL, O_NONBLOCK) == 0) {
        fcntl(c->out, F_SETPIPE_SZ, kPipeBytes);
        c->pid = child_spawn(program, sockets[1], fds[1]);
    }
    if (sockets[1] >= 0) close(sockets[1]);
    if (fds[1] >= 0) close(fds[1]);
    if (c->pid <= 0) {
        if (c->in >= 0) close(c->in);
        if (c->out >= 0) close(c->out);
        std::free(c);
        return nullptr;
    }
    c->exited = (int)syscall(SYS_pidfd_open, c->pid, 0);   // close-on-exec as it comes
    return c;
}

// The file to a waiting child, in one message that never blocks; the socket is
// closed after it either way. False: the child is gone, or nothing could be sent.
static bool child_hand_over(AudioChild *c, int file)
{
    AudioWireFile f;
    audio_wire_file_init(&f);
    f.byte = 'F';
    struct cmsghdr *h = CMSG_FIRSTHDR(&f.m);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(h), &file, sizeof file);
    ssize_t n;
    do n = sendmsg(c->in, &f.m, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    close(c->in);
    c->in = -1;
    return n == 1;
}

static bool child_reap(AudioChild *c);

// The file written whole, to the spare when a live one waits, else to a child
// started now, whose process the record then holds; the bound starts. False: no
// child took it.
static bool child_deliver(AudioChild *c)
{
    std::free(c->file_bytes);
    c->file_bytes = nullptr;
    int file = c->file;
    if (lseek(file, 0, SEEK_SET) != 0) {
        close(file);
        return false;
    }
    AudioChild *spare = nullptr;
    char program[1024];
    bool known;
    {
        std::lock_guard<std::mutex> hold(g_audio_child.lock);
        std::swap(spare, g_audio_child.spare);
        known = child_program(program);
    }
    // A spare that died while it waited gives way to a child started now.
    if (spare && (child_reap(spare) || !child_hand_over(spare, file))) {
        spare_end(spare);
        spare = nullptr;
    }
    AudioChild *p = spare;
    if (!p && known) {
        p = child_begin(program);
        if (p && !child_hand_over(p, file)) {
            spare_end(p);
            p = nullptr;
        }
    }
    close(file);
    if (!p) return false;
    c->pid = p->pid;
    c->out = p->out;
    c->exited = p->exited;
    std::free(p);
    c->seen = child_now();
    return true;
}

// The record of a decode with no process (its file not written, or no child
// took it): nothing to kill or wait for.
static void child_drop_file(AudioChild *c)
{
    if (c->file_bytes) close(c->file);
    std::free(c->file_bytes);
    c->file_bytes = nullptr;
    c->killed = c->reaped = c->broken = true;
}

// The next slice of the file into its memory file; the last one delivers it.
static void file_write_slice(AudioChild *c)
{
    size_t n = c->file_size - c->file_written < kFileSliceBytes ? c->file_size - c->file_written : kFileSliceBytes;
    if (!audio_wire_write_all(c->file, c->file_bytes + c->file_written, n)) return child_drop_file(c);
    c->file_written += n;
    if (c->file_written == c->file_size && !child_deliver(c)) child_drop_file(c);
}

AudioChild *audio_child_start(unsigned char *bytes, size_t size)
{
    if (!bytes || size == 0 || size > (size_t)AUDIO_MUSIC_MAX_BYTES) {
        std::free(bytes);
        return nullptr;
    }
    AudioChild *c = (AudioChild *)std::calloc(1, sizeof *c);
    int file = c ? memfd_create("music", MFD_CLOEXEC) : -1;
    if (file < 0) {
        std::free(c);
        std::free(bytes);
        return nullptr;
    }
    c->in = c->out = c->exited = -1;
    c->file = file;
    c->file_bytes = bytes;
    c->file_size = size;
    file_write_slice(c);
    if (c->reaped) {
        audio_child_end(c, nullptr, nullptr, nullptr);
        return nullptr;
    }
    return c;
}

void audio_child_spare_start()
{
    std::lock_guard<std::mutex> hold(g_audio_child.lock);
    if (!g_audio_child.spares_on) return;
    AudioChild *&spare = g_audio_child.spare;
    if (spare && child_reap(spare)) {   // died: replaced
        spare_end(spare);
        spare = nullptr;
    }
    char program[1024];
    if (!spare && child_program(program)) spare = child_begin(program);
}

void audio_child_spares(bool on)
{
    AudioChild *spare = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_audio_child.lock);
        g_audio_child.spares_on = on;
        if (!on) std::swap(spare, g_audio_child.spare);
    }
    spare_end(spare);
}

void audio_child_kill(AudioChild *c)
{
    if (!c || c->killed || c->reaped) return;
    if (c->pid <= 0) return child_drop_file(c);   // no child started yet: none will be
    kill(-c->pid, SIGKILL);
    kill(c->pid, SIGKILL);
    c->killed = true;
}

static void child_break(AudioChild *c)
{
    c->broken = true;
    audio_child_kill(c);
}

// The header once whole: a reply that keeps the rules sets what follows.
static void reply_check(AudioChild *c)
{
    const AudioWireReply &r = c->reply;
    if (std::memcmp(r.magic, kAudioWireMagic, 4) != 0) return child_break(c);
    if (r.status == AUDIO_WIRE_REFUSED || r.status == AUDIO_WIRE_RESAMPLE_FAILED) {
        if (r.channels || r.rate || r.frames) child_break(c);
        return;
    }
    if (r.status != AUDIO_WIRE_DECODED || r.channels < 1 || r.channels > AUDIO_MAX_CHANNELS || r.rate != AUDIO_RATE ||
        r.frames < 1 || r.frames > AUDIO_MAX_SAMPLES / (int64_t)r.channels)
        return child_break(c);
    c->expected = sizeof(int16_t) * (size_t)r.frames * r.channels;
    c->samples = (int16_t *)std::malloc(c->expected);
    if (!c->samples) child_break(c);
}

// Reads what the child writes until the step's slice of time (on the real
// clock, as the poll's wait is) ends, or a step's share of bytes is read: a
// child that writes as fast as it is read holds the worker no longer than a
// slice, and a busy worker still takes a slice's worth at each turn rather than
// a pipe's. A byte beyond what the reply states breaks it.
static void child_read(AudioChild *c, int64_t slice_end_ms)
{
    for (size_t budget = kStepBytes; budget > 0 && !c->output_over && !c->broken;) {
        char spare[64];
        char *into = spare;
        size_t want = sizeof spare;
        if (c->reply_got < sizeof c->reply) {
            into = (char *)&c->reply + c->reply_got;
            want = sizeof c->reply - c->reply_got;
        } else if (c->got < c->expected) {
            into = (char *)c->samples + c->got;
            want = c->expected - c->got < budget ? c->expected - c->got : budget;
        }
        ssize_t n = read(c->out, into, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int64_t left = slice_end_ms - platform_monotonic_ms();
            struct pollfd p = {c->out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, (int)left) <= 0) return;
            continue;
        }
        if (n < 0) return child_break(c);
        if (n == 0) {
            c->output_over = true;
            if (c->reply_got < sizeof c->reply || c->got < c->expected) child_break(c);
            return;
        }
        if (into == spare) return child_break(c);
        if (c->reply_got < sizeof c->reply) {
            c->reply_got += (size_t)n;
            if (c->reply_got == sizeof c->reply) reply_check(c);
        } else {
            c->got += (size_t)n;
            budget -= (size_t)n;
            if (platform_monotonic_ms() >= slice_end_ms) return;
        }
    }
}

static bool child_reap(AudioChild *c)
{
    int st = 0;
    pid_t r = waitpid(c->pid, &st, WNOHANG);
    if (r == c->pid) {
        c->reaped = true;
        c->status = st;
    } else if (r < 0 && errno != EINTR) {
        c->reaped = c->broken = true;   // not ours to wait for any more
    }
    return c->reaped;
}

// Whether the child waits for us: its output fills the pipe, but for less than a
// page (a write the pipe has no room for blocks it). The decoder writes whole
// pages (pieces of 65,536 frames), so its full pipe reads full; a child that
// writes odd sizes only looks busy, its time charged.
static bool child_waits_for_reader(const AudioChild *c)
{
    int room = fcntl(c->out, F_GETPIPE_SZ), unread = 0;
    long page = sysconf(_SC_PAGESIZE);
    return room > 0 && page > 0 && ioctl(c->out, FIONREAD, &unread) == 0 && unread > room - page;
}

// The time since the last look is the child's own work unless it now waits for
// us to read: then however long the worker's other jobs took is ours, not its.
// A child that hangs or spins fills no pipe, so its time runs on.
static void child_charge(AudioChild *c)
{
    int64_t now = child_now();
    if (now > c->seen && !child_waits_for_reader(c)) c->worked += now - c->seen;
    c->seen = now;
}

bool audio_child_step(AudioChild *c, int wait_ms)
{
    if (!c || c->reaped) return false;
    if (c->file_bytes) {   // a slice of the file this step, nothing read
        file_write_slice(c);
        return !c->reaped;
    }
    int64_t slice_end_ms = platform_monotonic_ms() + wait_ms;
    if (!c->killed) {
        child_charge(c);
        if (c->worked >= AUDIO_CHILD_WORK_MS) child_break(c);
    }
    if (!c->killed) {
        int64_t left = AUDIO_CHILD_WORK_MS - c->worked;
        if (wait_ms > left) wait_ms = (int)left;
    }
    // Waiting on the pipe while it runs, on its exit once the pipe is over or it was killed.
    bool on_exit = c->killed || c->output_over;
    struct pollfd p = {on_exit ? c->exited : c->out, POLLIN, 0};
    if (p.fd >= 0 || wait_ms > 0) poll(p.fd >= 0 ? &p : nullptr, p.fd >= 0 ? 1 : 0, wait_ms);
    if (!on_exit) child_read(c, slice_end_ms);
    if ((c->killed || c->output_over) && child_reap(c)) return false;
    return true;
}

int64_t audio_child_end(AudioChild *c, int *channels, int16_t **samples, bool *resample_failed)
{
    if (channels) *channels = 0;
    if (samples) *samples = nullptr;
    if (resample_failed) *resample_failed = false;
    if (!c) return 0;
    if (!c->reaped) {
        audio_child_kill(c);
        c->broken = true;
        int st;
        while (!c->reaped && waitpid(c->pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    bool clean = !c->broken && !c->killed && WIFEXITED(c->status) && WEXITSTATUS(c->status) == 0 &&
                 c->reply_got == sizeof c->reply && c->got == c->expected;
    int64_t frames = 0;
    if (clean && c->reply.status == AUDIO_WIRE_DECODED && c->samples) {
        frames = c->reply.frames;
        if (channels) *channels = (int)c->reply.channels;
        if (samples) *samples = c->samples;
        else std::free(c->samples);
        c->samples = nullptr;
    } else if (clean && c->reply.status == AUDIO_WIRE_RESAMPLE_FAILED && resample_failed) {
        *resample_failed = true;
    }
    std::free(c->samples);
    if (c->file_bytes) close(c->file);
    std::free(c->file_bytes);
    if (c->in >= 0) close(c->in);
    if (c->out >= 0) close(c->out);
    if (c->exited >= 0) close(c->exited);
    std::free(c);
    return frames;
}
