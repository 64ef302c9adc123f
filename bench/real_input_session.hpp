// The set-up of the benchmarks that measure what X clients receive: a private Xvfb, the real
// tandrel executable injecting real input into it, and a phone paired over the control channel.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tandrel::bench {

struct RealInputSession {
    // Throws std::runtime_error when the phone cannot pair.
    explicit RealInputSession(int width = 1280, int height = 1024)
        : xvfb(width, height),
          server(dir.file("state.json"), {"--no-popup"},
                 testing::ChildEnv{{{"DISPLAY", xvfb.display()}}, {}}, testing::InputMode::real),
          phone(server.tcp_port()) {
        if (!phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool())
            throw std::runtime_error("pairing failed");
    }

    test::Xvfb xvfb;
    testing::TempDir dir;
    testing::ServerProcess server;
    testing::PhoneConnection phone;
};

// The load averages over 1, 5 and 15 minutes, as the kernel shows them.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace tandrel::bench
