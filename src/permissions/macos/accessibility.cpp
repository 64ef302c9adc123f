// macOS: the Accessibility grant through AXIsProcessTrusted from the frameworks loaded at run
// time, and the System Settings page opened with `open`.
#include "permissions/accessibility_probe.hpp"
#include "permissions/permissions.hpp"
#include "platform/macos_tools.hpp"
#include "platform/process.hpp"

namespace tandrel::permissions {
namespace {

constexpr const char* ACCESSIBILITY_PANE_URL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace

Accessibility check_macos_accessibility() {
    return accessibility_from(platform::macos::system_frameworks());
}

void prompt_macos_accessibility() {
    request_accessibility_prompt(platform::macos::system_frameworks());
}

void open_macos_accessibility_pane() {
    platform::spawn_detached(
        {platform::macos_tool(platform::MacosTool::open), ACCESSIBILITY_PANE_URL},
        platform::Output::discard);
}

}  // namespace tandrel::permissions
