// Decoding of sound files held in memory into 16-bit interleaved samples: Ogg
// Vorbis by libogg and libvorbis (driven here, so that a refused file leaves
// nothing allocated), MP3 by libmpg123 (its own messages off), WAV, FLAC and the
// rest by libsndfile; stb_vorbis reads only the client's built-in sounds. These
// libraries are not made for hostile input, so music from outside is decoded
// with them only inside a child process (audio_child.cpp); what is checked here
// keeps the plain cases cheap there and in the fuzz target. Rates, channel counts
// and lengths are checked before anything is allocated, a file may decode to no
// more samples than its size allows nor than the cap holds once resampled to
// 48 kHz, and the Vorbis setup's codebooks are bounded before the library builds
// their tables. A decode runs in slices.
#include "platform/audio.h"
#include "platform/dynlib.h"
#include "platform/log.h"

#include <mpg123.h>
#include <sndfile.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The decoders are opened at the first music decoded (or all at once, by the
// decoding program before it shuts itself off from the files); a missing one
// turns off only its formats.
static const char *const kSndfileFiles[] = {"libsndfile.so.1", "libsndfile.so", nullptr};
static const char *const kSndfileSymbols[] = {"sf_open_virtual", "sf_readf_short", "sf_close", nullptr};
static const DynlibSpec kSndfileLibrary = {"libsndfile", kSndfileFiles, kSndfileSymbols,
                                           "WAV and FLAC music does not play"};
static const char *const kOggFiles[] = {"libogg.so.0", "libogg.so", nullptr};
static const char *const kOggSymbols[] = {"ogg_sync_init", "ogg_sync_buffer", "ogg_sync_wrote", "ogg_sync_pageout",
                                          "ogg_sync_clear", "ogg_stream_init", "ogg_stream_pagein",
                                          "ogg_stream_packetout", "ogg_stream_clear", "ogg_page_bos",
                                          "ogg_page_serialno", "ogg_page_granulepos", nullptr};
static const DynlibSpec kOggLibrary = {"libogg", kOggFiles, kOggSymbols, "Ogg Vorbis music does not play"};
static const char *const kVorbisFiles[] = {"libvorbis.so.0", "libvorbis.so", nullptr};
static const char *const kVorbisSymbols[] = {"vorbis_info_init", "vorbis_info_clear", "vorbis_comment_init",
                                             "vorbis_comment_clear", "vorbis_synthesis_headerin",
                                             "vorbis_synthesis_init", "vorbis_block_init", "vorbis_synthesis",
                                             "vorbis_synthesis_blockin", "vorbis_synthesis_pcmout",
                                             "vorbis_synthesis_read", "vorbis_block_clear", "vorbis_dsp_clear",
                                             nullptr};
static const DynlibSpec kVorbisLibrary = {"libvorbis", kVorbisFiles, kVorbisSymbols,
                                          "Ogg Vorbis music does not play"};
static const char *const kMpegFiles[] = {"libmpg123.so.0", "libmpg123.so", nullptr};
static const char *const kMpegSymbols[] = {"mpg123_new", "mpg123_param2", "mpg123_format_none", "mpg123_format",
                                           "mpg123_rates", "mpg123_open_feed", "mpg123_feed", "mpg123_getformat",
                                           "mpg123_read", "mpg123_delete", nullptr};
static const DynlibSpec kMpegLibrary = {"libmpg123", kMpegFiles, kMpegSymbols, "MP3 music does not play"};

