// Entry point of the quilgrove executable: hands the command line to the
// game's start-up, which wires the modules together, unless the client started
// this binary again to decode music (platform/audio.h).
#include "net/game.h"
#include "platform/audio.h"

int main(int argc, char **argv)
{
    int decoded = audio_child_main(argc, argv);
    if (decoded >= 0) return decoded;
    return game_main(argc, argv);
}
