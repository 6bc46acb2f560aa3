// Stand-in for the sound, music, interface and script messages until their
// modules land: each handler consumes its message and changes nothing.
#include "net/dispatch.h"

#include "net/game.h"

void net_on_purchase_prompt(GameState *, const uint8_t *, uint32_t) {}   // 0x27 purchase prompt
void net_on_script_message(GameState *, const uint8_t *, uint32_t) {}   // 0x82 script message
