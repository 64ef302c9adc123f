#include "web/web_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/ascii.hpp"

namespace tandrel::web {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The port of "name:port": digits only, 1 to 5 of them; std::nullopt when malformed.
std::optional<long long> port_of(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    long long port = 0;
    for (char c : digits) {
        if (!ascii::is_digit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    return port;
}

}  // namespace

bool host_allowed(std::string_view host, const LocalNames& names) {
    std::string_view name = host;
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        const std::optional<long long> port = port_of(host.substr(colon + 1));
        if (!port || *port != names.port) return false;
        name = host.substr(0, colon);
    }
    if (name.empty()) return false;
    if (same_ignoring_case(name, "localhost") || name == "127.0.0.1") return true;
    if (!names.hostname.empty() && (same_ignoring_case(name, names.hostname) ||
                                    same_ignoring_case(name, names.hostname + ".local"))) {
        return true;
    }
    return std::find(names.addresses.begin(), names.addresses.end(), name) != names.addresses.end();
}

bool origin_matches(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    return origin.size() == scheme.size() + host.size() &&
           same_ignoring_case(origin.substr(0, scheme.size()), scheme) &&
           same_ignoring_case(origin.substr(scheme.size()), host);
}

std::string_view content_type(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".webp", "image/webp"},
    }};
    const std::size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = file_name.substr(dot);
        for (const auto& [known, type] : types) {
            if (same_ignoring_case(extension, known)) return type;
        }
    }
    return "application/octet-stream";
}

MessageKind message_kind(std::string_view text) {
    if (text.size() >= 2 && (text[0] == 'M' || text[0] == 'S') && text[1] == ':') {
        return MessageKind::move;
    }
    return MessageKind::request;
}

std::string page_address(const std::string& address, long long port) {
    return "http://" + address + ":" + std::to_string(port) + "/";
}

std::string pairing_link(const std::string& address, long long port, const std::string& code) {
    return page_address(address, port) + "#code=" + code;
}

}  // namespace tandrel::web
