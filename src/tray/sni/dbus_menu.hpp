// The tray menu as a com.canonical.dbusmenu object: the host reads its layout and the
// properties of its items, tells it when the menu is about to open (the texts are computed
// anew then, and LayoutUpdated announces a change) and sends it the user's clicks.
//
// Not thread-safe: used on the thread that runs the bus.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/bus.hpp"
#include "tray/sni/menu_layout.hpp"

namespace tandrel::tray::sni {

inline constexpr const char* MENU_PATH = "/MenuBar";
inline constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

class DbusMenu {
  public:
    // Exports `menu` at MENU_PATH on `bus`; `clicked` is called with the item's id for every
    // click on an enabled item that has an action. Throws BusError.
    DbusMenu(platform::dbus::Bus& bus, const Menu& menu, std::function<void(int)> clicked);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Computes every text anew and announces a change with LayoutUpdated.
    void refresh();
    const MenuLayout& layout() const { return layout_; }

    // The vtable's entry points (C callbacks reach the object through these).
    int get_layout(sd_bus_message* m);
    int get_group_properties(sd_bus_message* m);
    int get_property(sd_bus_message* m, sd_bus_error* error);
    int event(sd_bus_message* m, sd_bus_error* error);
    int event_group(sd_bus_message* m, sd_bus_error* error);
    int about_to_show(sd_bus_message* m, sd_bus_error* error);
    int about_to_show_group(sd_bus_message* m);

  private:
    void append_node(sd_bus_message* m, const LayoutEntry& entry, int depth,
                     const std::vector<std::string>& names) const;
    void append_properties(sd_bus_message* m, const LayoutEntry& entry,
                           const std::vector<std::string>& names) const;
    bool handle_event(int id, const std::string& event_id);

    platform::dbus::Bus& bus_;
    MenuLayout layout_;
    std::function<void(int)> clicked_;
    sd_bus_slot* slot_ = nullptr;
};

}  // namespace tandrel::tray::sni
