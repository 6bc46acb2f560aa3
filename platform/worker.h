// Work that must not hold up the frame (picture and music decoding, mesh reading and
// decimation) runs on one background thread; each job's finish runs on the main
// thread, from the main loop's pump (http_pump_completions calls worker_pump), in
// the order their work ended: the order they were given, save that a job in
// slices ends after the jobs given while it ran.
#pragma once

typedef void (*WorkerFn)(void *job);

enum { WORKER_QUEUE_MAX = 512 };   // jobs waiting or done and not yet finished

// work(job) on the worker, then finish(job) on the main thread; discard(job) (may be
// null) instead of finish when the worker shuts down first. False: the queue is full
// and nothing was taken (the caller still owns the job).
bool worker_submit(WorkerFn work, WorkerFn finish, WorkerFn discard, void *job);
// A long job in slices: step(job) on the worker, again while it returns true, each
// time behind the jobs given meanwhile, so that it holds up none of them for more
// than a slice; then finish(job) as above.
typedef bool (*WorkerStepFn)(void *job);
bool worker_submit_steps(WorkerStepFn step, WorkerFn finish, WorkerFn discard, void *job);
int worker_pump();                 // main thread: finish every job done so far; -> how many
void worker_drain();               // main thread: wait for every job given so far and finish it
void worker_shutdown();            // stop the thread; jobs not finished are discarded
