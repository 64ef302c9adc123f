#include "input/x11/spare_key_mapping.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "input/x11/xkb_desc.hpp"

namespace tandrel::input::x11 {
namespace {

constexpr unsigned MAP_PARTS = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask;

// Gives a key one group carrying `first` at its only level, or, with a `second`, `first` and
// `second` at the two levels of the Shift type; nothing at all leaves it without any group.
void set_keysyms(XkbDescPtr xkb, unsigned keycode, Keysym first, Keysym second) {
    const int key = static_cast<int>(keycode);
    if (second != NoSymbol) {
        int two_levels = XkbTwoLevelIndex;
        XkbChangeTypesOfKey(xkb, key, 1, XkbGroup1Mask, &two_levels, nullptr);
        XkbKeySymsPtr(xkb, keycode)[0] = first;
        XkbKeySymsPtr(xkb, keycode)[1] = second;
    } else if (first != NoSymbol) {
        int one_level = XkbOneLevelIndex;
        XkbChangeTypesOfKey(xkb, key, 1, XkbGroup1Mask, &one_level, nullptr);
        XkbKeySymsPtr(xkb, keycode)[0] = first;
    } else {
        XkbChangeTypesOfKey(xkb, key, 0, XkbGroup1Mask, nullptr, nullptr);
    }
}

}  // namespace

SpareKeyMapping::SpareKeyMapping(Connection& connection, std::vector<unsigned> spare_keycodes,
                                 std::optional<unsigned> shift_keycode)
    : connection_(connection),
      spare_keycodes_(std::move(spare_keycodes)),
      shift_keycode_(shift_keycode),
      slots_(spare_keycodes_.size() * (shift_keycode ? 2 : 1), NoSymbol) {}

SpareKeyMapping::~SpareKeyMapping() {
    try {
        restore();
    } catch (...) {
        // The mapping stays changed; nothing more can be done while unwinding.
    }
}

bool SpareKeyMapping::owns(unsigned keycode) const {
    return std::find(spare_keycodes_.begin(), spare_keycodes_.end(), keycode) !=
           spare_keycodes_.end();
}

bool SpareKeyMapping::installed_any() const {
    return std::any_of(slots_.begin(), slots_.end(), [](Keysym sym) { return sym != NoSymbol; });
}

void SpareKeyMapping::install(const std::vector<Keysym>& keysyms) {
    if (keysyms.size() > slots_.size()) {
        throw std::runtime_error("not enough free keycodes: " + std::to_string(keysyms.size()) +
                                 " needed, " + std::to_string(slots_.size()) + " free");
    }
    const auto needed = [&](Keysym sym) {
        return std::find(keysyms.begin(), keysyms.end(), sym) != keysyms.end();
    };
    std::vector<Keysym> wanted = slots_;
    std::vector<std::size_t> free_slots;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == NoSymbol) free_slots.push_back(i);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] != NoSymbol && !needed(wanted[i])) free_slots.push_back(i);
    }
    auto next_free = free_slots.begin();
    for (const Keysym sym : keysyms) {
        if (std::find(wanted.begin(), wanted.end(), sym) != wanted.end()) continue;
        wanted[*next_free++] = sym;  // enough: at most one slot per keysym, all of them free
    }
    write(wanted);
}

std::optional<Stroke> SpareKeyMapping::stroke_for(Keysym sym) const {
    const auto found = std::find(slots_.begin(), slots_.end(), sym);
    if (sym == NoSymbol || found == slots_.end()) return std::nullopt;
    const auto slot = static_cast<std::size_t>(found - slots_.begin());
    Stroke stroke{keycode_of(slot), {}};
    if (slot >= keycodes()) stroke.modifier_keycodes.push_back(*shift_keycode_);
    return stroke;
}

void SpareKeyMapping::used() {
    last_used_ = Clock::now();
}

bool SpareKeyMapping::intact() {
    if (spare_keycodes_.empty()) return true;
    return connection_.with_display(
        [&](Display* display) { return shows(display, slots_, spare_keycodes_); });
}

void SpareKeyMapping::forget() {
    std::fill(slots_.begin(), slots_.end(), NoSymbol);
}

void SpareKeyMapping::restore() {
    write(std::vector<Keysym>(slots_.size(), NoSymbol));
}

void SpareKeyMapping::write(const std::vector<Keysym>& wanted) {
    const std::size_t n = keycodes();
    const auto level = [&](const std::vector<Keysym>& slots, std::size_t key, std::size_t at) {
        return at * n + key < slots.size() ? slots[at * n + key] : Keysym{NoSymbol};
    };
    std::vector<unsigned> changed;
    bool replaces = false;
    for (std::size_t key = 0; key < n; ++key) {
        bool differs = false;
        for (std::size_t at = 0; at < 2; ++at) {
            if (level(slots_, key, at) == level(wanted, key, at)) continue;
            differs = true;
            replaces = replaces || level(slots_, key, at) != NoSymbol;
        }
        if (differs) changed.push_back(spare_keycodes_[key]);
    }
    if (changed.empty()) return;
    if (replaces) {
        connection_.checked([](Display*) {});  // every key pressed so far is with the clients
        std::this_thread::sleep_until(settled());
    }
    connection_.checked([&](Display* display) {
        const XkbDesc xkb = read_xkb_desc(display, MAP_PARTS);
        for (std::size_t key = 0; key < n; ++key) {
            const unsigned keycode = spare_keycodes_[key];
            if (std::find(changed.begin(), changed.end(), keycode) == changed.end()) continue;
            set_keysyms(xkb.get(), keycode, level(wanted, key, 0), level(wanted, key, 1));
        }
        // One request for the whole range: the keys between the changed ones are sent back
        // as they were read.
        const auto [low, high] = std::minmax_element(changed.begin(), changed.end());
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(*low);
        changes.num_key_syms = static_cast<unsigned char>(*high - *low + 1);
        if (!XkbChangeMap(display, xkb.get(), &changes)) {
            throw std::runtime_error("cannot change the keyboard mapping");
        }
    });
    slots_ = wanted;
    last_used_ = Clock::now();
    const auto deadline = Clock::now() + APPLY_TIMEOUT;
    while (!connection_.with_display(
        [&](Display* display) { return shows(display, wanted, changed); })) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("the X server did not apply the keyboard mapping change");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SpareKeyMapping::shows(Display* display, const std::vector<Keysym>& wanted,
                            const std::vector<unsigned>& which) const {
    if (which.empty()) return true;
    const auto [low, high] = std::minmax_element(which.begin(), which.end());
    int per_keycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(*low),
                                       static_cast<int>(*high - *low + 1), &per_keycode);
    if (syms == nullptr) return false;
    const std::size_t n = keycodes();
    const auto columns = static_cast<std::size_t>(per_keycode);
    bool all = columns > 0;
    for (std::size_t key = 0; all && key < n; ++key) {
        const unsigned keycode = spare_keycodes_[key];
        if (std::find(which.begin(), which.end(), keycode) == which.end()) continue;
        const KeySym* row = syms + static_cast<std::size_t>(keycode - *low) * columns;
        const Keysym first = wanted[key];
        const Keysym second = key + n < wanted.size() ? wanted[key + n] : Keysym{NoSymbol};
        if (first == NoSymbol && second == NoSymbol) {
            all = std::all_of(row, row + columns, [](KeySym sym) { return sym == NoSymbol; });
        } else {
            all = row[0] == first && (second == NoSymbol || (columns > 1 && row[1] == second));
        }
    }
    XFree(syms);
    return all;
}

}  // namespace tandrel::input::x11
