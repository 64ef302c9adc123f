/*
 * Checks which IPv4 source addresses is_private_ipv4 accepts, given both as text and as a parsed
 * number. Three tables pair an address with the expected answer: the edges of the allowed blocks,
 * further addresses outside them, and texts that do not parse. All three feed the same
 * parameterized test, so a new case needs only a new row.
 */
#include "server/source_guard.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "platform/net.hpp"

namespace tandrel::server {
namespace {

struct Source {
    // Must end in a null character, since case_name walks it up to that point.
    const char* address;
    bool allowed;
};

// GoogleTest prints a failing parameter through this operator, which it finds because the operator
// shares the namespace of Source. The quotes make a leading or trailing space visible.
std::ostream& operator<<(std::ostream& out, const Source& source) {
    return out << '"' << source.address << "\" " << (source.allowed ? "allowed" : "refused");
}

// The first and last address of every allowed block, with the neighbours outside it.
const Source block_edges[] = {
    {"0.0.0.0", true},          {"0.255.255.255", true},    {"1.0.0.0", false},
    {"9.255.255.255", false},   {"10.0.0.0", true},         {"10.255.255.255", true},
    {"11.0.0.0", false},        {"126.255.255.255", false}, {"127.0.0.0", true},
    {"127.0.0.1", true},        {"127.255.255.255", true},  {"128.0.0.0", false},
    {"169.253.255.255", false}, {"169.254.0.0", true},      {"169.254.10.10", true},
    {"169.254.255.255", true},  {"169.255.0.0", false},     {"172.15.255.255", false},
    {"172.16.0.0", true},       {"172.31.255.255", true},   {"172.32.0.0", false},
    {"191.255.255.255", false}, {"192.0.0.0", true},        {"192.0.0.7", true},
    {"192.0.0.8", false},       {"192.0.0.169", false},     {"192.0.0.170", true},
    {"192.0.0.171", true},      {"192.0.0.172", false},     {"192.0.1.255", false},
    {"192.0.2.0", true},        {"192.0.2.255", true},      {"192.0.3.0", false},
    {"192.167.255.255", false}, {"192.168.0.0", true},      {"192.168.1.20", true},
    {"192.168.255.255", true},  {"192.169.0.0", false},     {"198.17.255.255", false},
    {"198.18.0.0", true},       {"198.19.255.255", true},   {"198.20.0.0", false},
    {"198.51.99.255", false},   {"198.51.100.0", true},     {"198.51.100.255", true},
    {"198.51.101.0", false},    {"203.0.112.255", false},   {"203.0.113.0", true},
    {"203.0.113.255", true},    {"203.0.114.0", false},     {"239.255.255.255", false},
    {"240.0.0.0", true},        {"240.0.0.1", true},        {"255.255.255.254", true},
    {"255.255.255.255", true},
};

// Public, shared and multicast space stays outside.
const Source refused_space[] = {
    {"8.8.8.8", false},     {"1.1.1.1", false},         {"100.64.0.0", false},
    {"100.64.0.1", false},  {"100.127.255.255", false}, {"224.0.0.1", false},
    {"224.0.0.251", false}, {"233.252.0.1", false},     {"172.217.16.14", false},
};

// Texts that are no dotted IPv4 address are refused.
const Source not_addresses[] = {
    {"not an ip", false}, {"1.2.3", false},           {"", false},          {"1.2.3.4.5", false},
    {"256.0.0.1", false}, {"10.0.0.256", false},      {" 10.0.0.1", false}, {"10.0.0.1 ", false},
    {"010.0.0.1", false}, {"10.0.0.-1", false},       {"+10.0.0.1", false}, {"0x0a.0.0.1", false},
    {"::1", false},       {"::ffff:10.0.0.1", false}, {"10..0.1", false},   {"localhost", false},
};

class SourceGuardTest : public ::testing::TestWithParam<Source> {};

TEST_P(SourceGuardTest, AllowsOnlyThePrivateAndSpecialPurposeBlocks) {
    const Source& source = GetParam();
    // The explicit string_view picks the text form, which must answer false when the text does not
    // parse.
    EXPECT_EQ(is_private_ipv4(std::string_view(source.address)), source.allowed);

    // The numeric form agrees with the text form wherever the text parses.
    if (const auto parsed = platform::parse_ipv4(source.address)) {
        EXPECT_EQ(is_private_ipv4(*parsed), source.allowed);
    }
}

std::string case_name(const ::testing::TestParamInfo<Source>& param) {
    std::string name = std::to_string(param.index) + "_";
    for (const char* c = param.param.address; *c != '\0'; ++c) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// The index restarts at 0 for each table, so the prefix keeps these names apart from those of the
// other two.
INSTANTIATE_TEST_SUITE_P(BlockEdges, SourceGuardTest, ::testing::ValuesIn(block_edges), case_name);
INSTANTIATE_TEST_SUITE_P(RefusedSpace, SourceGuardTest, ::testing::ValuesIn(refused_space),
                         case_name);
INSTANTIATE_TEST_SUITE_P(NotAddresses, SourceGuardTest, ::testing::ValuesIn(not_addresses),
                         case_name);

}  // namespace
}  // namespace tandrel::server
