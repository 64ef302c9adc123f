// The state-file loader: any bytes as the state file, loaded by the real store from a
// temporary folder. Loading never fails; the user's bytes are either still in the file or kept
// beside it as "<file>.corrupt"; the file afterwards holds a valid state; and what the store
// saves, it loads back unchanged without calling it corrupt.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "platform/files.hpp"
#include "quiet_log.hpp"
#include "state/server_state.hpp"

namespace {

using namespace tandrel;
namespace fs = std::filesystem;

// A private folder on a memory file system when there is one: every save forces its file to
// stable storage, which costs nothing there.
struct Folder {
    Folder() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tandrel-fuzz-state-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        file = path + "/server_state.json";
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    void empty() const {
        for (const auto& entry : fs::directory_iterator(path))
            fs::remove_all(entry.path());
    }

    fuzzing::QuietLog quiet_log;
    std::string path;
    std::string file;
};

void write_owner_only(const std::string& path, std::string_view bytes) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) std::abort();
    }
    ::chmod(path.c_str(), 0600);
}

std::string read_or_abort(const std::string& path) {
    try {
        return platform::read_file(path);
    } catch (const platform::FileError&) {
        std::abort();
    }
}

// The file holds an object with an identity and an object of devices, each a record.
void check_layout(const std::string& path) {
    json::Value root;
    try {
        root = json::parse(read_or_abort(path));
    } catch (const json::ParseError&) {
        std::abort();
    }
    if (!root.is_object()) std::abort();
    const json::Value* devices = root.find("authorized_devices");
    if (root.find("server_id") == nullptr || devices == nullptr || !devices->is_object()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    folder.empty();
    write_owner_only(folder.file, bytes);
    const std::string corrupt = folder.file + ".corrupt";

    const state::ServerState loaded = state::ServerState::load_or_create(folder.file);
    const bool kept_aside = fs::exists(corrupt);
    if (kept_aside && read_or_abort(corrupt) != bytes) std::abort();
    if (!kept_aside) {
        // Taken as it was: the loader changed nothing in the file.
        if (read_or_abort(folder.file) != bytes) std::abort();
    } else {
        check_layout(folder.file);
        fs::remove(corrupt);
    }

    loaded.save();
    check_layout(folder.file);
    const state::ServerState reloaded = state::ServerState::load_or_create(folder.file);
    if (fs::exists(corrupt) || reloaded.serialise() != loaded.serialise()) std::abort();
    return 0;
}
