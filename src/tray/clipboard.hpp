// The tray's clipboard: platform::copy_to_clipboard with its failures logged. Keeps no state;
// any thread may call it.
#pragma once

#include <string>

namespace tandrel::tray {

// True once a command took the text. pbcopy on macOS, clip (through the command shell) on
// Windows, wl-copy and then xclip on Linux. Never throws; a command that cannot be started
// (other than a Linux one that is not installed) is logged on "tandrel-tray".
bool copy_to_clipboard(const std::string& text);

namespace detail {
// The same for the given platform identifier.
bool copy_to_clipboard(const std::string& text, const std::string& platform);
}  // namespace detail

}  // namespace tandrel::tray
