#include "tray/address_cache.hpp"

#include <utility>

namespace tandrel::tray {

AddressCache::AddressCache(Source source, Clock clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

std::vector<std::string> AddressCache::cached_ips() {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    if (now - refreshed_at_ > REFRESH_SECONDS) {
        addresses_ = source_();
        refreshed_at_ = now;
    }
    return addresses_;
}

}  // namespace tandrel::tray
