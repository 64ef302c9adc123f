// Builds without a real backend: Linux built without X11.
#include "input/real_backend.hpp"

namespace tandrel::input {
namespace {

struct Facility {
    const char* name;
    const char* install_command;
};

constexpr Facility THIS_PLATFORM = {
    "XTest",
    "sudo apt install libx11-dev libxtst-dev libxkbcommon-dev, then rebuild with "
    "-DTANDREL_ENABLE_X11=ON"};

}  // namespace

std::string real_facility_name() {
    return THIS_PLATFORM.name;
}

std::string real_facility_hint() {
    return {};
}

std::unique_ptr<Backend> make_real_backend(const std::string&) {
    throw FacilityMissing(THIS_PLATFORM.name, THIS_PLATFORM.install_command);
}

}  // namespace tandrel::input
