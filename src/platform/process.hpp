// Child processes, always started from an argument list and never through a shell.
//
// A program name without a path separator is looked up on the search path (PATH, and on
// Windows also with the extensions of PATHEXT) at the moment of the call. Every function may
// be called from any thread at once.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
};

// Runs argv[0] to completion or until its time runs out; a child that runs out of time is
// killed (SIGKILL, TerminateProcess) and waited for. Output written by a child after it ended
// (by a grandchild holding the stream) is not waited for.
// Throws ProgramNotFound or SpawnFailed; std::invalid_argument for an empty argv.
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

// The full path under which `program` would be started, or nothing when it is not found.
std::optional<std::string> find_program(const std::string& program);

// True when `program` is found on the search path (or exists, for a path).
bool find_on_path(const std::string& program);

// The Windows command line that hands `argv` to a program unchanged under the parsing rules of
// the Microsoft C runtime. Used by the Windows implementation; portable so that it is tested
// everywhere. The program name (argv[0]) cannot hold a double quote.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tandrel::platform
