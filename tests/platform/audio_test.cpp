// Audio layer: the pure mixer and voice rules, resampling and decoding of files
// made here with libsndfile and of hostile ones (the fuzz corpus), the device on
// SDL's dummy driver, music from local files with credits, a track's decode that
// lets later worker jobs pass, stale downloads and the local-path rule.
#include "platform/audio.h"
#include "platform/worker.h"

#include "platform/http.h"
#include "platform/request_tag.h"
#include "tests/support/audio_feed.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/hostile_audio.h"
#include "tests/support/http_peer.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---- fixtures ----

static std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::vector<unsigned char> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

static void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/qg_audio_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)!std::system(cmd.c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

static std::vector<unsigned char> tone_vector(int format, int rate, int channels, int frames)
{
    std::string bytes = tone_bytes(format, rate, channels, frames);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// A mixer whose sound `id` holds the given samples.
static void set_sound(AudioMixer &m, int id, std::vector<int16_t> &s, int channels)
{
    m.bank.sounds[id] = SoundData{s.data(), (int32_t)s.size(), AUDIO_RATE, channels};
    m.bank.ready = 1;
}

// ---- mixer ----

TEST(AudioMix, VoiceTable)
{
    struct Case {
        const char *name;
        std::vector<int16_t> samples;
        int channels;
        bool looping;
        float gain;           // voice volume; effects and master stay 1
        std::vector<float> left, right;
        bool active_after;
    } cases[] = {
        {"mono on both channels, one-shot ends", {16384, -16384, 8192}, 1, false, 1.0f,
         {0.5f, -0.5f, 0.25f, 0, 0}, {0.5f, -0.5f, 0.25f, 0, 0}, false},
        {"stereo", {16384, 8192, -16384, 0}, 2, false, 1.0f,
         {0.5f, -0.5f, 0}, {0.25f, 0, 0}, false},
        {"stereo with a lone last sample", {16384, 8192, -8192}, 2, false, 1.0f,
         {0.5f, -0.25f, 0}, {0.25f, -0.25f, 0}, false},
        {"loop wraps", {16384, 8192}, 1, true, 1.0f,
         {0.5f, 0.25f, 0.5f, 0.25f, 0.5f}, {0.5f, 0.25f, 0.5f, 0.25f, 0.5f}, true},
        {"volume scales", {16384}, 1, false, 0.5f, {0.25f, 0}, {0.25f, 0}, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixer m;
        audio_mixer_reset(&m);
        set_sound(m, 3, c.samples, c.channels);
        m.voices[2] = Voice{3, 0, c.gain, 1, (uint8_t)c.looping};
        std::vector<float> out(c.left.size() * 2, 99.0f);
        audio_mix(&m, out.data(), (int)c.left.size());
        for (size_t i = 0; i < c.left.size(); i++) {
            EXPECT_FLOAT_EQ(out[2 * i], c.left[i]) << "frame " << i;
            EXPECT_FLOAT_EQ(out[2 * i + 1], c.right[i]) << "frame " << i;
        }
        EXPECT_EQ(m.voices[2].active != 0, c.active_after);
    }
}

TEST(AudioMix, VolumesMultiplyAndVoicesSumWithoutClipping)
{
    AudioMixer m;
    audio_mixer_reset(&m);
    std::vector<int16_t> loud = {32767};
    set_sound(m, 0, loud, 1);
    for (int i = 0; i < 3; i++) m.voices[i] = Voice{0, 0, 1.0f, 1, 1};
    float out[2];
    audio_mix(&m, out, 1);
    EXPECT_NEAR(out[0], 3 * 32767 / 32768.0, 1e-5);   // summed past 1, no limiter

    m.effects = 0.5f;
    m.master = 0.5f;
    audio_mix(&m, out, 1);
    EXPECT_NEAR(out[1], 0.75 * 32767 / 32768.0, 1e-5);
}

TEST(AudioMix, MusicLoopsWithoutGap)
{
    AudioMixer m;
    audio_mixer_reset(&m);
    std::vector<int16_t> stereo = {16384, 8192, -16384, -8192};   // two frames
    m.music = MusicTrack{1, stereo.data(), 0, 4, 2, AUDIO_RATE, 1.0f};
    float out[6];
    audio_mix(&m, out, 3);
    const float expect[6] = {0.5f, 0.25f, -0.5f, -0.25f, 0.5f, 0.25f};   // last frame wraps to the first
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(out[i], expect[i]) << i;

    std::vector<int16_t> mono = {16384, -8192};
    m.music = MusicTrack{1, mono.data(), 0, 2, 1, AUDIO_RATE, 0.5f};
    m.music_volume = 0.5f;
    audio_mix(&m, out, 3);
    const float expect_mono[6] = {0.125f, 0.125f, -0.0625f, -0.0625f, 0.125f, 0.125f};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(out[i], expect_mono[i]) << i;

    m.music.playing = 0;
    audio_mix(&m, out, 3);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// ---- voices ----

TEST(AudioVoices, NinthOneShotReplacesQuietestOneShot)
{
    AudioMixer m;
    audio_mixer_reset(&m);
    std::vector<int16_t> s(100, 1000);
    set_sound(m, 1, s, 1);
    const float volumes[8] = {0.9f, 0.8f, 0.7f, 0.3f, 0.6f, 0.3f, 0.5f, 0.4f};
    for (int i = 0; i < 8; i++) EXPECT_EQ(audio_mixer_voice_start(&m, 1, volumes[i]), i);
    EXPECT_EQ(audio_mixer_voice_start(&m, 1, 1.0f), 3);   // first of the two quietest

    // A quieter looped voice is never stolen.
    m.voices[6] = Voice{1, 0, 0.05f, 1, 1};
    EXPECT_EQ(audio_mixer_voice_start(&m, 1, 1.0f), 5);
    EXPECT_TRUE(m.voices[6].looping);
}

TEST(AudioVoices, MaxSoundsLimitsOneShotsButNotLoops)
{
    AudioMixer m;
    audio_mixer_reset(&m);
    std::vector<int16_t> s(100, 1000);
    set_sound(m, 2, s, 1);
    set_sound(m, 4, s, 1);
    m.max_sounds = 2;
    EXPECT_EQ(audio_mixer_voice_start(&m, 4, 0.5f), 0);
    EXPECT_EQ(audio_mixer_voice_start(&m, 4, 0.6f), 1);
    EXPECT_EQ(audio_mixer_voice_start(&m, 4, 1.0f), 0);
    EXPECT_EQ(audio_mixer_loop_set(&m, 2, 0.55f), 2);   // loops may take any free voice
    for (int i = 3; i < AUDIO_VOICES; i++) EXPECT_FALSE(m.voices[i].active);
}

TEST(AudioVoices, LoopSetChangesVolumeAndLoopStopEndsIt)
{
    AudioMixer m;
    audio_mixer_reset(&m);
    std::vector<int16_t> s(100, 1000);
    set_sound(m, 2, s, 1);
    EXPECT_EQ(audio_mixer_loop_set(&m, 2, 0.55f), 0);
    EXPECT_EQ(audio_mixer_loop_set(&m, 2, 0.25f), 0);
    EXPECT_FLOAT_EQ(m.voices[0].volume, 0.25f);
    EXPECT_EQ(audio_mixer_loop_set(&m, 2, 0.005f), -1);   // below 0.01 changes nothing
    EXPECT_FLOAT_EQ(m.voices[0].volume, 0.25f);
    audio_mixer_loop_stop(&m, 2);
    EXPECT_FALSE(m.voices[0].active);

    // Nothing starts for a bad id, an empty sound or an inaudible volume.
    EXPECT_EQ(audio_mixer_voice_start(&m, -1, 1.0f), -1);
    EXPECT_EQ(audio_mixer_voice_start(&m, 8, 1.0f), -1);
    EXPECT_EQ(audio_mixer_voice_start(&m, 5, 1.0f), -1);
    EXPECT_EQ(audio_mixer_voice_start(&m, 2, 0.009f), -1);
    EXPECT_EQ(audio_mixer_voice_start(&m, 2, NAN), -1);
    for (const Voice &v : m.voices) EXPECT_FALSE(v.active);
}

TEST(AudioVoices, DistanceGain)
{
    const struct { float d, gain; } cases[] = {
        {0.0f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1 / 1.1f}, {9.0f, 1 / 1.9f},
        {100.0f, 1 / 11.0f}, {100.5f, 0.0f}, {150.0f, 0.0f}, {NAN, 0.0f},
    };
    for (auto c : cases) EXPECT_NEAR(audio_distance_gain(c.d), c.gain, 1e-6) << c.d;
}

// ---- resampling ----

TEST(AudioResample, Table)
{
    struct Case {
        const char *name;
        std::vector<int16_t> in;
        int channels, rate;
        std::vector<int16_t> out;
    } cases[] = {
        {"48 kHz is a copy", {1, -2, 3}, 1, 48000, {1, -2, 3}},
        {"24 kHz doubles and interpolates", {0, 1000}, 1, 24000, {0, 500, 1000, 1000}},
        {"96 kHz stereo halves", {10, -10, 20, -20, 30, -30, 40, -40}, 2, 96000, {10, -10, 30, -30}},
        {"one frame stays one frame", {7}, 1, 96000, {7}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t n = 0;
        int16_t *out = audio_resample_48k(c.in.data(), (int64_t)c.in.size() / c.channels, c.channels, c.rate, &n);
        ASSERT_TRUE(out);
        ASSERT_EQ(n * c.channels, (int64_t)c.out.size());
        for (size_t i = 0; i < c.out.size(); i++) EXPECT_EQ(out[i], c.out[i]) << i;
        std::free(out);
        // The same made a frame at a time, as the decoding child sends it.
        int64_t frames = (int64_t)c.in.size() / c.channels;
        ASSERT_EQ(audio_resample_48k_frames(frames, c.channels, c.rate), n);
        for (int64_t i = 0; i < n; i++) {
            int16_t piece[2] = {};
            audio_resample_48k_range(c.in.data(), frames, c.channels, c.rate, i, 1, piece);
            for (int ch = 0; ch < c.channels; ch++) EXPECT_EQ(piece[ch], c.out[(size_t)(i * c.channels + ch)]) << i;
        }
    }
}

TEST(AudioResample, CountsWithoutOverflowAndRefusesBadInput)
{
    // 1,000,000 x 48000 does not fit in 32 bits.
    std::vector<int16_t> big(1000000, 5);
    int64_t n = 0;
    int16_t *out = audio_resample_48k(big.data(), 1000000, 1, 192000, &n);
    ASSERT_TRUE(out);
    EXPECT_EQ(n, 250000);
    EXPECT_EQ(out[n - 1], 5);
    std::free(out);
    out = audio_resample_48k(big.data(), 1000, 1, 44100, &n);
    EXPECT_EQ(n, 1088);
    std::free(out);

    int16_t one = 0;
    EXPECT_FALSE(audio_resample_48k(&one, 1, 0, 44100, &n));
    EXPECT_FALSE(audio_resample_48k(&one, 1, 1, 0, &n));
    EXPECT_FALSE(audio_resample_48k(&one, 0, 1, 44100, &n));
    EXPECT_FALSE(audio_resample_48k(nullptr, 1, 1, 44100, &n));
    EXPECT_EQ(n, 0);

    // Upsampling past the sample cap is refused before allocating.
    int64_t frames = AUDIO_MAX_SAMPLES / 6 + 1000;
    std::vector<int16_t> low((size_t)frames, 0);
    EXPECT_FALSE(audio_resample_48k(low.data(), frames, 1, 8000, &n));
    EXPECT_EQ(audio_resample_48k_frames(frames, 1, 8000), 0);
    EXPECT_EQ(audio_resample_48k_frames(1, 0, 44100), 0);
    EXPECT_EQ(audio_resample_48k_frames(1, 1, 0), 0);
}

// ---- decoding ----

TEST(AudioDecode, FormatsFromMemory)
{
    const struct {
        const char *name;
        int format, rate, channels, frames;
        bool exact;
    } cases[] = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 4410, true},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 2205, true},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 9600, false},
        {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32000, 1, 6400, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = tone_vector(c.format, c.rate, c.channels, c.frames);
        ASSERT_FALSE(bytes.empty());
        int channels = 0, rate = 0;
        int16_t *s = nullptr;
        int64_t n = audio_decode_memory(bytes.data(), bytes.size(), &channels, &rate, &s);
        ASSERT_TRUE(s);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.rate);
        if (c.exact) {
            EXPECT_EQ(n, c.frames);
            EXPECT_EQ(s[0], 0);
            EXPECT_NEAR(s[c.channels * 10], 16384 * std::sin(2 * M_PI * 440.0 * 10 / c.rate), 2);
        } else {
            EXPECT_NEAR((double)n, c.frames, c.frames * 0.25);
        }
        std::free(s);
    }
}

TEST(AudioDecode, VorbisFallbackDecodesOgg)
{
    auto bytes = tone_vector(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, 4410);
    int channels = 0, rate = 0;
    int16_t *s = nullptr;
    EXPECT_EQ(audio_decode_vorbis(bytes.data(), bytes.size(), &channels, &rate, &s), 4410);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050);
    std::free(s);
}

