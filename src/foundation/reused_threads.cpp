#include "foundation/reused_threads.hpp"

#include <algorithm>

namespace tandrel {

ReusedThreads::ReusedThreads(std::chrono::milliseconds keep_idle) : keep_idle_(keep_idle) {}

ReusedThreads::~ReusedThreads() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    task_or_end_.notify_all();
    // No task can be added now; each thread runs what is queued before it ends.
    for (auto& worker : workers_)
        worker->thread.join();
}

void ReusedThreads::run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    join_finished();
    tasks_.push_back(std::move(task));
    if (waiting_ >= tasks_.size()) {
        task_or_end_.notify_one();
        return;
    }
    auto worker = std::make_unique<Worker>();
    Worker& self = *worker;
    workers_.push_back(std::move(worker));
    try {
        self.thread = std::thread([this, &self] { work(self); });
    } catch (...) {
        // No thread to be had: the task is not taken, as with a thread of its own.
        workers_.pop_back();
        tasks_.pop_back();
        throw;
    }
}

std::size_t ReusedThreads::thread_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(),
                                                  [](const auto& w) { return !w->finished; }));
}

std::size_t ReusedThreads::waiting_count() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void ReusedThreads::work(Worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the next task is taken
            lock.lock();
            continue;
        }
        if (ending_) break;
        ++waiting_;
        const bool woken =
            task_or_end_.wait_for(lock, keep_idle_, [this] { return !tasks_.empty() || ending_; });
        --waiting_;
        if (!woken) break;
    }
    self.finished = true;
}

void ReusedThreads::join_finished() {
    // A finished thread has left the lock for good: joining it waits for its last return only.
    std::erase_if(workers_, [](const auto& worker) {
        if (!worker->finished) return false;
        worker->thread.join();
        return true;
    });
}

}  // namespace tandrel
