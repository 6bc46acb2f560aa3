// Stand-in for the connector joints until that module lands: no joints are
// created from connectors. Delete with it.
#include "world/connector_stub.h"

void world_update_constraints() {}
