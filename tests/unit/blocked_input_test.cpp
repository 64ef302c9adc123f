// The notice of refused input: told at most once a minute, only while someone listens.
#include "input/blocked_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::input {
namespace {

using std::chrono::seconds;

TEST(BlockedInputNotice, TellsAtMostOnceAMinute) {
    struct Report {
        int at_seconds;
        bool told;
    };
    // A burst of refused moves, then more a minute after the first notification.
    const std::vector<Report> reports = {{0, true},   {1, false},   {30, false},
                                         {59, false}, {60, true},   {61, false},
                                         {200, true}, {259, false}, {260, true}};
    BlockedInputNotice notice;
    std::vector<std::string> shown;
    notice.set_listener([&](const std::string& message) { shown.push_back(message); });
    const BlockedInputNotice::Clock::time_point start{};
    std::size_t expected = 0;
    for (const Report& r : reports) {
        SCOPED_TRACE(r.at_seconds);
        EXPECT_EQ(notice.report(INPUT_BLOCKED_MESSAGE, start + seconds(r.at_seconds)), r.told);
        expected += r.told ? 1 : 0;
    }
    ASSERT_EQ(shown.size(), expected);
    for (const std::string& message : shown)
        EXPECT_EQ(message, INPUT_BLOCKED_MESSAGE);
}

TEST(BlockedInputNotice, NobodyListeningTellsNothingAndStartsNoQuietTime) {
    BlockedInputNotice notice;
    const BlockedInputNotice::Clock::time_point start{};
    EXPECT_FALSE(notice.report("refused", start));
    int told = 0;
    notice.set_listener([&](const std::string&) { ++told; });
    EXPECT_TRUE(notice.report("refused", start + seconds(1)));
    notice.set_listener({});
    EXPECT_FALSE(notice.report("refused", start + seconds(120)));
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tandrel::input
