// The Linux tray icon's D-Bus contract, against a stand-in watcher and notification service on
// a private session bus: the item's properties, the menu's layout, events, LayoutUpdated when a
// text changes, Activate, notifications, and the reasons no icon can be shown.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/bus.hpp"
#include "support/fake_tray_host.hpp"
#include "support/session_bus.hpp"
#include "tray/icon_image.hpp"
#include "tray/sni/status_notifier_item.hpp"

namespace tandrel::tray::sni {
namespace {

using platform::dbus::Bus;
using platform::dbus::BusError;
using platform::dbus::check;
using platform::dbus::Message;
using testing::FakeTrayHost;
using testing::FakeTrayHostOptions;
using testing::PrivateSessionBus;

constexpr auto TIMEOUT = std::chrono::seconds(5);

// One node of the menu as GetLayout returns it.
struct Node {
    int id = 0;
    std::map<std::string, std::string> properties;  // every value in text form
    std::vector<Node> children;
};

std::string read_variant_text(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    check(sd_bus_message_peek_type(m, &type, &contents), "peek");
    const std::string signature = contents;
    if (signature == "s") {
        const char* text = nullptr;
        check(sd_bus_message_read(m, "v", "s", &text), "read");
        return text;
    }
    if (signature == "b") {
        int flag = 0;
        check(sd_bus_message_read(m, "v", "b", &flag), "read");
        return flag ? "true" : "false";
    }
    check(sd_bus_message_skip(m, "v"), "skip");
    return "(" + signature + ")";
}

std::map<std::string, std::string> read_properties(sd_bus_message* m) {
    std::map<std::string, std::string> properties;
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "read");
    while (check(sd_bus_message_enter_container(m, 'e', "sv"), "read") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read_basic(m, 's', &key), "read");
        properties[key] = read_variant_text(m);
        check(sd_bus_message_exit_container(m), "read");
    }
    check(sd_bus_message_exit_container(m), "read");
    return properties;
}

Node read_node(sd_bus_message* m) {
    Node node;
    check(sd_bus_message_enter_container(m, 'r', "ia{sv}av"), "read");
    check(sd_bus_message_read(m, "i", &node.id), "read");
    node.properties = read_properties(m);
    check(sd_bus_message_enter_container(m, 'a', "v"), "read");
    while (check(sd_bus_message_enter_container(m, 'v', "(ia{sv}av)"), "read") > 0) {
        node.children.push_back(read_node(m));
        check(sd_bus_message_exit_container(m), "read");
    }
    check(sd_bus_message_exit_container(m), "read");
    check(sd_bus_message_exit_container(m), "read");
    return node;
}

// "id label" lines, "(off)" for disabled items, "---" for separators, nested by indent.
void describe(const Node& node, const std::string& indent, std::vector<std::string>& lines) {
    for (const Node& child : node.children) {
        std::string line = indent + std::to_string(child.id) + " ";
        if (child.properties.count("type")) {
            line += "---";
        } else {
            if (child.properties.at("enabled") == "false") line += "(off) ";
            line += child.properties.at("label");
            if (child.properties.count("children-display")) line += " >";
        }
        lines.push_back(line);
        describe(child, indent + "  ", lines);
    }
}

// The program's side: a menu whose first line counts how often its text was asked for.
struct TestMenu {
    std::atomic<int> generation{1};
    std::mutex mutex;
    std::vector<std::string> clicks;

    void clicked(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex);
        clicks.push_back(name);
    }
    std::vector<std::string> clicked_so_far() {
        const std::lock_guard<std::mutex> lock(mutex);
        return clicks;
    }

    Menu build() {
        Menu menu;
        MenuItem counter;
        counter.text = [this] { return "Generation " + std::to_string(generation.load()); };
        counter.enabled = false;
        menu.push_back(counter);
        menu.push_back(MenuItem::make_separator());
        MenuItem show = MenuItem::fixed("Show", [this](TrayIcon&) { clicked("Show"); });
        show.is_default = true;
        menu.push_back(show);
        menu.push_back(MenuItem::fixed("Copy_it", [this](TrayIcon& icon) {
            clicked("Copy_it");
            icon.notify("copied <b>&", "Tandrel");
        }));
        MenuItem sub;
        sub.text = [] { return std::string("More"); };
        sub.submenu.push_back(MenuItem::fixed("Inner", [this](TrayIcon& icon) {
            clicked("Inner");
            generation += 1;
            icon.refresh_menu();
        }));
        menu.push_back(sub);
        menu.push_back(MenuItem::fixed("Quit", [](TrayIcon& icon) { icon.stop(); }));
        return menu;
    }
};

IconLook look_with(Menu menu) {
    IconLook look;
    look.name = "tandrel";
    look.title = "Tandrel";
    look.image = make_icon_image();
    look.menu = std::move(menu);
    return look;
}

