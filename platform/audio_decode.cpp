// Decoding of sound files held in memory into 16-bit interleaved samples: WAV,
// FLAC, MP3 and Ogg through libsndfile, with stb_vorbis as the Ogg Vorbis fallback.
// Rates, channel counts and lengths are checked before anything is allocated.
#include "platform/audio.h"
#include "platform/dynlib.h"
#include "platform/log.h"

#include <sndfile.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <climits>
#include <cstdlib>
#include <cstring>

// libsndfile is opened at the first music or sound decoded; without it Ogg
// Vorbis still plays through stb_vorbis.
static const char *const kSndfileFiles[] = {"libsndfile.so.1", "libsndfile.so", nullptr};
static const char *const kSndfileSymbols[] = {"sf_open_virtual", "sf_readf_short", "sf_close", nullptr};
static const DynlibSpec kSndfileLibrary = {"libsndfile", kSndfileFiles, kSndfileSymbols,
                                           "only Ogg Vorbis sounds and music play"};

// In the order of kSndfileSymbols.
struct SndfileCalls {
    decltype(&sf_open_virtual) open_virtual;
    decltype(&sf_readf_short) readf_short;
    decltype(&sf_close) close;
};

// The sound-file library, opened on first use, and its calls.
static struct {
    Dynlib library;
    SndfileCalls sf;   // filled once library is ready
} g_audio_decode;

static const int64_t kChunkFrames = 4096;
static const int64_t kFirstGuessFrames = 5760000;   // two minutes at 48 kHz

// A growing sample buffer that never exceeds the decode cap.
struct PcmBuffer {
    int16_t *data;
    int64_t frames;     // frames stored
    int64_t capacity;   // frames allocated
    int channels;
};

static int64_t max_frames(int channels) { return AUDIO_MAX_SAMPLES / channels; }

static bool pcm_reserve(PcmBuffer *p, int64_t frames)
{
    if (frames <= p->capacity) return true;
    if (frames > max_frames(p->channels)) return false;
    void *grown = std::realloc(p->data, sizeof(int16_t) * (size_t)(frames * p->channels));
    if (!grown) return false;
    p->data = (int16_t *)grown;
    p->capacity = frames;
    return true;
}

// Free frames at the end of the buffer (at most one chunk), doubling it when full;
// 0 once the cap is reached or memory runs out.
static int64_t pcm_room(PcmBuffer *p)
{
    if (p->capacity == p->frames) {
        int64_t grow = p->capacity ? p->capacity * 2 : kChunkFrames;
        if (grow > max_frames(p->channels)) grow = max_frames(p->channels);
        if (grow <= p->capacity || !pcm_reserve(p, grow)) return 0;
    }
    int64_t room = p->capacity - p->frames;
    return room < kChunkFrames ? room : kChunkFrames;
}

static bool format_ok(int channels, int rate)
{
    return channels >= 1 && channels <= AUDIO_MAX_CHANNELS &&
           rate >= AUDIO_MIN_RATE && rate <= AUDIO_MAX_RATE;
}

// libsndfile's view of a byte range in memory.
struct MemoryFile {
    const unsigned char *bytes;
    sf_count_t size, pos;
};

static sf_count_t mem_length(void *user) { return ((MemoryFile *)user)->size; }
static sf_count_t mem_tell(void *user) { return ((MemoryFile *)user)->pos; }
static sf_count_t mem_write(const void *, sf_count_t, void *) { return 0; }

static sf_count_t mem_seek(sf_count_t offset, int whence, void *user)
{
    MemoryFile *m = (MemoryFile *)user;
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    if (offset < -base || offset > m->size - base) return -1;
    m->pos = base + offset;
    return m->pos;
}

static sf_count_t mem_read(void *dst, sf_count_t count, void *user)
{
    MemoryFile *m = (MemoryFile *)user;
    if (count <= 0) return 0;
    sf_count_t left = m->size - m->pos;
    if (count > left) count = left;
    std::memcpy(dst, m->bytes + m->pos, (size_t)count);
    m->pos += count;
    return count;
}

