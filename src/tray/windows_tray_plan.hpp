// What the Windows notification-area icon shows, worked out without calling Windows: the menu
// description as the entries of a Win32 popup menu, and the picture as the pixels an icon
// handle is made of. Compiled everywhere so that the tests here cover it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tray/facility.hpp"
#include "tray/icon_image.hpp"

namespace tandrel::tray::windows_plan {

// One entry of a Win32 popup menu, in the order the menu is filled.
struct MenuEntry {
    enum class Kind { item, separator, submenu };
    Kind kind = Kind::item;
    // The command id TrackPopupMenu returns for the item (1 and up); 0 for the other kinds.
    unsigned id = 0;
    std::string text;  // UTF-8, '&' doubled so that it shows as itself
    bool grayed = false;
    std::vector<MenuEntry> entries;  // a submenu's own entries
};

struct MenuPlan {
    std::vector<MenuEntry> entries;
    unsigned default_id = 0;  // the menu's default item (bold, taken by a left click); 0: none
    // The menu item behind every command id: items[id - 1]. The items belong to the menu
    // description the plan was made from, which must outlive the plan.
    std::vector<const MenuItem*> items;

    // The item with this command id, or nullptr (0 is "no choice" from TrackPopupMenu).
    const MenuItem* item(unsigned id) const;
};

// Asks every computed text of `menu` once. Every item, greyed or not, gets a command id, in
// order from the top, submenus included; only an item with an action does anything.
MenuPlan plan_menu(const Menu& menu);

// A Win32 menu takes '&' as the mark of a keyboard shortcut; doubled, it shows as itself.
std::string menu_text(const std::string& text);

// The pixels of an icon handle (CreateIconIndirect): a 32-bit colour bitmap with straight
// alpha and a 1-bit mask.
struct IconBitmap {
    int size = 0;
    std::vector<std::uint8_t> bgra;  // size * size * 4 bytes, blue first, rows from the top
    // 1 bit a pixel, 1 where the pixel is fully transparent, rows from the top padded to 16
    // bits (as CreateBitmap wants them).
    std::vector<std::uint8_t> mask;
};

// `image` (square) at `size` pixels a side: each pixel averages the image's pixels whose
// centres fall inside it, so a 64-pixel picture shrinks to 16 or 20 without losing its shapes.
// Throws std::invalid_argument for an empty or non-square image or a size below 1.
IconBitmap icon_bitmap(const Image& image, int size);

// Bytes in one row of the mask for `size` pixels.
int mask_row_bytes(int size);

}  // namespace tandrel::tray::windows_plan
