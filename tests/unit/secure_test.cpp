#include "foundation/secure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::secure {
namespace {

TEST(ConstantTimeEquals, ComparesBytes) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"123456", "123456", true},
        {"123456", "123457", false},
        {"023456", "123456", false},
        {"12345", "123456", false},
        {"123456", "12345", false},
        {"", "1", false},
        {"1", "", false},
        {"abc", "ABC", false},
        {"caf\xC3\xA9", "caf\xC3\xA9", true},
        {"caf\xC3\xA9", "cafe", false},  // same length in code points, not in bytes
        {"caf\xC3\xA9", "caf\xC3\xA8", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), "a", false},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdee", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << "'" << c.a << "' vs '" << c.b << "'";
    }
}

TEST(RandomHex, HasTwoLowercaseDigitsPerByte) {
    for (std::size_t n : {0u, 1u, 4u, 8u, 16u}) {
        const std::string hex = random_hex(n);
        EXPECT_EQ(hex.size(), 2 * n);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
}

TEST(RandomHex, DrawsDiffer) {
    EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // 64 zero bytes staying zero after a fill has probability 2^-512.
    std::vector<unsigned char> buffer(64, 0);
    random_bytes(buffer.data(), buffer.size());
    int nonzero = 0;
    for (unsigned char byte : buffer)
        nonzero += byte != 0;
    EXPECT_GT(nonzero, 0);
    random_bytes(nullptr, 0);  // nothing to fill is fine
}

TEST(RandomBelow, StaysBelowTheBoundAndReachesEveryValue) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t value = random_below(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);  // missing one of ten in 2000 draws: probability below 1e-90
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(random_below(1), 0u);
    for (int i = 0; i < 100; ++i)
        EXPECT_LT(random_below(1000000), 1000000u);
    EXPECT_THROW(random_below(0), std::invalid_argument);
}

// Draws from a fixed list and counts the draws.
struct ScriptedWords {
    std::vector<std::uint32_t> words;
    std::size_t next = 0;
    std::uint32_t operator()() { return words.at(next++); }
};

TEST(UniformBelow, RejectsTheWordsThatWouldBiasSmallResults) {
    // With bound 3 * 2^30, 2^32 mod bound = 2^30: words below 2^30 would make results below
    // 2^30 twice as likely as the others, so they are drawn again.
    const std::uint32_t bound = 0xC0000000u;
    ScriptedWords words{{0x00000005u, 0x3FFFFFFFu, 0xC0000001u}};
    EXPECT_EQ(uniform_below(bound, std::ref(words)), 1u);
    EXPECT_EQ(words.next, 3u);

    ScriptedWords accepted{{0x40000000u}};
    EXPECT_EQ(uniform_below(bound, std::ref(accepted)), 0x40000000u);
    EXPECT_EQ(accepted.next, 1u);
}

TEST(UniformBelow, PowersOfTwoRejectNothing) {
    ScriptedWords words{{0x00000000u, 0xFFFFFFFFu, 0x12345678u}};
    EXPECT_EQ(uniform_below(16, std::ref(words)), 0u);
    EXPECT_EQ(uniform_below(16, std::ref(words)), 15u);
    EXPECT_EQ(uniform_below(16, std::ref(words)), 8u);
    EXPECT_EQ(words.next, 3u);
}

TEST(UniformBelow, SixDigitCodesRejectOnlyTheLowestWords) {
    // 2^32 mod 10^6 = 967296: the words below it are redrawn, the rest are taken modulo 10^6.
    ScriptedWords words{{0u, 967295u, 967296u}};
    EXPECT_EQ(uniform_below(1000000, std::ref(words)), 967296u);
    EXPECT_EQ(words.next, 3u);
}

}  // namespace
}  // namespace tandrel::secure
