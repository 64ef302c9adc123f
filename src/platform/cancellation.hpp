// A request to end something early that another thread is waiting on (a dialog, a child
// process), with an optional action that carries the request to where the waiting happens.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace tandrel::platform {

class Cancellation {
  public:
    // Marks the work as cancelled and runs the action set by on_cancel, once. Any thread.
    void cancel() {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_.exchange(true)) return;
            action = action_;
        }
        if (action) action();
    }
    bool cancelled() const { return cancelled_.load(); }

    // The action that carries a cancellation to the waiting work; run at once when the work
    // is cancelled already. An empty action takes the previous one away.
    void on_cancel(std::function<void()> action) {
        std::function<void()> now;
        {
            std::lock_guard lock(mutex_);
            action_ = std::move(action);
            if (cancelled_.load()) now = action_;
        }
        if (now) now();
    }

  private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::function<void()> action_;
};

}  // namespace tandrel::platform
