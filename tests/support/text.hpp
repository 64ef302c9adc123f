// Small text helpers shared by tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tandrel::testing {

// Collapses every run of white space into one blank, so wrapped help reads as one line.
inline std::string normalized(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    std::string joined;
    while (words >> word) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace tandrel::testing
