// The tray menu against a real server (loopback, temporary state file), clicked through the
// test facility: what it shows, and every action in its order (call, refresh, notify; popup
// last).
#include "tray/menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "input/recording_backend.hpp"
#include "server/server.hpp"
#include "support/temp_dir.hpp"
#include "tray/fake_tray.hpp"

namespace tandrel::tray {
namespace {

using testing::FakeIcon;
using testing::TempDir;

const std::vector<std::string> BASE_MENU_TAIL = {
    "---", "* Show pairing code", "Copy code", "Copy IP address", "Rotate code",
    "---", "Unpair all devices",
};

permissions::Summary summary_with(std::optional<permissions::Accessibility> granted) {
    permissions::Summary summary;
    summary.accessibility_granted = granted;
    return summary;
}

class TrayMenu : public ::testing::Test {
  protected:
    TrayMenu() {
        state_file_ = dir_.file("server_state.json");
        reset_server("abcdefghijklmnop", 0);
        components_.platform = "linux";
        components_.autostart_installed = [this] { return autostart_on_; };
        components_.install_autostart = [this] {
            events_->push_back("install");
            autostart_on_ = install_works_;
            return std::pair{install_works_, install_works_
                                                 ? std::string("installed: entry")
                                                 : std::string("install failed: disk full")};
        };
        components_.uninstall_autostart = [this] {
            events_->push_back("uninstall");
            autostart_on_ = false;
            return std::pair{true, std::string("removed: entry")};
        };
        components_.show_pairing_code = [this](const std::string& code) {
            events_->push_back("popup " + code);
        };
        components_.copy_to_clipboard = [this](const std::string& text) {
            events_->push_back("copy " + text);
            return clipboard_works_;
        };
        components_.local_addresses = [this] {
            ++address_lookups_;
            return addresses_;
        };
        components_.clock = [this] { return now_; };
    }

    // A fresh server whose state has this identity and this many paired phones.
    void reset_server(const std::string& server_id, int devices) {
        server_.reset();
        state::ServerState state(json::Value(server_id), {}, state_file_);
        for (int i = 0; i < devices; ++i)
            state.add_device(std::string(31, 'a') + std::to_string(i),
                             "Phone " + std::to_string(i));
        server::ServerConfig config;
        config.udp_port = 0;
        config.tcp_port = 0;
        config.host = "127.0.0.1";
        config.state = std::move(state);
        config.state_file = state_file_;
        config.input = input::make_recording_backend();
        config.backoff_max_seconds = 0.001;
        server_ = std::make_unique<server::Server>(std::move(config));
    }

    FakeIcon icon(const permissions::Summary& summary = {}) {
        return FakeIcon(build_menu(*server_, summary, components_), events_);
    }

    TempDir dir_;
    std::string state_file_;
    std::unique_ptr<server::Server> server_;
    MenuComponents components_;
    std::shared_ptr<std::vector<std::string>> events_ =
        std::make_shared<std::vector<std::string>>();
    bool autostart_on_ = false;
    bool install_works_ = true;
    bool clipboard_works_ = true;
    std::vector<std::string> addresses_ = {"192.168.1.20"};
    int address_lookups_ = 0;
    double now_ = 1000.0;
};

TEST_F(TrayMenu, ItemsInOrderWithTheAccessibilityEntryOnlyOnMacWithTheGrantDenied) {
    using permissions::Accessibility;
    struct Case {
        std::string platform;
        std::optional<Accessibility> granted;
        bool accessibility_item;
    };
    const std::vector<Case> cases = {
        {"darwin", Accessibility::denied, true},   {"darwin", Accessibility::undetermined, false},
        {"darwin", Accessibility::granted, false}, {"darwin", std::nullopt, false},
        {"linux", Accessibility::denied, false},   {"win32", Accessibility::denied, false},
    };
    const std::string code = server_->pairing_code();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        components_.platform = c.platform;
        std::vector<std::string> expected = {
            "(off) Pairing code:  " + code,
            "(off) Status:  running (abcdefgh\u2026) \u2022 0 paired devices",
            "(off) Wi-Fi:  192.168.1.20 : " + std::to_string(server_->tcp_port()),
        };
        expected.insert(expected.end(), BASE_MENU_TAIL.begin(), BASE_MENU_TAIL.end());
        if (c.accessibility_item) {
            expected.push_back("---");
            expected.push_back("\u26a0 Open Accessibility settings");
        }
        for (const char* line :
             {"---", "Autostart:  off", "> Install at login", "> Uninstall", "---", "Quit"})
            expected.push_back(line);
        EXPECT_EQ(icon(summary_with(c.granted)).lines(), expected);
    }
}

TEST_F(TrayMenu, StatusLineCountsDevicesAndShowsEightCharactersOfTheIdentity) {
    struct Case {
        std::string server_id;
        int devices;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"0123456789abcdef", 0, "Status:  running (01234567\u2026) \u2022 0 paired devices"},
        {"0123456789abcdef", 1, "Status:  running (01234567\u2026) \u2022 1 paired device"},
        {"0123456789abcdef", 2, "Status:  running (01234567\u2026) \u2022 2 paired devices"},
        // Characters, not bytes.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 0,
         "Status:  running (\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026) \u2022 0 "
         "paired devices"},
        {"short", 1, "Status:  running (short\u2026) \u2022 1 paired device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reset_server(c.server_id, c.devices);
        EXPECT_EQ(icon().lines().at(1), "(off) " + c.line);
    }
}

