// A private D-Bus session bus for a test (its own dbus-daemon, ended with the test), and the
// fake desktop portal on it (support/fake_portal), which records every call it gets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {

class PrivateSessionBus {
  public:
    // `service_dir`: where the bus finds the services it starts on demand (none when empty).
    explicit PrivateSessionBus(const std::string& service_dir = {});
    // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

// The calls a fake portal logged to `log_file`, one line each.
std::vector<std::string> read_calls(const std::string& log_file);

class FakePortal {
  public:
    // `flags`: --decline, --silent, --version N (see the fake's own description).
    explicit FakePortal(const PrivateSessionBus& bus, const std::vector<std::string>& flags = {});

    // Every call so far, one line each ("SelectDevices persist_mode=2 types=3", ...).
    std::vector<std::string> calls() const;
    // The calls after the first `skip`.
    std::vector<std::string> calls_after(std::size_t skip) const;
    // Closes every session as the compositor would.
    void close_sessions();
    // Gives up the --implementation name, as a desktop-specific portal that dies.
    void release_implementation();

    // Makes a bus with `service_dir` start the fake portal with `flags` on the first call to it,
    // writing its calls to `log_file`.
    static void write_service(const std::string& service_dir, const std::string& log_file,
                              const std::vector<std::string>& flags);

  private:
    std::string bus_address_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tandrel::testing
