// Build-time generator of the eight built-in sound effects: each is synthesised
// from tones, sweeps and filtered noise and written as mono 48 kHz Ogg Vorbis.
// Usage: gen_sounds <output folder>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

// Synthesises each effect as a buffer of float samples and encodes it to its own file. main walks
// a table of names and maker functions; a maker sizes its buffer, mixes in sine sweeps and, for
// some effects, low-passed noise, and write_ogg fades the ends before encoding. Makers that use
// noise start their own Noise from the same fixed state, so each run yields the same samples.
static const int kRate = 48000;
static const double kPi = 3.14159265358979323846;

struct Noise {
    uint32_t state = 0x2545f491u;
    double next()   // white noise in -1..1
    {
        // The unsigned arithmetic wraps at 32 bits, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits give 0..16777215; dividing by 2^23 and subtracting 1 maps them to -1
        // up to just under 1.
        return (double)(state >> 8) / 8388608.0 - 1.0;
    }
};

// One-pole low-pass; `cut` is the fraction of the way to the input per sample.
struct LowPass {
    // The last output, carried from sample to sample, so separate sounds need separate filters.
    // Strong smoothing also makes noise much quieter, hence gains such as 1.4 and 6.0 in the
    // makers.
    double y = 0.0;
    double run(double x, double cut) { return y += (x - y) * cut; }
};

static std::vector<float> buffer(double seconds) { return std::vector<float>((size_t)(seconds * kRate)); }

