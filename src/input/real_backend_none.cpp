// Builds without a real backend: macOS for now, and Linux built without X11.
#include "input/real_backend.hpp"

namespace tandrel::input {
namespace {

struct Facility {
    const char* name;
    const char* install_command;
};

constexpr Facility THIS_PLATFORM =
#if defined(__APPLE__)
    {"Quartz", "a tandrel build with Quartz support (not available yet)"};
#else
    {"XTest",
     "sudo apt install libx11-dev libxtst-dev libxkbcommon-dev, then rebuild with "
     "-DTANDREL_ENABLE_X11=ON"};
#endif

}  // namespace

std::string real_facility_name() {
    return THIS_PLATFORM.name;
}

std::unique_ptr<Backend> make_real_backend() {
    throw FacilityMissing(THIS_PLATFORM.name, THIS_PLATFORM.install_command);
}

}  // namespace tandrel::input
