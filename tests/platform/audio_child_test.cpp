// Music decoded in a child process: the real child (the decoding program beside
// this one) gives what the decoder in this process gives for sound files, runs
// under the kernel's limits and its system call filter with nothing of ours but
// its three standard descriptors, also where /proc is not mounted, and leaves
// the client and the worker's other jobs going while a hostile file holds or
// crashes it; stand-in children that crash, hang, print, break the reply's rules
// or die of the filter give the one "Failed to decode" line and no track.
#include "platform/audio.h"
#include "platform/worker.h"

#include "tests/support/client_process.h"
#include "tests/support/hostile_audio.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string corpus(const char *name)
{
    return test_read_file(std::string(QG_SOURCE_DIR) + "/tests/fuzz/corpus/audio/" + name);
}

struct Decoded {
    int64_t frames = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    bool resample_failed = false;
};

// A child given a copy of bytes (the module takes what it is given).
AudioChild *start_child(const std::string &bytes)
{
    unsigned char *copy = (unsigned char *)std::malloc(bytes.size() ? bytes.size() : 1);
    if (copy) std::memcpy(copy, bytes.data(), bytes.size());
    return audio_child_start(copy, bytes.size());
}

// The whole road of the child, stepped until it is over.
Decoded child_decode(const std::string &bytes)
{
    Decoded d;
    AudioChild *c = start_child(bytes);
    EXPECT_TRUE(c) << "no child started";
    while (audio_child_step(c, 50)) {
    }
    int16_t *s = nullptr;
    d.frames = audio_child_end(c, &d.channels, &s, &d.resample_failed);
    if (s) d.samples.assign(s, s + d.frames * d.channels);
    std::free(s);
    return d;
}

// 20 s of 8 kHz mono WAV: a file the child gets at its start (320 KB, less than
// a slice of its writing) whose output at 48 kHz (1.9 MB) outgrows the pipe, so
// that the child is held by it until someone reads.
std::string held_by_its_pipe()
{
    return tone_bytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000 * 20);
}

// What this process's decoder and resampler make of the same bytes.
Decoded here_decode(const std::string &bytes)
{
    Decoded d;
    int rate = 0;
    int16_t *raw = nullptr;
    int64_t frames = audio_decode_memory((const unsigned char *)bytes.data(), bytes.size(), &d.channels, &rate, &raw);
    int16_t *fitted = frames > 0 ? audio_resample_48k(raw, frames, d.channels, rate, &d.frames) : nullptr;
    if (fitted) d.samples.assign(fitted, fitted + d.frames * d.channels);
    std::free(raw);
    std::free(fitted);
    return d;
}

// The children of this process that run the decoding mode.
std::vector<pid_t> decoding_children()
{
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    if (!proc) return out;
    while (dirent *e = readdir(proc)) {
        pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid()) continue;
        std::string cmd = test_read_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmd.find(AUDIO_CHILD_ARG) != std::string::npos) out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// Where a process's descriptor leads ("socket:[...]", "/memfd:music (deleted)"...); "" when unreadable.
std::string descriptor(pid_t pid, const std::string &fd)
{
    char target[256] = {};
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + fd).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : "";
}

// A child still waiting for its file: its standard input is the socket the file comes on.
bool waits_for_a_file(pid_t pid) { return descriptor(pid, "0").rfind("socket:", 0) == 0; }
bool holds_its_file(pid_t pid) { return descriptor(pid, "0").rfind("/memfd:music", 0) == 0; }

// The decoding children once there are `n` of them: a child just started is
// told from this program's own image only once its start has settled (for a
// moment its entry reads otherwise), so the count is taken when it holds.
std::vector<pid_t> decoding_children_settled(size_t n)
{
    std::vector<pid_t> kids;
    test_wait_for([&] { return (kids = decoding_children()).size() == n; }, 120);
    return kids;
}

