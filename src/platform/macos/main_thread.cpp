#include "platform/macos/main_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tandrel::platform::macos {
namespace {

// One piece of work on its way to the main thread. A caller that gives up marks it abandoned
// before the main thread has started it, so that it never runs on references that have gone.
struct Job {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;
};

extern "C" void run_job(void* context) {
    std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(context));
    Job& job = **holder;
    {
        std::lock_guard lock(job.mutex);
        if (job.abandoned) return;
        job.started = true;
        job.changed.notify_all();
    }
    std::exception_ptr error;
    try {
        (*job.work)();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(job.mutex);
    job.error = error;
    job.done = true;
    job.changed.notify_all();
}

}  // namespace

void run_on_main_thread(const Frameworks& frameworks, const std::function<void()>& work) {
    if (!frameworks.has_main_queue()) {
        throw std::runtime_error("the system library's main dispatch queue is not available");
    }
    if (frameworks.pthread_main_np() != 0) return work();
    auto job = std::make_shared<Job>();
    job->work = &work;
    frameworks.dispatch_async_f(frameworks.dispatch_main_queue, new std::shared_ptr<Job>(job),
                                run_job);
    std::unique_lock lock(job->mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(MAIN_THREAD_WAIT_SECONDS);
    job->changed.wait_until(lock, deadline, [&] { return job->started; });
    if (!job->started) {
        job->abandoned = true;
        throw std::runtime_error(
            "the main thread did not take the work within 2 s (its run "
            "loop is not running)");
    }
    job->changed.wait(lock, [&] { return job->done; });
    if (job->error) std::rethrow_exception(job->error);
}

bool run_main_run_loop(const Frameworks& frameworks, int timeout_ms) {
    if (!frameworks.has_main_run_loop() || frameworks.pthread_main_np() == 0) return false;
    frameworks.CFRunLoopRunInMode(*frameworks.kCFRunLoopDefaultMode, timeout_ms / 1000.0, false);
    return true;
}

}  // namespace tandrel::platform::macos
