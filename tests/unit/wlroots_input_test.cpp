// The portable parts of the wlroots backend: the keymap with keysyms on spare key codes, the
// fixed-point units and the choice of the way into a Wayland session.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "input/portal/keyboard_layout.hpp"
#include "input/wlroots/spare_keymap.hpp"
#include "input/wlroots/way_in.hpp"

namespace tandrel::input::wlroots {
namespace {

constexpr Keysym EURO = 0x20ac, OMEGA = 0x7d9, ZHE = 0x6d6, SMILE = 0x101f600;

struct Compiled {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, &xkb_keymap_unref};

    explicit Compiled(const std::string& text) {
        keymap.reset(xkb_keymap_new_from_string(
            context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    // The keysym of `code` with the modifiers `mods` pressed.
    Keysym sym(std::uint32_t code, xkb_mod_mask_t mods = 0) const {
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                     &xkb_state_unref);
        xkb_state_update_mask(state.get(), mods, 0, 0, 0, 0, 0);
        return xkb_state_key_get_one_sym(state.get(), code);
    }
};

std::string layout(const std::string& name) {
    portal::LayoutNames names;
    names.layout = name;
    return portal::layout_keymap_text(names);
}

TEST(SpareKeymap, PlacedKeysymsArriveOnTheirKeyWhateverTheModifiers) {
    for (const char* name : {"us", "de", "ru"}) {
        SpareKeymap keymap(layout(name));
        ASSERT_GE(keymap.capacity(), 20u) << name;
        EXPECT_TRUE(keymap.place({EURO, SMILE, OMEGA}));
        const Compiled compiled(keymap.text());
        ASSERT_TRUE(compiled.keymap) << name << "\n" << keymap.text();
        for (const Keysym sym : {EURO, SMILE, OMEGA}) {
            const auto code = keymap.keycode_of(sym);
            ASSERT_TRUE(code) << name;
            EXPECT_LE(*code, 255u) << "key codes X clients can see come first";
            // Shift (1), Control (4), Mod1 (8) and Mod5 (0x80) change nothing on a spare key.
            for (const xkb_mod_mask_t mods : {0u, 1u, 4u, 8u, 0x80u, 0x85u})
                EXPECT_EQ(compiled.sym(*code, mods), sym) << name << " mods " << mods;
        }
        // The layout's own keys are untouched: key code 38 (evdev 30) is the A key.
        const Compiled original(keymap.layout_text());
        EXPECT_EQ(compiled.sym(38), original.sym(38)) << name;
        EXPECT_EQ(compiled.sym(38, 1), original.sym(38, 1)) << name;
    }
}

TEST(SpareKeymap, KeysymsStayUntilTheirSlotIsNeeded) {
    SpareKeymap keymap(layout("us"), 3);
    ASSERT_EQ(keymap.capacity(), 3u);
    EXPECT_TRUE(keymap.place({EURO, OMEGA}));
    const auto euro = keymap.keycode_of(EURO), omega = keymap.keycode_of(OMEGA);
    // Nothing new: no new keymap, nothing moves.
    EXPECT_FALSE(keymap.place({OMEGA, EURO}));
    EXPECT_TRUE(keymap.place({ZHE}));  // the free slot
    EXPECT_EQ(keymap.keycode_of(EURO), euro);
    EXPECT_EQ(keymap.keycode_of(OMEGA), omega);
    // Full: the keysym placed longest ago that is not wanted gives way; a held one does not.
    EXPECT_TRUE(keymap.place({SMILE}, {EURO}));
    EXPECT_EQ(keymap.keycode_of(EURO), euro);
    EXPECT_FALSE(keymap.keycode_of(OMEGA));
    EXPECT_EQ(keymap.keycode_of(SMILE), omega);
    EXPECT_TRUE(keymap.keycode_of(ZHE));
    // Held and wanted together leave no slot; more wanted at once than there are slots. A
    // batch that does not fit changes nothing.
    EXPECT_THROW(keymap.place({OMEGA}, {EURO, SMILE, ZHE}), std::runtime_error);
    EXPECT_THROW(keymap.place({0x1000041, 0x1000042, 0x1000043, OMEGA}), std::runtime_error);
    EXPECT_EQ(keymap.keycode_of(EURO), euro);
    EXPECT_EQ(keymap.keycode_of(SMILE), omega);
    EXPECT_TRUE(Compiled(keymap.text()).keymap);
}

TEST(SpareKeymap, TextThatIsNoKeymapIsRefused) {
    EXPECT_THROW(SpareKeymap("xkb_keymap { nonsense"), std::runtime_error);
}

TEST(FixedPoint, WholeUnitsAreExactUpToTheRange) {
    const struct {
        int units;
        std::int32_t fixed;
    } cases[] = {{0, 0},
                 {1, 256},
                 {-1, -256},
                 {12288, 3145728},
                 {-4096, -1048576},
                 {8388607, 2147483392},
                 {9000000, 2147483392},
                 {-9000000, -2147483392}};
    for (const auto& c : cases)
        EXPECT_EQ(fixed_from_units(c.units), c.fixed) << c.units;
}

TEST(WayIn, BothGlobalsTakeTheVirtualDevicesElseThePortal) {
    const struct {
        Offered offered;
        WayIn way;
        bool warn;
        const char* reason;
    } cases[] = {
        {{true, "", true, true},
         WayIn::virtual_devices,
         false,
         "The Wayland compositor offers zwlr_virtual_pointer_manager_v1 and "
         "zwp_virtual_keyboard_manager_v1: using its virtual pointer and keyboard"},
        {{true, "", true, false},
         WayIn::portal,
         true,
         "The Wayland compositor offers zwlr_virtual_pointer_manager_v1 but not "
         "zwp_virtual_keyboard_manager_v1; trying the RemoteDesktop portal"},
        {{true, "", false, true},
         WayIn::portal,
         true,
         "The Wayland compositor offers zwp_virtual_keyboard_manager_v1 but not "
         "zwlr_virtual_pointer_manager_v1; trying the RemoteDesktop portal"},
        {{true, "", false, false},
         WayIn::portal,
         false,
         "The Wayland compositor offers neither zwlr_virtual_pointer_manager_v1 nor "
         "zwp_virtual_keyboard_manager_v1; trying the RemoteDesktop portal"},
        {{false, "No such file or directory", false, false},
         WayIn::portal,
         false,
         "Cannot reach the Wayland compositor (No such file or directory); trying the "
         "RemoteDesktop portal"},
    };
    for (const auto& c : cases) {
        const Choice choice = choose_way_in(c.offered);
        EXPECT_EQ(choice.way, c.way) << c.reason;
        EXPECT_EQ(choice.warn, c.warn) << c.reason;
        EXPECT_EQ(choice.reason, c.reason);
    }
}

}  // namespace
}  // namespace tandrel::input::wlroots
