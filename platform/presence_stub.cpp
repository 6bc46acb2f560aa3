// Stand-in for rich presence until it lands; delete with it.
#include "platform/presence.h"

void presence_init(const char *) {}
void presence_update(const char *, const char *, int, int, const char *, int, bool) {}
void presence_run_callbacks() {}
int presence_take_join() { return 0; }
void presence_shutdown() {}
