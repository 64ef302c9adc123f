#include "input/recording_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/backend.hpp"

namespace tandrel::input {
namespace {

using Events = std::vector<Event>;

// A fresh recording backend, reached only through the backend interfaces.
class RecordingBackendTest : public ::testing::Test {
  protected:
    Mouse& mouse() { return *backend_->mouse; }
    Keyboard& keyboard() { return *backend_->keyboard; }
    Events mouse_events() { return recording_mouse(*backend_)->events(); }
    Events keyboard_events() { return recording_keyboard(*backend_)->events(); }

    static Button button(const char* name) { return Button{name}; }
    static Key key(const char* name) { return Key::named(named_key_called(name).value()); }

    std::shared_ptr<Backend> backend_ = make_recording_backend();
};

TEST_F(RecordingBackendTest, StartsWithTwoEmptyLists) {
    ASSERT_NE(recording_mouse(*backend_), nullptr);
    ASSERT_NE(recording_keyboard(*backend_), nullptr);
    EXPECT_TRUE(mouse_events().empty());
    EXPECT_TRUE(keyboard_events().empty());
}

TEST_F(RecordingBackendTest, MouseCallsAreRecordedInCallOrder) {
    mouse().move(2, -2);
    mouse().scroll(0, -3);
    mouse().click(button("left"), 1);
    mouse().click(button("right"), 2);
    mouse().press(button("middle"));
    mouse().release(button("middle"));
    mouse().move(-4096, 4096);
    mouse().scroll(1, 0);

    EXPECT_EQ(mouse_events(), (Events{
                                  Event::move(2, -2),
                                  Event::scroll(0, -3),
                                  Event::click("left", 1),
                                  Event::click("right", 2),
                                  Event::press("middle"),
                                  Event::release("middle"),
                                  Event::move(-4096, 4096),
                                  Event::scroll(1, 0),
                              }));
    EXPECT_TRUE(keyboard_events().empty());
}

TEST_F(RecordingBackendTest, KeyboardRecordsNamedKeysByNameAndCharacterKeysByCharacter) {
    keyboard().press(Key::of_character("a"));
    keyboard().release(Key::of_character("a"));
    keyboard().press(key("enter"));
    keyboard().release(key("enter"));
    keyboard().press(key("page_up"));
    keyboard().press(Key::of_character("\xC3\xA9"));  // é
    keyboard().press(Key::of_character("A"));
    keyboard().type("h\xC3\xA9llo \xF0\x9F\x98\x80\n\t");
    keyboard().type("");

    EXPECT_EQ(keyboard_events(), (Events{
                                     Event::press("a"),
                                     Event::release("a"),
                                     Event::press("enter"),
                                     Event::release("enter"),
                                     Event::press("page_up"),
                                     Event::press("\xC3\xA9"),
                                     Event::press("A"),
                                     Event::type("h\xC3\xA9llo \xF0\x9F\x98\x80\n\t"),
                                     Event::type(""),
                                 }));
    EXPECT_TRUE(mouse_events().empty());
}

TEST_F(RecordingBackendTest, EveryNamedKeyIsRecordedByItsNameAndEqualToItself) {
    for (const NamedKey named : ALL_NAMED_KEYS) {
        const std::string name(name_of(named));
        SCOPED_TRACE(name);
        const Key first = key(name.c_str());
        EXPECT_EQ(first.name(), name);
        EXPECT_FALSE(first.is_character());
        EXPECT_EQ(key(name.c_str()), first);
        keyboard().press(first);
        EXPECT_EQ(keyboard_events().back(), Event::press(name));
    }
    EXPECT_NE(key("tab"), key("enter"));
    EXPECT_NE(key("tab"), Key::of_character("tab"));
    EXPECT_EQ(Key::of_character("a").name(), "a");
}

TEST_F(RecordingBackendTest, ButtonsAreEqualByName) {
    EXPECT_EQ(button("left"), button("left"));
    EXPECT_NE(button("left"), button("right"));
    mouse().press(button("middle"));
    EXPECT_EQ(mouse_events(), Events{Event::press("middle")});
}

TEST_F(RecordingBackendTest, EventsPrintAsTuples) {
    const struct {
        Event event;
        const char* printed;
    } cases[] = {
        {Event::move(2, -2), R"(("move", 2, -2))"},
        {Event::scroll(0, 3), R"(("scroll", 0, 3))"},
        {Event::click("left", 1), R"(("click", "left", 1))"},
        {Event::press("enter"), R"(("press", "enter"))"},
        {Event::release("a"), R"(("release", "a"))"},
        {Event::type("hi there"), R"(("type", "hi there"))"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << c.event;
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST_F(RecordingBackendTest, ConcurrentCallsLoseNoRecord) {
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i) {
                mouse().move(t, i);
                keyboard().type(std::to_string(t));
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    const Events moves = mouse_events();
    ASSERT_EQ(moves.size(), std::size_t{threads * per_thread});
    std::vector<int> next(threads, 0);  // each thread's moves arrive in its own call order
    for (const Event& event : moves) {
        ASSERT_EQ(event.kind, "move");
        ASSERT_GE(event.a, 0);
        ASSERT_LT(event.a, threads);
        EXPECT_EQ(event.b, next[event.a]++);
    }
    for (int count : next)
        EXPECT_EQ(count, per_thread);

    const Events typed = keyboard_events();
    ASSERT_EQ(typed.size(), std::size_t{threads * per_thread});
    std::vector<int> per_text(threads, 0);
    for (const Event& event : typed)
        ++per_text.at(std::stoi(event.name));
    for (int count : per_text)
        EXPECT_EQ(count, per_thread);
}

TEST(EventLogTest, ClearStartsTheListOver) {
    EventLog log;
    log.append(Event::press("a"));
    const Events before = log.events();
    log.clear();
    log.append(Event::release("a"));
    EXPECT_EQ(before, Events{Event::press("a")});
    EXPECT_EQ(log.events(), Events{Event::release("a")});
}

// ---- Selection -------------------------------------------------------------------------------

// Restores whatever backend was selected before the test.
class SelectionTest : public ::testing::Test {
  protected:
    void TearDown() override { select(previous_); }

  private:
    std::shared_ptr<Backend> previous_ = selected();
};

TEST_F(SelectionTest, UseFakeInputSelectsANewRecordingBackendEachTime) {
    const std::shared_ptr<Backend> first = use_fake_input();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(selected(), first);
    ASSERT_NE(recording_mouse(*first), nullptr);
    selected()->mouse->move(1, 1);
    selected()->keyboard->type("x");

    const std::shared_ptr<Backend> second = use_fake_input();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(selected(), second);
    EXPECT_TRUE(recording_mouse(*second)->events().empty());
    EXPECT_TRUE(recording_keyboard(*second)->events().empty());
    EXPECT_EQ(recording_mouse(*first)->events(), Events{Event::move(1, 1)});

    EXPECT_EQ(selected()->facility, "recording");
}

// Stands for a backend that injects real input.
class SilentMouse final : public Mouse {
  public:
    void move(int, int) override {}
    void scroll(int, int) override {}
    void click(const Button&, int) override {}
    void press(const Button&) override {}
    void release(const Button&) override {}
};

TEST(RecordingAccessTest, OtherBackendsHaveNoRecordingLists) {
    Backend other;
    other.mouse = std::make_unique<SilentMouse>();
    EXPECT_EQ(recording_mouse(other), nullptr);
    EXPECT_EQ(recording_keyboard(other), nullptr);
}

}  // namespace
}  // namespace tandrel::input
