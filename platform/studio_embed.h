// Editor-embed link: the client's window placed inside the editor's window,
// laid out by messages from the editor over a local TCP link.
#pragma once

struct GLFWwindow;

void studio_embed_configure(const char *endpoint, unsigned long long parent); // "--studio-embed"
bool studio_embed_requested();                       // an endpoint was configured
void studio_embed_connect(GLFWwindow *window);       // connect and attach (platform_init)
void studio_embed_poll(GLFWwindow *window);          // apply arrived messages (each pass)
