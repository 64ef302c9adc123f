// The pointer path, measured in one run (see README.md):
//  1. in-process, with Google Benchmark: the cost of handling one datagram (in_process.cpp);
//  2. the raw limit: a bare receive loop in a second process, fed loopback datagrams;
//  3. the server: the real tandrel executable with --fake-input, fed the same datagrams for a
//     paired session; and, to tell the server's own cost from the recording backend's, the
//     same server code started inside this process with a mouse that keeps nothing.
// For 2 and 3 the highest rate taken without loss is searched (the kernel's drop counter of
// the receiving socket tells whether a datagram was lost), and the receiving thread's CPU time
// per datagram is measured with the sender at full speed;
//  4. the receiving thread's CPU time per datagram, receiver against receiver in alternating
//     rounds, at full speed and at a paced rate (--cpu-only runs just this part).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loopback_load.hpp"
#include "receivers.hpp"

namespace tandrel::bench {
namespace {

constexpr std::size_t VALIDATION_DATAGRAMS = 2000;
constexpr double VALIDATION_RATE = 2000;

// Prints as usual and keeps each benchmark's time per iteration, in nanoseconds.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime() * to_ns;
        }
    }
    double of(const std::string& name) const {
        const auto found = nanoseconds.find(name);
        return found != nanoseconds.end() ? found->second : 0.0;
    }
    std::map<std::string, double> nanoseconds;
};

void print_trials(const char* name, const Capacity& capacity) {
    std::printf("\n%s: %zu trials\n", name, capacity.trials.size());
    std::printf("  %12s %12s %10s %8s %14s\n", "offered/s", "achieved/s", "sent", "lost",
                "cpu ns/dgram");
    for (const Trial& t : capacity.trials) {
        char offered[32] = "full speed";
        if (t.offered > 0) std::snprintf(offered, sizeof offered, "%.0f", t.offered);
        std::printf("  %12s %12.0f %10llu %8llu %14.0f\n", offered, t.achieved,
                    static_cast<unsigned long long>(t.sent),
                    static_cast<unsigned long long>(t.lost), t.receiver_cpu_ns_per_datagram);
    }
    std::fflush(stdout);
}

// CPU time per datagram with the sender at full speed. When the receiver lost datagrams there,
// its queue was full all along, so this is its cost per datagram when busy.
double busy_cost_ns(const Capacity& capacity) {
    return capacity.blast.receiver_cpu_ns_per_datagram;
}

void print_receiver(const char* name, const Capacity& capacity) {
    std::printf("%-30s %9.0f /s without loss%s\n", name, capacity.max_rate,
                capacity.sender_bound ? " (the sender's full speed: no loss at all)" : "");
    std::printf("%-30s %9.0f ns CPU per datagram when busy (%s), %.0f /s per CPU\n", "",
                busy_cost_ns(capacity),
                capacity.blast.lost > 0 ? "queue full" : "queue not full: includes wake-ups",
                1e9 / busy_cost_ns(capacity));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The receiving thread's CPU time per datagram, receiver against receiver, in rounds that
// alternate which goes first: at the sender's full speed and at a paced rate that every
// receiver takes without loss (where wake-ups count too).
constexpr double CPU_PACED_RATE = 50000;

struct CpuCosts {
    const char* key;
    const char* title;
    ReceiverFactory start;
    std::vector<double> full_speed, paced;
};

void measure_cpu_costs(std::vector<CpuCosts>& receivers, int rounds, std::size_t count) {
    std::printf("\n== 4. CPU time per datagram, %d rounds of %zu datagrams ==\n", rounds, count);
    std::printf("  %5s %-26s %16s %16s\n", "round", "receiver", "full speed ns", "paced ns");
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            CpuCosts& r = receivers[(i + static_cast<std::size_t>(round)) % receivers.size()];
            const Receiver receiver = r.start();
            const Trial full = run_trial(receiver, count, 0);
            const Trial paced = run_trial(receiver, count, CPU_PACED_RATE);
            r.full_speed.push_back(full.receiver_cpu_ns_per_datagram);
            r.paced.push_back(paced.receiver_cpu_ns_per_datagram);
            std::printf("  %5d %-26s %16.0f %16.0f%s\n", round + 1, r.title,
                        full.receiver_cpu_ns_per_datagram, paced.receiver_cpu_ns_per_datagram,
                        paced.lost > 0 ? " (paced run lost datagrams)" : "");
            std::fflush(stdout);
        }
    }
}

struct Options {
    std::size_t datagrams = 100000;
    int cpu_rounds = 5;
    bool loopback = true;
    bool cpu_only = false;
    std::string receivers = "raw,tandrel,server";
    bool wants(const std::string& receiver) const {
        return ("," + receivers + ",").find("," + receiver + ",") != std::string::npos;
    }
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--datagrams=", 0) == 0) {
            options.datagrams = std::stoul(arg.substr(12));
        } else if (arg.rfind("--cpu-rounds=", 0) == 0) {
            options.cpu_rounds = std::stoi(arg.substr(13));
        } else if (arg.rfind("--receivers=", 0) == 0) {
            options.receivers = arg.substr(12);
        } else if (arg == "--cpu-only") {
            options.cpu_only = true;
        } else if (arg == "--in-process-only") {
            options.loopback = false;
        } else {
            std::fprintf(
                stderr,
                "unknown argument %s\nusage: pointer_path_bench [--datagrams=N] [--cpu-rounds=N] "
                "[--receivers=raw,tandrel,server] [--in-process-only] [--cpu-only] "
                "[Google Benchmark flags]\n",
                arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

}  // namespace
}  // namespace tandrel::bench

