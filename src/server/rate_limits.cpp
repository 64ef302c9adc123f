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

bool TokenBucket::full(double now) const {
    return rate_ <= 0 || tokens_ + std::max(0.0, now - refilled_at_) * rate_ >= burst_;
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

AddressActivity::AddressActivity(double lines_per_second, double line_burst,
                                 std::size_t max_addresses, double half_life)
    : lines_per_second_(lines_per_second),
      line_burst_(line_burst),
      max_addresses_(std::max<std::size_t>(1, max_addresses)),
      half_life_(half_life) {}

double AddressActivity::faded(const Entry& entry, double now) const {
    if (now <= entry.opened_at) return entry.opened;
    return entry.opened * std::exp2(-(now - entry.opened_at) / half_life_);
}

bool AddressActivity::forgettable(const Entry& entry, double now) const {
    return faded(entry, now) < 0.05 && entry.lines.full(now);
}

AddressActivity::Entry& AddressActivity::entry_of(std::uint32_t ipv4, double now) {
    const auto found = entries_.find(ipv4);
    if (found != entries_.end()) return found->second;
    if (entries_.size() >= max_addresses_) {
        std::erase_if(entries_, [&](const auto& e) { return forgettable(e.second, now); });
    }
    if (entries_.size() >= max_addresses_) {
        auto quietest = entries_.begin();
        double lowest = faded(quietest->second, now);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const double count = faded(it->second, now);
            if (count < lowest) {
                lowest = count;
                quietest = it;
            }
        }
        entries_.erase(quietest);
    }
    return entries_.emplace(ipv4, Entry{0, now, TokenBucket(lines_per_second_, line_burst_, now)})
        .first->second;
}

double AddressActivity::note_opened(std::uint32_t ipv4, double now) {
    std::lock_guard lock(lock_);
    Entry& entry = entry_of(ipv4, now);
    entry.opened = faded(entry, now) + 1;
    entry.opened_at = std::max(entry.opened_at, now);
    return entry.opened;
}

double AddressActivity::opened_lately(std::uint32_t ipv4, double now) const {
    std::lock_guard lock(lock_);
    const auto found = entries_.find(ipv4);
    return found == entries_.end() ? 0 : faded(found->second, now);
}

double AddressActivity::take_line(std::uint32_t ipv4, double now) {
    if (lines_per_second_ <= 0) return 0;
    std::lock_guard lock(lock_);
    return entry_of(ipv4, now).lines.take(now);
}

std::size_t AddressActivity::addresses_held() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

}  // namespace tandrel::server
