// Stand-in for the self-updater until it lands; delete with it.
#include "platform/updater.h"

void updater_parse_args(int) {}
void updater_set_force(int) {}
void updater_check_and_update() {}
bool updater_was_offline() { return false; }
