#include "pairing_popup/dialog_gate.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "pairing_popup/pairing_popup.hpp"
#include "platform/system.hpp"

namespace tandrel::pairing_popup::detail {

struct DialogGate::State {
    ClosableDialog dialog;
    Clock clock;
    const log::Logger& logger;
    double shown_after_s;

    mutable std::mutex lock;
    std::condition_variable ended;  // a dialog finished
    bool active = false;
    std::size_t launches = 0, finished = 0;  // dialogs launched and ended so far
    // The open dialog's device address (empty: none) and the way to close it early.
    std::string shown_for;
    std::shared_ptr<platform::Cancellation> close;
    // Code and time of its last launch, in the order in which codes entered the record.
    std::vector<std::pair<std::string, double>> last_shown;

    State(ClosableDialog d, Clock c, const log::Logger& l, double shown_after)
        : dialog(std::move(d)), clock(std::move(c)), logger(l), shown_after_s(shown_after) {}

    std::pair<std::string, double>* find(const std::string& code) {
        auto it = std::find_if(last_shown.begin(), last_shown.end(),
                               [&](const auto& entry) { return entry.first == code; });
        return it == last_shown.end() ? nullptr : &*it;
    }

    // Under `lock`: the admission test and the record of a launch.
    bool admit(const std::string& code, const std::string& device_ip, double now) {
        if (active) return false;
        auto* entry = find(code);
        if (entry && now - entry->second < REPEAT_COOLDOWN_S) return false;
        active = true;
        ++launches;
        shown_for = device_ip;
        close = std::make_shared<platform::Cancellation>();
        if (entry) {
            entry->second = now;
        } else {
            last_shown.emplace_back(code, now);
        }
        prune();
        return true;
    }

    // Forgets the PRUNED_CODES oldest codes once the record holds too many; codes with equal
    // times go in the order in which they entered.
    void prune() {
        if (last_shown.size() <= MAX_RECORDED_CODES) return;
        std::vector<std::size_t> order(last_shown.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return last_shown[a].second < last_shown[b].second;
        });
        std::vector<bool> gone(last_shown.size(), false);
        for (std::size_t i = 0; i < PRUNED_CODES; ++i)
            gone[order[i]] = true;
        std::vector<std::pair<std::string, double>> kept;
        for (std::size_t i = 0; i < last_shown.size(); ++i) {
            if (!gone[i]) kept.push_back(std::move(last_shown[i]));
        }
        last_shown = std::move(kept);
    }

    void finish() {
        std::lock_guard<std::mutex> guard(lock);
        active = false;
        ++finished;
        close.reset();
        ended.notify_all();
    }

    // The body of the dialog thread: whatever escapes the dialog becomes one INFO line, and
    // the gate opens again in every outcome.
    void run_dialog(const std::string& code, const std::string& message, const std::string& title,
                    const std::shared_ptr<platform::Cancellation>& closing) {
        try {
            platform::set_current_thread_name("pairing-popup");
            dialog(code, message, title, closing);
        } catch (const std::exception& e) {
            logger.info("pairing popup failed: ", e.what());
        } catch (...) {
            logger.info("pairing popup failed: unknown error");
        }
        finish();
    }
};

DialogGate::DialogGate(ClosableDialog dialog, Clock clock, const log::Logger& logger,
                       double shown_after_s)
    : state_(std::make_shared<State>(std::move(dialog), std::move(clock), logger, shown_after_s)) {}

DialogGate::DialogGate(Dialog dialog, Clock clock, const log::Logger& logger, double shown_after_s)
    : DialogGate(ClosableDialog([dialog = std::move(dialog)](
                                    const std::string& code, const std::string& message,
                                    const std::string& title,
                                    const std::shared_ptr<platform::Cancellation>&) {
                     dialog(code, message, title);
                 }),
                 std::move(clock), logger, shown_after_s) {}

bool DialogGate::show(const std::string& code, const std::string& device_name,
                      const std::string& device_ip, const std::string& title) noexcept {
    try {
        const double now = state_->clock();
        std::shared_ptr<platform::Cancellation> closing;
        std::size_t launch = 0;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (!state_->admit(code, device_ip, now)) return false;
            closing = state_->close;
            launch = state_->launches;
        }
        std::string message = format_pairing_message(code, device_name, device_ip);
        try {
            std::thread([state = state_, code, message = std::move(message), title, closing] {
                state->run_dialog(code, message, title, closing);
            }).detach();
        } catch (...) {
            state_->finish();
            throw;
        }
        // Shown only once it is up: a dialog program that fails at once showed nothing.
        std::unique_lock<std::mutex> guard(state_->lock);
        const bool ended_at_once =
            state_->ended.wait_for(guard, std::chrono::duration<double>(state_->shown_after_s),
                                   [&] { return state_->finished >= launch; });
        return !ended_at_once;
    } catch (const std::exception& e) {
        state_->logger.info("pairing popup failed: ", e.what());
    } catch (...) {
        state_->logger.info("pairing popup failed: unknown error");
    }
    return false;
}

bool DialogGate::close_for(const std::string& device_ip) noexcept {
    std::shared_ptr<platform::Cancellation> closing;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->active || !state_->close) return false;
        if (!state_->shown_for.empty() && state_->shown_for != device_ip) return false;
        closing = state_->close;
    }
    try {
        closing->cancel();  // outside the lock: the dialog's own closing may take a moment
    } catch (...) {
        return false;
    }
    return true;
}

void DialogGate::end_all() noexcept {
    try {
        std::shared_ptr<platform::Cancellation> closing;
        std::size_t launch = 0;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (!state_->active) return;
            closing = state_->close;
            launch = state_->launches;
        }
        if (closing) closing->cancel();
        std::unique_lock<std::mutex> guard(state_->lock);
        state_->ended.wait_for(guard, std::chrono::duration<double>(END_WAIT_S),
                               [&] { return state_->finished >= launch; });
    } catch (...) {
        // Nothing more can be done at the end of the run.
    }
}

bool DialogGate::active() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->active;
}

std::vector<std::string> DialogGate::recorded_codes() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<std::string> codes;
    for (const auto& entry : state_->last_shown)
        codes.push_back(entry.first);
    return codes;
}

std::optional<double> DialogGate::last_shown(const std::string& code) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (auto* entry = state_->find(code)) return entry->second;
    return std::nullopt;
}

}  // namespace tandrel::pairing_popup::detail
