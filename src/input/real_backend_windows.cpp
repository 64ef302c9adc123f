// Windows builds: SendInput into the interactive desktop.
#include "input/real_backend.hpp"
#include "input/windows/sendinput_backend.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::input {

std::string real_facility_name() {
    return windows::FACILITY_NAME;
}

std::string real_facility_hint() {
    return {};
}

std::unique_ptr<Backend> make_real_backend(const std::string&) {
    if (GetSystemMetrics(SM_CXVIRTUALSCREEN) <= 0) {
        throw FacilityInitFailed(real_facility_name(), "no interactive desktop to inject into");
    }
    return windows::make_sendinput_backend();
}

}  // namespace tandrel::input
