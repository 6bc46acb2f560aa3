// The background worker: one thread, a queue of jobs in order, and the done jobs
// waiting for the main thread's pump.
#include "platform/worker.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

struct WorkerJob {
    WorkerFn work, finish, discard;
    WorkerStepFn step;   // instead of work: a job in slices
    void *job;
};

// Lives from the first job to worker_shutdown; the thread starts with the first job.
static struct {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<WorkerJob> waiting, done;
    std::thread thread;
    bool running, stopping, busy;
    bool exit_hook;   // worker_shutdown is registered to run at exit
} g_worker;

static void worker_main()
{
    std::unique_lock<std::mutex> hold(g_worker.lock);
    for (;;) {
        g_worker.wake.wait(hold, [] { return g_worker.stopping || !g_worker.waiting.empty(); });
        if (g_worker.stopping) break;
        WorkerJob j = g_worker.waiting.front();
        g_worker.waiting.pop_front();
        g_worker.busy = true;
        hold.unlock();
        bool more = false;
        if (j.step) more = j.step(j.job);
        else if (j.work) j.work(j.job);
        hold.lock();
        g_worker.busy = false;
        if (more) g_worker.waiting.push_back(j);
        else g_worker.done.push_back(j);
        g_worker.idle.notify_all();
    }
}

static bool submit(const WorkerJob &j)
{
    std::lock_guard<std::mutex> hold(g_worker.lock);
    if (g_worker.waiting.size() + g_worker.done.size() >= WORKER_QUEUE_MAX) return false;
    if (!g_worker.running) {
        // A program that never shuts the worker down still stops it before its records go.
        if (!g_worker.exit_hook) g_worker.exit_hook = std::atexit(worker_shutdown) == 0;
        g_worker.stopping = false;
        g_worker.thread = std::thread(worker_main);
        g_worker.running = true;
    }
    g_worker.waiting.push_back(j);
    g_worker.wake.notify_one();
    return true;
}

bool worker_submit(WorkerFn work, WorkerFn finish, WorkerFn discard, void *job)
{
    return submit(WorkerJob{work, finish, discard, nullptr, job});
}

bool worker_submit_steps(WorkerStepFn step, WorkerFn finish, WorkerFn discard, void *job)
{
    return submit(WorkerJob{nullptr, finish, discard, step, job});
}

int worker_pump()
{
    int n = 0;
    for (;;) {
        WorkerJob j;
        {
            std::lock_guard<std::mutex> hold(g_worker.lock);
            if (g_worker.done.empty()) return n;
            j = g_worker.done.front();
            g_worker.done.pop_front();
        }
        // Outside the lock: a finish may give the worker new jobs.
        if (j.finish) j.finish(j.job);
        n++;
    }
}

void worker_drain()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(g_worker.lock);
            g_worker.idle.wait(hold, [] { return g_worker.waiting.empty() && !g_worker.busy; });
        }
        if (worker_pump() == 0) {
            std::lock_guard<std::mutex> hold(g_worker.lock);
            if (g_worker.waiting.empty() && !g_worker.busy && g_worker.done.empty()) return;
        }
    }
}

void worker_shutdown()
{
    std::deque<WorkerJob> left;
    {
        std::lock_guard<std::mutex> hold(g_worker.lock);
        if (!g_worker.running) return;
        g_worker.stopping = true;
        g_worker.wake.notify_all();
    }
    g_worker.thread.join();
    {
        std::lock_guard<std::mutex> hold(g_worker.lock);
        left.swap(g_worker.waiting);
        for (const WorkerJob &j : g_worker.done) left.push_back(j);
        g_worker.done.clear();
        g_worker.running = false;
    }
    for (const WorkerJob &j : left)
        if (j.discard) j.discard(j.job);
}
