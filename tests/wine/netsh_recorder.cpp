// Stands in for netsh.exe in a wine prefix: appends its command line (after the program name)
// as one UTF-8 line to the file named by TANDREL_TEST_NETSH_LOG and exits with the status in
// TANDREL_TEST_NETSH_STATUS when it was asked to add a rule, else with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain() {
    std::wstring line = GetCommandLineW();
    // The program name, quoted or not.
    std::size_t start = 0;
    if (!line.empty() && line[0] == L'"') {
        start = line.find(L'"', 1);
        start = start == std::wstring::npos ? line.size() : start + 1;
    } else {
        start = line.find(L' ');
        if (start == std::wstring::npos) start = line.size();
    }
    while (start < line.size() && line[start] == L' ')
        ++start;
    const std::wstring arguments = line.substr(start);
    const wchar_t* log = _wgetenv(L"TANDREL_TEST_NETSH_LOG");
    if (log != nullptr) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), static_cast<int>(arguments.size()),
                                nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), static_cast<int>(arguments.size()),
                            utf8.data(), size, nullptr, nullptr);
        if (FILE* out = _wfopen(log, L"ab")) {
            std::fwrite(utf8.data(), 1, utf8.size(), out);
            std::fputc('\n', out);
            std::fclose(out);
        }
    }
    const wchar_t* status = _wgetenv(L"TANDREL_TEST_NETSH_STATUS");
    if (status != nullptr && arguments.find(L" add rule ") != std::wstring::npos)
        return std::wcstol(status, nullptr, 10);
    return 0;
}
