// The audio layer's pure parts: voice selection, the mixer that scales and adds
// 16-bit samples into stereo floats, the distance gain and the 48 kHz resampler.
// Nothing here locks, allocates on the mixing path or touches the device.
#include "platform/audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Mixes a set of voices and one music track into interleaved stereo floats, and converts sample
// buffers to AUDIO_RATE. The voice calls only edit slots in AudioMixer; audio_mix later walks
// those slots, advances each position and frees a slot whose one-shot sound has ended. Positions
// and totals count single samples, not frames, so a stereo frame moves a position by two. Loops
// and one-shots share the same slots and differ in how a slot is found and in what happens at the
// end. The resampler and the distance gain keep no state.
static const float kMinVolume = 0.01f;

void audio_mixer_reset(AudioMixer *m)
{
    // This wipes the bank and the track's sample pointer without freeing anything, so sounds have
    // to be put in after the reset and their owner must still hold the memory.
    std::memset(m, 0, sizeof *m);
    m->max_sounds = AUDIO_VOICES;
    m->master = m->music_volume = m->effects = 1.0f;
    m->music.rate = AUDIO_RATE;
    m->music.volume = 0.5f;
}

static bool sound_playable(const AudioMixer *m, int id, float volume)
{
    // Written as a negated comparison so that a NaN volume is refused too.
    if (id < 0 || id >= AUDIO_SOUNDS || !(volume >= kMinVolume)) return false;
    const SoundData &s = m->bank.sounds[id];
    return s.samples && s.total > 0;
}

int audio_mixer_voice_start(AudioMixer *m, int id, float volume)
{
    if (!sound_playable(m, id, volume)) return -1;
    // Keeps the search within the voice array and leaves at least one slot: a max_sounds of 0
    // counts as 1.
    int limit = m->max_sounds < 1 ? 1 : m->max_sounds > AUDIO_VOICES ? AUDIO_VOICES : m->max_sounds;
    int pick = -1;
    for (int i = 0; i < limit && pick < 0; i++)
        if (!m->voices[i].active) pick = i;
    if (pick < 0) {
        // All busy: steal the quietest one-shot voice.
        float lowest = 99.0f;
        for (int i = 0; i < limit; i++) {
            const Voice &v = m->voices[i];
            if (!v.looping && v.volume < lowest) { lowest = v.volume; pick = i; }
        }
    }
    // Nothing was picked because loops fill the allowed slots, so the new sound replaces voice 0.
    if (pick < 0) pick = 0;
    m->voices[pick] = Voice{id, 0, volume, 1, 0};
    return pick;
}

// Updates the volume of a loop already playing this sound, so repeated calls neither restart it
// nor take a second slot. It searches all the voices, not just max_sounds, and returns -1 rather
// than steal when none is free. A volume under kMinVolume also returns -1 and leaves a running
// loop as it was; audio_mixer_loop_stop ends it.
int audio_mixer_loop_set(AudioMixer *m, int id, float volume)
{
    if (!sound_playable(m, id, volume)) return -1;
    for (int i = 0; i < AUDIO_VOICES; i++) {
        Voice &v = m->voices[i];
        if (v.active && v.looping && v.sound == id) { v.volume = volume; return i; }
    }
    for (int i = 0; i < AUDIO_VOICES; i++) {
        if (!m->voices[i].active) { m->voices[i] = Voice{id, 0, volume, 1, 1}; return i; }
    }
    return -1;
}

void audio_mixer_loop_stop(AudioMixer *m, int id)
{
    for (Voice &v : m->voices)
        if (v.active && v.looping && v.sound == id) v.active = 0;
}

// Adds n frames from `pos` on, all of which start before `total`. A stereo sound
// whose last frame lacks its right sample plays that frame's left on both sides.
static void add_frames(const int16_t *s, int32_t pos, int32_t total, int channels, float gain,
                       float *out, int n)
{
    float k = gain / 32768.0f;
    if (channels == 2) {
        const int16_t *p = s + pos;
        // Tests whether the last frame's right sample exists: with pos 4, total 7 and n 2, index 7
        // is out of range, so full is 1 and sample 6 goes to both sides.
        int full = pos + 2 * (n - 1) + 1 < total ? n : n - 1;
        for (int f = 0; f < full; f++) {
            out[2 * f] += (float)p[2 * f] * k;
            out[2 * f + 1] += (float)p[2 * f + 1] * k;
        }
        if (full < n) {
            float v = (float)p[2 * full] * k;
            out[2 * full] += v;
            out[2 * full + 1] += v;
        }
        return;
    }
    const int16_t *p = s + pos;
    if (channels <= 1) {   // mono: contiguous, so the compiler can vectorise it
        for (int f = 0; f < n; f++) {
            float v = (float)p[f] * k;
            out[2 * f] += v;
            out[2 * f + 1] += v;
        }
        return;
    }
    // With more than two channels only the first of each frame is heard, on both sides.
    int step = channels;
    for (int f = 0; f < n; f++) {
        float v = (float)p[f * step] * k;
        out[2 * f] += v;
        out[2 * f + 1] += v;
    }
}

