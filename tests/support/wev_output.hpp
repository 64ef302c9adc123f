// What wev (the Wayland event viewer) printed: the keys pressed, the text typed and where the
// pointer was. wev prints every number of an event with printf's %d, so the compositor's
// unsigned serials and millisecond times show as negative numbers once they pass 2^31.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tandrel::testing {

// The key names (keysym names) pressed, each key event once (wev prints an event once per
// seat object it bound, with the same serial).
std::vector<std::string> wev_pressed_keys(const std::string& wev_output);

// The characters of the key presses, each key event once.
std::string wev_typed_characters(const std::string& wev_output);

// The last pointer position printed (motion or enter); (-1, -1) when there is none.
std::pair<double, double> wev_last_position(const std::string& wev_output);

// How many lines of the first pointer object in `events` hold `part`: wev prints each event
// once per pointer object it bound, and binds one or more.
std::size_t wev_count_for_one_pointer(const std::string& events, const std::string& part);

}  // namespace tandrel::testing
