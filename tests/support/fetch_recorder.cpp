// Recording fetch hook of the avatar code for tests (see fetch_recorder.h).
#include "tests/support/fetch_recorder.h"

#include "avatar/avatar.h"

std::vector<FetchRequest> &fetch_recorder_requests()
{
    static std::vector<FetchRequest> requests;
    return requests;
}

static void record(const char *url, HttpCallback cb, void *user) { fetch_recorder_requests().push_back({url, cb, user}); }

void fetch_recorder_install()
{
    fetch_recorder_requests().clear();
    avatar_look_set_fetch(record);
}

void fetch_recorder_remove()
{
    avatar_look_set_fetch(nullptr);
    fetch_recorder_requests().clear();
}

int fetch_recorder_reply(const std::string &suffix, const std::string &body)
{
    std::vector<FetchRequest> due;
    for (const FetchRequest &q : fetch_recorder_requests())
        if (q.url.size() >= suffix.size() && q.url.compare(q.url.size() - suffix.size(), suffix.size(), suffix) == 0)
            due.push_back(q);
    for (const FetchRequest &q : due) q.cb(q.url.c_str(), (const unsigned char *)body.data(), body.size(), q.user);
    return (int)due.size();
}
