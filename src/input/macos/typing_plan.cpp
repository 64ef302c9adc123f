#include "input/macos/typing_plan.hpp"

#include "input/macos/key_codes.hpp"
#include "input/typing.hpp"

namespace tandrel::input::macos {

std::vector<TypingStep> typing_plan(std::string_view text, std::size_t max_units) {
    std::vector<TypingStep> steps;
    for (TextChunk& chunk : utf16_chunks(text_strokes(text), max_units)) {
        if (chunk.key) {
            steps.push_back(TypingStep{virtual_key_code(*chunk.key), {}});
        } else {
            steps.push_back(TypingStep{std::nullopt, std::move(chunk.text)});
        }
    }
    return steps;
}

}  // namespace tandrel::input::macos
