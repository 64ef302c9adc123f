// Reply objects of the control channel. Every reply carries "ok" first.
#pragma once

#include <string>

#include "foundation/json.hpp"

namespace tandrel::protocol {

// {"ok": true}
inline json::Object ok_reply() {
    json::Object reply;
    reply.set("ok", true);
    return reply;
}

// {"ok": false, "error": text}
inline json::Object error_reply(std::string text) {
    json::Object reply;
    reply.set("ok", false);
    reply.set("error", std::move(text));
    return reply;
}

// Appends every member of `extra` to `reply`, in order.
inline void append_members(json::Object& reply, const json::Object& extra) {
    for (const auto& [name, value] : extra)
        reply.set(name, value);
}

}  // namespace tandrel::protocol
