// Files of the registration: written whole with their parent folders created.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "autostart/steps.hpp"
#include "platform/files.hpp"

namespace tandrel::autostart::detail {
namespace {

// Paths are UTF-8 everywhere; on Windows the conversion must not go through the code page.
std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

void write_text_file(const std::string& path, const std::string& contents) {
    std::error_code error;
    std::filesystem::path parent = fs_path(path).parent_path();
    std::filesystem::create_directories(parent, error);
    if (error) {
        auto folder = parent.u8string();
        throw std::runtime_error("cannot create folder " +
                                 std::string(folder.begin(), folder.end()) + ": " +
                                 error.message());
    }
    platform::write_file_synced(path, contents, false);
}

void delete_file(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::remove(fs_path(path), error) && error) {
        throw std::runtime_error("cannot delete " + path + ": " + error.message());
    }
}

}  // namespace tandrel::autostart::detail