// The first 42 bytes of a FLAC stream: "fLaC" and a STREAMINFO block that claims
// `total` frames, with no audio after it.
static std::string flac_header(int rate, int channels, uint64_t total)
{
    std::string b = "fLaC";
    b += std::string("\x80\x00\x00\x22", 4);   // last block, STREAMINFO, 34 bytes
    uint8_t info[34] = {};
    info[0] = 0x10; info[1] = 0x00; info[2] = 0x10; info[3] = 0x00;   // block sizes 4096
    // 20 bits rate, 3 bits channels-1, 5 bits bits-1 (15), 36 bits total samples
    uint64_t v = ((uint64_t)rate << 44) | ((uint64_t)(channels - 1) << 41) | (15ull << 36) | total;
    for (int i = 0; i < 8; i++) info[10 + i] = (uint8_t)(v >> (56 - 8 * i));
    b.append((const char *)info, sizeof info);
    return b;
}

TEST(AudioDecode, RefusesBadInputWithoutHugeAllocations)
{
    auto wav = [](int rate) { return tone_vector(SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, 100); };
    // A WAV whose header promises 2 GiB of data but holds 100 bytes.
    auto lying = wav(44100);
    ASSERT_GE(lying.size(), 44u);
    lying[40] = 0xf0; lying[41] = 0xff; lying[42] = 0xff; lying[43] = 0x7f;
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        int64_t max_frames;
    } cases[] = {
        {"garbage", std::vector<unsigned char>(64, 0x5a), 0},
        {"three bytes", {'R', 'I', 'F'}, 0},
        {"rate below 8000 Hz", wav(4000), 0},
        {"rate above 192000 Hz", wav(384000), 0},
        {"header only", [] { auto s = flac_header(44100, 2, 0); return std::vector<unsigned char>(s.begin(), s.end()); }(), 0},
        {"FLAC claiming 2^35 frames", [] { auto s = flac_header(44100, 2, 1ull << 35); return std::vector<unsigned char>(s.begin(), s.end()); }(), 0},
        {"FLAC claiming one frame past the cap", [] { auto s = flac_header(48000, 2, AUDIO_MAX_SAMPLES / 2 + 1); return std::vector<unsigned char>(s.begin(), s.end()); }(), 0},
        {"WAV with a lying data size", lying, 100},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int channels = -1, rate = -1;
        int16_t *s = nullptr;
        int64_t n = audio_decode_memory(c.bytes.data(), c.bytes.size(), &channels, &rate, &s);
        EXPECT_LE(n, c.max_frames);
        if (n == 0) EXPECT_FALSE(s);
        std::free(s);
    }
}

