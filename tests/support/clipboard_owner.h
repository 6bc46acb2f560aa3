// A test-side X client that holds the clipboard on a connection and a thread
// of its own and answers reads of it as told: with UTF8_STRING, with STRING
// only, in pieces (INCR), with a refusal, never (a hung program), or held
// until released (a slow one, answering a read its reader gave up on).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

enum ClipboardAnswer { CLIP_ANSWER_UTF8, CLIP_ANSWER_STRING_ONLY, CLIP_ANSWER_INCR, CLIP_ANSWER_REFUSE, CLIP_ANSWER_NEVER,
                       CLIP_ANSWER_HELD };

struct FakeClipboardOwner {
    ClipboardAnswer answer = CLIP_ANSWER_UTF8;
    std::string bytes;                  // the text it hands out
    std::atomic<int> requests{0};       // reads it was asked for
    std::atomic<bool> stopping{false};
    // Held answers: release() has the thread send them (UTF-8, with the text
    // and the request's own property and time) and returns once the server has them.
    std::atomic<bool> release_wanted{false};
    std::atomic<int> released{0};
    // Runs on the thread before each answer (another owner's release, say).
    std::function<void()> before_answer;
    // Answers only once the reader has taken what the asked-for property
    // already holds, as a patient owner would: a reader that read an earlier
    // answer out of that property then has its text before this one is written.
    bool wait_for_property_read = false;
    void *display = nullptr;
    unsigned long window = 0;
    std::thread loop;

    // Holds the clipboard once this returns (false: no display); answers on its thread.
    bool start(ClipboardAnswer how, const std::string &text);
    bool release();                     // false: the thread is gone
    void stop();                        // the thread ends and the connection closes (the clipboard has no owner)
    ~FakeClipboardOwner() { stop(); }
};
