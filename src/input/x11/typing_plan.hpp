// How a text is typed: the keysyms in order, and which of them need a temporary keymap change
// because the current keymap cannot produce them. Pure planning, no X calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "input/x11/key_names.hpp"

namespace tandrel::input::x11 {

// The keysyms that type a text, one per stroke (text_strokes, stroke_keysym).
std::vector<Keysym> keysyms_for_text(std::u32string_view text);

struct TypingStep {
    enum class Kind {
        install,  // put batches[batch] onto the spare keycodes (replacing what is there)
        tap,      // press and release the key producing `keysym`
    };
    Kind kind;
    std::size_t batch = 0;
    Keysym keysym = 0;
};

struct TypingPlan {
    // The keysyms missing from the keymap, each in exactly one batch, at most `spare` per
    // batch, in the order the text first needs them.
    std::vector<std::vector<Keysym>> batches;
    std::vector<TypingStep> steps;
};

// Plans typing `keysyms`: a keysym that `on_keymap` rejects is tapped after an install step
// of its batch (only when another batch, or none, is installed at that point). The first
// batch's install step is the first step, before any tap. Throws
// std::runtime_error when a keysym is missing and there is no spare keycode.
TypingPlan plan_typing(const std::vector<Keysym>& keysyms,
                       const std::function<bool(Keysym)>& on_keymap, std::size_t spare);

}  // namespace tandrel::input::x11
