// The overlay controller against real child processes: small shell programs that record their
// input, end at once, ignore the end of their input or close it early.
#include "overlay/overlay_controller.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_helpers.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::overlay {
namespace {

using desktop_test::LogCapture;
using desktop_test::wait_until;
using testing::child_waitable;
using testing::process_ended;

json::Object parse_object(const std::string& text) {
    return json::parse(text).as_object();
}

struct CleaningCase {
    const char* name;
    const char* settings;
    const char* cleaned;
};

class Cleaning : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(Cleaning, KeepsTheNonNullAppearanceKeysInTheirOwnOrder) {
    const CleaningCase& c = GetParam();
    EXPECT_EQ(json::to_wire(clean_settings(parse_object(c.settings))), c.cleaned);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, Cleaning, ::testing::Values(
    CleaningCase{"empty", R"({})", R"({})"},
    CleaningCase{"nulls_and_unknown_keys_dropped",
                 R"({"letter": null, "color": 4285304063, "speed": 2})", R"({"color": 4285304063})"},
    CleaningCase{"phone_order_ignored", R"({"size": 24, "shape": "dot"})",
                 R"({"shape": "dot", "size": 24})"},
    CleaningCase{"values_passed_through_unconverted",
                 R"({"color": "#ff0000", "size": [1], "letter": {"a": 1}, "shape": false})",
                 R"({"shape": false, "letter": {"a": 1}, "color": "#ff0000", "size": [1]})"},
    CleaningCase{"all_four", R"({"size": 30.5, "color": -1, "letter": "Q", "shape": "letter"})",
                 R"({"shape": "letter", "letter": "Q", "color": -1, "size": 30.5})"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> messages(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        out.push_back(line.level + " " + line.message);
    return out;
}

class OverlayControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A broken pipe must not end the process, whatever the test runner set up.
        previous_sigpipe_ = ::signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override { ::signal(SIGPIPE, previous_sigpipe_); }

    // A helper program that records its arguments and then runs `body`.
    std::string helper(const std::string& name, const std::string& body) {
        desktop_test::write_recording_program(dir.path(), name, body);
        return dir.file(name);
    }
    // A helper that copies its input to `<name>.in` line by line and exits at its end.
    std::string recorder(const std::string& name = "recorder") {
        return helper(name, "exec cat >> '" + dir.file(name + ".in") + "'\n");
    }
    std::vector<std::string> received(const std::string& name = "recorder") const {
        return lines_of(dir.file(name + ".in"));
    }
    bool received_count(std::size_t count, const std::string& name = "recorder") const {
        return wait_until([&] { return received(name).size() >= count; }, 10.0);
    }

    testing::TempDir dir;
    LogCapture log;

  private:
    void (*previous_sigpipe_)(int) = SIG_DFL;
};

TEST_F(OverlayControllerTest, AppliesStartTheHelperOnceAndStreamOneLinePerMessage) {
    OverlayController controller(recorder());
    controller.deactivate();
    EXPECT_TRUE(desktop_test::recorded_calls(dir.path(), "recorder").empty())
        << "deactivate before any apply starts nothing";

    controller.apply(json::Object{});
    controller.apply(parse_object(R"({"letter": null, "color": 4285304063, "speed": 2})"));
    controller.apply(
        parse_object(R"({"size": 24, "shape": "dot", "letter": "\u00e9\ud83d\ude00"})"));
    controller.deactivate();
    controller.apply(parse_object(R"({"color": "#ff0000"})"));
    ASSERT_TRUE(received_count(5));
    EXPECT_EQ(
        received(),
        (std::vector<std::string>{
            R"({"active": true, "settings": {}})",
            R"({"active": true, "settings": {"color": 4285304063}})",
            R"({"active": true, "settings": {"shape": "dot", "letter": "\u00e9\ud83d\ude00", "size": 24}})",
            R"({"active": false})",
            R"({"active": true, "settings": {"color": "#ff0000"}})",
        }));

    const auto calls = desktop_test::recorded_calls(dir.path(), "recorder");
    ASSERT_EQ(calls.size(), 1u) << "one helper for every message";
    EXPECT_EQ(calls[0], std::vector<std::string>{HELPER_SENTINEL});
    const auto pid = controller.helper_pid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(messages(log), std::vector<std::string>{"INFO cursor overlay: helper started (pid=" +
                                                      std::to_string(*pid) + ")"});
    EXPECT_FALSE(controller.disabled());
}

TEST_F(OverlayControllerTest, ConcurrentCallsShareOneHelperAndWriteWholeLines) {
    OverlayController controller(recorder());
    const json::Object dot = parse_object(R"({"shape": "dot", "size": 24})");
    controller.apply(dot);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (i % 2 == 0) {
                    controller.apply(dot);
                } else {
                    controller.deactivate();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(received_count(101));
    const auto lines = received();
    EXPECT_EQ(lines.size(), 101u);
    const std::string shown = R"({"active": true, "settings": {"shape": "dot", "size": 24}})";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1 + 4 * 13);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), R"({"active": false})"), 4 * 12);
    EXPECT_EQ(desktop_test::recorded_calls(dir.path(), "recorder").size(), 1u);
    controller.stop();
}

TEST_F(OverlayControllerTest, StopClosesTheInputAndALaterApplyStartsANewHelper) {
    OverlayController controller(recorder());
    const auto started = std::chrono::steady_clock::now();
    controller.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500))
        << "nothing to stop";

