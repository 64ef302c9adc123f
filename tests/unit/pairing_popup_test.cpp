// The pairing popup's gate (one dialog at a time, the per-code cooldown, pruning), its dialog
// thread, and the macOS and Linux back-ends with fake and fake-on-PATH programs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_helpers.hpp"
#include "pairing_popup/dialog_gate.hpp"
#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "pairing_popup/text.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::pairing_popup::detail {
namespace {

using desktop_test::EnvOverride;
using desktop_test::LogCapture;
using desktop_test::recorded_calls;
using desktop_test::wait_until;
using desktop_test::write_recording_program;

const log::Logger& test_log() {
    static const log::Logger logger("tandrel");
    return logger;
}

// A dialog that stays open until released, recording what it was given.
class FakeDialog {
  public:
    struct Shown {
        std::string code, message, title, thread_name;
    };

    DialogGate::Dialog dialog() {
        return
            [this](const std::string& code, const std::string& message, const std::string& title) {
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                std::unique_lock<std::mutex> lock(mutex_);
                shown_.push_back({code, message, title, name});
                changed_.wait(lock, [this] { return released_ > 0 || release_all_; });
                if (!release_all_) --released_;
                if (!fail_with_.empty()) throw std::runtime_error(fail_with_);
            };
    }

    void release_one() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void release_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_all_ = true;
        changed_.notify_all();
    }
    void fail_with(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_with_ = std::move(what);
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int released_ = 0;
    bool release_all_ = false;
    std::string fail_with_;
    std::vector<Shown> shown_;
};

class DialogGateTest : public ::testing::Test {
  protected:
    ~DialogGateTest() override {
        fake.release_all();
        wait_until([this] { return !gate.active(); });
    }

    // Shows `code` at time `at` and, when it launched, lets the dialog close.
    bool show_and_close(const std::string& code, double at) {
        now = at;
        bool launched = gate.show(code, "", "", DEFAULT_TITLE);
        if (launched) {
            fake.release_one();
            EXPECT_TRUE(wait_until([this] { return !gate.active(); }));
        }
        return launched;
    }