// In the order of the symbol lists.
struct SndfileCalls {
    decltype(&sf_open_virtual) open_virtual;
    decltype(&sf_readf_short) readf_short;
    decltype(&sf_close) close;
};
struct OggCalls {
    decltype(&ogg_sync_init) sync_init;
    decltype(&ogg_sync_buffer) sync_buffer;
    decltype(&ogg_sync_wrote) sync_wrote;
    decltype(&ogg_sync_pageout) sync_pageout;
    decltype(&ogg_sync_clear) sync_clear;
    decltype(&ogg_stream_init) stream_init;
    decltype(&ogg_stream_pagein) stream_pagein;
    decltype(&ogg_stream_packetout) stream_packetout;
    decltype(&ogg_stream_clear) stream_clear;
    decltype(&ogg_page_bos) page_bos;
    decltype(&ogg_page_serialno) page_serialno;
    decltype(&ogg_page_granulepos) page_granulepos;
};
struct VorbisCalls {
    decltype(&vorbis_info_init) info_init;
    decltype(&vorbis_info_clear) info_clear;
    decltype(&vorbis_comment_init) comment_init;
    decltype(&vorbis_comment_clear) comment_clear;
    decltype(&vorbis_synthesis_headerin) headerin;
    decltype(&vorbis_synthesis_init) synthesis_init;
    decltype(&vorbis_block_init) block_init;
    decltype(&vorbis_synthesis) synthesis;
    decltype(&vorbis_synthesis_blockin) blockin;
    decltype(&vorbis_synthesis_pcmout) pcmout;
    decltype(&vorbis_synthesis_read) read;
    decltype(&vorbis_block_clear) block_clear;
    decltype(&vorbis_dsp_clear) dsp_clear;
};
struct MpegCalls {
    decltype(&mpg123_new) create;
    decltype(&mpg123_param2) param;
    decltype(&mpg123_format_none) format_none;
    decltype(&mpg123_format) format;
    decltype(&mpg123_rates) rates;
    decltype(&mpg123_open_feed) open_feed;
    decltype(&mpg123_feed) feed;
    decltype(&mpg123_getformat) getformat;
    decltype(&mpg123_read) read;
    decltype(&mpg123_delete) destroy;
};

// The decoder libraries, opened on first use, and their calls.
static struct {
    Dynlib sndfile_library, ogg_library, vorbis_library, mpeg_library;
    SndfileCalls sf;   // each table filled once its library is ready
    OggCalls og;
    VorbisCalls vb;
    MpegCalls mp;
} g_audio_decode;

static const int64_t kChunkFrames = 4096;
static const int64_t kFirstGuessFrames = 5760000;   // two minutes at 48 kHz
static const int64_t kSliceFrames = 16 * kChunkFrames;   // decoded by one step
// What a file may decode to: this many samples a byte of it (some ten times what
// the most compressed real music needs), and never less than the floor.
static const int64_t kSamplesPerByte = 2048;
static const int64_t kFloorSamples = 10 * AUDIO_RATE * 2;   // ten seconds of 48 kHz stereo

// A growing sample buffer that never exceeds its limit.
struct PcmBuffer {
    int16_t *data;
    int64_t frames;     // frames stored
    int64_t capacity;   // frames allocated
    int64_t limit;      // frames it may hold
    int channels;
};

static int64_t max_frames(int channels) { return AUDIO_MAX_SAMPLES / channels; }

static bool pcm_reserve(PcmBuffer *p, int64_t frames)
{
    if (frames <= p->capacity) return true;
    if (frames > p->limit) return false;
    void *grown = std::realloc(p->data, sizeof(int16_t) * (size_t)(frames * p->channels));
    if (!grown) return false;
    p->data = (int16_t *)grown;
    p->capacity = frames;
    return true;
}

