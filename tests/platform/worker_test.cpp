// The background worker: work off the calling thread, finishes on it in order, a
// full queue refused, jobs left at shutdown discarded, and a job in slices that
// lets the jobs given after it run between its slices.
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
    int index;
    std::thread::id worked_on, finished_on;
    std::vector<int> *order;
    bool discarded;
};

void work(void *p) { ((Job *)p)->worked_on = std::this_thread::get_id(); }
void finish(void *p)
{
    Job *j = (Job *)p;
    j->finished_on = std::this_thread::get_id();
    j->order->push_back(j->index);
}
void discard(void *p) { ((Job *)p)->discarded = true; }

TEST(Worker, WorkRunsBesideTheCallerAndFinishesInOrderOnIt)
{
    std::vector<int> order;
    std::vector<Job> jobs(40);
    for (int i = 0; i < 40; i++) {
        jobs[i] = Job{i, {}, {}, &order, false};
        ASSERT_TRUE(worker_submit(work, finish, discard, &jobs[i]));
    }
    worker_drain();
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(order[i], i);
        EXPECT_NE(jobs[i].worked_on, std::this_thread::get_id());
        EXPECT_EQ(jobs[i].finished_on, std::this_thread::get_id());
    }
    EXPECT_EQ(worker_pump(), 0) << "nothing is finished twice";
}

std::atomic<bool> g_release, g_running;
void wait_for_release(void *) {
    g_running = true;
    while (!g_release) std::this_thread::yield();
}

TEST(Worker, FullQueueRefusesAndShutdownDiscards)
{
    std::vector<int> order;
    g_release = g_running = false;
    std::vector<Job> jobs(WORKER_QUEUE_MAX + 2);
    jobs[0] = Job{0, {}, {}, &order, false};
    ASSERT_TRUE(worker_submit(wait_for_release, finish, discard, &jobs[0]));
    while (!g_running) std::this_thread::yield();   // the worker holds job 0: the queue is empty
    int taken = 1;
    for (int i = 1; i <= WORKER_QUEUE_MAX + 1; i++) {
        jobs[i] = Job{i, {}, {}, &order, false};
        if (worker_submit(work, finish, discard, &jobs[i])) taken++;
    }
    EXPECT_EQ(taken, WORKER_QUEUE_MAX + 1) << "the running job and a full queue; one more is refused";
    g_release = true;
    worker_shutdown();
    int discarded = 0;
    for (const Job &j : jobs) discarded += j.discarded ? 1 : 0;
    EXPECT_EQ(discarded + (int)order.size(), taken) << "every job taken is finished or discarded";
    EXPECT_TRUE(order.empty()) << "nothing is finished after the shutdown";
    // The worker starts again for the next job.
    Job again{7, {}, {}, &order, false};
    ASSERT_TRUE(worker_submit(work, finish, discard, &again));
    worker_drain();
    EXPECT_EQ(order.size(), 1u);
}

// What ran on the worker, in order: written there only, read after a drain.
std::vector<char> g_trail;
bool three_slices(void *)
{
    g_trail.push_back('s');
    return std::count(g_trail.begin(), g_trail.end(), 's') < 3;
}
void work_trail(void *) { g_trail.push_back('w'); }

TEST(Worker, JobInSlicesLetsLaterJobsRunBetweenSlices)
{
    std::vector<int> order;
    g_trail.clear();
    g_release = g_running = false;
    Job gate{0, {}, {}, &order, false}, sliced{1, {}, {}, &order, false}, plain{2, {}, {}, &order, false};
    ASSERT_TRUE(worker_submit(wait_for_release, finish, discard, &gate));
    while (!g_running) std::this_thread::yield();   // both jobs below wait behind the gate
    ASSERT_TRUE(worker_submit_steps(three_slices, finish, discard, &sliced));
    ASSERT_TRUE(worker_submit(work_trail, finish, discard, &plain));
    g_release = true;
    worker_drain();
    EXPECT_EQ(std::string(g_trail.begin(), g_trail.end()), "swss");
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1})) << "the sliced job ends after the job given while it ran";
}

}  // namespace