// On a public network Windows' firewall keeps the phones out: the status line says so and
// names the two ways out, asked anew at each opening; on any other network it says nothing.
TEST_F(TrayMenu, StatusLineSaysWhenEveryNetworkIsPublicAndTheWaysOut) {
    using platform::NetworkProfiles;
    const std::string plain = "Status:  running (01234567\u2026) \u2022 0 paired devices";
    const std::string warned =
        plain +
        " \u2022 Public network: phones cannot connect \u2014 make the network Private, or allow "
        "Tandrel on public networks in Windows Firewall";
    const struct {
        NetworkProfiles networks;
        std::string line;
    } cases[] = {
        {NetworkProfiles::only_public, warned},
        {NetworkProfiles::some_private, plain},
        {NetworkProfiles::none, plain},
        {NetworkProfiles::unknown, plain},
    };
    NetworkProfiles now = NetworkProfiles::unknown;
    components_.network_profiles = [&now] { return now; };
    reset_server("0123456789abcdef", 0);
    auto shown = icon();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.networks));
        now = c.networks;
        EXPECT_EQ(shown.lines().at(1), "(off) " + c.line);
    }
}

TEST_F(TrayMenu, AddressLineShowsTheFirstAddressAndHowManyMore) {
    const std::string port = std::to_string(server_->tcp_port());
    struct Case {
        std::vector<std::string> addresses;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "Wi-Fi:  (no LAN address)"},
        {{"10.0.0.5"}, "Wi-Fi:  10.0.0.5 : " + port},
        {{"10.0.0.5", "192.168.1.2"}, "Wi-Fi:  10.0.0.5  (+1) : " + port},
        {{"10.0.0.5", "192.168.1.2", "172.16.0.1"}, "Wi-Fi:  10.0.0.5  (+2) : " + port},
    };
    for (const Case& c : cases) {
        addresses_ = c.addresses;
        now_ += 100;  // past the cache's lifetime
        EXPECT_EQ(icon().lines().at(2), "(off) " + c.line);
    }
}

TEST_F(TrayMenu, AddressesAreLookedUpAgainOnlyAfterMoreThanFifteenSeconds) {
    FakeIcon menu = icon();
    auto address_line = [&] { return menu.lines().at(2); };
    EXPECT_EQ(address_line(),
              "(off) Wi-Fi:  192.168.1.20 : " + std::to_string(server_->tcp_port()));
    EXPECT_EQ(address_lookups_, 1);
    addresses_ = {"10.1.1.1"};
    for (double later : {5.0, 14.9, 15.0}) {
        now_ = 1000.0 + later;
        EXPECT_NE(address_line().find("192.168.1.20"), std::string::npos) << later;
    }
    // Copy IP address reads the same cache.
    menu.click("Copy IP address");
    EXPECT_EQ(events_->back(), "notify Tandrel: IP 192.168.1.20 copied");
    EXPECT_EQ(address_lookups_, 1);
    now_ = 1015.5;
    EXPECT_NE(address_line().find("10.1.1.1"), std::string::npos);
    EXPECT_EQ(address_lookups_, 2);
}

TEST(TrayAddressCache, FirstReadLooksUpOnlyWhenTheClockIsPastFifteenSeconds) {
    for (const auto& [clock, lookups] :
         std::vector<std::pair<double, int>>{{3.0, 0}, {15.0, 0}, {15.01, 1}, {5000.0, 1}}) {
        int count = 0;
        AddressCache cache(
            [&] {
                ++count;
                return std::vector<std::string>{"10.0.0.1"};
            },
            [clock = clock] { return clock; });
        EXPECT_EQ(cache.cached_ips().size(), static_cast<std::size_t>(lookups)) << clock;
        EXPECT_EQ(count, lookups) << clock;
    }
}

