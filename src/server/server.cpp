// Construction, start and stop, the datagram loop with discovery, and the accept loop.
#include "server/server.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "foundation/ascii.hpp"
#include "foundation/logging.hpp"
#include "foundation/secure.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/resolve.hpp"
#include "platform/system.hpp"
#include "protocol/wire.hpp"
#include "server/source_guard.hpp"

namespace tandrel::server {
namespace {

const log::Logger& logger() {
    return log::server_log();
}

// The datagram as text: UTF-8 with invalid sequences dropped, white space trimmed at both
// ends. Plain ASCII (every pointer datagram) is trimmed in place without copying.
std::string_view datagram_text(std::string_view bytes, std::string& scratch) {
    bool ascii = true;
    for (unsigned char c : bytes)
        ascii &= c < 0x80;
    if (!ascii) {
        scratch = utf8::trim_unicode_space(utf8::decode_dropping_invalid(bytes));
        return scratch;
    }
    std::size_t begin = 0, end = bytes.size();
    while (begin < end && ascii::is_unicode_space(bytes[begin]))
        ++begin;
    while (end > begin && ascii::is_unicode_space(bytes[end - 1]))
        --end;
    return bytes.substr(begin, end - begin);
}

state::ServerState initial_state(ServerConfig& config) {
    if (config.state) return std::move(*config.state);
    return state::ServerState::load_or_create(config.state_file);
}

const std::string banner_line(56, '=');

}  // namespace

// A listener thread that can be waited for with a time-out.
struct Server::Listener {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;

    template <class Body>
    Listener(const char* name, Body body) {
        thread = std::thread([this, name, body] {
            platform::set_current_thread_name(name);
            body();
            std::lock_guard lock(mutex);
            finished = true;
            finished_changed.notify_all();
        });
    }

