// A small Windows program that reads the desktop back from inside the Windows session, for the
// end-to-end test of tandrel.exe under wine:
//   probe cursor              prints the pointer position "x y"
//   probe set-cursor X Y      puts the pointer at (X, Y)
//   probe screen              prints the virtual desktop "left top width height"
//   probe close HEX           closes the visible top-level windows titled HEX (UTF-8 in hex)
//   probe windows             prints the title of every visible top-level window, one a line,
//                             as UTF-8 bytes in hex
//   probe close-class NAME    posts WM_CLOSE to every top-level window of class NAME, hidden
//                             ones included
//   probe tray-icons          prints "LEFT TOP RIGHT BOTTOM" of every notification-area icon
//                             wine shows (class __winex11_tray_icon), in screen coordinates
//   probe keystate VK         prints "down" or "up" for the virtual key VK (GetAsyncKeyState)
//   probe session-change CODE  posts WM_WTSSESSION_CHANGE with CODE (1 console connect, 2 console
//                             disconnect) to every window of class TandrelSessionWatch, as the
//                             system does for fast user switching
//   probe networks            prints the category of every connected network, one a line
//                             ("public", "private", "domain"), from the network list manager
//   probe menu DLL MS         waits up to MS milliseconds for an open popup menu and prints its
//                             rectangle ("window L T R B") and its items as the hook DLL reads
//                             them inside the menu's owner (see menu_hook.cpp); "none" when no
//                             menu opens
//   probe edit                opens a window with an EDIT control that has the focus and reports
//                             on standard output, one line each, flushed:
//                               ready X Y W H     the control's screen rectangle
//                               text HEX          the control's text (UTF-8 bytes in hex)
//                               sel START END     its selection
//                               down VK MODS / up VK   key events reaching the control,
//                                                 with the modifiers held (" ctrl"...)
//                               button NAME / buttonup NAME   mouse buttons over the control
//                               double left       the second press of a double click
//                               wheel DELTA / hwheel DELTA    wheel turns reaching it
//                               cursor X Y        the pointer position, asked by "cursor"
//                             and takes "set-cursor X Y" and "cursor" on standard input; it
//                             ends when its standard input closes or reads "quit".
#include <windows.h>

// clang-format off
#include <objbase.h>
#include <netlistmgr.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

HWND edit_control = nullptr;
WNDPROC edit_procedure = nullptr;
std::string last_text = "\x01";
DWORD last_selection = 0xFFFFFFFF;

