// Threads kept for jobs that run beside the caller. A job given to a thread that has just run
// another finds the code and tables it needs still warm in that core's caches, where a thread
// made for each job starts cold and costs its making and ending on top.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerThreads {
  public:
    // At most `most` threads (at least 1), each made only when a job finds none waiting.
    explicit WorkerThreads(size_t most);
    // Jobs not yet started are dropped; those running finish first.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `job` on one of the threads, in the order jobs come. Throws what making a thread threw
    // (std::system_error, std::bad_alloc) when there is none to run it; the job is then not kept.
    void post(std::function<void()> job);
    // Drops the jobs not yet started.
    void dropWaiting();
    // The threads made so far, and those of them waiting for a job.
    size_t threads() const;
    size_t idle() const;
    // The jobs that ended by throwing. What a job throws ends that job, never its thread or the
    // process; a job whose caller needs to know how it ended carries that itself (a packaged
    // task's future receives what it threw).
    size_t failedJobs() const;

  private:
    void run();

    mutable std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<std::function<void()>> _jobs;
    std::vector<std::thread> _threads;
    size_t _most;
    size_t _waiting = 0; // threads blocked for a job
    size_t _failed = 0;
    bool _stopping = false;
};

} // namespace platform
