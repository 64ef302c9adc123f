// The tray menu's LAN addresses, looked up at most once every 15 seconds: finding them costs a
// routing probe and a host-name lookup, and the menu's texts may be asked for often.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::tray {

class AddressCache {
  public:
    using Source = std::function<std::vector<std::string>()>;
    using Clock = std::function<double()>;  // monotonic seconds

    static constexpr double REFRESH_SECONDS = 15.0;

    AddressCache(Source source, Clock clock);

    // Looks the addresses up afresh when more than 15 seconds have passed since the last
    // look-up (the first look-up counts from a clock reading of 0), then returns them.
    std::vector<std::string> cached_ips();

  private:
    Source source_;
    Clock clock_;
    std::mutex mutex_;
    double refreshed_at_ = 0.0;
    std::vector<std::string> addresses_;
};

}  // namespace tandrel::tray
