/*
 * Measures how fast a UDP receiver can be fed before its socket drops datagrams. A search starts a
 * fresh receiver for each trial; the trial reads the kernel's drop counter and the thread's CPU
 * time, sends the load, waits for the queue to empty and reads both again. Loss and cost are
 * differences between those readings, so the same socket and thread must live through the whole
 * trial.
 */
#include "loopback_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BATCH = 16;
constexpr double DRAIN_SECONDS = 5.0;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string read_first_line(const std::string& path) {
    // A file that cannot be opened gives an empty line, not an error; a thread may end while its
    // /proc entry is being looked up.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void run_on_processor(pid_t tid, int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (::sched_setaffinity(tid, sizeof set, &set) != 0) {
        throw std::runtime_error("cannot place thread " + std::to_string(tid) + " on processor " +
                                 std::to_string(processor));
    }
}

void place_on_separate_processors(int receiver_tid) {
    if (std::thread::hardware_concurrency() < 2) return;
    // Thread id 0 means the calling thread. The placement stays after the trial, and threads
    // started later from here inherit it, so the receiver needs its own call.
    run_on_processor(0, 0);  // this thread, the sender
    run_on_processor(receiver_tid, 1);
}

}  // namespace

std::optional<SocketCounters> udp_socket_counters(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, field, drops;
        fields >> slot >> local >> remote >> state >> queues;
        if (local != wanted) continue;
        while (fields >> field)
            drops = field;  // the last column
        SocketCounters counters;
        // The field is send queue, colon, receive queue, both hexadecimal: 00000000:00000A00 means
        // 2560 bytes waiting to be read.
        counters.queued_bytes = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        counters.drops = std::stoull(drops);
        return counters;
    }
    return std::nullopt;
}

std::uint64_t thread_cpu_ns(int pid, int tid) {
    const std::string line = read_first_line("/proc/" + std::to_string(pid) + "/task/" +
                                             std::to_string(tid) + "/schedstat");
    // The first number is the time on the CPU; stoull stops at the space after it. An unreadable
    // file counts as 0.
    return line.empty() ? 0 : std::stoull(line);
}

int thread_named(int pid, const std::string& name) {
    // A thread names itself once it runs: give a thread just started a moment.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    do {
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            // The kernel keeps at most 15 characters of a thread's name, so a longer `name` never
            // matches. When several threads share a name, the first one listed is taken.
            if (read_first_line(task.path() / "comm") == name) {
                return std::stoi(task.path().filename().string());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    throw std::runtime_error("no thread named " + name + " in process " + std::to_string(pid));
}

PacedSender::PacedSender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    // Source port 0 lets the kernel pick a free one. Connecting fixes the destination, which is
    // why the messages built in send carry no address.
    const sockaddr_in source = loopback(0), target = loopback(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        throw std::runtime_error("cannot open the sending socket");
    }
}

PacedSender::~PacedSender() {
    ::close(fd_);
}

double PacedSender::send(const std::vector<std::string>& payloads, std::size_t count, double rate) {
    std::vector<iovec> vectors(BATCH);
    std::vector<mmsghdr> messages(BATCH);
    const auto start = Clock::now();
    std::size_t next = 0;
    while (next < count) {
        if (rate > 0) {
            // Each batch is due at a time counted from the start, not from the previous batch, so
            // delays do not add up. At 50000 per second the second batch (next = 16) is due after
            // 320 microseconds. The loop spins because a sleep could overshoot such short gaps.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(next / rate));
            while (Clock::now() < due) {
            }
        }
        const std::size_t batch = std::min(BATCH, count - next);
        for (std::size_t i = 0; i < batch; ++i) {
            // `payloads` must not be empty, since its size is the divisor.
            const std::string& payload = payloads[(next + i) % payloads.size()];
            vectors[i] = {const_cast<char*>(payload.data()), payload.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Loopback never refuses a datagram at the sender: a full receiver drops it instead.
        const int sent = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(batch), 0);
        if (sent <= 0) throw std::runtime_error("sendmmsg failed");
        // The kernel may accept only part of a batch; the next round rebuilds its messages from
        // the first datagram not yet sent.
        next += static_cast<std::size_t>(sent);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return count / seconds;
}

Trial run_trial(const Receiver& receiver, std::size_t count, double rate) {
    // The drop counter runs for the socket's whole life, so the loss needs this reading from
    // before the first datagram.
    const auto before = udp_socket_counters(receiver.port);
    if (!before) throw std::runtime_error("receiving socket not found in /proc/net/udp");
    place_on_separate_processors(receiver.tid);
    const std::uint64_t cpu_before = thread_cpu_ns(receiver.pid, receiver.tid);

    PacedSender sender(receiver.port);
    Trial trial;
    trial.offered = rate;
    trial.sent = count;
    trial.achieved = sender.send(receiver.payloads, count, rate);

    // The time limit covers the whole drain and starts once sending has ended.
    const auto deadline = Clock::now() + std::chrono::duration<double>(DRAIN_SECONDS);
    std::optional<SocketCounters> after = udp_socket_counters(receiver.port);
    while (after && after->queued_bytes > 0) {
        if (Clock::now() > deadline) throw std::runtime_error("the receiver stopped reading");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        after = udp_socket_counters(receiver.port);
    }
    if (!after) throw std::runtime_error("the receiving socket went away");
    // The last datagram read may still be in hand; a moment lets its handling finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    trial.lost = after->drops - before->drops;
    const std::uint64_t received = count - trial.lost;
    // With every datagram lost there is nothing to divide by, and the cost stays 0.
    if (received > 0) {
        trial.receiver_cpu_ns_per_datagram =
            static_cast<double>(thread_cpu_ns(receiver.pid, receiver.tid) - cpu_before) /
            static_cast<double>(received);
    }
    return trial;
}

Capacity find_capacity(const ReceiverFactory& start_receiver, std::size_t count, int steps,
                       int attempts) {
    Capacity capacity;
    auto taken = [&](double rate) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // The receiver lives for one attempt only, so no queue or counter carries over to the
            // next.
            const Receiver receiver = start_receiver();
            capacity.trials.push_back(run_trial(receiver, count, rate));
            if (capacity.trials.back().lost == 0) return true;
        }
        return false;
    };

    {
        // The inner block lets go of this receiver before the search starts another.
        const Receiver receiver = start_receiver();
        capacity.blast = run_trial(receiver, count, 0);
        capacity.trials.push_back(capacity.blast);
    }
    if (capacity.blast.lost == 0) {
        capacity.sender_bound = true;
        // The sender was the limit here, so this rate is a lower bound on what the receiver can
        // take.
        capacity.max_rate = capacity.blast.achieved;
        return capacity;
    }
    double high = capacity.blast.achieved;
    // Halving continues until a rate passes; each failed rate becomes the new upper end. From then
    // on `low` has passed and `high` has lost datagrams.
    double low = high / 2;
    while (!taken(low)) {
        high = low;
        low /= 2;
        if (low < 1000) return capacity;  // nothing works: max_rate stays 0
    }
    for (int step = 0; step < steps; ++step) {
        // Each step halves the gap. If full speed reached 800000 and 400000 passed, five steps
        // narrow the gap from 400000 to 12500.
        const double middle = (low + high) / 2;
        (taken(middle) ? low : high) = middle;
    }
    // The lower end is reported because it is a rate that really passed, as asked for and not as
    // achieved.
    capacity.max_rate = low;
    return capacity;
}

}  // namespace tandrel::bench
