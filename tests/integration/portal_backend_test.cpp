// The portal input backend in this process against the fake portal on a private session bus:
// the handshake, the restore token, every operation's calls, and a session the desktop closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "foundation/logging.hpp"
#include "input/portal/portal_backend.hpp"
#include "input/portal/restore_token.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

using input::Button;
using input::Key;
using input::NamedKey;
using input::portal::PortalDeclined;
using input::portal::PortalOptions;
using input::portal::PortalUnavailable;
using input::portal::RemoteDesktop;
using Calls = std::vector<std::string>;

// Drives the remote desktop session and the input backend in the test process, while a fake portal
// on a private bus records the calls it receives. Opening a RemoteDesktop performs the handshake
// listed here, and destroying it closes the session. The first group of tests looks at that
// handshake and at the token file that lets a later run restore without a prompt. The others send
// input through a backend sharing the session and compare the recorded calls, also after the
// session is lost. Many take the call count first, so that earlier calls stay out of the
// comparison.
const Calls FIRST_START{"CreateSession", "SelectDevices persist_mode=2 types=3",
                        "Start parent_window= prompt"};

class PortalSession : public ::testing::Test {
  protected:
    PortalOptions options() const {
        PortalOptions options;
        options.bus_address = bus.address();
        // The path is derived by the code under test, whereas token_file() below spells out the
        // expected name. Reading the token there therefore also checks the derivation.
        options.token_file = input::portal::restore_token_path(state_file());
        options.call_timeout = std::chrono::seconds(5);
        options.approval_timeout = std::chrono::seconds(5);
        return options;
    }
    std::string state_file() const { return dir.file("server_state.json"); }
    std::string token_file() const { return dir.file("portal_restore_token"); }

    // The bus is a fixture member and the fake portals are created later, so a portal is destroyed
    // before the bus it is connected to.
    PrivateSessionBus bus;
    TempDir dir;
};

