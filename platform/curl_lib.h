// libcurl, opened at the first transfer instead of at start-up (platform/dynlib.h):
// the library and its TLS, name and compression libraries are mapped, and its
// global state set up, by the thread that first transfers, so a start maps none
// of them before its first frame and a client that fetches nothing never does.
// HTTP (platform/http.cpp) and the self-updater call libcurl only through it.
#pragma once

#include <curl/curl.h>

// libcurl's functions, in the order of the library's symbol list (curl_lib.cpp).
struct CurlCalls {
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_easy_init) easy_init;
    CURLcode (*easy_setopt)(CURL *curl, CURLoption option, ...);
    decltype(&curl_easy_perform) easy_perform;
    CURLcode (*easy_getinfo)(CURL *curl, CURLINFO info, ...);
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_free) free;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
};

// The library with its global state set up (the first call opens and sets it up,
// from any thread); null when it cannot be loaded or set up, said once on
// standard error, and every transfer then fails as a network error.
const CurlCalls *curl_lib();
void curl_lib_cleanup();   // releases the global state when it was set up; once no transfer runs
