// The portal's restore token, kept in a file of its own beside the state file so that later
// runs start without asking the user again. The file holds the token and nothing else, is
// owner-only and is replaced atomically; the state file never holds the token.
#pragma once

#include <optional>
#include <string>

namespace tandrel::input::portal {

inline constexpr const char* RESTORE_TOKEN_FILE_NAME = "portal_restore_token";

// The token file beside `state_file`; empty when `state_file` is empty.
std::string restore_token_path(const std::string& state_file);

class RestoreTokenFile {
  public:
    // An empty path keeps no token.
    explicit RestoreTokenFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The stored token; nothing when there is no file, it cannot be read, or it holds no
    // token.
    std::optional<std::string> load() const;
    // Replaces the stored token. Throws platform::FileError.
    void save(const std::string& token) const;
    // Forgets the stored token (a token is good for one start only).
    void forget() const;

  private:
    std::string path_;
};

}  // namespace tandrel::input::portal
