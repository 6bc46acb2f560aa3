// HTTP client: blocking GET and POST (start-up, upload thread), multipart
// uploads, and the asynchronous queue of downloads and form POSTs (48 slots
// under one mutex, a detached worker per request, requests beyond them waiting
// in order) whose callbacks run on the main thread. Local asset files go
// through the same entry. The main thread never waits on it.
#pragma once

#include <cstddef>

// An asynchronous download's result, delivered on the main thread; body is null
// and len 0 on failure. The body belongs to the HTTP client and is freed after return,
// unless the callback takes it (http_take_body).
typedef void (*HttpCallback)(const char *url, const unsigned char *body, size_t len, void *user);

struct HttpFormField { const char *name; const char *value; };  // one text part of a multipart upload

extern const char HTTP_ERROR_NETWORK[];   // last-error text after a failed request: "Network error"

bool http_init();                                                  // the queue, before any request (libcurl opens at the first transfer)
char *http_get(const char *url, size_t *out_len);                 // blocking GET: NUL-terminated body (caller frees) or null
char *http_post(const char *url, const char *form, size_t *out_len); // blocking POST of a URL-encoded form; null form gives null
char *http_post_multipart(const char *url, const char *session_token, const HttpFormField *fields, int field_count,
                          const char *file_field, const char *file_name, const unsigned char *data, size_t data_len,
                          size_t *out_len);                        // blocking multipart upload of text fields and one PNG
const char *http_last_error();                                     // blocking calls: "Network error" after a failure, "" after a success
const char *http_completion_error();                               // in a download's callback: why it failed ("" none known)
long http_completion_status();                                     // in a download's callback: the HTTP status (0 none: a file, a failure)
// In a download's callback, given the body it was handed: that body, now the caller's to
// free() (it may be written to); null when body is not the one being delivered or was
// taken already. Saves copying a large body.
unsigned char *http_take_body(const unsigned char *body);
void http_get_async(const char *url, HttpCallback cb, void *user); // queue a download, or read an asset file at once
void http_get_async_public(const char *url, HttpCallback cb, void *user); // queue a download from public addresses only
void http_post_async(const char *url, const char *form, HttpCallback cb, void *user); // queue a form POST (form copied)
struct sockaddr;
bool http_address_is_internal(const struct sockaddr *address);    // loopback, private, link-local and the like
void http_set_internal_rule(bool (*internal)(const struct sockaddr *address)); // tests: what public-only requests refuse (null: the above)
int http_pump_completions();                                       // main loop: callbacks of finished downloads and worker jobs; -> how many
void http_set_timeouts_ms(long connect_ms, long total_ms);         // override every transfer's time-outs (0, 0: defaults)
void http_set_ca_file(const char *pem_path);                       // tests: trust only these certificates (null: the system's)
void http_shutdown();                                              // drop undelivered results, wait briefly for workers
