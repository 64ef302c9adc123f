// Copying to the clipboard: the real xclip under a private X server, read back with
// `xclip -o`, and fake clipboard programs on PATH for the order and fall-through rules.
#include "tray/clipboard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/macos_tools.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "unit/desktop_test_helpers.hpp"
#ifdef TANDREL_HAVE_XVFB
#include "support/xvfb.hpp"
#endif

namespace tandrel::tray {
namespace {

using desktop_test::EnvOverride;
using desktop_test::LogCapture;
using desktop_test::recorded_calls;
using desktop_test::write_program;
using desktop_test::write_recording_program;
using testing::TempDir;

// A clipboard program that records its arguments and keeps its input in <name>.in.
void write_clipboard(const TempDir& dir, const std::string& name, int status) {
    write_recording_program(
        dir.path(), name,
        "/bin/cat > '" + dir.file(name + ".in") + "'\nexit " + std::to_string(status) + "\n");
}

std::string input_of(const TempDir& dir, const std::string& name) {
    return testing::read_text(dir.file(name + ".in"));
}

const std::string TEXT = "123 456 \u2713 caf\u00e9";

TEST(TrayClipboard, LinuxTriesWlCopyThenXclip) {
    struct Case {
        std::string name;
        std::optional<int> wl_copy;  // exit status; nothing: not installed
        std::optional<int> xclip;
        bool copied;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"wl-copy takes it", 0, 0, true, {"wl-copy"}},
        {"wl-copy fails, xclip takes it", 1, 0, true, {"wl-copy", "xclip"}},
        {"only xclip", std::nullopt, 0, true, {"xclip"}},
        {"only wl-copy", 0, std::nullopt, true, {"wl-copy"}},
        {"both fail", 1, 2, false, {"wl-copy", "xclip"}},
        {"neither installed", std::nullopt, std::nullopt, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EnvOverride path("PATH", dir.path());
        if (c.wl_copy) write_clipboard(dir, "wl-copy", *c.wl_copy);
        if (c.xclip) write_clipboard(dir, "xclip", *c.xclip);
        LogCapture log;
        EXPECT_EQ(detail::copy_to_clipboard(TEXT, "linux"), c.copied);
        std::vector<std::string> ran;
        for (const char* name : {"wl-copy", "xclip"}) {
            if (recorded_calls(dir.path(), name).empty()) continue;
            ran.push_back(name);
            EXPECT_EQ(input_of(dir, name), TEXT);
        }
        EXPECT_EQ(ran, c.ran);
        if (c.xclip && !recorded_calls(dir.path(), "xclip").empty()) {
            EXPECT_EQ(recorded_calls(dir.path(), "xclip").at(0),
                      (std::vector<std::string>{"-selection", "clipboard"}));
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(TrayClipboard, LinuxProgramThatCannotStartIsLoggedAndStopsTheCopy) {
    TempDir dir;
    EnvOverride path("PATH", dir.path());
    testing::write_text(dir.file("wl-copy"), "not a program");  // found, but not executable
    write_clipboard(dir, "xclip", 0);
    LogCapture log;
    EXPECT_FALSE(detail::copy_to_clipboard(TEXT, "linux"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "WARNING");
    EXPECT_EQ(log.lines()[0].logger, "tandrel-tray");
    EXPECT_EQ(log.lines()[0].message.rfind("clipboard copy failed: ", 0), 0u)
        << log.lines()[0].message;
    EXPECT_TRUE(recorded_calls(dir.path(), "xclip").empty());
}

// The system's pbcopy, never one that the search path names.
TEST(TrayClipboard, MacUsesPbcopy) {
    for (int status : {0, 1}) {
        TempDir dir;
        TempDir trap;
        EnvOverride path("PATH", trap.path());
        write_clipboard(trap, "pbcopy", 0);
        platform::MacosToolFolderForTests tools(dir.path());
        write_clipboard(dir, "pbcopy", status);
        LogCapture log;
        EXPECT_EQ(detail::copy_to_clipboard(TEXT, "darwin"), status == 0);
        EXPECT_EQ(input_of(dir, "pbcopy"), TEXT);
        EXPECT_TRUE(recorded_calls(trap.path(), "pbcopy").empty());
        EXPECT_TRUE(log.lines().empty());  // a refusal is not logged
    }
    TempDir empty;
    EnvOverride path("PATH", empty.path());
    platform::MacosToolFolderForTests tools(empty.path());
    LogCapture log;
    EXPECT_FALSE(detail::copy_to_clipboard(TEXT, "darwin"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message.rfind("clipboard copy failed: ", 0), 0u);
}

TEST(TrayClipboard, WindowsStartsClipThroughTheCommandShell) {
    for (int status : {0, 1}) {
        TempDir dir;
        write_clipboard(dir, "shell", status);
        EnvOverride shell("COMSPEC", dir.file("shell"));
        LogCapture log;
        EXPECT_EQ(detail::copy_to_clipboard(TEXT, "win32"), status == 0);
        const auto calls = recorded_calls(dir.path(), "shell");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].back(), "clip");
        EXPECT_EQ(input_of(dir, "shell"), TEXT);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(TrayClipboard, OtherPlatformsHaveNoClipboard) {
    TempDir dir;
    EnvOverride path("PATH", dir.path());
    for (const char* name : {"pbcopy", "wl-copy", "xclip"})
        write_clipboard(dir, name, 0);
    EXPECT_FALSE(detail::copy_to_clipboard(TEXT, "freebsd14"));
    for (const char* name : {"pbcopy", "wl-copy", "xclip"})
        EXPECT_TRUE(recorded_calls(dir.path(), name).empty()) << name;
}

#ifdef TANDREL_HAVE_XVFB
TEST(TrayClipboard, RealXclipPutsTheTextOnTheClipboard) {
    const auto xclip = platform::find_program("xclip");
    if (!xclip) GTEST_SKIP() << "xclip is not installed";
    test::Xvfb xvfb(320, 240);
    TempDir dir;
    // Only xclip on the search path: no wl-copy, whatever this machine has.
    std::filesystem::create_symlink(*xclip, dir.file("xclip"));
    EnvOverride path("PATH", dir.path());
    EnvOverride display("DISPLAY", xvfb.display());
    EnvOverride wayland("WAYLAND_DISPLAY", std::nullopt);

    for (const std::string& text : {TEXT, std::string("second copy")}) {
        ASSERT_TRUE(copy_to_clipboard(text));
        platform::RunOptions options;
        options.timeout_seconds = 10;
        options.input = "";
        const auto pasted =
            platform::run_program({*xclip, "-o", "-selection", "clipboard"}, options);
        EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
        EXPECT_EQ(pasted.out, text);
    }
}
#endif

}  // namespace
}  // namespace tandrel::tray
