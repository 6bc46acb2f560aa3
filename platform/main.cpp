// Entry point of the quilgrove executable: finds the music decoding program
// beside it (platform/audio.h) while the command line's path still holds, then
// hands the command line to the game's start-up, which wires the modules together.
#include "net/game.h"
#include "platform/audio.h"

int main(int argc, char **argv)
{
    audio_child_locate(argc > 0 ? argv[0] : nullptr);
    return game_main(argc, argv);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the runtime's guess at where a dynamic TLS block starts
// misreads the GL driver's compiler library's block when it sits 16 bytes into
// a page, and the exit leak scan crashes on it; the scan goes without the guess
// (the same setting as the GL test programs', tests/support/gl_context.cpp).
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
