// Worker threads: one queue, threads made as they are needed and kept until the owner goes.
#include "PlatformWorkers.h"

#include <algorithm>
#include <utility>

namespace platform {

WorkerThreads::WorkerThreads(size_t most) : _most(std::max<size_t>(1, most)) {}

WorkerThreads::~WorkerThreads() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        dropped.swap(_jobs);
    }
    _ready.notify_all();
    for (std::thread& t : _threads)
        t.join();
    // Dropped jobs go here, outside the lock: what they hold may wake another thread.
}

void WorkerThreads::post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(_mutex);
    _jobs.push_back(std::move(job));
    if (_jobs.size() > _waiting && _threads.size() < _most) {
        try {
            _threads.emplace_back([this] { run(); });
        } catch (...) {
            // Without a new thread the job waits for one already made; with none made it fails.
            if (_threads.empty()) {
                std::function<void()> refused = std::move(_jobs.back());
                _jobs.pop_back();
                lock.unlock();
                throw;
            }
        }
    }
    lock.unlock();
    _ready.notify_one();
}

void WorkerThreads::dropWaiting() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(_mutex);
    dropped.swap(_jobs);
}

size_t WorkerThreads::threads() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _threads.size();
}

size_t WorkerThreads::idle() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waiting;
}

size_t WorkerThreads::failedJobs() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _failed;
}

void WorkerThreads::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        ++_waiting;
        _ready.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        --_waiting;
        if (_stopping) return;
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
        lock.unlock();
        bool failed = false;
        try {
            job();
        } catch (...) {
            failed = true;
        }
        job = nullptr;
        lock.lock();
        if (failed) ++_failed;
    }
}

} // namespace platform
