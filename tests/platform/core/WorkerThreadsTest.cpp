// Worker threads: every job posted runs once, beside the caller, on at most the threads allowed,
// which are kept from job to job; jobs not begun are dropped on request and when the workers go,
// while a job running then finishes first.
#include "PlatformWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Holds every job posted behind it until opened.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> waiting = opened.get_future().share();
    void open() { opened.set_value(); }
};

} // namespace

TEST(WorkerThreads, EveryJobRunsOnceOnAtMostTheThreadsAllowed) {
    for (const size_t most : {size_t(1), size_t(3), size_t(8)}) {
        SCOPED_TRACE(std::to_string(most) + " threads at most");
        std::atomic<int> ran{0}, running{0}, busiest{0};
        std::mutex idsMutex;
        std::set<std::thread::id> ids;
        {
            platform::WorkerThreads workers(most);
            std::vector<std::future<int>> results;
            for (int k = 0; k < 200; ++k) {
                auto task = std::make_shared<std::packaged_task<int()>>([&, k] {
                    const int now = ++running;
                    int seen = busiest.load();
                    while (now > seen && !busiest.compare_exchange_weak(seen, now)) {
                    }
                    {
                        std::lock_guard<std::mutex> lock(idsMutex);
                        ids.insert(std::this_thread::get_id());
                    }
                    if (k % 17 == 0) std::this_thread::sleep_for(1ms);
                    --running;
                    ++ran;
                    return k * k;
                });
                results.push_back(task->get_future());
                workers.post([task] { (*task)(); });
            }
            for (int k = 0; k < 200; ++k)
                EXPECT_EQ(results[size_t(k)].get(), k * k);
            EXPECT_LE(workers.threads(), most);
            EXPECT_GE(workers.threads(), 1u);
        }
        EXPECT_EQ(ran.load(), 200);
        EXPECT_LE(size_t(busiest.load()), most);
        EXPECT_LE(ids.size(), most);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    }
}

TEST(WorkerThreads, ThreadsAreKeptFromJobToJob) {
    platform::WorkerThreads workers(4);
    EXPECT_EQ(workers.threads(), 0u);
    std::set<std::thread::id> ids;
    // One job at a time, each posted once the thread before it waits again: the one thread made
    // for the first job runs every one after it.
    for (int k = 0; k < 50; ++k) {
        std::promise<std::thread::id> id;
        std::future<std::thread::id> got = id.get_future();
        workers.post([&id] { id.set_value(std::this_thread::get_id()); });
        ids.insert(got.get());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (workers.idle() < workers.threads() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        ASSERT_EQ(workers.idle(), workers.threads());
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(workers.threads(), 1u);
}

TEST(WorkerThreads, JobsNotBegunAreDroppedAndRunningOnesFinish) {
    Gate gate;
    std::atomic<int> ran{0};
    std::promise<void> started;
    std::future<void> startedFuture = started.get_future();
    auto dropped = std::make_shared<std::packaged_task<int()>>([&] { return ++ran; });
    std::future<int> droppedResult = dropped->get_future();
    {
        platform::WorkerThreads workers(1);
        workers.post([&] {
            started.set_value();
            gate.waiting.wait();
            ++ran;
        });
        startedFuture.wait();
        workers.post([task = std::move(dropped)] { (*task)(); });
        workers.dropWaiting();
        // A job posted after the drop runs.
        std::promise<void> later;
        std::future<void> laterDone = later.get_future();
        workers.post([&] {
            ++ran;
            later.set_value();
        });
        gate.open();
        laterDone.wait();
        EXPECT_EQ(ran.load(), 2);
        EXPECT_THROW(droppedResult.get(), std::future_error);
    }
    EXPECT_EQ(ran.load(), 2);

    // Going away: the running job finishes, the waiting ones never start.
    Gate second;
    std::atomic<int> finished{0}, begun{0};
    std::promise<void> running;
    std::future<void> isRunning = running.get_future();
    auto leaving = std::make_unique<platform::WorkerThreads>(1);
    leaving->post([&] {
        ++begun;
        running.set_value();
        second.waiting.wait();
        ++finished;
    });
    for (int k = 0; k < 5; ++k)
        leaving->post([&] { ++begun; });
    isRunning.wait();
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        second.open();
    });
    leaving.reset();
    opener.join();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(begun.load(), 1);
}

// A job that throws ends there: the thread goes on with the next job, the process goes on, and
// the job is counted as failed (a packaged task's future receives what it threw).
TEST(WorkerThreads, AJobThatThrowsEndsAloneAndIsCounted) {
    platform::WorkerThreads workers(1);
    workers.post([] { throw std::runtime_error("thrown by a bare job"); });
    auto task = std::make_shared<std::packaged_task<int()>>([]() -> int { throw std::bad_alloc(); });
    std::future<int> failed = task->get_future();
    workers.post([task] { (*task)(); });
    std::promise<int> after;
    std::future<int> ran = after.get_future();
    workers.post([&after] { after.set_value(7); });
    EXPECT_EQ(ran.get(), 7);
    EXPECT_THROW(failed.get(), std::bad_alloc);
    EXPECT_EQ(workers.failedJobs(), 1u);
    EXPECT_EQ(workers.threads(), 1u);
}