TEST_F(PortalSession, FirstRunAsksAndKeepsTheTokenOwnerOnlyBesideTheStateFile) {
    FakePortal portal(bus);
    // The state file exists beforehand so that the last check can show that storing the token
    // beside it leaves its content alone.
    write_text(state_file(), "{\"server_id\": \"0123456789abcdef\"}");
    {
        // The session lives in its own block: its destructor sends the Close that is checked right
        // after.
        RemoteDesktop session(options());
        EXPECT_EQ(portal.calls(), FIRST_START);
    }
    EXPECT_EQ(portal.calls().back(), "Close known");
    EXPECT_EQ(read_text(token_file()), "token-1\n");
    struct stat info {};
    ASSERT_EQ(stat(token_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(state_file()), "{\"server_id\": \"0123456789abcdef\"}");
}

TEST_F(PortalSession, SecondRunRestoresWithTheStoredTokenAndKeepsTheNewOne) {
    FakePortal portal(bus);
    { RemoteDesktop first(options()); }
    // The count is taken after the first session has been destroyed, so its handshake and its
    // Close are left out of the comparison.
    const std::size_t before = portal.calls().size();
    RemoteDesktop second(options());
    EXPECT_EQ(portal.calls_after(before),
              (Calls{"CreateSession", "SelectDevices persist_mode=2 restore_token=token-1 types=3",
                     "Start parent_window= restored"}));
    // A restored start hands out a new token too, and it must replace the one just used.
    EXPECT_EQ(read_text(token_file()), "token-2\n");
}

TEST_F(PortalSession, DeclinedStartThrowsAndKeepsNoToken) {
    FakePortal portal(bus, {"--decline"});
    // A try block is used because the message is checked as well as the type. FAIL makes the test
    // fail if the constructor returns normally.
    try {
        RemoteDesktop session(options());
        FAIL() << "no PortalDeclined";
    } catch (const PortalDeclined& declined) {
        EXPECT_STREQ(declined.what(), "the user declined remote input (Start)");
    }
    Calls closed_after_refusal = FIRST_START;
    closed_after_refusal.push_back("Close unknown");  // the portal ended it already
    EXPECT_EQ(portal.calls(), closed_after_refusal);
    // read_text throws when the file cannot be read, which serves here as the check that no token
    // was written.
    EXPECT_THROW(read_text(token_file()), std::runtime_error);
}

TEST_F(PortalSession, VersionOnePortalIsAskedWithoutPersistence) {
    FakePortal portal(bus, {"--version", "1"});
    RemoteDesktop session(options());
    // With version 1 the SelectDevices call carries neither a persist_mode nor a restore token,
    // and no token is stored afterwards.
    EXPECT_EQ(portal.calls(),
              (Calls{"CreateSession", "SelectDevices types=3", "Start parent_window= prompt"}));
    EXPECT_THROW(read_text(token_file()), std::runtime_error);
}

TEST_F(PortalSession, WithoutTokenFileNothingIsKeptAndEveryRunAsks) {
    FakePortal portal(bus);
    PortalOptions no_file = options();
    // An empty path turns token storage off. The request still carries persist_mode=2, but the
    // second run has no token to send and so prompts again.
    no_file.token_file.clear();
    { RemoteDesktop first(no_file); }
    const std::size_t before = portal.calls().size();
    RemoteDesktop second(no_file);
    EXPECT_EQ(portal.calls_after(before), FIRST_START);
    EXPECT_THROW(read_text(token_file()), std::runtime_error);
}

TEST_F(PortalSession, NoPortalOnTheBusIsUnavailable) {
    EXPECT_THROW(RemoteDesktop session(options()), PortalUnavailable);
}

TEST_F(PortalSession, NoBusIsUnavailable) {
    PortalOptions nowhere = options();
    nowhere.bus_address = "unix:path=" + dir.file("no-bus-here");
    EXPECT_THROW(RemoteDesktop session(nowhere), PortalUnavailable);
}

TEST_F(PortalSession, PortalThatNeverAnswersStartIsUnavailableAfterTheApprovalTime) {
    FakePortal portal(bus, {"--silent"});
    PortalOptions impatient = options();
    // The message gives whole seconds, so 300 ms appears as "0 s" in the expected text.
    impatient.approval_timeout = std::chrono::milliseconds(300);
    try {
        RemoteDesktop session(impatient);
        FAIL() << "no PortalUnavailable";
    } catch (const PortalUnavailable& unavailable) {
        EXPECT_STREQ(unavailable.what(), "no answer to Start within 0 s");
    }
}

// The backend's operations, each checked by the calls the portal got for it.
class PortalBackend : public PortalSession {
  protected:
    // The handshake happens here, and `started` is taken after it, so calls_since_start() reports
    // what the test itself caused. Members are destroyed in reverse order: the backend and the
    // session go while the portal is still there to take the Close.
    void SetUp() override {
        portal = std::make_unique<FakePortal>(bus);
        session = std::make_shared<RemoteDesktop>(options());
        backend = input::portal::make_portal_backend(session);
        started = portal->calls().size();
    }
    Calls calls_since_start() const { return portal->calls_after(started); }

    std::unique_ptr<FakePortal> portal;
    std::shared_ptr<RemoteDesktop> session;
    std::unique_ptr<input::Backend> backend;
    std::size_t started = 0;
};

TEST_F(PortalBackend, EachOperationSendsItsCallsInOrder) {
    const Button left{"left"};
    const Key ctrl = Key::named(NamedKey::ctrl), z = Key::of_character("z");
    struct Case {
        const char* what;
        std::function<void(input::Backend&)> act;
        Calls expected;
    };
    // A scroll sends the vertical axis 0 before the horizontal axis 1 and leaves out an axis with
    // no steps: (-2, 3) makes two calls, (4, 0) one. In the text case \r\n becomes a single Return
    // and \x01 sends nothing. é keeps its code point 0xe9 as keysym, while U+1F600 has 0x1000000
    // added, giving 0x101f600.
    const Case cases[] = {
        {"move", [](input::Backend& b) { b.mouse->move(5, -3); }, {"NotifyPointerMotion 5 -3"}},
        {"double click",
         [&](input::Backend& b) { b.mouse->click(left, 2); },
         {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0", "NotifyPointerButton 272 1",
          "NotifyPointerButton 272 0"}},
        {"right click",
         [](input::Backend& b) { b.mouse->click(Button{"right"}, 1); },
         {"NotifyPointerButton 273 1", "NotifyPointerButton 273 0"}},
        {"drag",
         [&](input::Backend& b) {
             // The button stays down across both moves and no extra release comes between them,
             // which is what makes this a drag.
             b.mouse->press(left);
             b.mouse->move(10, 0);
             b.mouse->move(0, 12);
             b.mouse->release(left);
         },
         {"NotifyPointerButton 272 1", "NotifyPointerMotion 10 0", "NotifyPointerMotion 0 12",
          "NotifyPointerButton 272 0"}},
        {"scroll down and left",
         [](input::Backend& b) { b.mouse->scroll(-2, 3); },
         {"NotifyPointerAxisDiscrete 0 3", "NotifyPointerAxisDiscrete 1 -2"}},
        {"scroll right only",
         [](input::Backend& b) { b.mouse->scroll(4, 0); },
         {"NotifyPointerAxisDiscrete 1 4"}},
        {"ctrl+z",
         [&](input::Backend& b) {
             // The modifier goes out as a keycode and the letter as a keysym, 0x7a being the
             // character z. The letter is released before ctrl, so the modifier is held
             // throughout.
             b.keyboard->press(ctrl);
             b.keyboard->press(z);
             b.keyboard->release(z);
             b.keyboard->release(ctrl);
         },
         {"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeysym 0x7a 1",
          "NotifyKeyboardKeysym 0x7a 0", "NotifyKeyboardKeycode 29 0"}},
        {"media key",
         [](input::Backend& b) {
             b.keyboard->press(Key::named(NamedKey::media_play_pause));
             b.keyboard->release(Key::named(NamedKey::media_play_pause));
         },
         {"NotifyKeyboardKeycode 164 1", "NotifyKeyboardKeycode 164 0"}},
        {"mixed text",
         [](input::Backend& b) { b.keyboard->type("Hé€\r\n\x01\xF0\x9F\x98\x80"); },
         {"NotifyKeyboardKeysym 0x48 1", "NotifyKeyboardKeysym 0x48 0",
          "NotifyKeyboardKeysym 0xe9 1", "NotifyKeyboardKeysym 0xe9 0",
          "NotifyKeyboardKeysym 0x20ac 1", "NotifyKeyboardKeysym 0x20ac 0",  // EuroSign
          "NotifyKeyboardKeysym 0xff0d 1", "NotifyKeyboardKeysym 0xff0d 0",
          "NotifyKeyboardKeysym 0x101f600 1", "NotifyKeyboardKeysym 0x101f600 0"}},
    };
    for (const Case& c : cases) {
        // The count is taken anew for each case, since one portal serves the whole table.
        const std::size_t before = portal->calls().size();
        c.act(*backend);
        EXPECT_EQ(portal->calls_after(before), c.expected) << c.what;
    }
}

TEST_F(PortalBackend, RefusesWhatItCannotSendWithoutCallingThePortal) {
    // The four refusals are a button outside left, middle and right, a sixth click, a key of two
    // characters, and a byte that is not valid UTF-8.
    EXPECT_THROW(backend->mouse->click(Button{"back"}, 1), std::invalid_argument);
    EXPECT_THROW(backend->mouse->click(Button{"left"}, 6), std::invalid_argument);
    EXPECT_THROW(backend->keyboard->press(Key::of_character("ab")), std::invalid_argument);
    EXPECT_THROW(backend->keyboard->type("\xff"), std::invalid_argument);
    // Arguments are checked before anything is sent, so a refused click leaves no half-finished
    // press behind.
    EXPECT_EQ(calls_since_start(), Calls{});
}

TEST_F(PortalBackend, SendsEveryNamedKeyAndTheThreeButtons) {
    const std::size_t before = portal->calls().size();
    for (const NamedKey key : input::ALL_NAMED_KEYS)
        backend->keyboard->press(Key::named(key));
    for (const char* name : {"left", "middle", "right"})
        backend->mouse->press(Button{name});
    // A press makes exactly one call, so the total equals the number of presses. A name without a
    // mapping would throw or leave the count short.
    EXPECT_EQ(portal->calls_after(before).size(), input::NAMED_KEY_COUNT + 3);
}

TEST_F(PortalBackend, SessionClosedByTheDesktopIsReopenedOnTheNextInputWithOneLogLine) {
    std::ostringstream logged;
    // The logger now writes to this local stream. The reset at the end must run before the stream
    // goes out of scope, or later log lines would go to a destroyed object.
    log::testing::reset(&logged);
    log::configure(log::Level::info, log::Format::bare);

    portal->close_sessions();
    // This move finds the session closed, reopens it with the stored token and is then sent
    // itself, so the input that triggers the reopening is not lost.
    backend->mouse->move(1, 2);
    backend->mouse->move(3, 4);

    EXPECT_EQ(calls_since_start(),
              (Calls{"(sessions closed by the desktop)", "CreateSession",
                     "SelectDevices persist_mode=2 restore_token=token-1 types=3",
                     "Start parent_window= restored", "NotifyPointerMotion 1 2",
                     "NotifyPointerMotion 3 4"}));
    EXPECT_EQ(logged.str(), "The desktop closed the remote desktop session; reopening it\n");
    // One session was opened in SetUp and one by the reopening; the second move used the session
    // already there.
    EXPECT_EQ(session->sessions_opened(), 2);
    log::testing::reset();
}

TEST_F(PortalBackend, FailedReopenPausesBeforeAskingAgain) {
    portal->close_sessions();
    // With the portal gone the reopening itself has to fail, which is what starts the pause.
    portal.reset();  // the portal goes away with the session
    try {
        backend->mouse->move(1, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(
            std::string(error.what()).rfind("could not reopen the remote desktop session: ", 0), 0u)
            << error.what();
    }
    // A working portal is put back on the same bus, so the next failure can come only from the
    // pause and not from a missing portal.
    FakePortal back_again(bus);
    try {
        backend->mouse->move(1, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        // The second error has a different opening and quotes the earlier failure, which tells a
        // skipped attempt from a new one that failed.
        EXPECT_EQ(
            std::string(error.what()).rfind("no remote desktop session (reopening failed: ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(back_again.calls(), Calls{}) << "asked again within the pause";
}

TEST_F(PortalSession, PortalTheBusStartsSlowlyIsWaitedForBeyondTheCallLimit) {
    // A portal that takes 1.5 s to start, as on a loaded machine, and calls limited to 1 s:
    // only the first call, reading the version, waits for the start.
    TempDir services;
    PrivateSessionBus activating_bus(services.path());
    // The bus starts this portal, so the test holds no FakePortal object to ask and reads the
    // calls from a file instead.
    const std::string log_file = dir.file("activated-calls.log");
    FakePortal::write_service(services.path(), log_file, {"--start-delay", "1500"});
    PortalOptions slow_start = options();
    slow_start.bus_address = activating_bus.address();
    slow_start.call_timeout = std::chrono::seconds(1);

    PortalOptions no_patience = slow_start;
    // With the activation limit lowered to 1 s as well, the 1.5 s start takes too long. This shows
    // that the success below depends on the separate, longer limit.
    no_patience.activation_timeout = slow_start.call_timeout;
    EXPECT_THROW(RemoteDesktop session(no_patience), PortalUnavailable);

    RemoteDesktop session(slow_start);
    EXPECT_EQ(session.sessions_opened(), 1);
    // The file holds a single handshake, so the attempt that gave up left no session calls behind.
    EXPECT_EQ(read_calls(log_file), FIRST_START);
}

TEST_F(PortalSession, KdeScrollIsOneContinuousScrollOfWheelUnitsThatEnds) {
    FakePortal portal(bus);
    auto backend = input::portal::make_portal_backend(std::make_shared<RemoteDesktop>(options()),
                                                      input::portal::ScrollStyle::wheel_units);
    const std::size_t before = portal.calls().size();
    // A wheel step is 15 units and both axes share one call: -2 steps across give -30. In the next
    // scroll, -1 step vertically gives 15 after the sign is turned.
    backend->mouse->scroll(-2, 3);
    backend->mouse->scroll(0, -1);
    // KDE's portal turns the vertical sign around: 3 steps down go out as -45.
    EXPECT_EQ(portal.calls_after(before), (Calls{"NotifyPointerAxis -30 -45 finish=true",
                                                 "NotifyPointerAxis 0 15 finish=true"}));
}

TEST_F(PortalSession, DesktopPortalThatLosesItsNameIsReplacedOnTheNextInput) {
    const std::string implementation = "org.freedesktop.impl.portal.desktop.gnome";
    FakePortal portal(bus, {"--implementation", implementation});
    // The session has to be told which bus name to watch; the other tests leave this option at its
    // default.
    PortalOptions watched = options();
    watched.implementation = implementation;
    auto session = std::make_shared<RemoteDesktop>(watched);
    auto backend = input::portal::make_portal_backend(session);
    std::ostringstream logged;
    log::testing::reset(&logged);
    log::configure(log::Level::info, log::Format::bare);

    backend->mouse->move(1, 2);
    const std::size_t before = portal.calls().size();
    // The implementation gives up its name while the fake portal keeps running and recording. The
    // loss of the name alone must make the backend open a new session before it sends the next
    // move.
    portal.release_implementation();
    backend->mouse->move(3, 4);

    EXPECT_EQ(portal.calls_after(before),
              (Calls{"(implementation gone)", "CreateSession",
                     "SelectDevices persist_mode=2 restore_token=token-1 types=3",
                     "Start parent_window= restored", "NotifyPointerMotion 3 4"}));
    EXPECT_EQ(logged.str(), "The desktop's portal " + implementation +
                                " stopped; reopening the remote desktop session\n");
    EXPECT_EQ(session->sessions_opened(), 2);
    // Logging is taken off the local stream before that stream is destroyed.
    log::testing::reset();
}

}  // namespace
}  // namespace tandrel::testing
