// Which `pair` attempts get their code compared: the per-address retry gate and lockout, the
// comparisons shared by all addresses, and the pairing window of the phone whose request the
// user is being shown.
//
// Every code comparison is paid from one of two budgets:
// - the pairing window: when the pairing dialog shows the user a phone's request, that
//   phone's address gets a few comparisons of its own for a few minutes, whatever its
//   failures so far and however spent the shared budget is. A new window closes the old one
//   (the dialog shows one request at a time), and windows open at most about 180 times an
//   hour, so strangers who get their own requests shown gain little, and only in plain view;
// - the shared budget of all other attempts, behind the per-address doubling delay and
//   lockout: about 1,500 comparisons an hour after a first burst.
// Together an attacker gets at most about 2,450 comparisons in any hour.
//
// Thread-safe: one lock guards everything here and is never held while anything else runs.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::server {

struct PairingWindowLimits {
    int checks = 5;           // comparisons a window allows
    double seconds = 180.0;   // how long a window stays open at most
    double per_hour = 180.0;  // windows opened per hour, after a first burst
    double burst = 3.0;
};

struct PairingLimits {
    double backoff_max_seconds = 60.0;  // cap of the per-address delay; <= 0: no delay, no lockout
    double shared_checks_per_hour = 1500.0;  // 0: the shared budget is off
    double shared_checks_burst = 30.0;
    PairingWindowLimits window;
};

// A token bucket: `burst` tokens, refilled at `per_hour` an hour.
class HourlyBudget {
  public:
    HourlyBudget(double per_hour, double burst, double now);
    bool unlimited() const { return per_hour_ <= 0; }
    // Takes one token, or gives the seconds until one is there.
    std::optional<double> take(double now);
    void give_back();

  private:
    void refill(double now);
    double per_hour_;
    double burst_;
    double left_;
    double at_;
};

class PairingGate {
  public:
    static constexpr int LOCKOUT_FAILURES = 10;
    static constexpr std::size_t MAX_FAILURE_ADDRESSES = 1024;
    using Clock = std::function<double()>;  // monotonic seconds

    enum class Verdict { compare, locked_out, retry_later };
    enum class Budget { none, window, shared };
    struct Admission {
        Verdict verdict = Verdict::compare;
        double wait = 0;             // retry_later: seconds still to wait
        Budget paid = Budget::none;  // compare: which budget paid for the comparison
        bool budget_spent = false;   // retry_later: the shared budget refused, not the address
    };

    explicit PairingGate(PairingLimits limits, Clock clock);

    // Decides whether the code of one `pair` attempt from `address` is compared. A comparison
    // admitted here is already paid for; two attempts admitted at once are both compared.
    Admission admit(const std::string& address);
    // A bad code from `address`: counts it and returns the address's count.
    int record_bad_code(const std::string& address);
    // A right code: forgets the address's failures, closes its window, and gives a
    // comparison paid from the shared budget back.
    void record_success(const std::string& address, const Admission& admission);

    // The user is being shown the pair request of `address`: opens its window, closing any
    // other. False when windows have been opened too often lately (none is opened then).
    bool open_window(const std::string& address);
    // Forgets every failure, which lifts every lockout (the code was rotated).
    void clear_failures();

    // The per-address gate alone: nothing when `address` may try now, else the seconds to
    // wait, infinite when it is locked out.
    std::optional<double> retry_after(const std::string& address);

  private:
    struct FailureEntry {
        std::string address;
        int count = 0;
        double last_failure = 0;
    };
    struct Window {
        std::string address;
        double closes_at = 0;
        int checks_left = 0;
    };
    std::optional<double> retry_after_locked(const std::string& address, double now);
    bool take_window_check(const std::string& address, double now);

    const PairingLimits limits_;
    const Clock clock_;
    std::mutex lock_;
    std::vector<FailureEntry> failures_;  // in order of creation
    HourlyBudget shared_;
    HourlyBudget windows_;
    std::optional<Window> window_;
};

}  // namespace tandrel::server
