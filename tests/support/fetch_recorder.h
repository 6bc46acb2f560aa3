// A download hook for the one asset fetch that records each request in place of
// fetching it, so tests can see the addresses and answer with bodies of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http.h"

struct RecordedFetch {
    std::string url;
    HttpCallback cb;
    intptr_t tag;   // the request's user value
};

extern std::vector<RecordedFetch> g_fetches;                    // every request since the last clear
void record_fetch(const char *url, HttpCallback cb, void *user); // AvatarFetchFn
void fetch_recorder_install();                                  // record_fetch becomes the hook, record emptied
void fetch_recorder_remove();                                   // back to the HTTP client, record emptied
int fetch_recorder_reply(const std::string &suffix, const std::string &body); // answer each URL ending so; count answered
void fetch_recorder_answer(const RecordedFetch &f, const std::string &body); // answer one request (and drain the
                                                                             // worker); "" = a failed download
