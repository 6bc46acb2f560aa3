/*
 * Decodes the bytes, checks the result's format and size, then reads the samples and resamples
 * them.
 */
#include "tests/support/audio_feed.h"

#include "platform/audio.h"

#include <cstdlib>

bool audio_feed(const uint8_t *data, size_t size)
{
    int channels = -1, rate = -1;
    int16_t *samples = nullptr;
    int64_t frames = audio_decode_memory(data, size, &channels, &rate, &samples);
    // A refusal must be exactly 0 frames with the -1 markers reset to 0; a negative count fails.
    if (frames <= 0) return frames == 0 && !samples && channels == 0 && rate == 0;
    bool sound = samples && channels >= 1 && channels <= AUDIO_MAX_CHANNELS && rate >= AUDIO_MIN_RATE &&
                 rate <= AUDIO_MAX_RATE && frames <= AUDIO_MAX_SAMPLES / channels;
    // The reads below rely on these bounds.
    if (sound) {
        // Every sample is read, so that one past the buffer shows.
        int64_t sum = 0;
        for (int64_t i = 0; i < frames * channels; i++) sum += samples[i];
        int64_t out = 0;
        int16_t *fitted = audio_resample_48k(samples, frames, channels, rate, &out);
        if (fitted && out > 0) sum += fitted[out * channels - 1];
        std::free(fitted);
        // Volatile keeps the reads from being optimised away.
        volatile int64_t keep = sum;
        (void)keep;
    }
    std::free(samples);
    return sound;
}
