// Small text helpers shared by tests.
#pragma once

#include <sstream>
#include <string>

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

}  // namespace tandrel::testing