// Free frames at the end of the buffer (at most one chunk), doubling it when full;
// 0 once the limit is reached or memory runs out.
static int64_t pcm_room(PcmBuffer *p)
{
    if (p->capacity == p->frames) {
        int64_t grow = p->capacity ? p->capacity * 2 : kChunkFrames;
        if (grow > p->limit) grow = p->limit;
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

// A byte range in memory as the libraries read it.
struct MemoryFile {
    const unsigned char *bytes;
    int64_t size, pos;
};

static int64_t mem_seek_to(MemoryFile *m, int64_t offset, int whence)
{
    int64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    if (offset < -base || offset > m->size - base) return -1;
    m->pos = base + offset;
    return m->pos;
}

static size_t mem_read_into(MemoryFile *m, void *dst, int64_t count)
{
    if (count <= 0) return 0;
    int64_t left = m->size - m->pos;
    if (count > left) count = left;
    std::memcpy(dst, m->bytes + m->pos, (size_t)count);
    m->pos += count;
    return (size_t)count;
}

static sf_count_t sf_mem_length(void *user) { return ((MemoryFile *)user)->size; }
static sf_count_t sf_mem_tell(void *user) { return ((MemoryFile *)user)->pos; }
static sf_count_t sf_mem_write(const void *, sf_count_t, void *) { return 0; }
static sf_count_t sf_mem_seek(sf_count_t offset, int whence, void *user)
{
    return mem_seek_to((MemoryFile *)user, offset, whence);
}
static sf_count_t sf_mem_read(void *dst, sf_count_t count, void *user)
{
    return (sf_count_t)mem_read_into((MemoryFile *)user, dst, count);
}

enum DecodeKind { DECODE_SNDFILE, DECODE_VORBIS, DECODE_MPEG };
enum DecodeState { DECODE_RUNNING, DECODE_DONE, DECODE_REFUSED };

struct AudioDecoder {
    int kind, state;
    MemoryFile mem;        // the caller's bytes, which outlive the decoder
    SNDFILE *sf;           // the open library handle of `kind`
    mpg123_handle *mp;
    // Ogg Vorbis: the page reader, the first Vorbis stream, its decoder; each
    // part cleared only when it was set up.
    ogg_sync_state oy;
    ogg_stream_state os;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vblock;
    bool oy_set, os_set, vi_set, vd_set, vblock_set;
    int64_t last_granule;  // the stream's last stated length, which trims the end
    bool known;            // the file said its length: the buffer holds exactly that
    int rate;
    PcmBuffer pcm;
};

// The bytes of an ID3v2 tag at the start: its 10-byte header ("ID3", version,
// flags, a size of four 7-bit bytes, big end first), that many bytes and a
// 10-byte footer when flag 0x10 says so. 0 when there is none, or it runs past
// the end.
static size_t id3_tag_length(const unsigned char *b, size_t n)
{
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xff || b[4] == 0xff) return 0;
    size_t size = 0;
    for (int i = 6; i < 10; i++) {
        if (b[i] & 0x80) return 0;
        size = size << 7 | b[i];
    }
    size_t total = 10 + size + (b[5] & 0x10 ? 10 : 0);
    return total <= n ? total : 0;
}

// The library a file's first bytes name, and where its decoder starts reading.
// Ogg and MP3 never reach libsndfile, whose readers of them leak on a refused
// file and print on standard error. A tag in front (an ID3v2 tag, which other
// containers than MP3 carry too) is looked past: an Ogg or FLAC stream or a RIFF
// file behind it is read from its own first byte; anything else behind a tag is
// MP3, which libmpg123 reads tag and all.
static int decode_kind(const unsigned char *b, size_t n, size_t *start)
{
    *start = 0;
    if (n >= 4 && std::memcmp(b, "OggS", 4) == 0) return DECODE_VORBIS;
    if (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0) return DECODE_MPEG;
    if (n < 3 || std::memcmp(b, "ID3", 3) != 0) return DECODE_SNDFILE;
    size_t tag = id3_tag_length(b, n);
    const unsigned char *after = b + tag;
    if (tag == 0 || n - tag < 4) return DECODE_MPEG;
    if (std::memcmp(after, "OggS", 4) == 0 || std::memcmp(after, "fLaC", 4) == 0 ||
        std::memcmp(after, "RIFF", 4) == 0) {
        *start = tag;
        return std::memcmp(after, "OggS", 4) == 0 ? DECODE_VORBIS : DECODE_SNDFILE;
    }
    return DECODE_MPEG;
}

// The codebooks of a Vorbis setup header, read before the library sets them up:
// it builds each book's decode tables on the stack and the heap in proportion to
// the codewords the file states (a 2^20-codeword book overflows a thread's
// stack), so a setup stating far more than any encoder writes is refused. The
// encoder's own books hold at most 6561 codewords, some 12,000 in all and some
// 61,000 vector values (codewords times dimensions); the bounds are several
// times that.
static const uint32_t kBookMaxEntries = 1u << 16;
static const uint64_t kBooksMaxEntries = 1u << 18;
static const uint64_t kBooksMaxValues = 1u << 21;

// Bits of a packet, least significant first, as Vorbis packs them; a read past
// the end sets `over` and gives 0.
struct PacketBits {
    const unsigned char *p;
    uint64_t bits, pos;
    bool over;
};

static uint32_t bits_read(PacketBits *r, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; i++, r->pos++) {
        if (r->pos >= r->bits) { r->over = true; return 0; }
        v |= (uint32_t)((r->p[r->pos >> 3] >> (r->pos & 7)) & 1) << i;
    }
    return v;
}

