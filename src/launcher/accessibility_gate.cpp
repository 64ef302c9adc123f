#include "launcher/accessibility_gate.hpp"

#include <exception>

#include "platform/macos_tools.hpp"

namespace tandrel::launcher {

std::string accessibility_dialog_script() {
    // "\\n" is AppleScript's line-break escape, written as the two characters backslash and n.
    return "display dialog \""
           "Tandrel needs Accessibility permission to move the cursor and type on this Mac."
           "\\n\\n"
           "macOS has now listed Tandrel under Privacy & Security \u2192 Accessibility. Click OK "
           "to open that page (or use \u201cOpen System Settings\u201d in the message macOS "
           "shows), switch on \u201cTandrel\u201d and confirm with your password or Touch ID."
           "\\n\\n"
           // After an update the entry may show on while it still holds the old version's
           // signature: switching it off and on keeps that signature, a new entry takes this one.
           "If \u201cTandrel\u201d is already switched on, the entry belongs to an earlier "
           "version: select it, remove it with \u201c\u2212\u201d, add Tandrel again with "
           "\u201c+\u201d from the Applications folder and switch it on. Quit and reopen "
           "Tandrel afterwards so macOS applies the change."
           "\" with title \"Tandrel\" buttons {\"OK\"} default button \"OK\" with icon caution";
}

void macos_accessibility_gate(const AccessibilityGate& gate) {
    if (gate.platform != "darwin" || !gate.probe) return;
    if (gate.probe() != std::optional<bool>(false)) return;
    try {
        if (gate.prompt) gate.prompt();
    } catch (const std::exception&) {
        // No system prompt: the dialog below still says where to go.
    }
    try {
        if (gate.run_and_wait)
            gate.run_and_wait({platform::macos_tool(platform::MacosTool::osascript), "-e",
                               accessibility_dialog_script()});
    } catch (const std::exception&) {
        // No dialog: the settings page still opens.
    }
    try {
        if (gate.open_pane) gate.open_pane();
    } catch (const std::exception&) {
        // No System Settings either: the server's own warning remains.
    }
}

}  // namespace tandrel::launcher