// A FLAC stream of `blocks` blocks of 65535 stereo frames, each channel of each
// block one constant value: some 17 bytes a block for 131070 samples.
static std::vector<unsigned char> flac_constant_blocks(int blocks)
{
    auto crc8 = [](const std::vector<unsigned char> &b) {
        unsigned c = 0;
        for (unsigned char x : b) {
            c ^= x;
            for (int k = 0; k < 8; k++) c = (c & 0x80 ? (c << 1) ^ 0x07 : c << 1) & 0xff;
        }
        return (unsigned char)c;
    };
    auto crc16 = [](const std::vector<unsigned char> &b) {
        unsigned c = 0;
        for (unsigned char x : b) {
            c ^= (unsigned)x << 8;
            for (int k = 0; k < 8; k++) c = (c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1) & 0xffff;
        }
        return c;
    };
    std::string head = flac_header(48000, 2, 0);
    for (int i = 8; i < 12; i++) head[i] = '\xff';   // block sizes 65535
    std::vector<unsigned char> out(head.begin(), head.end());
    for (int n = 0; n < blocks; n++) {
        // fixed blocks, the size in 16 bits, 48 kHz; two channels of 16 bits
        std::vector<unsigned char> f = {0xff, 0xf8, 0x7a, 0x18};
        if (n < 0x80) f.push_back((unsigned char)n);
        else { f.push_back((unsigned char)(0xc0 | (n >> 6))); f.push_back((unsigned char)(0x80 | (n & 0x3f))); }
        f.push_back(0xff); f.push_back(0xfe);
        f.push_back(crc8(f));
        for (int c = 0; c < 2; c++) { f.push_back(0x00); f.push_back(0x10); f.push_back(0x00); }
        unsigned c16 = crc16(f);
        f.push_back((unsigned char)(c16 >> 8)); f.push_back((unsigned char)c16);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

static std::vector<unsigned char> corpus_file(const char *name)
{
    return read_bytes(std::string(QG_SOURCE_DIR) + "/tests/fuzz/corpus/audio/" + name);
}

// Files as outside music brings them: the sound ones decode, the hostile ones are
// refused, a file decodes to no more samples than its size allows, and no decoder
// prints anything of its own.
TEST(AudioDecode, OutsideFilesDecodeOrAreRefusedQuietly)
{
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        int64_t frames;   // 0: refused, -1: decoded, any length
    } cases[] = {
        {"a shipped sound", corpus_file("explosion.ogg"), 67200},
        {"WAV", corpus_file("tone_22050_mono.wav"), 2205},
        {"FLAC", corpus_file("tone_22050_mono.flac"), 2205},
        {"MP3", corpus_file("tone_22050_mono.mp3"), -1},
        {"MP3 with a broken frame header", corpus_file("tone_broken_frame_header.mp3"), -1},
        {"Ogg whose codebook size is negative", corpus_file("chat_mutated_negative_allocation.ogg"), 0},
        {"Ogg whose setup is broken", corpus_file("explosion_mutated_negative_allocation.ogg"), 0},
        {"Ogg that freed a wild pointer", corpus_file("dead_mutated_wild_free.ogg"), 0},
        {"FLAC of one long constant block", flac_constant_blocks(1), 65535},
        {"FLAC of 100 of them, far more samples than its bytes allow", flac_constant_blocks(100), 0},
        {"FLAC behind an ID3v2 tag", corpus_file("flac_behind_id3.flac"), 65535},
        {"Ogg whose setup states one codebook of 2^20 codewords", corpus_file("one_codebook_of_2p20_codewords.ogg"), 0},
        {"Ogg whose setup states 256 codebooks of 2^19", corpus_file("codebooks_256_of_2p19_codewords.ogg"), 0},
        {"Ogg capture bomb", corpus_file("capture_bomb_4k.ogg"), 0},
        {"8 kHz G.723 in AU", corpus_file("au_g723_8khz.au"), -1},
        {"8 MB of it, beyond the cap once resampled", [] { auto s = hostile_au_g723(8u << 20); return std::vector<unsigned char>(s.begin(), s.end()); }(), 0},
        {"8-channel 8 kHz FLAC stating more than the cap", corpus_file("flac_8_channels_8khz_beyond_the_cap.flac"), 0},
        {"WAV holding MP3", corpus_file("wav_holding_mp3.wav"), -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        int channels = 0, rate = 0;
        int16_t *s = nullptr;
        testing::internal::CaptureStderr();
        int64_t n = audio_decode_memory(c.bytes.data(), c.bytes.size(), &channels, &rate, &s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.frames < 0) EXPECT_GT(n, 0);
        else EXPECT_EQ(n, c.frames);
        EXPECT_EQ(s != nullptr, n > 0);
        std::free(s);
    }
}

// The fuzz target's corpus (seeds and kept crash cases) through the same feed.
TEST(AudioDecode, FuzzCorpusRunsClean)
{
    int files = corpus_replay("audio", [](const uint8_t *data, size_t size) { EXPECT_TRUE(audio_feed(data, size)); });
    EXPECT_GT(files, 0);
}

// ---- device and music ----

// An install root in a temporary folder: "assets/music" holds the test's tracks.
// The device comes up first in the build folder, where the built-in sounds are.
class AudioMusic : public ::testing::Test {
protected:
    TempDir root;
    char old_cwd[PATH_MAX] = {};

    void SetUp() override
    {
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_TRUE(audio_init());
        now_playing_set("", "");   // whatever credits an earlier test (of any suite) left showing
        ASSERT_EQ(mkdir((root / "assets").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root / "assets/music").c_str(), 0755), 0);
        ASSERT_EQ(chdir(root.path.c_str()), 0);
    }
    void TearDown() override
    {
        music_stop();
        worker_drain();
        audio_shutdown();   // and the spare decoding child with it
        now_playing_set("", "");   // the next test's track starts from no credits
        ASSERT_EQ(chdir(old_cwd), 0);
    }
    static void tone(const char *path, int rate, int channels, int frames)
    {
        ASSERT_TRUE(tone_write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames));
    }
    static NowPlaying now()
    {
        NowPlaying np;
        music_get_now_playing(&np);
        return np;
    }
};

