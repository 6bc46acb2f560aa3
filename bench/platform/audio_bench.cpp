// Mixer cost: eight looping voices and a stereo music track mixed for 10 s of
// 48 kHz stereo in device-sized chunks, beside a baseline that reads the same
// nine streams chunk by chunk and only adds each, converted to float, into the
// stereo output (no volumes, no voice bookkeeping). Both are timed in turn in
// the same run; "ratio" is the mixer's time over the baseline's (the median of
// alternated rounds), and
// "realtime_factor" how many seconds of sound one second of mixing makes.
#include "platform/audio.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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

}  // namespace
