// The launcher's macOS Accessibility gate: when it shows the dialog and opens the settings
// page, in which order, with which command, and that nothing stops the launch.
#include "launcher/accessibility_gate.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::launcher {
namespace {

// What the gate did, in order: "dialog" (with the command kept) and "pane".
struct Recorder {
    std::vector<std::string> steps;
    std::vector<std::string> dialog_argv;
    bool dialog_fails = false;
    bool pane_fails = false;

    AccessibilityGate gate(const std::string& platform, std::optional<std::optional<bool>> probe) {
        AccessibilityGate gate;
        gate.platform = platform;
        if (probe) gate.probe = [answer = *probe] { return answer; };
        gate.run_and_wait = [this](const std::vector<std::string>& argv) {
            steps.push_back("dialog");
            dialog_argv = argv;
            if (dialog_fails) throw std::runtime_error("osascript not found");
        };
        gate.open_pane = [this] {
            steps.push_back("pane");
            if (pane_fails) throw std::runtime_error("open not found");
        };
        return gate;
    }
};

using Steps = std::vector<std::string>;

TEST(AccessibilityGate, ShowsTheDialogThenThePaneOnlyOnMacOSWithTheGrantDenied) {
    struct Case {
        const char* platform;
        std::optional<std::optional<bool>> probe;  // absent: no permission component
        Steps steps;
    };
    const Case cases[] = {
        {"darwin", std::optional<bool>(false), {"dialog", "pane"}},
        {"darwin", std::optional<bool>(true), {}},
        {"darwin", std::optional<bool>(std::nullopt), {}},  // undetermined
        {"darwin", std::nullopt, {}},
        {"linux", std::optional<bool>(false), {}},
        {"win32", std::optional<bool>(false), {}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        macos_accessibility_gate(recorder.gate(c.platform, c.probe));
        EXPECT_EQ(recorder.steps, c.steps) << c.platform;
    }
}

TEST(AccessibilityGate, RunsOsascriptWithTheDialogScript) {
    Recorder recorder;
    macos_accessibility_gate(recorder.gate("darwin", std::optional<bool>(false)));
    EXPECT_EQ(recorder.dialog_argv,
              (std::vector<std::string>{"osascript", "-e", accessibility_dialog_script()}));
}

TEST(AccessibilityGate, DialogScriptIsExact) {
    EXPECT_EQ(accessibility_dialog_script(),
              "display dialog \"Tandrel needs Accessibility permission to move the cursor and "
              "type on this Mac.\\n\\nClick OK to open Privacy & Security \xE2\x86\x92 "
              "Accessibility, then switch on \xE2\x80\x9CTandrel\xE2\x80\x9D. Quit and reopen "
              "the app afterwards so macOS applies the change.\" with title \"Tandrel\" buttons "
              "{\"OK\"} default button \"OK\" with icon caution");
}

TEST(AccessibilityGate, AFailingDialogOrPaneDoesNotStopTheLaunch) {
    Recorder recorder;
    recorder.dialog_fails = true;
    recorder.pane_fails = true;
    EXPECT_NO_THROW(macos_accessibility_gate(recorder.gate("darwin", std::optional<bool>(false))));
    EXPECT_EQ(recorder.steps, (Steps{"dialog", "pane"})) << "the pane opens without the dialog";
}

}  // namespace
}  // namespace tandrel::launcher