TEST_F(TrayMenu, ShowPairingCodeUsesThePopupOrElseANotification) {
    const std::string code = server_->pairing_code();
    icon().click("Show pairing code");
    EXPECT_EQ(*events_, std::vector<std::string>{"popup " + code});

    events_->clear();
    components_.show_pairing_code = nullptr;
    icon().click("Show pairing code");
    EXPECT_EQ(*events_, std::vector<std::string>{"notify Tandrel: Pairing code: " + code});
}

TEST_F(TrayMenu, CopyActionsNotifyWhatHappened) {
    const std::string code = server_->pairing_code();
    struct Case {
        std::vector<std::string> addresses;
        bool clipboard_works;
        std::string item;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {{"10.0.0.5"},
         true,
         "Copy code",
         {"copy " + code, "notify Tandrel: Pairing code " + code + " copied"}},
        {{"10.0.0.5"},
         false,
         "Copy code",
         {"copy " + code, "notify Tandrel: Could not copy to clipboard"}},
        {{"10.0.0.5", "10.0.0.6"},
         true,
         "Copy IP address",
         {"copy 10.0.0.5", "notify Tandrel: IP 10.0.0.5 copied"}},
        {{"10.0.0.5"},
         false,
         "Copy IP address",
         {"copy 10.0.0.5", "notify Tandrel: No LAN address to copy"}},
        {{}, true, "Copy IP address", {"notify Tandrel: No LAN address to copy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + " " + std::to_string(c.addresses.size()));
        events_->clear();
        addresses_ = c.addresses;
        clipboard_works_ = c.clipboard_works;
        icon().click(c.item);
        EXPECT_EQ(*events_, c.events);
    }
}

TEST_F(TrayMenu, RotateCodeRefreshesNotifiesThenShowsThePopupAndLiftsLockouts) {
    const std::string old_code = server_->pairing_code();
    const std::string wrong = old_code == "000000" ? "111111" : "000000";
    json::Object request;
    request.set("type", "pair");
    request.set("code", wrong);
    request.set("device_name", "Phone");
    for (int i = 0; i < server::Server::PAIR_LOCKOUT_FAILURES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server_->do_pair(request, "192.168.1.77");
    }
    ASSERT_TRUE(std::isinf(server_->pair_retry_after("192.168.1.77").value_or(0)));

    FakeIcon menu = icon();
    menu.click("Rotate code");
    const std::string code = server_->pairing_code();
    EXPECT_EQ(*events_,
              (std::vector<std::string>{"refresh", "notify Tandrel: New pairing code: " + code,
                                        "popup " + code}));
    EXPECT_EQ(menu.refreshed().at(0), "(off) Pairing code:  " + code);
    EXPECT_EQ(server_->pair_retry_after("192.168.1.77"), std::nullopt);

    // Without the popup component there is no popup.
    events_->clear();
    components_.show_pairing_code = nullptr;
    icon().click("Rotate code");
    EXPECT_EQ(*events_, (std::vector<std::string>{"refresh", "notify Tandrel: New pairing code: " +
                                                                 server_->pairing_code()}));
}

TEST_F(TrayMenu, UnpairAllForgetsEveryPhoneAndSaysHowMany) {
    for (const auto& [devices, message] : std::vector<std::pair<int, std::string>>{
             {1, "Unpaired 1 device"}, {0, "Unpaired 0 devices"}, {3, "Unpaired 3 devices"}}) {
        reset_server("abcdefghijklmnop", devices);
        events_->clear();
        FakeIcon menu = icon();
        menu.click("Unpair all devices");
        EXPECT_EQ(*events_, (std::vector<std::string>{"refresh", "notify Tandrel: " + message}));
        EXPECT_EQ(menu.refreshed().at(1),
                  "(off) Status:  running (abcdefgh\u2026) \u2022 0 paired devices");
        // The state file holds no phone any more.
        EXPECT_EQ(state::ServerState::load_or_create(state_file_).device_count(), 0u);
    }
}

TEST_F(TrayMenu, AutostartActionsCallRefreshAndNotifyUnderTheirTitle) {
    FakeIcon menu = icon();
    menu.click("Install at login");
    EXPECT_EQ(*events_, (std::vector<std::string>{"install", "refresh",
                                                  "notify Tandrel \u2713: installed: entry"}));
    EXPECT_EQ(menu.refreshed().at(menu.refreshed().size() - 5), "Autostart:  on");

    events_->clear();
    menu.click("Uninstall");
    EXPECT_EQ(*events_, (std::vector<std::string>{"uninstall", "refresh",
                                                  "notify Tandrel \u2713: removed: entry"}));
    EXPECT_EQ(menu.refreshed().at(menu.refreshed().size() - 5), "Autostart:  off");

    events_->clear();
    install_works_ = false;
    menu.click("Install at login");
    EXPECT_EQ(*events_,
              (std::vector<std::string>{"install", "refresh",
                                        "notify Tandrel \u2717: install failed: disk full"}));
    EXPECT_EQ(menu.refreshed().at(menu.refreshed().size() - 5), "Autostart:  off");
}

TEST_F(TrayMenu, AccessibilityItemOpensTheSettingsOnlyWithThePermissionComponent) {
    components_.platform = "darwin";
    components_.open_accessibility_pane = [this] { events_->push_back("open pane"); };
    const auto denied = summary_with(permissions::Accessibility::denied);
    icon(denied).click("\u26a0 Open Accessibility settings");
    EXPECT_EQ(*events_, std::vector<std::string>{"open pane"});

    events_->clear();
    components_.open_accessibility_pane = nullptr;
    icon(denied).click("\u26a0 Open Accessibility settings");
    EXPECT_TRUE(events_->empty());
}

TEST_F(TrayMenu, QuitStopsTheIconAndNothingElse) {
    const std::string code = server_->pairing_code();
    icon().click("Quit");
    EXPECT_EQ(*events_, std::vector<std::string>{"stop"});
    EXPECT_EQ(server_->pairing_code(), code);
}

TEST_F(TrayMenu, CannotBeBuiltWithoutRunAtLogin) {
    components_.autostart_installed = nullptr;
    EXPECT_THROW(icon(), std::runtime_error);
}

TEST_F(TrayMenu, OpenLogIsThereOnlyWithALogFileAndOpensIt) {
    std::vector<std::string> opened;
    bool opener_works = true;
    components_.open_file = [&](const std::string& path) {
        opened.push_back(path);
        if (!opener_works) throw std::runtime_error("xdg-open: program not found");
    };
    const std::vector<std::string> tail_without = {"Autostart:  off", "> Install at login",
                                                   "> Uninstall", "---", "Quit"};
    std::vector<std::string> lines = icon().lines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), tail_without);

    components_.log_file = dir_.file("server_state.log");
    FakeIcon with_log = icon();
    lines = with_log.lines();
    const std::vector<std::string> tail_with = {
        "Autostart:  off", "> Install at login", "> Uninstall", "Open log", "---", "Quit"};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), tail_with);

    with_log.click("Open log");
    EXPECT_EQ(opened, std::vector<std::string>{components_.log_file});
    EXPECT_TRUE(events_->empty()) << "an opened file says nothing more";
    // Where nothing can open it, the notification says where it is.
    opener_works = false;
    with_log.click("Open log");
    EXPECT_EQ(*events_,
              std::vector<std::string>{"notify Tandrel: Log file: " + components_.log_file});
}

