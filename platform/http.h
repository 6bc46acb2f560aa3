// HTTP client: blocking GET and POST, multipart uploads, and the asynchronous
// fetch queue whose callbacks run on the main thread.
#pragma once

#include <cstddef>

// An asynchronous download's result, delivered on the main thread; body is null
// and len 0 on failure. The body belongs to the HTTP client and is freed after return.
typedef void (*HttpCallback)(const char *url, const unsigned char *body, size_t len, void *user);

void http_pump_completions();   // main loop: run the callbacks of finished downloads
