#include "support/wev_events.hpp"

#include <map>
#include <regex>
#include <sstream>

namespace tandrel::testing {

std::vector<WevEvent> parse_wev(const std::string& output) {
    static const std::regex EVENT(R"(^\[\s*(\d+):\s*(\S+)\] (\w+):?\s?(.*)$)");
    std::vector<WevEvent> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, EVENT)) {
            events.push_back({match[1].str(), match[2].str(), match[3].str(), match[4].str()});
        } else if (!events.empty() && !line.empty() && line.front() == ' ') {
            const std::size_t text = line.find_first_not_of(' ');
            events.back().detail += "\n" + line.substr(text == std::string::npos ? 0 : text);
        }
    }
    return events;
}

std::vector<WevEvent> first_object_each(const std::vector<WevEvent>& events) {
    std::map<std::string, std::string> first;  // interface -> object
    std::vector<WevEvent> kept;
    for (const WevEvent& event : events) {
        const auto [at, added] = first.emplace(event.interface, event.object);
        if (at->second == event.object) kept.push_back(event);
    }
    return kept;
}

std::vector<WevKey> wev_keys(const std::vector<WevEvent>& events) {
    static const std::regex KEY(R"(key: (\d+); state: (\d))");
    static const std::regex SYM(R"(sym: (\S+)\s+\(-?\d+\), utf8: ')");
    std::vector<WevKey> keys;
    for (const WevEvent& event : events) {
        if (event.interface != "wl_keyboard" || event.name != "key") continue;
        std::smatch key, sym;
        if (!std::regex_search(event.detail, key, KEY)) continue;
        WevKey found;
        found.key = static_cast<std::uint32_t>(std::stoul(key[1].str()));
        found.pressed = key[2].str() == "1";
        if (std::regex_search(event.detail, sym, SYM)) {
            found.sym = sym[1].str();
            // The text runs to the last quote of the event (it may hold a line break).
            const std::size_t start = static_cast<std::size_t>(sym.position(0) + sym.length(0));
            const std::size_t end = event.detail.rfind('\'');
            if (end != std::string::npos && end >= start) {
                found.utf8 = event.detail.substr(start, end - start);
            }
        }
        keys.push_back(found);
    }
    return keys;
}

std::vector<std::string> pressed_syms(const std::vector<WevEvent>& events) {
    std::vector<std::string> syms;
    for (const WevKey& key : wev_keys(events))
        if (key.pressed) syms.push_back(key.sym);
    return syms;
}

std::string pressed_text(const std::vector<WevEvent>& events) {
    std::string text;
    for (const WevKey& key : wev_keys(events))
        if (key.pressed) text += key.utf8;
    return text;
}

std::optional<double> field_number(const WevEvent& event, const std::string& field) {
    const std::regex NUMBER("(?:^|[ ;,])" + field + R"(: (-?[0-9.]+))");
    std::smatch match;
    if (!std::regex_search(event.detail, match, NUMBER)) return std::nullopt;
    return std::stod(match[1].str());
}

std::optional<std::pair<double, double>> last_pointer_position(
    const std::vector<WevEvent>& events) {
    static const std::regex POSITION(R"(x, y: (-?[0-9.]+), (-?[0-9.]+))");
    std::optional<std::pair<double, double>> position;
    for (const WevEvent& event : events) {
        if (event.interface != "wl_pointer" || (event.name != "motion" && event.name != "enter"))
            continue;
        std::smatch match;
        if (std::regex_search(event.detail, match, POSITION)) {
            position = {std::stod(match[1].str()), std::stod(match[2].str())};
        }
    }
    return position;
}

std::vector<WevEvent> events_named(const std::vector<WevEvent>& events,
                                   const std::string& interface, const std::string& name) {
    std::vector<WevEvent> named;
    for (const WevEvent& event : events)
        if (event.interface == interface && event.name == name) named.push_back(event);
    return named;
}

std::vector<std::string> wev_pressed_keys(const std::string& output) {
    return pressed_syms(first_object_each(parse_wev(output)));
}

std::string wev_typed_characters(const std::string& output) {
    return pressed_text(first_object_each(parse_wev(output)));
}

std::pair<double, double> wev_last_position(const std::string& output) {
    return last_pointer_position(parse_wev(output)).value_or(std::pair<double, double>{-1, -1});
}

std::size_t wev_count_for_one_pointer(const std::string& output, const std::string& part) {
    std::size_t n = 0;
    for (const WevEvent& event : first_object_each(parse_wev(output))) {
        if (event.interface != "wl_pointer") continue;
        const std::string line =
            event.name + ": " + event.detail.substr(0, event.detail.find('\n'));
        if (line.find(part) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace tandrel::testing