void report_state() {
    const int length = GetWindowTextLengthW(edit_control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(edit_control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    const std::string bytes = utf8(text);
    if (bytes != last_text) {
        last_text = bytes;
        say("text " + hex(bytes));
    }
    DWORD start = 0, end = 0;
    SendMessageW(edit_control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const DWORD selection = (start << 16) | end;
    if (selection != last_selection) {
        last_selection = selection;
        say("sel " + std::to_string(start) + " " + std::to_string(end));
    }
}

// The modifiers down while a key message is handled, as " ctrl", " alt", " shift".
std::string held_modifiers() {
    std::string held;
    if (GetKeyState(VK_CONTROL) & 0x8000) held += " ctrl";
    if (GetKeyState(VK_MENU) & 0x8000) held += " alt";
    if (GetKeyState(VK_SHIFT) & 0x8000) held += " shift";
    return held;
}

LRESULT CALLBACK edit_hook(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            say("down " + std::to_string(wparam) + held_modifiers());
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            say("up " + std::to_string(wparam));
            break;
        case WM_LBUTTONDOWN:
            say("button left");
            break;
        case WM_RBUTTONDOWN:
            say("button right");
            break;
        case WM_MBUTTONDOWN:
            say("button middle");
            break;
        // A press soon after a click in the same place: the system made it a double click.
        case WM_LBUTTONDBLCLK:
            say("double left");
            break;
        case WM_LBUTTONUP:
            say("buttonup left");
            break;
        case WM_RBUTTONUP:
            say("buttonup right");
            break;
        case WM_MBUTTONUP:
            say("buttonup middle");
            break;
        case WM_MOUSEWHEEL:
            say("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wparam)));
            break;
        case WM_MOUSEHWHEEL:
            say("hwheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wparam)));
            break;
        default:
            break;
    }
    return CallWindowProcW(edit_procedure, window, message, wparam, lparam);
}

LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int run_edit() {
    WNDCLASSW frame_class{};
    frame_class.lpfnWndProc = frame_procedure;
    frame_class.hInstance = GetModuleHandleW(nullptr);
    frame_class.lpszClassName = L"TandrelProbeFrame";
    RegisterClassW(&frame_class);
    HWND frame = CreateWindowExW(WS_EX_TOPMOST, L"TandrelProbeFrame", L"Tandrel probe",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 600, 200, nullptr,
                                 nullptr, frame_class.hInstance, nullptr);
    edit_control = CreateWindowExW(0, L"EDIT", L"",
                                   WS_CHILD | WS_VISIBLE | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL, 10,
                                   10, 560, 40, frame, nullptr, frame_class.hInstance, nullptr);
    edit_procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&edit_hook)));
    SetForegroundWindow(frame);
    SetFocus(edit_control);

    RECT rect{};
    GetWindowRect(edit_control, &rect);
    say("ready " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top));

    // Standard input closing (or "quit") ends the program.
    const DWORD main_thread = GetCurrentThreadId();
    std::thread([main_thread] {
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            const std::string request(line);
            if (request.rfind("quit", 0) == 0) break;
            int x = 0, y = 0;
            if (std::sscanf(line, "set-cursor %d %d", &x, &y) == 2) SetCursorPos(x, y);
            if (request.rfind("cursor", 0) == 0 || request.rfind("set-cursor", 0) == 0) {
                POINT point{};
                GetCursorPos(&point);
                say("cursor " + std::to_string(point.x) + " " + std::to_string(point.y));
            }
        }
        PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();

    SetTimer(nullptr, 0, 20, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        report_state();
    }
    return 0;
}

std::string rectangle(const RECT& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
           std::to_string(rect.right) + " " + std::to_string(rect.bottom);
}

// The icons sit inside wine's tray window, so every descendant of the desktop is looked at.
int list_tray_icons() {
    EnumChildWindows(
        GetDesktopWindow(),
        [](HWND window, LPARAM) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            RECT rect{};
            if (std::wstring(name) == L"__winex11_tray_icon" && GetWindowRect(window, &rect))
                say(rectangle(rect));
            return TRUE;
        },
        0);
    return 0;
}

// Reads the open popup menu through the hook DLL loaded into the menu's thread.
int read_menu(const char* dll_path, int timeout_ms) {
    HWND menu_window = nullptr;
    for (int waited = 0; waited <= timeout_ms; waited += 50) {
        menu_window = FindWindowW(L"#32768", nullptr);
        if (menu_window != nullptr && IsWindowVisible(menu_window)) break;
        menu_window = nullptr;
        Sleep(50);
    }
    if (menu_window == nullptr) {
        say("none");
        return 0;
    }
    RECT rect{};
    GetWindowRect(menu_window, &rect);
    say("window " + rectangle(rect));
    const auto menu = static_cast<WPARAM>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    const DWORD thread = GetWindowThreadProcessId(menu_window, nullptr);
    HMODULE dll = LoadLibraryA(dll_path);
    // Through void (*)(), the type GCC accepts between unrelated function pointer types.
    FARPROC found = dll ? GetProcAddress(dll, "tandrel_menu_hook") : nullptr;
    auto hook_procedure = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(found));
    if (hook_procedure == nullptr) return 3;
    constexpr DWORD DUMP_BYTES = 65536;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        DUMP_BYTES, L"Local\\TandrelMenuDump");
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, hook_procedure, dll, thread);
    if (mapping == nullptr || hook == nullptr) return 3;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(menu_window, RegisterWindowMessageW(L"TandrelMenuDump"), menu, 0,
                        SMTO_BLOCK, 5000, &answer);
    UnhookWindowsHookEx(hook);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) return 3;
    std::fputs(view, stdout);
    std::fflush(stdout);
    return 0;
}

