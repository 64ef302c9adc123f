// The macOS helper programs, always started by absolute path: this process holds the
// Accessibility and Automation grants, so it starts only the system's own copies, never a
// program of the same name that a changed search path puts first.
#pragma once

#include <optional>
#include <string>

namespace tandrel::platform {

enum class MacosTool {
    osascript,  // /usr/bin/osascript: dialogs and the System Events key presses
    launchctl,  // /bin/launchctl: the run-at-login agent
    open,       // /usr/bin/open: System Settings, applications, files
    pbcopy,     // /usr/bin/pbcopy: the clipboard
};

// The absolute path the tool is started from.
std::string macos_tool(MacosTool tool);

// Tests on other systems: while one lives, every tool is taken from `folder` (by its bare
// name) instead of its system folder. Process-wide; one at a time.
class MacosToolFolderForTests {
  public:
    explicit MacosToolFolderForTests(const std::string& folder);
    ~MacosToolFolderForTests();
    MacosToolFolderForTests(const MacosToolFolderForTests&) = delete;
    MacosToolFolderForTests& operator=(const MacosToolFolderForTests&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace tandrel::platform
