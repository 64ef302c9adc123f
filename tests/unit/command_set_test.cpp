// The command set against the recording backend: every command's reply, compared whole in
// wire form, and the exact input events it injected (none when a command is refused).
#include "commands/command_set.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_helpers.hpp"
#include "foundation/json.hpp"
#include "input/recording_backend.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::commands {
namespace {

using input::Event;
using Events = std::vector<Event>;

json::Object parse_command(const std::string& text) {
    return json::parse(text).as_object();
}

// A command set on a fresh recording backend, for one platform.
struct Desk {
    explicit Desk(std::string platform_id = "linux",
                  std::shared_ptr<overlay::Overlay> overlay = nullptr)
        : backend(input::make_recording_backend()),
          commands(backend, std::move(overlay), std::move(platform_id)) {}

    std::string run(const std::string& command, HeldInputs* held = nullptr) {
        return json::to_wire(commands.handle_command(parse_command(command), held));
    }
    Events keyboard() const { return input::recording_keyboard(*backend)->events(); }
    Events mouse() const { return input::recording_mouse(*backend)->events(); }

    std::shared_ptr<input::Backend> backend;
    CommandSet commands;
};

constexpr const char* OK = R"({"ok": true})";

// {"ok": false, "error": <text>} in wire form.
std::string error(const std::string& text) {
    return "{\"ok\": false, \"error\": " + json::to_wire(json::Value(text)) + "}";
}

Events press_release(const std::string& name) {
    return {Event::press(name), Event::release(name)};
}

struct Case {
    const char* what;
    std::string command;
    std::string reply;
    Events keyboard;
    Events mouse;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class CommandCase : public ::testing::TestWithParam<Case> {};

TEST_P(CommandCase, RepliesAndInjectsExactly) {
    const Case& c = GetParam();
    Desk desk;
    EXPECT_EQ(desk.run(c.command), c.reply);
    EXPECT_EQ(desk.keyboard(), c.keyboard);
    EXPECT_EQ(desk.mouse(), c.mouse);
}

const Case keyboard_cases[] = {
    {"chord pressed in order, released in reverse",
     R"({"type": "hotkey", "keys": ["cmd", "c"]})",
     OK,
     {Event::press("cmd"), Event::press("c"), Event::release("c"), Event::release("cmd")},
     {}},
    {"chord of eight keys",
     R"({"type": "hotkey", "keys": ["ctrl", "alt", "shift", "a", "b", "c", "d", "e"]})",
     OK,
     {Event::press("ctrl"), Event::press("alt"), Event::press("shift"), Event::press("a"),
      Event::press("b"), Event::press("c"), Event::press("d"), Event::press("e"),
      Event::release("e"), Event::release("d"), Event::release("c"), Event::release("b"),
      Event::release("a"), Event::release("shift"), Event::release("alt"), Event::release("ctrl")},
     {}},
    {"chord names looked up without case",
     R"({"type": "hotkey", "keys": ["Control", "PageDown"]})",
     OK,
     {Event::press("ctrl"), Event::press("page_down"), Event::release("page_down"),
      Event::release("ctrl")},
     {}},
    {"chord of nine keys",
     R"({"type": "hotkey", "keys": ["a", "b", "c", "d", "e", "f", "g", "h", "i"]})",
     error("hotkey accepts at most 8 keys"),
     {},
     {}},
    {"keys as a string",
     R"({"type": "hotkey", "keys": "cmd"})",
     error("hotkey requires non-empty 'keys' list"),
     {},
     {}},
    {"keys empty",
     R"({"type": "hotkey", "keys": []})",
     error("hotkey requires non-empty 'keys' list"),
     {},
     {}},
    {"keys null",
     R"({"type": "hotkey", "keys": null})",
     error("hotkey requires non-empty 'keys' list"),
     {},
     {}},
    {"keys absent",
     R"({"type": "hotkey"})",
     error("hotkey requires non-empty 'keys' list"),
     {},
     {}},
    {"unknown key in a chord presses nothing",
     R"({"type": "hotkey", "keys": ["ctrl", "nope"]})",
     error("unknown key: 'nope'"),
     {},
     {}},
    {"first bad entry of a chord named",
     R"({"type": "hotkey", "keys": ["ctrl", 7, "nope"]})",
     error("key name must be a non-empty string"),
     {},
     {}},
    {"ENTER is the enter key",
     R"({"type": "key", "key": "ENTER"})",
     OK,
     press_release("enter"),
     {}},
    {"return is the enter key",
     R"({"type": "key", "key": "return"})",
     OK,
     press_release("enter"),
     {}},
    {"Command is the cmd key",
     R"({"type": "key", "key": "Command"})",
     OK,
     press_release("cmd"),
     {}},
    {"PageUp", R"({"type": "key", "key": "PageUp"})", OK, press_release("page_up"), {}},
    {"F12", R"({"type": "key", "key": "F12"})", OK, press_release("f12"), {}},
    {"media key by its key name",
     R"({"type": "key", "key": "media_next"})",
     OK,
     press_release("media_next"),
     {}},
    {"upper-case character kept", R"({"type": "key", "key": "A"})", OK, press_release("A"), {}},
    {"accented character", R"({"type": "key", "key": "é"})", OK, press_release("é"), {}},
    {"character outside the BMP",
     R"({"type": "key", "key": "\ud83d\ude00"})",
     OK,
     press_release("\U0001F600"),
     {}},
    {"two characters", R"({"type": "key", "key": "ab"})", error("unknown key: 'ab'"), {}, {}},
    {"name with a single quote shown in double quotes",
     R"({"type": "key", "key": "it's"})",
     error("unknown key: \"it's\""),
     {},
     {}},
    {"key absent", R"({"type": "key"})", error("key name must be a non-empty string"), {}, {}},
    {"key empty",
     R"({"type": "key", "key": ""})",
     error("key name must be a non-empty string"),
     {},
     {}},
    {"key not a string",
     R"({"type": "key", "key": 5})",
     error("key name must be a non-empty string"),
     {},
     {}},
    {"empty text still typed",
     R"({"type": "type", "text": ""})",
     R"({"ok": true, "typed": 0})",
     {Event::type("")},
     {}},
    {"absent text typed as empty",
     R"({"type": "type"})",
     R"({"ok": true, "typed": 0})",
     {Event::type("")},
     {}},
    {"typed counts characters, not bytes",
     R"({"type": "type", "text": "h\u00e9llo \ud83d\ude00"})",
     R"({"ok": true, "typed": 7})",
     {Event::type("h\u00e9llo \U0001F600")},
     {}},
    {"text not a string",
     R"({"type": "type", "text": 5})",
     error("'text' must be a string"),
     {},
     {}},
    {"text null", R"({"type": "type", "text": null})", error("'text' must be a string"), {}, {}},
    {"media MUTE",
     R"({"type": "media", "action": "MUTE"})",
     OK,
     press_release("media_volume_mute"),
     {}},
    {"media play_pause",
     R"({"type": "media", "action": "play_pause"})",
     OK,
     press_release("media_play_pause"),
     {}},
    {"media volume_down",
     R"({"type": "media", "action": "Volume_Down"})",
     OK,
     press_release("media_volume_down"),
     {}},
    {"media action absent", R"({"type": "media"})", error("unknown media action: ''"), {}, {}},
    {"media action unknown, shown lower-cased",
     R"({"type": "media", "action": "STOP"})",
     error("unknown media action: 'stop'"),
     {},
     {}},
    {"media action not a string",
     R"({"type": "media", "action": 3})",
     error("unknown media action: '3'"),
     {},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Keyboard, CommandCase, ::testing::ValuesIn(keyboard_cases));

const Case mouse_cases[] = {
    {"click defaults to left once", R"({"type": "click"})", OK, {}, {Event::click("left", 1)}},
    {"count 0 clicks once", R"({"type": "click", "count": 0})", OK, {}, {Event::click("left", 1)}},
    {"count 9 clicks five times",
     R"({"type": "click", "count": 9})",
     OK,
     {},
     {Event::click("left", 5)}},
    {"count -4 clicks once",
     R"({"type": "click", "count": -4})",
     OK,
     {},
     {Event::click("left", 1)}},
    {"count beyond 64 bits clicks five times",
     R"({"type": "click", "count": 123456789012345678901234})",
     OK,
     {},
     {Event::click("left", 5)}},
    {"count \"3\"", R"({"type": "click", "count": "3"})", OK, {}, {Event::click("left", 3)}},
    {"count \" +2 \"", R"({"type": "click", "count": " +2 "})", OK, {}, {Event::click("left", 2)}},
    {"count 2.9 cut to 2", R"({"type": "click", "count": 2.9})", OK, {}, {Event::click("left", 2)}},
    {"count 1e300 clamped",
     R"({"type": "click", "count": 1e300})",
     OK,
     {},
     {Event::click("left", 5)}},
    {"count true", R"({"type": "click", "count": true})", OK, {}, {Event::click("left", 1)}},
    {"count false clamped up",
     R"({"type": "click", "count": false})",
     OK,
     {},
     {Event::click("left", 1)}},
    {"count \"2.5\"",
     R"({"type": "click", "count": "2.5"})",
     error("'count' must be an integer"),
     {},
     {}},
    {"count null",
     R"({"type": "click", "count": null})",
     error("'count' must be an integer"),
     {},
     {}},
    {"count NaN",
     R"({"type": "click", "count": NaN})",
     error("'count' must be an integer"),
     {},
     {}},
    {"count array",
     R"({"type": "click", "count": [2]})",
     error("'count' must be an integer"),
     {},
     {}},
    {"count word",
     R"({"type": "click", "count": "two"})",
     error("'count' must be an integer"),
     {},
     {}},
    {"button RIGHT",
     R"({"type": "click", "button": "RIGHT", "count": 2})",
     OK,
     {},
     {Event::click("right", 2)}},
    {"button middle with a trailing blank",
     R"({"type": "click", "button": "middle "})",
     error("unknown mouse button"),
     {},
     {}},
    {"button not a name",
     R"({"type": "click", "button": 1})",
     error("unknown mouse button"),
     {},
     {}},
    {"button looked up before the count",
     R"({"type": "click", "button": "back", "count": null})",
     error("unknown mouse button"),
     {},
     {}},
    {"mousedown defaults to left", R"({"type": "mousedown"})", OK, {}, {Event::press("left")}},
    {"mousedown Middle",
     R"({"type": "mousedown", "button": "Middle"})",
     OK,
     {},
     {Event::press("middle")}},
    {"mouseup right",
     R"({"type": "mouseup", "button": "right"})",
     OK,
     {},
     {Event::release("right")}},
    {"mousedown unknown button",
     R"({"type": "mousedown", "button": "x"})",
     error("unknown mouse button"),
     {},
     {}},
    {"mouseup unknown button",
     R"({"type": "mouseup", "button": ""})",
     error("unknown mouse button"),
     {},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Mouse, CommandCase, ::testing::ValuesIn(mouse_cases));

const Case other_cases[] = {
    {"ping", R"({"type": "ping"})", R"({"ok": true, "pong": true})", {}, {}},
    {"no type", R"({})", error("unknown command type: None"), {}, {}},
    {"null type", R"({"type": null})", error("unknown command type: None"), {}, {}},
    {"type compared with its case",
     R"({"type": "Ping"})",
     error("unknown command type: 'Ping'"),
     {},
     {}},
    {"type not a string", R"({"type": 3})", error("unknown command type: 3"), {}, {}},
    {"type as a list", R"({"type": ["key"]})", error("unknown command type: ['key']"), {}, {}},
    {"cursor without settings",
     R"({"type": "cursor"})",
     error("'settings' must be an object"),
     {},
     {}},
    {"cursor settings not an object",
     R"({"type": "cursor", "settings": [1]})",
     error("'settings' must be an object"),
     {},
     {}},
    {"cursor without an overlay",
     R"({"type": "cursor", "settings": {"size": 2}})",
     R"({"ok": true, "applied": false})",
     {},
     {}},
    {"launch without app",
     R"({"type": "launch"})",
     error("'app' must be a non-empty string"),
     {},
     {}},
    {"launch of an empty name",
     R"({"type": "launch", "app": ""})",
     error("'app' must be a non-empty string"),
     {},
     {}},
    {"launch of a number",
     R"({"type": "launch", "app": 5})",
     error("'app' must be a non-empty string"),
     {},
     {}},
    {"launch of a missing program",
     R"({"type": "launch", "app": "tandrel-no-such-program-4711"})",
     error("app not found: tandrel-no-such-program-4711"),
     {},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Other, CommandCase, ::testing::ValuesIn(other_cases));

// The character limit of "type" counts code points: 4096 of them pass whatever their size.
TEST(TypeCommand, LimitIsInCharacters) {
    struct Limit {
        std::string text;
        std::string reply;
    };
    const std::string emoji = "\U0001F600";
    std::string emojis;
    for (int i = 0; i < 4096; ++i)
        emojis += emoji;
    const Limit limits[] = {
        {std::string(4096, 'x'), R"({"ok": true, "typed": 4096})"},
        {std::string(4097, 'x'), error("'text' exceeds 4096 chars")},
        {emojis, R"({"ok": true, "typed": 4096})"},
        {emojis + "x", error("'text' exceeds 4096 chars")},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.text.size());
        Desk desk;
        json::Object command;
        command.set("type", "type");
        command.set("text", limit.text);
        EXPECT_EQ(json::to_wire(desk.commands.handle_command(command)), limit.reply);
        const bool accepted = limit.reply.find("\"typed\"") != std::string::npos;
        EXPECT_EQ(desk.keyboard(), accepted ? Events{Event::type(limit.text)} : Events{});
    }
}

TEST(SpaceCommand, DirectionCheckedBeforeThePlatform) {
    struct Space {
        const char* platform;
        const char* command;
        std::string reply;
    };
    const Space cases[] = {
        {"darwin", R"({"type": "space", "dir": "up"})", error("unknown space direction: 'up'")},
        {"win32", R"({"type": "space", "dir": "up"})", error("unknown space direction: 'up'")},
        {"linux", R"({"type": "space", "dir": "up"})", error("unknown space direction: 'up'")},
        {"darwin", R"({"type": "space"})", error("unknown space direction: ''")},
        {"darwin", R"({"type": "space", "dir": "LEFTWARDS"})",
         error("unknown space direction: 'leftwards'")},
        {"linux", R"({"type": "space", "dir": "left"})", error("space switching is macOS-only")},
        {"win32", R"({"type": "space", "dir": "left"})", error("space switching is macOS-only")},
        {"linux", R"({"type": "space", "dir": "RIGHT"})", error("space switching is macOS-only")},
        {"win32", R"({"type": "space", "dir": "right"})", error("space switching is macOS-only")},
    };
    for (const Space& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.command);
        Desk desk(c.platform);
        EXPECT_EQ(desk.run(c.command), c.reply);
        EXPECT_EQ(desk.keyboard(), Events{});
    }
}

// An overlay controller that keeps what it was given, or refuses with `failure`.
class TestOverlay final : public overlay::Overlay {
  public:
    explicit TestOverlay(std::string failure = {}) : failure_(std::move(failure)) {}
    void apply(const json::Object& settings) override {
        if (!failure_.empty()) throw std::runtime_error(failure_);
        applied.push_back(settings);
    }
    void deactivate() override {}
    void stop() override {}

    std::vector<json::Object> applied;

  private:
    std::string failure_;
};

TEST(CursorCommand, AppliedThroughAnInstalledOverlay) {
    auto overlay = std::make_shared<TestOverlay>();
    Desk desk("darwin", overlay);
    EXPECT_EQ(desk.run(R"({"type": "cursor", "settings": {"size": 2, "color": "#ff0000"}})"),
              R"({"ok": true, "applied": true})");
    ASSERT_EQ(overlay->applied.size(), 1u);
    EXPECT_EQ(json::to_wire(overlay->applied[0]), R"({"size": 2, "color": "#ff0000"})");

    EXPECT_EQ(desk.run(R"({"type": "cursor", "settings": "big"})"),
              error("'settings' must be an object"));
    EXPECT_EQ(overlay->applied.size(), 1u);
}

TEST(CursorCommand, FailingOverlayReportedInsideASuccessfulReply) {
    Desk desk("darwin", std::make_shared<TestOverlay>("helper is gone"));
    EXPECT_EQ(desk.run(R"({"type": "cursor", "settings": {}})"),
              R"({"ok": true, "applied": false, "error": "helper is gone"})");
}

// Children of this process: pid and the line of /proc/<pid>/stat after the command name.
struct Child {
    int pid;
    std::string name;
    char state;
};

std::vector<Child> children_of_this_process() {
    std::vector<Child> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // the process ended meanwhile
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) {
            continue;
        }
        const char state = line[close + 2];
        const int ppid = std::stoi(line.substr(close + 4));
        if (ppid == getpid()) {
            children.push_back(
                {std::stoi(pid_text), line.substr(open + 1, close - open - 1), state});
        }
    }
    return children;
}

TEST(LaunchCommand, StartsTheProgramAndLeavesNoZombie) {
    std::set<int> earlier;
    for (const Child& child : children_of_this_process())
        earlier.insert(child.pid);

    Desk desk;
    EXPECT_EQ(desk.run(R"({"type": "launch", "app": "true"})"),
              R"({"ok": true, "launched": "true"})");

    // "true" ends at once; reaped, it leaves no trace among this process's children.
    std::vector<Child> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left.clear();
        for (const Child& child : children_of_this_process()) {
            if (!earlier.count(child.pid)) left.push_back(child);
        }
    } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
    for (const Child& child : left) {
        ADD_FAILURE() << "child " << child.pid << " (" << child.name << ") still there, state "
                      << child.state;
    }
    EXPECT_EQ(desk.keyboard(), Events{});
    EXPECT_EQ(desk.mouse(), Events{});
}

// A NUL would cut the name short on its way to the system, which would then start another
// program than the one named; a thing that exists but cannot be run is no missing program.
TEST(LaunchCommand, NamesThatCannotStartTheNamedProgram) {
    tandrel::testing::TempDir dir;
    const std::string marker = dir.file("marker");
    tandrel::testing::write_text(marker, "#!/bin/sh\ntouch " + dir.file("ran") + "\n");
    ::chmod(marker.c_str(), 0755);
    const std::string plain = dir.file("plain.txt");
    tandrel::testing::write_text(plain, "not a program");
    ::chmod(plain.c_str(), 0644);

    struct Refusal {
        std::string name;
        std::string reply;
    };
    const Refusal cases[] = {
        {marker + std::string("\0junk", 5),
         error("app not found: " + marker + std::string("\0junk", 5))},
        {dir.path(), error("launch failed: Is a directory: '" + dir.path() + "'")},
        {plain, error("launch failed: Permission denied: '" + plain + "'")},
    };
    for (const std::string platform : {"linux", "darwin"}) {
        for (const Refusal& c : cases) {
            SCOPED_TRACE(platform + " " + c.name);
            if (platform == "darwin" && c.name.find('\0') == std::string::npos) continue;
            Desk desk(platform);
            json::Object command;
            command.set("type", "launch");
            command.set("app", c.name);
            EXPECT_EQ(json::to_wire(desk.commands.handle_command(command)), c.reply);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran"))) << "the cut-short name must not run";
}

TEST(LaunchCommand, WindowsOpensTheNameThroughTheShellNeverThroughACommandProcessor) {
    // A "cmd" on the search path that records it if anything runs it.
    using namespace desktop_test;
    tandrel::testing::TempDir bin;
    write_recording_program(bin.path(), "cmd");
    EnvOverride path("PATH", bin.path() + ":" + platform::get_env("PATH").value_or(""));

    Desk desk("win32");
    json::Object command;
    command.set("type", "launch");
    command.set("app", "calc & del x");
    const json::Object reply = desk.commands.handle_command(command);
    // Only the Windows shell can open names; here that is a plain launch failure.
    EXPECT_EQ(json::to_wire(reply),
              error("launch failed: opening a name through the Windows shell is not available "
                    "here"));
    EXPECT_TRUE(recorded_calls(bin.path(), "cmd").empty());
}

TEST(LaunchCommand, ArgumentListPerPlatform) {
    using Argv = std::vector<std::string>;
    EXPECT_EQ(launch_argv("darwin", "Safari"), (Argv{"/usr/bin/open", "-a", "Safari"}));
    EXPECT_EQ(launch_argv("linux", "gedit"), (Argv{"gedit"}));
    EXPECT_EQ(launch_argv("freebsd14", "xterm"), (Argv{"xterm"}));
}

TEST(HeldInputs, MousedownIsHeldUntilReleasedOrLetGo) {
    Desk desk;
    HeldInputs held;
    EXPECT_EQ(desk.run(R"({"type": "mousedown", "button": "right"})", &held), OK);
    EXPECT_EQ(desk.run(R"({"type": "mousedown", "button": "right"})", &held), OK);
    EXPECT_EQ(desk.run(R"({"type": "mousedown"})", &held), OK);
    EXPECT_EQ(held.buttons, (std::vector<input::Button>{{"right"}, {"left"}}));

    EXPECT_EQ(desk.run(R"({"type": "mouseup", "button": "RIGHT"})", &held), OK);
    EXPECT_EQ(held.buttons, (std::vector<input::Button>{{"left"}}));

    desk.commands.release_held(held);
    EXPECT_TRUE(held.buttons.empty());
    EXPECT_EQ(desk.mouse(),
              (Events{Event::press("right"), Event::press("right"), Event::press("left"),
                      Event::release("right"), Event::release("left")}));
}

TEST(HeldInputs, RefusedButtonHoldsNothing) {
    Desk desk;
    HeldInputs held;
    EXPECT_EQ(desk.run(R"({"type": "mousedown", "button": "back"})", &held),
              error("unknown mouse button"));
    EXPECT_TRUE(held.buttons.empty());
    desk.commands.release_held(held);
    EXPECT_EQ(desk.mouse(), Events{});
}

// A keyboard that records like the recording one but fails on one key.
class FailingKeyboard final : public input::Keyboard {
  public:
    explicit FailingKeyboard(std::string failing) : failing_(std::move(failing)) {}
    void press(const input::Key& key) override {
        if (key.name() == failing_) throw std::runtime_error("keyboard is gone");
        events.push_back(Event::press(key.name()));
    }
    void release(const input::Key& key) override { events.push_back(Event::release(key.name())); }
    void type(std::string_view text) override { events.push_back(Event::type(std::string(text))); }

    Events events;

  private:
    std::string failing_;
};

TEST(HeldInputs, KeysOfAFailedChordAreLetGoLater) {
    auto backend = input::make_recording_backend();
    auto keyboard = std::make_unique<FailingKeyboard>("c");
    FailingKeyboard& keys = *keyboard;
    backend->keyboard = std::move(keyboard);
    CommandSet commands(backend, nullptr, "linux");

    HeldInputs held;
    EXPECT_THROW(commands.handle_command(
                     parse_command(R"({"type": "hotkey", "keys": ["ctrl", "shift", "c"]})"), &held),
                 std::runtime_error);
    EXPECT_EQ(keys.events, (Events{Event::press("ctrl"), Event::press("shift")}));
    EXPECT_EQ(held.keys, (std::vector<input::Key>{input::Key::named(input::NamedKey::ctrl),
                                                  input::Key::named(input::NamedKey::shift)}));

    commands.release_held(held);
    EXPECT_EQ(keys.events, (Events{Event::press("ctrl"), Event::press("shift"),
                                   Event::release("shift"), Event::release("ctrl")}));
    EXPECT_TRUE(held.keys.empty());
}

TEST(ResolveKey, NamedKeysAndSingleCharacters) {
    Desk desk;
    const json::Value escape("Escape"), tab("TAB"), letter("z"), empty("");
    EXPECT_EQ(desk.commands.resolve_key(&escape), input::Key::named(input::NamedKey::esc));
    EXPECT_EQ(desk.commands.resolve_key(&tab), input::Key::named(input::NamedKey::tab));
    EXPECT_EQ(desk.commands.resolve_key(&letter), input::Key::of_character("z"));
    EXPECT_THROW(desk.commands.resolve_key(&empty), CommandError);
    EXPECT_THROW(desk.commands.resolve_key(nullptr), CommandError);
}

}  // namespace
}  // namespace tandrel::commands
