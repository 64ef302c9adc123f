#include "server/pairing_gate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandrel::server {

HourlyBudget::HourlyBudget(double per_hour, double burst, double now)
    : per_hour_(per_hour), burst_(std::max(1.0, burst)), left_(burst_), at_(now) {}

void HourlyBudget::refill(double now) {
    left_ = std::min(burst_, left_ + std::max(0.0, now - at_) * per_hour_ / 3600.0);
    at_ = now;
}

std::optional<double> HourlyBudget::take(double now) {
    if (unlimited()) return std::nullopt;
    refill(now);
    if (left_ < 1.0) return (1.0 - left_) * 3600.0 / per_hour_;
    left_ -= 1.0;
    return std::nullopt;
}

void HourlyBudget::give_back() {
    if (!unlimited()) left_ = std::min(burst_, left_ + 1.0);
}

PairingGate::PairingGate(PairingLimits limits, Clock clock)
    : limits_(limits),
      clock_(std::move(clock)),
      shared_(limits.shared_checks_per_hour, limits.shared_checks_burst, clock_()),
      windows_(limits.window.per_hour, limits.window.burst, clock_()) {}

PairingGate::Admission PairingGate::admit(const std::string& address) {
    const double now = clock_();
    std::lock_guard lock(lock_);
    if (take_window_check(address, now)) return {Verdict::compare, 0, Budget::window, false};
    if (const std::optional<double> wait = retry_after_locked(address, now)) {
        return {std::isinf(*wait) ? Verdict::locked_out : Verdict::retry_later, *wait, Budget::none,
                false};
    }
    if (const std::optional<double> wait = shared_.take(now)) {
        return {Verdict::retry_later, *wait, Budget::none, true};
    }
    return {Verdict::compare, 0, Budget::shared, false};
}

bool PairingGate::take_window_check(const std::string& address, double now) {
    if (!window_ || window_->address != address) return false;
    if (now >= window_->closes_at || window_->checks_left <= 0) {
        window_.reset();
        return false;
    }
    --window_->checks_left;
    return true;
}

int PairingGate::record_bad_code(const std::string& address) {
    const double now = clock_();
    std::lock_guard lock(lock_);
    auto entry = std::find_if(failures_.begin(), failures_.end(),
                              [&](const FailureEntry& e) { return e.address == address; });
    if (entry == failures_.end()) {
        failures_.push_back(FailureEntry{address});
        entry = failures_.end() - 1;
    }
    ++entry->count;
    entry->last_failure = now;
    const int count = entry->count;
    if (failures_.size() > MAX_FAILURE_ADDRESSES) {
        // The earliest-created entry that is not locked out goes; the new entry is last, so it
        // is never the one. Locked-out entries are kept: they are few, since every bad code
        // outside a window is taken from the shared budget.
        const auto forgettable =
            std::find_if(failures_.begin(), failures_.end() - 1,
                         [](const FailureEntry& e) { return e.count < LOCKOUT_FAILURES; });
        if (forgettable != failures_.end() - 1) failures_.erase(forgettable);
    }
    return count;
}

void PairingGate::record_success(const std::string& address, const Admission& admission) {
    std::lock_guard lock(lock_);
    std::erase_if(failures_, [&](const FailureEntry& e) { return e.address == address; });
    if (window_ && window_->address == address) window_.reset();
    if (admission.paid == Budget::shared) shared_.give_back();
}

bool PairingGate::open_window(const std::string& address) {
    const double now = clock_();
    std::lock_guard lock(lock_);
    if (windows_.take(now)) return false;
    window_ = Window{address, now + limits_.window.seconds, limits_.window.checks};
    return true;
}

void PairingGate::clear_failures() {
    std::lock_guard lock(lock_);
    failures_.clear();
}

std::optional<double> PairingGate::retry_after(const std::string& address) {
    const double now = clock_();
    std::lock_guard lock(lock_);
    return retry_after_locked(address, now);
}

std::optional<double> PairingGate::retry_after_locked(const std::string& address, double now) {
    if (limits_.backoff_max_seconds <= 0) return std::nullopt;
    const auto entry = std::find_if(failures_.begin(), failures_.end(),
                                    [&](const FailureEntry& e) { return e.address == address; });
    if (entry == failures_.end() || entry->count <= 0) return std::nullopt;
    if (entry->count >= LOCKOUT_FAILURES) return std::numeric_limits<double>::infinity();
    const double delay = std::min(std::ldexp(1.0, entry->count - 1), limits_.backoff_max_seconds);
    const double remaining = entry->last_failure + delay - now;
    if (remaining > 0) return remaining;
    return std::nullopt;
}

}  // namespace tandrel::server
