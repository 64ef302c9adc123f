#include "input/wlroots/spare_keymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tandrel::input::wlroots {
namespace {

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// Inserts `lines` before the end of the keymap section that starts with `section`
// ("xkb_keycodes"): libxkbcommon writes each section's closing "};" at the start of a line.
void insert_into_section(std::string& text, const char* section, const std::string& lines) {
    const std::size_t start = text.find(section);
    const std::size_t end = start == std::string::npos ? start : text.find("\n};", start);
    if (end == std::string::npos) {
        throw std::runtime_error(std::string("keymap text without a ") + section + " section");
    }
    text.insert(end + 1, lines);
}

std::string keysym_text(Keysym sym) {
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) > 0) return name;
    std::snprintf(name, sizeof name, "0x%08x", sym);
    return name;
}

}  // namespace

SpareKeymap::SpareKeymap(const std::string& layout_text, std::size_t max_slots) {
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) throw std::runtime_error("libxkbcommon could not start");
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_string(context.get(), layout_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw std::runtime_error("libxkbcommon could not read the keyboard layout");
    std::unique_ptr<char, decltype(&std::free)> normalised(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    if (!normalised) throw std::runtime_error("libxkbcommon could not write the keyboard layout");
    layout_ = normalised.get();

    // Key code 8 is evdev code 0, which no key sends.
    for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 9);
         code <= xkb_keymap_max_keycode(keymap.get()) && slots_.size() < max_slots; ++code) {
        if (xkb_keymap_num_layouts_for_key(keymap.get(), code) != 0) continue;
        const char* name = xkb_keymap_key_get_name(keymap.get(), code);
        Slot slot{code, name != nullptr ? name : "", name != nullptr};
        if (!slot.named_in_layout) {
            slot.name = "T" + std::to_string(code);
            if (xkb_keymap_key_by_name(keymap.get(), slot.name.c_str()) != XKB_KEYCODE_INVALID)
                continue;
        }
        slots_.push_back(std::move(slot));
    }
}

bool SpareKeymap::place(const std::vector<Keysym>& wanted, const std::unordered_set<Keysym>& held) {
    const auto is_wanted = [&](Keysym sym) {
        return std::find(wanted.begin(), wanted.end(), sym) != wanted.end();
    };
    // Worked on a copy: a batch that does not fit changes nothing.
    std::vector<Slot> slots = slots_;
    std::uint64_t placements = placements_;
    bool changed = false;
    for (const Keysym sym : wanted) {
        const bool placed = std::any_of(slots.begin(), slots.end(),
                                        [&](const Slot& slot) { return slot.sym == sym; });
        if (placed || sym == 0) continue;
        Slot* best = nullptr;
        for (Slot& slot : slots) {
            if (slot.sym == 0) {
                best = &slot;
                break;
            }
            if (is_wanted(slot.sym) || held.contains(slot.sym)) continue;
            if (best == nullptr || slot.placed < best->placed) best = &slot;
        }
        if (best == nullptr) {
            throw std::runtime_error("no spare key code left for keysym " + keysym_text(sym));
        }
        best->sym = sym;
        best->placed = ++placements;
        changed = true;
    }
    slots_ = std::move(slots);
    placements_ = placements;
    return changed;
}

std::optional<std::uint32_t> SpareKeymap::keycode_of(Keysym sym) const {
    for (const Slot& slot : slots_) {
        if (slot.sym == sym && sym != 0) return slot.keycode;
    }
    return std::nullopt;
}

std::string SpareKeymap::text() const {
    std::string keycodes, symbols;
    for (const Slot& slot : slots_) {
        if (slot.sym == 0) continue;
        if (!slot.named_in_layout) {
            keycodes += "\t<" + slot.name + "> = " + std::to_string(slot.keycode) + ";\n";
        }
        symbols += "\tkey <" + slot.name + "> { [ " + keysym_text(slot.sym) + " ] };\n";
    }
    std::string text = layout_;
    if (!keycodes.empty()) insert_into_section(text, "xkb_keycodes", keycodes);
    if (!symbols.empty()) insert_into_section(text, "xkb_symbols", symbols);
    return text;
}

}  // namespace tandrel::input::wlroots