    controller.apply(json::Object{});
    const long first = *controller.helper_pid();
    ASSERT_TRUE(received_count(1));
    const auto stopping = std::chrono::steady_clock::now();
    controller.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1500))
        << "a helper that ends with its input is not waited for the full time";
    EXPECT_TRUE(process_ended(first));
    EXPECT_FALSE(controller.helper_pid());
    controller.deactivate();

    controller.apply(parse_object(R"({"shape": "ring"})"));
    ASSERT_TRUE(received_count(2));
    EXPECT_NE(*controller.helper_pid(), first);
    EXPECT_EQ(received().back(), R"({"active": true, "settings": {"shape": "ring"}})");
    EXPECT_EQ(desktop_test::recorded_calls(dir.path(), "recorder").size(), 2u);
    controller.stop();
}

TEST_F(OverlayControllerTest, StopTerminatesAHelperThatIgnoresTheEndOfItsInputAfterTwoSeconds) {
    const std::string marks = dir.file("marks");
    OverlayController controller(helper(
        "stubborn", "trap 'echo terminated >> " + marks + "; exit 0' TERM\ncat > /dev/null\n" +
                        "echo input-ended >> " + marks + "\nwhile :; do sleep 0.05; done\n"));
    controller.apply(json::Object{});
    const long pid = *controller.helper_pid();

    const auto stopping = std::chrono::steady_clock::now();
    controller.stop();
    const auto took = std::chrono::steady_clock::now() - stopping;
    EXPECT_GE(took, std::chrono::milliseconds(1950));
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << "the terminate request is not waited for";
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, 10.0));
    EXPECT_EQ(lines_of(marks), (std::vector<std::string>{"input-ended", "terminated"}));
    EXPECT_FALSE(controller.disabled()) << "stop never touches the flag";
}

struct EndedHelperCase {
    const char* name;
    const char* body;
    const char* code;
};

class EndedHelper : public OverlayControllerTest,
                    public ::testing::WithParamInterface<EndedHelperCase> {};

TEST_P(EndedHelper, IsReportedOnceByTheNextApplyAndDisablesTheController) {
    // The helper ends only after the first message reached it. One that ended sooner, while the
    // controller was still starting it, is found ended by that first send, which reaps it and
    // disables the controller without a word; the end is then no longer waitable here.
    OverlayController controller(helper("ends", std::string("read -r line\n") + GetParam().body));
    controller.apply(json::Object{});
    const long pid = *controller.helper_pid();
    // Ended as the controller sees it: its wait reports the end (the process state in /proc
    // can show the end a moment earlier).
    ASSERT_TRUE(wait_until([&] { return child_waitable(pid); }, 10.0));

    controller.deactivate();
    EXPECT_FALSE(controller.disabled()) << "deactivate leaves an ended helper alone";
    EXPECT_EQ(messages(log).size(), 1u);

    controller.apply(json::Object{});
    controller.apply(json::Object{});
    controller.deactivate();
    EXPECT_TRUE(controller.disabled());
    EXPECT_EQ(messages(log),
              (std::vector<std::string>{
                  "INFO cursor overlay: helper started (pid=" + std::to_string(pid) + ")",
                  std::string("WARNING cursor overlay: helper exited (code ") + GetParam().code +
                      "); desktop cursor mirroring disabled"}));
    EXPECT_EQ(desktop_test::recorded_calls(dir.path(), "ends").size(), 1u);

    controller.stop();
    controller.apply(json::Object{});
    EXPECT_EQ(desktop_test::recorded_calls(dir.path(), "ends").size(), 1u)
        << "a disabled controller never starts a helper again";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Helpers, EndedHelper, ::testing::Values(
    EndedHelperCase{"exit_status", "exit 3\n", "3"},
    EndedHelperCase{"clean_exit", "exit 0\n", "0"},
    EndedHelperCase{"killed_by_signal", "kill -9 $$\n", "-9"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST_F(OverlayControllerTest, AHelperThatCannotStartDisablesTheControllerWithOneWarning) {
    OverlayController controller(dir.file("no-such-helper"));
    controller.apply(json::Object{});
    controller.apply(json::Object{});
    controller.deactivate();
    controller.stop();
    controller.apply(json::Object{});
    EXPECT_TRUE(controller.disabled());
    const auto lines = messages(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARNING cursor overlay: failed to start helper (", 0), 0u);
    EXPECT_NE(lines[0].find("no-such-helper"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("); desktop cursor mirroring disabled"), std::string::npos);
}

TEST_F(OverlayControllerTest, AHelperThatClosesItsInputBreaksThePipeWithoutHarmingTheServer) {
    const std::string marks = dir.file("marks");
    // It lets go of its input once the first message reached it; letting go sooner would break
    // that first write instead.
    OverlayController controller(
        helper("closer", "read -r line\nexec 0<&-\necho closed >> " + marks + "\nexec sleep 30\n"));
    controller.apply(json::Object{});
    ASSERT_TRUE(wait_until([&] { return lines_of(marks).size() == 1; }, 10.0));
    const long pid = *controller.helper_pid();

    // The first write after the helper let go of its input: SIGPIPE would end this process.
    controller.apply(parse_object(R"({"shape": "dot"})"));
    EXPECT_TRUE(controller.disabled());
    const auto lines = messages(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "WARNING cursor overlay: helper pipe broke (Broken pipe); disabling");
    EXPECT_FALSE(process_ended(pid));

    // A running helper is still used although the controller is disabled.
    controller.deactivate();
    EXPECT_EQ(messages(log).size(), 3u);
    controller.stop();
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, 10.0));
    controller.apply(json::Object{});
    EXPECT_EQ(desktop_test::recorded_calls(dir.path(), "closer").size(), 1u);
}

}  // namespace
}  // namespace tandrel::overlay
