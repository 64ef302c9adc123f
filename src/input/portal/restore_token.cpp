#include "input/portal/restore_token.hpp"

#include "platform/files.hpp"

namespace tandrel::input::portal {
namespace {

// A token is printable ASCII without blanks: anything else means the file is not ours.
bool plausible_token(const std::string& token) {
    if (token.empty() || token.size() > 4096) return false;
    for (const char c : token) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace

std::string restore_token_path(const std::string& state_file) {
    if (state_file.empty()) return {};
    const std::size_t slash = state_file.find_last_of('/');
    if (slash == std::string::npos) return RESTORE_TOKEN_FILE_NAME;
    return state_file.substr(0, slash + 1) + RESTORE_TOKEN_FILE_NAME;
}

std::optional<std::string> RestoreTokenFile::load() const {
    if (path_.empty() || !platform::path_exists(path_)) return std::nullopt;
    std::string token;
    try {
        token = platform::read_private_file(path_);
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (!plausible_token(token)) return std::nullopt;
    return token;
}

void RestoreTokenFile::save(const std::string& token) const {
    if (path_.empty()) return;
    platform::replace_private_file(path_, token + "\n");
}

void RestoreTokenFile::forget() const {
    if (!path_.empty()) platform::remove_file(path_);
}

}  // namespace tandrel::input::portal
