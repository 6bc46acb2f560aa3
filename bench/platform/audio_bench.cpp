// Mixer cost: eight looping voices and a stereo music track mixed for 10 s of
// 48 kHz stereo in device-sized chunks, beside a baseline that reads the same
// nine streams chunk by chunk and only adds each, converted to float, into the
// stereo output (no volumes, no voice bookkeeping). Both are timed in turn in
// the same run; "ratio" is the mixer's time over the baseline's (the median of
// alternated rounds), and
// "realtime_factor" how many seconds of sound one second of mixing makes.
//
// Music decoding beside the worker's jobs: a valid 30 s Ogg Vorbis track
// decoded (and resampled to 48 kHz) through the decoding child against the same
// decode in this process, alternated rounds ("ratio"); the child's measure runs
// from the bytes handed over to the samples checked, the spare child it takes
// started (and left to get ready) before, as the client has one; then a hostile
// file (an Ogg capture bomb the child spends about a second on) played as a track
// while a small job is given to the worker every 5 ms: "longest_wait" is the
// longest any of them waited from its giving to its run, and "small_jobs" how
// many there were (a client that gave the file to a child other than the spare
// would end the measure at once, with a handful). "large_wav_wait" is the same
// longest wait while a local WAV of 327 s of 48 kHz stereo (62.8 MB, near the
// largest file taken) goes from its play to its sound, its file written into the
// child's memory file on the worker. "first_decode" is the track through a child
// started for it, as the session's first track goes.
//
// A storm of music changes: a server changing the music every 15 ms for 2 s,
// each play the same 30 s Ogg Vorbis track, with the main loop's pump between
// the plays and every job waited for after the last. The figure is the
// processor time of this process and of the decoding children (each reaped
// child's, the spare ended after the storm included) on the child road; the
// baseline the same storm on the road before the child, the track decoded in
// slices on the worker in this process, each job ending at its first slice
// after a newer play. Goal: the child road costs no more. "every_100ms" is the
// same every 100 ms for 3 s, where each track is decoded whole on both roads:
// it shows what a child costs beside the same decode (its start, the samples'
// way through the pipe), without a goal.
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/worker.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSeconds = 10;
constexpr int kChunk = 1024;   // frames per device callback
constexpr int kFrames = AUDIO_RATE * kSeconds;

