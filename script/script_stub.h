// What the script engine's stand-in recorded: the LocalScripts the game asked
// it to start, so the game's queue can be checked before the engine lands.
// Delete with the stand-in.
#pragma once

#include <cstdint>

constexpr int SCRIPT_STUB_STARTS_MAX = 128;

struct ScriptStubStart {
    int32_t part, instance;           // entity or -1, container or -1
    char source[64];                  // the start of the source text
};

int script_stub_start_count();                      // starts recorded since the last clear
const ScriptStubStart *script_stub_start(int i);    // null outside 0..count-1
void script_stub_clear();                           // forget the starts; accept again
void script_stub_refuse(bool refuse);               // starts fail (return 0) while set
int script_stub_messages(const char **name, uint32_t *len); // server messages handed over; the last one
