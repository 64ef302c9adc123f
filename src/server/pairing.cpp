// Pairing with the six-digit code, re-authentication with a stored token, the per-address
// retry gate and lockout, and the two maintenance operations.
#include <algorithm>
#include <cmath>
#include <limits>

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

// A member taken as text; `fallback` when absent.
std::string member_text(const json::Object& request, std::string_view name, const char* fallback) {
    const json::Value* value = request.find(name);
    return value != nullptr ? text::text_form(*value) : fallback;
}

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

}  // namespace

std::optional<double> Server::pair_retry_after(const std::string& address) {
    if (backoff_max_seconds_ <= 0) return std::nullopt;
    std::lock_guard lock(pair_lock_);
    const auto entry = std::find_if(pair_failures_.begin(), pair_failures_.end(),
                                    [&](const FailureEntry& e) { return e.address == address; });
    if (entry == pair_failures_.end() || entry->count <= 0) return std::nullopt;
    if (entry->count >= PAIR_LOCKOUT_FAILURES) return std::numeric_limits<double>::infinity();
    const double delay = std::min(std::ldexp(1.0, entry->count - 1), backoff_max_seconds_);
    const double remaining = entry->last_failure + delay - platform::monotonic_seconds();
    if (remaining > 0) return remaining;
    return std::nullopt;
}

void Server::record_bad_code(const std::string& address, int& count) {
    std::lock_guard lock(pair_lock_);
    auto entry = std::find_if(pair_failures_.begin(), pair_failures_.end(),
                              [&](const FailureEntry& e) { return e.address == address; });
    if (entry == pair_failures_.end()) {
        pair_failures_.push_back(FailureEntry{address});
        entry = pair_failures_.end() - 1;
    }
    ++entry->count;
    entry->last_failure = platform::monotonic_seconds();
    count = entry->count;
    if (pair_failures_.size() > MAX_PAIR_FAILURE_IPS) {
        // The earliest-created entry that is not locked out goes; the new entry is last, so it
        // is never the one. Locked-out entries are kept: they are few, since every bad code
        // is taken from the shared budget.
        const auto forgettable =
            std::find_if(pair_failures_.begin(), pair_failures_.end() - 1,
                         [](const FailureEntry& e) { return e.count < PAIR_LOCKOUT_FAILURES; });
        if (forgettable != pair_failures_.end() - 1) pair_failures_.erase(forgettable);
    }
}

std::optional<double> Server::take_code_check() {
    if (code_checks_per_hour_ <= 0) return std::nullopt;
    const double rate = code_checks_per_hour_ / 3600.0;
    const double now = platform::monotonic_seconds();
    std::lock_guard lock(pair_lock_);
    code_checks_left_ =
        std::min(code_checks_burst_, code_checks_left_ + (now - code_checks_at_) * rate);
    code_checks_at_ = now;
    if (code_checks_left_ < 1.0) return (1.0 - code_checks_left_) / rate;
    code_checks_left_ -= 1.0;
    return std::nullopt;
}

void Server::return_code_check() {
    if (code_checks_per_hour_ <= 0) return;
    std::lock_guard lock(pair_lock_);
    code_checks_left_ = std::min(code_checks_burst_, code_checks_left_ + 1.0);
}

PairOutcome Server::do_pair(const json::Object& cmd, const std::string& address) {
    ++counters_.pair_attempts;
    if (const std::optional<double> wait = pair_retry_after(address)) {
        ++counters_.pair_failures;
        if (std::isinf(*wait)) {
            logger().limited(
                log_limits_.pair_refused, log::Level::warning, "pair: ", address,
                " locked out (too many bad codes) \u2014 rotate the pairing code to clear");
            return {
                refusal("too many attempts; rotate the pairing code on the computer", "locked_out"),
                {},
                {}};
        }
        logger().limited(log_limits_.pair_refused, log::Level::warning, "pair: ", address,
                         " refused, retry in ", text::fixed1(*wait), "s");
        return {retry_later_reply(*wait), {}, {}};
    }
    if (const std::optional<double> wait = take_code_check()) {
        ++counters_.pair_failures;
        logger().limited(log_limits_.pair_refused, log::Level::warning, "pair: ", address,
                         " refused, too many codes tried from all addresses; retry in ",
                         text::fixed1(*wait), "s");
        return {retry_later_reply(*wait), {}, {}};
    }

    const std::string code = member_text(cmd, "code", "");
    if (code.empty() || !secure::constant_time_equals(code, pairing_code())) {
        int failures = 0;
        record_bad_code(address, failures);
        ++counters_.pair_failures;
        logger().limited(log_limits_.bad_code, log::Level::warning, "pair: bad code from ", address,
                         " (failures=", failures, ")");
        return {protocol::error_reply("invalid pairing code"), {}, {}};
    }
    return_code_check();

    std::string token = secure::random_hex(TOKEN_BYTES);
    std::string sid = secure::random_hex(UDP_SID_BYTES);
    const std::string device =
        utf8::cut(member_text(cmd, "device_name", "unknown"), DEVICE_NAME_CHARS);
    try {
        state_.add_device(token, device);
    } catch (const state::SaveError& e) {
        ++counters_.pair_failures;
        logger().warning("pair: ", address, " not paired: ", e.what());
        return {protocol::error_reply("pairing could not be saved on the computer"), {}, {}};
    }
    {
        std::lock_guard lock(pair_lock_);
        std::erase_if(pair_failures_, [&](const FailureEntry& e) { return e.address == address; });
    }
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
    const std::string token = member_text(cmd, "token", "");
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
        std::lock_guard lock(pair_lock_);
        pairing_code_ = generate_pairing_code();
        pair_failures_.clear();
        code = pairing_code_;
    }
    logger().warning("pairing code rotated -> ", code);
    return code;
}

std::size_t Server::unpair_all() {
    return state_.unpair_all();
}

}  // namespace tandrel::server
