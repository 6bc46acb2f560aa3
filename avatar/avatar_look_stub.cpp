// Stand-in for the avatar look loader until it lands; delete with it.
#include "avatar/avatar_look_stub.h"

void avatar_load_body_templates() {}
void avatar_picture_loaded(const char *, const unsigned char *, size_t, void *) {}
