// A test-side X client that holds the clipboard on a connection and a thread
// of its own and answers reads of it as told: with UTF8_STRING, with STRING
// only, in pieces (INCR), with a refusal, or never (a hung program).
#pragma once

#include <atomic>
#include <string>
#include <thread>

enum ClipboardAnswer { CLIP_ANSWER_UTF8, CLIP_ANSWER_STRING_ONLY, CLIP_ANSWER_INCR, CLIP_ANSWER_REFUSE, CLIP_ANSWER_NEVER };

struct FakeClipboardOwner {
    ClipboardAnswer answer = CLIP_ANSWER_UTF8;
    std::string bytes;                  // the text it hands out
    std::atomic<int> requests{0};       // reads it was asked for
    std::atomic<bool> stopping{false};
    void *display = nullptr;
    unsigned long window = 0;
    std::thread loop;

    // Holds the clipboard once this returns (false: no display); answers on its thread.
    bool start(ClipboardAnswer how, const std::string &text);
    void stop();                        // the thread ends and the connection closes (the clipboard has no owner)
    ~FakeClipboardOwner() { stop(); }
};
