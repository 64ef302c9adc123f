// What the server remembers across restarts: its identity and the paired devices.
//
// The state lives in memory and in one JSON file. Every change is saved at once: the text is
// written to a new file beside it under an unpredictable name ("<path>.tmp-" and random
// digits, created exclusively and owner-only), forced to stable storage and renamed over the
// file. The file is used only when it is a regular file of this user that nobody else may
// write (a link is never followed); one that cannot be used is moved aside to
// "<path>.corrupt" and replaced by a fresh identity. Problems are logged and the state in
// memory stays authoritative, except that a device whose pairing cannot be saved is not kept.
//
// Thread safety: every access to the device map runs under one re-entrant lock shared by all
// ServerState objects of the process. The slow part of a save (writing and syncing the file)
// runs outside it, under a lock of its own, so a save on a slow disk never holds up a token
// check; a save never overwrites the file with an older state than one already written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/json.hpp"

namespace tandrel::state {

// A change that had to reach the file did not; what() is the reason.
class SaveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ServerState {
  public:
    // Reads and writes nothing. An empty path means the state is never written.
    explicit ServerState(json::Value server_id, json::Object authorized_devices = {},
                         std::string path = {});

    // Reads the file at `path`, or creates it (and saves) when there is none. Never fails.
    static ServerState load_or_create(const std::string& path);

    // Writes the state to its path. Problems are logged; returns whether the file now holds
    // this state (or a later one).
    bool save() const;

    // Records a newly paired device (an empty name is stored as "unknown") and saves. Throws
    // SaveError when the device could not be saved; it is then not kept.
    void add_device(const std::string& token, const std::string& name);

    // Gives the device of `token` a new name (an empty one is stored as "unknown") and saves;
    // false when no device has that token. The name stays in memory when saving fails.
    bool rename_device(const std::string& token, const std::string& name);

    // Whether `token` is a stored token; compares with every token in constant time.
    bool has_token(std::string_view token) const;

    // Forgets every device, saves (also when there were none) and returns how many there were.
    std::size_t unpair_all();

    std::size_t device_count() const;
    json::Object authorized_devices() const;  // a copy

    // The identity as stored; generated ones are 16 lowercase hexadecimal digits.
    const json::Value& server_id() const { return server_id_; }
    const std::string& path() const { return path_; }

    // The file's text: the indented JSON form, no trailing line break.
    std::string serialise() const;

  private:
    // Writes `text` unless a later state is on file already; throws on failure.
    void write_snapshot(const std::string& text, std::uint64_t generation) const;

    json::Value server_id_;
    json::Object devices_;
    std::string path_;
    mutable std::uint64_t snapshots_taken_ = 0;   // under the state lock
    mutable std::uint64_t snapshot_on_file_ = 0;  // under the save lock
};

// A fresh identity: 16 lowercase hexadecimal digits from 8 secure random bytes.
std::string generate_server_id();

}  // namespace tandrel::state
