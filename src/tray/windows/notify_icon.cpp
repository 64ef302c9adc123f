// The notification-area icon: a hidden top-level window receives the icon's callbacks, the
// menu's commands, WM_CLOSE and the end of the session, and the message loop runs on the
// thread that created the icon (the tray run mode's main thread).
#include "tray/windows/notify_icon.hpp"

#include "platform/windows/interrupt.hpp"
#include "platform/windows/win32.hpp"

// clang-format off
#include <shellapi.h>
#include <windowsx.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/windows/text.hpp"
#include "tray/tray_log.hpp"
#include "tray/windows_tray_plan.hpp"

namespace tandrel::tray::windows {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"TandrelTrayIcon";
constexpr UINT ICON_ID = 1;
constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
constexpr UINT_PTR RETRY_TIMER = 1;

std::runtime_error system_failure(const std::string& what) {
    const DWORD code = ::GetLastError();
    return std::runtime_error(what + ": " + platform::windows::system_error_text(code));
}

// Copies `text` into a fixed buffer of the notification data, cut so that it fits with its
// terminating zero and never between the two halves of a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&buffer)[N], const std::string& text) {
    std::wstring wide = platform::windows::to_wide(text);
    if (wide.size() > N - 1) {
        std::size_t keep = N - 1;
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
        wide.resize(keep);
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

// An icon handle with the picture at the size of the notification area's icons.
HICON make_icon_handle(const Image& image) {
    const int size = ::GetSystemMetrics(SM_CXSMICON) > 0 ? ::GetSystemMetrics(SM_CXSMICON) : 16;
    const windows_plan::IconBitmap pixels = windows_plan::icon_bitmap(image, size);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (colour == nullptr || bits == nullptr) throw system_failure("CreateDIBSection failed");
    std::memcpy(bits, pixels.bgra.data(), pixels.bgra.size());
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, pixels.mask.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    HICON icon = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
    const DWORD error = ::GetLastError();
    ::DeleteObject(colour);
    if (mask != nullptr) ::DeleteObject(mask);
    ::SetLastError(error);
    if (icon == nullptr) throw system_failure("CreateIconIndirect failed");
    return icon;
}

// Fills a popup menu with the planned entries; submenus are made and attached on the way.
void fill_menu(HMENU menu, const std::vector<windows_plan::MenuEntry>& entries) {
    using Kind = windows_plan::MenuEntry::Kind;
    for (const windows_plan::MenuEntry& entry : entries) {
        const UINT grayed = entry.grayed ? MF_GRAYED : 0;
        const std::wstring text = platform::windows::to_wide(entry.text);
        switch (entry.kind) {
            case Kind::separator:
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                break;
            case Kind::submenu: {
                HMENU submenu = ::CreatePopupMenu();
                fill_menu(submenu, entry.entries);
                ::AppendMenuW(menu, MF_POPUP | MF_STRING | grayed,
                              reinterpret_cast<UINT_PTR>(submenu), text.c_str());
                break;
            }
            case Kind::item:
                ::AppendMenuW(menu, MF_STRING | grayed, entry.id, text.c_str());
                break;
        }
    }
}

class NotifyIcon final : public TrayIcon {
  public:
    NotifyIcon(IconLook look, Placement placement)
        : look_(std::move(look)), placement_(std::move(placement)) {
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        create_window();
        try {
            icon_ = make_icon_handle(look_.image);
            rebuild_menu();
            // A shell still starting (a Run-key start at login) refuses the icon: the window
            // stays and the icon is tried again until it is there.
            if (!add()) {
                tray_log().info("the notification area is not ready; the icon follows when it is");
                ::SetTimer(window_, RETRY_TIMER, placement_.retry_ms, nullptr);
            }
        } catch (...) {
            release_all();
            throw;
        }
    }

    ~NotifyIcon() override { release_all(); }

    // Ends when stop() is called, when the window is asked to close or the session ends, and
    // when the process is asked to stop (Ctrl-C, a closed console, WM_CLOSE to the program's
    // other hidden window).
    void run() override {
        const HANDLE interrupt = platform::windows::interrupt_event();
        while (!stopped_) {
            if (interrupt != nullptr && ::WaitForSingleObject(interrupt, 0) == WAIT_OBJECT_0) break;
            ::MsgWaitForMultipleObjectsEx(interrupt != nullptr ? 1 : 0, &interrupt, INFINITE,
                                          QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG message;
            while (!stopped_ && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    stopped_ = true;
                    break;
                }
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }

    void refresh_menu() override { rebuild_menu(); }

    void notify(const std::string& message, const std::string& title) override {
        {
            std::lock_guard lock(pending_mutex_);
            if (!added_) {
                // Shown once the icon is there.
                pending_ = std::pair{message, title};
                return;
            }
        }
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_INFO;
        copy_text(data.szInfo, message);
        copy_text(data.szInfoTitle, title);
        data.dwInfoFlags = NIIF_INFO;
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
            tray_log().warning("notification not shown: ", title, ": ", message);
    }

    // Safe from any thread: the flag ends the loop, and the posted message wakes it.
    void stop() override {
        stopped_ = true;
        if (window_ != nullptr) ::PostMessageW(window_, WM_NULL, 0, 0);
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* icon = reinterpret_cast<NotifyIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (icon != nullptr && icon->window_ == window) {
            if (const auto handled = icon->handle(message, wparam, lparam)) return *handled;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == CALLBACK_MESSAGE) {
            on_icon_event(LOWORD(lparam), wparam);
            return 0;
        }
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // Explorer started (again): its notification area knows nothing of the icon.
            added_ = false;
            if (add()) {
                ::KillTimer(window_, RETRY_TIMER);
            } else {
                ::SetTimer(window_, RETRY_TIMER, placement_.retry_ms, nullptr);
            }
            return 0;
        }
        switch (message) {
            case WM_TIMER:
                if (wparam != RETRY_TIMER) return std::nullopt;
                if (added_ || add()) ::KillTimer(window_, RETRY_TIMER);
                return 0;
            case WM_CLOSE:
                // Closing the window stops the program in order instead of destroying it.
                stopped_ = true;
                ::EndMenu();
                return 0;
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                if (wparam) {
                    stopped_ = true;
                    // An open menu would hold the loop inside TrackPopupMenuEx.
                    ::EndMenu();
                }
                return 0;
            default:
                return std::nullopt;
        }
    }

    // With NOTIFYICON_VERSION_4 the event is in the low word of lParam and the place of the
    // icon, in screen coordinates, in wParam.
    void on_icon_event(UINT event, WPARAM anchor) {
        switch (event) {
            case WM_CONTEXTMENU:
                show_menu(GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor));
                break;
            case NIN_SELECT:
            case NIN_KEYSELECT:
                fire(plan_.default_id);
                break;
            default:
                break;
        }
    }

    void show_menu(int x, int y) {
        rebuild_menu();
        // Without the foreground the menu would not close when the user clicks elsewhere.
        ::SetForegroundWindow(window_);
        const UINT align =
            ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
            menu_, align | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, window_, nullptr));
        ::PostMessageW(window_, WM_NULL, 0, 0);
        fire(chosen);
    }

