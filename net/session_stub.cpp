// Stand-in for what the network step needs of the avatar until its look
// colour is re-applied here.
#include "net/dispatch.h"
#include "net/session.h"

#include "net/game.h"

void avatar_reapply_look_colour(GameState *) {}
