// Generators of sound files for the decode tests: a plain tone written by
// libsndfile, and hostile files made in the tests rather than kept as big
// binaries: Ogg Vorbis streams whose setup states huge codebooks, an Ogg capture
// bomb, an AU file of 8 kHz G.723 audio, FLAC streams (optionally behind an
// ID3v2 tag), and a WAV file holding MP3 data. The small ones are also the
// audio fuzz corpus's seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a sine tone of `frames` frames to `path` with libsndfile in `format`
// (SF_FORMAT_*); false when the library refused it.
bool tone_write(const std::string &path, int format, int rate, int channels, int frames);
// The same tone's file bytes ("" when refused).
std::string tone_bytes(int format, int rate, int channels, int frames);

// An Ogg Vorbis stream (44.1 kHz mono, no audio packets) whose setup header
// declares `books` codebooks of 2^bits codewords each, all of length `bits`; the
// rest of the setup is the smallest the format allows.
std::string hostile_ogg_codebooks(int books, int bits);
// The bytes "OggS\xff\xff\xff" repeated up to `size` bytes: every capture
// pattern announces a page of 65 KB whose checksum fails.
std::string hostile_ogg_capture_bomb(size_t size);
// An AU file of G.723 (3 bits a sample) at 8 kHz: `data_bytes` zero bytes of audio.
std::string hostile_au_g723(size_t data_bytes);
// A FLAC stream of `blocks` blocks of 65535 frames of `channels` channels at
// `rate`, each subframe one constant value; its STREAMINFO states `total` frames
// (0: unknown). Some 7 + 3 x channels bytes a block.
std::string flac_constant(int rate, int channels, int blocks, uint64_t total);
// An ID3v2.4 tag of `body` bytes (one text frame and padding) before `file`.
std::string behind_id3(const std::string &file, size_t body);
// A RIFF WAVE file whose format is MPEG layer 3 (format tag 0x55) holding `mp3`.
std::string wav_holding_mp3(const std::string &mp3, int rate, int channels);
