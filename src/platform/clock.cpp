// Clocks and time stamps; the same on every platform but for the thread-safe time split.
#include <chrono>
#include <ctime>

#include "platform/system.hpp"

namespace tandrel::platform {

namespace {

std::tm broken_down(std::time_t when, bool utc) {
    std::tm parts{};
#ifdef _WIN32
    if (utc) {
        gmtime_s(&parts, &when);
    } else {
        localtime_s(&parts, &when);
    }
#else
    if (utc) {
        gmtime_r(&when, &parts);
    } else {
        localtime_r(&when, &parts);
    }
#endif
    return parts;
}

std::string format_now(const char* format, bool utc) {
    std::tm parts = broken_down(std::time(nullptr), utc);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

double seconds_since_epoch(auto now) {
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

}  // namespace

double monotonic_seconds() {
    return seconds_since_epoch(std::chrono::steady_clock::now());
}

double wall_seconds() {
    return seconds_since_epoch(std::chrono::system_clock::now());
}

std::string utc_timestamp() {
    return format_now("%Y-%m-%dT%H:%M:%SZ", true);
}

std::string local_clock_time() {
    return format_now("%H:%M:%S", false);
}

}  // namespace tandrel::platform
