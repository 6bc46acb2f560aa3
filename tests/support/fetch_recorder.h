// Downloads of the avatar code caught for tests: the fetch hook records each
// request (URL, callback, user value) so a test can answer it with its own bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/http.h"

struct FetchRequest {
    std::string url;
    HttpCallback cb;
    void *user;
};

void fetch_recorder_install();                          // avatar downloads are recorded from now on
void fetch_recorder_remove();                           // back to the HTTP client, record emptied
std::vector<FetchRequest> &fetch_recorder_requests();   // what was asked so far
int fetch_recorder_reply(const std::string &suffix, const std::string &body); // answer each URL ending so; count answered
