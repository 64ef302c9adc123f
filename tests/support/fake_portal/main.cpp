// A stand-in for the desktop portal on a private session bus: org.freedesktop.portal.Desktop
// with the RemoteDesktop interface and its sessions, answering every request the way the real
// portal does (a Request object path, then a Response signal) and writing one line per call to
// a log file. No desktop is behind it: input calls are recorded, not injected.
//
//   tandrel_fake_portal --log FILE [--decline] [--silent] [--version N] [--start-delay MS]
//                       [--implementation NAME]
//     --decline         the user refuses at Start (response 1)
//     --silent          Start is never answered
//     --version         the interface version announced (2 by default; 1 knows no restore
//                       tokens)
//     --start-delay     waits this long before taking the portal's name, as a portal the bus
//                       starts on a loaded machine does
//     --implementation  also owns NAME, as the desktop-specific portal behind the real one
//
// Restore tokens are "token-1", "token-2"... in the order they are handed out; a restore
// token given to SelectDevices is logged, and Start logs "restored" instead of "prompt" when
// it is the last token handed out (the real portal skips its dialog then).
//
// The test interface org.tandrel.FakePortal has CloseSessions(): every started session is
// closed as a compositor would do it (Closed signal, then calls on it fail); and
// ReleaseImplementation(): gives up the --implementation name, as a desktop-specific portal
// that dies does, while the sessions stay (the real portal sends no Closed signal then).
// Standard error gets "fake portal ready" once the name is owned.
#include <systemd/sd-bus.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/bus.hpp"

namespace {

using tandrel::platform::dbus::OptionValue;
using tandrel::platform::dbus::read_options;
using tandrel::platform::dbus::Results;

constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";

struct Session {
    std::uint32_t persist_mode = 0;
    std::string restore_token;
    bool started = false;
};

struct Portal {
    std::ofstream log;
    bool decline = false;
    bool silent = false;
    std::uint32_t version = 2;
    std::string implementation;
    int tokens_issued = 0;
    std::map<std::string, Session> sessions;  // by object path
};

Portal portal;
volatile std::sig_atomic_t stop_requested = 0;

void record(const std::string& line) {
    portal.log << line << '\n' << std::flush;
}

std::string text_of(const OptionValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<std::uint32_t>(&value)) return std::to_string(*number);
    return std::get<bool>(value) ? "true" : "false";
}

// The options in key order, without the two tokens that only name objects.
std::string describe(const Results& options) {
    std::string out;
    for (const auto& [key, value] : options) {
        if (key == "handle_token" || key == "session_handle_token") continue;
        out += " " + key + "=" + text_of(value);
    }
    return out;
}

std::string sender_element(sd_bus_message* m) {
    std::string sender = sd_bus_message_get_sender(m);
    sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return sender;
}

std::string option_text(const Results& options, const char* key) {
    const auto found = options.find(key);
    return found == options.end() ? std::string() : text_of(found->second);
}

std::string request_path(sd_bus_message* m, const Results& options) {
    return std::string(DESKTOP_PATH) + "/request/" + sender_element(m) + "/" +
           option_text(options, "handle_token");
}

// Replies with the request path, then sends its Response signal, both before returning.
int answer(sd_bus_message* m, const std::string& path, std::uint32_t code,
           const std::function<void(sd_bus_message*)>& results) {
    int status = sd_bus_reply_method_return(m, "o", path.c_str());
    if (status < 0) return status;
    sd_bus_message* signal = nullptr;
    status = sd_bus_message_new_signal(sd_bus_message_get_bus(m), &signal, path.c_str(),
                                       "org.freedesktop.portal.Request", "Response");
    if (status < 0) return status;
    sd_bus_message_append(signal, "u", code);
    sd_bus_message_open_container(signal, 'a', "{sv}");
    if (results) results(signal);
    sd_bus_message_close_container(signal);
    status = sd_bus_send(nullptr, signal, nullptr);
    sd_bus_message_unref(signal);
    return status;
}

int create_session(sd_bus_message* m, void*, sd_bus_error*) {
    const Results options = read_options(m);
    record("CreateSession" + describe(options));
    const std::string session = std::string(DESKTOP_PATH) + "/session/" + sender_element(m) + "/" +
                                option_text(options, "session_handle_token");
    portal.sessions[session] = Session{};
    return answer(m, request_path(m, options), 0, [&](sd_bus_message* signal) {
        sd_bus_message_append(signal, "{sv}", "session_handle", "o", session.c_str());
    });
}

