// Entry point of the quilgrove executable: hands the command line to the
// game's start-up, which wires the modules together.
#include "net/game.h"

int main(int argc, char **argv) { return game_main(argc, argv); }
