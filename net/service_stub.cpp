// Stand-in for the clothing texture callback until the avatar textures land:
// a downloaded shirt, pants or head image changes nothing. Delete with it.
#include "net/game.h"

void on_clothing_texture_loaded(const char *, const unsigned char *, size_t, void *) {}
