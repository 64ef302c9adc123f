#include "foundation/logging.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>

#include "platform/system.hpp"

namespace tandrel::log {
namespace {

// Until logging is configured, WARNING and above pass, in the bare format.
constexpr Level UNCONFIGURED_THRESHOLD = Level::warning;

struct Settings {
    std::mutex mutex;  // guards the writing of lines, `sink` and configuration changes
    std::atomic<bool> configured{false};
    std::atomic<int> threshold{static_cast<int>(UNCONFIGURED_THRESHOLD)};
    std::atomic<Format> format{Format::bare};
    std::ostream* sink = nullptr;  // nullptr: standard error
    LineSink file;                 // the log file, where there is one
    bool keep_standard_error = true;
};

Settings& settings() {
    static Settings instance;
    return instance;
}

const char* level_name(Level level) {
    switch (level) {
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warning:
            return "WARNING";
        case Level::error:
            return "ERROR";
    }
    return "NOTSET";
}

std::string format_line(Level level, const std::string& name, std::string_view message) {
    std::string line;
    if (settings().format.load() == Format::standard) {
        line = cat(platform::local_clock_time(), "  [", level_name(level), "]  ", name, ": ");
    }
    line.append(message);
    line.push_back('\n');
    return line;
}

// One write and a flush per line, under the lock, so lines of different threads never mix.
void emit_line(const std::string& line) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file) s.file(line);
    if (s.file && !s.keep_standard_error) return;
    if (s.sink != nullptr) {
        s.sink->write(line.data(), static_cast<std::streamsize>(line.size()));
        s.sink->flush();
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

bool configure(Level level, Format format) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.configured.load()) return false;
    s.threshold.store(static_cast<int>(level));
    s.format.store(format);
    s.configured.store(true);
    return true;
}

bool is_configured() {
    return settings().configured.load();
}

void send_lines_to(LineSink file, bool keep_standard_error) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file = std::move(file);
    s.keep_standard_error = keep_standard_error;
}

bool Logger::enabled(Level level) const {
    return static_cast<int>(level) >= settings().threshold.load();
}

void Logger::write(Level level, std::string_view message) const {
    if (!enabled(level)) return;
    emit_line(format_line(level, name_, message));
}

bool LineLimit::admit(std::size_t& suppressed) {
    const double now = platform::monotonic_seconds();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || now - window_start_ >= window_seconds_) {
        started_ = true;
        window_start_ = now;
        written_ = 0;
    }
    if (written_ >= burst_) {
        ++dropped_;
        return false;
    }
    ++written_;
    suppressed = dropped_;
    dropped_ = 0;
    return true;
}

void Logger::write_suppressed(Level level, std::size_t count) const {
    write(level, cat("\u2026 ", count,
                     count == 1 ? " similar line suppressed" : " similar lines suppressed"));
}

const Logger& server_log() {
    static const Logger logger("tandrel");
    return logger;
}

namespace testing {

void reset(std::ostream* sink) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.configured.store(false);
    s.threshold.store(static_cast<int>(UNCONFIGURED_THRESHOLD));
    s.format.store(Format::bare);
    s.sink = sink;
    s.file = nullptr;
    s.keep_standard_error = true;
}

}  // namespace testing
}  // namespace tandrel::log
