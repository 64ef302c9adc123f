// Threads that, once their task is done, wait a while for the next one instead of ending. A
// stranger that reconnects over and over would otherwise cost a thread's creation, its stack
// and the stack's release per connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tandrel {

class ReusedThreads {
  public:
    // A thread with nothing to do ends after `keep_idle`.
    explicit ReusedThreads(std::chrono::milliseconds keep_idle);
    // Runs every task given, waits for them to end and ends the threads.
    ~ReusedThreads();
    ReusedThreads(const ReusedThreads&) = delete;
    ReusedThreads& operator=(const ReusedThreads&) = delete;

    // Runs `task` on a waiting thread, or on a new one when none waits.
    void run(std::function<void()> task);

    // Threads that exist now, running a task or waiting for one.
    std::size_t thread_count() const;
    // Threads waiting for a task now.
    std::size_t waiting_count() const;

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;  // under mutex_: it will take no more tasks
    };
    void work(Worker& self);
    void join_finished();  // under mutex_

    const std::chrono::milliseconds keep_idle_;
    mutable std::mutex mutex_;
    std::condition_variable task_or_end_;
    std::deque<std::function<void()>> tasks_;
    std::size_t waiting_ = 0;  // threads waiting for a task
    bool ending_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tandrel
