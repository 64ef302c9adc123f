#include "input/x11/typing_plan.hpp"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "input/character_keysym.hpp"

namespace tandrel::input::x11 {
namespace {

std::string describe(Keysym sym) {
    char text[32];
    std::snprintf(text, sizeof text, "keysym 0x%lx", sym);
    return text;
}

}  // namespace

std::vector<Keysym> keysyms_for_text(std::u32string_view text) {
    std::vector<Keysym> keysyms;
    keysyms.reserve(text.size());
    for (const TextStroke& stroke : text_strokes(text)) {
        if (const auto sym = stroke_keysym(stroke)) keysyms.push_back(*sym);
    }
    return keysyms;
}

TypingPlan plan_typing(const std::vector<Keysym>& keysyms,
                       const std::function<bool(Keysym)>& on_keymap, std::size_t spare) {
    TypingPlan plan;
    std::unordered_map<Keysym, std::size_t> batch_of;
    std::optional<std::size_t> installed;
    for (const Keysym sym : keysyms) {
        if (on_keymap(sym)) {
            plan.steps.push_back({TypingStep::Kind::tap, 0, sym});
            continue;
        }
        auto found = batch_of.find(sym);
        if (found == batch_of.end()) {
            if (spare == 0) {
                throw std::runtime_error("no free keycode to type " + describe(sym));
            }
            if (plan.batches.empty() || plan.batches.back().size() == spare) {
                plan.batches.emplace_back();
            }
            plan.batches.back().push_back(sym);
            found = batch_of.emplace(sym, plan.batches.size() - 1).first;
        }
        if (installed != found->second) {
            // An install step names its batch, whose content is complete by the time the
            // plan is carried out, so keysyms added to it later need no install of their own.
            // The first one comes before every key of the text: a client that reads the keymap
            // only at its first key event then reads it with the first batch in place.
            const TypingStep install{TypingStep::Kind::install, found->second, 0};
            if (installed) {
                plan.steps.push_back(install);
            } else {
                plan.steps.insert(plan.steps.begin(), install);
            }
            installed = found->second;
        }
        plan.steps.push_back({TypingStep::Kind::tap, 0, sym});
    }
    return plan;
}

}  // namespace tandrel::input::x11
