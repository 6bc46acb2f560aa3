// Stand-ins for the screens the routers reach until they land (catalog, game
// pass prompt, avatar editor, friends panel, HUD chat and player
// list, home screen) and for an offline session: nothing is open, nothing is
// taken. Delete with them.
#pragma once

struct RoutingTargets;

void routing_fill_stand_ins(RoutingTargets *t);
