// tandrel-firewall.exe: adds or removes the firewall rules of the programs in a folder
// (firewall_plan.hpp), for the installer and the uninstaller, which run as the user.
//
//   tandrel-firewall.exe add|remove FOLDER PORT...      (PORT: UDP=8888, TCP=8889, ...)
//
// It asks Windows once for administrator rights (the UAC prompt) by starting itself again
// elevated, and the elevated copy runs netsh from the system folder directly with a UTF-16
// command line: no script file and no command processor, so a folder name in any alphabet
// reaches the rules unchanged. Exit status: 0 when every rule was added (or removed), 2 for
// unusable arguments, 3 when the user declined the prompt or elevation failed, 4 when netsh
// refused a rule (what was added by then is removed again).
#include "platform/windows/win32.hpp"

// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "launcher/windows/firewall_plan.hpp"
#include "platform/process.hpp"
#include "platform/windows/text.hpp"

namespace {

namespace firewall = tandrel::launcher::firewall;
using tandrel::platform::windows::to_utf8;
using tandrel::platform::windows::to_wide;

constexpr const char* ELEVATED = "--elevated";
constexpr DWORD NETSH_WAIT_MS = 60000;

std::vector<std::string> arguments() {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i)
        args.push_back(to_utf8(wide[i]));
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

std::wstring system_program(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length) + L"\\" + name;
}

// netsh with these arguments; its exit status, or -1 when it could not be run.
long run_netsh(const std::string& arguments) {
    const std::wstring netsh = system_program(L"netsh.exe");
    if (netsh.empty()) return -1;
    std::wstring line = L"\"" + netsh + L"\" " + to_wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(netsh.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    ::CloseHandle(process.hThread);
    DWORD status = 1;
    if (::WaitForSingleObject(process.hProcess, NETSH_WAIT_MS) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, 5000);
    }
    if (!::GetExitCodeProcess(process.hProcess, &status)) status = 1;
    ::CloseHandle(process.hProcess);
    return static_cast<long>(status);
}

// The elevated part: the rules themselves.
int change_rules(const firewall::Request& request) {
    const firewall::Commands commands = firewall::commands_for(request);
    for (const std::string& command : commands.clear)
        run_netsh(command);  // nothing to remove is fine
    bool all = true;
    for (const std::string& command : commands.rules) {
        if (run_netsh(command) != 0) {
            all = false;
            if (request.add) break;
        }
    }
    if (all) return 0;
    for (const std::string& command : commands.undo)
        run_netsh(command);
    return 4;
}

// Starts this program again elevated with the same request and waits for it.
int elevated(const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    std::vector<std::string> argv = {"tandrel-firewall.exe", ELEVATED};
    argv.insert(argv.end(), args.begin(), args.end());
    // The parameters without the program name.
    const std::string line = tandrel::platform::windows_command_line(argv);
    const std::wstring parameters = to_wide(line.substr(line.find(' ') + 1));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = self;
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return 3;
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 3;
    if (!::GetExitCodeProcess(info.hProcess, &status)) status = 3;
    ::CloseHandle(info.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int main() {
    std::vector<std::string> args = arguments();
    const bool is_elevated = !args.empty() && args.front() == ELEVATED;
    if (is_elevated) args.erase(args.begin());
    const auto request = firewall::parse_request(args);
    if (!request) return 2;
    return is_elevated ? change_rules(*request) : elevated(args);
}