// A short fade at both ends so that no effect clicks.
static void fade_edges(std::vector<float> &s, double seconds)
{
    // 0.002 s is 96 samples. The gain starts at 0, so the first and last samples become silent; in
    // a buffer shorter than two fades the ramps overlap and multiply.
    size_t n = (size_t)(seconds * kRate);
    for (size_t i = 0; i < n && i < s.size(); i++) {
        float g = (float)i / (float)n;
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
}

// Sine sweep from f0 to f1 with an exponential decay.
static void add_sweep(std::vector<float> &s, double start, double len, double f0, double f1,
                      double amp, double decay)
{
    double phase = 0.0;
    size_t a = (size_t)(start * kRate), n = (size_t)(len * kRate);
    for (size_t i = 0; i < n && a + i < s.size(); i++) {
        double t = (double)i / kRate, u = t / len;
        // The phase is summed from the current frequency. Using sin(2 * pi * f * t) with a
        // changing f would overshoot: a sweep from 320 to 760 would end at a pitch of 1200.
        phase += 2.0 * kPi * (f0 + (f1 - f0) * u) / kRate;
        // Adds to what is there, so overlapping parts mix.
        s[a + i] += (float)(amp * std::sin(phase) * std::exp(-decay * t));
    }
}

struct Sweep { double start, len, f0, f1, amp, decay; };

// A sound made of sine sweeps only.
static std::vector<float> sweeps(double seconds, const std::vector<Sweep> &parts)
{
    auto s = buffer(seconds);
    for (const Sweep &w : parts) add_sweep(s, w.start, w.len, w.f0, w.f1, w.amp, w.decay);
    return s;
}

static std::vector<float> make_jump()
{
    // The second sweep runs an octave above the first, quieter and fading sooner.
    return sweeps(0.22, {{0, 0.22, 320, 760, 0.5, 9.0}, {0, 0.22, 640, 1520, 0.12, 14.0}});
}

static std::vector<float> make_chat()
{
    // The second tone enters 0.01 s before the first ends, so there is no gap between them.
    return sweeps(0.2, {{0.0, 0.08, 880, 880, 0.35, 25.0}, {0.07, 0.13, 1320, 1320, 0.3, 22.0}});
}

static std::vector<float> make_tick() { return sweeps(0.04, {{0, 0.04, 2200, 1800, 0.45, 120.0}}); }

// Four falling notes.
static std::vector<float> make_dead()
{
    // Notes start every 0.17 s but last 0.24 s, so neighbours overlap by 0.07 s. Each one sinks by
    // 3 percent, as 440 to 426.8.
    return sweeps(0.75, {{0.00, 0.24, 523.25, 507.55, 0.35, 9.0}, {0.17, 0.24, 440.00, 426.80, 0.35, 9.0},
                         {0.34, 0.24, 349.23, 338.75, 0.35, 9.0}, {0.51, 0.24, 261.63, 253.78, 0.35, 9.0}});
}

static std::vector<float> make_land()
{
    auto s = buffer(0.2);
    add_sweep(s, 0, 0.2, 140, 45, 0.7, 18.0);
    Noise noise;
    LowPass lp;
    for (size_t i = 0; i < s.size(); i++)
        s[i] += (float)(lp.run(noise.next(), 0.08) * 0.9 * std::exp(-40.0 * i / kRate));
    return s;
}

// Two soft steps in half a second: loops as a running pace.
static std::vector<float> make_footsteps()
{
    auto s = buffer(0.5);
    Noise noise;
    // The noise runs on across both steps, so they differ slightly, while each step gets a fresh
    // filter. Steps 0.25 s apart in a 0.5 s buffer keep the pace even across the loop.
    for (double at : {0.0, 0.25}) {
        LowPass lp;
        size_t a = (size_t)(at * kRate);
        for (size_t i = 0; a + i < s.size() && i < (size_t)(0.09 * kRate); i++) {
            double t = (double)i / kRate;
            s[a + i] += (float)(lp.run(noise.next(), 0.12) * 1.4 * std::exp(-45.0 * t));
        }
        add_sweep(s, at, 0.06, 110, 70, 0.25, 40.0);
    }
    return s;
}

static std::vector<float> make_explosion()
{
    auto s = buffer(1.4);
    Noise noise;
    LowPass lp, rumble;
    for (size_t i = 0; i < s.size(); i++) {
        double t = (double)i / kRate;
        // The filter closes from 0.26 towards 0.01, so the blast starts bright and turns dull.
        double cut = 0.25 * std::exp(-3.0 * t) + 0.01;
        double body = lp.run(noise.next(), cut) * std::exp(-3.2 * t);
        double low = rumble.run(noise.next(), 0.004) * 6.0 * std::exp(-2.0 * t);
        // Assigns instead of adding, so the sweep has to be mixed in after this loop or it would
        // be lost.
        s[i] = (float)(0.65 * body + 0.45 * low);
    }
    add_sweep(s, 0, 0.5, 90, 35, 0.35, 5.0);
    return s;
}

static std::vector<float> make_rocket()
{
    auto s = buffer(0.8);
    Noise noise;
    LowPass lp;
    for (size_t i = 0; i < s.size(); i++) {
        double t = (double)i / kRate, u = t / 0.8;
        // Zero at both ends. The power of 0.4 moves the peak forward to u = 0.5^2.5, about 0.18,
        // or 0.14 s into the sound.
        double env = std::sin(kPi * std::pow(u, 0.4));
        s[i] = (float)(lp.run(noise.next(), 0.03 + 0.25 * u) * 1.6 * env);
    }
    add_sweep(s, 0, 0.8, 180, 420, 0.15, 2.0);
    return s;
}

static bool write_ogg(const std::string &path, std::vector<float> s)
{
    // s was taken by value, so the fade changes only this function's copy.
    fade_edges(s, 0.002);
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "gen_sounds: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    double quality = 0.5;
    // The scale runs from 0 to 1, and the setting has to come before the first samples are
    // written.
    sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    // Counts in frames, which equal samples because there is one channel.
    sf_count_t wrote = sf_writef_float(f, s.data(), (sf_count_t)s.size());
    sf_close(f);
    return wrote == (sf_count_t)s.size();
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_sounds <output folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    // Make the folder and its parents.
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    struct { const char *name; std::vector<float> (*make)(); } sounds[] = {
        {"jump", make_jump}, {"land", make_land}, {"footsteps", make_footsteps},
        {"explosion", make_explosion}, {"chat", make_chat}, {"rocket", make_rocket},
        {"tick", make_tick}, {"dead", make_dead},
    };
    // The first failed write ends the run, leaving the files already written in place.
    for (auto &snd : sounds)
        if (!write_ogg(dir + "/" + snd.name + ".ogg", snd.make())) return 1;
    return 0;
}