static int64_t decode_sndfile(const unsigned char *bytes, size_t size, PcmBuffer *p, int *rate)
{
    if (!dynlib_open(&g_audio_decode.library, &kSndfileLibrary, &g_audio_decode.sf)) return 0;
    const SndfileCalls &lib = g_audio_decode.sf;
    SF_VIRTUAL_IO io = {mem_length, mem_seek, mem_read, mem_write, mem_tell};
    MemoryFile mem = {bytes, (sf_count_t)size, 0};
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf = lib.open_virtual(&io, SFM_READ, &info, &mem);
    if (!sf) return 0;
    *rate = info.samplerate < 1 ? AUDIO_RATE : info.samplerate;
    p->channels = info.channels;
    if (!format_ok(p->channels, *rate)) { lib.close(sf); return 0; }
    bool known = info.frames > 0 && info.frames != SF_COUNT_MAX;
    if (known) {
        if (info.frames > max_frames(p->channels) || !pcm_reserve(p, info.frames)) { lib.close(sf); return 0; }
        p->frames = lib.readf_short(sf, p->data, info.frames);
    } else {
        int64_t guess = kFirstGuessFrames < max_frames(p->channels) ? kFirstGuessFrames : max_frames(p->channels);
        if (!pcm_reserve(p, guess)) { lib.close(sf); return 0; }
        for (;;) {
            int64_t room = pcm_room(p);
            if (room == 0) {
                // Longer than the cap: refuse rather than keep a cut-off track.
                short probe[AUDIO_MAX_CHANNELS];
                if (lib.readf_short(sf, probe, 1) > 0) p->frames = 0;
                break;
            }
            sf_count_t got = lib.readf_short(sf, p->data + p->frames * p->channels, room);
            if (got <= 0) break;
            p->frames += got;
        }
    }
    lib.close(sf);
    return p->frames > 0 ? p->frames : 0;
}

static int64_t decode_vorbis(const unsigned char *bytes, size_t size, PcmBuffer *p, int *rate)
{
    if (size > (size_t)INT_MAX) return 0;
    int error = 0;
    stb_vorbis *v = stb_vorbis_open_memory(bytes, (int)size, &error, nullptr);
    if (!v) return 0;
    stb_vorbis_info info = stb_vorbis_get_info(v);
    p->channels = info.channels;
    *rate = (int)info.sample_rate;
    if (!format_ok(p->channels, *rate)) { stb_vorbis_close(v); return 0; }
    int64_t length = stb_vorbis_stream_length_in_samples(v);
    if (length > max_frames(p->channels)) { stb_vorbis_close(v); return 0; }
    if (length > 0 && !pcm_reserve(p, length)) { stb_vorbis_close(v); return 0; }
    for (;;) {
        int64_t room = pcm_room(p);
        if (room == 0) {
            short probe[AUDIO_MAX_CHANNELS];
            if (stb_vorbis_get_samples_short_interleaved(v, p->channels, probe, p->channels) > 0) p->frames = 0;
            break;
        }
        int got = stb_vorbis_get_samples_short_interleaved(
            v, p->channels, p->data + p->frames * p->channels, (int)(room * p->channels));
        if (got <= 0) break;
        p->frames += got;
    }
    stb_vorbis_close(v);
    return p->frames;
}

typedef int64_t (*Decoder)(const unsigned char *bytes, size_t size, PcmBuffer *p, int *rate);

static int64_t decode_with(Decoder decode, const unsigned char *bytes, size_t size, int *channels,
                           int *rate, int16_t **samples)
{
    *samples = nullptr;
    *channels = 0;
    *rate = 0;
    if (!bytes || size == 0) return 0;
    PcmBuffer p = {};
    int r = 0;
    int64_t n = decode(bytes, size, &p, &r);
    if (n <= 0) { std::free(p.data); return 0; }
    *channels = p.channels;
    *rate = r;
    *samples = p.data;
    return n;
}

int64_t audio_decode_vorbis(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples)
{
    return decode_with(decode_vorbis, bytes, size, channels, rate, samples);
}

int64_t audio_decode_memory(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples)
{
    int64_t n = decode_with(decode_sndfile, bytes, size, channels, rate, samples);
    return n > 0 ? n : decode_with(decode_vorbis, bytes, size, channels, rate, samples);
}
