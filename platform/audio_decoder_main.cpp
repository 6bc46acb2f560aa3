// Entry point of quilgrove-decoder, the music decoding program the client starts
// for outside tracks (audio_child.cpp): linked with the decode module alone, so
// that a start costs the loader and the decoder libraries and nothing of the
// client. Its standard input is a socket on which one file comes, its standard
// output the pipe its reply goes to (platform/audio_wire.h), its standard error
// /dev/null. Before it takes the file it sets the kernel's limits, loads every
// decoder library and shuts itself into a system call filter: from then on it
// can read its file, allocate, write its reply and exit, and any other call (a
// file or socket opened, a process started or traced, another's memory read)
// kills it. A process of its own is among the calls it cannot make, so nothing
// it starts can outlive it holding the reply pipe.
//
// "quilgrove-decoder --audio-decode-child" is the only command line the client
// gives; the tests add "--sandbox-probe <call>", which makes that call once the
// filter is in place, and only then.
#include "platform/audio.h"
#include "platform/audio_wire.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---- limits ----

// Whether one more page can be mapped with the address-space limit at `pages`
// (the kernel's own check against what the process maps now).
static bool page_fits_under(rlim_t pages, rlim_t hard)
{
    long page = sysconf(_SC_PAGESIZE);
    struct rlimit r = {pages * (rlim_t)page, hard};
    if (setrlimit(RLIMIT_AS, &r) != 0) return false;
    long at = syscall(SYS_mmap, nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == -1) return false;
    syscall(SYS_munmap, at, page);
    return true;
}

// The address space mapped now, in bytes, found by the kernel's limit check
// (halving the limit under which one more page still fits), so that nothing
// under /proc is read; the limit is as before afterwards. -1 when unknown.
static int64_t mapped_bytes()
{
    struct rlimit was;
    if (getrlimit(RLIMIT_AS, &was) != 0) return -1;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return -1;
    rlim_t low = 0, high = (rlim_t)1 << 45;   // pages: 2^57 bytes, beyond any address space
    if (was.rlim_max != RLIM_INFINITY && was.rlim_max / (rlim_t)page < high) high = was.rlim_max / (rlim_t)page;
    if (!page_fits_under(high, was.rlim_max)) {
        setrlimit(RLIMIT_AS, &was);
        return -1;
    }
    while (high - low > 1) {   // a page fits under `high`, none under `low`
        rlim_t mid = low + (high - low) / 2;
        if (page_fits_under(mid, was.rlim_max)) high = mid;
        else low = mid;
    }
    if (setrlimit(RLIMIT_AS, &was) != 0) return -1;
    return (int64_t)low * page;
}

// The kernel's limits, set before a byte of the file is read: no core file,
// the CPU time, and the address space a bound beyond what the process already
// maps (a sanitizer build maps terabytes of shadow at start, so the bound is
// relative). It ends with the client that started it.
static bool child_limit_self()
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    if (getppid() == 1) return false;   // the client already gone
    struct rlimit core = {0, 0};
    struct rlimit cpu = {AUDIO_CHILD_CPU_SECONDS, AUDIO_CHILD_CPU_SECONDS + 1};   // SIGXCPU, then SIGKILL
    int64_t mapped = mapped_bytes();
    if (mapped < 0) return false;
    rlim_t space = (rlim_t)mapped + ((rlim_t)AUDIO_CHILD_MEMORY_MB << 20);
    struct rlimit as = {space, space};
    return setrlimit(RLIMIT_CORE, &core) == 0 && setrlimit(RLIMIT_CPU, &cpu) == 0 && setrlimit(RLIMIT_AS, &as) == 0;
}

// ---- the filter ----

// The calls the rest of the run makes: its file taken and read, memory, the reply
// and the sanitizers' notes written (to /dev/null), the exit; the C library's
// sort asks for the machine's memory size (sysinfo), a sanitizer build's runtime
// yields, reads the clock, asks for its ids and its signal stack. Anything else
// kills the process: no file or socket is opened, no process started (fork,
// clone and vfork alike; no thread either, which decoding never needs), no
// program run, no process traced or its memory read.
static const int kAllowedCalls[] = {
    SCMP_SYS(read),          SCMP_SYS(readv),       SCMP_SYS(recvmsg),       SCMP_SYS(write),
    SCMP_SYS(writev),        SCMP_SYS(dup2),        SCMP_SYS(dup3),          SCMP_SYS(close),
    SCMP_SYS(lseek),         SCMP_SYS(fstat),       SCMP_SYS(newfstatat),    SCMP_SYS(mmap),
    SCMP_SYS(munmap),        SCMP_SYS(mremap),      SCMP_SYS(mprotect),      SCMP_SYS(madvise),
    SCMP_SYS(brk),           SCMP_SYS(futex),       SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday),
    SCMP_SYS(sysinfo),       SCMP_SYS(getpid),      SCMP_SYS(gettid),        SCMP_SYS(sched_yield),
    SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask), SCMP_SYS(sigaltstack), SCMP_SYS(exit),
    SCMP_SYS(exit_group),    SCMP_SYS(restart_syscall),
};

static bool child_sandbox()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    bool built = true;
    for (int call : kAllowedCalls) built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    built = built && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return built;
}

// The tests' calls, made only inside the filter: each one named here should end
// the process; a call that returns exits with kProbeSurvived.
enum { kProbeSurvived = 3 };