TEST(AudioDevice, OpensOnDummyDriverWithTheWholeBank)
{
    ASSERT_TRUE(audio_init());
    audio_set_volumes(1.0f, 1.0f, 1.0f);   // an earlier test in this process may have put back a silent mixer's
    const AudioMixer *m = audio_state();
    EXPECT_TRUE(m->bank.ready);
    for (int id = 0; id < AUDIO_SOUNDS; id++) {
        EXPECT_TRUE(m->bank.sounds[id].samples) << id;
        EXPECT_EQ(m->bank.sounds[id].rate, AUDIO_RATE);
        EXPECT_GT(m->bank.sounds[id].total, 0);
    }
    audio_loop_set(SOUND_FOOTSTEPS, 0.55f);
    Voice v[AUDIO_VOICES];
    audio_voices_copy(v);
    EXPECT_TRUE(v[0].active && v[0].looping && v[0].sound == SOUND_FOOTSTEPS);
    // The callback mixes under the same lock as the device thread: a whole loop is audible.
    std::vector<float> out(AUDIO_RATE / 2 * 2 + 1, 9.0f);
    audio_mix_callback(nullptr, (uint8_t *)out.data(), (int)(out.size() * sizeof(float)));
    float peak = 0;
    for (size_t i = 0; i + 1 < out.size(); i++) peak = std::fmax(peak, std::fabs(out[i]));
    EXPECT_GT(peak, 0.05f);
    EXPECT_EQ(out.back(), 0.0f);   // a partial frame at the end is silence
    audio_set_listener(0, 0, 0);
    audio_play_at(SOUND_EXPLOSION, 150, 0, 0);   // out of range: no voice
    audio_voices_copy(v);
    EXPECT_FALSE(v[1].active);

    audio_shutdown();
    audio_voices_copy(v);
    EXPECT_FALSE(v[0].active);
    EXPECT_FALSE(audio_state()->bank.ready);
    audio_play(SOUND_JUMP);   // no device: nothing happens
    audio_voices_copy(v);
    EXPECT_FALSE(v[0].active);

    testing::internal::CaptureStderr();
    music_play("assets/sounds/jump.ogg", 1.0f);
    worker_drain();   // decoding runs on the worker
    EXPECT_EQ(testing::internal::GetCapturedStderr(), audio_message(AUDIO_MSG_NOT_READY));
    EXPECT_FALSE(audio_state()->music.playing);
    EXPECT_TRUE(audio_init());   // comes up again
}

