// A stranger on the network against the real server, everything on loopback: many 127.x
// source addresses stand in for other machines on the LAN. Four parts, each against the
// executable given (by default the one built with this benchmark), so the figures of an older
// build can be taken with the same attacks:
//
//   churn      a paired phone's connect + auth, 50 tries, while eight threads open stranger
//              connections from 16 addresses as fast as they can, each keeping its last 16
//              open, and send one kind of opening;
//   wait       a phone that asked to pair waits N seconds (60) for its user's code under a
//              mixed churn, then sends the code;
//   lines      three strangers pipeline malformed lines, then 64 KiB lines, for 10 s each:
//              the server's CPU time (/proc/<pid>/stat) and the replies they got;
//   discovery  64 addresses flood the datagram port with discovery requests for 5 s: the
//              replies they got, and whether the phone's request, once a second, was answered;
//   queue      a paired phone's connect + auth, 50 tries, while 128 addresses open pinging
//              connections as fast as they can and 32 more hold silent ones in their grace;
//   places     eight addresses hold a pair request each and ask again from a new connection
//              every 40 s, eight more open three connections a second: 50 new phones (one
//              address each) ask to pair, one after the other, and send the code 3 s later;
//   reconnect  64 addresses reconnect as fast as they can and send deeply nested junk lines:
//              the server's CPU time and the replies they got.
//
// Linux only. See README.md.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::DatagramChannel;
using testing::PhoneConnection;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The real server, started from `program` on loopback with ports chosen by the system.
class Server {
  public:
    Server(const std::string& program, const std::string& state_file)
        : child_(program,
                 {"--host", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0", "--state-file",
                  state_file, "--fake-input", "--no-popup"},
                 testing::ChildEnv{{}, {"DISPLAY", "WAYLAND_DISPLAY"}}) {
        udp_port_ = port_in(child_.wait_for_err_line("UDP listening on"));
        tcp_port_ = port_in(child_.wait_for_err_line("TCP listening on"));
        std::smatch match;
        const std::string banner = child_.wait_for_err_line("PAIRING CODE:");
        static const std::regex code(R"(PAIRING CODE:  (\d{6}))");
        if (std::regex_search(banner, match, code)) code_ = match[1];
    }
    int udp_port() const { return udp_port_; }
    int tcp_port() const { return tcp_port_; }
    const std::string& code() const { return code_; }
    // User plus system CPU time of the whole process so far, in seconds.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stod(field);
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

  private:
    static int port_in(const std::string& line) {
        return std::stoi(line.substr(line.rfind(':') + 1));
    }
    ChildProcess child_;
    int udp_port_ = 0, tcp_port_ = 0;
    std::string code_;
};

// Stranger connections from 16 addresses (127.0.10.x to 127.0.17.x, two each), eight threads
// opening as fast as they can, each keeping its last `keep` open.
// With `addresses` other than 2, thread t uses 127.0.(10 + t).1 to .addresses; with a `pause`,
// each thread waits that long after each connection.
class Churn {
  public:
    Churn(int port, std::vector<std::string> openings, std::size_t keep = 16, int addresses = 2,
          int threads = 8, double pause = 0)
        : start_(Clock::now()) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, port, openings, t, keep, addresses, pause] {
                std::vector<std::unique_ptr<PhoneConnection>> ring(keep);
                for (std::size_t i = 0; !done_; ++i) {
                    if (pause > 0)
                        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
                    try {
                        auto next = std::make_unique<PhoneConnection>(
                            port, "127.0." + std::to_string(10 + t) + "." +
                                      std::to_string(1 + i % static_cast<std::size_t>(addresses)));
                        const std::string& opening = openings[i % openings.size()];
                        if (!opening.empty()) next->send_raw(opening);
                        ring[i % ring.size()] = std::move(next);
                        ++opened_;
                    } catch (const std::runtime_error&) {
                        // Closed to make room, or refused: carry on.
                    }
                }
            });
        }
    }
    ~Churn() { stop(); }
    void stop() {
        done_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    double rate() const { return static_cast<double>(opened_) / seconds_since(start_); }

  private:
    Clock::time_point start_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> opened_{0};
    std::vector<std::thread> threads_;
};

std::string auth_line(const std::string& token) {
    return R"({"type": "auth", "token": ")" + token + "\"}\n";
}

bool reply_ok(const std::optional<std::string>& reply) {
    return reply && reply->rfind("{\"ok\": true", 0) == 0;
}

