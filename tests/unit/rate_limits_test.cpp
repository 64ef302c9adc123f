// The stranger limits on their own, with times given by the test.
#include "server/rate_limits.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tandrel::server {
namespace {

TEST(TokenBucket, GivesABurstThenTheRateAndSaysHowLongToWait) {
    TokenBucket bucket(5.0, 10.0, 100.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bucket.take(100.0), 0.0) << i;
    EXPECT_NEAR(bucket.take(100.0), 0.2, 1e-9);
    EXPECT_NEAR(bucket.take(100.1), 0.1, 1e-9) << "half a token came back";
    EXPECT_EQ(bucket.take(100.2), 0.0);
    EXPECT_GT(bucket.take(100.2), 0.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bucket.take(1000.0), 0.0) << "refilled to the burst, no further";
    EXPECT_GT(bucket.take(1000.0), 0.0);

    TokenBucket unlimited(0.0, 1.0, 0.0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(unlimited.take(0.0), 0.0);
}

TEST(DiscoveryLimit, TenAnAddressEachSecond) {
    DiscoveryLimit limit;
    int given = 0;
    for (int i = 0; i < 100; ++i)
        given += limit.allow(0x0a000001, 50.0 + i * 0.001) ? 1 : 0;
    EXPECT_EQ(given, DiscoveryLimit::PER_ADDRESS);
    EXPECT_TRUE(limit.allow(0x0a000002, 50.5)) << "another address is answered";
    EXPECT_TRUE(limit.allow(0x0a000001, 51.0)) << "the next second starts afresh";
}

TEST(DiscoveryLimit, FirstRepliesHaveTheirOwnShareAndTheTableStaysBounded) {
    DiscoveryLimit limit(20, 100, 50);
    // Five addresses take every repeat reply of the second.
    int repeats = 0;
    for (int round = 0; round < 20; ++round) {
        for (std::uint32_t a = 1; a <= 5; ++a)
            repeats += limit.allow(a, 7.1) ? 1 : 0;
    }
    EXPECT_EQ(repeats, 5 + 50) << "five first replies, then the 50 repeats of the second";
    // A new address is still answered, up to 100 addresses a second.
    int firsts = 0;
    for (std::uint32_t a = 1000; a < 2000; ++a)
        firsts += limit.allow(a, 7.2) ? 1 : 0;
    EXPECT_EQ(firsts, 95);
    EXPECT_EQ(limit.addresses_held(), 100u);
    EXPECT_FALSE(limit.allow(5000, 7.9));
    EXPECT_TRUE(limit.allow(5000, 8.0));
    EXPECT_EQ(limit.addresses_held(), 1u) << "each second starts with an empty table";
}

TEST(AddressActivity, CountsOpenedConnectionsAndLetsThemFade) {
    AddressActivity activity(5.0, 10.0, 100, 10.0);
    EXPECT_EQ(activity.opened_lately(1, 0.0), 0.0);
    EXPECT_EQ(activity.note_opened(1, 0.0), 1.0);
    EXPECT_EQ(activity.note_opened(1, 0.0), 2.0);
    EXPECT_NEAR(activity.opened_lately(1, 10.0), 1.0, 1e-9) << "half gone after a half-life";
    EXPECT_NEAR(activity.note_opened(1, 20.0), 1.5, 1e-9);
    for (int i = 0; i < 300; ++i)
        activity.note_opened(2, 30.0 + i * 0.01);  // a stranger's churn: 100 a second
    EXPECT_GT(activity.opened_lately(2, 33.0), 250.0);
    EXPECT_LT(activity.opened_lately(1, 33.0), 1.0);
}

TEST(AddressActivity, TheLineBudgetIsOneAnAddressWhateverItsConnections) {
    AddressActivity activity(5.0, 10.0);
    // Ten lines at once, on however many connections, then five a second.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(activity.take_line(7, 100.0), 0.0) << i;
    EXPECT_NEAR(activity.take_line(7, 100.0), 0.2, 1e-9);
    activity.note_opened(7, 100.0);  // a new connection brings no new burst
    EXPECT_GT(activity.take_line(7, 100.1), 0.0);
    EXPECT_EQ(activity.take_line(7, 100.2), 0.0);
    EXPECT_EQ(activity.take_line(8, 100.2), 0.0) << "another address has its own";

    AddressActivity unlimited(0.0, 1.0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(unlimited.take_line(7, 0.0), 0.0);
}

TEST(AddressActivity, TheTableStaysBoundedAndForgetsTheQuietFirst) {
    AddressActivity activity(5.0, 10.0);
    // A stranger's busy address among 100,000 others that each open one connection, within
    // ten seconds.
    for (int i = 0; i < 50; ++i)
        activity.note_opened(0x0a000001, 0.0);
    for (std::uint32_t a = 0; a < 100000; ++a) {
        activity.note_opened(0x0b000000 + a, 0.0001 * a);
        ASSERT_LE(activity.addresses_held(), AddressActivity::MAX_ADDRESSES);
    }
    EXPECT_EQ(activity.addresses_held(), AddressActivity::MAX_ADDRESSES);
    EXPECT_NEAR(activity.opened_lately(0x0a000001, 10.0), 25.0, 1e-9)
        << "the busiest address is kept";
    EXPECT_EQ(activity.opened_lately(0x0b000000, 10.0), 0.0) << "the quietest were forgotten";
    EXPECT_GT(activity.opened_lately(0x0b000000 + 99999, 10.0), 0.99);
}

}  // namespace
}  // namespace tandrel::server
