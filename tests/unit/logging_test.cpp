#include "foundation/logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::log {
namespace {

// Captures log lines for the duration of a test and restores standard error afterwards.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::reset(&sink_); }
    void TearDown() override { testing::reset(); }

    std::string captured() const { return sink_.str(); }

    std::vector<std::string> captured_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(sink_.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    std::ostringstream sink_;
};

// Counts how often it is written to a stream.
struct CountingArgument {
    int* writes;
};

std::ostream& operator<<(std::ostream& out, const CountingArgument& argument) {
    ++*argument.writes;
    return out << "counted";
}

// Lines anyone on the network can cause: the first ones of a kind pass, the rest of the
// window are dropped and counted, and the next line let through reports how many.
TEST_F(LoggingTest, LimitedLinesAreSummarisedWithoutLosingTheFirst) {
    ASSERT_TRUE(configure(Level::info, Format::bare));
    LineLimit refusals(3, 0.2);
    LineLimit other_kind(3, 0.2);
    for (int i = 1; i <= 10; ++i)
        server_log().limited(refusals, Level::warning, "refused #", i);
    server_log().limited(other_kind, Level::warning, "other kind");
    server_log().limited(refusals, Level::debug, "below the level: neither written nor counted");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    server_log().limited(refusals, Level::warning, "refused #11");
    server_log().limited(refusals, Level::warning, "refused #12");
    EXPECT_EQ(captured_lines(),
              (std::vector<std::string>{"refused #1", "refused #2", "refused #3", "other kind",
                                        "\u2026 7 similar lines suppressed", "refused #11",
                                        "refused #12"}));
}

TEST_F(LoggingTest, StandardLineHasTimeLevelNameAndMessage) {
    ASSERT_TRUE(configure(Level::debug, Format::standard));
    const Logger tray("tandrel-tray");
    server_log().info("Listening on ", 8888, " and ", "8889");
    tray.error("boom");
    server_log().debug("details");
    server_log().warning("careful");

    const std::vector<std::string> lines = captured_lines();
    ASSERT_EQ(lines.size(), 4u) << captured();
    const std::regex time("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  ");
    const std::vector<std::string> rests = {
        "[INFO]  tandrel: Listening on 8888 and 8889",
        "[ERROR]  tandrel-tray: boom",
        "[DEBUG]  tandrel: details",
        "[WARNING]  tandrel: careful",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, time)) << lines[i];
        EXPECT_EQ(match.suffix().str(), rests[i]);
    }
    EXPECT_EQ(server_log().name(), "tandrel");
}

TEST_F(LoggingTest, BareFormatWritesOnlyTheMessage) {
    ASSERT_TRUE(configure(Level::info, Format::bare));
    server_log().info("Run at login: enabled");
    EXPECT_EQ(captured(), "Run at login: enabled\n");
}

TEST_F(LoggingTest, LevelsBelowTheConfiguredOneAreDropped) {
    ASSERT_TRUE(configure(Level::info, Format::bare));
    EXPECT_FALSE(server_log().debug_enabled());
    EXPECT_TRUE(server_log().enabled(Level::info));
    server_log().debug("d");
    server_log().write(Level::debug, "direct d");
    server_log().info("i");
    server_log().warning("w");
    server_log().error("e");
    EXPECT_EQ(captured(), "i\nw\ne\n");
}

TEST_F(LoggingTest, BeforeConfigurationOnlyWarningsAndErrorsAreWrittenBare) {
    EXPECT_FALSE(is_configured());
    server_log().debug("d");
    server_log().info("i");
    server_log().warning("w");
    server_log().error("e");
    EXPECT_EQ(captured(), "w\ne\n");
}

TEST_F(LoggingTest, FirstConfigurationWins) {
    EXPECT_TRUE(configure(Level::warning, Format::bare));
    EXPECT_TRUE(is_configured());
    EXPECT_FALSE(configure(Level::debug, Format::standard));
    server_log().info("dropped");
    server_log().warning("kept");
    EXPECT_EQ(captured(), "kept\n");
}

TEST_F(LoggingTest, DisabledLevelsDoNotFormatTheirArguments) {
    int writes = 0;
    ASSERT_TRUE(configure(Level::info, Format::bare));
    server_log().debug("value: ", CountingArgument{&writes});
    EXPECT_EQ(writes, 0);
    server_log().info("value: ", CountingArgument{&writes});
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(captured(), "value: counted\n");
}

TEST_F(LoggingTest, MultiLineMessagesAreWrittenAsTheyAre) {
    ASSERT_TRUE(configure(Level::info, Format::bare));
    server_log().info("first\n  second\n");
    EXPECT_EQ(captured(), "first\n  second\n\n");
}

TEST_F(LoggingTest, ConcurrentWritersProduceWholeLines) {
    ASSERT_TRUE(configure(Level::info, Format::standard));
    constexpr int THREADS = 4;
    constexpr int LINES = 250;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            const Logger logger("writer-" + std::to_string(t));
            for (int i = 0; i < LINES; ++i) {
                logger.info("line ", i, " of writer ", t, " ", std::string(40, 'x'));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();

    const std::regex whole(
        "[0-9]{2}:[0-9]{2}:[0-9]{2}  \\[INFO\\]  writer-([0-9]): line ([0-9]+) of writer "
        "([0-9]) x{40}");
    std::vector<int> next_line(THREADS, 0);
    const std::vector<std::string> lines = captured_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int writer = std::stoi(match[1].str());
        ASSERT_EQ(std::stoi(match[3].str()), writer);
        // Each writer's lines arrive complete and in its own order.
        EXPECT_EQ(std::stoi(match[2].str()), next_line[writer]++);
    }
}

}  // namespace
}  // namespace tandrel::log
