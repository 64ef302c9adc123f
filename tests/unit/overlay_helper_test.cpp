// The overlay helper's portable logic: the input stream and the shared state, the tick with
// its cursor-hide bookkeeping, and the whole run, against a recording desktop.
#include "overlay/helper.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_test_helpers.hpp"

namespace tandrel::overlay {
namespace {

using desktop_test::wait_until;

std::string settings_of(const OverlayState& state) {
    return json::to_wire(state.settings());
}

const std::string DEFAULTS =
    R"({"shape": "arrow", "letter": "A", "color": 4285304063, "size": 30.0})";

struct StreamCase {
    const char* name;
    std::vector<std::string> lines;
    bool active;
    std::string settings;
};

class InputStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InputStream, LinesChangeTheStateAsOneStepEach) {
    OverlayState state;
    for (const std::string& line : GetParam().lines)
        handle_line(state, line);
    EXPECT_EQ(state.active(), GetParam().active);
    EXPECT_EQ(settings_of(state), GetParam().settings);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, InputStream, ::testing::Values(
    StreamCase{"nothing_yet", {}, false, DEFAULTS},
    StreamCase{"active_alone_keeps_the_defaults", {R"({"active": true})"}, true, DEFAULTS},
    StreamCase{"settings_alone_leave_active_unchanged",
               {R"({"active": true})", R"({"settings": {"shape": "dot"}})"}, true,
               R"({"shape": "dot", "letter": "A", "color": 4285304063, "size": 30.0})"},
    StreamCase{"stored_while_inactive", {R"({"active": false, "settings": {"shape": "ring"}})"},
               false, R"({"shape": "ring", "letter": "A", "color": 4285304063, "size": 30.0})"},
    StreamCase{"null_keeps_the_current_value",
               {R"({"settings": {"size": 50}})", R"({"settings": {"size": null}})"}, false,
               R"({"shape": "arrow", "letter": "A", "color": 4285304063, "size": 50})"},
    StreamCase{"a_left_out_key_keeps_its_current_value_not_its_default",
               {R"({"settings": {"letter": "Q"}})", R"({"settings": {"shape": "letter"}})"}, false,
               R"({"shape": "letter", "letter": "Q", "color": 4285304063, "size": 30.0})"},
    StreamCase{"values_stored_as_they_came_and_other_keys_ignored",
               {R"({"settings": {"color": "#fff", "size": [1], "speed": 3}, "extra": 1})"}, false,
               R"({"shape": "arrow", "letter": "A", "color": "#fff", "size": [1]})"},
    StreamCase{"settings_that_are_no_object_leave_them_and_active_still_applies",
               {R"({"active": true, "settings": [1, 2]})", R"({"settings": null})"}, true, DEFAULTS},
    StreamCase{"lines_that_are_no_object_change_nothing",
               {"[1, 2]", "42", "null", "plain words", "", "   ", "\xff\xfe{}", R"({"active": )",
                R"("active")"}, false, DEFAULTS},
    StreamCase{"white_space_and_carriage_return_around_a_line",
               {" \t{\"active\": true}\r\n"}, true, DEFAULTS},
    StreamCase{"a_later_message_deactivates", {R"({"active": 1})", R"({"active": null})"}, false,
               DEFAULTS}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(InputStream, ActiveTakesTheTruthOfAnyValue) {
    // clang-format off
    const std::vector<std::pair<const char*, bool>> cases = {
        {"false", false}, {"null", false}, {"0", false}, {"0.0", false}, {"-0.0", false},
        {R"("")", false}, {"[]", false}, {"{}", false},
        {"true", true}, {"1", true}, {"-1", true}, {"0.5", true}, {R"("no")", true},
        {R"("false")", true}, {"[0]", true}, {R"({"a": 0})", true}, {"NaN", true},
        {"100000000000000000000000", true},
    };
    // clang-format on
    for (const auto& [value, expected] : cases) {
        OverlayState state;
        state.apply(json::parse(std::string(R"({"active": )") + (expected ? "false" : "true") + "}")
                        .as_object());
        EXPECT_TRUE(handle_line(state, std::string(R"({"active": )") + value + "}"));
        EXPECT_EQ(state.active(), expected) << value;
    }
}

// A pipe whose read end is a FILE*, as the helper's standard input.
class InputPipe {
  public:
    InputPipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        read_ = ::fdopen(fds[0], "r");
        write_fd_ = fds[1];
    }
    ~InputPipe() {
        close_write();
        std::fclose(read_);
    }
    std::FILE* read_end() const { return read_; }
    void write(const std::string& text) const {
        ASSERT_EQ(::write(write_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_write() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }

  private:
    std::FILE* read_ = nullptr;
    int write_fd_ = -1;
};

TEST(InputReader, AppliesEachLineAsItArrivesAndQuitsAtTheEndOfInput) {
    InputPipe input;
    OverlayState state;
    std::atomic<bool> should_quit{false};
    std::thread reader([&] { read_input(input.read_end(), state, should_quit); });

    input.write("{\"active\": true}\n");
    EXPECT_TRUE(wait_until([&] { return state.active(); }, 10.0))
        << "a whole line is applied without waiting for more input";
    input.write(R"({"settings": {"shape": "d)");
    input.write("ot\"}}\n{\"settings\": {\"letter\": \"Z\"}}");
    EXPECT_TRUE(wait_until([&] { return state.settings().find("shape")->as_string() == "dot"; }));
    EXPECT_EQ(state.settings().find("letter")->as_string(), "A")
        << "a line is applied only once its end has arrived";
    EXPECT_FALSE(should_quit.load());

    input.close_write();
    reader.join();
    EXPECT_TRUE(should_quit.load());
    EXPECT_EQ(state.settings().find("letter")->as_string(), "Z")
        << "a last line without a line end is still applied";
}

// What the recording desktop saw; it outlives the desktop, which the run owns.
struct DesktopRecord {
    std::vector<std::string> calls;
    std::atomic<int> hides_in_force{0};
    std::vector<bool> activity;   // each change of the held activity, in order
    std::string settings_at_end;  // the settings when the run loop ended
};

// The desktop as a list of calls; a pointer that the test places; a run loop that ticks every
// millisecond until the application is asked to terminate.
class RecordingDesktop final : public HelperPlatform {
  public:
    explicit RecordingDesktop(DesktopRecord& record) : record_(record) {}

    ScreenPoint pointer{500, 400};
    bool hide_works = true;
    bool terminate_fails = false;

    void start_application() override { call("start_application"); }
    void enable_background_cursor_hide(std::ostream& err) override {
        call("enable_background_cursor_hide");
        err << "cursor_overlay: bg-cursor hide unavailable: test\n";
    }
    void create_window(const OverlayState& overlay_state) override {
        call("create_window");
        state_ = &overlay_state;
    }
    void run(const std::function<void()>& tick) override {
        call("run");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!terminated_ && std::chrono::steady_clock::now() < deadline) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        record_.settings_at_end = json::to_wire(state_->settings());
    }
    void terminate() override {
        call("terminate");
        if (terminate_fails) throw std::runtime_error("no application");
        terminated_ = true;
    }
    bool window_visible() override { return visible_; }
    void show_window() override {
        call("show_window");
        visible_ = true;
    }
    void hide_window() override {
        call("hide_window");
        visible_ = false;
    }
    void move_window(ScreenPoint origin) override {
        call("move_window " + std::to_string(static_cast<int>(origin.x)) + " " +
             std::to_string(static_cast<int>(origin.y)));
    }
    ScreenPoint pointer_location() override { return pointer; }
    void request_redraw() override { call("redraw"); }
    bool hide_cursor() override {
        call(hide_works ? "hide_cursor" : "hide_cursor failed");
        if (hide_works) ++record_.hides_in_force;
        return hide_works;
    }
    void show_cursor() override {
        call("show_cursor");
        --record_.hides_in_force;
    }
    void hold_activity(bool held) override { record_.activity.push_back(held); }

  private:
    void call(std::string name) { record_.calls.push_back(std::move(name)); }

    DesktopRecord& record_;
    const OverlayState* state_ = nullptr;
    bool visible_ = false;
    bool terminated_ = false;
};

class HelperTick : public ::testing::Test {
  protected:
    DesktopRecord record;
    RecordingDesktop desktop{record};
    OverlayState state;
    std::atomic<bool> should_quit{false};
    Helper helper{desktop, state, should_quit};

    void message(const std::string& line) { ASSERT_TRUE(handle_line(state, line)); }
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            helper.tick();
    }
    using Calls = std::vector<std::string>;
    Calls take() { return std::exchange(record.calls, {}); }
};

TEST_F(HelperTick, BeforeAnyMessageTheWindowStaysHiddenAndTheCursorAlone) {
    ticks(5);
    EXPECT_EQ(take(), Calls{});
}

TEST_F(HelperTick, ActiveTicksFollowThePointerAndHideTheCursorOnce) {
    message(R"({"active": true})");
    helper.tick();
    EXPECT_EQ(take(), (Calls{"move_window 390 290", "show_window", "redraw", "hide_cursor"}));
    desktop.pointer = {10.5, -20};
    ticks(3);
    EXPECT_EQ(take(), (Calls{"move_window -99 -130", "redraw", "move_window -99 -130", "redraw",
                             "move_window -99 -130", "redraw"}));
    EXPECT_TRUE(helper.cursor_hidden());
    EXPECT_EQ(record.hides_in_force, 1);
}

TEST_F(HelperTick, InactiveTicksHideTheWindowAndShowTheCursorAtMostOnce) {
    message(R"({"active": true})");
    ticks(2);
    take();
    message(R"({"active": 0})");
    ticks(4);
    EXPECT_EQ(take(), (Calls{"hide_window", "show_cursor"}));
    EXPECT_EQ(record.hides_in_force, 0);
    message(R"({"active": "no"})");
    helper.tick();
    EXPECT_EQ(take(), (Calls{"move_window 390 290", "show_window", "redraw", "hide_cursor"}));
}

TEST_F(HelperTick, AHideThatCannotBeMadeIsTriedAgainAtTheNextActiveTick) {
    desktop.hide_works = false;
    message(R"({"active": true})");
    ticks(2);
    EXPECT_FALSE(helper.cursor_hidden());
    desktop.hide_works = true;
    helper.tick();
    EXPECT_TRUE(helper.cursor_hidden());
    EXPECT_EQ(take(), (Calls{"move_window 390 290", "show_window", "redraw", "hide_cursor failed",
                             "move_window 390 290", "redraw", "hide_cursor failed",
                             "move_window 390 290", "redraw", "hide_cursor"}));
    message(R"({"active": false})");
    helper.tick();
    EXPECT_EQ(record.hides_in_force, 0);
}

// Another program that changes the cursor shows it again: the hide is renewed every
// REHIDE_TICKS active ticks, as a show and a hide within one tick, so that at most one hide is
// ever held.
TEST_F(HelperTick, TheHideIsRenewedEveryHalfSecondWhileActive) {
    message(R"({"active": true})");
    helper.tick();
    take();
    std::vector<int> renewed_at;
    for (int tick = 1; tick <= 3 * REHIDE_TICKS; ++tick) {
        helper.tick();
        const Calls calls = take();
        if (calls.size() > 2) {
            EXPECT_EQ(calls, (Calls{"move_window 390 290", "redraw", "show_cursor", "hide_cursor"}))
                << tick;
            renewed_at.push_back(tick);
        }
        EXPECT_EQ(record.hides_in_force, 1) << tick;
    }
    EXPECT_EQ(renewed_at, (std::vector<int>{REHIDE_TICKS, 2 * REHIDE_TICKS, 3 * REHIDE_TICKS}));
    EXPECT_DOUBLE_EQ(REHIDE_TICKS * TICK_SECONDS, 0.5);
}

// App Nap would throttle the 60 Hz tick of a background program: an activity is held while a
// glyph is shown, and let go when it is hidden or the helper ends.
TEST_F(HelperTick, AnActivityIsHeldWhileTheGlyphIsShown) {
    ticks(3);
    EXPECT_EQ(record.activity, std::vector<bool>{});
    message(R"({"active": true})");
    ticks(5);
    EXPECT_EQ(record.activity, std::vector<bool>{true});
    message(R"({"active": false})");
    ticks(5);
    EXPECT_EQ(record.activity, (std::vector<bool>{true, false}));
    message(R"({"active": true})");
    helper.tick();
    should_quit.store(true);
    helper.tick();
    EXPECT_EQ(record.activity, (std::vector<bool>{true, false, true, false}));
}

TEST_F(HelperTick, TheEndOfInputShowsTheCursorAndTerminatesAtTheNextTick) {
    message(R"({"active": true})");
    helper.tick();
    take();
    should_quit.store(true);
    helper.tick();
    EXPECT_EQ(take(), (Calls{"show_cursor", "terminate"}));
    EXPECT_EQ(record.hides_in_force, 0);
}

TEST_F(HelperTick, ATerminationThatFailsEndsTheProcessWithStatusZero) {
    desktop.terminate_fails = true;
    should_quit.store(true);
    EXPECT_EXIT(helper.tick(), ::testing::ExitedWithCode(0), "");
}

TEST(HelperRun, WithoutItsToolkitTheHelperWritesOneLineAndExitsWithStatusThree) {
    std::ostringstream err;
    const PlatformLoader missing = []() -> std::unique_ptr<HelperPlatform> {
        throw ToolkitUnavailable("AppKit", "cannot open the display");
    };
    EXPECT_EQ(run_helper(missing, stdin, err), 3);
    EXPECT_EQ(err.str(), "cursor_overlay: AppKit unavailable: cannot open the display\n");
}

TEST(HelperRun, StartsInOrderFollowsItsInputAndEndsWithItRestoringTheCursor) {
    InputPipe input;
    DesktopRecord record;
    const PlatformLoader load = [&record]() -> std::unique_ptr<HelperPlatform> {
        return std::make_unique<RecordingDesktop>(record);
    };
    std::ostringstream err;
    int status = -1;
    input.write("{\"active\": true, \"settings\": {\"shape\": \"dot\"}}\n");
    std::thread run([&] { status = run_helper(load, input.read_end(), err); });
    EXPECT_TRUE(wait_until([&] { return record.hides_in_force == 1; }, 10.0));
    input.close_write();
    run.join();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.str(), "cursor_overlay: bg-cursor hide unavailable: test\n");
    const auto& calls = record.calls;
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"start_application", "enable_background_cursor_hide",
                                        "create_window", "run"}));
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"show_cursor", "terminate"}));
    EXPECT_EQ(record.hides_in_force, 0);
    EXPECT_EQ(record.settings_at_end,
              R"({"shape": "dot", "letter": "A", "color": 4285304063, "size": 30.0})");
}

}  // namespace
}  // namespace tandrel::overlay
