#include "state/server_state.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "foundation/logging.hpp"
#include "foundation/secure.hpp"
#include "foundation/utf8.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tandrel::state {
namespace {

std::recursive_mutex& state_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// Serialises the writing of state files; never taken while the state lock is held.
std::mutex& save_lock() {
    static std::mutex lock;
    return lock;
}

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Values that count as "nothing there" in a hand-edited file: null, false, 0, "", [], {}.
bool is_empty_value(const json::Value& value) {
    const auto& v = value.storage();
    if (std::holds_alternative<std::nullptr_t>(v)) return true;
    if (auto b = std::get_if<bool>(&v)) return !*b;
    if (auto i = std::get_if<json::Integer>(&v)) return i->digits == "0";
    if (auto d = std::get_if<double>(&v)) return *d == 0.0;
    if (auto s = std::get_if<std::string>(&v)) return s->empty();
    if (auto a = std::get_if<json::Array>(&v)) return a->empty();
    return std::get<json::Object>(v).empty();
}

ServerState read_state(const std::string& path) {
    std::string bytes;
    try {
        bytes = platform::read_private_file(path);
    } catch (const platform::FileError& e) {
        throw Unreadable(e.what());
    }
    if (auto fault = utf8::validation_error(bytes)) throw Unreadable(*fault);

    json::Value root;
    try {
        root = json::parse(bytes);
    } catch (const json::ParseError& e) {
        throw Unreadable(e.what());
    }
    if (!root.is_object()) throw Unreadable("state root is not an object");

    json::Object devices;
    if (const json::Value* stored = root.find("authorized_devices");
        stored != nullptr && !is_empty_value(*stored)) {
        if (!stored->is_object()) throw Unreadable("authorized_devices is not an object");
        devices = stored->as_object();
    }
    json::Value server_id = generate_server_id();
    if (const json::Value* stored = root.find("server_id");
        stored != nullptr && !is_empty_value(*stored)) {
        server_id = *stored;
    }
    return ServerState(std::move(server_id), std::move(devices), path);
}

}  // namespace

std::string generate_server_id() {
    return secure::random_hex(8);
}

ServerState::ServerState(json::Value server_id, json::Object authorized_devices, std::string path)
    : server_id_(std::move(server_id)),
      devices_(std::move(authorized_devices)),
      path_(std::move(path)) {}

ServerState ServerState::load_or_create(const std::string& path) {
    if (!path.empty() && platform::path_exists(path)) {
        try {
            return read_state(path);
        } catch (const Unreadable& e) {
            log::server_log().warning("state file ", path, " unreadable (", e.what(),
                                      "); regenerating (old file kept as ", path, ".corrupt)");
            try {
                platform::rename_replace(path, path + ".corrupt");
            } catch (const platform::FileError&) {
                // The fresh file replaces it below; nothing more to save of the old one.
            }
        }
    }
    ServerState fresh(generate_server_id(), {}, path);
    fresh.save();
    return fresh;
}

std::string ServerState::serialise() const {
    std::lock_guard lock(state_lock());
    json::Object root;
    root.set("server_id", server_id_);
    root.set("authorized_devices", devices_);
    return json::to_indented(root);
}

bool ServerState::save() const {
    if (path_.empty()) return true;
    std::string text;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_lock());
        text = serialise();
        generation = ++snapshots_taken_;
    }
    try {
        write_snapshot(text, generation);
        return true;
    } catch (const std::exception& e) {
        log::server_log().warning("failed to save state to ", path_, ": ", e.what());
        return false;
    }
}

void ServerState::write_snapshot(const std::string& text, std::uint64_t generation) const {
    std::lock_guard lock(save_lock());
    if (generation <= snapshot_on_file_) return;
    platform::replace_private_file(path_, text);
    snapshot_on_file_ = generation;
}

void ServerState::add_device(const std::string& token, const std::string& name) {
    {
        std::lock_guard lock(state_lock());
        json::Object record;
        record.set("name", name.empty() ? std::string("unknown") : name);
        record.set("paired_at", platform::utc_timestamp());
        devices_.set(token, std::move(record));
    }
    if (save()) return;
    {
        std::lock_guard lock(state_lock());
        devices_.erase(token);
    }
    throw SaveError("the new device could not be saved");
}

bool ServerState::rename_device(const std::string& token, const std::string& name) {
    {
        std::lock_guard lock(state_lock());
        json::Value* record = devices_.find(token);
        if (record == nullptr || !record->is_object()) return false;
        record->as_object().set("name", name.empty() ? std::string("unknown") : name);
    }
    save();
    return true;
}

bool ServerState::has_token(std::string_view token) const {
    std::vector<std::string> tokens;
    {
        std::lock_guard lock(state_lock());
        tokens.reserve(devices_.size());
        for (const auto& [stored, record] : devices_)
            tokens.push_back(stored);
    }
    bool found = false;
    for (const std::string& stored : tokens) {
        found |= secure::constant_time_equals(token, stored);
    }
    return found;
}

std::size_t ServerState::unpair_all() {
    std::size_t count = 0;
    {
        std::lock_guard lock(state_lock());
        count = devices_.size();
        devices_.clear();
    }
    save();
    return count;
}

std::size_t ServerState::device_count() const {
    std::lock_guard lock(state_lock());
    return devices_.size();
}

json::Object ServerState::authorized_devices() const {
    std::lock_guard lock(state_lock());
    return devices_;
}

}  // namespace tandrel::state
