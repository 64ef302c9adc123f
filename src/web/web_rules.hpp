// The browser page's listener, the parts that need no network: which Host and Origin headers
// are this computer's own, the Content-Type of a page file, and what kind a message is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::web {

// The names under which this computer serves its page: its IPv4 addresses (the address the
// connection arrived at among them), its host name (also "<name>.local"), "localhost" and
// 127.0.0.1, on the listener's port.
struct LocalNames {
    std::vector<std::string> addresses;
    std::string hostname;
    long long port = 0;
};

// Whether a Host header value ("name" or "name:port") names this computer: a name or address
// of `names` (letters in any case), with no port or the listener's port. Anything else, a
// name that some outside DNS resolves to this computer included, is refused.
bool host_allowed(std::string_view host, const LocalNames& names);

// Whether an Origin header value is the page's own: exactly "http://" followed by the Host
// header value (letters in any case). A missing Origin is refused by the caller.
bool origin_matches(std::string_view origin, std::string_view host);

// The Content-Type of a page file, from its extension; "application/octet-stream" when the
// extension is unknown.
std::string_view content_type(std::string_view file_name);

// What a text message from the page is: a pointer or scroll move ("M:" or "S:" first), or a
// JSON request (anything else, handled and answered as one).
enum class MessageKind { move, request };
MessageKind message_kind(std::string_view text);

// The page's address as a phone opens it, and the same with the pairing code in the fragment.
std::string page_address(const std::string& address, long long port);
std::string pairing_link(const std::string& address, long long port, const std::string& code);

}  // namespace tandrel::web
