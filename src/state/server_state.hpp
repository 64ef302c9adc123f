// What the server remembers across restarts: its identity and the paired devices.
//
// The state lives in memory and in one JSON file. Every change is saved at once: the text is
// written to "<path>.tmp" (owner-only from the moment it exists), forced to stable storage and
// renamed over the file. A file that cannot be read is moved aside to "<path>.corrupt" and
// replaced by a fresh identity. Nothing here ever fails: problems are logged and the state in
// memory stays authoritative.
//
// Thread safety: every access to the device map and every save runs under one re-entrant
// lock shared by all ServerState objects of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/json.hpp"

namespace tandrel::state {

class ServerState {
  public:
    // Reads and writes nothing. An empty path means the state is never written.
    explicit ServerState(json::Value server_id, json::Object authorized_devices = {},
                         std::string path = {});

    // Reads the file at `path`, or creates it (and saves) when there is none. Never fails.
    static ServerState load_or_create(const std::string& path);

    // Writes the state to its path. Never fails; problems are logged.
    void save() const;

    // Records a newly paired device (an empty name is stored as "unknown") and saves.
    void add_device(const std::string& token, const std::string& name);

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
    json::Value server_id_;
    json::Object devices_;
    std::string path_;
};

// A fresh identity: 16 lowercase hexadecimal digits from 8 secure random bytes.
std::string generate_server_id();

}  // namespace tandrel::state
