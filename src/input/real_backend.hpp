// The platform's real input backend, chosen by the build.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "input/backend.hpp"

namespace tandrel::input {

// The facility is not part of this program or platform.
struct FacilityMissing : std::runtime_error {
    FacilityMissing(std::string facility_name, std::string install_hint)
        : std::runtime_error("input facility missing"),
          facility(std::move(facility_name)),
          install_command(std::move(install_hint)) {}
    std::string facility;
    std::string install_command;
};

// The facility exists but could not start (for example no X display); what() says why.
struct FacilityInitFailed : std::runtime_error {
    FacilityInitFailed(std::string facility_name, const std::string& why)
        : std::runtime_error(why), facility(std::move(facility_name)) {}
    std::string facility;
};

// The facility could not start after the user declined the desktop's remote-input dialog
// (Wayland): the program ends with INPUT_DECLINED_STATUS, so that no restart brings the dialog
// back.
struct InputDeclined : FacilityInitFailed {
    using FacilityInitFailed::FacilityInitFailed;
};

// The name of this build's platform facility ("XTest", "SendInput", "Quartz").
std::string real_facility_name();

// A line of advice for when the facility cannot start on this platform, or empty.
std::string real_facility_hint();

// Throws FacilityMissing or FacilityInitFailed (InputDeclined after a declined dialog).
// `state_file` as for use_real_input.
std::unique_ptr<Backend> make_real_backend(const std::string& state_file = {});

}  // namespace tandrel::input
