// Builds without a real backend for this platform yet.
#include "input/real_backend.hpp"

namespace tandrel::input {

std::string real_facility_name() { return "platform input injection"; }

std::unique_ptr<Backend> make_real_backend() {
    throw FacilityMissing(real_facility_name(), "(not available in this build)");
}

}  // namespace tandrel::input
