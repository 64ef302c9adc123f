/*
 * Tests the server counters along the path they take to the log. Counters set on a Stats object
 * are read back through snapshot, two snapshots and an interval give the text of stats_line, and
 * stats_logger writes such lines until its stop event is set. Threaded tests check that counter
 * updates are neither lost nor wrapped below zero. The logger tests redirect the log into an
 * in-memory sink for the length of each test.
 */
#include "server/stats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"

namespace tandrel::server {
namespace {

// The member pointer lets one table both set and name a counter on whichever Stats object a test
// holds. A row's position matters, because the order test compares the names in sequence.
struct NamedCounter {
    const char* name;
    Stats::Counter Stats::*field;
};

// The snapshot's counters, in the order the snapshot lists them.
const NamedCounter named_counters[] = {
    {"udp_packets_in", &Stats::udp_packets_in},
    {"udp_discovery_hits", &Stats::udp_discovery_hits},
    {"udp_cursor_packets", &Stats::udp_cursor_packets},
    {"udp_scroll_packets", &Stats::udp_scroll_packets},
    {"udp_malformed", &Stats::udp_malformed},
    {"udp_unauthorized", &Stats::udp_unauthorized},
    {"udp_blocked_source", &Stats::udp_blocked_source},
    {"tcp_clients_total", &Stats::tcp_clients_total},
    {"tcp_clients_active", &Stats::tcp_clients_active},
    {"tcp_commands_processed", &Stats::tcp_commands_processed},
    {"tcp_malformed", &Stats::tcp_malformed},
    {"tcp_unauthorized", &Stats::tcp_unauthorized},
    {"pair_attempts", &Stats::pair_attempts},
    {"pair_failures", &Stats::pair_failures},
    {"pair_successes", &Stats::pair_successes},
};

// Keeps the iteration order, so comparing the result checks order and completeness together.
std::vector<std::string> keys_of(const json::Object& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
        keys.push_back(key);
    return keys;
}

// Runs `body` on `count` threads at once and waits for all of them.
template <class Body>
void on_threads(int count, Body body) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of the body, but a lambda that captures by reference still
    // shares the caller's Stats.
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body);
    // Joining before the return keeps the captured locals alive for the threads and lets the
    // caller read final totals.
    for (std::thread& thread : threads)
        thread.join();
}

// ---- Snapshot --------------------------------------------------------------------------------

TEST(StatsTest, SnapshotListsUptimeTheFifteenCountersAndLastErrorInOrder) {
    const Stats stats;
    const json::Object snapshot = stats.snapshot();

    std::vector<std::string> expected = {"uptime_s"};
    for (const NamedCounter& counter : named_counters)
        expected.push_back(counter.name);
    expected.push_back("last_error");
    EXPECT_EQ(keys_of(snapshot), expected);

    const json::Value& uptime = *snapshot.find("uptime_s");
    // Stops the test here on another type, so that as_double is not reached.
    ASSERT_TRUE(uptime.is_double());
    EXPECT_GE(uptime.as_double(), 0.0);
    for (const NamedCounter& counter : named_counters) {
        EXPECT_EQ(*snapshot.find(counter.name), json::Value(0)) << counter.name;
    }
    EXPECT_TRUE(snapshot.find("last_error")->is_null());
}

TEST(StatsTest, SnapshotReportsEachCounterUnderItsOwnName) {
    Stats stats;
    // Distinct values, 1 for udp_packets_in up to 15 for pair_successes, expose two counters
    // reported under each other's names.
    std::uint64_t value = 1;
    for (const NamedCounter& counter : named_counters)
        (stats.*counter.field) = value++;

    const json::Object snapshot = stats.snapshot();
    value = 1;
    for (const NamedCounter& counter : named_counters) {
        EXPECT_EQ(*snapshot.find(counter.name), json::Value(value++)) << counter.name;
    }
}

TEST(StatsTest, LastErrorIsNullUntilSetThenTheLatestText) {
    Stats stats;
    EXPECT_EQ(stats.last_error(), std::nullopt);

    stats.set_last_error("udp recv: Connection refused");
    EXPECT_EQ(*stats.snapshot().find("last_error"), json::Value("udp recv: Connection refused"));

    // The second text must replace the first, both in the accessor and in the snapshot.
    stats.set_last_error("tcp accept: Too many open files");
    EXPECT_EQ(stats.last_error(), "tcp accept: Too many open files");
    EXPECT_EQ(*stats.snapshot().find("last_error"), json::Value("tcp accept: Too many open files"));
}