std::vector<std::string> descriptors(pid_t pid)
{
    std::vector<std::string> fds;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return fds;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') fds.push_back(e->d_name);
    closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The state letter of /proc/<pid>/stat ('Z' a zombie); 0 when there is no such process.
char process_state(pid_t pid)
{
    std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    char state = 0;
    if (close_paren == std::string::npos || std::sscanf(stat.c_str() + close_paren + 1, " %c", &state) != 1) return 0;
    return state;
}

// The decoding program the client starts, beside this program.
std::string decoder_program() { return std::string(QG_BINARY_DIR) + "/" AUDIO_DECODER_PROGRAM; }

// The real decoding program in its test mode, which makes one call once its
// limits and filter are set (its standard descriptors /dev/null): how it ended.
int probe_status(const char *call)
{
    std::string program = decoder_program();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; fd++) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    char arg[] = AUDIO_CHILD_ARG, probe[] = "--sandbox-probe";
    char *argv[] = {(char *)program.c_str(), arg, probe, (char *)call, nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp) == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    posix_spawn_file_actions_destroy(&fa);
    return status;
}

// "Max cpu time   30   31   seconds": the soft and hard values of one row of /proc/<pid>/limits.
bool limit_row(pid_t pid, const char *name, std::string *soft, std::string *hard)
{
    std::string text = test_read_file("/proc/" + std::to_string(pid) + "/limits");
    size_t at = text.find(name);
    if (at == std::string::npos) return false;
    char a[32] = {}, b[32] = {};
    if (std::sscanf(text.c_str() + at + std::strlen(name), " %31s %31s", a, b) != 2) return false;
    *soft = a;
    *hard = b;
    return true;
}

}  // namespace

// Sound files decode in the child exactly as in this process: the same frames,
// channels and samples, nothing printed; a FLAC stream behind an ID3v2 tag is
// read as FLAC.
TEST(AudioChild, SoundFilesDecodeAsInThisProcess)
{
    const struct {
        const char *name;
        std::string bytes;
        int channels;
    } cases[] = {
        {"WAV", tone_bytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100), 2},
        {"FLAC", tone_bytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 22050), 1},
        {"MP3", tone_bytes(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32000, 1, 32000), 1},
        {"Ogg Vorbis", tone_bytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 48000), 2},
        {"FLAC behind an ID3v2 tag", behind_id3(flac_constant(44100, 1, 1, 65535), 300), 1},
        {"WAV holding MP3", wav_holding_mp3(corpus("tone_22050_mono.mp3"), 22050, 1), 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        testing::internal::CaptureStderr();
        Decoded child = child_decode(c.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        Decoded here = here_decode(c.bytes);
        EXPECT_GT(child.frames, 0);
        EXPECT_EQ(child.channels, c.channels);
        EXPECT_EQ(child.frames, here.frames);
        EXPECT_TRUE(child.samples == here.samples);
    }
    Decoded tagged = child_decode(behind_id3(flac_constant(44100, 1, 1, 65535), 300));
    ASSERT_EQ(tagged.frames, (int64_t)std::lround(65535 * 48000.0 / 44100));
    EXPECT_EQ(tagged.samples[0], 0x1000);   // the constant the blocks hold
}

