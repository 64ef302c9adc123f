#include "input/backend.hpp"

#include <mutex>
#include <sstream>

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

std::unique_ptr<Backend> make_backend(std::string facility, std::unique_ptr<Mouse> mouse,
                                      std::unique_ptr<Keyboard> keyboard, bool wayland_native) {
    auto backend = std::make_unique<Backend>();
    backend->facility = std::move(facility);
    backend->mouse = std::move(mouse);
    backend->keyboard = std::move(keyboard);
    backend->wayland_native = wayland_native;
    return backend;
}

std::shared_ptr<Backend> use_real_input(const std::string& state_file) {
    std::ostringstream why;
    int status = 1;
    try {
        std::shared_ptr<Backend> backend = make_real_backend(state_file);
        select(backend);
        return backend;
    } catch (const FacilityMissing& missing) {
        why << "ERROR: '" << missing.facility
            << "' is required for real input mode. Install with:\n"
            << "    " << missing.install_command << "\n"
            << "or pass --fake-input to run without it.\n";
    } catch (const FacilityInitFailed& failed) {
        if (dynamic_cast<const InputDeclined*>(&failed) != nullptr) status = INPUT_DECLINED_STATUS;
        why << "ERROR: could not initialise OS input injection: " << failed.what() << "\n";
        if (const std::string hint = real_facility_hint(); !hint.empty()) why << hint << "\n";
        why << "  Or pass --fake-input to run without real input.\n";
    }
    throw InputUnavailable(why.str(), status);
}

}  // namespace tandrel::input
