#include "support/wev_output.hpp"

#include <regex>
#include <sstream>

namespace tandrel::testing {
namespace {

// A key press and the line after it:
//   [14:     wl_keyboard] key: serial: 7; time: -2075485156; key: 36; state: 1 (pressed)
//                         sym: Return       (65293), utf8: ''
// The utf8 text is everything between the first quote and the last one on its line, since
// the character typed may be a quote itself.
const std::regex& key_press() {
    static const std::regex PRESS(
        R"(key: serial: (-?\d+); time: -?\d+; key: -?\d+; state: 1 \(pressed\)\n[ \t]*sym: (\S+)[ \t]+\(-?\d+\), utf8: '([^\n]*)'(?=\n|$))");
    return PRESS;
}

// The serial, the key name and the text of each key event, once.
std::vector<std::pair<std::string, std::string>> presses(const std::string& wev_output) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string last_serial;
    for (auto it = std::sregex_iterator(wev_output.begin(), wev_output.end(), key_press());
         it != std::sregex_iterator(); ++it) {
        if ((*it)[1].str() == last_serial) continue;
        last_serial = (*it)[1].str();
        out.emplace_back((*it)[2].str(), (*it)[3].str());
    }
    return out;
}

}  // namespace

std::vector<std::string> wev_pressed_keys(const std::string& wev_output) {
    std::vector<std::string> keys;
    for (const auto& [key, text] : presses(wev_output))
        keys.push_back(key);
    return keys;
}

std::string wev_typed_characters(const std::string& wev_output) {
    std::string typed;
    for (const auto& [key, text] : presses(wev_output))
        typed += text;
    return typed;
}

std::pair<double, double> wev_last_position(const std::string& wev_output) {
    static const std::regex POSITION(R"(x, y: (-?[\d.]+), (-?[\d.]+))");
    std::pair<double, double> position{-1, -1};
    for (auto it = std::sregex_iterator(wev_output.begin(), wev_output.end(), POSITION);
         it != std::sregex_iterator(); ++it) {
        position = {std::stod((*it)[1].str()), std::stod((*it)[2].str())};
    }
    return position;
}

std::size_t wev_count_for_one_pointer(const std::string& events, const std::string& part) {
    const std::size_t first = events.find("wl_pointer]");
    if (first == std::string::npos) return 0;
    const std::size_t start = events.rfind('[', first);
    if (start == std::string::npos) return 0;
    const std::string object = events.substr(start, first + 11 - start);
    std::size_t n = 0;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(object) && line.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace tandrel::testing