// The real child, held by a full pipe that nobody reads yet: its limits are the
// kernel's, set before it decodes; once it has its file its descriptors are its
// three (the input the file, the socket it came on gone; the error one
// /dev/null); its command line and environment are fixed.
TEST(AudioChild, RunsUnderTheKernelsLimitsWithNothingOfOurs)
{
    std::string wav = held_by_its_pipe();
    ASSERT_FALSE(wav.empty());
    AudioChild *c = start_child(wav);
    ASSERT_TRUE(c);
    pid_t pid = -1;
    std::string soft, hard;
    std::vector<std::string> fds;
    ASSERT_TRUE(test_wait_for(
        [&] {
            std::vector<pid_t> kids = decoding_children();
            pid = kids.size() == 1 ? kids[0] : -1;
            fds = pid > 0 ? descriptors(pid) : std::vector<std::string>{};
            return pid > 0 && limit_row(pid, "Max cpu time", &soft, &hard) && soft != "unlimited" &&
                   holds_its_file(pid) && fds.size() == 3;
        },
        120))
        << "descriptors: " << fds.size();
    EXPECT_EQ(soft, std::to_string(AUDIO_CHILD_CPU_SECONDS));
    EXPECT_EQ(hard, std::to_string(AUDIO_CHILD_CPU_SECONDS + 1));
    ASSERT_TRUE(limit_row(pid, "Max core file size", &soft, &hard));
    EXPECT_EQ(soft, "0");
    ASSERT_TRUE(limit_row(pid, "Max address space", &soft, &hard));
    ASSERT_NE(soft, "unlimited");
    // The address space it may still take is at most the bound.
    long long mapped_pages = 0;
    ASSERT_EQ(std::sscanf(test_read_file("/proc/" + std::to_string(pid) + "/statm").c_str(), "%lld", &mapped_pages), 1);
    long long room = std::atoll(soft.c_str()) - mapped_pages * sysconf(_SC_PAGESIZE);
    EXPECT_GT(room, 0);
    EXPECT_LE(room, (long long)AUDIO_CHILD_MEMORY_MB << 20);

    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(descriptor(pid, "2"), "/dev/null");
    std::string env = test_read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(env, std::string("LC_ALL=C", 9));
    std::string cmd = test_read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmd.substr(cmd.find('\0') + 1), std::string(AUDIO_CHILD_ARG) + '\0');

    while (audio_child_step(c, 50)) {
    }
    int channels = 0;
    int16_t *s = nullptr;
    EXPECT_EQ(audio_child_end(c, &channels, &s, nullptr), 48000 * 20);
    EXPECT_EQ(channels, 1);
    std::free(s);
    EXPECT_TRUE(decoding_children().empty()) << "the child is reaped";
}

// Inside its filter the child can make no call but decoding's: opening a file
// or a socket, starting a process or a program, tracing its parent or reading
// its memory each kill it at once (SIGSYS). The test mode makes its call only
// once the filter is set and exits with 3 when the call returns; a call decoding
// makes ("none": the exit) leaves it be.
TEST(AudioChild, EveryCallButDecodingsKillsTheChild)
{
    const struct {
        const char *call;
        bool dies;
    } cases[] = {
        {"none", false},  {"open", true},   {"socket", true},           {"fork", true},
        {"execve", true}, {"ptrace", true}, {"process_vm_readv", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.call);
        int status = probe_status(c.call);
        if (c.dies) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "wait status " << status;
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "wait status " << status;
    }
}

