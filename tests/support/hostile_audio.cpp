/*
 * Builds sound files byte by byte in memory, and writes a plain sine tone through libsndfile. For
 * Ogg, setup fields go bit by bit through BitWriter into packets, and ogg_page then adds the
 * lacing, sequence number and checksum. The AU, FLAC, ID3 and WAV builders append their fields to
 * strings in the byte order their format wants, with sizes and checksums worked out from what was
 * already built. The ID3 and WAV wrappers take finished file bytes, so a FLAC stream can be passed
 * on to the first. No state is kept between calls; only the tone functions touch the disk.
 */
#include "tests/support/hostile_audio.h"

#include "tests/support/temp_files.h"

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace {

// Bits packed least significant first, as Vorbis reads them.
struct BitWriter {
    std::string bytes;
    // Starting at 8 means the last byte counts as full, so the first put opens a new byte. That
    // lets a caller fill bytes with a whole-byte prefix first, as the setup header does with its 7
    // bytes.
    int used = 8;   // bits used in the last byte
    // Appends the low count bits of v, at most 64. On a fresh byte put(5, 3) sets bits 0 and 2,
    // giving 0x05; put(1, 1) after it sets bit 3, giving 0x0d.
    void put(uint64_t v, int count)
    {
        for (int i = 0; i < count; i++) {
            if (used == 8) bytes.push_back(0), used = 0;
            if ((v >> i) & 1) bytes.back() = (char)(bytes.back() | (1 << used));
            used++;
        }
    }
};

// Ogg's checksum runs from the top bit down, starts at 0 and has no final inversion, so the common
// zlib crc32 would give other values. The page's own checksum field must still be zero when this
// runs.
uint32_t ogg_crc(const std::string &page)
{
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= (uint32_t)c << 24;
        for (int k = 0; k < 8; k++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Overwrites four existing bytes, low byte first; at + 4 must not pass the end of s.
void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}

// One page holding whole packets (each under 255 x 255 bytes).
std::string ogg_page(const std::vector<std::string> &packets, int sequence, bool first)
{
    std::string lacing, body;
    for (const std::string &p : packets) {
        size_t n = p.size();
        // A packet's length is a run of 255s closed by one value below 255: 300 gives 255, 45 and
        // exactly 255 gives 255, 0. Without the closing value, even a zero, the packet would count
        // as continued on the next page.
        for (; n >= 255; n -= 255) lacing.push_back((char)255);
        lacing.push_back((char)n);
        body += p;
    }
    std::string page = "OggS";
    page.push_back(0);                  // version
    page.push_back(first ? 2 : 0);      // beginning of stream
    page.append(8, 0);                  // granule position
    page.append(4, 0);                  // serial number
    page.append(4, 0);                  // sequence
    page.append(4, 0);                  // checksum
    // The count is a single byte, so all packets of the page together may use at most 255 lacing
    // values.
    page.push_back((char)lacing.size());
    page += lacing + body;
    // The offsets follow from the fields above: 4 + 1 + 1 + 8 = 14 for the serial number, then 18
    // and 22. The checksum goes in last, as it covers the other two and the body.
    put32(page, 14, 0x51475143u);
    put32(page, 18, (uint32_t)sequence);
    put32(page, 22, ogg_crc(page));
    return page;
}

void put_be32(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; i--) s.push_back((char)(v >> (8 * i)));
}

}  // namespace

