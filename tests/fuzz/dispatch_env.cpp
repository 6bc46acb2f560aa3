// Outside calls of the network code that the fuzz build stands in for, so the
// target links only the net/ files and the log: no audio device, settings
// file or game record behind them.
#include "net/game.h"
#include "platform/audio.h"
#include "platform/settings.h"

void music_stop() {}
int settings_effective_quality(const GameSettings *s) { return s->gfx_quality; }
void session_disconnect(const char *) {}