    // Returns whether the thread ended within `timeout` seconds.
    bool wait(double timeout) {
        std::unique_lock lock(mutex);
        const bool ended = finished_changed.wait_for(lock, std::chrono::duration<double>(timeout),
                                                     [this] { return finished; });
        lock.unlock();
        if (ended) {
            if (thread.joinable()) thread.join();
        } else {
            thread.detach();
        }
        return ended;
    }
};

std::string generate_pairing_code() {
    std::string code = std::to_string(secure::random_below(1000000));
    return std::string(6 - code.size(), '0') + code;
}

std::string os_name() {
    const std::string platform = platform::platform_identifier();
    if (platform == "darwin") return "macos";
    if (platform.rfind("win", 0) == 0) return "windows";
    if (platform.rfind("linux", 0) == 0) return "linux";
    return utf8::to_lower(platform);
}

Server::Server(ServerConfig config)
    : udp_port_(config.udp_port),
      tcp_port_(config.tcp_port),
      host_(config.host),
      hostname_(config.hostname.empty() ? platform::host_name() : config.hostname),
      on_pair_request_(std::move(config.on_pair_request)),
      on_paired_(std::move(config.on_paired)),
      state_(initial_state(config)),
      pairing_code_(config.pairing_code.empty() ? generate_pairing_code() : config.pairing_code),
      allow_any_source_ip_(config.allow_any_source_ip),
      untrusted_deadline_seconds_(config.untrusted_deadline_seconds),
      first_line_grace_seconds_(config.first_line_grace_seconds),
      code_wait_seconds_(config.code_wait_seconds),
      udp_receive_buffer_(config.udp_receive_buffer),
      input_(std::move(config.input)),
      overlay_(std::move(config.overlay)),
      accessibility_probe_(std::move(config.accessibility_probe)),
      counters_(config.counters != nullptr ? *config.counters : stats()),
      pairing_gate_(PairingLimits{config.backoff_max_seconds, config.code_checks_per_hour,
                                  config.code_checks_burst, config.pairing_windows},
                    &platform::monotonic_seconds),
      activity_(config.unauthenticated_lines_per_second, config.unauthenticated_line_burst) {}

Server::~Server() {
    stop();
    wait_for_connections();  // so that none outlives the server
}

void Server::wait_for_connections() {
    // Connection threads see the waker at once.
    std::unique_lock lock(live_tcp_lock_);
    live_tcp_changed_.wait(lock, [this] { return running_handlers_ == 0; });
}

std::string Server::pairing_code() const {
    std::lock_guard lock(code_lock_);
    return pairing_code_;
}

void Server::set_on_pair_request(PairRequestHook hook) {
    on_pair_request_ = std::move(hook);
}

void Server::set_on_paired(PairedHook hook) {
    on_paired_ = std::move(hook);
}

void Server::tell_paired(const std::string& device, const std::string& address) {
    if (!on_paired_) return;
    try {
        on_paired_(device, address);
    } catch (const std::exception& e) {
        log::server_log().warning("on_paired hook failed: ", e.what());
    }
}

bool Server::is_allowed_source(std::uint32_t ipv4) const {
    return allow_any_source_ip_ || is_private_ipv4(ipv4);
}

bool Server::is_allowed_source(std::string_view ip) const {
    return allow_any_source_ip_ || is_private_ipv4(ip);
}

void Server::start() {
    if (!input_) input_ = input::selected();
    if (!input_ || !input_->mouse) {
        throw std::logic_error(
            "Input layer not initialised. Call use_real_input() or use_fake_input() before "
            "Server.start().");
    }
    if (stopping_) {
        // A start after stop(): nothing of the previous run may still use the sockets or the
        // waker that are about to be replaced.
        std::unique_lock lock(live_tcp_lock_);
        const bool ended = listeners_ended_ &&
                           live_tcp_changed_.wait_for(lock, std::chrono::seconds(3),
                                                      [this] { return connection_threads_ == 0; });
        if (!ended) throw std::runtime_error("the server's previous run has not ended yet");
        lock.unlock();
        udp_thread_.reset();
        tcp_thread_.reset();
        arrivals_.clear();
        stopping_ = false;
    }
    commands_ =
        std::make_unique<commands::CommandSet>(input_, overlay_, platform::platform_identifier());
    platform::ensure_network_started();

    try {
        udp_sock_ = platform::Socket::udp();
        udp_sock_.set_reuse_address();
        if (udp_receive_buffer_ > 0) {
            try {
                const int granted = udp_sock_.set_receive_buffer(udp_receive_buffer_);
                logger().debug("UDP receive buffer: ", granted, " bytes");
            } catch (const platform::NetError& e) {
                logger().debug("UDP receive buffer left as it was: ", e.what());
            }
        }
        udp_sock_.bind(host_, udp_port_);
    } catch (const platform::NetError& e) {
        udp_sock_.close();
        fatal_bind_error("UDP", udp_port_, e);
    }
    udp_port_ = udp_sock_.local_endpoint().port;

    try {
        tcp_sock_ = platform::Socket::tcp();
        tcp_sock_.set_reuse_address();
        tcp_sock_.bind(host_, tcp_port_);
        tcp_sock_.listen(LISTEN_BACKLOG);
    } catch (const platform::NetError& e) {
        tcp_sock_.close();
        udp_sock_.close();
        fatal_bind_error("TCP", tcp_port_, e);
    }
    tcp_port_ = tcp_sock_.local_endpoint().port;

    json::Object reply;
    reply.set("host", hostname_);
    reply.set("tcp_port", tcp_port_);
    reply.set("udp_port", udp_port_);
    reply.set("service", "tandrel");
    reply.set("server_id", state_.server_id());
    reply.set("requires_pairing", true);
    discovery_reply_ = json::to_wire(reply);

    waker_ = std::make_unique<platform::Waker>();
    log_startup_lines();
    udp_thread_ = std::make_unique<Listener>("udp-server", [this] { udp_loop(); });
    tcp_thread_ = std::make_unique<Listener>("tcp-server", [this] { accept_loop(); });
}

void Server::log_startup_lines() {
    logger().info("UDP listening on ", host_, ":", udp_port_);
    logger().info("TCP listening on ", host_, ":", tcp_port_);
    logger().info("server_id: ", text::text_form(state_.server_id()), "  |  ",
                  state_.device_count(), " device(s) already paired");
    const std::vector<std::string> addresses = local_ipv4_addresses();
    if (!addresses.empty()) {
        std::string joined;
        for (const std::string& address : addresses) {
            joined += (joined.empty() ? "" : ", ") + address;
        }
        logger().info("Reachable on this LAN at: ", joined);
        logger().info(
            "If the phone can't auto-discover this PC (firewall / strict Wi-Fi), use 'Connect by "
            "IP' with one of the addresses above (TCP ",
            tcp_port_, " / UDP ", udp_port_, ").");
    }
    logger().info("\n", banner_line, "\n  PAIRING CODE:  ", pairing_code(), "\n", banner_line);
}

void Server::fatal_bind_error(const char* proto, long long port, const platform::NetError& err) {
    logger().error("Cannot bind ", proto, " port ", port, ": ", err.what());
    if (err.kind() == platform::NetErrorKind::address_in_use ||
        err.kind() == platform::NetErrorKind::permission_denied) {
        logger().error("Port ", port,
                       " is already in use. Another Tandrel server is probably already running — "
                       "stop it first, or start this one on different ports with --udp-port / "
                       "--tcp-port.");
    }
    throw FatalBindError(std::string("cannot bind ") + proto + " port " + std::to_string(port));
}

void Server::stop(double timeout) {
    if (stopping_.exchange(true)) return;
    if (waker_) waker_->wake();
    const bool udp_ended = !udp_thread_ || udp_thread_->wait(timeout);
    const bool tcp_ended = !tcp_thread_ || tcp_thread_->wait(timeout);
    // A listener that did not end in time still holds its socket; leave that one open.
    if (udp_ended) udp_sock_.close();
    if (tcp_ended) tcp_sock_.close();
    std::lock_guard lock(live_tcp_lock_);
    listeners_ended_ = udp_ended && tcp_ended;
}

void Server::udp_loop() {
    // The datagrams waiting are taken in one system call and then handled one by one, in
    // arrival order: the receive costs more than the handling of a pointer datagram.
    platform::DatagramBatch batch(SOCKET_BUFFER);
    while (!stopping_) {
        bool received = false;
        try {
            received = udp_sock_.receive_batch(batch);
        } catch (const platform::NetError& e) {
            if (stopping_) break;
            counters_.set_last_error(std::string("udp recv: ") + e.what());
            logger().limited(log_limits_.receive_error, log::Level::warning,
                             "UDP recv error: ", e.what());
            continue;
        }
        if (!received) {
            if (platform::wait_readable(udp_sock_, waker_.get(), -1) == platform::Readiness::woken)
                break;
            continue;
        }
        for (std::size_t i = 0; i < batch.count() && !stopping_; ++i) {
            ++counters_.udp_packets_in;
            if (batch.bytes(i).empty()) continue;
            handle_datagram(batch.bytes(i), batch.from(i));
        }
    }
}

void Server::handle_datagram(std::string_view bytes, const platform::Endpoint& from) {
    if (!is_allowed_source(from.ipv4)) {
        ++counters_.udp_blocked_source;
        return;
    }
    std::string scratch;
    const std::string_view message = datagram_text(bytes, scratch);
    if (message == protocol::DISCOVERY_MAGIC) {
        ++counters_.udp_discovery_hits;
        // A forged source would turn replies into a flood at someone else.
        if (discovery_limit_.allow(from.ipv4, platform::monotonic_seconds())) {
            send_discovery_reply(from);
        }
    } else if (message.starts_with("M:") || message.starts_with("S:")) {
        handle_stream_datagram(message, from);
    } else {
        ++counters_.udp_malformed;
        logger().limited(log_limits_.ignored_datagram, log::Level::debug,
                         "Ignored UDP packet from ", peer_pair(from.address(), from.port), ": ",
                         text::quoted(message));
    }
}

void Server::send_discovery_reply(const platform::Endpoint& to) {
    try {
        udp_sock_.send_to(discovery_reply_.data(), discovery_reply_.size(), to);
        logger().limited(log_limits_.discovery, log::Level::info, "Discovery reply -> ",
                         to.address(), ":", to.port, " (", hostname_, ")");
    } catch (const platform::NetError& e) {
        logger().limited(log_limits_.discovery, log::Level::warning,
                         "Failed to send discovery reply to ", peer_pair(to.address(), to.port),
                         ": ", e.what());
    }
}

void Server::accept_loop() {
    while (!stopping_) {
        take_arrivals();
        const double retry_at = admit_arrivals();
        int wait_ms = -1;
        if (retry_at > 0) {
            // Room appears when a first line is handled or a connection ends, which no socket
            // here signals: look again soon.
            wait_ms = std::clamp(
                static_cast<int>((retry_at - platform::monotonic_seconds()) * 1000), 1, 10);
        }
        if (platform::wait_readable(tcp_sock_, waker_.get(), wait_ms) ==
            platform::Readiness::woken) {
            break;
        }
    }
    arrivals_.clear();
}

std::vector<std::string> Server::local_ipv4_addresses() {
    std::vector<std::string> addresses;
    try {
        platform::ensure_network_started();
        platform::Socket probe = platform::Socket::udp();
        // A datagram connect sends nothing; it only makes the system pick the outgoing interface.
        probe.connect(platform::Endpoint{*platform::parse_ipv4("1.1.1.1"), 80});
        addresses.push_back(probe.local_endpoint().address());
    } catch (const std::exception&) {
        // No route: the host name's addresses below may still help.
    }
    for (std::uint32_t ipv4 : platform::resolve_all_ipv4(platform::host_name())) {
        const std::string address = platform::format_ipv4(ipv4);
        if (address.rfind("127.", 0) == 0) continue;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

}  // namespace tandrel::server