// Mixes a sound or track from *pos, wrapping to 0 when looping; false once a
// one-shot sound has passed its end.
static bool mix_samples(const int16_t *s, int32_t total, int channels, bool looping, float gain,
                        int32_t *pos, float *out, int frames)
{
    int step = channels > 0 ? channels : 1;
    int32_t p = *pos < 0 ? 0 : *pos;
    bool alive = true;
    // Each pass adds one run up to the end of the buffer or of the sound. A looping sound needs a
    // total above 0, which audio_mix checks, or no pass would make progress.
    for (int done = 0; done < frames;) {
        if (p >= total) {
            if (!looping) { alive = false; break; }
            p = 0;
        }
        // Rounds up so a cut-off last frame counts: 3 samples left in stereo make 2 frames. The
        // position may then end past total, which the test above handles on the next pass or call.
        int32_t left = (total - p + step - 1) / step;
        int n = frames - done < left ? frames - done : (int)left;
        add_frames(s, p, total, channels, gain, out + 2 * done, n);
        p += n * step;
        done += n;
    }
    *pos = p;
    return alive;
}

// Overwrites out, which must hold 2 * frames floats. The sums are not clamped, so several loud
// voices can exceed 1.0.
void audio_mix(AudioMixer *m, float *out, int frames)
{
    if (!out || frames <= 0) return;
    std::memset(out, 0, sizeof(float) * 2 * (size_t)frames);
    float effects = m->effects * m->master;
    for (Voice &v : m->voices) {
        if (!v.active) continue;
        if (v.sound < 0 || v.sound >= AUDIO_SOUNDS) { v.active = 0; continue; }
        const SoundData &s = m->bank.sounds[v.sound];
        if (!s.samples || s.total <= 0 ||
            !mix_samples(s.samples, s.total, s.channels, v.looping, v.volume * effects, &v.position, out, frames))
            v.active = 0;
    }
    MusicTrack &t = m->music;
    if (t.playing && t.samples && t.total > 0)   // loops without a gap
        mix_samples(t.samples, t.total, t.channels, true, t.volume * m->music_volume * m->master,
                    &t.position, out, frames);
}

// Full gain below distance 1, then a falling curve: 10 gives 0.5 and 100 gives about 0.09, beyond
// which it is silent.
float audio_distance_gain(float d)
{
    if (!(d >= 1.0f)) return d < 1.0f ? 1.0f : 0.0f;   // NaN gives silence
    if (d > 100.0f) return 0.0f;
    return 1.0f / (0.1f * d + 1.0f);
}

int64_t audio_resample_48k_frames(int64_t frames, int channels, int rate)
{
    if (frames <= 0 || channels <= 0 || rate <= 0) return 0;
    int64_t n = rate == AUDIO_RATE ? frames : (int64_t)((double)frames * (double)AUDIO_RATE / rate + 0.5);
    // Very short input still yields a frame: 1 frame at 192000 Hz rounds down to 0 and becomes 1.
    if (n < 1) n = 1;
    return n > AUDIO_MAX_SAMPLES / channels ? 0 : n;
}

// Interpolates linearly between neighbouring frames. Each output frame depends only on its
// absolute index, so a conversion done in several ranges joins without a seam.
void audio_resample_48k_range(const int16_t *samples, int64_t frames, int channels, int rate, int64_t first,
                              int64_t count, int16_t *out)
{
    if (rate == AUDIO_RATE) {
        std::memcpy(out, samples + first * channels, sizeof(int16_t) * (size_t)(count * channels));
        return;
    }
    double ratio = (double)rate / (double)AUDIO_RATE;
    for (int64_t i = first; i < first + count; i++) {
        // At half of AUDIO_RATE, output frame 3 gives c = 1.5, halfway between input frames 1 and
        // 2.
        double c = (double)i * ratio;
        int64_t d = (int64_t)c;
        if (d > frames - 1) d = frames - 1;
        // On the last input frame e equals d, so b - a is 0 and t has no effect even above 1.
        int64_t e = d + 1 > frames - 1 ? frames - 1 : d + 1;
        double t = c - (double)d;
        int16_t *dst = out + (i - first) * channels;
        for (int ch = 0; ch < channels; ch++) {
            double a = samples[d * channels + ch], b = samples[e * channels + ch];
            double v = a + (b - a) * t;
            dst[ch] = (int16_t)(v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v);
        }
    }
}

// The caller releases the result with free. Null, with *out_frames at 0, means bad arguments, a
// result over the size limit or no memory.
int16_t *audio_resample_48k(const int16_t *samples, int64_t frames, int channels, int rate,
                            int64_t *out_frames)
{
    if (out_frames) *out_frames = 0;
    int64_t n = samples ? audio_resample_48k_frames(frames, channels, rate) : 0;
    if (n == 0) return nullptr;
    int16_t *dst = (int16_t *)std::malloc(sizeof(int16_t) * (size_t)(n * channels));
    if (!dst) return nullptr;
    audio_resample_48k_range(samples, frames, channels, rate, 0, n, dst);
    if (out_frames) *out_frames = n;
    return dst;
}
