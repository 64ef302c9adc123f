// Helpers for the tests of child processes and the desktop integration: environment
// overrides, small fake programs, captured log lines and bounded waits.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::desktop_test {

// Sets the variable, or removes it when `value` is empty (on Windows an empty value removes
// it as well).
inline void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

// Sets or unsets one environment variable for the life of the object.
class EnvOverride {
  public:
    EnvOverride(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set_variable(name_, value);
    }
    ~EnvOverride() { set_variable(name_, old_); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes an executable shell script `path` whose body follows the "#!/bin/sh" line.
inline void write_program(const std::string& path, const std::string& body) {
    testing::write_text(path, "#!/bin/sh\n" + body);
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A fake program that records its arguments, separated by NUL bytes, one call after the
// other in `<dir>/<name>.calls` (each call ended by an extra NUL), then runs `then`.
inline void write_recording_program(const std::string& dir, const std::string& name,
                                    const std::string& then = "exit 0\n") {
    write_program(dir + "/" + name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + dir +
                                        "/" + name + ".calls'\nprintf '\\0' >> '" + dir + "/" +
                                        name + ".calls'\n" + then);
}

// The calls recorded by write_recording_program; none when it never ran.
inline std::vector<std::vector<std::string>> recorded_calls(const std::string& dir,
                                                            const std::string& name) {
    std::string text;
    try {
        text = testing::read_text(dir + "/" + name + ".calls");
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> current;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == start) {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return calls;
}

// Log lines written while the object lives, with their level and message.
class LogCapture {
  public:
    struct Line {
        std::string level;
        std::string logger;
        std::string message;
        bool operator==(const Line&) const = default;
    };

    LogCapture() {
        log::testing::reset(&sink_);
        log::configure(log::Level::debug, log::Format::standard);
    }
    ~LogCapture() { log::testing::reset(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        static const std::regex format(R"(^\d\d:\d\d:\d\d  \[([A-Z]+)\]  ([^:]+): (.*)$)");
        std::vector<Line> out;
        std::istringstream in(sink_.str());
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_match(text, m, format)) {
                out.push_back({m[1], m[2], m[3]});
            } else if (!out.empty()) {
                out.back().message += "\n" + text;  // a message with a line break
            }
        }
        return out;
    }

  private:
    std::ostringstream sink_;
};

// Polls `done` every 10 ms until it holds or `seconds` pass; whether it held.
inline bool wait_until(const std::function<bool()>& done, double seconds = 20.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tandrel::desktop_test