static int child_probe(const char *call)
{
    if (std::strcmp(call, "open") == 0) {
        open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (std::strcmp(call, "socket") == 0) {
        socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    } else if (std::strcmp(call, "fork") == 0) {
        if (fork() == 0) _exit(kProbeSurvived);
    } else if (std::strcmp(call, "execve") == 0) {
        char program[] = "/bin/true";
        char *argv[] = {program, nullptr};
        char *envp[] = {nullptr};
        execve(program, argv, envp);
    } else if (std::strcmp(call, "ptrace") == 0) {
        ptrace(PTRACE_SEIZE, getppid(), nullptr, nullptr);   // no stop: the tracer's exit leaves the parent as it was
    } else if (std::strcmp(call, "process_vm_readv") == 0) {
        char mine[16], theirs[16] = {};
        struct iovec here = {mine, sizeof mine}, there = {theirs, sizeof theirs};
        process_vm_readv(getppid(), &here, 1, &there, 1, 0);
    } else if (std::strcmp(call, "none") != 0) {
        return 1;
    }
    return kProbeSurvived;
}

// ---- the file and the reply ----

// The file, which then takes standard input's place (the socket goes with it).
static bool take_file()
{
    AudioWireFile f;
    audio_wire_file_init(&f);
    ssize_t n;
    do n = recvmsg(0, &f.m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    struct cmsghdr *h = n == 1 && !(f.m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ? CMSG_FIRSTHDR(&f.m) : nullptr;
    if (!h || h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS || h->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    int file;
    std::memcpy(&file, CMSG_DATA(h), sizeof file);
    bool placed = file > 2 && dup2(file, 0) == 0;
    if (file > 2) close(file);
    return placed;
}

// Standard input to its end, up to the largest music file.
static unsigned char *read_input(size_t *size)
{
    size_t cap = 1 << 16, n = 0;
    unsigned char *buf = (unsigned char *)std::malloc(cap);
    while (buf) {
        if (n == cap) {
            if (cap > (size_t)AUDIO_MUSIC_MAX_BYTES) break;
            unsigned char *grown = (unsigned char *)std::realloc(buf, cap * 2);
            if (!grown) break;
            buf = grown;
            cap *= 2;
        }
        ssize_t got = read(0, buf + n, cap - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            if (n == 0 || n > (size_t)AUDIO_MUSIC_MAX_BYTES) break;
            *size = n;
            return buf;
        }
        n += (size_t)got;
    }
    std::free(buf);
    return nullptr;
}

// The decoded samples resampled a piece at a time into buf (kResamplePiece
// frames) and written as each is made, so the client reads one while the next is
// made, and no buffer of the whole output is touched here.
static const int64_t kResamplePiece = 65536;

static bool write_resampled(const int16_t *raw, int64_t frames, int channels, int rate, int64_t out, int16_t *buf)
{
    for (int64_t done = 0; done < out; done += kResamplePiece) {
        int64_t n = out - done < kResamplePiece ? out - done : kResamplePiece;
        audio_resample_48k_range(raw, frames, channels, rate, done, n, buf);
        if (!audio_wire_write_all(1, buf, sizeof(int16_t) * (size_t)(n * channels))) return false;
    }
    return true;
}

static int child_decode()
{
    if (!take_file()) return 1;
    size_t size = 0;
    unsigned char *bytes = read_input(&size);
    AudioWireReply reply = {{kAudioWireMagic[0], kAudioWireMagic[1], kAudioWireMagic[2], kAudioWireMagic[3]},
                            AUDIO_WIRE_REFUSED, 0, 0, 0};
    int channels = 0, rate = 0;
    int16_t *raw = nullptr;
    int64_t frames = bytes ? audio_decode_memory(bytes, size, &channels, &rate, &raw) : 0;
    std::free(bytes);
    int64_t out = frames > 0 ? audio_resample_48k_frames(frames, channels, rate) : 0;
    int16_t *piece = out > 0 ? (int16_t *)std::malloc(sizeof(int16_t) * (size_t)(kResamplePiece * channels)) : nullptr;
    if (frames > 0) reply.status = piece ? AUDIO_WIRE_DECODED : AUDIO_WIRE_RESAMPLE_FAILED;
    if (piece) {
        reply.channels = (uint32_t)channels;
        reply.rate = AUDIO_RATE;
        reply.frames = out;
    }
    bool sent = audio_wire_write_all(1, &reply, sizeof reply) &&
                (!piece || write_resampled(raw, frames, channels, rate, out, piece));
    std::free(piece);
    std::free(raw);
    return sent ? 0 : 1;
}

int main(int argc, char **argv)
{
    bool serve = argc == 2 && std::strcmp(argv[1], AUDIO_CHILD_ARG) == 0;
    bool probe = argc == 4 && std::strcmp(argv[1], AUDIO_CHILD_ARG) == 0 && std::strcmp(argv[2], "--sandbox-probe") == 0;
    if (!serve && !probe) return 2;
    if (!child_limit_self()) return 1;
    audio_decode_load();   // a missing one turns off its formats only (such a file is refused)
    if (!child_sandbox()) return 1;
    // Nothing runs after the reply: no exit handlers, no destructors.
    _exit(probe ? child_probe(argv[3]) : child_decode());
}
