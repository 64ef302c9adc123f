// The overlay controller: owns the overlay helper process (the program's own executable started
// with the overlay sentinel) and streams it the phone's cursor appearance, one JSON line per
// message, over the helper's standard input.
//
// Every operation is best-effort and returns normally: a helper that cannot be started, has
// ended, or no longer takes its input puts the controller into its disabled state (with one
// warning), after which no helper is started again. All operations may be called from any
// thread; one lock serialises them, including each blocking write and the wait in stop().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "overlay/overlay.hpp"
#include "platform/process.hpp"

namespace tandrel::overlay {

// The appearance keys a phone may set, in the order they are sent to the helper.
inline constexpr const char* APPEARANCE_KEYS[] = {"shape", "letter", "color", "size"};

// How long stop() waits for the helper to end by itself before asking it to terminate.
inline constexpr double STOP_WAIT_SECONDS = 2.0;

// The appearance keys of `settings` that hold a value other than null, unchanged, in the order
// of APPEARANCE_KEYS; everything else is dropped.
json::Object clean_settings(const json::Object& settings);

class OverlayController final : public Overlay {
  public:
    // A controller for the program's own executable. When that path cannot be read, the first
    // apply() fails to start the helper and disables the controller.
    OverlayController();
    // A controller that starts `executable` with the overlay sentinel.
    explicit OverlayController(std::string executable);
    ~OverlayController() override;

    void apply(const json::Object& settings) override;
    void deactivate() override;
    void stop() override;

    // Whether the controller has given up on the helper for good.
    bool disabled() const;
    // The helper's process id while one is held, else nothing.
    std::optional<long> helper_pid() const;

  private:
    bool spawn_locked();
    void send_locked(const json::Value& message);

    std::optional<std::string> executable_;
    std::string executable_error_;
    mutable std::mutex lock_;
    std::unique_ptr<platform::PipedChild> proc_;
    bool disabled_ = false;
};

}  // namespace tandrel::overlay