static int bits_needed(uint32_t v)
{
    int n = 0;
    for (; v; v >>= 1) n++;
    return n;
}

// The largest v with v^dimensions <= entries: a lattice book's values per dimension.
static uint64_t lattice_values(uint32_t entries, uint32_t dimensions)
{
    uint64_t v = 0;
    for (;;) {
        uint64_t power = 1, next = v + 1;
        for (uint32_t d = 0; d < dimensions && power <= entries; d++) power *= next;
        if (power > entries) return v;
        v = next;
    }
}

// Setup header layout: type 5, "vorbis", the book count less one (8 bits), then
// each book: sync 0x564342 (24), dimensions (16), entries (24), ordered (1);
// unordered: sparse (1), then per entry [used (1) when sparse] length-1 (5);
// ordered: first length-1 (5), then runs of equal lengths, each a count in
// bits_needed(entries left) bits; then the lookup type (4): 0 none, 1 a lattice,
// 2 one vector per entry: minimum (32), delta (32), value bits-1 (4), sequence (1)
// and the values. Other packets pass; a book that does not parse refuses the
// file, as the library would.
static bool vorbis_books_fit(const ogg_packet *packet)
{
    const unsigned char *b = packet->packet;
    if (packet->bytes < 7 || b[0] != 5 || std::memcmp(b + 1, "vorbis", 6) != 0) return true;
    PacketBits r = {b, (uint64_t)packet->bytes * 8, 7 * 8, false};
    int books = (int)bits_read(&r, 8) + 1;
    uint64_t all_entries = 0, all_values = 0;
    for (int k = 0; k < books; k++) {
        if (bits_read(&r, 24) != 0x564342) return false;
        uint32_t dimensions = bits_read(&r, 16), entries = bits_read(&r, 24);
        all_entries += entries;
        if (r.over || entries > kBookMaxEntries || all_entries > kBooksMaxEntries) return false;
        if (!bits_read(&r, 1)) {
            bool sparse = bits_read(&r, 1);
            for (uint32_t e = 0; e < entries && !r.over; e++)
                if (!sparse || bits_read(&r, 1)) r.pos += 5;
        } else {
            r.pos += 5;
            for (uint32_t e = 0; e < entries && !r.over;) {
                uint32_t run = bits_read(&r, bits_needed(entries - e));
                if (run > entries - e) return false;
                e += run;
            }
        }
        uint32_t lookup = bits_read(&r, 4);
        if (lookup > 2) return false;
        if (lookup) {
            r.pos += 64;
            uint32_t value_bits = bits_read(&r, 4) + 1;
            r.pos += 1;
            uint64_t values = lookup == 2        ? (uint64_t)entries * dimensions
                              : dimensions == 0 ? 0
                                                : lattice_values(entries, dimensions);
            all_values += (uint64_t)entries * dimensions;
            if (all_values > kBooksMaxValues || values > r.bits) return false;
            r.pos += values * value_bits;
        }
        if (r.over || r.pos > r.bits) return false;
    }
    return true;
}

// The next page of the file, fed to the page reader a piece at a time. False at
// the end of the bytes.
static bool vorbis_next_page(AudioDecoder *d, ogg_page *page)
{
    const OggCalls &og = g_audio_decode.og;
    for (;;) {
        int r = og.sync_pageout(&d->oy, page);
        if (r > 0) return true;
        if (r < 0) continue;   // bytes that are no page were skipped
        int64_t left = d->mem.size - d->mem.pos;
        if (left <= 0) return false;
        long piece = left < 65536 ? (long)left : 65536;
        char *at = og.sync_buffer(&d->oy, piece);
        if (!at) return false;
        mem_read_into(&d->mem, at, piece);
        og.sync_wrote(&d->oy, piece);
    }
}

// A page into the stream; pages of other streams (a second link, a multiplexed
// stream) are refused by it and skipped.
static void vorbis_take_page(AudioDecoder *d, ogg_page *page)
{
    if (g_audio_decode.og.stream_pagein(&d->os, page) != 0) return;
    int64_t g = g_audio_decode.og.page_granulepos(page);
    if (g > 0) d->last_granule = g;
}

