#include "input/x11/spare_key_mapping.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "input/x11/xkb_desc.hpp"

namespace tandrel::input::x11 {
namespace {

constexpr unsigned MAP_PARTS = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

// Gives a key one group of one level carrying `sym`, so that no modifier changes what it
// produces; NoSymbol leaves it without any group.
void set_keysym(XkbDescPtr xkb, unsigned keycode, Keysym sym) {
    if (sym == NoSymbol) {
        XkbChangeTypesOfKey(xkb, static_cast<int>(keycode), 0, XkbGroup1Mask, nullptr, nullptr);
        return;
    }
    int one_level = XkbOneLevelIndex;
    XkbChangeTypesOfKey(xkb, static_cast<int>(keycode), 1, XkbGroup1Mask, &one_level, nullptr);
    XkbKeySymsPtr(xkb, keycode)[0] = sym;
}

}  // namespace

SpareKeyMapping::SpareKeyMapping(Connection& connection, std::vector<unsigned> spare_keycodes)
    : connection_(connection), spare_keycodes_(std::move(spare_keycodes)) {}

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
    // Every keycode used before or now is written: new keysyms, nothing on the rest.
    const std::size_t count = std::max(keysyms.size(), used_count_);
    used_count_ = count;
    installed_.clear();
    if (count == 0) return;
    connection_.checked([&](Display* display) {
        const XkbDesc xkb = read_xkb_desc(display, MAP_PARTS);
        unsigned low = spare_keycodes_.front(), high = low;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned keycode = spare_keycodes_[i];
            low = std::min(low, keycode);
            high = std::max(high, keycode);
            set_keysym(xkb.get(), keycode, i < keysyms.size() ? keysyms[i] : NoSymbol);
        }
        // One request for the whole range: the keys between the spare ones are sent back
        // as they were read.
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(low);
        changes.num_key_syms = static_cast<unsigned char>(high - low + 1);
        if (!XkbChangeMap(display, xkb.get(), &changes)) {
            throw std::runtime_error("cannot change the keyboard mapping");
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
