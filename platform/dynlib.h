// Libraries the client loads at their first use rather than at start-up (the
// sound device and decoders, SVG pictures), so that a program start maps only
// what the first screen draws with. A caller names the library's files and the
// functions it needs; a library or function that is missing is said once on
// standard error and its feature stays off, never a crash.
#pragma once

struct DynlibSpec {
    const char *label;              // the library as messages name it: "SDL2"
    const char *const *files;       // file names tried in order, null-terminated
    const char *const *symbols;     // the functions, null-terminated, in the order of the caller's table
    const char *without;            // what is lost without it: "sound is off"
};

struct Dynlib {
    int state;                      // DYNLIB_UNTRIED, DYNLIB_READY or DYNLIB_MISSING
    void *handle;                   // held for the whole run, never closed
};

enum { DYNLIB_UNTRIED = 0, DYNLIB_READY = 1, DYNLIB_MISSING = -1 };

// Opens the library on the first call and fills `table` (one function pointer a
// symbol, in their order); every later call returns the first call's answer at
// once. Safe from any thread. False when a file or a function is missing.
bool dynlib_open(Dynlib *lib, const DynlibSpec *spec, void *table);

// Keeps every library now loaded whose file name ends in `suffix` mapped until
// the process exits, whoever opened it: the GL driver a context loads stays, so
// that what it still holds at exit is named in a leak report rather than lost
// with its unmapped module. Returns how many were kept.
int dynlib_keep_loaded(const char *suffix);
