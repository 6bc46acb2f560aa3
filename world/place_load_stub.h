// Stand-in for the place-file loader until world reset and spawn land: the
// callback that start-up hands a local place file to. Delete with it.
#pragma once

#include <cstddef>

void world_xml_loaded(const char *url, const unsigned char *body, size_t len, void *user); // place file read