// The session named by the call's first argument; an error reply when there is none.
Session* session_of(sd_bus_message* m, sd_bus_error* error, std::string& path) {
    const char* handle = nullptr;
    if (sd_bus_message_read(m, "o", &handle) < 0) return nullptr;
    path = handle;
    const auto found = portal.sessions.find(path);
    if (found == portal.sessions.end()) {
        sd_bus_error_set(error, ACCESS_DENIED, "Invalid session");
        return nullptr;
    }
    return &found->second;
}

int select_devices(sd_bus_message* m, void*, sd_bus_error* error) {
    std::string path;
    Session* session = session_of(m, error, path);
    if (session == nullptr) return -EACCES;
    const Results options = read_options(m);
    record("SelectDevices" + describe(options));
    session->persist_mode =
        static_cast<std::uint32_t>(std::atoi(option_text(options, "persist_mode").c_str()));
    session->restore_token = option_text(options, "restore_token");
    return answer(m, request_path(m, options), 0, nullptr);
}

int start(sd_bus_message* m, void*, sd_bus_error* error) {
    std::string path;
    Session* session = session_of(m, error, path);
    if (session == nullptr) return -EACCES;
    const char* parent_window = nullptr;
    sd_bus_message_read(m, "s", &parent_window);
    const Results options = read_options(m);
    const bool restored = !session->restore_token.empty() &&
                          session->restore_token == "token-" + std::to_string(portal.tokens_issued);
    record(std::string("Start parent_window=") + parent_window + describe(options) +
           (restored ? " restored" : " prompt"));
    const std::string request = request_path(m, options);
    if (portal.silent) return sd_bus_reply_method_return(m, "o", request.c_str());
    if (portal.decline && !restored) {
        portal.sessions.erase(path);
        return answer(m, request, 1, nullptr);
    }
    session->started = true;
    std::string token;
    if (portal.version >= 2 && session->persist_mode == 2) {
        token = "token-" + std::to_string(++portal.tokens_issued);
    }
    return answer(m, request, 0, [&](sd_bus_message* signal) {
        sd_bus_message_append(signal, "{sv}", "devices", "u", std::uint32_t{3});
        if (!token.empty()) {
            sd_bus_message_append(signal, "{sv}", "restore_token", "s", token.c_str());
        }
    });
}

// Every Notify method: a started session, then the arguments after the options.
int notify(sd_bus_message* m, void*, sd_bus_error* error) {
    const std::string member = sd_bus_message_get_member(m);
    std::string path;
    Session* session = session_of(m, error, path);
    if (session == nullptr) return -EACCES;
    if (!session->started) {
        sd_bus_error_set(error, ACCESS_DENIED, "Session not started");
        return -EACCES;
    }
    const Results options = read_options(m);
    std::ostringstream line;
    line << member;
    if (member == "NotifyPointerMotion" || member == "NotifyPointerAxis") {
        double dx = 0, dy = 0;
        sd_bus_message_read(m, "dd", &dx, &dy);
        line << ' ' << dx << ' ' << dy << describe(options);
    } else if (member == "NotifyPointerAxisDiscrete") {
        std::uint32_t axis = 0;
        std::int32_t steps = 0;
        sd_bus_message_read(m, "ui", &axis, &steps);
        line << ' ' << axis << ' ' << steps;
    } else {
        std::int32_t code = 0;
        std::uint32_t state = 0;
        sd_bus_message_read(m, "iu", &code, &state);
        if (member == "NotifyKeyboardKeysym") {
            line << " 0x" << std::hex << code << std::dec << ' ' << state;
        } else {
            line << ' ' << code << ' ' << state;
        }
    }
    record(line.str());
    return sd_bus_reply_method_return(m, "");
}

int close_session(sd_bus_message* m, void*, sd_bus_error*) {
    const std::string path = sd_bus_message_get_path(m);
    record("Close " + std::string(portal.sessions.contains(path) ? "known" : "unknown"));
    portal.sessions.erase(path);
    return sd_bus_reply_method_return(m, "");
}

