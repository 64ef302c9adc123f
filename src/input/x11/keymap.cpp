/*
 * Reads the server's keyboard mapping once and turns it into lookup tables for the active group.
 * Reading first finds the modifier keys and the free keycodes, then walks each key's levels and
 * records the cheapest way to reach each keysym and each character. Lookups afterwards use only
 * these tables and never ask the server, so a snapshot does not follow later layout changes.
 */
#include "input/x11/keymap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <bit>
#include <stdexcept>

#include "input/x11/xkb_desc.hpp"

namespace tandrel::input::x11 {
namespace {

// Key types give the levels and their modifiers; the modifier map and the actions are what
// find_modifier_keys() searches.
constexpr unsigned MAP_PARTS =
    XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask;

unsigned count_bits(unsigned mask) {
    return static_cast<unsigned>(std::popcount(mask));
}

// The group a key uses while `group` is active (keys with fewer groups wrap, clamp or
// redirect as the key says).
std::optional<int> key_group(XkbDescPtr xkb, unsigned keycode, int group) {
    // Example for a key with two groups while group 2 (the third) is active: clamping gives 1,
    // wrapping gives 2 % 2 = 0, and redirecting gives the key's own target, or 0 if that target
    // does not exist.
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) return std::nullopt;
    if (group < groups) return group;
    const unsigned info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            return groups - 1;
        case XkbRedirectIntoRange: {
            const int target = XkbOutOfRangeGroupNumber(info);
            return target < groups ? target : 0;
        }
        default:
            return group % groups;
    }
}

// The real modifiers that select `level` of a key type, preferring fewer modifiers and
// never Lock (its state is latched, not held).
std::optional<unsigned> level_modifiers(const XkbKeyTypeRec& type, int level) {
    // Level 0 is what a key type yields when no map entry matches, so it needs no modifiers.
    if (level == 0) return 0u;
    std::optional<unsigned> best;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        const unsigned mask = entry.mods.mask;
        // An inactive entry depends on virtual modifiers bound to no real one, and an empty mask
        // would wrongly promise a higher level without holding anything.
        if (!entry.active || entry.level != level || mask == 0 || (mask & LockMask) != 0) {
            continue;
        }
        if (!best || count_bits(mask) < count_bits(*best)) best = mask;
    }
    // Still empty when no usable entry leads to the level; read() then skips that level.
    return best;
}

// For each real modifier, the first key whose base action sets exactly that modifier while
// held (Shift_L for Shift, ISO_Level3_Shift for the level-three modifier...). Keys without
// actions fall back to the modifier map and a modifier keysym.
std::map<unsigned, unsigned> find_modifier_keys(XkbDescPtr xkb) {
    std::map<unsigned, unsigned> keys;
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(xkb, keycode) == 0 || !XkbKeyHasActions(xkb, keycode)) continue;
        const XkbAction* action = XkbKeyActionEntry(xkb, keycode, 0, 0);
        // SetMods acts only while the key is down; latching and locking actions would outlast the
        // release.
        if (action == nullptr || action->type != XkbSA_SetMods) continue;
        const unsigned mask = action->mods.mask;
        // emplace() keeps the first key found, so the lowest keycode wins and the second pass
        // cannot replace it.
        if (count_bits(mask) == 1) keys.emplace(mask, keycode);
    }
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        const unsigned modmap = xkb->map->modmap[keycode];
        if (count_bits(modmap) != 1 || XkbKeyNumSyms(xkb, keycode) == 0 ||
            XkbKeyHasActions(xkb, keycode)) {
            continue;
        }
        const KeySym base = XkbKeySymEntry(xkb, keycode, 0, 0);
        // Caps Lock and Num Lock toggle a state, so holding them for one stroke would leave it
        // changed.
        if (IsModifierKey(base) && base != XK_Caps_Lock && base != XK_Num_Lock) {
            keys.emplace(modmap, keycode);
        }
    }
    return keys;
}