// The first page starts a Vorbis stream whose three headers follow.
static bool vorbis_open(AudioDecoder *d)
{
    if (!dynlib_open(&g_audio_decode.ogg_library, &kOggLibrary, &g_audio_decode.og) ||
        !dynlib_open(&g_audio_decode.vorbis_library, &kVorbisLibrary, &g_audio_decode.vb))
        return false;
    const OggCalls &og = g_audio_decode.og;
    const VorbisCalls &vb = g_audio_decode.vb;
    og.sync_init(&d->oy);
    d->oy_set = true;
    ogg_page page;
    if (!vorbis_next_page(d, &page) || !og.page_bos(&page)) return false;
    if (og.stream_init(&d->os, og.page_serialno(&page)) != 0) return false;
    d->os_set = true;
    vb.info_init(&d->vi);
    vb.comment_init(&d->vc);
    d->vi_set = true;
    vorbis_take_page(d, &page);
    for (int headers = 0; headers < 3;) {
        ogg_packet packet;
        int r = og.stream_packetout(&d->os, &packet);
        if (r < 0) return false;   // a gap among the headers
        if (r == 0) {
            if (!vorbis_next_page(d, &page)) return false;
            vorbis_take_page(d, &page);
            continue;
        }
        if (!vorbis_books_fit(&packet) || vb.headerin(&d->vi, &d->vc, &packet) != 0) return false;
        headers++;
    }
    if (vb.synthesis_init(&d->vd, &d->vi) != 0) return false;   // clears itself when it fails
    d->vd_set = true;
    if (vb.block_init(&d->vd, &d->vblock) != 0) return false;
    d->vblock_set = true;
    d->pcm.channels = d->vi.channels;
    d->rate = d->vi.rate > INT_MAX || d->vi.rate < 0 ? 0 : (int)d->vi.rate;
    return true;
}

static void vorbis_close(AudioDecoder *d)
{
    const OggCalls &og = g_audio_decode.og;
    const VorbisCalls &vb = g_audio_decode.vb;
    if (d->vblock_set) vb.block_clear(&d->vblock);
    if (d->vd_set) vb.dsp_clear(&d->vd);
    if (d->vi_set) {
        vb.comment_clear(&d->vc);
        vb.info_clear(&d->vi);
    }
    if (d->os_set) og.stream_clear(&d->os);
    if (d->oy_set) og.sync_clear(&d->oy);
    d->vblock_set = d->vd_set = d->vi_set = d->os_set = d->oy_set = false;
}

static int16_t pcm_sample(float v)
{
    float x = v * 32767.0f;
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    return x == x ? (int16_t)std::lrintf(x) : 0;   // NaN: silence
}

// Up to `frames` frames: how many, 0 at the end of the bytes.
static int64_t vorbis_read(AudioDecoder *d, int16_t *out, int64_t frames)
{
    const OggCalls &og = g_audio_decode.og;
    const VorbisCalls &vb = g_audio_decode.vb;
    int channels = d->pcm.channels;
    for (;;) {
        float **pcm = nullptr;
        int ready = vb.pcmout(&d->vd, &pcm);
        if (ready > 0) {
            int n = ready < frames ? ready : (int)frames;
            for (int i = 0; i < n; i++)
                for (int c = 0; c < channels; c++) out[(int64_t)i * channels + c] = pcm_sample(pcm[c][i]);
            vb.read(&d->vd, n);
            return n;
        }
        ogg_packet packet;
        int r = og.stream_packetout(&d->os, &packet);
        if (r > 0) {
            if (vb.synthesis(&d->vblock, &packet) == 0) vb.blockin(&d->vd, &d->vblock);
            continue;   // a packet that is no audio is passed over
        }
        if (r < 0) continue;   // a gap in the stream
        ogg_page page;
        if (!vorbis_next_page(d, &page)) return 0;
        vorbis_take_page(d, &page);
    }
}

