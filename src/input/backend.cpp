#include "input/backend.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "foundation/exit_status.hpp"
#include "input/real_backend.hpp"
#include "input/recording_backend.hpp"

namespace tandrel::input {
namespace {

std::mutex selection_mutex;
std::shared_ptr<Backend> selection;

}  // namespace

std::shared_ptr<Backend> selected() {
    std::lock_guard lock(selection_mutex);
    return selection;
}

void select(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(selection_mutex);
    selection = std::move(backend);
}

std::shared_ptr<Backend> use_fake_input() {
    auto backend = make_recording_backend();
    select(backend);
    return backend;
}

std::shared_ptr<Backend> use_real_input(const std::string& state_file) {
    int status = 1;
    try {
        std::shared_ptr<Backend> backend = make_real_backend(state_file);
        select(backend);
        return backend;
    } catch (const FacilityMissing& missing) {
        std::cerr << "ERROR: '" << missing.facility
                  << "' is required for real input mode. Install with:\n"
                  << "    " << missing.install_command << "\n"
                  << "or pass --fake-input to run without it.\n";
    } catch (const FacilityInitFailed& failed) {
        if (dynamic_cast<const InputDeclined*>(&failed) != nullptr) status = INPUT_DECLINED_STATUS;
        std::cerr << "ERROR: could not initialise OS input injection: " << failed.what() << "\n"
                  << "  Linux: make sure you are in an X11 session (DISPLAY is set); Wayland-only "
                     "sessions are not supported by "
                  << failed.facility << ".\n"
                  << "  Or pass --fake-input to run without real input.\n";
    }
    std::cerr.flush();
    std::exit(status);
}

}  // namespace tandrel::input
