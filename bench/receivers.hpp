// The receivers the pointer-path benchmark feeds over loopback.
#pragma once

#include <cstddef>

#include "loopback_load.hpp"

namespace tandrel::bench {

// The raw limit: a bare loop in a second process, one blocking receive per datagram (source
// address included) and nothing else. The process is this benchmark started again with
// RAW_RECEIVER_FLAG.
inline constexpr const char* RAW_RECEIVER_FLAG = "--raw-receiver";
int run_raw_receiver();  // never returns
Receiver start_raw_receiver();

// The real tandrel executable with --fake-input (the recording backend) and a paired phone
// whose control connection stays open, so its UDP session lives.
Receiver start_tandrel();

// The server's own code without the recording backend: a Server started inside this process
// with a mouse that keeps nothing, and a registered session.
Receiver start_server_in_process();

// Shows that the datagrams fed to tandrel really move the pointer: with --verbose the server
// logs one "move from" line per handled pointer datagram. Too slow for the rate runs, so it is
// checked once, at a modest rate.
struct Validation {
    std::size_t sent = 0;
    std::size_t moves = 0;
    std::size_t unauthorized = 0;
};
Validation validate_tandrel(std::size_t count, double rate);

}  // namespace tandrel::bench
