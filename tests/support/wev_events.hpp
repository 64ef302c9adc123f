// The events `wev` prints, read from its output. wev prints one line per event,
// "[<object id>: <interface>] <event>: <details>", and continues an event on lines that start
// with blanks (a key's keysym and UTF-8 text, a modifier mask). Nothing more is assumed of the
// details than the field names wev prints; numbers may carry a sign (wev prints event times
// as signed values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::testing {

struct WevEvent {
    std::string object;     // the object id
    std::string interface;  // "wl_pointer", "wl_keyboard", ...
    std::string name;       // "motion", "key", ...
    std::string detail;     // the rest of the line and its continuation lines, joined by '\n'
};

std::vector<WevEvent> parse_wev(const std::string& output);

// wev binds a new pointer or keyboard object each time the seat announces its capabilities,
// and prints each event once per object bound: the events of the first object of each
// interface only.
std::vector<WevEvent> first_object_each(const std::vector<WevEvent>& events);

// One key event.
struct WevKey {
    std::uint32_t key = 0;  // the key code wev prints
    bool pressed = false;
    std::string sym;   // the keysym's name ("EuroSign", "U4F60")
    std::string utf8;  // the text wev printed for it (raw, control characters included)
};

std::vector<WevKey> wev_keys(const std::vector<WevEvent>& events);

// The keysym names and the UTF-8 text of the key presses, in order.
std::vector<std::string> pressed_syms(const std::vector<WevEvent>& events);
std::string pressed_text(const std::vector<WevEvent>& events);

// The value of the numeric field `field` ("discrete", "value", "button") of an event's
// details; none when it has no such field.
std::optional<double> field_number(const WevEvent& event, const std::string& field);

// The pointer position of the last motion or enter event; none when there is none.
std::optional<std::pair<double, double>> last_pointer_position(const std::vector<WevEvent>& events);

// The events of `interface` called `name`, in order.
std::vector<WevEvent> events_named(const std::vector<WevEvent>& events,
                                   const std::string& interface, const std::string& name);

// Shorthands on wev's raw output, for the first object of each interface (each event once).
// The keysym names and the text of the key presses, in order.
std::vector<std::string> wev_pressed_keys(const std::string& output);
std::string wev_typed_characters(const std::string& output);
// The last pointer position printed (motion or enter); (-1, -1) when there is none.
std::pair<double, double> wev_last_position(const std::string& output);
// How many events of the first pointer object hold `part` on their first line
// ("axis_source: 0 (wheel)").
std::size_t wev_count_for_one_pointer(const std::string& output, const std::string& part);

}  // namespace tandrel::testing
