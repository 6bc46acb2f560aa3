// Start-up of the client: command line, install root, desktop integration,
// window, and the main loop around the game's frame function.
#pragma once

int app_main(int argc, char **argv);   // whole program; returns the process exit code