std::vector<unsigned> find_spare_keycodes(XkbDescPtr xkb) {
    std::vector<unsigned> spare;
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        // A keycode without keysyms can still be in the modifier map, and a character put there
        // would then act as a modifier.
        if (XkbKeyNumSyms(xkb, keycode) == 0 && xkb->map->modmap[keycode] == 0) {
            spare.push_back(keycode);
        }
    }
    return spare;
}

}  // namespace

Keymap Keymap::read(Display* display) {
    const XkbDesc xkb = read_xkb_desc(display, MAP_PARTS);
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        throw std::runtime_error("cannot read the keyboard state from the X server");
    }
    Keymap keymap;
    // This must come before the loop below, because add() drops entries whose modifiers have no
    // key in modifier_keys_.
    keymap.modifier_keys_ = find_modifier_keys(xkb.get());
    keymap.spare_keycodes_ = find_spare_keycodes(xkb.get());
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        // state.group is the effective group, with base, latched and locked groups combined.
        const auto group = key_group(xkb.get(), keycode, state.group);
        if (!group) continue;
        const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb.get(), keycode, *group);
        for (int level = 0; level < type.num_levels; ++level) {
            const KeySym sym = XkbKeySymEntry(xkb.get(), keycode, level, *group);
            const auto modifiers = level_modifiers(type, level);
            if (sym == NoSymbol || !modifiers) continue;
            keymap.add(sym, Entry{keycode, *modifiers});
        }
    }
    return keymap;
}

void Keymap::add(Keysym sym, Entry entry) {
    // Checks each bit up to the highest one set: a mask of 0x81 needs a key for 0x01 and one for
    // 0x80, or the entry is dropped. A mask of 0 always passes.
    for (unsigned bit = 1; bit <= entry.modifiers; bit <<= 1) {
        if ((entry.modifiers & bit) != 0 && !modifier_keys_.contains(bit)) return;
    }
    const auto better = [&](const Entry& old) {
        return count_bits(entry.modifiers) < count_bits(old.modifiers);
    };
    // On a tie the earlier entry stays, which is the one with the lower keycode, or the lower
    // level on the same key.
    if (auto [at, added] = by_keysym_.emplace(sym, entry); !added && better(at->second)) {
        at->second = entry;
    }
    // Indexing by character as well lets a request for 0x01000436 find a key that carries the
    // legacy Cyrillic_zhe.
    if (const auto character = character_of_keysym(sym)) {
        if (auto [at, added] = by_character_.emplace(*character, entry);
            !added && better(at->second)) {
            at->second = entry;
        }
    }
}

Stroke Keymap::stroke_of(const Entry& entry) const {
    Stroke stroke{entry.keycode, {}};
    // The map is ordered by modifier bit, so the keycodes come out in a fixed order, Shift (bit
    // 0x01) first.
    for (const auto& [bit, keycode] : modifier_keys_) {
        if ((entry.modifiers & bit) != 0) stroke.modifier_keycodes.push_back(keycode);
    }
    return stroke;
}

std::optional<unsigned> Keymap::modifier_key(unsigned mask) const {
    // Keys of the map are single bits, so a mask combining several modifiers finds nothing.
    const auto found = modifier_keys_.find(mask);
    if (found == modifier_keys_.end()) return std::nullopt;
    return found->second;
}

std::optional<Stroke> Keymap::stroke_for(Keysym sym) const {
    // An exact keysym wins even when another key gives the same character with fewer modifiers.
    if (const auto found = by_keysym_.find(sym); found != by_keysym_.end()) {
        return stroke_of(found->second);
    }
    if (const auto character = character_of_keysym(sym)) {
        if (const auto found = by_character_.find(*character); found != by_character_.end()) {
            return stroke_of(found->second);
        }
    }
    return std::nullopt;
}

}  // namespace tandrel::input::x11
