// One message of the browser page: any bytes in, never a crash. Each message is handled as the
// listener handles it (a move or a JSON request), on a socket that has not authenticated and
// on one that has paired, and each request gets exactly one reply whose first member is "ok".
// The bytes are also tried as Host and Origin header values. "launch" commands are left out of
// the paired round: they would start programs named by the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "platform/net.hpp"
#include "quiet_server.hpp"
#include "web/web_rules.hpp"

namespace {

using namespace tandrel;

constexpr const char* CODE = "135790";

struct Harness {
    fuzzing::QuietServer quiet{CODE};
    server::Server& server = *quiet.server;
    server::Server::Client stranger;
    server::Server::Client paired;
    web::LocalNames names{{"127.0.0.1", "192.168.1.2"}, "fuzz-host", 8890};

    Harness() {
        stranger.peer = paired.peer = {*platform::parse_ipv4("127.0.0.1"), 40000};
        const json::Object reply = server.handle_client_request(
            paired, std::string(R"({"type":"pair","code":")") + CODE + "\"}");
        if (!paired.token || reply.find("token") == nullptr) std::abort();
    }
};

bool is_launch(std::string_view text) {
    try {
        const json::Value value = json::parse(text);
        const json::Value* type = value.is_object() ? value.find("type") : nullptr;
        return type != nullptr && type->is_string() && type->as_string() == "launch";
    } catch (const std::exception&) {
        return false;
    }
}

void check_reply(const json::Object& reply) {
    if (reply.empty() || reply.begin()->first != "ok" || !reply.begin()->second.is_bool()) {
        std::abort();
    }
    if (!json::parse(json::to_wire(reply)).is_object()) std::abort();
}

void handle(Harness& harness, server::Server::Client& client, std::string_view text) {
    if (web::message_kind(text) == web::MessageKind::move) {
        const bool taken = harness.server.handle_client_stream(client, text);
        if (taken && !client.token) std::abort();  // moves need an authenticated socket
        return;
    }
    check_reply(harness.server.handle_client_request(client, text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    web::host_allowed(text, harness.names);
    web::origin_matches(text, "127.0.0.1:8890");

    handle(harness, harness.stranger, text);
    if (harness.stranger.token) {  // the fuzzer paired: start the stranger over
        harness.server.end_client(harness.stranger);
        harness.stranger = {};
        harness.stranger.peer = harness.paired.peer;
    }
    if (!is_launch(text)) handle(harness, harness.paired, text);
    harness.server.end_client(harness.paired);
    if (!harness.paired.token) std::abort();  // nothing a paired socket sends unpairs it
    // Bad codes lock the address out after a while; start over so "pair" stays reachable.
    if (harness.server.pair_retry_after("127.0.0.1")) harness.server.rotate_pairing_code();
    return 0;
}