class SniContract : public ::testing::Test {
  protected:
    void start(FakeTrayHostOptions options = {}) {
        host = std::make_unique<FakeTrayHost>(bus.address(), options);
        icon = make_facility({bus.address()})->create_icon(look_with(menu.build()));
        loop = std::thread([this] { icon->run(); });
        ASSERT_EQ(host->registered_items().size(), 1u);
        service = host->registered_items().front();
    }
    void TearDown() override {
        if (icon) icon->stop();
        if (loop.joinable()) loop.join();
    }

    Message call(const char* path, const char* interface, const char* member,
                 const std::function<void(sd_bus_message*)>& append = nullptr) {
        return client.call(service.c_str(), path, interface, member, append, TIMEOUT);
    }
    Message item_property(const char* name) {
        Message reply =
            call(ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", [name](sd_bus_message* m) {
                check(sd_bus_message_append(m, "ss", ITEM_INTERFACE, name), "");
            });
        return reply;
    }
    std::string item_text(const char* name) {
        Message reply = item_property(name);
        return read_variant_text(reply.get());
    }
    Node layout(int parent = 0, int depth = -1, std::vector<std::string> names = {},
                std::uint32_t* revision = nullptr) {
        Message reply =
            call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", [&](sd_bus_message* m) {
                check(sd_bus_message_append(m, "ii", parent, depth), "");
                check(sd_bus_message_open_container(m, 'a', "s"), "");
                for (const std::string& name : names)
                    check(sd_bus_message_append(m, "s", name.c_str()), "");
                check(sd_bus_message_close_container(m), "");
            });
        std::uint32_t got = 0;
        check(sd_bus_message_read(reply.get(), "u", &got), "read the revision");
        if (revision != nullptr) *revision = got;
        return read_node(reply.get());
    }
    std::vector<std::string> layout_lines() {
        std::vector<std::string> lines;
        describe(layout(), "", lines);
        return lines;
    }
    void event(int id, const char* what = "clicked") {
        call("/MenuBar", "com.canonical.dbusmenu", "Event", [&](sd_bus_message* m) {
            check(sd_bus_message_append(m, "isvu", id, what, "s", "", 0u), "");
        });
    }
    bool about_to_show(int id) {
        Message reply =
            call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                 [&](sd_bus_message* m) { check(sd_bus_message_append(m, "i", id), ""); });
        int update = 0;
        check(sd_bus_message_read(reply.get(), "b", &update), "read");
        return update != 0;
    }
    bool clicks_reach(std::size_t count) {
        return host->wait_until([&] { return menu.clicked_so_far().size() >= count; });
    }

    PrivateSessionBus bus;
    Bus client{bus.address()};
    TestMenu menu;
    std::unique_ptr<FakeTrayHost> host;
    std::unique_ptr<TrayIcon> icon;
    std::thread loop;
    std::string service;
};

TEST_F(SniContract, ItemShowsTheProgramsTitlePictureAndMenu) {
    start();
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;
    EXPECT_EQ(item_text("Title"), "Tandrel");
    EXPECT_EQ(item_text("Id"), "tandrel");
    EXPECT_EQ(item_text("Status"), "Active");
    EXPECT_EQ(item_text("Category"), "ApplicationStatus");
    EXPECT_EQ(item_text("ItemIsMenu"), "false");

    Message menu_path = item_property("Menu");
    const char* path = nullptr;
    check(sd_bus_message_read(menu_path.get(), "v", "o", &path), "read Menu");
    EXPECT_STREQ(path, "/MenuBar");

    Message tooltip = item_property("ToolTip");
    const char* icon_name = nullptr;
    const char* title = nullptr;
    const char* description = nullptr;
    check(sd_bus_message_enter_container(tooltip.get(), 'v', "(sa(iiay)ss)"), "read");
    check(sd_bus_message_enter_container(tooltip.get(), 'r', "sa(iiay)ss"), "read");
    check(sd_bus_message_read(tooltip.get(), "s", &icon_name), "read");
    check(sd_bus_message_skip(tooltip.get(), "a(iiay)"), "read");
    check(sd_bus_message_read(tooltip.get(), "ss", &title, &description), "read");
    EXPECT_STREQ(title, "Tandrel");

    // The picture at 22, 32 and 64 pixels, 32-bit ARGB in network byte order.
    Message pixmaps = item_property("IconPixmap");
    check(sd_bus_message_enter_container(pixmaps.get(), 'v', "a(iiay)"), "read");
    check(sd_bus_message_enter_container(pixmaps.get(), 'a', "(iiay)"), "read");
    std::vector<int> sizes;
    while (check(sd_bus_message_enter_container(pixmaps.get(), 'r', "iiay"), "read") > 0) {
        int width = 0, height = 0;
        check(sd_bus_message_read(pixmaps.get(), "ii", &width, &height), "read");
        const void* data = nullptr;
        std::size_t size = 0;
        check(sd_bus_message_read_array(pixmaps.get(), 'y', &data, &size), "read");
        check(sd_bus_message_exit_container(pixmaps.get()), "read");
        EXPECT_EQ(width, height);
        ASSERT_EQ(size, static_cast<std::size_t>(width * height * 4));
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const Rgba corner = make_icon_image(width).pixel(0, 0);
        EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
                  (std::vector<int>{corner[3], corner[0], corner[1], corner[2]}));
        EXPECT_EQ(bytes[0], 0) << "the corner of the " << width << "-pixel image is transparent";
        if (width == ICON_SIZE) {
            // The arrow's white and the square's blue where the picture has them.
            const std::size_t arrow = (30 * 64 + 26) * 4, square = (10 * 64 + 32) * 4;
            EXPECT_EQ((std::vector<int>{bytes[arrow], bytes[arrow + 1], bytes[arrow + 2]}),
                      (std::vector<int>{255, 255, 255}));
            EXPECT_EQ((std::vector<int>{bytes[square], bytes[square + 1], bytes[square + 2],
                                        bytes[square + 3]}),
                      (std::vector<int>{255, 108, 140, 255}));
        }
        sizes.push_back(width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{22, 32, 64}));
}