int close_sessions(sd_bus_message* m, void*, sd_bus_error*) {
    for (const auto& [path, session] : portal.sessions) {
        sd_bus_emit_signal(sd_bus_message_get_bus(m), path.c_str(),
                           "org.freedesktop.portal.Session", "Closed", "a{sv}", 0);
    }
    record("(sessions closed by the desktop)");
    portal.sessions.clear();
    return sd_bus_reply_method_return(m, "");
}

int release_implementation(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_release_name(sd_bus_message_get_bus(m), portal.implementation.c_str());
    record("(implementation gone)");
    return sd_bus_reply_method_return(m, "");
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "u", portal.version);
}

int get_device_types(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "u", std::uint32_t{3});
}

const sd_bus_vtable REMOTE_DESKTOP[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableDeviceTypes", "u", get_device_types, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", create_session, 0),
    SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", select_devices, 0),
    SD_BUS_METHOD("Start", "osa{sv}", "o", start, 0),
    SD_BUS_METHOD("NotifyPointerMotion", "oa{sv}dd", "", notify, 0),
    SD_BUS_METHOD("NotifyPointerButton", "oa{sv}iu", "", notify, 0),
    SD_BUS_METHOD("NotifyPointerAxis", "oa{sv}dd", "", notify, 0),
    SD_BUS_METHOD("NotifyPointerAxisDiscrete", "oa{sv}ui", "", notify, 0),
    SD_BUS_METHOD("NotifyKeyboardKeycode", "oa{sv}iu", "", notify, 0),
    SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", notify, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable SESSION[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", close_session, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable TEST_CONTROL[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CloseSessions", "", "", close_sessions, 0),
    SD_BUS_METHOD("ReleaseImplementation", "", "", release_implementation, 0),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int status) {
    std::cerr << "fake portal: " << what << ": " << std::strerror(-status) << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_path;
    int start_delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (arg == "--decline") {
            portal.decline = true;
        } else if (arg == "--silent") {
            portal.silent = true;
        } else if (arg == "--version" && i + 1 < argc) {
            portal.version = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        } else if (arg == "--start-delay" && i + 1 < argc) {
            start_delay_ms = std::atoi(argv[++i]);
        } else if (arg == "--implementation" && i + 1 < argc) {
            portal.implementation = argv[++i];
        } else {
            std::cerr << "fake portal: unknown argument " << arg << "\n";
            return 2;
        }
    }
    portal.log.open(log_path, std::ios::app);
    if (!portal.log) {
        std::cerr << "fake portal: cannot open the log file\n";
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop_requested = 1; });

    sd_bus* bus = nullptr;
    int status = sd_bus_open_user(&bus);
    if (status < 0) return fail("connect", status);
    // Closed on every way out: queued messages hold the bus, so a bus the daemon dropped would
    // otherwise never be freed.
    const std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> closing(
        bus, &sd_bus_flush_close_unref);
    status =
        sd_bus_add_object_vtable(bus, nullptr, DESKTOP_PATH, "org.freedesktop.portal.RemoteDesktop",
                                 REMOTE_DESKTOP, nullptr);
    if (status < 0) return fail("add RemoteDesktop", status);
    status = sd_bus_add_object_vtable(bus, nullptr, DESKTOP_PATH, "org.tandrel.FakePortal",
                                      TEST_CONTROL, nullptr);
    if (status < 0) return fail("add the test interface", status);
    status =
        sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/portal/desktop/session",
                                   "org.freedesktop.portal.Session", SESSION, nullptr, nullptr);
    if (status < 0) return fail("add Session", status);
    if (!portal.implementation.empty()) {
        status = sd_bus_request_name(bus, portal.implementation.c_str(), 0);
        if (status < 0) return fail("own the implementation name", status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(start_delay_ms));
    status = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
    if (status < 0) return fail("own the portal name", status);
    std::cerr << "fake portal ready" << std::endl;

    while (!stop_requested) {
        status = sd_bus_process(bus, nullptr);
        if (status < 0) return fail("process", status);
        if (status > 0) continue;
        status = sd_bus_wait(bus, 500000);
        if (status < 0 && status != -EINTR) return fail("wait", status);
    }
    return 0;
}