    FakeDialog fake;
    std::atomic<double> now{1000.0};
    // A dialog up for 50 ms counts as shown: the fake ones stay up until released.
    DialogGate gate{fake.dialog(), [this] { return now.load(); }, test_log(), 0.05};
};

TEST_F(DialogGateTest, RunsTheDialogOnItsOwnNamedThread) {
    EXPECT_TRUE(gate.show("123456", "Pixel", "10.0.0.2", "Title"));
    ASSERT_TRUE(wait_until([this] { return fake.shown().size() == 1; }));
    auto shown = fake.shown()[0];
    EXPECT_EQ(shown.code, "123456");
    EXPECT_EQ(shown.message, format_pairing_message("123456", "Pixel", "10.0.0.2"));
    EXPECT_EQ(shown.title, "Title");
    EXPECT_EQ(shown.thread_name, "pairing-popup");
    EXPECT_TRUE(gate.active());
}

TEST_F(DialogGateTest, OneDialogAtATimeAndHeldBackCallsAreNotRecorded) {
    EXPECT_TRUE(gate.show("111111", "", "", DEFAULT_TITLE));
    EXPECT_FALSE(gate.show("222222", "", "", DEFAULT_TITLE));
    EXPECT_FALSE(gate.show("111111", "", "", DEFAULT_TITLE));
    EXPECT_EQ(gate.recorded_codes(), std::vector<std::string>{"111111"});

    fake.release_one();
    ASSERT_TRUE(wait_until([this] { return !gate.active(); }));
    EXPECT_TRUE(show_and_close("222222", 1000.0)) << "dropped while open, not cooled down";
    EXPECT_EQ(fake.shown().size(), 2u);
}

TEST_F(DialogGateTest, SameCodeWaitsTwentySecondsFromItsLaunch) {
    EXPECT_TRUE(show_and_close("123456", 1000.0));
    EXPECT_FALSE(show_and_close("123456", 1019.9));
    EXPECT_EQ(gate.last_shown("123456"), 1000.0);
    EXPECT_TRUE(show_and_close("654321", 1019.9)) << "another code is not held back";
    EXPECT_TRUE(show_and_close("123456", 1020.0));
    EXPECT_EQ(gate.last_shown("123456"), 1020.0);
}

TEST_F(DialogGateTest, CooldownCountsFromTheLaunchNotTheClose) {
    now = 1000.0;
    EXPECT_TRUE(gate.show("123456", "", "", DEFAULT_TITLE));
    now = 1030.0;  // the dialog stayed open for 30 seconds
    fake.release_one();
    ASSERT_TRUE(wait_until([this] { return !gate.active(); }));
    EXPECT_TRUE(show_and_close("123456", 1030.0));
}

TEST_F(DialogGateTest, PrunesTheOldestThirtyTwoBeyondSixtyFourCodes) {
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(show_and_close("code" + std::to_string(i), 1000.0 + i));
    EXPECT_EQ(gate.recorded_codes().size(), 64u);
    ASSERT_TRUE(show_and_close("code64", 2000.0));
    auto codes = gate.recorded_codes();
    ASSERT_EQ(codes.size(), 33u);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(codes[static_cast<std::size_t>(i)], "code" + std::to_string(32 + i));
}

TEST_F(DialogGateTest, PruningKeepsEntryOrderAmongEqualTimes) {
    // An older code re-shown later keeps its place in the record but has the newest time.
    ASSERT_TRUE(show_and_close("first", 500.0));
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(show_and_close("same" + std::to_string(i), 1000.0));
    ASSERT_TRUE(show_and_close("first", 1000.0));
    ASSERT_TRUE(show_and_close("last", 1000.0));
    auto codes = gate.recorded_codes();
    ASSERT_EQ(codes.size(), 33u);
    // All 65 share the time 1000.0; the first 32 in entry order ("first", same0..same30) go.
    EXPECT_EQ(codes.front(), "same31");
    EXPECT_EQ(codes.back(), "last");
}

TEST_F(DialogGateTest, AFailingDialogIsLoggedAndOpensTheGate) {
    LogCapture logs;
    fake.fail_with("no display here");
    EXPECT_TRUE(show_and_close("123456", 1000.0));
    EXPECT_EQ(logs.lines(), (std::vector<LogCapture::Line>{
                                {"INFO", "tandrel", "pairing popup failed: no display here"}}));
    EXPECT_TRUE(show_and_close("654321", 1000.0));
}

// A dialog that stays up counts as shown; one whose program ends at once (no display) does
// not; and the ordered stop's end_all closes whatever is open and waits for it.
TEST(DialogGateShown, OnlyADialogThatIsUpCountsAndEndAllClosesIt) {
    std::atomic<bool> closed{false};
    DialogGate gate(
        DialogGate::ClosableDialog([&](const std::string& code, const std::string&,
                                       const std::string&,
                                       const std::shared_ptr<platform::Cancellation>& close) {
            if (code == "failing") throw std::runtime_error("cannot open display");
            if (code == "quick") return;
            while (!close->cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            closed = true;
        }),
        [] { return platform::monotonic_seconds(); }, test_log());
    const struct {
        const char* code;
        bool shown;
    } cases[] = {{"failing", false}, {"quick", false}, {"stays", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(gate.show(c.code, "Phone", "10.0.0.2", DEFAULT_TITLE), c.shown);
    }
    EXPECT_TRUE(gate.active());
    gate.end_all();
    EXPECT_TRUE(closed) << "end_all returned before the dialog was gone";
    EXPECT_FALSE(gate.active());
    gate.end_all();  // nothing open: returns at once
}

TEST_F(DialogGateTest, MissingCodeIsRecordedUnderTheEmptyText) {
    EXPECT_TRUE(gate.show("", "", "", DEFAULT_TITLE));
    ASSERT_TRUE(wait_until([this] { return fake.shown().size() == 1; }));
    const std::string message = fake.shown()[0].message;
    EXPECT_EQ(message.substr(message.rfind('\n')), "\n      ");
    EXPECT_EQ(gate.recorded_codes(), std::vector<std::string>{""});
}

TEST_F(DialogGateTest, OfSimultaneousCallsExactlyOneLaunches) {
    std::atomic<int> launched{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            if (gate.show("code" + std::to_string(i % 2), "", "", DEFAULT_TITLE)) ++launched;
        });
    }
    go = true;
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(launched.load(), 1);
    EXPECT_EQ(gate.recorded_codes().size(), 1u);
}

// --- macOS back-end, with a fake runner -------------------------------------------------

struct FakeRunner {
    struct Call {
        std::vector<std::string> argv;
        platform::RunOptions options;
    };
    std::vector<Call> calls;
    std::function<platform::RunResult(const std::vector<std::string>&)> answer;

