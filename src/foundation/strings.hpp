// Small text-building helpers shared by log lines and replies.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace tandrel {

// Concatenates the stream forms of its arguments. Doubles must be formatted by the caller
// (text::format_double, text::fixed1) so that no stream notation leaks into a text.
template <class... Args>
std::string cat(const Args&... args) {
    std::ostringstream out;
    (out << ... << args);
    return out.str();
}

// The peer address pair of log texts: ('192.168.1.5', 52000).
inline std::string peer_pair(std::string_view address, unsigned port) {
    return cat("('", address, "', ", port, ")");
}

}  // namespace tandrel
