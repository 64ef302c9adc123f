// A hook DLL that reads an open popup menu from inside the process that owns it. Under wine the
// menu functions fail across processes, so the probe hooks the menu's thread with this DLL
// (SetWindowsHookExW, WH_CALLWNDPROC) and sends that thread the registered message
// "TandrelMenuDump" with the menu handle; the hook, now inside the owner, writes one line per
// item into the shared memory "Local\TandrelMenuDump" before the message is handled:
//   default ID
//   item DEPTH ID STATE TYPE LEFT TOP RIGHT BOTTOM HEX
// DEPTH is 0 for the menu's own items and 1 inside a submenu, STATE and TYPE are the item's
// fState and fType in hexadecimal, the rectangle is the item's place on the screen (zeros
// while its submenu is closed) and HEX its text as UTF-8 bytes in hexadecimal.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD DUMP_BYTES = 65536;

std::string hex_utf8(const wchar_t* text, int length) {
    std::string bytes;
    if (length > 0) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
        bytes.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    }
    std::string out;
    char pair[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

void describe(HMENU menu, int depth, std::string& out) {
    const int count = GetMenuItemCount(menu);
    for (int index = 0; index < count; ++index) {
        wchar_t text[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = 511;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &info)) continue;
        RECT rect{};
        if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(index), &rect)) rect = RECT{};
        char line[160];
        std::snprintf(line, sizeof line, "item %d %u %lx %lx %ld %ld %ld %ld ", depth, info.wID,
                      static_cast<unsigned long>(info.fState),
                      static_cast<unsigned long>(info.fType), rect.left, rect.top, rect.right,
                      rect.bottom);
        out += line;
        out += hex_utf8(text, static_cast<int>(info.cch)) + "\n";
        if (info.hSubMenu != nullptr) describe(info.hSubMenu, depth + 1, out);
    }
}

void dump(HMENU menu) {
    std::string out =
        "default " + std::to_string(static_cast<int>(GetMenuDefaultItem(menu, FALSE, 0))) + "\n";
    describe(menu, 0, out);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Local\\TandrelMenuDump");
    if (mapping == nullptr) return;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, DUMP_BYTES)) {
        const std::size_t size = std::min<std::size_t>(out.size(), DUMP_BYTES - 1);
        std::memcpy(view, out.data(), size);
        static_cast<char*>(view)[size] = '\0';
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    tandrel_menu_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (sent->message == RegisterWindowMessageW(L"TandrelMenuDump"))
            dump(reinterpret_cast<HMENU>(sent->wParam));
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