TEST(StatsTest, ProcessWideCountersAreOneInstance) {
    EXPECT_EQ(&stats(), &stats());
}

// ---- Concurrency -----------------------------------------------------------------------------

TEST(StatsTest, ConnectionEndedNeverGoesBelowZero) {
    Stats stats;
    // The counter is unsigned, so a plain decrement at zero would wrap to a huge value.
    stats.connection_ended();
    EXPECT_EQ(stats.tcp_clients_active.load(), 0u);

    stats.tcp_clients_active = 2;
    stats.connection_ended();
    EXPECT_EQ(stats.tcp_clients_active.load(), 1u);
    stats.connection_ended();
    stats.connection_ended();
    EXPECT_EQ(stats.tcp_clients_active.load(), 0u);
}

TEST(StatsTest, ConcurrentConnectionEndsStopAtZero) {
    Stats stats;
    // The threads make 8 * 500 = 4000 calls against 1000 connections, so 3000 calls must find zero
    // and leave it. A zero check separate from the decrement could let two threads both pass at 1
    // and wrap the counter.
    stats.tcp_clients_active = 1000;
    on_threads(8, [&] {
        for (int i = 0; i < 500; ++i)
            stats.connection_ended();
    });
    EXPECT_EQ(stats.tcp_clients_active.load(), 0u);
}

TEST(StatsTest, ConcurrentIncrementsAreNotLost) {
    Stats stats;
    // Starts above the 16000 ends made below, so the floor at zero cannot hide a lost decrement.
    stats.tcp_clients_active = 20000;
    on_threads(8, [&] {
        for (int i = 0; i < 10000; ++i) {
            ++stats.udp_packets_in;
            stats.pair_attempts += 2;
            // True for 2000 of the 10000 rounds in each thread, which leaves 20000 - 16000 = 4000.
            if (i % 5 == 0) stats.connection_ended();
        }
    });
    EXPECT_EQ(stats.udp_packets_in.load(), 80000u);
    EXPECT_EQ(stats.pair_attempts.load(), 160000u);
    EXPECT_EQ(stats.tcp_clients_active.load(), 20000u - 8u * 2000u);
}

// ---- Stats line ------------------------------------------------------------------------------

TEST(StatsLineTest, ZeroTrafficShowsZeroRatesAndNoError) {
    const Stats stats;
    EXPECT_EQ(stats_line(stats.snapshot(), stats.snapshot(), 10.0),
              "stats {'udp_in/s': 0.0, 'cursor/s': 0.0, 'tcp_cmd/s': 0.0, 'tcp_active': 0, "
              "'malformed_udp': 0, 'malformed_tcp': 0, 'last_error': None}");
}

