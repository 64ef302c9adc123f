#include "receivers.hpp"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datagrams.hpp"
#include "platform/net.hpp"
#include "server/server.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::bench {
namespace {

// A session id of the length the server gives out, for receivers without pairing.
constexpr const char* SID = "0f3a9c21";

std::string own_executable() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The real executable, paired.
struct RunningTandrel {
    explicit RunningTandrel(const std::vector<std::string>& extra = {})
        : process(dir.file("state.json"), extra), phone(process.tcp_port()) {
        const json::Object reply = phone.pair(json::Value(process.pairing_code()), "bench");
        const json::Value* ok = reply.find("ok");
        if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) {
            throw std::runtime_error("pairing failed: " + json::to_wire(reply));
        }
    }
    testing::TempDir dir;
    testing::ServerProcess process;
    testing::PhoneConnection phone;
};

struct ServerInProcess {
    ServerInProcess() {
        server =
            std::make_unique<server::Server>(loopback_config(make_null_mouse_backend(), counters));
        server->start();
        server->register_udp_session(*platform::parse_ipv4("127.0.0.1"), SID, "token");
    }
    server::Stats counters;
    std::unique_ptr<server::Server> server;
};

std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

int run_raw_receiver() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("raw receiver");
        std::exit(1);
    }
    std::fprintf(stderr, "raw receiver listening on %d\n", ntohs(address.sin_port));
    char buffer[server::SOCKET_BUFFER];
    while (true) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t size = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(from);
    }
}

Receiver start_raw_receiver() {
    auto child = std::make_shared<testing::ChildProcess>(
        own_executable(), std::vector<std::string>{RAW_RECEIVER_FLAG});
    const std::string line = child->wait_for_err_line("raw receiver listening on");
    Receiver receiver;
    receiver.port = std::stoi(line.substr(line.rfind(' ') + 1));
    receiver.payloads = pointer_datagrams(SID);
    const int pid = child->pid();
    receiver.pid = pid;
    receiver.tid = pid;
    receiver.owner = child;
    return receiver;
}

Receiver start_tandrel() {
    auto tandrel = std::make_shared<RunningTandrel>();
    Receiver receiver;
    receiver.port = tandrel->process.udp_port();
    receiver.payloads = pointer_datagrams(tandrel->phone.session_id());
    const int pid = tandrel->process.process().pid();
    const int tid = thread_named(pid, "udp-server");
    receiver.pid = pid;
    receiver.tid = tid;
    receiver.owner = tandrel;
    return receiver;
}

Receiver start_server_in_process() {
    auto running = std::make_shared<ServerInProcess>();
    Receiver receiver;
    receiver.port = static_cast<int>(running->server->udp_port());
    receiver.payloads = pointer_datagrams(SID);
    const int pid = static_cast<int>(::getpid());
    const int tid = thread_named(pid, "udp-server");
    receiver.pid = pid;
    receiver.tid = tid;
    receiver.owner = running;
    return receiver;
}

Validation validate_tandrel(std::size_t count, double rate) {
    RunningTandrel tandrel({"--verbose"});
    Validation validation;
    validation.sent = count;
    PacedSender sender(tandrel.process.udp_port());
    sender.send(pointer_datagrams(tandrel.phone.session_id()), count, rate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string log = tandrel.process.process().err();
        validation.moves = count_occurrences(log, "move from ");
        validation.unauthorized = count_occurrences(log, "dropped unauthorized");
    } while (validation.moves < count && std::chrono::steady_clock::now() < deadline);
    return validation;
}

}  // namespace tandrel::bench
