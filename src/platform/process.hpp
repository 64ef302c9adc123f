// Child processes, always started from an argument list and never through a shell.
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

struct RunResult {
    bool timed_out = false;     // the child was killed when its time ran out
    int exit_status = -1;       // valid when !timed_out; a signal death gives 128 + signal
    std::string out;            // captured standard output
    std::string err;            // captured standard error
};

struct RunOptions {
    double timeout_seconds = -1;  // < 0: no limit
    bool capture_output = true;   // false: standard output and error are discarded
    std::optional<std::string> input;  // written to the child's standard input, then closed
};

// Runs argv[0] (looked up on PATH when it holds no slash) to completion or timeout.
// Throws ProgramNotFound or SpawnFailed.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] without waiting; the child is reaped when it ends, so none is left a zombie.
// Throws ProgramNotFound or SpawnFailed.
void spawn_detached(const std::vector<std::string>& argv);

// True when `program` is found on the search path.
bool find_on_path(const std::string& program);

}  // namespace tandrel::platform
