// Stand-in for the place-file loader until it lands; delete with it.
#include "world/place_load_stub.h"

#include "platform/log.h"

void world_xml_loaded(const char *url, const unsigned char *body, size_t len, void *)
{
    if (!body || !len) log_error("Failed to load place file: %s\n", url ? url : "");
}
