// The real tandrel executable under a real StatusNotifierItem host: xfce4-panel's Status Tray
// on a private Xvfb and a private session bus, started once for the suite. The icon's pixels
// are in a screenshot of the panel; a right-click opens the menu with the texts the host fetched
// over the bus (watched with dbus-monitor); "Rotate code" changes the code the server pairs
// with; "Quit" ends the process with status 0 and releases a button a phone held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

namespace tandrel::testing {
namespace {

bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The desktop: Xvfb, a session bus with the system's session services (xfconfd is started on
// demand), and the panel, every variable pointing into one temporary folder.
struct PanelStack {
    TempDir dir;
    std::unique_ptr<test::Xvfb> xvfb;
    ChildEnv env;
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> panel;

    PanelStack() {
        const std::string runtime = dir.file("runtime");
        const std::string config = dir.file("config");
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::filesystem::create_directories(config + "/xfce4/xfconf/xfce-perchannel-xml");
        std::filesystem::create_directories(dir.file("home"));
        // The panel, shared with the Windows tray test: one panel at the top, a tray on it.
        std::filesystem::copy_file(TANDREL_PANEL_CONFIG,
                                   config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml");
        xvfb = std::make_unique<test::Xvfb>(1024, 600);
        env.set = {{"HOME", dir.file("home")},
                   {"XDG_CONFIG_HOME", config},
                   {"XDG_CACHE_HOME", dir.file("cache")},
                   {"XDG_STATE_HOME", dir.file("state")},
                   {"XDG_RUNTIME_DIR", runtime},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"},
                   {"NO_AT_BRIDGE", "1"},
                   {"LANG", "C.UTF-8"},
                   {"DISPLAY", xvfb->display()}};
        env.unset = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "TANDREL_FAKE_INPUT",
                     "SESSION_MANAGER"};
        bus = std::make_unique<ChildProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                     "--address=" + env.set["DBUS_SESSION_BUS_ADDRESS"], "--nofork",
                                     "--nopidfile", "--print-address=2"},
            env);
        bus->wait_for_err_line("unix:path=");
        panel = std::make_unique<ChildProcess>(
            "/usr/bin/env", std::vector<std::string>{"xfce4-panel", "--disable-wm-check"}, env);
        if (!wait_for([&] { return has_owner("org.kde.StatusNotifierWatcher"); }, 20.0))
            throw std::runtime_error("the panel's Status Tray never took the watcher's name");
    }

    ~PanelStack() {
        // The bus started xfconfd for the panel (again when the panel saves on its way out);
        // it would outlive the bus.
        panel.reset();
        const std::string out =
            tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  "string:org.xfce.Xfconf"})
                .out;
        const std::size_t at = out.find("uint32 ");
        if (at != std::string::npos) ::kill(std::stoi(out.substr(at + 7)), SIGKILL);
    }

    Finished tool(const std::vector<std::string>& argv) const {
        return run_to_end("/usr/bin/env", argv, env, 20.0);
    }
    bool has_owner(const std::string& name) const {
        return tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "string:" + name})
                   .out.find("boolean true") != std::string::npos;
    }
    std::string owner(const std::string& name) const {
        const std::string out =
            tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:" + name})
                .out;
        std::smatch match;
        // A unique name is ':' and dot-separated elements; only the bus daemon knows which.
        static const std::regex unique(R"re(string "(:[^"]+)")re");
        return std::regex_search(out, match, unique) ? match[1].str() : "";
    }
};

struct Rgb {
    int r, g, b;
};

// A screenshot of the whole screen.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {bytes[i], bytes[i + 1], bytes[i + 2]};
    }
};

Screenshot screenshot(const PanelStack& stack, const std::string& path) {
    const Finished done = stack.tool({"import", "-window", "root", "-depth", "8", "ppm:" + path});
    if (done.status != 0) throw std::runtime_error("import failed: " + done.err);
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    Screenshot shot;
    in >> magic >> shot.width >> shot.height >> max;
    in.get();
    shot.bytes.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    in.read(reinterpret_cast<char*>(shot.bytes.data()),
            static_cast<std::streamsize>(shot.bytes.size()));
    return shot;
}

bool near(Rgb pixel, Rgb want, int tolerance) {
    return std::abs(pixel.r - want.r) <= tolerance && std::abs(pixel.g - want.g) <= tolerance &&
           std::abs(pixel.b - want.b) <= tolerance;
}

// Where the icon's light-blue square is in the panel strip, and how many of its pixels show.
struct Found {
    int left = 10000, top = 10000, right = -1, bottom = -1, blue = 0, white = 0;
};

