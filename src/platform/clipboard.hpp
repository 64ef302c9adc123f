// Putting a text on the system clipboard through the platform's clipboard command, the text
// passed as UTF-8 on its standard input. Keeps no state; any thread may call it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tandrel::platform {

// Runs one program to its end: run_program, or a test's stand-in.
using ProgramRunner =
    std::function<RunResult(const std::vector<std::string>& argv, const RunOptions& options)>;

struct ClipboardOptions {
    ProgramRunner run = [](const std::vector<std::string>& argv, const RunOptions& options) {
        return run_program(argv, options);
    };
    // Seconds each command may take; < 0: no limit.
    double time_limit_s = -1;
    // Whether pbcopy's or clip's error output reaches this process's standard error (the Linux
    // commands, tried one after the other, are always quiet).
    bool show_errors = true;
};

// True once a command took the text: pbcopy on "darwin", clip through the command shell on
// "win..." platforms, wl-copy and then xclip on "linux..." ones (a Linux command that is not
// installed is passed over); false on other platforms or when the commands failed. Otherwise
// throws what running a command throws (ProgramNotFound for pbcopy or the shell, SpawnFailed).
bool copy_to_clipboard(const std::string& text, const std::string& platform,
                       const ClipboardOptions& options = {});

}  // namespace tandrel::platform
