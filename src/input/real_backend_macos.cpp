// macOS: Quartz events through the frameworks loaded at run time.
#include "input/macos/quartz_backend.hpp"
#include "input/real_backend.hpp"

namespace tandrel::input {

std::string real_facility_name() {
    return macos::FACILITY_NAME;
}

std::string real_facility_hint() {
    return {};
}

std::unique_ptr<Backend> make_real_backend(const std::string&) {
    return macos::make_quartz_backend(platform::macos::system_frameworks());
}

}  // namespace tandrel::input
