#include "foundation/reused_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Waits until `done()` holds, for at most `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ReusedThreads, ATaskAfterAnotherRunsOnTheThreadThatWaits) {
    ReusedThreads threads(10s);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        threads.run([&] {
            std::lock_guard lock(mutex);
            ran_on.insert(std::this_thread::get_id());
            ++done;
        });
        ASSERT_TRUE(eventually([&] { return done == i + 1; }));
        // The thread that ran it may still be on its way back to waiting.
        ASSERT_TRUE(eventually([&] { return threads.waiting_count() == 1; }));
    }
    EXPECT_EQ(threads.thread_count(), 1u);
    EXPECT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
}

TEST(ReusedThreads, ConcurrentTasksEachGetAThreadOfTheirOwn) {
    // Every task waits for all the others to have started: sharing a thread would hang them.
    constexpr int TASKS = 8;
    ReusedThreads threads(10s);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::atomic<int> met{0};
    for (int i = 0; i < TASKS; ++i) {
        threads.run([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            if (changed.wait_for(lock, 5s, [&] { return started == TASKS; })) ++met;
        });
    }
    ASSERT_TRUE(eventually([&] { return met == TASKS; }));
    EXPECT_EQ(threads.thread_count(), static_cast<std::size_t>(TASKS));
}

TEST(ReusedThreads, AnIdleThreadEndsAfterItsTimeAndANewTaskStartsAnother) {
    ReusedThreads threads(50ms);
    std::atomic<int> done{0};
    threads.run([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == 1; }));
    ASSERT_TRUE(eventually([&] { return threads.thread_count() == 0; }));
    threads.run([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == 2; }));
}

TEST(ReusedThreads, TheEndWaitsForTheTasksGiven) {
    std::atomic<int> done{0};
    {
        ReusedThreads threads(10s);
        for (int i = 0; i < 4; ++i) {
            threads.run([&] {
                std::this_thread::sleep_for(30ms);
                ++done;
            });
        }
    }
    EXPECT_EQ(done, 4);
}

}  // namespace
}  // namespace tandrel
