// The launcher's macOS Accessibility gate: when it shows the dialog and opens the settings
// page, in which order, with which command, and that nothing stops the launch.
#include "launcher/accessibility_gate.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::launcher {
namespace {

// What the gate did, in order: "prompt", "dialog" (with the command kept) and "pane".
struct Recorder {
    std::vector<std::string> steps;
    std::vector<std::string> dialog_argv;
    bool dialog_fails = false;
    bool pane_fails = false;
    bool prompt_fails = false;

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
        gate.prompt = [this] {
            steps.push_back("prompt");
            if (prompt_fails) throw std::runtime_error("no ApplicationServices");
        };
        return gate;
    }
};

using Steps = std::vector<std::string>;

// The system's own prompt comes first: it is what puts Tandrel in the Accessibility list that
// the dialog and the page then point to.
TEST(AccessibilityGate, AsksForTheSystemPromptThenShowsTheDialogThenThePaneWhenDenied) {
    struct Case {
        const char* platform;
        std::optional<std::optional<bool>> probe;  // absent: no permission component
        Steps steps;
    };
    const Case cases[] = {
        {"darwin", std::optional<bool>(false), {"prompt", "dialog", "pane"}},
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

// By its absolute path: the search path could name another program.
TEST(AccessibilityGate, RunsOsascriptWithTheDialogScript) {
    Recorder recorder;
    macos_accessibility_gate(recorder.gate("darwin", std::optional<bool>(false)));
    EXPECT_EQ(recorder.dialog_argv, (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                                              accessibility_dialog_script()}));
}

TEST(AccessibilityGate, DialogScriptIsExact) {
    EXPECT_EQ(accessibility_dialog_script(),
              "display dialog \"Tandrel needs Accessibility permission to move the cursor and "
              "type on this Mac.\\n\\nmacOS has now listed Tandrel under Privacy & Security "
              "\xE2\x86\x92 Accessibility. Click OK to open that page (or use "
              "\xE2\x80\x9COpen System Settings\xE2\x80\x9D in the message macOS shows), "
              "switch on \xE2\x80\x9CTandrel\xE2\x80\x9D and confirm with your password or "
              "Touch ID.\\n\\nIf \xE2\x80\x9CTandrel\xE2\x80\x9D is already switched on, the "
              "entry belongs to an earlier version: select it, remove it with "
              "\xE2\x80\x9C\xE2\x88\x92\xE2\x80\x9D, add Tandrel again with "
              "\xE2\x80\x9C+\xE2\x80\x9D from the Applications folder and switch it on. Quit "
              "and reopen Tandrel afterwards so macOS applies the change.\" with "
              "title \"Tandrel\" buttons {\"OK\"} default button \"OK\" with icon caution");
}

TEST(AccessibilityGate, AFailingPromptDialogOrPaneDoesNotStopTheLaunch) {
    Recorder recorder;
    recorder.dialog_fails = true;
    recorder.pane_fails = true;
    recorder.prompt_fails = true;
    EXPECT_NO_THROW(macos_accessibility_gate(recorder.gate("darwin", std::optional<bool>(false))));
    EXPECT_EQ(recorder.steps, (Steps{"prompt", "dialog", "pane"}))
        << "the dialog and the pane come without the prompt, the pane without the dialog";
}

}  // namespace
}  // namespace tandrel::launcher
