// Exit statuses that other parts of the program name: the run-at-login unit must know which
// failures a restart cannot cure.
#pragma once

namespace tandrel {

// A command-line usage error.
inline constexpr int USAGE_ERROR_STATUS = 2;
// The user declined the desktop's remote-input dialog and no other input facility can run:
// starting again would only bring the dialog back.
inline constexpr int INPUT_DECLINED_STATUS = 4;

// The statuses after which restarting the same command ends the same way.
inline constexpr int NO_RESTART_STATUSES[] = {USAGE_ERROR_STATUS, INPUT_DECLINED_STATUS};

}  // namespace tandrel
