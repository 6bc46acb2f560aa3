// Stand-in for the editor-embed link until it lands; delete with it.
#include "platform/studio_embed.h"

void studio_embed_configure(const char *, unsigned long long) {}
bool studio_embed_requested() { return false; }
void studio_embed_connect(GLFWwindow *) {}
void studio_embed_poll(GLFWwindow *) {}
