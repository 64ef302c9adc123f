// Named loggers writing "HH:MM:SS  [LEVEL]  name: message" lines to standard error.
//
// The first configuration in a process wins; later ones change nothing. Until one is made,
// lines at WARNING and above are written with the bare "%(message)s" format, as a script
// would see them before it configured logging, and lower ones are dropped.
//
// Each line is written whole with one write and flushed, under a lock, so lines of different
// threads never mix. A message may hold line breaks; it is written as it is, followed by one
// line feed.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/strings.hpp"

namespace tandrel::log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40 };

enum class Format {
    standard,  // "%(asctime)s  [%(levelname)s]  %(name)s: %(message)s", time as %H:%M:%S local
    bare,      // "%(message)s"
};

// Returns whether this call took effect (false when logging was configured before).
bool configure(Level level, Format format);
bool is_configured();

// Every line also goes to `file` (called under the logging lock, one whole line at a time),
// and to standard error only when `keep_standard_error`. Set once at start-up, before other
// threads log; an empty `file` goes back to standard error alone.
using LineSink = std::function<void(std::string_view line)>;
void send_lines_to(LineSink file, bool keep_standard_error);

// A limit on the lines of one kind, for lines that someone outside can cause at will: at most
// `burst` lines in any window of `window_seconds`. Lines over the limit are dropped and
// counted; the next line let through is preceded by "… N similar lines suppressed". The first
// line of a kind always passes. Safe to use from several threads.
class LineLimit {
  public:
    explicit LineLimit(std::size_t burst = 20, double window_seconds = 60.0)
        : burst_(burst), window_seconds_(window_seconds) {}
    LineLimit(const LineLimit&) = delete;
    LineLimit& operator=(const LineLimit&) = delete;

    // Whether a line may be written now; `suppressed` is set to how many lines were dropped
    // since the last one let through (0 when none).
    bool admit(std::size_t& suppressed);

  private:
    std::mutex mutex_;
    const std::size_t burst_;
    const double window_seconds_;
    bool started_ = false;
    double window_start_ = 0;
    std::size_t written_ = 0;
    std::size_t dropped_ = 0;
};

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    bool enabled(Level level) const;
    bool debug_enabled() const { return enabled(Level::debug); }

    // Writes one line when the level is enabled.
    void write(Level level, std::string_view message) const;

    // Each builds its message only when its level is enabled.
    template <class... Args>
    void debug(const Args&... args) const {
        emit(Level::debug, args...);
    }
    template <class... Args>
    void info(const Args&... args) const {
        emit(Level::info, args...);
    }
    template <class... Args>
    void warning(const Args&... args) const {
        emit(Level::warning, args...);
    }
    template <class... Args>
    void error(const Args&... args) const {
        emit(Level::error, args...);
    }

    // The same, under a line limit of its kind.
    template <class... Args>
    void limited(LineLimit& limit, Level level, const Args&... args) const {
        if (!enabled(level)) return;
        std::size_t suppressed = 0;
        if (!limit.admit(suppressed)) return;
        if (suppressed > 0) write_suppressed(level, suppressed);
        write(level, cat(args...));
    }

  private:
    void write_suppressed(Level level, std::size_t count) const;
    template <class... Args>
    void emit(Level level, const Args&... args) const {
        if (enabled(level)) write(level, cat(args...));
    }
    std::string name_;
};

// The server's logger ("tandrel").
const Logger& server_log();

namespace testing {
// Forgets the configuration and sends lines to `sink` (nullptr: standard error).
void reset(std::ostream* sink = nullptr);
}  // namespace testing

}  // namespace tandrel::log