// A machine without a sound card, as SDL's ALSA driver meets it: one line of
// ours says that sound is off, and ALSA's own lines about the card stay quiet.
TEST(AudioDevice, WithoutADeviceSaysInOneLineThatSoundIsOff)
{
    audio_shutdown();   // a device an earlier test opened
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "qg_no_such_device", 1);
    testing::internal::CaptureStderr();
    bool up = audio_init();
    std::string err = testing::internal::GetCapturedStderr();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("AUDIODEV");
    EXPECT_FALSE(up);
    EXPECT_EQ(err, audio_message(AUDIO_MSG_NO_DEVICE));
    audio_play(SOUND_JUMP);   // no device: nothing happens
    Voice v[AUDIO_VOICES];
    audio_voices_copy(v);
    EXPECT_FALSE(v[0].active);
    audio_shutdown();
    EXPECT_TRUE(audio_init());   // a device that appears later is taken
}

TEST_F(AudioMusic, LocalTrackPlaysWithCreditsAndLevels)
{
    tone("assets/music/song.wav", 44100, 2, 44100 / 2);
    write_bytes("assets/music/song.cred", " \tSunny Field\r\nThe Band  \r\nignored\n");
    uint32_t changes = now().changes;
    music_play("assets/music/song.wav", 2.0f);
    EXPECT_FALSE(audio_state()->music.playing) << "decoding and resampling wait for the worker, not the caller";
    worker_drain();
    const MusicTrack &t = audio_state()->music;
    ASSERT_TRUE(t.playing);
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(t.total, 24000 * 2);
    EXPECT_FLOAT_EQ(t.volume, 1.0f);   // clamped
    EXPECT_STREQ(now().title, "Sunny Field");
    EXPECT_STREQ(now().artist, "The Band");
    EXPECT_EQ(now().changes, changes + 1);

    // Level bars of a stereo tone whose channels cancel are flat; of its left channel alone they are not.
    float bars[AUDIO_LEVEL_BARS + 2] = {};
    music_levels(bars, 7);
    for (int i = 0; i < AUDIO_LEVEL_BARS; i++) EXPECT_NEAR(bars[i], 0.0f, 1e-3);
    EXPECT_EQ(bars[5], 0.0f);

    tone("assets/music/solo.wav", 48000, 1, 4800);
    music_play("assets/music/solo.wav", 0.5f);
    worker_drain();   // decoding runs on the worker
    ASSERT_TRUE(audio_state()->music.playing);
    EXPECT_STREQ(now().title, "");   // no credits file beside it
    music_levels(bars, 2);
    EXPECT_NEAR(bars[0], 0.42f, 1e-3);   // rms 0.354 x 3.2 clamps to 1, smoothed 42 %
    music_levels(bars, 2);
    EXPECT_NEAR(bars[1], 0.42f + 0.58f * 0.42f, 1e-3);

    music_stop();
    EXPECT_FALSE(audio_state()->music.playing);
    EXPECT_FALSE(audio_state()->music.samples);
    music_levels(bars, 2);
    EXPECT_EQ(bars[0], 0.0f);
}

