// The texts and bytes of the Linux tray icon: the D-Bus menu's numbering and labels, and the
// picture in the item's byte order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/sni/icon_pixmap.hpp"
#include "tray/sni/menu_layout.hpp"

namespace tandrel::tray::sni {
namespace {

TEST(SniMenuLabel, UnderscoresAreDoubledSoNoneBecomesAnAccessKey) {
    struct Case {
        std::string text, label;
    };
    for (const Case& c :
         std::vector<Case>{{"Quit", "Quit"},
                           {"a_b", "a__b"},
                           {"__", "____"},
                           {"Status:  running (ab_cd\u2026)", "Status:  running (ab__cd\u2026)"}}) {
        EXPECT_EQ(menu_label(c.text), c.label);
    }
}

TEST(SniMenuLayout, NumbersItemsInReadingOrderAndCountsRevisionsOfChangedTexts) {
    std::string first = "one";
    Menu menu;
    MenuItem line;
    line.text = [&first] { return first; };
    menu.push_back(line);
    menu.push_back(MenuItem::make_separator());
    MenuItem parent = MenuItem::fixed("parent", nullptr);
    parent.submenu.push_back(MenuItem::fixed("child", nullptr));
    menu.push_back(parent);
    MenuItem fallback = MenuItem::fixed("default", nullptr);
    fallback.is_default = true;
    menu.push_back(fallback);

    MenuLayout layout(menu);
    ASSERT_EQ(layout.size(), 6u);
    EXPECT_EQ(layout.find(0)->children, (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(layout.find(3)->children, (std::vector<int>{4}));
    EXPECT_EQ(layout.find(4)->label, "child");
    EXPECT_EQ(layout.find(2)->label, "");
    EXPECT_EQ(layout.default_id(), std::optional<int>(5));
    EXPECT_EQ(layout.find(6), nullptr);
    EXPECT_EQ(layout.find(-1), nullptr);

    EXPECT_EQ(layout.revision(), 1u);
    EXPECT_FALSE(layout.recompute());
    EXPECT_EQ(layout.revision(), 1u);
    first = "two";
    EXPECT_TRUE(layout.recompute());
    EXPECT_EQ(layout.revision(), 2u);
    EXPECT_EQ(layout.find(1)->label, "two");
}

TEST(SniIconPixmap, PixelsAreAlphaRedGreenBlueAtEachSize) {
    Image image;
    image.width = 2;
    image.height = 1;
    image.pixels = {1, 2, 3, 4, 10, 20, 30, 40};
    const Pixmap pixmap = to_pixmap(image);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 1);
    EXPECT_EQ(pixmap.argb, (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));

    const std::vector<Pixmap> pixmaps = icon_pixmaps();
    ASSERT_EQ(pixmaps.size(), 3u);
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
        EXPECT_EQ(pixmaps[i].width, PIXMAP_SIZES[i]);
        EXPECT_EQ(pixmaps[i].argb.size(),
                  static_cast<std::size_t>(PIXMAP_SIZES[i] * PIXMAP_SIZES[i] * 4));
    }
    EXPECT_EQ(pixmaps.back().argb, to_pixmap(make_icon_image()).argb);
}

}  // namespace
}  // namespace tandrel::tray::sni