Found find_icon(const Screenshot& shot) {
    Found found;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!near(shot.at(x, y), {108, 140, 255}, 24)) continue;
            ++found.blue;
            found.left = std::min(found.left, x);
            found.right = std::max(found.right, x);
            found.top = std::min(found.top, y);
            found.bottom = std::max(found.bottom, y);
        }
    }
    for (int y = found.top; y <= found.bottom; ++y)
        for (int x = found.left; x <= found.right; ++x)
            if (near(shot.at(x, y), {255, 255, 255}, 16)) ++found.white;
    return found;
}

// The texts of the menu layouts `item` sent to `host` (GetLayout replies), one list per reply,
// read from dbus-monitor's output.
std::vector<std::vector<std::string>> layouts_sent(const std::string& monitor,
                                                   const std::string& item,
                                                   const std::string& host) {
    std::vector<std::vector<std::string>> layouts;
    const std::string header = "method return ";
    const std::string route = "sender=" + item + " -> destination=" + host + " ";
    std::istringstream in(monitor);
    std::vector<std::string>* current = nullptr;
    static const std::regex label(R"re(string "((Pairing code|Status|Wi-Fi|Autostart):.*)")re");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("method ", 0) == 0 || line.rfind("signal ", 0) == 0 ||
            line.rfind("error ", 0) == 0) {
            current = nullptr;
            if (line.rfind(header, 0) == 0 && line.find(route) != std::string::npos) {
                layouts.emplace_back();
                current = &layouts.back();
            }
            continue;
        }
        std::smatch match;
        if (current != nullptr && std::regex_search(line, match, label))
            current->push_back(match[1].str());
    }
    std::erase_if(layouts, [](const std::vector<std::string>& texts) { return texts.empty(); });
    return layouts;
}

// A top-level window of the panel that is mapped and large enough to be the menu.
struct MenuWindow {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<MenuWindow> open_menu(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<MenuWindow> menu;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable || attributes.y < 32) continue;
        if (attributes.width < 100 || attributes.height < 150) continue;
        menu = MenuWindow{attributes.x, attributes.y, attributes.width, attributes.height};
    }
    if (children != nullptr) XFree(children);
    return menu;
}

class XfcePanelTray : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists("/usr/bin/xfce4-panel") ||
            !std::filesystem::exists("/usr/bin/dbus-monitor")) {
            skip_reason = new std::string(
                "xfce4-panel or dbus-monitor is not installed (scripts/install-deps.sh test)");
            return;
        }
        stack = new PanelStack();
    }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
        delete skip_reason;
        skip_reason = nullptr;
    }

    void SetUp() override {
        if (skip_reason != nullptr) GTEST_SKIP() << *skip_reason;
        display = XOpenDisplay(stack->xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
        monitor = std::make_unique<ChildProcess>(
            "/usr/bin/env", std::vector<std::string>{"dbus-monitor", "--session"}, stack->env);
        ASSERT_TRUE(wait_for(
            [&] { return monitor->out().find("NameAcquired") != std::string::npos; }, 10.0));
        // Rotate code may open the pairing dialog: a stand-in zenity keeps a real one (which
        // would hold the server's output open) from outliving the test.
        const std::string bin = dir.file("bin");
        std::filesystem::create_directories(bin);
        write_text(bin + "/zenity", "#!/bin/sh\necho \"$@\" >> " + dir.file("dialogs") + "\n");
        std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
        ChildEnv env = stack->env;
        env.set["PATH"] = bin + ":/usr/bin:/bin";
        server = std::make_unique<ChildProcess>(
            tandrel_executable(),
            std::vector<std::string>{"--no-popup", "--host", "127.0.0.1", "--udp-port", "0",
                                     "--tcp-port", "0", "--state-file", dir.file("state.json")},
            env);
        const std::string banner = server->wait_for_err_line("PAIRING CODE:");
        code = banner.substr(banner.find("PAIRING CODE:") + 15, 6);
        const std::string tcp = server->err();
        const std::string marker = "TCP listening on 127.0.0.1:";
        tcp_port = std::stoi(tcp.substr(tcp.find(marker) + marker.size()));
        const std::string name =
            "org.kde.StatusNotifierItem-" + std::to_string(server->pid()) + "-1";
        ASSERT_TRUE(wait_for([&] { return stack->has_owner(name); }, 10.0)) << server->err();
        item = stack->owner(name);
        host = stack->owner("org.kde.StatusNotifierWatcher");
        ASSERT_TRUE(wait_for([&] { return !host_layouts().empty(); }, 10.0))
            << "the host never fetched the menu";
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }

    std::vector<std::vector<std::string>> host_layouts() const {
        return layouts_sent(monitor->out(), item, host);
    }
    // The icon's place on the screen, found in a screenshot.
    Found icon() const { return find_icon(screenshot(*stack, dir.file("shot.ppm"))); }

    void click(int x, int y, int button) const {
        stack->tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                     std::to_string(button)});
    }
    MenuWindow right_click_icon() {
        Found found;
        if (!wait_for([&] { return (found = icon()).blue >= 150; }, 10.0))
            throw std::runtime_error("the icon is not in the panel");
        click((found.left + found.right) / 2, (found.top + found.bottom) / 2, 3);
        std::optional<MenuWindow> menu;
        if (!wait_for([&] { return (menu = open_menu(display)).has_value(); }, 10.0))
            throw std::runtime_error("no menu window opened");
        return *menu;
    }
    // Menu rows, measured on this stack: "Rotate code" is centred 167 pixels below the menu's
    // top and "Quit", the last row, 17 pixels above its bottom. Rows between them (the
    // autostart submenu, "Open log" when the log goes to a file) change the menu's height but
    // neither distance.
    void click_rotate_code(const MenuWindow& menu) const { click(menu.x + 60, menu.y + 167, 1); }
    void quit(const MenuWindow& menu) const { click(menu.x + 60, menu.y + menu.height - 17, 1); }

    static PanelStack* stack;
    static std::string* skip_reason;
    TempDir dir;
    Display* display = nullptr;
    std::unique_ptr<ChildProcess> monitor;
    std::unique_ptr<ChildProcess> server;
    std::string code;
    int tcp_port = 0;
    std::string item, host;
};

