// The frameworks loader: every entry found in the stand-in library, every missing framework or
// symbol an empty entry that its users report as unavailable.
#include <dlfcn.h>

#include <stdexcept>

#include "input/macos/quartz_backend.hpp"
#include "input/real_backend.hpp"
#include "macos/standin_fixture.hpp"
#include "permissions/accessibility_probe.hpp"

namespace tandrel::testing::quartz {
namespace {

using platform::macos::Frameworks;
using platform::macos::load_frameworks;

using FrameworksLoader = StandinTest;

TEST_F(FrameworksLoader, FillsEveryEntryFromTheLibrariesItFinds) {
    const Frameworks& fw = frameworks_;
    EXPECT_TRUE(fw.has_event_posting());
    EXPECT_TRUE(fw.has_displays());
    EXPECT_TRUE(fw.has_keyboard_layout());
    EXPECT_TRUE(fw.has_system_defined_events());
    EXPECT_TRUE(fw.has_window_server());
    EXPECT_TRUE(fw.has_accessibility_probe());
    EXPECT_TRUE(fw.has_accessibility_prompt());
    EXPECT_TRUE(fw.has_main_queue());
    EXPECT_TRUE(fw.has_main_run_loop());
    EXPECT_TRUE(fw.has_secure_input_probe());
    // Both window-server connection getters, the second exported with its leading underscore.
    ASSERT_NE(fw.CGSMainConnectionID, nullptr);
    ASSERT_NE(fw.CGSDefaultConnection, nullptr);
    EXPECT_EQ(fw.CGSDefaultConnection(), fw.CGSMainConnectionID());
    // Data symbols are the addresses of the constants, not functions.
    ASSERT_NE(fw.kCFBooleanTrue, nullptr);
    EXPECT_NE(*fw.kCFBooleanTrue, nullptr);
    EXPECT_EQ(fw.CGShieldingWindowLevel(), 2147483628);
}

TEST_F(FrameworksLoader, WindowServerCallsWorkThroughTheTable) {
    const Frameworks& fw = frameworks_;
    auto key = fw.CFStringCreateWithCString(nullptr, "SetsCursorInBackground",
                                            platform::macos::CF_STRING_ENCODING_UTF8);
    EXPECT_EQ(fw.CGSSetConnectionProperty(fw.CGSMainConnectionID(), fw.CGSMainConnectionID(), key,
                                          *fw.kCFBooleanTrue),
              0);
    fw.CFRelease(key);
    EXPECT_EQ(connection_properties(), std::vector<std::string>{"SetsCursorInBackground"});
}

TEST_F(FrameworksLoader, MissingFrameworksLeaveEveryEntryEmpty) {
    const Frameworks fw = load_frameworks([](std::string_view name) {
        return std::vector<std::string>{"/nonexistent/" + std::string(name)};
    });
    EXPECT_EQ(fw.CFRelease, nullptr);
    EXPECT_EQ(fw.CGEventPost, nullptr);
    EXPECT_EQ(fw.kCFBooleanTrue, nullptr);
    EXPECT_EQ(fw.AXIsProcessTrusted, nullptr);
    EXPECT_FALSE(fw.has_event_posting());
    EXPECT_FALSE(fw.has_window_server());
    EXPECT_FALSE(fw.has_accessibility_probe());
    EXPECT_FALSE(fw.has_accessibility_prompt());
    EXPECT_FALSE(fw.has_main_queue());
    EXPECT_FALSE(fw.has_main_run_loop());
    EXPECT_FALSE(fw.has_secure_input_probe());
    EXPECT_FALSE(permissions::request_accessibility_prompt(fw));
    EXPECT_THROW(input::macos::make_quartz_backend(fw), input::FacilityInitFailed);
    EXPECT_EQ(permissions::accessibility_from(fw), permissions::Accessibility::undetermined);
}

TEST_F(FrameworksLoader, ALibraryWithoutTheSymbolsLeavesThemEmpty) {
    // The C library loads but exports none of the frameworks' symbols.
    const Frameworks fw =
        load_frameworks([](std::string_view) { return std::vector<std::string>{"libc.so.6"}; });
    EXPECT_FALSE(fw.has_event_posting());
    EXPECT_FALSE(fw.has_keyboard_layout());
    EXPECT_EQ(permissions::accessibility_from(fw), permissions::Accessibility::undetermined);
}

TEST_F(FrameworksLoader, TriesEachCandidateInOrder) {
    std::vector<std::string> asked;
    const Frameworks fw = load_frameworks([&](std::string_view name) {
        asked.emplace_back(name);
        return std::vector<std::string>{"/nonexistent/first", TANDREL_QUARTZ_STANDIN};
    });
    EXPECT_TRUE(fw.has_event_posting());
    EXPECT_EQ(asked, (std::vector<std::string>{"CoreFoundation", "CoreGraphics",
                                               "ApplicationServices", "Carbon", "AppKit", "objc"}));
}

TEST(FrameworkLocations, TheSystemCopyFirstThenByName) {
    using platform::macos::system_locations;
    EXPECT_EQ(
        system_locations("CoreGraphics"),
        (std::vector<std::string>{"/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics",
                                  "CoreGraphics.framework/CoreGraphics", "CoreGraphics"}));
    EXPECT_EQ(system_locations("objc"),
              (std::vector<std::string>{"/usr/lib/libobjc.A.dylib", "libobjc.A.dylib"}));
}

using AccessibilityProbe = StandinTest;

TEST_F(AccessibilityProbe, AnswersFromAXIsProcessTrusted) {
    set_trusted(true);
    EXPECT_EQ(permissions::accessibility_from(frameworks_), permissions::Accessibility::granted);
    set_trusted(false);
    EXPECT_EQ(permissions::accessibility_from(frameworks_), permissions::Accessibility::denied);
}

// AXIsProcessTrusted alone never puts the program in the Accessibility list: the prompt option
// does, and shows the system's own prompt.
TEST_F(AccessibilityProbe, AsksForTheSystemPromptWithThePromptOption) {
    set_trusted(false);
    EXPECT_TRUE(permissions::request_accessibility_prompt(frameworks_));
    EXPECT_EQ(accessibility_prompts(), 1);
    set_trusted(true);
    EXPECT_TRUE(permissions::request_accessibility_prompt(frameworks_));
    EXPECT_EQ(accessibility_prompts(), 1) << "no prompt once granted";
}

}  // namespace
}  // namespace tandrel::testing::quartz
