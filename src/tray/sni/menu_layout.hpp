// The tray menu as a D-Bus menu (com.canonical.dbusmenu) numbers it: the root is 0 and every
// item and separator gets the next number in reading order, a submenu's items right after
// their parent. Labels are kept as last computed, so a refresh can tell whether a text changed.
//
// Portable: only texts and numbers, no bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tray/facility.hpp"

namespace tandrel::tray::sni {

struct LayoutEntry {
    int id = 0;
    const MenuItem* item = nullptr;  // nullptr for the root
    std::vector<int> children;
    std::string label;  // as the D-Bus menu writes it (see menu_label)
};

class MenuLayout {
  public:
    // `menu` must outlive the layout. The labels are computed once here.
    explicit MenuLayout(const Menu& menu);

    // Asks every computed text anew; true when a label changed, and then the revision grows.
    bool recompute();
    std::uint32_t revision() const { return revision_; }

    // The entry with this id, or nullptr.
    const LayoutEntry* find(int id) const;
    // The menu's default item, when it has one.
    std::optional<int> default_id() const { return default_id_; }
    std::size_t size() const { return entries_.size(); }

  private:
    void add(const Menu& menu, int parent);

    std::vector<LayoutEntry> entries_;  // entries_[id].id == id
    std::optional<int> default_id_;
    std::uint32_t revision_ = 1;
};

// The label a D-Bus menu shows as `text`: an underscore there marks the access key, so every
// literal underscore is doubled.
std::string menu_label(const std::string& text);

}  // namespace tandrel::tray::sni
