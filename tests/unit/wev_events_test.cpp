// Reading wev's output as wev prints it: numbers with %d (negative once the compositor's
// unsigned clock or serial passes 2^31), each event once per seat object bound, and typed
// characters that may be quotes themselves.
#include "support/wev_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::testing {
namespace {

// One key press and its release as wev prints them for one keyboard object.
std::string key_event(const std::string& object, const std::string& serial, const std::string& time,
                      const std::string& sym, const std::string& utf8) {
    const std::string indent(24, ' ');
    return "[" + object + ":     wl_keyboard] key: serial: " + serial + "; time: " + time +
           "; key: 36; state: 1 (pressed)\n" + indent + "sym: " + sym + "       (65293), utf8: '" +
           utf8 + "'\n" + "[" + object + ":     wl_keyboard] key: serial: " + serial +
           "1; time: " + time + "; key: 36; state: 0 (released)\n" + indent + "sym: " + sym +
           "       (65293), utf8: '" + utf8 + "'\n";
}

TEST(WevOutput, KeyPressesAreReadWhateverTheClockAndSerialSay) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> keys;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {"small numbers", key_event("14", "7", "5678", "Return", ""), {"Return"}, ""},
        {"the clock past 2^31", key_event("14", "7", "-2075485156", "Return", ""), {"Return"}, ""},
        {"the serial past 2^31", key_event("14", "-12", "-1", "a", "a"), {"a"}, "a"},
        {"two keyboard objects print each event twice",
         key_event("14", "9", "-5", "H", "H") + key_event("21", "9", "-5", "H", "H") +
             key_event("14", "10", "-4", "i", "i") + key_event("21", "10", "-4", "i", "i"),
         {"H", "i"},
         "Hi"},
        {"a quote typed", key_event("14", "3", "-8", "apostrophe", "'"), {"apostrophe"}, "'"},
        {"text at the very end without a line feed",
         key_event("14", "3", "1", "b", "b")
             .substr(0, key_event("14", "3", "1", "b", "b").find('\n', 80)),
         {"b"},
         "b"},
        {"releases only",
         "[14:     wl_keyboard] key: serial: 5; time: -3; key: 36; state: 0 (released)\n",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wev_pressed_keys(c.output), c.keys) << c.output;
        EXPECT_EQ(wev_typed_characters(c.output), c.typed) << c.output;
    }
}

TEST(WevOutput, PointerPositionAndOnePointerObjectsLines) {
    const std::string output =
        "[10:      wl_pointer] enter: serial: -7; surface: 12, x, y: 640.000000, 400.000000\n"
        "[10:      wl_pointer] motion: time: -2075485156; x, y: -3.500000, 12.250000\n"
        "[10:      wl_pointer] axis_source: 0 (wheel)\n"
        "[18:      wl_pointer] axis_source: 0 (wheel)\n";
    EXPECT_EQ(wev_last_position(output), (std::pair<double, double>{-3.5, 12.25}));
    EXPECT_EQ(wev_last_position("nothing"), (std::pair<double, double>{-1, -1}));
    EXPECT_EQ(wev_count_for_one_pointer(output, "axis_source: 0 (wheel)"), 1u);
    EXPECT_EQ(wev_count_for_one_pointer("no pointer", "axis_source"), 0u);
}

}  // namespace
}  // namespace tandrel::testing