PanelStack* XfcePanelTray::stack = nullptr;
std::string* XfcePanelTray::skip_reason = nullptr;

TEST_F(XfcePanelTray, IconShowsAndItsMenuShowsRotatesAndQuits) {
    // The picture, drawn by the panel from the item's pixmap: the light-blue square around
    // the white arrow, about 22 pixels wide at the panel's right end.
    Found found;
    EXPECT_TRUE(wait_for([&] { return (found = icon()).blue >= 150; }, 10.0)) << found.blue;
    EXPECT_GE(found.white, 20);
    EXPECT_LE(found.right - found.left, 24);
    EXPECT_GE(found.left, 900);

    // What the host fetched: the code, the status and the address with the port.
    const std::vector<std::string> texts = host_layouts().back();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Pairing code:  " + code);
    EXPECT_EQ(texts[1].rfind("Status:  running (", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find("\u2026) \u2022 0 paired devices"), std::string::npos) << texts[1];
    EXPECT_EQ(texts[2].rfind("Wi-Fi:  ", 0), 0u) << texts[2];
    EXPECT_NE(texts[2].find(" : " + std::to_string(tcp_port)), std::string::npos) << texts[2];
    EXPECT_EQ(texts[3], "Autostart:  off");

    const std::size_t before = monitor->out().size();
    const MenuWindow menu = right_click_icon();
    EXPECT_TRUE(wait_for(
        [&] { return monitor->out().find("member=AboutToShowGroup", before) != std::string::npos; },
        5.0));

    // Rotate code: the host fetches the new texts and the server pairs with the new code only.
    const std::size_t layouts = host_layouts().size();
    click_rotate_code(menu);
    ASSERT_TRUE(wait_for([&] { return host_layouts().size() > layouts; }, 10.0)) << server->err();
    const std::string rotated = host_layouts().back()[0];
    ASSERT_EQ(rotated.rfind("Pairing code:  ", 0), 0u);
    const std::string new_code = rotated.substr(15);
    EXPECT_NE(new_code, code);
    EXPECT_NE(server->err().find("pairing code rotated -> " + new_code), std::string::npos)
        << server->err();
    PhoneConnection phone(tcp_port);
    EXPECT_TRUE(phone.pair(json::Value(new_code)).find("ok")->as_bool());
    PhoneConnection late(tcp_port);
    EXPECT_FALSE(late.pair(json::Value(code)).find("ok")->as_bool());

    quit(right_click_icon());
    EXPECT_EQ(server->wait_exit(15.0), std::optional<int>(0)) << server->err();
    EXPECT_NE(server->err().find("tray exiting \u2014 stopping server"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return icon().blue == 0; }, 10.0)) << "the icon stayed";
}

TEST_F(XfcePanelTray, QuitReleasesTheButtonAPhoneHolds) {
    PhoneConnection phone(tcp_port);
    ASSERT_TRUE(phone.pair(json::Value(code)).find("ok")->as_bool());
    click(500, 300, 0);  // moves only: button 0 is not pressed
    json::Object press;
    press.set("type", "mousedown");
    ASSERT_TRUE(phone.command(press).find("ok")->as_bool());
    auto mask = [&] {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned state = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                      &state);
        return state;
    };
    ASSERT_NE(mask() & Button1Mask, 0u);

    quit(right_click_icon());
    EXPECT_EQ(server->wait_exit(15.0), std::optional<int>(0)) << server->err();
    EXPECT_EQ(mask() & (Button1Mask | Button2Mask | Button3Mask), 0u);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    EXPECT_EQ(std::string(keys, 32), std::string(32, '\0')) << "a key is still down";
}

}  // namespace
}  // namespace tandrel::testing
