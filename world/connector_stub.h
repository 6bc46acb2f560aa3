// Stand-in for the connector joints until that module lands. Delete with it.
#pragma once

void world_update_constraints();   // joints between locally simulated bricks: none here