// Where /proc is not mounted the child still sets its limits and decodes: it is
// started as the client starts it, inside a mount namespace whose /proc is an
// empty folder.
TEST(AudioChild, DecodesWhereProcIsNotMounted)
{
    if (std::system("unshare -rm sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace of our own here";
    std::string dir = test_temp_dir("no_proc");
    std::string script = dir + "/child";
    ASSERT_TRUE(test_write_file(script,
                                "#!/bin/sh\nexec unshare -rm sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$1\"' '" +
                                    decoder_program() + "' \"$1\"\n",
                                0755));
    audio_child_set_program(script.c_str());
    std::string wav = tone_bytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100);
    Decoded child = child_decode(wav);
    audio_child_set_program(nullptr);
    EXPECT_EQ(child.frames, 48000);
    EXPECT_TRUE(child.samples == here_decode(wav).samples);
}

// ---- music through the worker ----

namespace {

// Children of this process, zombies too.
int children_of_ours()
{
    int n = 0;
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent *e = readdir(proc)) {
        if (std::atoi(e->d_name) <= 0) continue;
        std::string stat = test_read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t close_paren = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close_paren != std::string::npos &&
            std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            n++;
    }
    closedir(proc);
    return n;
}

// A small job on the worker, which notes whether the track's child was there while it ran.
std::atomic<int> g_quick_runs;
std::atomic<bool> g_quick_beside_a_child;
void quick_job(void *)
{
    g_quick_beside_a_child = children_of_ours() > 0;
    g_quick_runs++;
}

// A fake clock for the wall-clock bound.
std::atomic<int64_t> g_now_ms;
std::atomic<int> g_clock_reads;
int64_t fake_now()
{
    g_clock_reads++;
    return g_now_ms.load();
}

// An install root in a temporary folder with assets/music, the device up.
class AudioChildMusic : public ::testing::Test {
protected:
    std::string root;
    char old_cwd[PATH_MAX] = {};

    void SetUp() override
    {
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_TRUE(audio_init());
        root = test_temp_dir("audio_child");
        ASSERT_EQ(mkdir((root + "/assets").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/assets/music").c_str(), 0755), 0);
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override
    {
        music_stop();
        worker_drain();
        audio_shutdown();   // and with it the spare child
        EXPECT_TRUE(decoding_children().empty());
        audio_child_set_program(nullptr);
        audio_child_set_clock(nullptr);
        ASSERT_EQ(chdir(old_cwd), 0);
    }
    // A stand-in child: a shell script in the root, which first takes the message
    // its file comes in (as the real child does) and then runs body.
    std::string stand_in(const char *name, const std::string &body)
    {
        std::string path = root + "/" + name;
        EXPECT_TRUE(test_write_file(path, "#!/bin/sh\nhead -c 1 >/dev/null\n" + body + "\n", 0755));
        return path;
    }
    // Plays bytes as a local track with a small job given to the worker right
    // after it, which runs after the track's first slice (starting its child):
    // whether it ran with the child there, and what was printed on standard error.
    std::string play_beside_a_job(const std::string &bytes, bool *beside_the_child)
    {
        EXPECT_TRUE(test_write_file("assets/music/track", bytes));
        testing::internal::CaptureStderr();
        music_play("assets/music/track", 1.0f);
        int before = g_quick_runs.load();
        EXPECT_TRUE(worker_submit(quick_job, nullptr, nullptr, nullptr));
        EXPECT_TRUE(test_wait_for([&] { return g_quick_runs.load() > before; }, 120));
        *beside_the_child = g_quick_beside_a_child.load();
        worker_drain();
        return testing::internal::GetCapturedStderr();
    }
};

// The reply's header as the child writes it: a valid one of four mono frames.
struct Reply {
    char magic[4] = {'Q', 'G', 'P', 'C'};
    uint32_t status = 1, channels = 1, rate = AUDIO_RATE;
    int64_t frames = 4;
};

// A job that holds the worker until its gate opens: a worker as busy as a test
// wants it. Gates outlive every test, so a job that runs after its test finds
// its gate open.
struct WorkerGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, holding = false;
} g_gates[2];

void gate_job(void *p)
{
    WorkerGate *g = (WorkerGate *)p;
    std::unique_lock<std::mutex> hold(g->m);
    g->holding = true;
    g->cv.wait(hold, [g] { return g->open; });
}

void gate_open(WorkerGate *g)
{
    {
        std::lock_guard<std::mutex> hold(g->m);
        g->open = true;
    }
    g->cv.notify_all();
}

bool gate_holding(WorkerGate *g)
{
    std::lock_guard<std::mutex> hold(g->m);
    return g->holding;
}

// Closes the gates for a test's use and opens them on every road out of it.
struct Gates {
    Gates()
    {
        for (WorkerGate &g : g_gates) {
            std::lock_guard<std::mutex> hold(g.m);
            g.open = g.holding = false;
        }
    }
    ~Gates()
    {
        for (WorkerGate &g : g_gates) gate_open(&g);
    }
};

// The pipe buffer the kernel gives when asked for the child's 1 MiB.
int pipe_room()
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    int room = fcntl(fds[0], F_GETPIPE_SZ);
    close(fds[0]);
    close(fds[1]);
    return room;
}

std::string failed_line()
{
    char line[256];
    std::snprintf(line, sizeof line, audio_message(AUDIO_MSG_DECODE), "assets/music/track");
    return line;
}

}  // namespace

// Each hostile file, through the real child: the one line, no track, the worker's
// next job done meanwhile, and the client here still alive to say so.
TEST_F(AudioChildMusic, HostileFilesFailInTheChildWhileTheWorkerGoesOn)
{
    std::string junk_mp3;
    for (int i = 0; i < 20000; i++) junk_mp3 += std::string("\xff\xfb\x90\x00", 4) + std::string(10, '\0');
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"an Ogg setup of one codebook of 2^20 codewords", hostile_ogg_codebooks(1, 20)},
        {"an Ogg setup of 256 codebooks of 2^19 codewords", hostile_ogg_codebooks(256, 19)},
        {"an Ogg capture bomb", hostile_ogg_capture_bomb(256 * 1024)},
        {"8 MB of 8 kHz G.723 in AU, beyond the cap once resampled", hostile_au_g723(8u << 20)},
        {"8-channel 8 kHz FLAC stating more than the cap", corpus("flac_8_channels_8khz_beyond_the_cap.flac")},
        {"a WAV holding broken MP3 data", wav_holding_mp3(junk_mp3, 22050, 1)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        bool beside = false;
        EXPECT_EQ(play_beside_a_job(c.bytes, &beside), failed_line());
        EXPECT_TRUE(beside) << "the worker ran another job while the track's decode was pending";
        EXPECT_FALSE(audio_state()->music.playing);
        // No child holds a file after it: only the spare for the next track is left.
        std::vector<pid_t> left = decoding_children_settled(1);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(waits_for_a_file(left[0]));
    }
    // A sound track after them plays.
    bool beside = false;
    EXPECT_EQ(play_beside_a_job(tone_bytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 44100), &beside), "");
    EXPECT_TRUE(audio_state()->music.playing);
}

