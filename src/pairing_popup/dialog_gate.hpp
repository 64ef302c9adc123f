// The gate in front of the dialog: one dialog at a time, the per-code cooldown, and the
// thread that runs the dialog.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "platform/cancellation.hpp"

namespace tandrel::pairing_popup::detail {

// Minimum time between two launches of a dialog for the same code.
inline constexpr double REPEAT_COOLDOWN_S = 20.0;
// A dialog still open this long after its launch counts as shown; one that ended sooner (the
// program failed at once: no display, say) does not.
inline constexpr double SHOWN_AFTER_S = 0.3;
// How long end_all() waits for the open dialog to be gone.
inline constexpr double END_WAIT_S = 2.0;
// Beyond this many recorded codes, the oldest PRUNED_CODES are forgotten.
inline constexpr std::size_t MAX_RECORDED_CODES = 64;
inline constexpr std::size_t PRUNED_CODES = 32;

class DialogGate {
  public:
    // Shows one dialog and returns when it is closed; may throw.
    using Dialog = std::function<void(const std::string& code, const std::string& message,
                                      const std::string& title)>;
    // The same, closing early when `close` is cancelled.
    using ClosableDialog = std::function<void(
        const std::string& code, const std::string& message, const std::string& title,
        const std::shared_ptr<platform::Cancellation>& close)>;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // `shown_after_s`: see SHOWN_AFTER_S (real seconds, whatever `clock` says).
    DialogGate(Dialog dialog, Clock clock, const log::Logger& logger,
               double shown_after_s = SHOWN_AFTER_S);
    DialogGate(ClosableDialog dialog, Clock clock, const log::Logger& logger,
               double shown_after_s = SHOWN_AFTER_S);

    // Launches `dialog` on a new "pairing-popup" thread and returns true once it is up (still
    // open `shown_after_s` after its launch); returns false when it ended before that, and
    // without recording anything when a dialog is open or `code` was launched less than
    // REPEAT_COOLDOWN_S ago. Waits at most `shown_after_s` and never throws.
    bool show(const std::string& code, const std::string& device_name, const std::string& device_ip,
              const std::string& title) noexcept;

    // Closes the open dialog when it was launched for a pair request from `device_ip`, or
    // without a device address (from the tray menu): the pairing it shows the code for has
    // succeeded. Returns whether a dialog was told to close. Never throws.
    bool close_for(const std::string& device_ip) noexcept;

    // Closes the open dialog, whatever it shows, and waits up to END_WAIT_S for it to be gone
    // (the program stops). Never throws.
    void end_all() noexcept;

    // For tests and diagnostics.
    bool active() const;
    // The recorded codes in the order in which they entered the record.
    std::vector<std::string> recorded_codes() const;
    std::optional<double> last_shown(const std::string& code) const;

  private:
    struct State;
    std::shared_ptr<State> state_;  // shared with running dialog threads
};

}  // namespace tandrel::pairing_popup::detail
