// Loopback datagram load for the pointer-path benchmark: a paced sender, the kernel's count of
// datagrams a receiving socket dropped, the CPU time of the receiving thread, and the search
// for the highest rate a receiver takes without loss. Linux only (reads /proc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::bench {

// The kernel's view of the UDP socket bound to 127.0.0.1:port.
struct SocketCounters {
    std::uint64_t queued_bytes = 0;  // received, not yet read by the program
    std::uint64_t drops = 0;         // refused because the receive buffer was full
};
std::optional<SocketCounters> udp_socket_counters(int port);

// On-CPU time of one thread, in nanoseconds (/proc/<pid>/task/<tid>/schedstat).
std::uint64_t thread_cpu_ns(int pid, int tid);

// The id of the thread of `pid` named `name`; throws when there is none within 5 seconds.
int thread_named(int pid, const std::string& name);

// Datagrams from 127.0.0.1 to 127.0.0.1:port, sent in small batches with sendmmsg.
class PacedSender {
  public:
    explicit PacedSender(int port);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // Sends `count` datagrams cycling through `payloads`, at `rate` per second (0: as fast as
    // the sender can). Returns the rate achieved.
    double send(const std::vector<std::string>& payloads, std::size_t count, double rate);

  private:
    int fd_ = -1;
};

// One run of `count` datagrams at one rate.
struct Trial {
    double offered = 0;   // the rate asked for; 0 for as fast as possible
    double achieved = 0;  // the rate the sender reached
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;  // dropped by the receiving socket
    double receiver_cpu_ns_per_datagram = 0;
};

// A receiver under test, started afresh for every trial, and the datagrams it is fed.
struct Receiver {
    int port = 0;
    std::vector<std::string> payloads;
    int pid = 0;                  // the receiving process
    int tid = 0;                  // its receiving thread
    std::shared_ptr<void> owner;  // whatever runs the receiver; released at the end
};
using ReceiverFactory = std::function<Receiver()>;

// Sends the datagrams, waits until the receiver has read everything queued, and counts the
// loss. Throws when the queue does not drain within a few seconds. On a machine with two
// processors or more the calling thread (the sender) runs on processor 0 and the receiving
// thread on processor 1, so that neither waits for the other's time slice.
Trial run_trial(const Receiver& receiver, std::size_t count, double rate);

struct Capacity {
    double max_rate = 0;        // the highest rate taken without loss
    bool sender_bound = false;  // no loss even with the sender at full speed
    Trial blast;                // the run with the sender at full speed
    std::vector<Trial> trials;  // every run, in order
};

// First a run at full speed; when it loses datagrams, a bisection between a rate taken
// without loss and the full-speed rate. A rate counts as taken when one of `attempts` runs
// loses nothing: a receiver that keeps up can still lose a burst when another program takes
// its CPU for a moment, which says nothing about its own speed.
Capacity find_capacity(const ReceiverFactory& start_receiver, std::size_t count, int steps = 5,
                       int attempts = 2);

}  // namespace tandrel::bench
