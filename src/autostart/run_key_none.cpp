// Platforms without a registry.
#include "autostart/run_key.hpp"

namespace tandrel::autostart::detail {

std::unique_ptr<RunKey> native_run_key() {
    return nullptr;
}

}  // namespace tandrel::autostart::detail
