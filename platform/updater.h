// Self-updater: the start-up version check and the replacement of the client.
#pragma once

void updater_parse_args(int argc);      // start-up hook (does nothing)
void updater_set_force(int flag);       // "--force-update"
void updater_check_and_update();        // may replace the process; returns when no update happened
bool updater_was_offline();             // the version check was unreachable
