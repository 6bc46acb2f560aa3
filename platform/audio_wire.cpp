// The message and whole writes both ends of the music decoding child use.
#include "platform/audio_wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Prepares a message with room for one byte and one descriptor, and writes a buffer in full
// however many write calls that takes.
void audio_wire_file_init(AudioWireFile *f)
{
    std::memset(f, 0, sizeof *f);
    // These pointers aim into *f itself, so the struct must stay where it is after this call.
    f->iov.iov_base = &f->byte;
    f->iov.iov_len = 1;
    f->m.msg_iov = &f->iov;
    f->m.msg_iovlen = 1;
    f->m.msg_control = f->control;
    f->m.msg_controllen = sizeof f->control;
}

bool audio_wire_write_all(int fd, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}
