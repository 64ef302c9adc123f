// One datagram: any bytes through the datagram classification and the pointer and scroll
// stream, never a crash. The same bytes arrive from the address of a registered session
// (session id "s"), from another loopback address without a session, and from a public address.
// Every datagram ends in exactly one counter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net.hpp"
#include "quiet_server.hpp"

namespace {

using namespace tandrel;

struct Harness {
    Harness() { server.register_udp_session(phone.ipv4, "s", "token"); }

    fuzzing::QuietServer quiet;
    server::Server& server = *quiet.server;
    // Port 9 (discard): discovery replies go to no one.
    const platform::Endpoint phone{*platform::parse_ipv4("127.0.0.1"), 9};
    const platform::Endpoint neighbour{*platform::parse_ipv4("127.0.0.2"), 9};
    const platform::Endpoint outsider{*platform::parse_ipv4("8.8.8.8"), 9};

    std::uint64_t outcomes() const {
        const server::Stats& c = quiet.counters;
        return c.udp_blocked_source + c.udp_discovery_hits + c.udp_cursor_packets +
               c.udp_scroll_packets + c.udp_malformed + c.udp_unauthorized;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    // The datagram thread never hands over an empty datagram, nor more than its buffer holds.
    if (size == 0 || size > server::SOCKET_BUFFER) return -1;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const platform::Endpoint& from : {harness.phone, harness.neighbour, harness.outsider}) {
        const std::uint64_t before = harness.outcomes();
        harness.server.handle_datagram(bytes, from);
        if (harness.outcomes() != before + 1) std::abort();
    }
    return 0;
}