std::string pair_token(const Server& server) {
    PhoneConnection phone(server.tcp_port());
    phone.send_raw(R"({"type": "pair", "code": ")" + server.code() + "\"}\n");
    const auto reply = phone.read_line();
    if (!reply_ok(reply)) throw std::runtime_error("pairing failed");
    return json::parse(*reply).as_object().find("token")->as_string();
}

// Tries of a paired phone's connect + auth, each given 5 s: the row of one attack.
void auth_tries(const Server& server, const std::string& token, const char* name, double rate,
                int tries = 50) {
    int got_in = 0;
    std::vector<double> ms;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const auto began = Clock::now();
        try {
            PhoneConnection phone(server.tcp_port());
            phone.send_raw(auth_line(token));
            if (reply_ok(phone.read_line(5.0))) ++got_in;
        } catch (const std::runtime_error&) {
            // Counted as a failed try.
        }
        ms.push_back(seconds_since(began) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-22s %14.0f %7d/%d %9.1f %9.1f\n", name, rate, got_in, tries, ms[ms.size() / 2],
                ms.back());
}

void churn_part(const std::string& program) {
    std::printf("\n== churn: a paired phone's connect + auth, 50 tries, 5 s each at most ==\n");
    std::printf("%-22s %14s %10s %9s %9s\n", "strangers open with", "strangers/s", "first try",
                "p50 ms", "max ms");
    struct Kind {
        const char* name;
        std::string opening;
        std::size_t keep = 16;
    };
    const std::vector<Kind> kinds = {
        {"ping, then close", "{\"type\": \"ping\"}\n", 1},
        {"ping", "{\"type\": \"ping\"}\n"},
        {"nothing", ""},
        {"a partial line", "{\"type\": "},
        {"pair_request", "{\"type\": \"pair_request\"}\n"},
        {"12 malformed lines", "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\n"},
    };
    for (const Kind& kind : kinds) {
        testing::TempDir dir;
        Server server(program, dir.file("state.json"));
        const std::string token = pair_token(server);
        Churn churn(server.tcp_port(), {kind.opening}, kind.keep);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auth_tries(server, token, kind.name, churn.rate());
    }
}

