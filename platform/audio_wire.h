// What passes between the client and its music decoding program
// (audio_child.cpp starts it; audio_decoder_main.cpp is its entry point): the
// message its file comes in, and the reply it writes back. Both ends are built
// from one tree for one machine, so the reply is in the machine's byte order.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// The reply:
//   0  4  magic "QGPC"
//   4  4  status (AUDIO_WIRE_DECODED, AUDIO_WIRE_REFUSED or AUDIO_WIRE_RESAMPLE_FAILED)
//   8  4  channels (1..AUDIO_MAX_CHANNELS when decoded, else 0)
//  12  4  rate (AUDIO_RATE when decoded, else 0)
//  16  8  frames (1..AUDIO_MAX_SAMPLES / channels when decoded, else 0)
//  24     frames x channels 16-bit samples, interleaved; then the end of the pipe.
struct AudioWireReply {
    char magic[4];
    uint32_t status, channels, rate;
    int64_t frames;
};
static_assert(sizeof(AudioWireReply) == 24, "the reply header is 24 bytes");
enum { AUDIO_WIRE_DECODED = 1, AUDIO_WIRE_REFUSED = 2, AUDIO_WIRE_RESAMPLE_FAILED = 3 };
inline constexpr char kAudioWireMagic[4] = {'Q', 'G', 'P', 'C'};

// The one message on the child's socket: a byte and a descriptor, the memory
// file holding the music.
struct AudioWireFile {
    char byte;
    struct iovec iov;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr m;
};

void audio_wire_file_init(AudioWireFile *f);                    // empty message pointing at its own fields
bool audio_wire_write_all(int fd, const void *data, size_t size); // whole write; false when the reader went or it failed
