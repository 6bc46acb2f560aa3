// Mixer cost: eight looping voices and a stereo music track mixed for 10 s of
// 48 kHz stereo, beside a baseline that only copies as many samples. The
// "x_realtime" counter is how many seconds of sound one second of work makes.
#include "platform/audio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

static const int kSeconds = 10;
static const int kChunk = 1024;   // frames per device callback
static const int kFrames = AUDIO_RATE * kSeconds;

static std::vector<int16_t> tone(int frames, int channels, double hz)
{
    std::vector<int16_t> s((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            s[(size_t)i * channels + c] = (int16_t)(12000 * std::sin(2 * M_PI * hz * i / (double)AUDIO_RATE));
    return s;
}

static void report(benchmark::State &state)
{
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

static void BM_MixVoicesAndMusic(benchmark::State &state)
{
    std::vector<int16_t> sounds[AUDIO_SOUNDS], music = tone(AUDIO_RATE * 3, 2, 220);
    AudioMixer m;
    audio_mixer_reset(&m);
    for (int id = 0; id < AUDIO_SOUNDS; id++) {
        int channels = id % 2 ? 2 : 1;
        sounds[id] = tone(AUDIO_RATE / 3 + id * 997, channels, 300 + 50 * id);
        m.bank.sounds[id] = SoundData{sounds[id].data(), (int32_t)sounds[id].size(), AUDIO_RATE, channels};
    }
    m.bank.ready = 1;
    m.music = MusicTrack{1, music.data(), 0, (int32_t)music.size(), 2, AUDIO_RATE, 0.5f};
    std::vector<float> out(2 * kChunk);
    for (auto _ : state) {
        for (int id = 0; id < AUDIO_VOICES; id++) audio_mixer_loop_set(&m, id, 0.5f);
        for (int done = 0; done < kFrames; done += kChunk) {
            audio_mix(&m, out.data(), kChunk);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_MixVoicesAndMusic)->Unit(benchmark::kMillisecond);

// Baseline: copy 10 s of stereo 16-bit samples to floats, chunk by chunk, with no mixing.
static void BM_CopyBaseline(benchmark::State &state)
{
    std::vector<int16_t> src = tone(kChunk, 2, 220);
    std::vector<float> out(2 * kChunk);
    for (auto _ : state) {
        for (int done = 0; done < kFrames; done += kChunk) {
            for (int i = 0; i < 2 * kChunk; i++) out[i] = (float)src[i];
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