// Needs books from 1 to 256, stored minus one in 8 bits, and bits from 1 to 23, so that 2^bits
// fits the 24-bit entry count. Each codebook takes 75 + bits bits: with bits at 20, 95 bits
// declare 1,048,576 entries.
std::string hostile_ogg_codebooks(int books, int bits)
{
    std::string id("\x01vorbis", 7);
    id.append(4, 0);                          // version
    id.push_back(1);                          // channels
    id += std::string("\x44\xac\x00\x00", 4); // 44100 Hz
    id.append(12, 0);                         // bitrates
    id.push_back((char)0xb8);                 // block sizes 256 and 2048
    id.push_back(1);                          // framing
    std::string comment("\x03vorbis", 7);
    comment.append(8, 0);                     // vendor length, no comments
    comment.push_back(1);
    BitWriter w;
    w.bytes = std::string("\x05vorbis", 7);
    w.put((uint64_t)(books - 1), 8);
    for (int b = 0; b < books; b++) {
        w.put(0x564342, 24);
        w.put(1, 16);                 // one dimension
        w.put(1ull << bits, 24);      // entries
        w.put(1, 1);                  // ordered: one run of equal lengths
        w.put((uint64_t)(bits - 1), 5);
        // The run length is as wide as the number of entries still to describe, here bits + 1: for
        // bits = 3, the 8 entries need 4 bits. 2^bits codewords of length bits fill the code tree
        // exactly.
        w.put(1ull << bits, bits + 1);
        w.put(0, 4);                  // no lookup
    }
    w.put(0, 6), w.put(0, 16);        // one time entry, 0
    w.put(0, 6), w.put(1, 16);        // one floor of type 1:
    w.put(0, 5), w.put(0, 2), w.put(4, 4);   // no partitions, multiplier 1, range bits 4
    w.put(0, 6), w.put(0, 16);        // one residue of type 0:
    w.put(0, 24), w.put(0, 24), w.put(0, 24), w.put(0, 6), w.put(0, 8);   // empty, book 0
    w.put(0, 3), w.put(0, 1);         // no cascade
    w.put(0, 6), w.put(0, 16);        // one mapping of type 0:
    w.put(0, 1), w.put(0, 1), w.put(0, 2);   // one submap, no coupling
    w.put(0, 8), w.put(0, 8), w.put(0, 8);   // time, floor 0, residue 0
    w.put(0, 6);                      // one mode:
    w.put(0, 1), w.put(0, 16), w.put(0, 16), w.put(0, 8);
    w.put(1, 1);                      // framing
    // Vorbis wants the identification header alone on the first page; the comment and setup
    // packets share the second.
    return ogg_page({id}, 0, true) + ogg_page({comment, w.bytes}, 1, false);
}

std::string hostile_ogg_capture_bomb(size_t size)
{
    // Only whole 7-byte patterns are added, so a size of 20 gives 14 bytes.
    std::string out;
    while (out.size() + 7 <= size) out += std::string("OggS\xff\xff\xff", 7);
    return out;
}

std::string hostile_au_g723(size_t data_bytes)
{
    std::string out = ".snd";
    // Six 32-bit fields, the magic included, make the 24 bytes. At 3 bits a sample, 3000 data
    // bytes stand for 8000 samples, one second.
    put_be32(out, 24);                        // header size
    put_be32(out, (uint32_t)data_bytes);
    put_be32(out, 25);                        // G.723, 3 bits
    put_be32(out, 8000);
    put_be32(out, 1);
    out.append(data_bytes, 0);
    return out;
}

std::string flac_constant(int rate, int channels, int blocks, uint64_t total)
{
    auto crc8 = [](const std::string &b) {
        unsigned c = 0;
        for (unsigned char x : b) {
            c ^= x;
            for (int k = 0; k < 8; k++) c = (c & 0x80 ? (c << 1) ^ 0x07 : c << 1) & 0xff;
        }
        return (char)c;
    };
    auto crc16 = [](const std::string &b) {
        unsigned c = 0;
        for (unsigned char x : b) {
            c ^= (unsigned)x << 8;
            for (int k = 0; k < 8; k++) c = (c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1) & 0xffff;
        }
        return c;
    };
    std::string out = "fLaC";
    out += std::string("\x80\x00\x00\x22", 4);   // last block, STREAMINFO, 34 bytes
    // The bytes not set here stay zero, which FLAC reads as unknown frame sizes and no MD5
    // signature.
    unsigned char info[34] = {0xff, 0xff, 0xff, 0xff};   // block sizes 65535
    // 20 bits rate, 3 bits channels-1, 5 bits bits-1 (15), 36 bits total frames
    uint64_t v = ((uint64_t)rate << 44) | ((uint64_t)(channels - 1) << 41) | (15ull << 36) | total;
    // The packed 64 bits go out high byte first at offset 10. The total must stay below 2^36, or
    // it would spill into the sample size bits.
    for (int i = 0; i < 8; i++) info[10 + i] = (unsigned char)(v >> (56 - 8 * i));
    out.append((const char *)info, sizeof info);
    char rate_code = rate == 48000 ? 0x0a : rate == 8000 ? 0x04 : 0x09;   // 0x09: 44.1 kHz
    for (int n = 0; n < blocks; n++) {
        // fixed blocks, the size in 16 bits after the header; independent channels of 16 bits
        std::string f = {'\xff', '\xf8', (char)(0x70 | rate_code), (char)(((channels - 1) << 4) | 0x08)};
        // The block number is coded as in UTF-8: 200 becomes 0xc3 0x88. Two bytes reach 2047, so
        // blocks may be at most 2048.
        if (n < 0x80) f.push_back((char)n);
        else f.push_back((char)(0xc0 | (n >> 6))), f.push_back((char)(0x80 | (n & 0x3f)));
        // The header holds the block size minus one, 0xfffe for 65535.
        f.push_back('\xff'), f.push_back('\xfe');
        // The CRC-8 covers the header alone and the later CRC-16 covers everything before it, this
        // byte included, so the order matters. An early stereo block comes to 16 bytes for 65535
        // frames.
        f.push_back(crc8(f));
        for (int c = 0; c < channels; c++) f += std::string("\x00\x10\x00", 3);   // constant 0x1000
        unsigned c16 = crc16(f);
        f.push_back((char)(c16 >> 8)), f.push_back((char)c16);
        out += f;
    }
    return out;
}