int main(int argc, char** argv) {
    using namespace tandrel::bench;
    if (argc == 2 && std::string(argv[1]) == RAW_RECEIVER_FLAG) return run_raw_receiver();

    benchmark::Initialize(&argc, argv);
    const Options options = parse_options(argc, argv);
    // The test support library finds the server executable through the environment.
    setenv("TANDREL_EXECUTABLE", TANDREL_SERVER_EXECUTABLE, 0);

    KeepingReporter reporter;
    if (!options.cpu_only) {
        std::printf("== 1. In-process handling, no socket (Google Benchmark) ==\n");
        std::fflush(stdout);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    if (!options.loopback) return 0;

    Validation validation;
    if (options.wants("tandrel") && !options.cpu_only) {
        std::printf("\n== Validation: tandrel moves the pointer for these datagrams ==\n");
        validation = validate_tandrel(VALIDATION_DATAGRAMS, VALIDATION_RATE);
        std::printf(
            "%zu datagrams at %.0f/s to tandrel --verbose: %zu \"move from\" lines, %zu "
            "unauthorized\n",
            validation.sent, VALIDATION_RATE, validation.moves, validation.unauthorized);
    }

    if (!options.cpu_only) {
        std::printf("\n== 2 and 3. Loopback, %zu datagrams per trial ==\n", options.datagrams);
    }
    struct Measured {
        const char* key;
        const char* title;
        ReceiverFactory start;
        std::optional<Capacity> capacity;
    };
    Measured measured[] = {
        {"raw", "raw receive loop", start_raw_receiver, {}},
        {"tandrel", "tandrel --fake-input", start_tandrel, {}},
        {"server", "server code, null mouse", start_server_in_process, {}},
    };
    for (Measured& m : measured) {
        if (!options.wants(m.key) || options.cpu_only) continue;
        m.capacity = find_capacity(m.start, options.datagrams);
        print_trials(m.title, *m.capacity);
    }

    std::vector<CpuCosts> costs;
    for (const Measured& m : measured) {
        if (options.wants(m.key)) costs.push_back({m.key, m.title, m.start, {}, {}});
    }
    if (options.cpu_rounds > 0) measure_cpu_costs(costs, options.cpu_rounds, options.datagrams);

    std::printf("\n== Summary ==\n");
    if (!options.cpu_only) {
        std::printf("%-30s %9.1f ns per datagram, null mouse\n", "in-process handling",
                    reporter.of("BM_StreamDatagram_NullMouse"));
        std::printf("%-30s %9.1f ns per datagram, recording mouse\n", "",
                    reporter.of("BM_StreamDatagram_RecordingMouse/iterations:500000"));
        std::printf("%-30s %9.1f ns per datagram from the bytes, null mouse\n", "",
                    reporter.of("BM_Datagram_NullMouse"));
    }
    if (options.wants("tandrel") && !options.cpu_only) {
        std::printf("%-30s %zu of %zu datagrams logged as moves\n", "validation", validation.moves,
                    validation.sent);
    }
    for (const Measured& m : measured) {
        if (m.capacity) print_receiver(m.title, *m.capacity);
    }
    const std::optional<Capacity>& raw = measured[0].capacity;
    for (const Measured& m : measured) {
        if (!raw || !m.capacity || &m == &measured[0]) continue;
        std::printf("%-30s %9.3f without loss, %.3f per CPU\n",
                    (std::string(m.key) + "-to-raw ratio").c_str(),
                    m.capacity->max_rate / raw->max_rate,
                    busy_cost_ns(*raw) / busy_cost_ns(*m.capacity));
    }
    if (options.cpu_rounds > 0 && !costs.empty() && std::string(costs[0].key) == "raw") {
        std::printf("CPU ns per datagram, medians of %d rounds:   full speed   paced %.0f/s\n",
                    options.cpu_rounds, CPU_PACED_RATE);
        for (const CpuCosts& c : costs) {
            std::printf("%-30s %14.0f %14.0f\n", c.title, median(c.full_speed), median(c.paced));
        }
        for (std::size_t i = 1; i < costs.size(); ++i) {
            std::printf("%-30s %14.3f %14.3f\n", (std::string(costs[i].key) + "/raw").c_str(),
                        median(costs[i].full_speed) / median(costs[0].full_speed),
                        median(costs[i].paced) / median(costs[0].paced));
        }
    }
    const bool valid = !options.wants("tandrel") || options.cpu_only ||
                       (validation.moves == validation.sent && validation.unauthorized == 0);
    return valid ? 0 : 1;
}