TEST_F(SniContract, LayoutNumbersTheItemsAndMarksSeparatorsDisabledItemsAndSubmenus) {
    start();
    EXPECT_EQ(layout_lines(),
              (std::vector<std::string>{"1 (off) Generation 1", "2 ---", "3 Show", "4 Copy__it",
                                        "5 More >", "  6 Inner", "7 Quit"}));
    const Node root = layout();
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.at("children-display"), "submenu");

    // A depth of 1 leaves out the submenu's items; a subtree starts at its parent.
    const Node shallow = layout(0, 1);
    ASSERT_EQ(shallow.children.size(), 6u);
    EXPECT_TRUE(shallow.children[4].children.empty());
    const Node more = layout(5);
    ASSERT_EQ(more.children.size(), 1u);
    EXPECT_EQ(more.children[0].properties.at("label"), "Inner");

    // Only the properties asked for.
    const Node labels = layout(0, -1, {"label"});
    EXPECT_EQ(labels.children[0].properties,
              (std::map<std::string, std::string>{{"label", "Generation 1"}}));

    Message group =
        call("/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties", [](sd_bus_message* m) {
            check(sd_bus_message_append(m, "ai", 4, 3, 1, 2, 99), "");
            check(sd_bus_message_append(m, "as", 1, "enabled"), "");
        });
    check(sd_bus_message_enter_container(group.get(), 'a', "(ia{sv})"), "read");
    std::vector<std::string> seen;
    while (check(sd_bus_message_enter_container(group.get(), 'r', "ia{sv}"), "read") > 0) {
        int id = 0;
        check(sd_bus_message_read(group.get(), "i", &id), "read");
        for (const auto& [key, value] : read_properties(group.get()))
            seen.push_back(std::to_string(id) + " " + key + "=" + value);
        check(sd_bus_message_exit_container(group.get()), "read");
    }
    // In the order asked; a separator has no "enabled"; an unknown id is left out.
    EXPECT_EQ(seen, (std::vector<std::string>{"3 enabled=true", "1 enabled=false"}));

    EXPECT_THROW(layout(42), BusError);
}

TEST_F(SniContract, ClicksRunTheirItemsActionsAndOnlyThose) {
    start();
    event(3);
    event(3, "hovered");
    event(1);  // disabled
    event(6);  // in the submenu
    ASSERT_TRUE(clicks_reach(2));
    EXPECT_THROW(event(99), BusError);

    // EventGroup: the unknown ids come back; all unknown is an error.
    Message reply = call("/MenuBar", "com.canonical.dbusmenu", "EventGroup", [](sd_bus_message* m) {
        check(sd_bus_message_append(m, "a(isvu)", 2, 4, "clicked", "s", "", 0u, 77, "clicked", "s",
                                    "", 0u),
              "");
    });
    int unknown = 0;
    check(sd_bus_message_read(reply.get(), "ai", 1, &unknown), "read");
    EXPECT_EQ(unknown, 77);
    EXPECT_THROW(call("/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                      [](sd_bus_message* m) {
                          check(sd_bus_message_append(m, "a(isvu)", 1, 88, "clicked", "s", "", 0u),
                                "");
                      }),
                 BusError);
    ASSERT_TRUE(clicks_reach(3));
    EXPECT_EQ(menu.clicked_so_far(), (std::vector<std::string>{"Show", "Inner", "Copy_it"}));
}

