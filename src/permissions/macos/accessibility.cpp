// macOS: the Accessibility grant through AXIsProcessTrusted, loaded at run time, and the
// System Settings page opened with `open`.
#include <dlfcn.h>

#include "permissions/permissions.hpp"
#include "platform/process.hpp"

namespace tandrel::permissions {
namespace {

constexpr const char* APPLICATION_SERVICES =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
constexpr const char* ACCESSIBILITY_PANE_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Boolean AXIsProcessTrusted(void)
using IsProcessTrustedFn = unsigned char (*)();

}  // namespace

Accessibility check_macos_accessibility() {
    void* framework = ::dlopen(APPLICATION_SERVICES, RTLD_LAZY | RTLD_LOCAL);
    if (!framework) return Accessibility::undetermined;
    Accessibility result = Accessibility::undetermined;
    if (void* symbol = ::dlsym(framework, "AXIsProcessTrusted")) {
        auto is_trusted = reinterpret_cast<IsProcessTrustedFn>(symbol);
        result = is_trusted() != 0 ? Accessibility::granted : Accessibility::denied;
    }
    ::dlclose(framework);
    return result;
}

void open_macos_accessibility_pane() {
    platform::spawn_detached({"open", ACCESSIBILITY_PANE_URL}, platform::Output::discard);
}

}  // namespace tandrel::permissions
