// One control line: any bytes in, exactly one reply out (none for a blank line), never a
// crash. Every line is handled twice: as sent, on a connection that is not authenticated, and,
// when it reads as a JSON object, again with the token of a paired phone added, so that the
// token gate lets it through to the command set. "launch" commands are left out of the second
// round: they would start programs named by the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "platform/net.hpp"
#include "quiet_server.hpp"

namespace {

using namespace tandrel;

constexpr const char* CODE = "246810";

struct Harness {
    fuzzing::QuietServer quiet{CODE};
    server::Server& server = *quiet.server;
    const platform::Endpoint phone{*platform::parse_ipv4("127.0.0.1"), 40000};
    std::string token = pair();

    std::string pair() {
        const auto reply = server.handle_control_line(
            std::string(R"({"type": "pair", "code": ")") + CODE + R"(", "device_name": "fuzz"})",
            phone);
        const json::Value* token_member = reply ? reply->find("token") : nullptr;
        if (token_member == nullptr || !token_member->is_string()) std::abort();
        return token_member->as_string();
    }
};

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return true;
}

// Every reply is a JSON object whose first member is "ok", a truth value, and whose wire form
// reads back.
void check_reply(const std::optional<json::Object>& reply, std::string_view line) {
    if (reply.has_value() == is_blank(line)) std::abort();
    if (!reply) return;
    if (reply->empty() || reply->begin()->first != "ok" || !reply->begin()->second.is_bool()) {
        std::abort();
    }
    if (!json::parse(json::to_wire(*reply)).is_object()) std::abort();
}

// The line as a JSON object with the paired phone's token, or nothing.
std::optional<std::string> with_token(std::string_view line, const std::string& token) {
    try {
        json::Value value = json::parse(line);
        if (!value.is_object()) return std::nullopt;
        const json::Value* type = value.find("type");
        if (type != nullptr && type->is_string() && type->as_string() == "launch") {
            return std::nullopt;
        }
        value.as_object().set("token", token);
        return json::to_wire(value);
    } catch (const std::exception&) {
        return std::nullopt;  // not UTF-8 JSON: the first round covered it
    }
}

void handle(Harness& harness, std::string_view line) {
    check_reply(harness.server.handle_control_line(line, harness.phone), line);
    if (auto authed = with_token(line, harness.token)) {
        check_reply(harness.server.handle_control_line(*authed, harness.phone, harness.token),
                    *authed);
    }
    // Bad codes lock the address out after a while; start over so "pair" stays reachable.
    if (harness.server.pair_retry_after(harness.phone.address())) {
        harness.server.rotate_pairing_code();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A line feed ends a line on the control channel: each piece is one line.
    while (true) {
        const std::size_t end = bytes.find('\n');
        handle(harness, bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return 0;
}