std::string behind_id3(const std::string &file, size_t body)
{
    std::string tag = "ID3";
    tag += std::string("\x04\x00\x00", 3);   // version 2.4, no flags
    // The size is written 7 bits to a byte with the top bit clear, and leaves out the 10-byte tag
    // header: 300 becomes 00 00 02 2c. The body must stay below 2^28.
    for (int i = 3; i >= 0; i--) tag.push_back((char)((body >> (7 * i)) & 0x7f));
    std::string frame = "TIT2";
    std::string text = std::string("\x03", 1) + "Title";
    for (int i = 3; i >= 0; i--) frame.push_back((char)((text.size() >> (7 * i)) & 0x7f));
    frame.append(2, 0);
    frame += text;
    if (frame.size() < body) frame.append(body - frame.size(), 0);
    // The frame is 16 bytes before padding, so this cuts it only for a smaller body. Either way
    // the tag is as long as its size field says.
    frame.resize(body);
    return tag + frame + file;
}

std::string wav_holding_mp3(const std::string &mp3, int rate, int channels)
{
    auto le = [](std::string &s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) s.push_back((char)(v >> (8 * i)));
    };
    std::string fmt;
    le(fmt, 0x55, 2);                 // MPEG layer 3
    le(fmt, (uint32_t)channels, 2);
    le(fmt, (uint32_t)rate, 4);
    le(fmt, 16000, 4);                // bytes a second
    le(fmt, 1, 2);                    // block align
    le(fmt, 0, 2);                    // bits a sample
    le(fmt, 12, 2);                   // extra bytes: the MPEG layer 3 record
    le(fmt, 1, 2), le(fmt, 2, 4), le(fmt, 417, 2), le(fmt, 1, 2), le(fmt, 1393, 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes. The format record is 30 bytes, so 1000 bytes
    // of MP3 give 4 + 8 + 30 + 8 + 1000 = 1050.
    le(out, (uint32_t)(4 + 8 + fmt.size() + 8 + mp3.size()), 4);
    out += "WAVEfmt ";
    le(out, (uint32_t)fmt.size(), 4);
    out += fmt + "data";
    le(out, (uint32_t)mp3.size(), 4);
    return out + mp3;
}

bool tone_write(const std::string &path, int format, int rate, int channels, int frames)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Samples are interleaved, and channels after the first carry the tone inverted, so a stereo
    // pair added together cancels to silence.
    std::vector<float> s((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            s[(size_t)i * channels + c] = 0.5f * (float)std::sin(2 * M_PI * 440.0 * i / rate) * (c ? -1.0f : 1.0f);
    bool ok = sf_writef_float(f, s.data(), frames) == frames;
    sf_close(f);
    return ok;
}

std::string tone_bytes(int format, int rate, int channels, int frames)
{
    std::string path = test_temp_dir("tone") + "/tone";
    return tone_write(path, format, rate, channels, frames) ? test_read_file(path) : "";
}
