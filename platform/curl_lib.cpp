// libcurl opened at its first use: the library through the shared loader, then
// its global set-up once, under one lock, before any handle is made.
#include "platform/curl_lib.h"

#include "platform/dynlib.h"
#include "platform/log.h"

#include <mutex>

static const char *const kCurlFiles[] = {"libcurl.so.4", nullptr};
static const char *const kCurlSymbols[] = {
    "curl_global_init", "curl_global_cleanup", "curl_easy_init",     "curl_easy_setopt",
    "curl_easy_perform", "curl_easy_getinfo",  "curl_easy_cleanup",  "curl_easy_strerror",
    "curl_slist_append", "curl_slist_free_all", "curl_free",         "curl_url",
    "curl_url_set",      "curl_url_get",       "curl_url_cleanup",   nullptr,
};
static const DynlibSpec kCurlLibrary = {"libcurl", kCurlFiles, kCurlSymbols, "web requests fail"};
static_assert(sizeof(CurlCalls) == (sizeof kCurlSymbols / sizeof *kCurlSymbols - 1) * sizeof(void *),
              "one function a symbol");

// The opened library, its functions and whether its global set-up succeeded.
static struct {
    std::mutex lock;
    Dynlib library;
    CurlCalls calls;
    bool tried, ready;
} g_curl_lib;

const CurlCalls *curl_lib()
{
    std::lock_guard<std::mutex> hold(g_curl_lib.lock);
    if (!g_curl_lib.tried) {
        g_curl_lib.tried = true;
        if (dynlib_open(&g_curl_lib.library, &kCurlLibrary, &g_curl_lib.calls)) {
            g_curl_lib.ready = g_curl_lib.calls.global_init(CURL_GLOBAL_ALL) == CURLE_OK;
            if (!g_curl_lib.ready) log_error("[Platform] HTTP library could not be initialised\n");
        }
    }
    return g_curl_lib.ready ? &g_curl_lib.calls : nullptr;
}

void curl_lib_cleanup()
{
    std::lock_guard<std::mutex> hold(g_curl_lib.lock);
    if (g_curl_lib.ready) g_curl_lib.calls.global_cleanup();
    g_curl_lib.ready = false;
    g_curl_lib.tried = false;
}