TEST_F(AudioMusic, TitleOnlyCreditsAndFailuresLeaveNothingPlaying)
{
    tone("assets/music/a.wav", 22050, 1, 2205);
    write_bytes("assets/music/a.cred", "Just A Title");
    music_play("assets/music/a.wav", 1.0f);
    worker_drain();   // decoding runs on the worker
    ASSERT_TRUE(audio_state()->music.playing);
    EXPECT_STREQ(now().title, "Just A Title");
    EXPECT_STREQ(now().artist, "");

    write_bytes("assets/music/broken.ogg", "OggS but not really a stream");
    write_bytes("assets/music/empty.ogg", "");
    auto hostile = corpus_file("chat_mutated_negative_allocation.ogg");
    write_bytes("assets/music/hostile.ogg", std::string(hostile.begin(), hostile.end()));
    const struct { const char *path; AudioMessage msg; } cases[] = {
        {"assets/music/broken.ogg", AUDIO_MSG_DECODE},
        {"assets/music/hostile.ogg", AUDIO_MSG_DECODE},
        {"assets/music/empty.ogg", AUDIO_MSG_SIZE},
        {"assets/music/missing.ogg", AUDIO_MSG_OPEN},
        {"../outside.ogg", AUDIO_MSG_OPEN},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.path);
        music_play("assets/music/a.wav", 1.0f);
        worker_drain();   // decoding runs on the worker
        testing::internal::CaptureStderr();
        music_play(c.path, 1.0f);
        worker_drain();   // decoding runs on the worker
        char expect[256];
        std::snprintf(expect, sizeof expect, audio_message(c.msg), c.path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
        EXPECT_FALSE(audio_state()->music.playing);
        EXPECT_STREQ(now().title, "");
    }
}

