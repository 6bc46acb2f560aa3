// Stand-in for the avatar look loader until it lands: what start-up calls of it.
// Delete with it.
#pragma once

#include <cstddef>

void avatar_load_body_templates();   // body part meshes of every avatar
void avatar_picture_loaded(const char *url, const unsigned char *body, size_t len, void *user); // guest picture
