// Pairing with the six-digit code, re-authentication with a stored token, and the two
// maintenance operations. Which attempts get their code compared is the pairing gate's call.
#include <algorithm>
#include <cmath>

#include "foundation/logging.hpp"
#include "foundation/secure.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/system.hpp"
#include "protocol/reply.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

const log::Logger& logger() {
    return log::server_log();
}

constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::size_t UDP_SID_BYTES = 4;
constexpr std::size_t DEVICE_NAME_CHARS = 64;

json::Object refusal(std::string error, const char* code) {
    json::Object reply = protocol::error_reply(std::move(error));
    reply.set("code", code);
    return reply;
}

json::Object retry_later_reply(double wait) {
    const long long seconds = std::max(1LL, static_cast<long long>(std::ceil(wait)));
    json::Object reply =
        refusal("too many attempts; try again in " + std::to_string(seconds) + " s", "retry_later");
    reply.set("retry_after", seconds);
    return reply;
}

// The device name a request gives: the text form of `device_name`, cut to 64 characters.
std::string device_name_in(const json::Object& request) {
    return utf8::cut(text::member_text(request, "device_name", "unknown"), DEVICE_NAME_CHARS);
}

}  // namespace

std::optional<double> Server::pair_retry_after(const std::string& address) {
    return pairing_gate_.retry_after(address);
}

void Server::open_pairing_window(const std::string& address) {
    if (pairing_gate_.open_window(address)) {
        logger().limited(log_limits_.pairing_window, log::Level::info, "pair: ", address,
                         " is shown on the screen; it may try the code now");
    } else {
        logger().limited(log_limits_.pairing_window, log::Level::warning, "pair: ", address,
                         " is shown on the screen, but pair requests were shown too often "
                         "lately; its codes wait their turn with every other address");
    }
}

// The reply to an attempt the gate did not let through to the comparison, or nothing.
std::optional<PairOutcome> Server::refusal_of(const PairingGate::Admission& admission,
                                              const std::string& address) {
    using Verdict = PairingGate::Verdict;
    if (admission.verdict == Verdict::compare) return std::nullopt;
    ++counters_.pair_failures;
    if (admission.verdict == Verdict::locked_out) {
        logger().limited(
            log_limits_.pair_refused, log::Level::warning, "pair: ", address,
            " locked out (too many bad codes) \u2014 rotate the pairing code to clear");
        return PairOutcome{
            refusal("too many attempts; rotate the pairing code on the computer", "locked_out"),
            {},
            {}};
    }
    if (admission.budget_spent) {
        logger().limited(log_limits_.pair_refused, log::Level::warning, "pair: ", address,
                         " refused, too many codes tried from all addresses; retry in ",
                         text::fixed1(admission.wait),
                         "s (a phone whose pair request is on the screen is not held up)");
    } else {
        logger().limited(log_limits_.pair_refused, log::Level::warning, "pair: ", address,
                         " refused, retry in ", text::fixed1(admission.wait), "s");
    }
    return PairOutcome{retry_later_reply(admission.wait), {}, {}};
}

PairOutcome Server::do_pair(const json::Object& cmd, const std::string& address) {
    ++counters_.pair_attempts;
    const PairingGate::Admission admission = pairing_gate_.admit(address);
    if (std::optional<PairOutcome> refused = refusal_of(admission, address)) {
        return std::move(*refused);
    }

    const std::string code = text::member_text(cmd, "code", "");
    if (code.empty() || !secure::constant_time_equals(code, pairing_code())) {
        const int failures = pairing_gate_.record_bad_code(address);
        ++counters_.pair_failures;
        logger().limited(log_limits_.bad_code, log::Level::warning, "pair: bad code from ", address,
                         " (failures=", failures, ")");
        return {protocol::error_reply("invalid pairing code"), {}, {}};
    }

    std::string token = secure::random_hex(TOKEN_BYTES);
    std::string sid = secure::random_hex(UDP_SID_BYTES);
    const std::string device = device_name_in(cmd);
    try {
        state_.add_device(token, device);
    } catch (const state::SaveError& e) {
        ++counters_.pair_failures;
        logger().warning("pair: ", address, " not paired: ", e.what());
        return {protocol::error_reply("pairing could not be saved on the computer"), {}, {}};
    }
    pairing_gate_.record_success(address, admission);
    ++counters_.pair_successes;
    logger().info("pair: ", address, " succeeded (device=", text::quoted(device), ")");
    tell_paired(device, address);

    json::Object reply = protocol::ok_reply();
    reply.set("token", token);
    reply.set("udp_session_id", sid);
    reply.set("server_id", state_.server_id());
    protocol::append_members(reply, handshake_extras());
    return {std::move(reply), std::move(token), std::move(sid)};
}

AuthOutcome Server::do_auth(const json::Object& cmd, const std::string& address) {
    const std::string token = text::member_text(cmd, "token", "");
    if (token.empty() || !state_.has_token(token)) {
        logger().limited(log_limits_.unknown_token, log::Level::warning, "auth: ", address,
                         " presented unknown token");
        return {refusal("invalid token", "token_rejected"), {}};
    }
    std::string sid = secure::random_hex(UDP_SID_BYTES);
    logger().info("auth: ", address, " -> ok");
    json::Object reply = protocol::ok_reply();
    reply.set("udp_session_id", sid);
    reply.set("server_id", state_.server_id());
    protocol::append_members(reply, handshake_extras());
    return {std::move(reply), std::move(sid)};
}

std::string Server::rotate_pairing_code() {
    std::string code;
    {
        std::lock_guard lock(code_lock_);
        pairing_code_ = generate_pairing_code();
        code = pairing_code_;
    }
    pairing_gate_.clear_failures();
    logger().warning("pairing code rotated -> ", code);
    return code;
}

std::size_t Server::unpair_all() {
    return state_.unpair_all();
}

json::Object Server::rename_device(const json::Object& request, const std::string& token) {
    const std::string device = device_name_in(request);
    if (!state_.rename_device(token, device)) {
        return protocol::error_reply("this device is no longer paired");
    }
    logger().info("rename: device is now ", text::quoted(device));
    json::Object reply = protocol::ok_reply();
    reply.set("device_name", device.empty() ? std::string("unknown") : device);
    return reply;
}

}  // namespace tandrel::server
