// The notification-area icon when the shell refuses it at first (a Run-key start while the
// taskbar is still starting): the program keeps its window and tries again, on its timer and
// when the taskbar announces itself, against the real notification area of the wine session.
#include "platform/windows/win32.hpp"

// clang-format off
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tray/icon_image.hpp"
#include "tray/windows/notify_icon.hpp"

namespace tandrel::tray::windows {
namespace {

IconLook look(const char* title) {
    IconLook look;
    look.name = "tandrel-test";
    look.title = title;
    look.image = make_icon_image();
    look.menu.push_back(MenuItem::fixed("Quit", [](TrayIcon& icon) { icon.stop(); }));
    return look;
}

// Whether the shell holds the icon of the hidden window with this title (a change to an icon
// it does not hold is refused).
bool shell_holds_icon(const wchar_t* title) {
    HWND window = ::FindWindowW(L"TandrelTrayIcon", title);
    if (window == nullptr) return false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, title);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

struct Refusals {
    int left;
    std::atomic<int> asked{0};
    bool operator()() {
        ++asked;
        return left-- > 0;
    }
};

// Runs the icon's loop until `done` holds or 20 seconds pass; `poke` runs on another thread
// meanwhile.
template <typename Done, typename Poke>
bool run_until(TrayIcon& icon, Done done, Poke poke) {
    std::atomic<bool> reached{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            poke();
            if (done()) {
                reached = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        icon.stop();
    });
    icon.run();
    watcher.join();
    return reached;
}

TEST(WindowsNotifyIcon, ARefusedIconIsTriedAgainOnTheTimerUntilItIsThere) {
    auto refusals = std::make_shared<Refusals>();
    refusals->left = 3;
    Placement placement;
    placement.refuse = [refusals] { return (*refusals)(); };
    placement.retry_ms = 200;
    // Refused at first: the icon is made all the same, with its window.
    std::unique_ptr<TrayIcon> icon;
    ASSERT_NO_THROW(icon = make_facility(placement)->create_icon(look("Tandrel timer")));
    EXPECT_NE(::FindWindowW(L"TandrelTrayIcon", L"Tandrel timer"), nullptr);
    EXPECT_FALSE(shell_holds_icon(L"Tandrel timer"));
    icon->notify("held until the icon is there", "Tandrel");
    EXPECT_TRUE(run_until(
        *icon, [] { return shell_holds_icon(L"Tandrel timer"); }, [] {}));
    EXPECT_EQ(refusals->asked.load(), 4);
}

TEST(WindowsNotifyIcon, ARefusedIconIsTriedAgainWhenTheTaskbarStarts) {
    auto refusals = std::make_shared<Refusals>();
    refusals->left = 2;
    Placement placement;
    placement.refuse = [refusals] { return (*refusals)(); };
    placement.retry_ms = 600000;  // only the taskbar's announcement brings it
    std::unique_ptr<TrayIcon> icon;
    ASSERT_NO_THROW(icon = make_facility(placement)->create_icon(look("Tandrel taskbar")));
    const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    HWND window = ::FindWindowW(L"TandrelTrayIcon", L"Tandrel taskbar");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(run_until(
        *icon, [] { return shell_holds_icon(L"Tandrel taskbar"); },
        [&] { ::PostMessageW(window, taskbar_created, 0, 0); }));
    EXPECT_GE(refusals->asked.load(), 3);
}

}  // namespace
}  // namespace tandrel::tray::windows