// A child that never answers: the worker's other jobs run while it waits, and
// once its bound passes on the clock (all of it its own time, the pipe empty)
// the client kills it.
TEST_F(AudioChildMusic, AChildPastTheBoundIsKilled)
{
    std::string pid_file = root + "/pid";
    audio_child_set_program(stand_in("silent", "echo $$ > '" + pid_file + "'\nexec sleep 600").c_str());
    audio_child_set_clock(fake_now);
    g_now_ms = 1000;
    g_clock_reads = 0;
    ASSERT_TRUE(test_write_file("assets/music/track", "any bytes at all"));
    testing::internal::CaptureStderr();
    music_play("assets/music/track", 1.0f);
    ASSERT_TRUE(test_wait_for([&] { return !test_read_file(pid_file).empty(); }, 120));
    pid_t pid = (pid_t)std::atoi(test_read_file(pid_file).c_str());
    for (int i = 0; i < 3; i++) {
        int before = g_quick_runs.load();
        ASSERT_TRUE(worker_submit(quick_job, nullptr, nullptr, nullptr));
        ASSERT_TRUE(test_wait_for([&] { return g_quick_runs.load() > before; }, 120));
        EXPECT_EQ(kill(pid, 0), 0) << "the child still runs";
    }
    int reads = g_clock_reads.load();
    g_now_ms = 1000 + AUDIO_CHILD_WORK_MS - 1;
    ASSERT_TRUE(test_wait_for([&] { return g_clock_reads.load() > reads + 2; }, 120));
    EXPECT_EQ(kill(pid, 0), 0) << "not before the bound";
    g_now_ms = 1000 + AUDIO_CHILD_WORK_MS;
    worker_drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed_line());
    EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
    EXPECT_FALSE(audio_state()->music.playing);
}

