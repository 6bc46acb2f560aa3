// The overlay routing table's cross-module entries: the screens' own (game
// pass prompt, catalog, avatar editor, friends panel, in-game menu), the
// game's menu_action behind the menu, and the local avatar's look the catalog
// and editor open with, and the remote players' user ids that the player
// card looks up by name. The game installs
// them at start-up; tests that drive the real screens through the routers
// install them too.
#pragma once

struct RoutingTargets;

void game_routing_install(RoutingTargets *t);
