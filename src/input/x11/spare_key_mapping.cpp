#include "input/x11/spare_key_mapping.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace tandrel::input::x11 {

SpareKeyMapping::SpareKeyMapping(Connection& connection, std::vector<unsigned> spare_keycodes)
    : connection_(connection), spare_keycodes_(std::move(spare_keycodes)) {
    if (spare_keycodes_.empty()) return;
    keysyms_per_keycode_ = connection_.with_display([&](Display* display) {
        int per_keycode = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(spare_keycodes_.front()),
                                           1, &per_keycode);
        if (syms != nullptr) XFree(syms);
        return std::max(per_keycode, 1);
    });
}

SpareKeyMapping::~SpareKeyMapping() {
    try {
        restore();
    } catch (...) {
        // The mapping stays changed; nothing more can be done while unwinding.
    }
}

void SpareKeyMapping::install(const std::vector<Keysym>& keysyms) {
    if (keysyms.size() > spare_keycodes_.size()) {
        throw std::runtime_error("not enough free keycodes: " + std::to_string(keysyms.size()) +
                                 " needed, " + std::to_string(spare_keycodes_.size()) + " free");
    }
    write(keysyms);
    const auto deadline = std::chrono::steady_clock::now() + APPLY_TIMEOUT;
    while (
        !connection_.with_display([&](Display* display) { return reported(display, keysyms); })) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the X server did not apply the keyboard mapping change");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<unsigned> SpareKeyMapping::keycode_for(Keysym sym) const {
    const auto found = std::find(installed_.begin(), installed_.end(), sym);
    if (found == installed_.end()) return std::nullopt;
    return spare_keycodes_[static_cast<std::size_t>(found - installed_.begin())];
}

void SpareKeyMapping::restore() {
    if (used_count_ > 0) write({});
    used_count_ = 0;
}

void SpareKeyMapping::write(const std::vector<Keysym>& keysyms) {
    if (used_count_ > 0) std::this_thread::sleep_for(CLIENT_REFRESH_HOLD);
    // Every keycode used before or now is written: new keysyms, NoSymbol for the rest.
    const std::size_t count = std::max(keysyms.size(), used_count_);
    used_count_ = count;
    installed_.clear();
    std::vector<KeySym> columns;
    const auto per_keycode = static_cast<std::size_t>(keysyms_per_keycode_);
    connection_.checked([&](Display* display) {
        std::size_t i = 0;
        while (i < count) {
            // One request per run of consecutive keycodes.
            std::size_t end = i + 1;
            while (end < count && spare_keycodes_[end] == spare_keycodes_[end - 1] + 1)
                ++end;
            columns.clear();
            for (std::size_t k = i; k < end; ++k) {
                const KeySym sym = k < keysyms.size() ? keysyms[k] : NoSymbol;
                columns.insert(columns.end(), per_keycode, sym);
            }
            XChangeKeyboardMapping(display, static_cast<int>(spare_keycodes_[i]),
                                   keysyms_per_keycode_, columns.data(), static_cast<int>(end - i));
            i = end;
        }
    });
    installed_ = keysyms;
}

bool SpareKeyMapping::reported(Display* display, const std::vector<Keysym>& keysyms) const {
    if (keysyms.empty()) return true;
    const auto [low, high] =
        std::minmax_element(spare_keycodes_.begin(), spare_keycodes_.begin() + keysyms.size());
    int per_keycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(*low),
                                       static_cast<int>(*high - *low + 1), &per_keycode);
    if (syms == nullptr) return false;
    bool all = per_keycode > 0;
    for (std::size_t i = 0; all && i < keysyms.size(); ++i) {
        const auto row = static_cast<std::size_t>(spare_keycodes_[i] - *low);
        all = syms[row * static_cast<std::size_t>(per_keycode)] == keysyms[i];
    }
    XFree(syms);
    return all;
}

}  // namespace tandrel::input::x11