// The bound counts the child's own work, not the time its output waits in a full
// pipe for a busy worker. A stand-in writes a valid reply of three pipes and a
// bit in pages, marking where it stands; the worker is held by a job of the
// test's while the stand-in writes its first part and the clock moves past the
// bound; then the worker goes on, the clock stepping as the row says. A child
// that filled the pipe and goes on writing plays whole; one that stops (asleep
// or spinning, the pipe half full or emptied by the client) is killed.
TEST_F(AudioChildMusic, TheBoundCountsOnlyTheChildsOwnWork)
{
    int room = pipe_room();
    ASSERT_GE(room, 4096);
    std::string pages = std::to_string(room / 4096), half = std::to_string(room / 8192);
    Reply header;
    header.frames = 3 * (int64_t)room / 2 + 100;   // mono
    std::string reply((const char *)&header, sizeof header);
    for (int64_t i = 0; i < header.frames; i++) {
        int16_t v = (int16_t)(i * 7);
        reply.append((const char *)&v, sizeof v);
    }
    ASSERT_TRUE(test_write_file(root + "/reply", reply));
    const struct {
        const char *name;
        std::string first_pages, then;
        int64_t clock_step_ms;   // at each poll once the worker goes on
        bool plays;
    } cases[] = {
        {"it fills the pipe and goes on writing", pages, "dd if=reply bs=4096 skip=" + pages + " status=none", 0, true},
        {"it writes half a pipe, then sleeps", half, "exec sleep 600", AUDIO_CHILD_WORK_MS / 4, false},
        {"it fills the pipe, then spins", pages, "while :; do :; done", AUDIO_CHILD_WORK_MS / 4, false},
    };
    audio_child_set_clock(fake_now);
    ASSERT_TRUE(test_write_file("assets/music/track", "any bytes at all"));
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Gates gates;
        for (const char *f : {"/go", "/mark", "/pid"}) unlink((root + f).c_str());
        audio_child_set_program(stand_in("child", "cd '" + root + "'\necho $$ > pid\n"
                                                  "while [ ! -e go ]; do sleep 0.01; done\n"
                                                  "dd if=reply bs=4096 count=" + c.first_pages + " status=none\n"
                                                  ": > mark\n" + c.then).c_str());
        g_now_ms = 1000;
        testing::internal::CaptureStderr();
        music_play("assets/music/track", 1.0f);
        ASSERT_TRUE(worker_submit(gate_job, nullptr, nullptr, &g_gates[0]));
        ASSERT_TRUE(test_wait_for([&] { return gate_holding(&g_gates[0]) && !test_read_file(root + "/pid").empty(); }, 120));
        pid_t pid = (pid_t)std::atoi(test_read_file(root + "/pid").c_str());
        ASSERT_TRUE(test_write_file(root + "/go", ""));
        ASSERT_TRUE(test_wait_for([&] { return access((root + "/mark").c_str(), F_OK) == 0; }, 120));
        g_now_ms = 1000 + 2 * AUDIO_CHILD_WORK_MS;   // the worker held past the bound
        gate_open(&g_gates[0]);
        EXPECT_TRUE(test_wait_for(
            [&] {
                g_now_ms += c.clock_step_ms;
                return kill(pid, 0) != 0;
            },
            120))
            << "the child ended, or was killed and reaped";
        worker_drain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.plays ? "" : failed_line());
        ASSERT_EQ(audio_state()->music.playing != 0, c.plays);
        if (c.plays) {
            ASSERT_EQ(audio_state()->music.total, header.frames);
            EXPECT_EQ(std::memcmp(audio_state()->music.samples, reply.data() + sizeof header, reply.size() - sizeof header), 0);
        }
        music_stop();
    }
}

