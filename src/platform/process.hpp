// Child processes, always started from an argument list and never through a shell.
//
// A program name without a path separator is looked up on the search path (PATH, and on
// Windows also with the extensions of PATHEXT) at the moment of the call. Every function may
// be called from any thread at once.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cancellation.hpp"

namespace tandrel::platform {

// The program could not be found on the search path (or at the given path).
struct ProgramNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Any other failure to start a program; what() is the system's error text.
struct SpawnFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a child's standard output or standard error goes.
enum class Output {
    capture,  // into RunResult::out or RunResult::err
    discard,  // to the null device
    inherit,  // to this process's own stream
};

struct RunResult {
    bool timed_out = false;  // the child was killed when its time ran out
    bool cancelled = false;  // the child was killed because the run was cancelled
    int exit_status = -1;    // valid when !timed_out; a signal death gives 128 + signal
    std::string out;         // captured standard output
    std::string err;         // captured standard error
};

struct RunOptions {
    double timeout_seconds = -1;  // < 0: no limit
    Output out = Output::capture;
    Output err = Output::capture;
    // Written to the child's standard input, which is then closed. When absent the child
    // inherits this process's standard input.
    std::optional<std::string> input;
    // When set, cancelling it kills the child (as running out of time does) within a few
    // tens of milliseconds; the result then says `cancelled`.
    std::shared_ptr<Cancellation> cancel;
};

// Runs argv[0] to completion, until its time runs out or until it is cancelled; a child that
// runs out of time or is cancelled is killed (SIGKILL, TerminateProcess) and waited for. Output
// written by a child after it ended (by a grandchild holding the stream) is not waited for. Throws
// ProgramNotFound or SpawnFailed; std::invalid_argument for an empty argv.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] without waiting, its standard input inherited and its standard output and
// error sent to `output` (capture counts as discard). The child is reaped when it ends, so
// none is left a zombie. Throws ProgramNotFound or SpawnFailed.
void spawn_detached(const std::vector<std::string>& argv, Output output = Output::inherit);

// Windows: opens `name` as the shell's "start" does (a program on the search path or
// registered with the system, a document, a folder, an address), without a command processor
// and without waiting. Throws ProgramNotFound when nothing of that name is found, SpawnFailed
// otherwise; elsewhere always SpawnFailed.
void shell_open(const std::string& name);

// Writing to a child's standard input failed; what() is the system's error text ("Broken
// pipe" when the child has closed its end or ended).
struct PipeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A running child whose standard input is a pipe that this process writes. One owner uses it
// at a time (it takes no lock of its own). Writing never raises SIGPIPE: a child that has let
// go of its input makes write() throw PipeError instead.
class PipedChild {
  public:
    // Starts argv[0] with its standard input connected to a new pipe, its standard output and
    // error sent to `out` and `err` (capture counts as discard). Throws ProgramNotFound or
    // SpawnFailed; std::invalid_argument for an empty argv.
    PipedChild(const std::vector<std::string>& argv, Output out, Output err);
    // Closes the input. A child still running is not stopped; it is reaped when it ends, so
    // none is left a zombie.
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    long pid() const;
    // Whether this process still holds the write end of the child's input.
    bool input_open() const;
    // Writes all of `data`, blocking while the pipe is full. Throws PipeError, also when the
    // input was closed before.
    void write(const std::string& data);
    // Closes the write end of the input; errors are ignored.
    void close_input();
    // The exit status once the child has ended: its exit code, or -N after signal N. Nothing
    // while it runs.
    std::optional<int> poll();
    // Waits up to `timeout_seconds` for the end; the exit status then, or nothing.
    std::optional<int> wait(double timeout_seconds);
    // Asks a running child to end (SIGTERM; TerminateProcess on Windows). Nothing once it has
    // ended.
    void terminate();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The full path under which `program` would be started, or nothing when it is not found.
std::optional<std::string> find_program(const std::string& program);

// True when `program` is found on the search path (or exists, for a path).
bool find_on_path(const std::string& program);

// The Windows command line that hands `argv` to a program unchanged under the parsing rules of
// the Microsoft C runtime. Used by the Windows implementation; portable so that it is tested
// everywhere. The program name (argv[0]) cannot hold a double quote.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tandrel::platform
