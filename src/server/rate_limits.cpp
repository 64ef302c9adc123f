#include "server/rate_limits.hpp"

#include <algorithm>
#include <cmath>

namespace tandrel::server {

TokenBucket::TokenBucket(double rate, double burst, double now)
    : rate_(rate), burst_(std::max(1.0, burst)), tokens_(burst_), refilled_at_(now) {}

double TokenBucket::take(double now) {
    if (rate_ <= 0) return 0;
    if (now > refilled_at_) {
        tokens_ = std::min(burst_, tokens_ + (now - refilled_at_) * rate_);
        refilled_at_ = now;
    }
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return 0;
    }
    return (1 - tokens_) / rate_;
}

DiscoveryLimit::DiscoveryLimit(int per_address, std::size_t addresses, int repeats)
    : per_address_(per_address), addresses_(addresses), repeats_(repeats) {
    answered_.reserve(addresses_);
}

bool DiscoveryLimit::allow(std::uint32_t ipv4, double now) {
    const auto window = static_cast<long long>(std::floor(now));
    if (window != window_) {
        window_ = window;
        repeats_given_ = 0;
        answered_.clear();
    }
    const auto found = answered_.find(ipv4);
    if (found == answered_.end()) {
        if (answered_.size() >= addresses_) return false;
        answered_.emplace(ipv4, 1);
        return true;
    }
    if (found->second >= per_address_ || repeats_given_ >= repeats_) return false;
    ++found->second;
    ++repeats_given_;
    return true;
}

}  // namespace tandrel::server