    DialogEnv env() {
        DialogEnv result;
        result.run = [this](const std::vector<std::string>& argv,
                            const platform::RunOptions& options) {
            calls.push_back({argv, options});
            return answer(argv);
        };
        result.logger = &test_log();
        return result;
    }
};

platform::RunResult finished(int status, std::string out, std::string err = "") {
    platform::RunResult result;
    result.exit_status = status;
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
}

TEST(MacosDialog, RunsOsascriptWithTheScriptAndTheTimeLimit) {
    LogCapture logs;
    FakeRunner runner;
    runner.answer = [](const auto&) { return finished(0, "button returned:OK\n"); };
    const std::string message = format_pairing_message("123456", "Pixel", "10.0.0.2");
    show_macos("123456", message, DEFAULT_TITLE, runner.env());

    ASSERT_EQ(runner.calls.size(), 1u) << "OK copies nothing";
    EXPECT_EQ(runner.calls[0].argv,
              (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                        macos_dialog_script(message, DEFAULT_TITLE)}));
    EXPECT_EQ(runner.calls[0].options.timeout_seconds, 180.0);
    EXPECT_EQ(runner.calls[0].options.out, platform::Output::capture);
    EXPECT_EQ(runner.calls[0].options.err, platform::Output::capture);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(MacosDialog, CopyCodePutsTheBareCodeOnTheClipboard) {
    for (bool pbcopy_missing : {false, true}) {
        LogCapture logs;
        FakeRunner runner;
        runner.answer = [&](const std::vector<std::string>& argv) {
            if (argv[0] == "/usr/bin/pbcopy" && pbcopy_missing)
                throw platform::ProgramNotFound("pbcopy");
            return finished(0,
                            argv[0] == "/usr/bin/osascript" ? "button returned:Copy code\n" : "");
        };
        show_macos(" 012345 ", "message", DEFAULT_TITLE, runner.env());
        ASSERT_EQ(runner.calls.size(), 2u);
        EXPECT_EQ(runner.calls[1].argv, std::vector<std::string>{"/usr/bin/pbcopy"});
        EXPECT_EQ(runner.calls[1].options.input, std::optional<std::string>("012345"));
        EXPECT_EQ(runner.calls[1].options.timeout_seconds, 5.0);
        EXPECT_TRUE(logs.lines().empty());
    }
}

TEST(MacosDialog, FailuresBecomeLogLines) {
    struct Case {
        const char* name;
        std::function<platform::RunResult(const std::vector<std::string>&)> answer;
        LogCapture::Line line;
    };
    const Case cases[] = {
        {"osascript missing",
         [](const auto&) -> platform::RunResult {
             throw platform::ProgramNotFound("osascript: program not found");
         },
         {"INFO", "tandrel", "pairing popup (macOS) unavailable: osascript: program not found"}},
        {"over its time",
         [](const auto&) {
             platform::RunResult result;
             result.timed_out = true;
             return result;
         },
         {"INFO", "tandrel",
          "pairing popup (macOS) unavailable: osascript timed out after 180 seconds"}},
        {"error status",
         [](const auto&) { return finished(1, "", "  execution error: denied (-1743)\n "); },
         {"WARNING", "tandrel",
          "pairing popup (macOS) could not display (code is in the log/tray): execution "
          "error: denied (-1743)"}},
        {"error status without text",
         [](const auto&) { return finished(1, "button returned:Copy code"); },
         {"WARNING", "tandrel",
          "pairing popup (macOS) could not display (code is in the log/tray): "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        FakeRunner runner;
        runner.answer = c.answer;
        show_macos("123456", "message", DEFAULT_TITLE, runner.env());
        EXPECT_EQ(runner.calls.size(), 1u) << "no clipboard after a failure";
        EXPECT_EQ(logs.lines(), std::vector<LogCapture::Line>{c.line});
    }
}

TEST(MacosDialog, OtherFailuresReachTheDialogThread) {
    FakeRunner runner;
    runner.answer = [](const auto&) -> platform::RunResult {
        throw platform::SpawnFailed("osascript: Permission denied");
    };
    EXPECT_THROW(show_macos("1", "m", "t", runner.env()), platform::SpawnFailed);
}

// --- Linux back-end, with fake programs on PATH ------------------------------------------

class LinuxDialogTest : public ::testing::Test {
  protected:
    LinuxDialogTest() : sleep_path_(platform::find_program("sleep").value_or("/bin/sleep")) {
        use_fresh_folder();
    }

    // Starts over with an empty folder of fake programs.
    void use_fresh_folder() { folders_.push_back(std::make_unique<testing::TempDir>()); }
    const std::string& folder() const { return folders_.back()->path(); }

    void install(const std::string& name, const std::string& then) {
        write_recording_program(folder(), name, then);
    }
    void install_hanging(const std::string& name) {
        install(name, "exec " + sleep_path_ + " 30\n");
    }
    std::vector<std::vector<std::string>> calls(const std::string& name) {
        return recorded_calls(folder(), name);
    }

    // The dialog with the fake programs alone on PATH and a time limit of 0.3 seconds.
    void show() {
        DialogEnv env;
        env.dialog_time_limit_s = 0.3;
        env.logger = &test_log();
        EnvOverride path("PATH", folder());
        show_linux(MESSAGE, TITLE, env);
    }

    static constexpr const char* MESSAGE =
        "AT&T wants to pair with this PC.\n\nEnter this code on your phone:\n      1 2";
    static constexpr const char* TITLE = "Tandrel \xE2\x80\x94 Pair";

  private:
    std::vector<std::unique_ptr<testing::TempDir>> folders_;
    std::string sleep_path_;
};

const LogCapture::Line NONE_FOUND{
    "INFO", "tandrel",
    "pairing popup (Linux): no zenity/kdialog/notify-send; code is in the log/tray"};

TEST_F(LinuxDialogTest, NoProgramAtAllIsOneInfoLine) {
    LogCapture logs;
    show();
    EXPECT_EQ(logs.lines(), std::vector<LogCapture::Line>{NONE_FOUND});
}

TEST_F(LinuxDialogTest, AProgramThatEndsWithAnyStatusEndsTheAttempt) {
    install("zenity", "echo 'cannot open display' >&2; exit 1\n");
    install("kdialog", "exit 0\n");
    install("notify-send", "exit 0\n");
    LogCapture logs;
    show();
    ASSERT_EQ(calls("zenity").size(), 1u);
    EXPECT_EQ(calls("zenity")[0], (std::vector<std::string>{"--info", "--no-markup", "--title",
                                                            TITLE, "--text", MESSAGE}));
    EXPECT_TRUE(calls("kdialog").empty());
    EXPECT_TRUE(calls("notify-send").empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(LinuxDialogTest, MissingOrTimedOutProgramsHandOverToTheNext) {
    struct Case {
        const char* name;
        bool zenity_hangs;  // else it is missing
        bool kdialog_hangs;
    };
    const Case cases[] = {
        {"both missing", false, false},
        {"zenity over time, kdialog missing", true, false},
        {"zenity missing, kdialog over time", false, true},
        {"both over time", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_fresh_folder();
        if (c.zenity_hangs) install_hanging("zenity");
        if (c.kdialog_hangs) install_hanging("kdialog");
        install("notify-send", "exit 0\n");
        LogCapture logs;
        show();
        EXPECT_EQ(calls("zenity").size(), c.zenity_hangs ? 1u : 0u);
        EXPECT_EQ(calls("kdialog").size(), c.kdialog_hangs ? 1u : 0u);
        ASSERT_EQ(calls("notify-send").size(), 1u);
        EXPECT_EQ(calls("notify-send")[0],
                  (std::vector<std::string>{"--", TITLE,
                                            "AT&amp;T wants to pair with this PC.\n\nEnter this "
                                            "code on your phone:\n      1 2"}));
        EXPECT_TRUE(logs.lines().empty());
    }
}

TEST_F(LinuxDialogTest, AllOverTimeIsOneInfoLine) {
    install_hanging("zenity");
    install_hanging("kdialog");
    install_hanging("notify-send");
    LogCapture logs;
    show();
    EXPECT_EQ(calls("zenity").size(), 1u);
    EXPECT_EQ(calls("kdialog").size(), 1u);
    EXPECT_EQ(calls("notify-send").size(), 1u);
    EXPECT_EQ(logs.lines(), std::vector<LogCapture::Line>{NONE_FOUND});
}

TEST_F(LinuxDialogTest, KdialogGetsRichTextThatShowsLiterally) {
    install("kdialog", "exit 0\n");
    show();
    auto kdialog = calls("kdialog");
    ASSERT_EQ(kdialog.size(), 1u);
    EXPECT_EQ(kdialog[0], (std::vector<std::string>{
                              "--title", TITLE, "--msgbox",
                              "<qt>AT&amp;T wants to pair with this PC.<br><br>Enter this code "
                              "on your phone:<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;1 2</qt>"}));
}

}  // namespace
}  // namespace tandrel::pairing_popup::detail