// Opens the file with its library and reads its format: channels, rate and the
// length when the file states it (0 when not). False: refused.
static bool source_open(AudioDecoder *d, int64_t *length)
{
    *length = 0;
    if (d->kind == DECODE_SNDFILE) {
        if (!dynlib_open(&g_audio_decode.sndfile_library, &kSndfileLibrary, &g_audio_decode.sf)) return false;
        SF_VIRTUAL_IO io = {sf_mem_length, sf_mem_seek, sf_mem_read, sf_mem_write, sf_mem_tell};
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        d->sf = g_audio_decode.sf.open_virtual(&io, SFM_READ, &info, &d->mem);
        if (!d->sf) return false;
        d->pcm.channels = info.channels;
        d->rate = info.samplerate < 1 ? AUDIO_RATE : info.samplerate;
        if (info.frames > 0 && info.frames != SF_COUNT_MAX) *length = info.frames;
        return true;
    }
    if (d->kind == DECODE_VORBIS) return vorbis_open(d);
    if (!dynlib_open(&g_audio_decode.mpeg_library, &kMpegLibrary, &g_audio_decode.mp)) return false;
    const MpegCalls &mp = g_audio_decode.mp;
    int error = 0;
    d->mp = mp.create(nullptr, &error);
    if (!d->mp) return false;
    // The client says in one line that a file was refused; the library stays quiet.
    if (mp.param(d->mp, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK) return false;
    const long *rates = nullptr;
    size_t count = 0;
    mp.rates(&rates, &count);
    if (mp.format_none(d->mp) != MPG123_OK) return false;
    for (size_t i = 0; i < count; i++) mp.format(d->mp, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mp.open_feed(d->mp) != MPG123_OK) return false;
    if (mp.feed(d->mp, d->mem.bytes, (size_t)d->mem.size) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mp.getformat(d->mp, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_SIGNED_16) return false;
    d->pcm.channels = channels;
    d->rate = rate > INT_MAX ? 0 : (int)rate;
    return true;
}

static void source_close(AudioDecoder *d)
{
    if (d->sf) g_audio_decode.sf.close(d->sf);
    d->sf = nullptr;
    vorbis_close(d);
    if (d->mp) g_audio_decode.mp.destroy(d->mp);
    d->mp = nullptr;
}

// Up to `frames` frames into `out`: how many, 0 at the end of the stream (or at
// an error, which ends it), -1 when the stream changes its format midway (a
// second Ogg link is not played).
static int64_t source_read(AudioDecoder *d, int16_t *out, int64_t frames)
{
    int channels = d->pcm.channels;
    if (d->kind == DECODE_SNDFILE) {
        sf_count_t got = g_audio_decode.sf.readf_short(d->sf, out, frames);
        return got > 0 ? got : 0;
    }
    if (d->kind == DECODE_VORBIS) return vorbis_read(d, out, frames);
    size_t bytes = (size_t)(frames * channels) * sizeof(int16_t);
    for (;;) {
        size_t done = 0;
        int r = g_audio_decode.mp.read(d->mp, out, bytes, &done);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int now_channels = 0, encoding = 0;
            if (g_audio_decode.mp.getformat(d->mp, &rate, &now_channels, &encoding) != MPG123_OK ||
                now_channels != channels || rate != d->rate || encoding != MPG123_ENC_SIGNED_16)
                return -1;
            if (done == 0) continue;
        } else if (r != MPG123_OK && r != MPG123_NEED_MORE && r != MPG123_DONE) {
            return 0;   // the rest is broken
        }
        // What the last bytes gave comes with the word that they are used up.
        return (int64_t)(done / (channels * sizeof(int16_t)));
    }
}

AudioDecoder *audio_decoder_open(const unsigned char *bytes, size_t size)
{
    if (!bytes || size == 0 || size > (size_t)INT64_MAX / (size_t)kSamplesPerByte) return nullptr;
    AudioDecoder *d = (AudioDecoder *)std::calloc(1, sizeof *d);
    if (!d) return nullptr;
    size_t start = 0;
    d->kind = decode_kind(bytes, size, &start);
    size -= start;
    d->mem = MemoryFile{bytes + start, (int64_t)size, 0};
    int64_t length = 0;
    if (!source_open(d, &length) || !format_ok(d->pcm.channels, d->rate)) {
        audio_decoder_end(d, nullptr, nullptr, nullptr);
        return nullptr;
    }
    int64_t samples = (int64_t)size * kSamplesPerByte;
    if (samples < kFloorSamples) samples = kFloorSamples;
    if (samples > AUDIO_MAX_SAMPLES) samples = AUDIO_MAX_SAMPLES;
    d->pcm.limit = samples / d->pcm.channels;
    // Every track plays at 48 kHz: a slower file may hold only as many frames as
    // fit the cap once resampled, and one that states more is refused here.
    int64_t at_rate = max_frames(d->pcm.channels);
    if (d->rate < AUDIO_RATE) at_rate = at_rate * d->rate / AUDIO_RATE;
    if (d->pcm.limit > at_rate) d->pcm.limit = at_rate;
    d->known = length > 0;
    // A stated length is allocated at once; otherwise the buffer grows from a guess.
    int64_t first = d->known ? length : kFirstGuessFrames;
    if (!d->known && first > d->pcm.limit) first = d->pcm.limit;
    if (first > d->pcm.limit || !pcm_reserve(&d->pcm, first)) {
        audio_decoder_end(d, nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (d->known) d->pcm.limit = length;
    return d;
}

bool audio_decoder_step(AudioDecoder *d)
{
    if (!d || d->state != DECODE_RUNNING) return false;
    PcmBuffer *p = &d->pcm;
    for (int64_t budget = kSliceFrames; budget > 0;) {
        int64_t room = pcm_room(p);
        if (room == 0) {
            // Longer than the file may be: refuse rather than keep a cut-off track.
            int16_t probe[AUDIO_MAX_CHANNELS];
            if (!d->known && source_read(d, probe, 1) != 0) p->frames = 0;
            break;
        }
        if (room > budget) room = budget;
        int64_t got = source_read(d, p->data + p->frames * p->channels, room);
        if (got < 0) { p->frames = 0; break; }
        if (got == 0) break;
        p->frames += got;
        budget -= got;
        if (budget > 0) continue;
        return true;
    }
    // The end of the stream says how long it is: the last block's padding goes.
    if (d->kind == DECODE_VORBIS && p->frames > 0 && d->last_granule > 0 && d->last_granule < p->frames)
        p->frames = d->last_granule;
    source_close(d);
    d->state = p->frames > 0 ? DECODE_DONE : DECODE_REFUSED;
    return false;
}

int64_t audio_decoder_end(AudioDecoder *d, int *channels, int *rate, int16_t **samples)
{
    if (channels) *channels = 0;
    if (rate) *rate = 0;
    if (samples) *samples = nullptr;
    if (!d) return 0;
    source_close(d);
    int64_t frames = 0;
    if (d->state == DECODE_DONE && channels && rate && samples) {
        frames = d->pcm.frames;
        *channels = d->pcm.channels;
        *rate = d->rate;
        *samples = d->pcm.data;
        d->pcm.data = nullptr;
    }
    std::free(d->pcm.data);
    std::free(d);
    return frames;
}

int64_t audio_decode_memory(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples)
{
    AudioDecoder *d = audio_decoder_open(bytes, size);
    while (audio_decoder_step(d)) {
    }
    return audio_decoder_end(d, channels, rate, samples);
}

int audio_decode_load()
{
    int ready = dynlib_open(&g_audio_decode.sndfile_library, &kSndfileLibrary, &g_audio_decode.sf);
    ready += dynlib_open(&g_audio_decode.ogg_library, &kOggLibrary, &g_audio_decode.og);
    ready += dynlib_open(&g_audio_decode.vorbis_library, &kVorbisLibrary, &g_audio_decode.vb);
    ready += dynlib_open(&g_audio_decode.mpeg_library, &kMpegLibrary, &g_audio_decode.mp);
    return ready;
}

// The built-in sounds: the client's own files, read with stb_vorbis.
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
    p->limit = max_frames(p->channels);
    int64_t length = stb_vorbis_stream_length_in_samples(v);
    if (length > p->limit) { stb_vorbis_close(v); return 0; }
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

int64_t audio_decode_vorbis(const unsigned char *bytes, size_t size, int *channels, int *rate,
                            int16_t **samples)
{
    *samples = nullptr;
    *channels = 0;
    *rate = 0;
    if (!bytes || size == 0) return 0;
    PcmBuffer p = {};
    int r = 0;
    int64_t n = decode_vorbis(bytes, size, &p, &r);
    if (n <= 0) { std::free(p.data); return 0; }
    *channels = p.channels;
    *rate = r;
    *samples = p.data;
    return n;
}
