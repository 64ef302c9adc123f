// The pairing gate on a clock the test turns: the per-address delay and lockout, the budget
// shared by all addresses, and the pairing window of the request shown on the screen.
#include "server/pairing_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace tandrel::server {
namespace {

using Verdict = PairingGate::Verdict;
using Budget = PairingGate::Budget;

class GateOnATestClock : public ::testing::Test {
  protected:
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    std::unique_ptr<PairingGate> gate;

    void make_gate(PairingLimits limits = {}) {
        gate = std::make_unique<PairingGate>(limits, [clock = now] { return *clock; });
    }
    void advance(double seconds) { *now += seconds; }

    // One attempt with a bad code; returns the verdict.
    Verdict try_bad_code(const std::string& address) {
        const PairingGate::Admission admission = gate->admit(address);
        if (admission.verdict == Verdict::compare) gate->record_bad_code(address);
        return admission.verdict;
    }
};

std::string address_number(int i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

TEST_F(GateOnATestClock, TheDelayDoublesFromTheLastBadCodeUpToTheCapThenLocksOut) {
    PairingLimits limits;
    limits.shared_checks_per_hour = 0;
    make_gate(limits);
    const double delays[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (double delay : delays) {
        ASSERT_EQ(try_bad_code("10.0.0.1"), Verdict::compare);
        const PairingGate::Admission early = gate->admit("10.0.0.1");
        EXPECT_EQ(early.verdict, Verdict::retry_later) << delay;
        EXPECT_DOUBLE_EQ(early.wait, delay);
        EXPECT_FALSE(early.budget_spent);
        advance(delay - 0.01);
        EXPECT_EQ(gate->admit("10.0.0.1").verdict, Verdict::retry_later)
            << "refusals count nothing";
        advance(0.01);
    }
    ASSERT_EQ(try_bad_code("10.0.0.1"), Verdict::compare);
    advance(86400);
    EXPECT_EQ(gate->admit("10.0.0.1").verdict, Verdict::locked_out) << "a lockout does not expire";
    EXPECT_TRUE(std::isinf(gate->retry_after("10.0.0.1").value_or(0)));
    EXPECT_EQ(gate->admit("10.0.0.2").verdict, Verdict::compare) << "other addresses go on";
    gate->clear_failures();
    EXPECT_EQ(gate->admit("10.0.0.1").verdict, Verdict::compare) << "rotation lifts the lockout";
}

TEST_F(GateOnATestClock, TheSharedBudgetRefusesBeyondItsBurstAndRefillsByTheHour) {
    PairingLimits limits;
    limits.shared_checks_per_hour = 1500;
    limits.shared_checks_burst = 30;
    make_gate(limits);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(try_bad_code(address_number(i)), Verdict::compare);
    const PairingGate::Admission spent = gate->admit("10.9.9.9");
    EXPECT_EQ(spent.verdict, Verdict::retry_later);
    EXPECT_TRUE(spent.budget_spent);
    EXPECT_NEAR(spent.wait, 2.4, 1e-9) << "one comparison every 2.4 s";
    advance(2.5);
    const PairingGate::Admission refilled = gate->admit("10.9.9.9");
    EXPECT_EQ(refilled.verdict, Verdict::compare);
    EXPECT_EQ(refilled.paid, Budget::shared);
    gate->record_success("10.9.9.9", refilled);
    EXPECT_EQ(gate->admit("10.9.9.8").verdict, Verdict::compare) << "a right code gives it back";
    EXPECT_EQ(gate->admit("10.9.9.7").verdict, Verdict::retry_later);
}

TEST_F(GateOnATestClock, TheShownAddressComparesWhileTheSharedBudgetIsSpentAndWhileLockedOut) {
    make_gate();
    for (int i = 0; i < 10; ++i) {
        try_bad_code("192.168.1.20");
        advance(61);
    }
    ASSERT_EQ(gate->admit("192.168.1.20").verdict, Verdict::locked_out);
    for (int i = 0; i < 40; ++i)
        try_bad_code(address_number(i));
    ASSERT_TRUE(gate->admit("10.200.0.1").budget_spent);

    ASSERT_TRUE(gate->open_window("192.168.1.20"));
    const PairingGate::Admission shown = gate->admit("192.168.1.20");
    EXPECT_EQ(shown.verdict, Verdict::compare);
    EXPECT_EQ(shown.paid, Budget::window);
    gate->record_success("192.168.1.20", shown);
    EXPECT_FALSE(gate->retry_after("192.168.1.20")) << "a success forgets the failures";
    EXPECT_TRUE(gate->admit("10.200.0.1").budget_spent) << "a window gives nothing back";
    EXPECT_EQ(gate->admit("192.168.1.20").paid, Budget::none) << "the success closed the window";
}

TEST_F(GateOnATestClock, AWindowAllowsItsFewComparisonsForItsAddressOnly) {
    make_gate();
    for (int i = 0; i < 40; ++i)
        try_bad_code(address_number(i));
    ASSERT_TRUE(gate->open_window("192.168.1.20"));
    EXPECT_TRUE(gate->admit("192.168.1.21").budget_spent) << "another address has no window";
    for (int i = 0; i < PairingWindowLimits{}.checks; ++i) {
        EXPECT_EQ(try_bad_code("192.168.1.20"), Verdict::compare) << i;
    }
    const PairingGate::Admission after = gate->admit("192.168.1.20");
    EXPECT_EQ(after.verdict, Verdict::retry_later) << "then the address gate and the budget";
    EXPECT_FALSE(after.budget_spent) << "five bad codes: the address's own delay comes first";
}

TEST_F(GateOnATestClock, AWindowClosesWhenItsTimeIsUpOrAnotherRequestIsShown) {
    make_gate();
    ASSERT_TRUE(gate->open_window("192.168.1.20"));
    advance(179.9);
    EXPECT_EQ(gate->admit("192.168.1.20").paid, Budget::window);
    advance(0.1);
    EXPECT_EQ(gate->admit("192.168.1.20").paid, Budget::shared) << "closed after 180 s";

    ASSERT_TRUE(gate->open_window("192.168.1.20"));
    ASSERT_TRUE(gate->open_window("192.168.1.30"));
    EXPECT_EQ(gate->admit("192.168.1.20").paid, Budget::shared) << "one window at a time";
    EXPECT_EQ(gate->admit("192.168.1.30").paid, Budget::window);
}

TEST_F(GateOnATestClock, WindowsOpenAtMost180TimesAnHourAfterABurstOf3) {
    make_gate();
    int opened = 0;
    for (int second = 0; second < 3600; ++second) {
        opened += gate->open_window(address_number(second)) ? 1 : 0;
        advance(1);
    }
    EXPECT_GE(opened, 180);
    EXPECT_LE(opened, 183);
}

// An hour of the strongest attack the gate allows: every tenth of a second a bad code from
// each of 5 addresses that are new or whose delay has passed, and every second a request
// of the attacker's shown (a window opened) with all its comparisons spent.
TEST_F(GateOnATestClock, AnHourOfAttackFromManyAddressesGetsAtMostAbout3000Comparisons) {
    make_gate();
    int compared = 0, next_address = 0;
    for (int tick = 0; tick < 36000; ++tick) {
        for (int i = 0; i < 5; ++i) {
            compared += try_bad_code(address_number(next_address++ % 200000)) == Verdict::compare;
        }
        const std::string shown =
            "172.16." + std::to_string(tick / 250 % 250) + "." + std::to_string(tick % 250);
        if (tick % 10 == 0 && gate->open_window(shown)) {
            for (int i = 0; i < 10; ++i)
                compared += try_bad_code(shown) == Verdict::compare;
        }
        advance(0.1);
    }
    EXPECT_LE(compared, 1500 + 30 + 183 * PairingWindowLimits{}.checks);
    EXPECT_LE(compared, 3000);
    EXPECT_GE(compared, 1500 + 180 * PairingWindowLimits{}.checks)
        << "the attack really spent both budgets";
}

// The same attack, with the attacker's requests shown as often as the dialog shows requests
// (one code every 20 s); the user's phone, shown once in between, pairs at its first try.
TEST_F(GateOnATestClock, ThePhoneShownBetweenTheAttackersRequestsPairsAtOnce) {
    make_gate();
    int next_address = 0;
    for (int tick = 0; tick < 36000; ++tick) {
        for (int i = 0; i < 5; ++i)
            try_bad_code(address_number(next_address++ % 200000));
        if (tick % 200 == 0 && tick != 18000) {
            const std::string shown = "172.16.0." + std::to_string(tick / 200 % 250);
            if (gate->open_window(shown)) {
                for (int i = 0; i < 10; ++i)
                    try_bad_code(shown);
            }
        }
        if (tick == 18000) {
            ASSERT_TRUE(gate->open_window("192.168.1.20"));
            ASSERT_EQ(try_bad_code("192.168.1.20"), Verdict::compare) << "the user mistyped";
            advance(1.0);
            const PairingGate::Admission phone = gate->admit("192.168.1.20");
            ASSERT_EQ(phone.verdict, Verdict::compare);
            EXPECT_EQ(phone.paid, Budget::window);
            gate->record_success("192.168.1.20", phone);
        }
        advance(0.1);
    }
}

}  // namespace
}  // namespace tandrel::server