TEST_F(TrayMenu, ConnectABrowserWritesThePageInTheStateFolderAndOpensIt) {
    std::vector<std::string> opened;
    components_.open_file = [&](const std::string& path) { opened.push_back(path); };
    const std::vector<std::string> without = icon().lines();
    EXPECT_EQ(std::count(without.begin(), without.end(), "Connect a phone's browser\u2026"), 0);

    std::vector<std::string> folders;
    bool running = true;
    components_.write_browser_page = [&](const std::string& folder) -> std::optional<std::string> {
        folders.push_back(folder);
        if (!running) return std::nullopt;
        return folder + "/browser-page.html";
    };
    FakeIcon with_page = icon();
    const std::vector<std::string> lines = with_page.lines();
    const auto rotate = std::find(lines.begin(), lines.end(), "Rotate code");
    ASSERT_NE(rotate, lines.end());
    EXPECT_EQ(*(rotate + 1), "Connect a phone's browser\u2026");

    with_page.click("Connect a phone's browser\u2026");
    EXPECT_EQ(folders, std::vector<std::string>{dir_.path()});
    EXPECT_EQ(opened, std::vector<std::string>{dir_.path() + "/browser-page.html"});
    running = false;
    with_page.click("Connect a phone's browser\u2026");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(*events_, std::vector<std::string>{"notify Tandrel: The browser page is off "
                                                 "(started with --no-web, or its port was "
                                                 "taken)"});
}

}  // namespace
}  // namespace tandrel::tray
