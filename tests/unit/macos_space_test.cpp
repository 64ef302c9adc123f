// The macOS `space` command with a fake osascript on the search path: the exact command, and
// each way osascript can end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_set.hpp"
#include "foundation/json.hpp"
#include "input/recording_backend.hpp"
#include "platform/macos_tools.hpp"
#include "support/temp_dir.hpp"
#include "unit/desktop_test_helpers.hpp"

namespace tandrel::commands {
namespace {

using desktop_test::EnvOverride;

class MacosSpace : public ::testing::Test {
  protected:
    // The osascript of the search path is never the one started.
    MacosSpace() : path_("PATH", trap_.path() + ":/usr/bin:/bin"), tools_(bin_.path()) {
        desktop_test::write_recording_program(trap_.path(), "osascript");
    }
    ~MacosSpace() override {
        EXPECT_TRUE(desktop_test::recorded_calls(trap_.path(), "osascript").empty());
    }

    // osascript records its arguments, then runs `then`.
    void install_osascript(const std::string& then) {
        desktop_test::write_recording_program(bin_.path(), "osascript", then);
    }
    std::vector<std::vector<std::string>> calls() const {
        return desktop_test::recorded_calls(bin_.path(), "osascript");
    }

    std::string run(const std::string& command) {
        CommandSet commands(input::make_recording_backend(), nullptr, "darwin");
        return json::to_wire(commands.handle_command(json::parse(command).as_object()));
    }

  private:
    testing::TempDir bin_;
    testing::TempDir trap_;
    EnvOverride path_;
    platform::MacosToolFolderForTests tools_;
};

std::string script(int key_code) {
    return "tell application \"System Events\" to key code " + std::to_string(key_code) +
           " using control down";
}

TEST_F(MacosSpace, SwitchesWithControlArrowThroughOsascript) {
    install_osascript("exit 0\n");
    EXPECT_EQ(run(R"({"type": "space", "dir": "left"})"), R"({"ok": true, "space": "left"})");
    EXPECT_EQ(run(R"({"type": "space", "dir": "RIGHT"})"), R"({"ok": true, "space": "right"})");
    EXPECT_EQ(calls(),
              (std::vector<std::vector<std::string>>{{"-e", script(123)}, {"-e", script(124)}}));
}

const std::string AUTOMATION_HINT =
    "allow Tandrel to control \\u201cSystem Events\\u201d (macOS asks at the first use; later: "
    "System Settings \\u2192 Privacy & Security \\u2192 Automation \\u2192 Tandrel) and try "
    "again";

TEST_F(MacosSpace, AFailureCarriesTheTrimmedErrorOutput) {
    install_osascript("printf '  execution error: no such key (-10002)\\n' >&2\nexit 1\n");
    EXPECT_EQ(
        run(R"({"type": "space", "dir": "left"})"),
        R"x({"ok": false, "error": "osascript failed: execution error: no such key (-10002)"})x");
}

// The user said no to the Automation prompt (or it was switched off): the reply says what to
// allow, and where.
TEST_F(MacosSpace, ARefusedAutomationPermissionSaysWhatToAllow) {
    install_osascript(
        "printf 'execution error: Not authorized to send Apple events to System Events. "
        "(-1743)\\n' >&2\nexit 1\n");
    EXPECT_EQ(run(R"({"type": "space", "dir": "left"})"),
              R"({"ok": false, "error": "osascript failed: execution error: Not authorized to )"
              R"(send Apple events to System Events. (-1743); )" +
                  AUTOMATION_HINT + "\"}");
}

TEST_F(MacosSpace, UndecodableErrorOutputIsReplaced) {
    install_osascript("printf 'bad \\377 byte' >&2\nexit 1\n");
    EXPECT_EQ(run(R"({"type": "space", "dir": "left"})"),
              R"({"ok": false, "error": "osascript failed: bad \ufffd byte"})");
}

TEST_F(MacosSpace, AFailureWithoutErrorOutputNamesTheStatus) {
    install_osascript("exit 3\n");
    EXPECT_EQ(run(R"({"type": "space", "dir": "right"})"),
              R"({"ok": false, "error": "osascript failed: osascript exited with status 3"})");
}

// At the first use macOS asks whether Tandrel may control System Events, and osascript waits
// for the answer: the reply after five seconds says what the question is about.
TEST_F(MacosSpace, IsKilledAfterFiveSecondsWithWhatToAllow) {
    install_osascript("exec sleep 30\n");
    EXPECT_EQ(run(R"({"type": "space", "dir": "left"})"),
              R"({"ok": false, "error": "osascript timed out: macOS may be waiting for an )"
              R"(answer; )" +
                  AUTOMATION_HINT + "\"}");
}

TEST_F(MacosSpace, AMissingOsascriptIsAFailureOfTheCommand) {
    EnvOverride empty_path("PATH", testing::TempDir().path());
    EXPECT_ANY_THROW(run(R"({"type": "space", "dir": "left"})"));
}

}  // namespace
}  // namespace tandrel::commands
