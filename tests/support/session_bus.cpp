#include "support/session_bus.hpp"

#include <sstream>

#include "platform/linux/bus.hpp"

namespace tandrel::testing {
namespace {

// A session bus that listens only on a socket in `folder`, lets everyone talk to everyone and
// starts only the services in `service_dir`.
std::string bus_config(const std::string& folder, const std::string& service_dir) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           folder +
           "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n" +
           (service_dir.empty() ? std::string()
                                : "  <servicedir>" + service_dir + "</servicedir>\n") +
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::string& service_dir) {
    const std::string config = dir_.file("session.conf");
    write_text(config, bus_config(dir_.path(), service_dir));
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/env", std::vector<std::string>{"dbus-daemon", "--config-file=" + config,
                                                 "--nofork", "--print-address=2"});
    std::string line = daemon_->wait_for_err_line("unix:path=");
    address_ = line.substr(line.find("unix:path="));
}

FakePortal::FakePortal(const PrivateSessionBus& bus, const std::vector<std::string>& flags)
    : bus_address_(bus.address()) {
    std::vector<std::string> args{"--log", dir_.file("calls.log")};
    args.insert(args.end(), flags.begin(), flags.end());
    ChildEnv env;
    env.set["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    process_ = std::make_unique<ChildProcess>(TANDREL_FAKE_PORTAL, args, env);
    process_->wait_for_err_line("fake portal ready");
}

std::vector<std::string> FakePortal::calls() const {
    return calls_after(0);
}

std::vector<std::string> read_calls(const std::string& log_file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(log_file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void FakePortal::write_service(const std::string& service_dir, const std::string& log_file,
                               const std::vector<std::string>& flags) {
    std::string exec = std::string(TANDREL_FAKE_PORTAL) + " --log " + log_file;
    for (const auto& flag : flags)
        exec += " " + flag;
    write_text(service_dir + "/org.freedesktop.portal.Desktop.service",
               "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" + exec + "\n");
}

std::vector<std::string> FakePortal::calls_after(std::size_t skip) const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir_.file("calls.log")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(skip, lines.size())));
    return lines;
}

void FakePortal::release_implementation() {
    platform::dbus::Bus bus(bus_address_);
    bus.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
             "org.tandrel.FakePortal", "ReleaseImplementation", nullptr, std::chrono::seconds(5));
}

void FakePortal::close_sessions() {
    platform::dbus::Bus bus(bus_address_);
    bus.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
             "org.tandrel.FakePortal", "CloseSessions", nullptr, std::chrono::seconds(5));
}

}  // namespace tandrel::testing
