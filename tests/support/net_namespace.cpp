#include "net_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <thread>

#include "process_runner.hpp"

namespace tandrel::testing {
namespace {

// One pair at a time, under fixed names: a run that was killed leaves these behind, and the
// next one removes them.
constexpr const char* NAMESPACE = "tandrel-veth-test";
constexpr const char* HOST_LINK = "tdveth-h";
constexpr const char* NAMESPACE_LINK = "tdveth-n";
constexpr const char* LOCK_FILE = "/tmp/tandrel-veth-test.lock";

std::optional<std::string> ip_command() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return std::nullopt;
}

Finished ip(const std::vector<std::string>& args) {
    return run_to_end(*ip_command(), args, {}, 20.0);
}

void must(const std::vector<std::string>& args) {
    const Finished done = ip(args);
    if (done.status != 0) {
        std::string command = "ip";
        for (const auto& arg : args)
            command += " " + arg;
        throw std::runtime_error(command + " failed (" + std::to_string(done.status) +
                                 "): " + done.err);
    }
}

}  // namespace

std::optional<std::string> VethNamespace::unavailable_reason() {
    if (::geteuid() != 0) return "creating a network namespace needs root";
    if (!ip_command()) return "no ip command (iproute2)";
    const Finished list = ip({"netns", "list"});
    if (list.status != 0) return "ip netns is unavailable: " + list.err;
    return std::nullopt;
}

VethNamespace::VethNamespace(std::string host_address, std::vector<std::string> namespace_addresses)
    : host_address_(std::move(host_address)), namespace_addresses_(std::move(namespace_addresses)) {
    if (namespace_addresses_.empty()) throw std::invalid_argument("no namespace address");
    lock_fd_ = ::open(LOCK_FILE, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
        if (lock_fd_ >= 0) ::close(lock_fd_);
        throw std::runtime_error(std::string("cannot lock ") + LOCK_FILE);
    }
    remove();
    try {
        const std::string ns = NAMESPACE;
        must({"netns", "add", ns});
        must({"link", "add", HOST_LINK, "type", "veth", "peer", "name", NAMESPACE_LINK, "netns",
              ns});
        must({"-n", ns, "link", "set", "lo", "up"});
        must({"-n", ns, "addr", "add", namespace_addresses_[0] + "/30", "dev", NAMESPACE_LINK});
        for (std::size_t i = 1; i < namespace_addresses_.size(); ++i) {
            must({"-n", ns, "addr", "add", namespace_addresses_[i] + "/32", "dev", NAMESPACE_LINK});
        }
        must({"-n", ns, "link", "set", NAMESPACE_LINK, "up"});
        must({"addr", "add", host_address_ + "/30", "dev", HOST_LINK});
        must({"link", "set", HOST_LINK, "up"});
        for (std::size_t i = 1; i < namespace_addresses_.size(); ++i) {
            must({"route", "add", namespace_addresses_[i] + "/32", "dev", HOST_LINK});
        }
    } catch (...) {
        remove();
        ::close(lock_fd_);
        throw;
    }
}

VethNamespace::~VethNamespace() {
    remove();
    ::close(lock_fd_);
}

void VethNamespace::remove() noexcept {
    try {
        // Deleting either end of the pair deletes both, and the routes through it.
        ip({"link", "del", HOST_LINK});
        ip({"netns", "del", NAMESPACE});
    } catch (...) {
        // Nothing there to remove.
    }
}

void VethNamespace::set_namespace_link(bool up) const {
    must({"-n", NAMESPACE, "link", "set", NAMESPACE_LINK, up ? "up" : "down"});
}

void VethNamespace::run_inside(const std::function<void()>& work) const {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            const int fd =
                ::open((std::string("/run/netns/") + NAMESPACE).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open the namespace");
            const int joined = ::setns(fd, CLONE_NEWNET);
            ::close(fd);
            if (joined != 0) throw std::runtime_error("setns failed");
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tandrel::testing