    // The action of the item with this command id. A failing action is logged and the loop
    // goes on.
    void fire(unsigned id) {
        const MenuItem* item = plan_.item(id);
        if (item == nullptr || !item->action) return;
        try {
            item->action(*this);
        } catch (const std::exception& e) {
            tray_log().error("menu action failed: ", e.what());
        }
    }

    // Asks every computed text anew and replaces the popup menu.
    void rebuild_menu() {
        windows_plan::MenuPlan plan = windows_plan::plan_menu(look_.menu);
        HMENU menu = ::CreatePopupMenu();
        if (menu == nullptr) throw system_failure("CreatePopupMenu failed");
        fill_menu(menu, plan.entries);
        if (plan.default_id != 0) ::SetMenuDefaultItem(menu, plan.default_id, FALSE);
        if (menu_ != nullptr) ::DestroyMenu(menu_);
        menu_ = menu;
        plan_ = std::move(plan);
    }

    void create_window() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &NotifyIcon::procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        if (!::RegisterClassW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw system_failure("RegisterClassW failed");
        // A hidden top-level window: a message-only one would miss TaskbarCreated and the
        // end of the session, which are broadcast to top-level windows.
        window_ =
            ::CreateWindowExW(0, WINDOW_CLASS, platform::windows::to_wide(look_.title).c_str(),
                              WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
        if (window_ == nullptr) throw system_failure("CreateWindowExW failed");
    }

    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = ICON_ID;
        return data;
    }

    // Puts the icon into the notification area and asks for the version 4 callbacks.
    bool add() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = CALLBACK_MESSAGE;
        data.hIcon = icon_;
        copy_text(data.szTip, look_.title);
        if (placement_.refuse && placement_.refuse()) return false;
        if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
            // An icon left over from before a restart of the taskbar is replaced instead.
            if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return false;
        }
        data.uVersion = NOTIFYICON_VERSION_4;
        if (!::Shell_NotifyIconW(NIM_SETVERSION, &data))
            tray_log().warning("the notification area does not take version 4 callbacks");
        std::optional<std::pair<std::string, std::string>> pending;
        {
            std::lock_guard lock(pending_mutex_);
            added_ = true;
            pending = std::exchange(pending_, std::nullopt);
        }
        if (pending) notify(pending->first, pending->second);
        return true;
    }

    void release_all() {
        if (added_) {
            NOTIFYICONDATAW data = icon_data();
            ::Shell_NotifyIconW(NIM_DELETE, &data);
            added_ = false;
        }
        if (menu_ != nullptr) ::DestroyMenu(menu_);
        menu_ = nullptr;
        if (icon_ != nullptr) ::DestroyIcon(icon_);
        icon_ = nullptr;
        if (window_ != nullptr) {
            ::KillTimer(window_, RETRY_TIMER);
            ::DestroyWindow(window_);
        }
        window_ = nullptr;
    }

    IconLook look_;
    Placement placement_;
    std::mutex pending_mutex_;
    std::optional<std::pair<std::string, std::string>> pending_;  // message, title
    windows_plan::MenuPlan plan_;  // the entries of menu_, pointing into look_.menu
    UINT taskbar_created_ = 0;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    std::atomic<bool> added_{false};
    std::atomic<bool> stopped_{false};
};

class NotificationAreaFacility final : public TrayFacility {
  public:
    explicit NotificationAreaFacility(Placement placement) : placement_(std::move(placement)) {}
    // The notification area is part of every Windows desktop.
    std::optional<std::string> missing() const override { return std::nullopt; }
    std::string install_hint() const override {
        return "nothing to install on Windows; the notification area is part of the system";
    }
    std::unique_ptr<TrayIcon> create_icon(IconLook look) override {
        return std::make_unique<NotifyIcon>(std::move(look), placement_);
    }

  private:
    Placement placement_;
};

}  // namespace

std::shared_ptr<TrayFacility> make_facility(Placement placement) {
    return std::make_shared<NotificationAreaFacility>(std::move(placement));
}

}  // namespace tandrel::tray::windows