// A file larger than a slice is written for the child a slice a step: a job
// given after the track's first slice runs before any child is started for it,
// and the file still arrives whole; a stop while it is being written ends the
// decode quietly.
TEST_F(AudioChildMusic, ALargeFileIsWrittenForTheChildBetweenOtherJobs)
{
    std::string wav = tone_bytes(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000 * 55);   // 10.6 MB
    ASSERT_FALSE(wav.empty());
    ASSERT_TRUE(test_write_file("assets/music/track", wav));
    {
        Gates gates;
        ASSERT_TRUE(worker_submit(gate_job, nullptr, nullptr, &g_gates[0]));
        testing::internal::CaptureStderr();
        music_play("assets/music/track", 1.0f);
        int before = g_quick_runs.load();
        ASSERT_TRUE(worker_submit(quick_job, nullptr, nullptr, nullptr));
        gate_open(&g_gates[0]);   // the track's first slice, then the small job
        ASSERT_TRUE(test_wait_for([&] { return g_quick_runs.load() > before; }, 120));
        EXPECT_FALSE(g_quick_beside_a_child.load()) << "no child yet: its file was still being written";
        worker_drain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    Decoded here = here_decode(wav);
    ASSERT_TRUE(audio_state()->music.playing);
    ASSERT_EQ(audio_state()->music.total, here.frames * 2);
    EXPECT_EQ(std::memcmp(audio_state()->music.samples, here.samples.data(), here.samples.size() * 2), 0);

    std::vector<pid_t> kids = decoding_children_settled(1);
    ASSERT_EQ(kids.size(), 1u);
    pid_t spare = kids[0];
    {
        Gates gates;
        ASSERT_TRUE(worker_submit(gate_job, nullptr, nullptr, &g_gates[0]));
        testing::internal::CaptureStderr();
        music_play("assets/music/track", 1.0f);
        ASSERT_TRUE(worker_submit(gate_job, nullptr, nullptr, &g_gates[1]));
        gate_open(&g_gates[0]);   // the track's first slice, then the second gate
        ASSERT_TRUE(test_wait_for([&] { return gate_holding(&g_gates[1]); }, 120));
        music_stop();
        gate_open(&g_gates[1]);
        worker_drain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_FALSE(audio_state()->music.playing);
    kids = decoding_children_settled(1);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], spare) << "the spare never took the file";
    EXPECT_TRUE(waits_for_a_file(spare));
}

