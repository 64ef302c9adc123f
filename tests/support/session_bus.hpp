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
    PrivateSessionBus();
    // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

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

  private:
    std::string bus_address_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tandrel::testing