TEST(StatsLineTest, RatesAreDifferencesOverTheIntervalRoundedToOneDecimal) {
    struct Case {
        // Amounts added between the two snapshots. 425 over 10 s gives 42.5, 2 over 3 s rounds up
        // to 0.7, 1 over 0.5 s doubles to 2.0, and 1 over 100 s rounds down to 0.0.
        std::uint64_t udp_in, cursor, commands;
        double interval;
        const char* rates;
    };
    const Case cases[] = {
        {425, 400, 2, 10.0, "'udp_in/s': 42.5, 'cursor/s': 40.0, 'tcp_cmd/s': 0.2"},
        {1000, 2, 1, 3.0, "'udp_in/s': 333.3, 'cursor/s': 0.7, 'tcp_cmd/s': 0.3"},
        {1, 0, 7, 0.5, "'udp_in/s': 2.0, 'cursor/s': 0.0, 'tcp_cmd/s': 14.0"},
        {0, 1, 0, 100.0, "'udp_in/s': 0.0, 'cursor/s': 0.0, 'tcp_cmd/s': 0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rates);
        Stats stats;
        stats.udp_packets_in = 50;  // counted before the interval: not part of any rate
        // Active clients are shown as the current value: the line must say 1, not the change from
        // 9.
        stats.tcp_clients_active = 9;
        const json::Object previous = stats.snapshot();

        stats.udp_packets_in += c.udp_in;
        stats.udp_cursor_packets += c.cursor;
        stats.tcp_commands_processed += c.commands;
        stats.tcp_clients_active = 1;
        // The malformed counts are printed undivided by the interval, and their different values
        // would reveal a swap.
        stats.udp_malformed = 3;
        stats.tcp_malformed = 4;
        stats.udp_scroll_packets = 999;  // not shown
        stats.set_last_error("udp recv: timed out");

        EXPECT_EQ(stats_line(previous, stats.snapshot(), c.interval),
                  std::string("stats {") + c.rates +
                      ", 'tcp_active': 1, 'malformed_udp': 3, 'malformed_tcp': 4, "
                      "'last_error': 'udp recv: timed out'}");
    }
}

// ---- Stats logger ----------------------------------------------------------------------------

// A log sink that other threads may write to while the test waits for lines.
class LineSink : public std::streambuf {
  public:
    // Returns early with fewer lines once 30 seconds pass, so a silent logger fails the test
    // instead of hanging it; callers must check the size. The predicate also covers lines that
    // arrived before the wait began.
    std::vector<std::string> wait_for_lines(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i)
            put(s[i]);
        return n;
    }
    // The sink sets up no buffer, so single characters written to the stream arrive here.
    // Returning eof would mark the stream as failed, hence not_eof.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) put(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

  private:
    void put(char c) {
        std::lock_guard lock(mutex_);
        if (c != '\n') {
            partial_ += c;
            return;
        }
        lines_.push_back(std::move(partial_));
        // A moved-from string has an unspecified value, so it is cleared before the next line
        // starts.
        partial_.clear();
        arrived_.notify_all();
    }

    // Guards both partial_ and lines_, which the logger thread fills while the test reads.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string partial_;
    std::vector<std::string> lines_;
};

class StatsLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::testing::reset(&stream_);
        // With the bare format the tests can compare whole lines, with no prefix to strip.
        log::configure(log::Level::info, log::Format::bare);
    }
    // Runs before the members are destroyed, while stream_ still exists.
    void TearDown() override { log::testing::reset(); }

    // Runs the logger on its own thread until `stop` is set.
    std::future<void> start_logger(double interval) {
        // The async policy forces a real thread; a deferred task would not start during wait_for.
        // The returned future blocks in its destructor until the logger ends, so a test must set
        // stop_ before leaving its scope.
        return std::async(std::launch::async,
                          [this, interval] { stats_logger(counters_, interval, stop_); });
    }

    // Declared before stream_, which is built on its address and must be destroyed first.
    LineSink sink_;
    std::ostream stream_{&sink_};
    Stats counters_;
    StopEvent stop_;
};

TEST_F(StatsLoggerTest, WritesZeroRateLinesWithoutTraffic) {
    std::future<void> logger = start_logger(0.01);
    // Two lines show that the logger repeats after its first interval.
    const std::vector<std::string> lines = sink_.wait_for_lines(2);
    // Set ahead of the assertions, because an early return would otherwise wait forever on the
    // future.
    stop_.set();
    ASSERT_EQ(logger.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    ASSERT_GE(lines.size(), 2u);
    // Reads the sink again after the logger has ended, to include lines written since the wait.
    for (const std::string& line : sink_.lines()) {
        EXPECT_EQ(line,
                  "stats {'udp_in/s': 0.0, 'cursor/s': 0.0, 'tcp_cmd/s': 0.0, 'tcp_active': 0, "
                  "'malformed_udp': 0, 'malformed_tcp': 0, 'last_error': None}");
    }
}

TEST_F(StatsLoggerTest, ReturnsWhenStoppedWithoutAFinalLine) {
    // The hour-long interval far exceeds the 30-second wait below, so the test passes only if
    // setting stop_ wakes the logger.
    std::future<void> logger = start_logger(3600.0);
    counters_.udp_packets_in = 100;
    stop_.set();

    ASSERT_EQ(logger.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(sink_.lines().empty());
}

}  // namespace
}  // namespace tandrel::server