// Stand-in children whose replies break a rule (or that crash, print, or end
// badly) give no track and one line; the one that keeps every rule plays.
TEST_F(AudioChildMusic, TheReplyIsCheckedFieldByField)
{
    auto bytes = [](const Reply &r, size_t samples) {
        std::string s((const char *)&r, sizeof r);
        for (size_t i = 0; i < samples; i++) s += std::string("\x34\x12", 2);
        return s;
    };
    Reply ok, magic, none, nine, rate, huge, refused_with_frames;
    magic.magic[3] = 'X';
    none.channels = 0;
    nine.channels = 9;
    rate.rate = 44100;
    huge.frames = AUDIO_MAX_SAMPLES + 1;
    refused_with_frames.status = 2;
    const struct {
        const char *name;
        std::string reply, then;
        bool plays;
    } cases[] = {
        {"every rule kept", bytes(ok, 4), "", true},
        {"every rule kept, with noise on standard error", bytes(ok, 4), "echo noise >&2", true},
        {"exit status 3 after it", bytes(ok, 4), "exit 3", false},
        {"a crash after it", bytes(ok, 4), "kill -SEGV $$", false},
        {"another magic", bytes(magic, 4), "", false},
        {"no channels", bytes(none, 0), "", false},
        {"nine channels", bytes(nine, 36), "", false},
        {"not 48 kHz", bytes(rate, 4), "", false},
        {"more frames than the cap", bytes(huge, 8), "", false},
        {"fewer samples than stated", bytes(ok, 3), "", false},
        {"more samples than stated", bytes(ok, 5), "", false},
        {"a refusal stating frames", bytes(refused_with_frames, 4), "", false},
        {"half a header", bytes(ok, 0).substr(0, 12), "", false},
        {"nothing", "", "", false},
        {"killed by its system call filter after it", bytes(ok, 4),
         "exec '" + decoder_program() + "' " AUDIO_CHILD_ARG " --sandbox-probe open", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = root + "/reply";
        ASSERT_TRUE(test_write_file(reply, c.reply));
        audio_child_set_program(stand_in("child", "cat '" + reply + "'\n" + c.then).c_str());
        bool beside = false;
        EXPECT_EQ(play_beside_a_job("any bytes at all", &beside), c.plays ? "" : failed_line());
        EXPECT_EQ(audio_state()->music.playing != 0, c.plays);
        if (c.plays) {
            EXPECT_EQ(audio_state()->music.total, 4);
            EXPECT_EQ(audio_state()->music.samples[3], 0x1234);
        }
        music_stop();
    }
}

// A newer play or a stop ends the child of the decode it replaces.
TEST_F(AudioChildMusic, AStopKillsTheChild)
{
    std::string pid_file = root + "/pid";
    audio_child_set_program(stand_in("silent", "echo $$ > '" + pid_file + "'\nexec sleep 600").c_str());
    ASSERT_TRUE(test_write_file("assets/music/track", "any bytes at all"));
    testing::internal::CaptureStderr();
    music_play("assets/music/track", 1.0f);
    ASSERT_TRUE(test_wait_for([&] { return !test_read_file(pid_file).empty(); }, 120));
    pid_t pid = (pid_t)std::atoi(test_read_file(pid_file).c_str());
    music_stop();
    worker_drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
}

// From the first track on one spare child waits for the next file, holding none;
// it takes one file and no more (a file given while it decodes goes to a child of
// its own), a spare that died is replaced with the next track still playing, and
// the audio's shutdown ends it.
TEST_F(AudioChildMusic, OneSpareChildWaitsForTheNextFile)
{
    std::string track = tone_bytes(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 44100);
    ASSERT_FALSE(track.empty());
    EXPECT_TRUE(decoding_children().empty()) << "none before the first track";
    bool beside = false;
    ASSERT_EQ(play_beside_a_job(track, &beside), "");
    ASSERT_TRUE(audio_state()->music.playing);
    std::vector<pid_t> kids = decoding_children_settled(1);
    ASSERT_EQ(kids.size(), 1u);
    pid_t spare = kids[0];
    EXPECT_TRUE(waits_for_a_file(spare));

    ASSERT_EQ(kill(spare, SIGKILL), 0);
    ASSERT_TRUE(test_wait_for([&] { return process_state(spare) == 'Z'; }, 120));
    ASSERT_EQ(play_beside_a_job(track, &beside), "");
    EXPECT_TRUE(audio_state()->music.playing);
    kids = decoding_children_settled(1);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_NE(kids[0], spare) << "the dead one is reaped and replaced";
    EXPECT_EQ(process_state(spare), 0);
    spare = kids[0];
    EXPECT_TRUE(waits_for_a_file(spare));

    std::string wav = held_by_its_pipe();
    ASSERT_FALSE(wav.empty());
    AudioChild *first = start_child(wav);
    ASSERT_TRUE(first);
    ASSERT_TRUE(test_wait_for([&] { return holds_its_file(spare); }, 120)) << "the spare took the file";
    for (const std::string &fd : descriptors(spare))
        EXPECT_EQ(descriptor(spare, fd).rfind("socket:", 0), std::string::npos) << "nothing more can come to it";
    AudioChild *second = start_child(track);
    ASSERT_TRUE(second);
    kids = decoding_children_settled(2);
    EXPECT_EQ(kids.size(), 2u) << "the second file went to a child of its own";
    for (AudioChild *c : {second, first}) {
        while (audio_child_step(c, 50)) {
        }
        int16_t *s = nullptr;
        EXPECT_GT(audio_child_end(c, nullptr, &s, nullptr), 0);
        std::free(s);
    }
    EXPECT_EQ(process_state(spare), 0) << "the child that took a file ends with it";

    ASSERT_EQ(play_beside_a_job(track, &beside), "");
    kids = decoding_children_settled(1);
    ASSERT_EQ(kids.size(), 1u);
    audio_shutdown();
    EXPECT_TRUE(decoding_children().empty());
    EXPECT_EQ(process_state(kids[0]), 0) << "killed and reaped";
}