std::vector<int16_t> tone(int frames, int channels, double hz)
{
    std::vector<int16_t> s((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            s[(size_t)i * channels + c] = (int16_t)(12000 * std::sin(2 * M_PI * hz * i / (double)AUDIO_RATE));
    return s;
}

struct Streams {
    std::vector<int16_t> sounds[AUDIO_SOUNDS], music;
    AudioMixer mixer;
};

// Every sound looping on its own voice (odd ids stereo, lengths all different)
// and the music track playing.
Streams *streams()
{
    static Streams *s;
    if (s) return s;
    s = new Streams();
    AudioMixer &m = s->mixer;
    audio_mixer_reset(&m);
    s->music = tone(AUDIO_RATE * 3, 2, 220);
    for (int id = 0; id < AUDIO_SOUNDS; id++) {
        int channels = id % 2 ? 2 : 1;
        s->sounds[id] = tone(AUDIO_RATE / 3 + id * 997, channels, 300 + 50 * id);
        m.bank.sounds[id] = SoundData{s->sounds[id].data(), (int32_t)s->sounds[id].size(), AUDIO_RATE, channels};
    }
    m.bank.ready = 1;
    m.music = MusicTrack{1, s->music.data(), 0, (int32_t)s->music.size(), 2, AUDIO_RATE, 0.5f};
    for (int id = 0; id < AUDIO_VOICES; id++) audio_mixer_loop_set(&m, id, 0.5f);
    return s;
}

void mix_ten_seconds(Streams *s, float *out)
{
    for (int done = 0; done < kFrames; done += kChunk) {
        audio_mix(&s->mixer, out, kChunk);
        benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
}

// The baseline: the same streams at the same read positions, each added to the
// output as it stands, in runs up to its end and wrapping there.
void add_run(const int16_t *src, int channels, float *out, int frames)
{
    const float k = 1.0f / 32768;
    if (channels == 2) {
        for (int i = 0; i < 2 * frames; i++) out[i] += (float)src[i] * k;
        return;
    }
    for (int f = 0; f < frames; f++) {
        float v = (float)src[f] * k;
        out[2 * f] += v, out[2 * f + 1] += v;
    }
}

void copy_ten_seconds(Streams *s, float *out)
{
    static int32_t pos[AUDIO_SOUNDS + 1];
    for (int done = 0; done < kFrames; done += kChunk) {
        std::memset(out, 0, sizeof(float) * 2 * kChunk);
        for (int k = 0; k <= AUDIO_SOUNDS; k++) {
            const std::vector<int16_t> &src = k < AUDIO_SOUNDS ? s->sounds[k] : s->music;
            int channels = k < AUDIO_SOUNDS ? (k % 2 ? 2 : 1) : 2;
            int32_t total = (int32_t)src.size();
            for (int f = 0; f < kChunk;) {
                if (pos[k] >= total) pos[k] = 0;
                int n = std::min(kChunk - f, (total - pos[k]) / channels);
                add_run(src.data() + pos[k], channels, out + 2 * f, n);
                pos[k] += n * channels, f += n;
            }
        }
        benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
}

template <typename F> double seconds_of(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MixVoicesAndMusic(benchmark::State &state)
{
    Streams *s = streams();
    std::vector<float> out(2 * kChunk);
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        double mix = 0, copy = 0;
        auto copy_untimed = [&] {
            state.PauseTiming();
            copy = seconds_of([&] { copy_ten_seconds(s, out.data()); });
            state.ResumeTiming();
        };
        if (n++ % 2) copy_untimed();   // the two take turns going first
        mix = seconds_of([&] { mix_ten_seconds(s, out.data()); });
        if (n % 2) copy_untimed();
        bench_rounds_pair_add(&pairs, mix, copy);
    }
    const BenchRounds *r = bench_rounds_pairs_end(&pairs);
    state.counters["streams"] = AUDIO_VOICES + 1;
    bench_rounds_report(state, r, "", "ms", 1000);
    double mix = bench_rounds_median_ours(r);
    state.counters["realtime_factor"] = mix > 0 ? kSeconds / mix : 0;
}
BENCHMARK(BM_MixVoicesAndMusic)->Unit(benchmark::kMillisecond);

// ---- music decoding beside the worker ----

std::string read_whole(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// 30 s of 44.1 kHz stereo Ogg Vorbis: two tones and a little noise.
std::string vorbis_track(const std::string &dir)
{
    const int rate = 44100, frames = rate * 30;
    std::string path = dir + "/track.ogg";
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return "";
    std::vector<float> s((size_t)frames * 2);
    uint32_t noise = 1;
    for (int i = 0; i < frames; i++) {
        noise = noise * 1664525u + 1013904223u;
        float n = ((float)(noise >> 8) / (float)(1 << 24) - 0.5f) * 0.05f;
        s[2 * (size_t)i] = 0.3f * (float)std::sin(2 * M_PI * 440.0 * i / rate) + n;
        s[2 * (size_t)i + 1] = 0.3f * (float)std::sin(2 * M_PI * 660.0 * i / rate) - n;
    }
    bool ok = sf_writef_float(f, s.data(), frames) == frames;
    sf_close(f);
    return ok ? read_whole(path) : "";
}

double child_decode_seconds(const std::string &bytes)
{
    unsigned char *copy = (unsigned char *)std::malloc(bytes.size());   // the module takes it
    if (!copy) return 0;
    std::memcpy(copy, bytes.data(), bytes.size());
    return seconds_of([&] {
        AudioChild *c = audio_child_start(copy, bytes.size());
        while (audio_child_step(c, 10)) {
        }
        int channels = 0;
        int16_t *s = nullptr;
        if (audio_child_end(c, &channels, &s, nullptr) <= 0) std::fprintf(stderr, "the child decoded nothing\n");
        std::free(s);
    });
}

double here_decode_seconds(const std::string &bytes)
{
    return seconds_of([&] {
        int channels = 0, rate = 0;
        int16_t *raw = nullptr;
        int64_t frames = audio_decode_memory((const unsigned char *)bytes.data(), bytes.size(), &channels, &rate, &raw);
        int64_t out = 0;
        int16_t *s = frames > 0 ? audio_resample_48k(raw, frames, channels, rate, &out) : nullptr;
        if (!s) std::fprintf(stderr, "nothing decoded here\n");
        std::free(raw);
        std::free(s);
    });
}

bool child_of_ours(pid_t pid)
{
    std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    return close_paren != std::string::npos &&
           std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid();
}

// Children of this process in the decoding mode.
std::vector<pid_t> decoding_children()
{
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    if (!proc) return out;
    while (dirent *e = readdir(proc)) {
        pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0 || !child_of_ours(pid)) continue;
        if (read_whole("/proc/" + std::to_string(pid) + "/cmdline").find(AUDIO_CHILD_ARG) != std::string::npos)
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// The spare child as the client has it when a track is asked for: the music job
// starts one after every decode (only the session's first track finds none), and
// tracks come seconds to minutes apart, time enough for it to load and to set its
// limits and filter (the last thing it does before it waits for its file). Its
// pid; -1 when none got ready.
pid_t ready_spare()
{
    audio_child_spare_start();
    for (int i = 0; i < 10000; i++) {
        // A child just started reads for a moment as this program's image.
        std::vector<pid_t> kids = decoding_children();
        if (kids.size() != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Its filter is the last thing it sets before it waits for its file.
        if (read_whole("/proc/" + std::to_string(kids[0]) + "/status").find("Seccomp:\t2") != std::string::npos)
            return kids[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// A small job: how long it waited from its giving to its run.
struct SmallJob {
    std::chrono::steady_clock::time_point given;
    std::atomic<double> *longest;
    std::atomic<int> *ran;
};

void small_job_run(void *p)
{
    SmallJob *j = (SmallJob *)p;
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - j->given).count();
    double seen = j->longest->load();
    while (waited > seen && !j->longest->compare_exchange_weak(seen, waited)) {
    }
    (*j->ran)++;
}

void small_job_free(void *p) { delete (SmallJob *)p; }

// The hostile track played while small jobs come every 5 ms, until its child
// (the spare it takes) is gone: the longest wait, in seconds; -1 when it was
// still there after 2 minutes (the track never taken: no device, say).
double longest_wait_beside(const std::string &root, const std::string &hostile, int *jobs)
{
    FILE *f = std::fopen((root + "/assets/music/hostile.ogg").c_str(), "wb");
    if (!f) return -1;
    std::fwrite(hostile.data(), 1, hostile.size(), f);
    std::fclose(f);
    pid_t child = ready_spare();
    if (child <= 0) return -1;
    std::atomic<double> longest{0};
    std::atomic<int> ran{0};
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    music_play("assets/music/hostile.ogg", 1.0f);
    int given = 0;
    while (child_of_ours(child)) {
        if (std::chrono::steady_clock::now() > give_up) return -1;
        SmallJob *j = new SmallJob{std::chrono::steady_clock::now(), &longest, &ran};
        if (worker_submit(small_job_run, small_job_free, small_job_free, j)) given++;
        else delete j;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        worker_pump();
    }
    worker_drain();
    *jobs += given;
    return longest.load();
}

// 327 s of 48 kHz stereo 16-bit WAV at path, a second at a time.
bool write_large_wav(const std::string &path)
{
    SF_INFO info = {};
    info.samplerate = AUDIO_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<int16_t> second = tone(AUDIO_RATE, 2, 330);
    bool ok = true;
    for (int i = 0; i < 327 && ok; i++) ok = sf_writef_short(f, second.data(), AUDIO_RATE) == AUDIO_RATE;
    return sf_close(f) == 0 && ok;
}

// The large local WAV played while small jobs come every 5 ms, until its track
// sounds: the longest wait, in seconds; -1 when it did not play within 2 minutes.
double longest_wait_beside_large_wav(int *jobs)
{
    if (ready_spare() <= 0) return -1;
    std::atomic<double> longest{0};
    std::atomic<int> ran{0};
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    music_play("assets/music/large.wav", 1.0f);
    int given = 0;
    while (!audio_state()->music.playing && std::chrono::steady_clock::now() < give_up) {
        SmallJob *j = new SmallJob{std::chrono::steady_clock::now(), &longest, &ran};
        if (worker_submit(small_job_run, small_job_free, small_job_free, j)) given++;
        else delete j;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        worker_pump();
    }
    bool played = audio_state()->music.playing;
    music_stop();
    worker_drain();
    *jobs += given;
    return played ? longest.load() : -1;
}

// An install root in a temporary folder holding the track (in root, and as
// assets/music/track.ogg), the device up, the working folder there; false
// (the benchmark skipped) when any of it failed.
bool music_root_enter(benchmark::State &state, std::string *root, std::string *track, char cwd[PATH_MAX])
{
    char tmpl[] = "/tmp/qg_music_bench_XXXXXX";
    *root = mkdtemp(tmpl) ? tmpl : "";
    *track = root->empty() ? "" : vorbis_track(*root);
    if (track->empty()) {
        state.SkipWithError("no track could be written");
        return false;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);   // the music road needs a device; any will do
    bool moved = getcwd(cwd, PATH_MAX) && mkdir((*root + "/assets").c_str(), 0755) == 0 &&
                 mkdir((*root + "/assets/music").c_str(), 0755) == 0 && audio_init() && chdir(root->c_str()) == 0 &&
                 platform_write_file_atomic("assets/music/track.ogg", track->data(), track->size(), 0644);
    if (!moved) state.SkipWithError("no device or install root for the music road");
    return moved;
}

// The device down (the spare with it), the working folder back, the root gone.
void music_root_leave(benchmark::State &state, const std::string &root, const char *cwd, bool spares)
{
    audio_shutdown();
    if (!spares) state.SkipWithError("no spare child got ready");
    if (chdir(cwd) != 0) state.SkipWithError("could not return to the working folder");
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "%s left behind\n", root.c_str());
}

void BM_MusicDecodeBesideWorkerJobs(benchmark::State &state)
{
    std::string root, track;
    char cwd[PATH_MAX] = {};
    if (!music_root_enter(state, &root, &track, cwd)) return;
    if (!write_large_wav(root + "/assets/music/large.wav")) {
        state.SkipWithError("no large WAV could be written");
        music_root_leave(state, root, cwd, true);
        return;
    }
    std::string bomb;
    while (bomb.size() < 256 * 1024) bomb += std::string("OggS\xff\xff\xff", 7);
    BenchRounds rounds = {};
    double longest = 0, first = 0, wav_longest = 0;
    int jobs = 0, wav_jobs = 0;
    bool spares = true, wav_played = true;
    for (auto _ : state) {
        audio_child_spares(false);
        first = child_decode_seconds(track);
        audio_child_spares(true);
        rounds = bench_rounds_run(BENCH_ROUNDS_DEFAULT,
                                  [&] {
                                      spares = ready_spare() > 0 && spares;
                                      return child_decode_seconds(track);
                                  },
                                  [&] { return here_decode_seconds(track); });
        bench_note_load(state);
        for (int i = 0; i < 2; i++) {
            double waited = longest_wait_beside(root, bomb, &jobs);
            spares = waited >= 0 && spares;
            longest = std::max(longest, waited);
        }
        for (int i = 0; i < 2; i++) {
            double waited = longest_wait_beside_large_wav(&wav_jobs);
            wav_played = waited >= 0 && wav_played;
            wav_longest = std::max(wav_longest, waited);
        }
        bench_note_load(state);
    }
    music_stop();
    worker_drain();
    if (!wav_played) state.SkipWithError("the large WAV did not play");
    music_root_leave(state, root, cwd, spares);
    bench_rounds_report(state, &rounds, "", "ms", 1000);
    state.counters["goal"] = 1.3;
    state.counters["first_decode_ms"] = first * 1000;
    state.counters["longest_wait_figure_ms"] = longest * 1000;
    state.counters["longest_wait_goal_figure"] = 100;
    state.counters["small_jobs_figure_jobs"] = jobs;
    state.counters["small_jobs_goal_min"] = 100;
    state.counters["large_wav_wait_figure_ms"] = wav_longest * 1000;
    state.counters["large_wav_wait_goal_figure"] = 100;
    state.counters["large_wav_small_jobs"] = wav_jobs;
}
BENCHMARK(BM_MusicDecodeBesideWorkerJobs)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- a storm of music changes ----

// Processor time of this process and of its children reaped so far, in seconds.
double cpu_seconds()
{
    struct rusage self = {}, kids = {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    auto s = [](const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(kids.ru_utime) + s(kids.ru_stime);
}

const char kStormTrack[] = "assets/music/track.ogg";
void in_process_play();

// A play every every_ms for storm_ms, the main loop's pump between them, then
// every job waited for: the processor time it took.
template <typename Play> double storm_cpu_seconds(Play play, int every_ms, int storm_ms)
{
    double before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i * every_ms < storm_ms; i++) {
        play();
        worker_pump();
        std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * every_ms));
    }
    worker_drain();
    return cpu_seconds() - before;
}

// One storm on each road in turn, rounds alternated.
BenchRounds storm_rounds(int every_ms, int storm_ms, bool *spares)
{
    return bench_rounds_run(BENCH_ROUNDS_DEFAULT,
                            [&] {
                                *spares = ready_spare() > 0 && *spares;   // as the client has one
                                double cpu = storm_cpu_seconds([] { music_play(kStormTrack, 1.0f); }, every_ms, storm_ms);
                                music_stop();
                                // The spare left is ended and reaped, so that its start counts too.
                                double before = cpu_seconds();
                                audio_child_spares(false);
                                audio_child_spares(true);
                                return cpu + cpu_seconds() - before;
                            },
                            [&] {
                                double cpu = storm_cpu_seconds(in_process_play, every_ms, storm_ms);
                                music_stop();
                                return cpu;
                            });
}

// The road before the child: a job on the worker that decodes the track in
// slices in this process and ends at the first slice after a newer play.
struct InProcessJob {
    unsigned char *bytes;
    size_t len;
    uint32_t generation;
    AudioDecoder *decoder;
    bool opened;
    int16_t *samples;   // 48 kHz
    int64_t frames;
    int channels;
};
std::atomic<uint32_t> g_in_process_wanted;

bool in_process_step(void *p)
{
    InProcessJob *j = (InProcessJob *)p;
    bool stale = j->generation != g_in_process_wanted.load();
    if (!stale && !j->opened) {
        j->opened = true;
        j->decoder = audio_decoder_open(j->bytes, j->len);
        if (j->decoder) return true;
    } else if (!stale && audio_decoder_step(j->decoder)) {
        return true;
    }
    int rate = 0;
    int16_t *raw = nullptr;
    int64_t frames = audio_decoder_end(j->decoder, &j->channels, &rate, &raw);
    j->decoder = nullptr;
    if (!stale && frames > 0) j->samples = audio_resample_48k(raw, frames, j->channels, rate, &j->frames);
    std::free(raw);
    return false;
}

void in_process_free(void *p)
{
    InProcessJob *j = (InProcessJob *)p;
    audio_decoder_end(j->decoder, nullptr, nullptr, nullptr);
    std::free(j->bytes);
    std::free(j->samples);
    delete j;
}

void in_process_finish(void *p)
{
    InProcessJob *j = (InProcessJob *)p;
    if (j->samples && j->generation == g_in_process_wanted.load()) {
        music_start_buffer(j->samples, j->frames, j->channels, kStormTrack, 1.0f);
        j->samples = nullptr;
    }
    in_process_free(j);
}

// A play on that road: the file read and copied into its job, as the music road does.
void in_process_play()
{
    InProcessJob *j = new InProcessJob{};
    j->generation = ++g_in_process_wanted;
    char *bytes = platform_read_file(kStormTrack, &j->len);
    j->bytes = bytes ? (unsigned char *)std::malloc(j->len) : nullptr;
    if (j->bytes) std::memcpy(j->bytes, bytes, j->len);
    std::free(bytes);
    if (!j->bytes || !worker_submit_steps(in_process_step, in_process_finish, in_process_free, j)) in_process_free(j);
}

void BM_MusicChangeStorm(benchmark::State &state)
{
    std::string root, track;
    char cwd[PATH_MAX] = {};
    if (!music_root_enter(state, &root, &track, cwd)) return;
    BenchRounds storm = {}, slower = {};
    bool spares = true;
    for (auto _ : state) {
        storm = storm_rounds(15, 2000, &spares);
        bench_note_load(state);
        slower = storm_rounds(100, 3000, &spares);
    }
    music_root_leave(state, root, cwd, spares);
    bench_rounds_report(state, &storm, "", "ms", 1000);
    state.counters["goal"] = 1;
    bench_rounds_report(state, &slower, "every_100ms", "ms", 1000);   // no goal: every track here decodes whole
}
BENCHMARK(BM_MusicChangeStorm)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
