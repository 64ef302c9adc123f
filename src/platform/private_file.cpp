// Replacing a file that only this user may read, on every system.
#include <cstdint>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {

void replace_private_file(const std::string& path, const std::string& contents) {
    std::uint8_t bytes[8];
    fill_secure_random(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string temporary = path + ".tmp-";
    for (const std::uint8_t byte : bytes) {
        temporary.push_back(hex[byte >> 4]);
        temporary.push_back(hex[byte & 0xF]);
    }
    write_new_file_synced(temporary, contents);
    try {
        rename_replace(temporary, path);
    } catch (const FileError&) {
        remove_file(temporary);
        throw;
    }
}

}  // namespace tandrel::platform