TEST_F(SniContract, TextsAreComputedAnewWhenTheMenuOpensAndAChangeIsAnnounced) {
    start();
    std::uint32_t first = 0;
    layout(0, -1, {}, &first);
    EXPECT_FALSE(about_to_show(0)) << "nothing changed yet";
    EXPECT_TRUE(host->layout_updates().empty());

    menu.generation = 5;
    EXPECT_TRUE(about_to_show(0));
    ASSERT_TRUE(host->wait_until([&] { return host->layout_updates().size() == 1; }));
    std::uint32_t second = 0;
    EXPECT_EQ(layout(0, -1, {"label"}, &second).children[0].properties.at("label"), "Generation 5");
    EXPECT_GT(second, first);
    EXPECT_EQ(host->layout_updates().back(), second);

    // AboutToShowGroup: the ids that need an update, then the unknown ones.
    menu.generation = 6;
    Message reply =
        call("/MenuBar", "com.canonical.dbusmenu", "AboutToShowGroup",
             [](sd_bus_message* m) { check(sd_bus_message_append(m, "ai", 2, 0, 55), ""); });
    int updated = -1, unknown = -1;
    check(sd_bus_message_read(reply.get(), "aiai", 1, &updated, 1, &unknown), "read");
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(unknown, 55);
    EXPECT_TRUE(host->wait_until([&] { return host->layout_updates().size() == 2; }));
}

TEST_F(SniContract, RefreshFromAnActionOrAnotherThreadAnnouncesTheNewTexts) {
    start();
    event(6);  // Inner: generation 2 and refresh_menu() on the loop's thread
    ASSERT_TRUE(host->wait_until([&] { return host->layout_updates().size() == 1; }));
    EXPECT_EQ(layout_lines().front(), "1 (off) Generation 2");

    menu.generation = 3;
    icon->refresh_menu();  // from this thread
    ASSERT_TRUE(host->wait_until([&] { return host->layout_updates().size() == 2; }));
    EXPECT_EQ(layout_lines().front(), "1 (off) Generation 3");

    icon->refresh_menu();  // nothing changed: no announcement
    event(3);
    ASSERT_TRUE(clicks_reach(2));
    EXPECT_EQ(host->layout_updates().size(), 2u);
}

TEST_F(SniContract, ActivateRunsTheDefaultItem) {
    start();
    call(ITEM_PATH, ITEM_INTERFACE, "Activate",
         [](sd_bus_message* m) { check(sd_bus_message_append(m, "ii", 10, 20), ""); });
    ASSERT_TRUE(clicks_reach(1));
    EXPECT_EQ(menu.clicked_so_far(), (std::vector<std::string>{"Show"}));
}

TEST_F(SniContract, NotificationsCarryTitleMessageAndPictureFromAnyThread) {
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "server reads markup" : "plain text server");
        TearDown();
        icon.reset();
        host.reset();
        start(FakeTrayHostOptions{true, true, true, markup});
        event(4);  // Copy_it notifies from the loop's thread
        ASSERT_TRUE(host->wait_until([&] { return host->notifications().size() == 1; }));
        icon->notify("Paired with Pixel 8", "Tandrel");  // as the server's threads do
        ASSERT_TRUE(host->wait_until([&] { return host->notifications().size() == 2; }));
        const auto received = host->notifications();
        EXPECT_EQ(received[0].app_name, "Tandrel");
        EXPECT_EQ(received[0].summary, "Tandrel");
        EXPECT_EQ(received[0].body, markup ? "copied &lt;b&gt;&amp;" : "copied <b>&");
        EXPECT_EQ(received[0].image_width, 64);
        EXPECT_EQ(received[0].image_height, 64);
        EXPECT_EQ(received[1].body, "Paired with Pixel 8");
    }
}

TEST_F(SniContract, QuitEndsTheLoopAndTheItemLeavesTheBus) {
    start();
    event(7);
    loop.join();
    icon.reset();
    EXPECT_THROW(item_text("Title"), BusError);
}

TEST(SniUnavailable, EachMissingPartOfTheDesktopSaysWhy) {
    struct Case {
        std::string name;
        FakeTrayHostOptions options;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no watcher", {false, false, true, false}, "no StatusNotifierWatcher on the session bus"},
        {"no host",
         {true, false, true, false},
         "no StatusNotifierHost registered with the watcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus bus;
        FakeTrayHost host(bus.address(), c.options);
        try {
            make_facility({bus.address()})->create_icon(look_with({}));
            ADD_FAILURE() << "an icon was created";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
        }
        EXPECT_TRUE(host.registered_items().empty());
    }
    testing::TempDir dir;
    try {
        make_facility({"unix:path=" + dir.file("no-bus")})->create_icon(look_with({}));
        ADD_FAILURE() << "an icon was created";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("no session bus", 0), 0u) << e.what();
    }
    EXPECT_EQ(make_facility()->missing(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::tray::sni
