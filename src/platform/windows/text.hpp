// Text at the Win32 boundary: our strings are UTF-8, the system's wide (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace tandrel::platform::windows {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for a Win32 or Winsock error code, without the trailing line break.
std::string system_error_text(unsigned long code);

}  // namespace tandrel::platform::windows
