#include "server/source_guard.hpp"

#include "platform/net.hpp"

namespace tandrel::server {
namespace {

struct Block {
    std::uint32_t network;
    int prefix;
};

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Block private_blocks[] = {
    {ip(0, 0, 0, 0), 8},      {ip(10, 0, 0, 0), 8},         {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16}, {ip(172, 16, 0, 0), 12},      {ip(192, 0, 0, 0), 29},
    {ip(192, 0, 0, 170), 31}, {ip(192, 0, 2, 0), 24},       {ip(192, 168, 0, 0), 16},
    {ip(198, 18, 0, 0), 15},  {ip(198, 51, 100, 0), 24},    {ip(203, 0, 113, 0), 24},
    {ip(240, 0, 0, 0), 4},    {ip(255, 255, 255, 255), 32},
};

bool in_block(std::uint32_t address, const Block& block) {
    const std::uint32_t mask = block.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix);
    return (address & mask) == block.network;
}

}  // namespace

bool is_private_ipv4(std::uint32_t ipv4) {
    for (const Block& block : private_blocks) {
        if (in_block(ipv4, block)) return true;
    }
    return false;
}

bool is_private_ipv4(std::string_view dotted) {
    const auto parsed = platform::parse_ipv4(dotted);
    return parsed && is_private_ipv4(*parsed);
}

}  // namespace tandrel::server
