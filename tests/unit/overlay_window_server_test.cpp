// The overlay helper's window-server calls through a table of entry points filled by the test:
// the background cursor hide, the window level and the cursor's hide and show.
#include "overlay/window_server.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tandrel::overlay {
namespace {

namespace macos = platform::macos;

// What the stand-in entry points were asked; reset by each test.
std::vector<std::string> calls;
const macos::CFBooleanRef true_value = reinterpret_cast<macos::CFBooleanRef>(&calls);
bool string_creation_fails = false;

macos::CFStringRef create_string(macos::CFAllocatorRef, const char* text,
                                 macos::CFStringEncoding encoding) {
    calls.push_back("create " + std::string(text) + " " + std::to_string(encoding));
    if (string_creation_fails) return nullptr;
    return reinterpret_cast<macos::CFStringRef>(new std::string(text));
}
void release(macos::CFTypeRef object) {
    const auto* text = static_cast<const std::string*>(object);
    calls.push_back("release " + *text);
    delete text;
}
macos::CGSConnectionID main_connection() {
    return 7;
}
macos::CGSConnectionID default_connection() {
    return 9;
}
macos::CGError set_property(macos::CGSConnectionID connection, macos::CGSConnectionID target,
                            macos::CFStringRef key, macos::CFTypeRef value) {
    calls.push_back("set " + std::to_string(connection) + " " + std::to_string(target) + " " +
                    *reinterpret_cast<const std::string*>(key) + " " +
                    (value == true_value ? "true" : "other"));
    return 0;
}
macos::CGWindowLevel shielding_level() {
    return 2147483628;
}
macos::CGDirectDisplayID main_display() {
    return 5;
}
macos::CGError hide(macos::CGDirectDisplayID display) {
    calls.push_back("hide " + std::to_string(display));
    return 0;
}
macos::CGError show(macos::CGDirectDisplayID display) {
    calls.push_back("show " + std::to_string(display));
    return 0;
}

macos::Frameworks complete() {
    macos::Frameworks table;
    table.CFStringCreateWithCString = create_string;
    table.CFRelease = release;
    table.kCFBooleanTrue = &true_value;
    table.CGSMainConnectionID = main_connection;
    table.CGSDefaultConnection = default_connection;
    table.CGSSetConnectionProperty = set_property;
    table.CGShieldingWindowLevel = shielding_level;
    table.CGMainDisplayID = main_display;
    table.CGDisplayHideCursor = hide;
    table.CGDisplayShowCursor = show;
    return table;
}

class WindowServer : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        string_creation_fails = false;
    }
    std::ostringstream err;
    using Calls = std::vector<std::string>;
};

TEST_F(WindowServer, BackgroundCursorHideSetsThePropertyOnTheOwnConnection) {
    enable_background_cursor_hide(complete(), err);
    EXPECT_EQ(calls,
              (Calls{"create SetsCursorInBackground 134217984",
                     "set 7 7 SetsCursorInBackground true", "release SetsCursorInBackground"}));
    EXPECT_EQ(err.str(), "");

    calls.clear();
    macos::Frameworks older = complete();
    older.CGSMainConnectionID = nullptr;
    enable_background_cursor_hide(older, err);
    EXPECT_EQ(calls[1], "set 9 9 SetsCursorInBackground true") << "_CGSDefaultConnection";
}

TEST_F(WindowServer, MissingPrivateCallsEndTheAttemptSilently) {
    macos::Frameworks no_connection = complete();
    no_connection.CGSMainConnectionID = nullptr;
    no_connection.CGSDefaultConnection = nullptr;
    macos::Frameworks no_setter = complete();
    no_setter.CGSSetConnectionProperty = nullptr;
    for (const macos::Frameworks& table : {no_connection, no_setter, macos::Frameworks{}}) {
        enable_background_cursor_hide(table, err);
    }
    EXPECT_EQ(calls, Calls{});
    EXPECT_EQ(err.str(), "");
}

TEST_F(WindowServer, OtherFailuresAreReportedOnceAndStartUpGoesOn) {
    macos::Frameworks no_boolean = complete();
    no_boolean.kCFBooleanTrue = nullptr;
    enable_background_cursor_hide(no_boolean, err);
    EXPECT_EQ(calls, Calls{});
    string_creation_fails = true;
    enable_background_cursor_hide(complete(), err);
    EXPECT_EQ(calls, Calls{"create SetsCursorInBackground 134217984"});
    EXPECT_EQ(err.str(),
              "cursor_overlay: bg-cursor hide unavailable: CoreFoundation is missing "
              "CFStringCreateWithCString, CFRelease or kCFBooleanTrue\n"
              "cursor_overlay: bg-cursor hide unavailable: CFStringCreateWithCString failed\n");
}

TEST_F(WindowServer, WindowLevelIsTheShieldsOrOneThousand) {
    EXPECT_EQ(overlay_window_level(complete()), 2147483628);
    EXPECT_EQ(overlay_window_level(macos::Frameworks{}), 1000);
}

TEST_F(WindowServer, CursorHideAndShowGoToTheMainDisplay) {
    EXPECT_TRUE(hide_system_cursor(complete()));
    show_system_cursor(complete());
    EXPECT_EQ(calls, (Calls{"hide 5", "show 5"}));
    calls.clear();
    macos::Frameworks no_hide = complete();
    no_hide.CGDisplayHideCursor = nullptr;
    EXPECT_FALSE(hide_system_cursor(no_hide)) << "the call cannot be made";
    EXPECT_FALSE(hide_system_cursor(macos::Frameworks{}));
    show_system_cursor(macos::Frameworks{});
    EXPECT_EQ(calls, Calls{});
}

}  // namespace
}  // namespace tandrel::overlay