TEST_F(AudioMusic, LocalPathsStayInsideAssets)
{
    tone("assets/music/ok.wav", 48000, 1, 480);
    tone("outside.wav", 48000, 1, 480);
    ASSERT_EQ(symlink((root / "outside.wav").c_str(), "assets/music/link.wav"), 0);
    ASSERT_EQ(symlink((root / "assets/music/ok.wav").c_str(), "assets/music/inside_link.wav"), 0);
    std::string absolute = root / "assets/music/ok.wav";
    const struct { const char *path; bool plays; bool no_file = false; } cases[] = {
        {"assets/music/ok.wav", true},
        {"assets/music/inside_link.wav", true},
        {"assets/music/../../outside.wav", false},
        {"assets/music/../music/ok.wav", false},
        {"outside.wav", false},
        {"assets/music", false, true},   // the file reader's own line first
        {"assets/music/link.wav", false},
        {absolute.c_str(), false},
        {"/etc/hostname", false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        music_play(c.path, 1.0f);
        worker_drain();   // decoding runs on the worker
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(audio_state()->music.playing != 0, c.plays);
        if (!c.plays) {
            char expect[512];
            std::snprintf(expect, sizeof expect, audio_message(AUDIO_MSG_OPEN), c.path);
            EXPECT_EQ(err, (c.no_file ? std::string("[Files] ") + c.path + " is not a regular file: not read\n" : "") + expect);
        }
    }
}

// A track decodes in slices on the shared worker: a job given after it (a
// picture, a mesh) finishes before the track starts, not behind its whole decode.
static std::atomic<bool> g_gate_open, g_gate_held;
static void hold_at_gate(void *)
{
    g_gate_held = true;
    while (!g_gate_open) std::this_thread::yield();
}
static void note_playing(void *p) { *(int *)p = audio_state()->music.playing ? 1 : 0; }

TEST_F(AudioMusic, TrackDecodeLetsLaterWorkerJobsFinishFirst)
{
    tone("assets/music/long.wav", 48000, 2, 48000 * 4);
    g_gate_open = g_gate_held = false;
    ASSERT_TRUE(worker_submit(hold_at_gate, nullptr, nullptr, nullptr));
    while (!g_gate_held) std::this_thread::yield();   // the track and the job below wait behind it
    music_play("assets/music/long.wav", 1.0f);
    int playing_then = -1;
    ASSERT_TRUE(worker_submit(nullptr, note_playing, nullptr, &playing_then));
    g_gate_open = true;
    worker_drain();
    EXPECT_EQ(playing_then, 0);
    EXPECT_TRUE(audio_state()->music.playing);
}

// Downloads and worker jobs finished by pump_until, all told.
static int g_pumped = 0;

// Pumps the download queue until `done` holds (bounded so that a fault fails the test).
template <class F> static void pump_until(F done)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        g_pumped += http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(AudioMusic, StaleDownloadsAndCreditsAreDropped)
{
    HttpPeer *peer = http_peer_start(false);
    ASSERT_TRUE(peer);
    tone("assets/music/net.wav", 48000, 2, 4800);
    auto bytes = read_bytes("assets/music/net.wav");
    http_peer_set_file(peer, "/music/net.wav", std::string(bytes.begin(), bytes.end()));
    std::string url = http_peer_url(peer, "/music/net.wav?sig=a.b");
    auto asked = [&](const char *path) {
        size_t n = 0;
        for (const HttpPeerRequest &r : http_peer_requests(peer)) n += r.path == path;
        return n;
    };
    // Until the one download out since the mark has been delivered, and whatever it gave the worker is done.
    auto settle = [](int mark) {
        pump_until([mark] { return g_pumped > mark; });
        worker_drain();
    };
    // A play followed at once by a stop makes its download stale.
    uint32_t before = music_generation();
    int mark = g_pumped;
    music_play(url.c_str(), 0.7f);
    music_stop();
    EXPECT_NE(music_generation(), before);
    pump_until([&] { return asked("/music/net.wav") == 1; });
    settle(mark);
    EXPECT_FALSE(audio_state()->music.playing);
    // A reply is taken only with the current play's tag, and only once.
    music_download_done(url.c_str(), bytes.data(), bytes.size(), request_tag_make(REQ_MUSIC, 0, music_generation()));
    music_download_done(url.c_str(), bytes.data(), bytes.size(), (void *)(uintptr_t)music_generation());
    worker_drain();
    EXPECT_FALSE(audio_state()->music.playing) << "no play waits for a download";

    // A current download plays and asks for its credits beside it, query string kept.
    music_play(url.c_str(), 0.7f);
    pump_until([] { return audio_state()->music.playing != 0; });
    ASSERT_TRUE(audio_state()->music.playing);
    EXPECT_FLOAT_EQ(audio_state()->music.volume, 0.7f);
    pump_until([] { NowPlaying np; music_get_now_playing(&np); return np.title[0] != 0; });
    EXPECT_STREQ(now().title, "ok");   // what the peer answers
    EXPECT_EQ(asked("/music/net.cred"), 1u);   // the peer records paths without their query
    uint32_t playing = music_generation();
    music_download_done(url.c_str(), bytes.data(), bytes.size(), request_tag_make(REQ_MUSIC, 0, playing));
    worker_drain();
    EXPECT_EQ(music_generation(), playing) << "the answered download is not taken again";

    // Credits replies carry a credits tag with the generation they were asked under.
    uint32_t g = music_credits_generation();
    const char *credits = "Night Drive\nSomeone";
    auto body = (const unsigned char *)credits;
    music_credits_parse("u", body, std::strlen(credits), request_tag_make(REQ_MUSIC_CREDITS, 0, g - 1));
    EXPECT_STREQ(now().title, "ok");
    music_credits_parse("u", body, std::strlen(credits), request_tag_make(REQ_DECAL, 0, g));   // another kind's tag
    music_credits_parse("u", body, std::strlen(credits), (void *)(uintptr_t)g);                // a bare number
    EXPECT_STREQ(now().title, "ok");
    music_credits_parse("u", body, std::strlen(credits), request_tag_make(REQ_MUSIC_CREDITS, 0, g));
    EXPECT_STREQ(now().title, "Night Drive");
    EXPECT_STREQ(now().artist, "Someone");

    // A credits fetch still in flight when the track stops is dropped on arrival.
    music_play(url.c_str(), 0.7f);
    pump_until([&] { return asked("/music/net.wav") == 3; });
    pump_until([] { return audio_state()->music.playing != 0; });
    ASSERT_TRUE(audio_state()->music.playing);
    music_stop();
    mark = g_pumped;   // the credits fetch is the one download out
    pump_until([&] { return asked("/music/net.cred") == 2; });
    settle(mark);
    EXPECT_STREQ(now().title, "");

    // music_play of a URL and a stop at once: the reply ("ok", undecodable) arrives and is dropped.
    testing::internal::CaptureStderr();
    mark = g_pumped;
    music_play(http_peer_url(peer, "/music/late.ogg").c_str(), 1.0f);
    worker_drain();   // decoding runs on the worker
    music_stop();
    pump_until([&] { return asked("/music/late.ogg") == 1; });
    settle(mark);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(audio_state()->music.playing);
    http_peer_stop(peer);
}

// The port of the one peer that stands for a public address here; every other
// address (the other peer's included) counts as internal.
int g_public_port;

bool internal_but_the_public_peer(const sockaddr *a)
{
    return !(a->sa_family == AF_INET && ntohs(((const sockaddr_in *)a)->sin_port) == g_public_port);
}

// A play from public addresses only keeps the rule for its credits and for
// every redirect of both: nothing is fetched from an internal address.
TEST_F(AudioMusic, APublicTrackAndItsCreditsNeverRedirectInside)
{
    HttpPeer *outside = http_peer_start(false), *inside = http_peer_start(false);
    ASSERT_TRUE(outside && inside);
    g_public_port = std::atoi(http_peer_url(outside, "").c_str() + std::strlen("http://127.0.0.1:"));
    http_set_internal_rule(internal_but_the_public_peer);
    tone("assets/music/net.wav", 48000, 1, 4800);
    auto bytes = read_bytes("assets/music/net.wav");
    std::string track(bytes.begin(), bytes.end());
    http_peer_set_file(outside, "/music/net.wav", track);
    http_peer_set_redirect(outside, "/music/net.cred", 302, http_peer_url(inside, "/music/net.cred"));
    http_peer_set_file(inside, "/music/net.cred", "Inside Page\nAdmin");
    http_peer_set_redirect(outside, "/music/moved.wav", 307, http_peer_url(inside, "/music/net.wav"));
    http_peer_set_file(inside, "/music/net.wav", track);

    music_play_public(http_peer_url(outside, "/music/net.wav").c_str(), 1.0f);
    pump_until([] { return audio_state()->music.playing != 0; });
    ASSERT_TRUE(audio_state()->music.playing);
    now_playing_set("Before", "");   // the credits' outcome replaces it
    pump_until([] { NowPlaying np; music_get_now_playing(&np); return std::strcmp(np.title, "Before") != 0; });
    EXPECT_STREQ(now().title, "");
    EXPECT_TRUE(http_peer_requests(inside).empty());

    // A track whose address redirects inside is not fetched from there.
    testing::internal::CaptureStderr();
    music_play_public(http_peer_url(outside, "/music/moved.wav").c_str(), 1.0f);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (http_pump_completions() == 0 && std::chrono::steady_clock::now() < give_up)   // the track's download
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to download"), std::string::npos) << err;
    EXPECT_FALSE(audio_state()->music.playing);
    EXPECT_TRUE(http_peer_requests(inside).empty());

    // Without the rule (a server's music), the same credits follow their redirect.
    music_play(http_peer_url(outside, "/music/net.wav").c_str(), 1.0f);
    pump_until([] { NowPlaying np; music_get_now_playing(&np); return np.title[0] != 0; });
    EXPECT_STREQ(now().title, "Inside Page");
    http_set_internal_rule(nullptr);
    http_peer_stop(outside);
    http_peer_stop(inside);
}

// ---- credits ----

TEST(AudioCredits, PathBesideTheTrack)
{
    const struct { const char *in, *out; } cases[] = {
        {"assets/music/song.ogg", "assets/music/song.cred"},
        {"https://cdn.example/m/song.mp3?sig=ab.c&t=1", "https://cdn.example/m/song.cred?sig=ab.c&t=1"},
        {"https://cdn.example/dir.v2/song", "https://cdn.example/dir.v2/song.cred"},
        {"a.b/c.d.ogg", "a.b/c.d.cred"},
    };
    char out[512];
    for (auto c : cases) {
        EXPECT_TRUE(music_credits_path(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    std::string long_path = "assets/" + std::string(505, 'x') + ".ogg";   // 516 -> 517 characters
    EXPECT_FALSE(music_credits_path(long_path.c_str(), out, sizeof out));
}

TEST(AudioCredits, ParseTable)
{
    const struct { const char *body, *title, *artist; } cases[] = {
        {"Title\nArtist", "Title", "Artist"},
        {"  \tTitle \r\n\t Artist \r\nmore lines\n", "Title", "Artist"},
        {"Only Title", "Only Title", ""},
        {"<!DOCTYPE html><html><body>404</body></html>", "", ""},
        {"\n\n<html>\n<head>", "", ""},
        {"\nArtist without title", "", ""},
        {"Title\n<b>bold</b>", "", ""},
        {"<3 and kisses\nArtist", "<3 and kisses", "Artist"},
        {"", "", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.body);
        now_playing_set("old", "old");
        music_credits_parse("u", (const unsigned char *)c.body, std::strlen(c.body),
                            request_tag_make(REQ_MUSIC_CREDITS, 0, music_credits_generation()));
        NowPlaying np;
        music_get_now_playing(&np);
        EXPECT_STREQ(np.title, c.title);
        EXPECT_STREQ(np.artist, c.artist);
    }
    // No body at all clears; a long title is cut at 95 characters.
    now_playing_set("old", "old");
    music_credits_parse("u", nullptr, 0, request_tag_make(REQ_MUSIC_CREDITS, 0, music_credits_generation()));
    NowPlaying np;
    music_get_now_playing(&np);
    EXPECT_STREQ(np.title, "");
    std::string longer(300, 't');
    music_credits_parse("u", (const unsigned char *)longer.data(), longer.size(),
                        request_tag_make(REQ_MUSIC_CREDITS, 0, music_credits_generation()));
    music_get_now_playing(&np);
    EXPECT_EQ(std::strlen(np.title), 95u);
    music_get_now_playing(nullptr);
}

TEST(AudioCredits, ChangeCounterCountsRealChanges)
{
    now_playing_set("A", "B");
    NowPlaying np;
    music_get_now_playing(&np);
    uint32_t c = np.changes;
    now_playing_set("A", "B");
    music_get_now_playing(&np);
    EXPECT_EQ(np.changes, c);
    now_playing_set("A", "C");
    music_get_now_playing(&np);
    EXPECT_EQ(np.changes, c + 1);
}

TEST(AudioCredits, LooksLikeHtml)
{
    const struct { const char *text; bool html; } cases[] = {
        {"<html>", true}, {"  \r\n<body class=x>", true}, {"<!-- c -->", true}, {"</p>", true},
        {"<?xml version", true}, {"DOCTYPE html", true}, {"doctype", true}, {"<", true},
        {"<3 you", false}, {"Song <b>", false}, {"Title", false}, {"", false},
    };
    for (auto c : cases) EXPECT_EQ(text_looks_like_html(c.text), c.html) << c.text;
    char t[] = " \t\r x y \r\t ";
    credits_trim(t);
    EXPECT_STREQ(t, "x y");
}
