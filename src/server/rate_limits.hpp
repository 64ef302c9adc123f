// Limits on what a stranger on the network can make the server do: a token bucket for the
// lines an unauthenticated control connection gets answered, and the discovery reply limit.
// Neither takes a lock: each is used by one thread only. Times are monotonic seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tandrel::server {

// `rate` tokens a second, at most `burst` held; starts full. A rate of 0 or less never runs
// out (no limit).
class TokenBucket {
  public:
    TokenBucket(double rate, double burst, double now);
    // Takes one token and returns 0, or returns the seconds until one is there (taking none).
    double take(double now);

  private:
    double rate_;
    double burst_;
    double tokens_;
    double refilled_at_;
};

// Discovery replies in one-second windows: at most `per_address` to any one address, first
// replies to at most `addresses` different addresses, and at most `repeats` further replies
// in all. First replies have their own share, so a flood from a few addresses, forged or
// not, cannot crowd out the phone's first request; and the table of addresses answered
// holds at most `addresses` entries, cleared every window.
class DiscoveryLimit {
  public:
    static constexpr int PER_ADDRESS = 10;
    static constexpr std::size_t ADDRESSES = 1024;
    static constexpr int REPEATS = 1024;

    explicit DiscoveryLimit(int per_address = PER_ADDRESS, std::size_t addresses = ADDRESSES,
                            int repeats = REPEATS);
    // Whether a request from `ipv4` arriving at `now` gets a reply; counts it when it does.
    bool allow(std::uint32_t ipv4, double now);
    std::size_t addresses_held() const { return answered_.size(); }

  private:
    int per_address_;
    std::size_t addresses_;
    int repeats_;
    long long window_ = -1;
    int repeats_given_ = 0;
    std::unordered_map<std::uint32_t, int> answered_;  // replies this window, per address
};

}  // namespace tandrel::server