int list_networks() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    INetworkListManager* manager = nullptr;
    IEnumNetworks* networks = nullptr;
    if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                IID_INetworkListManager, reinterpret_cast<void**>(&manager))) ||
        FAILED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks))) {
        if (manager != nullptr) manager->Release();
        return 3;
    }
    INetwork* network = nullptr;
    ULONG fetched = 0;
    while (networks->Next(1, &network, &fetched) == S_OK && fetched == 1) {
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
        network->GetCategory(&category);
        say(category == NLM_NETWORK_CATEGORY_PUBLIC    ? "public"
            : category == NLM_NETWORK_CATEGORY_PRIVATE ? "private"
                                                       : "domain");
        network->Release();
    }
    networks->Release();
    manager->Release();
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "cursor") {
        POINT point{};
        if (!GetCursorPos(&point)) return 2;
        say(std::to_string(point.x) + " " + std::to_string(point.y));
        return 0;
    }
    if (command == "set-cursor" && argc == 4) {
        return SetCursorPos(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 2;
    }
    if (command == "screen") {
        say(std::to_string(GetSystemMetrics(SM_XVIRTUALSCREEN)) + " " +
            std::to_string(GetSystemMetrics(SM_YVIRTUALSCREEN)) + " " +
            std::to_string(GetSystemMetrics(SM_CXVIRTUALSCREEN)) + " " +
            std::to_string(GetSystemMetrics(SM_CYVIRTUALSCREEN)));
        return 0;
    }
    if (command == "windows") {
        EnumWindows(
            [](HWND window, LPARAM) -> BOOL {
                if (!IsWindowVisible(window)) return TRUE;
                wchar_t title[512];
                const int got = GetWindowTextW(window, title, 512);
                say(hex(utf8(std::wstring(title, static_cast<std::size_t>(got > 0 ? got : 0)))));
                return TRUE;
            },
            0);
        return 0;
    }
    if (command == "close" && argc == 3) {
        // Closes every visible top-level window whose title is the UTF-8 text in hex argv[2].
        static std::string wanted;
        wanted = argv[2];
        EnumWindows(
            [](HWND window, LPARAM) -> BOOL {
                wchar_t title[512];
                const int got = GetWindowTextW(window, title, 512);
                const std::wstring text(title, static_cast<std::size_t>(got > 0 ? got : 0));
                if (IsWindowVisible(window) && hex(utf8(text)) == wanted) {
                    PostMessageW(window, WM_CLOSE, 0, 0);
                }
                return TRUE;
            },
            0);
        return 0;
    }
    if (command == "edit") return run_edit();
    if (command == "tray-icons") return list_tray_icons();
    if (command == "close-class" && argc == 3) {
        const std::wstring name(argv[2], argv[2] + std::strlen(argv[2]));
        for (HWND window = FindWindowW(name.c_str(), nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, name.c_str(), nullptr)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return 0;
    }
    if (command == "keystate" && argc == 3) {
        say((GetAsyncKeyState(std::atoi(argv[2])) & 0x8000) ? "down" : "up");
        return 0;
    }
    if (command == "menu" && argc == 4) return read_menu(argv[2], std::atoi(argv[3]));
    if (command == "networks") return list_networks();
    if (command == "session-change" && argc == 3) {
        constexpr UINT SESSION_CHANGE = 0x02B1;  // WM_WTSSESSION_CHANGE
        for (HWND window = FindWindowW(L"TandrelSessionWatch", nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, L"TandrelSessionWatch", nullptr)) {
            PostMessageW(window, SESSION_CHANGE, static_cast<WPARAM>(std::atoi(argv[2])), 0);
        }
        return 0;
    }
    std::fputs(
        "usage: probe cursor | set-cursor X Y | screen | windows | close HEX | edit | tray-icons "
        "| keystate VK | menu DLL MS | close-class NAME | networks | session-change CODE\n",
        stderr);
    return 64;
}
