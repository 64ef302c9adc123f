// The frameworks table loaded from the stand-in library, reset before each test and checked
// for leaked objects and misuse after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/macos/frameworks.hpp"
#include "support/quartz_standin/standin.hpp"

namespace tandrel::testing::quartz {

// Every framework is the stand-in library.
inline std::vector<std::string> standin_locations(std::string_view) {
    return {TANDREL_QUARTZ_STANDIN};
}

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        frameworks_ = platform::macos::load_frameworks(standin_locations);
    }
    void TearDown() override {
        EXPECT_EQ(live_objects(), 0) << "objects created and never released";
        for (const std::string& fault : misuse())
            ADD_FAILURE() << fault;
    }

    platform::macos::Frameworks frameworks_;
};

}  // namespace tandrel::testing::quartz
