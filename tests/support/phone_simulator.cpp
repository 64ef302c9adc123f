#include "phone_simulator.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "foundation/text_form.hpp"

namespace tandrel::testing {
namespace {

sockaddr_in address_of(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("bad ip " + ip);
    return address;
}

int bound_socket(int type, const std::string& source_ip) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const sockaddr_in local = address_of(source_ip, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to " + source_ip + " failed");
    }
    return fd;
}

bool wait_readable(int fd, double timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout * 1000)) > 0;
}

}  // namespace

std::string delta_text(double value) {
    return text::format_double(value);
}

PhoneConnection::PhoneConnection(int tcp_port, const std::string& source_ip,
                                 const std::string& server_ip)
    : fd_(bound_socket(SOCK_STREAM, source_ip)) {
    const sockaddr_in server = address_of(server_ip, tcp_port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
}

PhoneConnection::~PhoneConnection() {
    ::close(fd_);
}

void PhoneConnection::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> PhoneConnection::read_line(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (true) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !wait_readable(fd_, left)) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PhoneConnection::closed_by_server(double timeout) {
    if (!pending_.empty() || !wait_readable(fd_, timeout)) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

void PhoneConnection::shut_down() {
    ::shutdown(fd_, SHUT_RDWR);
}

json::Object PhoneConnection::request_text(const std::string& line) {
    send_raw(line + "\n");
    const auto reply = read_line();
    if (!reply) throw std::runtime_error("no reply to " + line);
    return json::parse(*reply).as_object();
}

json::Object PhoneConnection::request(const json::Object& request) {
    return request_text(json::to_wire(request));
}

json::Object PhoneConnection::ping() {
    json::Object req;
    req.set("type", "ping");
    return request(req);
}

json::Object PhoneConnection::pair_request(const std::string& device_name) {
    json::Object req;
    req.set("type", "pair_request");
    req.set("device_name", device_name);
    return request(req);
}

json::Object PhoneConnection::pair(const json::Value& code, const std::string& device_name) {
    json::Object req;
    req.set("type", "pair");
    req.set("code", code);
    req.set("device_name", device_name);
    json::Object reply = request(req);
    if (reply.find("ok")->as_bool()) {
        token_ = reply.find("token")->as_string();
        session_id_ = reply.find("udp_session_id")->as_string();
    }
    return reply;
}

json::Object PhoneConnection::auth(const std::string& token) {
    json::Object req;
    req.set("type", "auth");
    req.set("token", token);
    json::Object reply = request(req);
    if (reply.find("ok")->as_bool()) {
        token_ = token;
        session_id_ = reply.find("udp_session_id")->as_string();
    }
    return reply;
}

json::Object command(const std::string& type,
                     const std::vector<std::pair<std::string, json::Value>>& members) {
    json::Object object;
    object.set("type", type);
    for (const auto& [name, value] : members)
        object.set(name, value);
    return object;
}

json::Object PhoneConnection::command(json::Object command) {
    command.set("token", token_);
    return request(command);
}

DatagramChannel::DatagramChannel(int udp_port, const std::string& source_ip,
                                 const std::string& server_ip)
    : fd_(bound_socket(SOCK_DGRAM, source_ip)), server_(address_of(server_ip, udp_port)) {}

DatagramChannel::~DatagramChannel() {
    ::close(fd_);
}

void DatagramChannel::send(std::string_view bytes) {
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                 sizeof server_) < 0) {
        throw std::runtime_error("sendto failed");
    }
}

void DatagramChannel::move(const std::string& session_id, double dx, double dy) {
    send("M:" + session_id + ":" + delta_text(dx) + ":" + delta_text(dy));
}

void DatagramChannel::scroll(const std::string& session_id, double dx, double dy) {
    send("S:" + session_id + ":" + delta_text(dx) + ":" + delta_text(dy));
}

std::optional<std::string> DatagramChannel::receive(double timeout) {
    if (!wait_readable(fd_, timeout)) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace tandrel::testing
