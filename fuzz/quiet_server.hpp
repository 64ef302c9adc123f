// The server as the fuzz targets drive it: started on loopback with ports chosen by the
// system, no state file, the null backend, counters of its own, and logging silenced.
#pragma once

#include <memory>

#include "null_backend.hpp"
#include "quiet_log.hpp"
#include "server/server.hpp"

namespace tandrel::fuzzing {

struct QuietServer {
    explicit QuietServer(const std::string& pairing_code = "") {
        server::ServerConfig config;
        config.udp_port = 0;
        config.tcp_port = 0;
        config.host = "127.0.0.1";
        config.state_file = "";
        config.hostname = "fuzz-host";
        config.pairing_code = pairing_code;
        config.input = make_null_backend();
        config.counters = &counters;
        server = std::make_unique<server::Server>(std::move(config));
        server->start();
    }

    QuietLog quiet_log;
    server::Stats counters;
    std::unique_ptr<server::Server> server;
};

}  // namespace tandrel::fuzzing
