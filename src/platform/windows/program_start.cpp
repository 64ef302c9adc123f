// tandrel.exe is built for the GUI subsystem, so the system opens no console window for it at
// login; when a terminal started it, it joins that terminal's console for its output (the
// terminal does not wait for it). Its console twin tandrel-cli.exe gets the terminal's console
// from the system, and the terminal waits for it.
#include "platform/windows/win32.hpp"

// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "platform/program_start.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {
namespace {

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Points the C stream and the standard handle at the console just attached.
void reopen_on_console(FILE* stream, DWORD which) {
    if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
}

UINT original_output_code_page = 0;

void restore_output_code_page() {
    SetConsoleOutputCP(original_output_code_page);
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(windows::to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void prepare_standard_streams() {
    const bool has_out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool has_err = usable(GetStdHandle(STD_ERROR_HANDLE));
    if ((!has_out || !has_err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!has_out) reopen_on_console(stdout, STD_OUTPUT_HANDLE);
        if (!has_err) reopen_on_console(stderr, STD_ERROR_HANDLE);
        // The terminal's shell goes on at once beside this program: its code page stays.
        return;
    }
    // A console program: its terminal waits for it, and gets its code page back at the end.
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        const UINT current = GetConsoleOutputCP();
        if (current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            original_output_code_page = current;
            std::atexit(restore_output_code_page);
        }
    }
}

}  // namespace tandrel::platform
