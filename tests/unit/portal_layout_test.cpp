// What the portal backend knows of the desktop: the session's keyboard layout (GNOME's input
// sources, KDE's kxkbrc, the XKB defaults), which characters that layout lacks, and how a
// scroll step is sent on each desktop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/utf8.hpp"
#include "input/portal/implementation_watch.hpp"
#include "input/portal/keyboard_layout.hpp"
#include "input/portal/scroll_style.hpp"

namespace tandrel::input::portal {
namespace {

TEST(SessionLayout, GnomeInputSourcesGiveTheFirstXkbLayout) {
    struct Case {
        const char* sources;
        const char* options;
        const char* layout;
        const char* variant;
        const char* joined_options;
    };
    const Case cases[] = {
        {"[('xkb', 'de'), ('xkb', 'us')]\n", "@as []\n", "de", "", ""},
        {"[('xkb', 'us+dvorak')]\n", "['compose:ralt', 'caps:escape']\n", "us", "dvorak",
         "compose:ralt,caps:escape"},
        {"@a(ss) []\n", "@as []\n", "", "", ""},
        // GLib quotes a text holding ' with ", and escapes with a backslash.
        {"[('xkb', \"fr+oss\")]\n", "['lv3:ralt_switch', \"it's\", 'a\\'b\\\\']\n", "fr", "oss",
         "lv3:ralt_switch,it's,a'b\\"},
    };
    for (const Case& c : cases) {
        const auto names = layout_from_gnome_sources(c.sources, c.options);
        ASSERT_TRUE(names) << c.sources;
        EXPECT_EQ(names->layout, c.layout) << c.sources;
        EXPECT_EQ(names->variant, c.variant) << c.sources;
        EXPECT_EQ(names->options, c.joined_options) << c.sources;
        EXPECT_EQ(names->source, "GNOME input sources");
    }
    EXPECT_FALSE(layout_from_gnome_sources("[('ibus', 'anthy'), ('xkb', 'us')]", "@as []"))
        << "an input method's layout cannot be known";
}

TEST(SessionLayout, KxkbrcGivesTheFirstLayoutOfItsLayoutGroup) {
    const LayoutNames names = layout_from_kxkbrc(
        "[$Version]\nupdate_info=kxkb.upd\n\n[Layout]\nDisplayNames=,\nLayoutList=de,us\n"
        "Model=pc105\nOptions=grp:alt_shift_toggle\nUse=true\nVariantList=nodeadkeys,\n"
        "[Other]\nLayoutList=fr\n");
    EXPECT_EQ(names.layout, "de");
    EXPECT_EQ(names.variant, "nodeadkeys");
    EXPECT_EQ(names.model, "pc105");
    EXPECT_EQ(names.options, "grp:alt_shift_toggle");
    EXPECT_EQ(names.source, "kxkbrc");
    EXPECT_EQ(layout_from_kxkbrc("[Layout]\nUse=false\n").layout, "");
}

TEST(SessionLayout, OtherDesktopsUseTheXkbDefaults) {
    const auto names = session_layout("sway");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->layout, "");
    EXPECT_EQ(names->source, "XKB defaults");
}

TEST(LayoutCheck, NamesEachMissingCharacterOnceInOrder) {
    struct Case {
        const char* layout;
        const char* name;
        const char* text;
        const char* missing;
    };
    const Case cases[] = {
        {"us", "English (US)", "Hello, World!\n\t", ""},
        {"us", "English (US)", "h\xC3\xA9llo \xC3\xBC\xC3\xA9\xE2\x9C\x93",
         "\xC3\xA9\xC3\xBC\xE2\x9C\x93"},
        {"de", "German", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F z", ""},
        {"de", "German", "caf\xC3\xA9", "\xC3\xA9"},
        {"ru", "Russian", "z1", "z"},
    };
    for (const Case& c : cases) {
        LayoutNames names;
        names.layout = c.layout;
        const LayoutCheck check(names);
        EXPECT_EQ(check.name(), c.name);
        EXPECT_EQ(utf8::from_code_points(check.missing(utf8::to_code_points(c.text))), c.missing)
            << c.layout << " " << c.text;
    }
}

TEST(LayoutCheck, ALayoutLibxkbcommonCannotCompileIsAnError) {
    LayoutNames names;
    names.layout = "no-such-layout";
    EXPECT_THROW(LayoutCheck{names}, std::runtime_error);
}

TEST(DesktopRules, KdeScrollsInWheelUnitsAndEachDesktopWatchesItsOwnPortal) {
    struct Case {
        const char* current_desktop;
        ScrollStyle scroll;
        const char* implementation;
    };
    const Case cases[] = {
        {"KDE", ScrollStyle::wheel_units, "org.freedesktop.impl.portal.desktop.kde"},
        {"GNOME", ScrollStyle::discrete_steps, "org.freedesktop.impl.portal.desktop.gnome"},
        {"ubuntu:GNOME", ScrollStyle::discrete_steps, "org.freedesktop.impl.portal.desktop.gnome"},
        {"X-Generic:KDE", ScrollStyle::wheel_units, "org.freedesktop.impl.portal.desktop.kde"},
        {"KDEX", ScrollStyle::discrete_steps, ""},
        {"", ScrollStyle::discrete_steps, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scroll_style_for(c.current_desktop), c.scroll) << c.current_desktop;
        EXPECT_EQ(remote_desktop_implementation(c.current_desktop), c.implementation)
            << c.current_desktop;
    }
}

}  // namespace
}  // namespace tandrel::input::portal