void queue_part(const std::string& program) {
    std::printf("\n== queue: a paired phone's connect + auth under 128 pinging addresses ==\n");
    std::printf("%-22s %14s %10s %9s %9s\n", "strangers", "strangers/s", "first try", "p50 ms",
                "max ms");
    testing::TempDir dir;
    Server server(program, dir.file("state.json"));
    const std::string token = pair_token(server);
    // 8 threads x 16 addresses send a ping at once; 8 threads x 4 addresses hold silent
    // connections for 0.4 s, inside their grace.
    Churn pinging(server.tcp_port(), {"{\"type\": \"ping\"}\n"}, 16, 16);
    std::vector<std::thread> holders;
    std::atomic<bool> done{false};
    for (int t = 0; t < 8; ++t) {
        holders.emplace_back([&, t] {
            std::vector<std::unique_ptr<PhoneConnection>> held;
            while (!done) {
                held.clear();
                for (int a = 1; a <= 4; ++a) {
                    try {
                        held.push_back(std::make_unique<PhoneConnection>(
                            server.tcp_port(),
                            "127.0." + std::to_string(40 + t) + "." + std::to_string(a)));
                    } catch (const std::runtime_error&) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auth_tries(server, token, "128 + 32 silent", pinging.rate());
    done = true;
    for (auto& holder : holders)
        holder.join();
}

void places_part(const std::string& program, int tries) {
    std::printf("\n== places: eight held pair places plus light churn, %d new phones ==\n", tries);
    testing::TempDir dir;
    Server server(program, dir.file("state.json"));
    std::atomic<bool> done{false};
    // Eight addresses hold a pair request each and ask again on a new connection every 40 s.
    std::thread holders([&] {
        std::vector<std::unique_ptr<PhoneConnection>> held(8);
        for (int round = 0; !done; ++round) {
            for (int a = 0; a < 8; ++a) {
                try {
                    auto next = std::make_unique<PhoneConnection>(
                        server.tcp_port(), "127.0.50." + std::to_string(a + 1));
                    next->send_raw("{\"type\": \"pair_request\"}\n");
                    next->read_line(1.0);
                    held[a] = std::move(next);
                } catch (const std::runtime_error&) {
                }
            }
            for (int i = 0; i < 400 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Eight more open three connections a second each.
    Churn churn(server.tcp_port(), {"{\"type\": \"ping\"}\n"}, 16, 1, 8, 1.0 / 3);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int paired = 0;
    for (int i = 0; i < tries; ++i) {
        try {
            PhoneConnection phone(server.tcp_port(), "127.0.3." + std::to_string(i + 1));
            phone.send_raw("{\"type\": \"pair_request\", \"device_name\": \"Phone\"}\n");
            if (!reply_ok(phone.read_line(5.0))) continue;
            std::this_thread::sleep_for(std::chrono::seconds(3));
            phone.send_raw(R"({"type": "pair", "code": ")" + server.code() + "\"}\n");
            if (reply_ok(phone.read_line(5.0))) ++paired;
        } catch (const std::runtime_error&) {
            // Counted as a failed try.
        }
    }
    const double rate = churn.rate();
    done = true;
    churn.stop();
    holders.join();
    std::printf("strangers/s %.0f; new phones paired on their first try %d/%d\n", rate, paired,
                tries);
}

void reconnect_part(const std::string& program) {
    std::printf("\n== reconnect: 64 addresses reconnect and send nested junk for 10 s ==\n");
    testing::TempDir dir;
    Server server(program, dir.file("state.json"));
    std::string junk;
    for (int i = 0; i < 12; ++i)
        junk += std::string(514, '[') + "\n";
    std::atomic<bool> done{false};
    std::atomic<std::size_t> replies{0}, connections{0};
    std::vector<std::thread> threads;
    // 16 threads, 4 addresses each: a connection sends 12 lines, takes what comes within 0.2 s
    // of each other (the first burst of 10 at most) and makes way for the next.
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; !done; ++i) {
                try {
                    PhoneConnection stranger(
                        server.tcp_port(),
                        "127.0." + std::to_string(60 + t) + "." + std::to_string(1 + i % 4));
                    ++connections;
                    stranger.send_raw(junk);
                    for (int r = 0; r < 10 && stranger.read_line(0.2); ++r)
                        ++replies;
                } catch (const std::runtime_error&) {
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double cpu_before = server.cpu_seconds();
    const std::size_t replies_before = replies, connections_before = connections;
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const double elapsed = seconds_since(began);
    const double cpu = server.cpu_seconds() - cpu_before;
    done = true;
    for (auto& thread : threads)
        thread.join();
    std::printf("server CPU %.1f %% of one core; connections/s %.0f; replies/s %.0f\n",
                100.0 * cpu / elapsed,
                static_cast<double>(connections - connections_before) / elapsed,
                static_cast<double>(replies - replies_before) / elapsed);
}

void wait_part(const std::string& program, double wait_seconds) {
    std::printf("\n== wait: a phone waits %.0f s for its code under a mixed churn ==\n",
                wait_seconds);
    testing::TempDir dir;
    Server server(program, dir.file("state.json"));
    PhoneConnection phone(server.tcp_port(), "127.0.0.2");
    phone.send_raw("{\"type\": \"pair_request\", \"device_name\": \"Phone\"}\n");
    if (!reply_ok(phone.read_line())) throw std::runtime_error("pair_request failed");
    Churn churn(server.tcp_port(),
                {"{\"type\": \"ping\"}\n", "", "{\"type\": \"pair_request\"}\n", "{\"type\": "});
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_seconds));
    const double rate = churn.rate();
    bool paired = false;
    try {
        phone.send_raw(R"({"type": "pair", "code": ")" + server.code() + "\"}\n");
        paired = reply_ok(phone.read_line(5.0));
    } catch (const std::runtime_error&) {
        // The connection was gone.
    }
    churn.stop();
    std::printf("strangers/s %.0f; after %.0f s the code %s\n", rate, wait_seconds,
                paired ? "paired the phone on its waiting connection"
                       : "found the phone's connection closed");
}

void lines_part(const std::string& program) {
    std::printf("\n== lines: three strangers pipeline lines for 10 s ==\n");
    std::printf("%-18s %12s %14s\n", "lines", "server CPU", "replies/s");
    const std::vector<std::pair<const char*, std::string>> kinds = {
        {"malformed",
         [] {
             std::string lines;
             for (int i = 0; i < 4096; ++i)
                 lines += "x\n";
             return lines;
         }()},
        {"64 KiB", "[" + std::string(65534, '1') + "\n"},
    };
    for (const auto& [name, block] : kinds) {
        testing::TempDir dir;
        Server server(program, dir.file("state.json"));
        std::atomic<bool> done{false};
        std::atomic<std::size_t> replies{0};
        std::vector<std::unique_ptr<PhoneConnection>> strangers;
        std::vector<std::thread> threads;
        for (int s = 0; s < 3; ++s) {
            strangers.push_back(std::make_unique<PhoneConnection>(
                server.tcp_port(), "127.0.20." + std::to_string(s + 1)));
            PhoneConnection* stranger = strangers.back().get();
            threads.emplace_back([&, stranger, block = block] {
                try {
                    while (!done)
                        stranger->send_raw(block);
                } catch (const std::runtime_error&) {
                }
            });
            threads.emplace_back([&, stranger] {
                while (!done && stranger->read_line(0.5))
                    ++replies;
            });
        }
        // Inside the 10 s in which a connection that never authenticates is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpu_before = server.cpu_seconds();
        const std::size_t replies_before = replies;
        const auto began = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const double elapsed = seconds_since(began);
        const double cpu = server.cpu_seconds() - cpu_before;
        const double reply_rate = static_cast<double>(replies - replies_before) / elapsed;
        done = true;
        for (auto& stranger : strangers)
            stranger->shut_down();
        for (auto& thread : threads)
            thread.join();
        std::printf("%-18s %11.1f%% %14.0f\n", name, 100.0 * cpu / elapsed, reply_rate);
    }
}

void discovery_part(const std::string& program) {
    std::printf("\n== discovery: 64 addresses flood the datagram port for 5 s ==\n");
    testing::TempDir dir;
    Server server(program, dir.file("state.json"));
    std::vector<std::unique_ptr<DatagramChannel>> flooders;
    for (int i = 1; i <= 64; ++i) {
        flooders.push_back(
            std::make_unique<DatagramChannel>(server.udp_port(), "127.0.30." + std::to_string(i)));
    }
    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        for (std::size_t i = 0; flooding; ++i) {
            flooders[i % flooders.size()]->send("TANDREL_DISCOVER");
            ++sent;
        }
    });
    // The flooders' replies are counted as they come, so no socket buffer caps the count.
    std::atomic<std::size_t> replies{0}, most{0};
    std::thread counter([&] {
        std::vector<std::size_t> per(flooders.size());
        while (flooding) {
            for (std::size_t i = 0; i < flooders.size(); ++i) {
                while (flooders[i]->receive(0.0)) {
                    ++replies;
                    most = std::max<std::size_t>(most, ++per[i]);
                }
            }
        }
    });
    DatagramChannel phone(server.udp_port());
    int answered = 0;
    double slowest = 0;
    const auto began = Clock::now();
    for (int i = 0; i < 5; ++i) {
        const auto asked = Clock::now();
        phone.send("TANDREL_DISCOVER");
        if (phone.receive(1.0)) {
            ++answered;
            slowest = std::max(slowest, seconds_since(asked) * 1000);
        }
        std::this_thread::sleep_until(began + std::chrono::seconds(i + 1));
    }
    const double elapsed = seconds_since(began);
    flooding = false;
    flood.join();
    counter.join();
    std::printf(
        "requests/s %.0f; replies to the flood %.0f/s, to one address at most %.1f/s;\n"
        "the phone's requests answered %d/5 (slowest %.1f ms)\n",
        static_cast<double>(sent) / elapsed, static_cast<double>(replies) / elapsed,
        static_cast<double>(most) / elapsed, answered, slowest);
}

}  // namespace
}  // namespace tandrel::bench

int main(int argc, char** argv) {
    std::string program = tandrel::testing::tandrel_executable();
    std::string parts = "churn,wait,lines,discovery,queue,places,reconnect";
    double wait_seconds = 60;
    int place_tries = 50;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--server=", 0) == 0)
            program = arg.substr(9);
        else if (arg.rfind("--parts=", 0) == 0)
            parts = arg.substr(8);
        else if (arg.rfind("--wait-seconds=", 0) == 0)
            wait_seconds = std::stod(arg.substr(15));
        else if (arg.rfind("--place-tries=", 0) == 0)
            place_tries = std::stoi(arg.substr(14));
        else {
            std::fprintf(stderr,
                         "usage: stranger_bench [--server=PATH] [--parts=churn,wait,lines,"
                         "discovery,queue,places,reconnect] [--wait-seconds=60] "
                         "[--place-tries=50]\n");
            return 2;
        }
    }
    std::printf("server: %s\n", program.c_str());
    if (parts.find("churn") != std::string::npos) tandrel::bench::churn_part(program);
    if (parts.find("wait") != std::string::npos) tandrel::bench::wait_part(program, wait_seconds);
    if (parts.find("lines") != std::string::npos) tandrel::bench::lines_part(program);
    if (parts.find("discovery") != std::string::npos) tandrel::bench::discovery_part(program);
    if (parts.find("queue") != std::string::npos) tandrel::bench::queue_part(program);
    if (parts.find("places") != std::string::npos)
        tandrel::bench::places_part(program, place_tries);
    if (parts.find("reconnect") != std::string::npos) tandrel::bench::reconnect_part(program);
}
