// The Windows notification-area icon's menu and picture, worked out here without Windows: the
// popup menu's entries, command ids and default item, and the icon handle's pixels and mask.
#include "tray/windows_tray_plan.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tray/icon_image.hpp"

namespace tandrel::tray::windows_plan {
namespace {

using Kind = MenuEntry::Kind;

MenuItem grey_line(MenuText text) {
    MenuItem item;
    item.text = std::move(text);
    item.enabled = false;
    return item;
}

// The tray menu's shape: computed grey lines, a default item, a submenu and Quit.
struct Fixture {
    int code_asked = 0;
    std::string code = "123456";
    std::vector<std::string> fired;
    Menu menu;

    Fixture() {
        menu.push_back(grey_line([this] {
            ++code_asked;
            return "Pairing code:  " + code;
        }));
        menu.push_back(MenuItem::make_separator());
        MenuItem show =
            MenuItem::fixed("Show pairing code", [this](TrayIcon&) { fired.push_back("show"); });
        show.is_default = true;
        menu.push_back(show);
        menu.push_back(
            MenuItem::fixed("Copy & paste", [this](TrayIcon&) { fired.push_back("copy"); }));
        MenuItem autostart = MenuItem::fixed("Autostart:  off", {});
        autostart.submenu.push_back(
            MenuItem::fixed("Install at login", [this](TrayIcon&) { fired.push_back("install"); }));
        autostart.submenu.push_back(
            MenuItem::fixed("Uninstall", [this](TrayIcon&) { fired.push_back("uninstall"); }));
        menu.push_back(autostart);
        menu.push_back(MenuItem::make_separator());
        menu.push_back(MenuItem::fixed("Quit", [this](TrayIcon&) { fired.push_back("quit"); }));
    }
};

class NoIcon : public TrayIcon {
  public:
    void run() override {}
    void refresh_menu() override {}
    void notify(const std::string&, const std::string&) override {}
    void stop() override {}
};

TEST(WindowsTrayMenuPlan, EntriesIdsAndDefaultFollowTheMenuDescription) {
    Fixture fixture;
    const MenuPlan plan = plan_menu(fixture.menu);
    ASSERT_EQ(plan.entries.size(), 7u);
    const std::vector<Kind> kinds = {Kind::item,    Kind::separator, Kind::item, Kind::item,
                                     Kind::submenu, Kind::separator, Kind::item};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(plan.entries[i].kind, kinds[i]) << "entry " << i;

    EXPECT_EQ(plan.entries[0].text, "Pairing code:  123456");
    EXPECT_TRUE(plan.entries[0].grayed);
    EXPECT_EQ(plan.entries[2].text, "Show pairing code");
    EXPECT_FALSE(plan.entries[2].grayed);
    EXPECT_EQ(plan.entries[3].text, "Copy && paste");
    EXPECT_EQ(plan.entries[4].text, "Autostart:  off");
    EXPECT_EQ(plan.entries[4].id, 0u);
    ASSERT_EQ(plan.entries[4].entries.size(), 2u);
    EXPECT_EQ(plan.entries[4].entries[1].text, "Uninstall");

    // Ids run from 1 down the menu, submenu included; separators and submenus have none.
    EXPECT_EQ(plan.entries[0].id, 1u);
    EXPECT_EQ(plan.entries[1].id, 0u);
    EXPECT_EQ(plan.entries[2].id, 2u);
    EXPECT_EQ(plan.entries[3].id, 3u);
    EXPECT_EQ(plan.entries[4].entries[0].id, 4u);
    EXPECT_EQ(plan.entries[4].entries[1].id, 5u);
    EXPECT_EQ(plan.entries[6].id, 6u);
    EXPECT_EQ(plan.default_id, 2u);
    EXPECT_EQ(plan.items.size(), 6u);
}

TEST(WindowsTrayMenuPlan, CommandIdsLeadBackToTheirItems) {
    Fixture fixture;
    const MenuPlan plan = plan_menu(fixture.menu);
    NoIcon icon;
    for (const unsigned id : {2u, 3u, 4u, 5u, 6u}) {
        const MenuItem* item = plan.item(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_TRUE(item->action) << id;
        item->action(icon);
    }
    EXPECT_EQ(fixture.fired,
              (std::vector<std::string>{"show", "copy", "install", "uninstall", "quit"}));
    EXPECT_FALSE(plan.item(1)->action);  // the grey line does nothing
    // 0 is TrackPopupMenu's "nothing chosen"; ids past the end are nobody's.
    EXPECT_EQ(plan.item(0), nullptr);
    EXPECT_EQ(plan.item(7), nullptr);
}

TEST(WindowsTrayMenuPlan, EveryPlanAsksTheComputedTextsAnew) {
    Fixture fixture;
    EXPECT_EQ(plan_menu(fixture.menu).entries[0].text, "Pairing code:  123456");
    fixture.code = "654321";
    EXPECT_EQ(plan_menu(fixture.menu).entries[0].text, "Pairing code:  654321");
    EXPECT_EQ(fixture.code_asked, 2);
}

TEST(WindowsTrayMenuPlan, AmpersandsShowAsThemselves) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Quit", "Quit"},
        {"&", "&&"},
        {"a && b", "a &&&& b"},
        {"Wi-Fi:  (no LAN address)", "Wi-Fi:  (no LAN address)"},
        {"Status:  running (abcdefgh\u2026) \u2022 1 paired device",
         "Status:  running (abcdefgh\u2026) \u2022 1 paired device"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(menu_text(text), shown) << text;
}

Rgba bgra_pixel(const IconBitmap& icon, int x, int y) {
    const std::uint8_t* p = &icon.bgra[(static_cast<std::size_t>(y) * icon.size + x) * 4];
    return {p[2], p[1], p[0], p[3]};
}

bool mask_bit(const IconBitmap& icon, int x, int y) {
    const std::uint8_t byte =
        icon.mask[static_cast<std::size_t>(y) * mask_row_bytes(icon.size) + x / 8];
    return (byte & (0x80 >> (x % 8))) != 0;
}

TEST(WindowsTrayIcon, AtFullSizeTheBitmapIsThePictureWithBlueFirst) {
    const Image image = make_icon_image();
    const IconBitmap icon = icon_bitmap(image, ICON_SIZE);
    ASSERT_EQ(icon.bgra.size(), image.pixels.size());
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x)
            ASSERT_EQ(bgra_pixel(icon, x, y), image.pixel(x, y)) << x << "," << y;
    // The mask cuts out exactly the transparent outside of the rounded square.
    EXPECT_EQ(icon.mask.size(), static_cast<std::size_t>(mask_row_bytes(ICON_SIZE)) * ICON_SIZE);
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x)
            ASSERT_EQ(mask_bit(icon, x, y), image.pixel(x, y)[3] == 0) << x << "," << y;
    EXPECT_TRUE(mask_bit(icon, 0, 0));
    EXPECT_FALSE(mask_bit(icon, 32, 32));
    const std::size_t square = (10 * ICON_SIZE + 32) * 4;  // (32, 10), in the blue square
    EXPECT_EQ(icon.bgra[square], ICON_SQUARE[2]);          // blue comes first
}

TEST(WindowsTrayIcon, ShrunkToTheNotificationAreaTheShapesStay) {
    const Image image = make_icon_image();
    // The notification area's icon size at 100 %, 125 % and 200 %.
    for (const int size : {16, 20, 32}) {
        SCOPED_TRACE(size);
        const IconBitmap icon = icon_bitmap(image, size);
        ASSERT_EQ(icon.bgra.size(), static_cast<std::size_t>(size) * size * 4);
        auto at = [&](double x, double y) {
            return bgra_pixel(icon, static_cast<int>(x * size / 64),
                              static_cast<int>(y * size / 64));
        };
        EXPECT_EQ(at(0, 0), ICON_BACKGROUND);
        EXPECT_EQ(at(63, 63), ICON_BACKGROUND);
        EXPECT_EQ(at(50, 20), ICON_SQUARE);
        EXPECT_EQ(at(24, 30), ICON_ARROW);
    }
}

TEST(WindowsTrayIcon, TransparentPixelsAreMaskedAndLendNoColour) {
    // A 4-pixel picture: red opaque on the left, fully transparent black on the right.
    Image image;
    image.width = image.height = 4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool left = x < 2;
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(left ? 255 : 0), 0,
                                                     0, static_cast<std::uint8_t>(left ? 255 : 0)});
        }
    const IconBitmap same = icon_bitmap(image, 4);
    EXPECT_FALSE(mask_bit(same, 1, 2));
    EXPECT_TRUE(mask_bit(same, 2, 2));
    EXPECT_TRUE(mask_bit(same, 3, 0));

    // Shrunk to one pixel: half covered, and the colour stays red, not darkened.
    const IconBitmap one = icon_bitmap(image, 1);
    EXPECT_EQ(bgra_pixel(one, 0, 0), (Rgba{255, 0, 0, 128}));
    EXPECT_FALSE(mask_bit(one, 0, 0));
}

TEST(WindowsTrayIcon, MaskRowsArePaddedToSixteenBits) {
    const std::vector<std::pair<int, int>> cases = {{1, 2},  {16, 2}, {17, 4},
                                                    {20, 4}, {32, 4}, {33, 6}};
    for (const auto& [size, bytes] : cases)
        EXPECT_EQ(mask_row_bytes(size), bytes) << size;
}

TEST(WindowsTrayIcon, RefusesPicturesItCannotShrink) {
    Image wide;
    wide.width = 4;
    wide.height = 2;
    wide.pixels.assign(4 * 2 * 4, 255);
    EXPECT_THROW(icon_bitmap(wide, 2), std::invalid_argument);
    EXPECT_THROW(icon_bitmap(Image{}, 2), std::invalid_argument);
    EXPECT_THROW(icon_bitmap(make_icon_image(), 0), std::invalid_argument);
}

}  // namespace
}  // namespace tandrel::tray::windows_plan
