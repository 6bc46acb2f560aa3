// The recording download hook of the asset fetch for tests.
#include "tests/support/fetch_recorder.h"

#include "avatar/avatar.h"
#include "platform/worker.h"

// Stands in for the avatar download hook: each request is copied into one shared list, and nothing
// is answered until a test picks it by URL ending or by record. Answering leaves the list as it
// was, so a second reply with the same ending calls the same callbacks again.
std::vector<RecordedFetch> g_fetches;

void record_fetch(const char *url, HttpCallback cb, void *user) { g_fetches.push_back({url, cb, (intptr_t)user}); }

void fetch_recorder_install()
{
    g_fetches.clear();
    avatar_look_set_fetch(record_fetch);
}

void fetch_recorder_remove()
{
    avatar_look_set_fetch(nullptr);
    g_fetches.clear();
}

int fetch_recorder_reply(const std::string &suffix, const std::string &body)
{
    // Matches are copied first: a callback may request more, and growing g_fetches would
    // invalidate a loop over it.
    std::vector<RecordedFetch> due;
    for (const RecordedFetch &q : g_fetches)
        if (q.url.size() >= suffix.size() && q.url.compare(q.url.size() - suffix.size(), suffix.size(), suffix) == 0)
            due.push_back(q);
    for (const RecordedFetch &q : due)
        q.cb(q.url.c_str(), (const unsigned char *)body.data(), body.size(), (void *)q.tag);
    return (int)due.size();
}

void fetch_recorder_answer(const RecordedFetch &f, const std::string &body)
{
    f.cb(f.url.c_str(), body.empty() ? nullptr : (const unsigned char *)body.data(), body.size(), (void *)f.tag);
    worker_drain();   // and what the worker makes of it (pictures are decoded there)
}
