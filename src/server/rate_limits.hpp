// Limits on what a stranger on the network can make the server do: a token bucket, the
// discovery reply limit, and what each source address did lately on the control channel.
// The first two take no lock (each is used by one thread only); AddressActivity does. Times
// are monotonic seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tandrel::server {

// `rate` tokens a second, at most `burst` held; starts full. A rate of 0 or less never runs
// out (no limit).
class TokenBucket {
  public:
    TokenBucket(double rate, double burst, double now);
    // Takes one token and returns 0, or returns the seconds until one is there (taking none).
    double take(double now);
    // Whether the bucket has refilled to its burst by `now`.
    bool full(double now) const;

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

// What each source address did lately on the control channel: how many connections it
// opened (a count that loses half its weight every `half_life` seconds: a phone opens one or
// a few, a stranger's churn hundreds), and the lines its unauthenticated connections may
// have answered (one token bucket per address, shared by all its connections, so that a new
// connection brings no fresh burst). The table holds at most `max_addresses` addresses; when
// a new one finds it full, the addresses whose count has faded and whose bucket is full again
// are forgotten (they stand as a new address would), else the one with the lowest count.
// Thread-safe.
class AddressActivity {
  public:
    static constexpr std::size_t MAX_ADDRESSES = 4096;
    static constexpr double HALF_LIFE_SECONDS = 10.0;

    AddressActivity(double lines_per_second, double line_burst,
                    std::size_t max_addresses = MAX_ADDRESSES,
                    double half_life = HALF_LIFE_SECONDS);
    // A connection from `ipv4` was opened; returns the address's count with it.
    double note_opened(std::uint32_t ipv4, double now);
    // The address's count now (0 for an address not in the table).
    double opened_lately(std::uint32_t ipv4, double now) const;
    // One line of an unauthenticated connection from `ipv4`: 0 when it may be answered now
    // (its token taken), else the seconds until it may.
    double take_line(std::uint32_t ipv4, double now);
    std::size_t addresses_held() const;

  private:
    struct Entry {
        double opened = 0;
        double opened_at = 0;
        TokenBucket lines;
    };
    double faded(const Entry& entry, double now) const;
    Entry& entry_of(std::uint32_t ipv4, double now);  // under lock_
    bool forgettable(const Entry& entry, double now) const;

    double lines_per_second_;
    double line_burst_;
    std::size_t max_addresses_;
    double half_life_;
    mutable std::mutex lock_;
    std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace tandrel::server
