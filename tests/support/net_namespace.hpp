// A network namespace joined to this machine by a veth pair, for tests that need sources
// other than loopback. Traffic stays inside the pair: the namespace has no other link and no
// default route, and this side routes only the namespace's own addresses into the pair.
//
// Creating one needs root and `ip netns`; `unavailable_reason()` says why it cannot be made.
// Instances are serialised across processes by a lock file, because the host routes they add
// would clash; the namespace and both links go when the object does (and a pair left over by
// a killed run is removed first).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

class VethNamespace {
  public:
    // `host_address` and every one of `namespace_addresses` are plain IPv4 addresses; the host
    // side gets the first with a /30 towards `namespace_addresses[0]`, and /32 routes to the
    // others.
    VethNamespace(std::string host_address, std::vector<std::string> namespace_addresses);
    ~VethNamespace();
    VethNamespace(const VethNamespace&) = delete;
    VethNamespace& operator=(const VethNamespace&) = delete;

    // Why no namespace can be made here (not root, no `ip`, no netns support); nullopt when
    // it can.
    static std::optional<std::string> unavailable_reason();

    const std::string& host_address() const { return host_address_; }
    // Takes the namespace's end of the pair down or up again: down, nothing sent to or from
    // the namespace arrives, as with a phone that left the network without a word.
    void set_namespace_link(bool up) const;

    // Runs `make` on a thread that joined the namespace and returns what it made: sockets
    // created there belong to the namespace wherever they are used afterwards.
    template <class Make>
    auto inside(Make make) const {
        decltype(make()) made{};
        run_inside([&] { made = make(); });
        return made;
    }

  private:
    void run_inside(const std::function<void()>& work) const;
    void remove() noexcept;

    std::string host_address_;
    std::vector<std::string> namespace_addresses_;
    int lock_fd_ = -1;
};

}  // namespace tandrel::testing
